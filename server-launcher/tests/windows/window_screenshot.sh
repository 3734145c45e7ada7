#!/usr/bin/env bash
# The launcher's window under Wine on the session's display: started with no
# server beside it, its X window found, a screenshot taken once it shows
# more than a blank area (the panel, its buttons and its log), then ended.
#   window_screenshot.sh <wine-run dir> <velmora-server-launcher.exe> <out.png>
set -euo pipefail
dir=$1
launcher=$2
out=$3
export DISPLAY
DISPLAY=$(cat "$dir/display")
bundle=$(mktemp -d)
session="$(dirname "$0")/../../../scripts/wine-session"
# Ending the shell that runs Wine leaves the Windows program running in the
# session, and the next launcher started there would only say that one is
# already running: end the program itself, inside the session.
end_launcher() {
  "$session" run "$dir" taskkill /F /IM "$(basename "$launcher")" >/dev/null 2>&1 || true
  wait "$pid" 2>/dev/null || true
  rm -rf "$bundle"
}
trap end_launcher EXIT
cp "$launcher" "$bundle/"
"$session" run "$dir" "$bundle/$(basename "$launcher")" &
pid=$!

deadline=$((SECONDS + 90))
window=
while [[ -z $window ]]; do
  ((SECONDS < deadline)) || { echo "no launcher window within 90 s" >&2; exit 1; }
  # xwininfo fails when a window goes away during its walk (Wine is still
  # setting its windows up) or when awk, done at the first match, stops
  # reading (SIGPIPE):
  # both only mean "not yet", never the end of the run.
  window=$({ xwininfo -root -tree 2>/dev/null || true; } | awk '/"Velmora Server": \("velmora-server-launcher.exe"/ { print $1; exit }')
  [[ -n $window ]] || sleep 0.2
done
# Drawn: many colours (text is anti-aliased), not one background.
colours=0
while ((colours < 50)); do
  ((SECONDS < deadline)) || { echo "the window stayed blank ($colours colours)" >&2; exit 1; }
  # Counted only on a screenshot just taken: a failed one (the window not yet
  # viewable) must not count the picture an earlier run left behind.
  rm -f "$out"
  # import waits on the X server without a bound of its own: a window Wine
  # is still remapping can hold it forever.
  if timeout 10 import -window "$window" "$out" 2>/dev/null; then
    colours=$(convert "$out" -format %k info: 2>/dev/null || echo 0)
  else
    colours=0
  fi
  ((colours >= 50)) || sleep 0.2
done
geometry=$(identify -format '%wx%h' "$out")
echo "launcher window $geometry with $colours colours: $out"
[[ $geometry == 560x540 ]] || { echo "expected the inner size 560x540, got $geometry" >&2; exit 1; }
