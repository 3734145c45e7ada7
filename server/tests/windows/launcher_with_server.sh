#!/usr/bin/env bash
# The Windows launcher under Wine starting, watching and stopping the real
# velmora-server.exe: both programs in one folder, launcher.json naming a
# data folder and a free loopback port; the server must answer there, the
# window is captured once it shows the server's log lines, and "Stop server"
# must end the server through its Ctrl+C (its log file says so).
#   launcher_with_server.sh <wine-run dir> <launcher.exe> <server.exe> <post_tray_command.exe> <out.png>
set -euo pipefail
dir=$1
launcher=$2
server=$3
post=$4
out=$5
session="$(dirname "$0")/../../../scripts/wine-session"
export DISPLAY WINEPREFIX=$dir/prefix
DISPLAY=$(cat "$dir/display")
bundle=$(mktemp -d)
log=$bundle/server.log
end_programs() {
  "$session" run "$dir" taskkill /F /IM "$(basename "$launcher")" >/dev/null 2>&1 || true
  "$session" run "$dir" taskkill /F /IM "$(basename "$server")" >/dev/null 2>&1 || true
  wait "$pid" 2>/dev/null || true
  rm -f "$settings"
  rm -rf "$bundle"
}
cp "$launcher" "$server" "$bundle/"
mkdir "$bundle/data"
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
# Linux paths are Z: paths to Wine; JSON doubles the backslashes.
windows_path() { printf 'Z:%s' "${1//\//\\\\}"; }
roaming=$WINEPREFIX/drive_c/users/$(id -un)/AppData/Roaming/velmora
mkdir -p "$roaming"
settings=$roaming/launcher.json
printf '{"data_dir": "%s", "bind": "127.0.0.1:%s"}' "$(windows_path "$bundle/data")" "$port" >"$settings"
trap end_programs EXIT

# The server inherits the launcher's environment: its log also goes to a file.
VELMORA_LOG_FILE="Z:${log//\//\\}" NO_COLOR=1 "$session" run "$dir" "$bundle/$(basename "$launcher")" &
pid=$!

fail() { echo "$1: not within the bound" >&2; [[ -f $log ]] && tail -20 "$log" >&2; exit 1; }
# Retries a check until it holds, at most `seconds`. Each check takes time of
# its own (a connection, a screenshot), so no pause goes between them.
wait_for() { # seconds, what, command…
  local deadline=$((SECONDS + $1)) what=$2
  shift 2
  until "$@"; do
    ((SECONDS < deadline)) || fail "$what"
  done
}
# Until the server's log holds `text` (tail follows the file as it grows), at
# most `seconds`. tail is left to its bound: it ends at its next write or then.
wait_for_log() { # seconds, what, text
  grep -q -m1 -F "$3" < <(timeout "$1" tail -n +1 -F "$log" 2>/dev/null) || fail "$2"
}
answers() {
  python3 -c "import sys, urllib.request; sys.exit(urllib.request.urlopen(sys.argv[1], timeout=5).status != 200)" \
    "http://127.0.0.1:$port/api/meta" 2>/dev/null
}
wait_for_log 120 "the server started by the launcher listening" 'server listening'
answers || fail "the server started by the launcher answering on port $port"
echo "server started by the launcher answers on 127.0.0.1:$port"

window=
find_window() {
  window=$({ xwininfo -root -tree 2>/dev/null || true; } | awk '/"Velmora Server": \("velmora-server-launcher.exe"/ { print $1; exit }')
  [[ -n $window ]]
}
wait_for 60 "the launcher's window" find_window
# Drawn with the log: many colours, taken after the server's first lines arrived.
drawn() {
  rm -f "$out"
  # ImageMagick's import has no bound of its own on a stuck X server.
  timeout 20 import -window "$window" "$out" 2>/dev/null || return 1
  (($(timeout 20 convert "$out" -format %k info: 2>/dev/null || echo 0) >= 50))
}
wait_for 60 "a drawn window" drawn
echo "launcher window with the server's log: $out"

# "Stop server" is the menu's fourth position.
"$session" run "$dir" "$post" 4 >/dev/null
wait_for_log 30 "the server's Ctrl+C" 'shutdown signal received'
wait_for 30 "the server stopped by Ctrl+C" eval '! answers'
echo "the launcher stopped the server through its Ctrl+C"
# "Quit (stops server)", the seventh: the launcher ends.
"$session" run "$dir" "$post" 7 >/dev/null
timeout 30 tail --pid="$pid" -s 0.1 -f /dev/null || fail "the launcher ending"
