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
trap 'kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; rm -rf "$bundle"' EXIT
cp "$launcher" "$bundle/"
"$(dirname "$0")/../../../scripts/wine-session" run "$dir" "$bundle/$(basename "$launcher")" &
pid=$!

deadline=$((SECONDS + 90))
window=
while [[ -z $window ]]; do
  ((SECONDS < deadline)) || { echo "no launcher window within 90 s" >&2; exit 1; }
  window=$(xwininfo -root -tree 2>/dev/null | awk '/"Velmora Server": \("velmora-server-launcher.exe"/ { print $1; exit }')
  [[ -n $window ]] || sleep 0.2
done
# Drawn: many colours (text is anti-aliased), not one background.
colours=0
while ((colours < 50)); do
  ((SECONDS < deadline)) || { echo "the window stayed blank ($colours colours)" >&2; exit 1; }
  import -window "$window" "$out" 2>/dev/null || true
  colours=$(convert "$out" -format %k info: 2>/dev/null || echo 0)
  ((colours >= 50)) || sleep 0.2
done
geometry=$(identify -format '%wx%h' "$out")
echo "launcher window $geometry with $colours colours: $out"
[[ $geometry == 560x540 ]] || { echo "expected the inner size 560x540, got $geometry" >&2; exit 1; }
