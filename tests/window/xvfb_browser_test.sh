#!/usr/bin/env bash
# The server browser in the real window under Xvfb: two loopback servers
# answer --server lan's probes (sent to 127.0.0.1 only), the player
# double-clicks the second row, joins a game on that server's LAN screen and
# leaves with the exit button.
# Usage: xvfb_browser_test.sh BIN_DIR [RUNNER]   (RUNNER wine for the Windows
# build, whose window Wine shows on the display)
# Needs Xvfb (xvfb) and xdotool; exits 77 (skipped) without them.
set -u
HERE=$(cd "$(dirname "$0")" && pwd)
for tool in Xvfb xdotool; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "skipped: $tool is not installed (Debian packages: xvfb xdotool)"
    exit 77
  fi
done
source "$HERE/../support/script_lib.sh" "$@"
source "$HERE/xvfb_lib.sh"

# A prefix of the window's own, as the join test has (xvfb_join_test.sh says why).
if [ -n "$RUNNER" ]; then
  base=${WINEPREFIX:-$HOME/.wine}
  export WINEPREFIX=$base-window
  [ -f "$WINEPREFIX/system.reg" ] || cp -a "$base" "$WINEPREFIX"
fi
start_xvfb || { echo "FAILED: Xvfb did not start"; cat "$WORK/xvfb.log"; exit 1; }

printf 'Quay Side||Open to all|Ann:1:3\n' > "$WORK/loop.txt"
printf 'Far Field||Elsewhere|Bo:1:2\n' > "$WORK/alpha.txt"
server() {  # server NAME GAMES: its port in $PORT
  $RUNNER "$BIN/q7lanserver$EXE" --listen 127.0.0.1:0 --name "$1" --games "$2" > "$WORK/$1.log" 2>&1 &
  PIDS+=($!)
  wait_for "$WORK/$1.log" "listening on" || { echo "FAILED: the server $1 did not start"; cat "$WORK/$1.log"; exit 1; }
  PORT=$(strip < "$WORK/$1.log" | sed -n 's/.*listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' | head -n1)
}
server Loop "$WORK/loop.txt"
LOOP=$PORT
server Alpha "$WORK/alpha.txt"
ALPHA=$PORT

VIDEO=x11
[ -n "$RUNNER" ] && VIDEO=windows
SDL_VIDEODRIVER=$VIDEO $RUNNER "$BIN/q7frontend$EXE" --server lan --discover-address "127.0.0.1:$LOOP" \
  --discover-address "127.0.0.1:$ALPHA" --json > "$WORK/out" 2> "$WORK/err" &
FRONTEND=$!
PIDS+=($FRONTEND)

fail() {
  echo "FAILED: $*"
  echo "-- front end output:"; strip < "$WORK/out"
  echo "-- front end errors:"; strip < "$WORK/err" | head -c 4000
  exit 1
}
WINDOW=""
for _ in $(seq 1 100); do
  WINDOW=$(xdotool search --onlyvisible --name 'Q7MultiLAN' 2>/dev/null | head -n1)
  [ -n "$WINDOW" ] && break
  kill -0 "$FRONTEND" 2>/dev/null || fail "the front end ended before its window opened"
  sleep 0.1
done
[ -n "$WINDOW" ] || fail "no window appeared"
wait_for "$WORK/err" "chooses one in the server browser" || fail "the browser was not shown"

click() {  # click X Y [COUNT]: window pixels, as the layouts give them
  xdotool mousemove --window "$WINDOW" "$1" "$2" click --repeat "${3:-1}" --delay 80 1
  sleep 0.2
}
# Rows are 20 pixels from y 120: Alpha, then Loop. A double-click on the second joins it.
sleep 0.5
click 200 150 2
wait_for "$WORK/err" "chose the LAN server" || fail "the double-click chose no server"

# Loop's LAN screen: its one game on the list's first line, then the join button.
sleep 1
click 470 234
click 600 492
for _ in $(seq 1 100); do
  grep -q '"screen": 1' "$WORK/out" && break
  kill -0 "$FRONTEND" 2>/dev/null || fail "the front end ended before the join"
  sleep 0.1
done
sleep 1
for _ in 1 2 3; do
  click 91 548
  for _ in $(seq 1 30); do kill -0 "$FRONTEND" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$FRONTEND" 2>/dev/null || break
done
kill -0 "$FRONTEND" 2>/dev/null && fail "the exit button did not end the program"
wait "$FRONTEND"
rc=$?

first=$(sed -n 1p "$WORK/out" | strip)
check "the program ended cleanly" test "$rc" -eq 0
check "the double-click chose the second row's server" grep -q "chose the LAN server \"Loop\" at 127.0.0.1:$LOOP" "$WORK/err"
check "its game was joined" python3 -c "import json, sys
r = json.loads(sys.argv[1])
sys.exit(0 if (r['request'], r['gameName'], r.get('outcome')) == ('join', 'Quay Side', 'accepted') else 1)" "$first"
[ "$failed" -eq 0 ] || fail "see above"
summary
