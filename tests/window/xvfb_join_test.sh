#!/usr/bin/env bash
# The real window under Xvfb: a player clicks a game in the list and the join
# button, the front end carries the join out against its embedded server, the
# screen opens again and the player leaves with the exit button. The first
# result line must show the join.
# Usage: xvfb_join_test.sh [BIN_DIR [RUNNER]]   (default: build/native/bin;
# RUNNER wine for the Windows build, whose window Wine shows on the display)
# Needs Xvfb (xvfb) and xdotool; exits 77 (skipped) without them.
set -u
HERE=$(cd "$(dirname "$0")" && pwd)
BIN=${1:-$HERE/../../build/native/bin}
RUNNER=${2:-}
EXE=""
[ -n "$RUNNER" ] && EXE=.exe

for tool in Xvfb xdotool; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "skipped: $tool is not installed (Debian packages: xvfb xdotool)"
    exit 77
  fi
done
[ -x "$BIN/q7frontend$EXE" ] || { echo "FAILED: no front end at $BIN/q7frontend$EXE"; exit 1; }

# Wine's desktop belongs to the first program of a prefix: one started
# without a display (every other Win32 test) leaves the prefix with none. The
# window gets a prefix of its own, a copy of the suite's.
if [ -n "$RUNNER" ]; then
  base=${WINEPREFIX:-$HOME/.wine}
  export WINEPREFIX=$base-window
  [ -f "$WINEPREFIX/system.reg" ] || cp -a "$base" "$WINEPREFIX"
fi

WORK=$(mktemp -d)
# The front end's settings (q7frontend.conf) of this script alone, never the
# player's own: a window run saves what it was given there.
export XDG_CONFIG_HOME="$WORK/config"
XVFB_PID=""
FRONTEND_PID=""
stop() {  # stop PID: asks it to end, then makes it
  kill -TERM "$1" 2>/dev/null || return 0
  for _ in $(seq 1 50); do kill -0 "$1" 2>/dev/null || return 0; sleep 0.1; done
  kill -KILL "$1" 2>/dev/null
}
cleanup() {
  [ -n "$FRONTEND_PID" ] && stop "$FRONTEND_PID"
  [ -n "$XVFB_PID" ] && stop "$XVFB_PID"
  rm -rf "$WORK"
}
trap cleanup EXIT

fail() {
  echo "FAILED: $*"
  echo "-- front end output:"; cat "$WORK/out" 2>/dev/null
  echo "-- front end errors:"; head -c 4000 "$WORK/err" 2>/dev/null
  exit 1
}

# Xvfb on a display of its own (xvfb_lib.sh), stopped at exit.
PIDS=()
source "$HERE/xvfb_lib.sh"
start_xvfb && XVFB_PID=${PIDS[0]}
[ -n "$XVFB_PID" ] || { echo "FAILED: Xvfb did not start"; cat "$WORK/xvfb.log"; exit 1; }

# One open game, so the list's first line is known.
cat >"$WORK/games.txt" <<'GAMES'
Quay Side||Open to all|Ann:1:3
GAMES
VIDEO=x11
[ -n "$RUNNER" ] && VIDEO=windows
SDL_VIDEODRIVER=$VIDEO $RUNNER "$BIN/q7frontend$EXE" --json --games "$WORK/games.txt" >"$WORK/out" 2>"$WORK/err" &
FRONTEND_PID=$!

WINDOW=""
for _ in $(seq 1 100); do
  WINDOW=$(xdotool search --onlyvisible --name 'Q7MultiLAN' 2>/dev/null | head -n1)
  [ -n "$WINDOW" ] && break
  kill -0 "$FRONTEND_PID" 2>/dev/null || fail "the front end ended before its window opened"
  sleep 0.1
done
[ -n "$WINDOW" ] || fail "no window appeared"

click() {  # click X Y: window pixels, as the screen's layout gives them
  xdotool mousemove --window "$WINDOW" "$1" "$2" click 1
  sleep 0.2
}

# The game arrives with the first list cycle. The list's first line is at
# x 432.., y 226..241.
sleep 1
click 470 234
# The join button (465..737 x 475..510).
click 600 492

for _ in $(seq 1 100); do
  grep -q '"screen": 1' "$WORK/out" && break
  kill -0 "$FRONTEND_PID" 2>/dev/null || fail "the front end ended before the join"
  sleep 0.1
done
grep -q '"screen": 1' "$WORK/out" || fail "no result line after the join"

# The screen opens again; the exit button (27..155 x 531..566) ends the program.
sleep 1
for _ in 1 2 3; do
  click 91 548
  for _ in $(seq 1 30); do kill -0 "$FRONTEND_PID" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$FRONTEND_PID" 2>/dev/null || break
done
kill -0 "$FRONTEND_PID" 2>/dev/null && fail "the exit button did not end the program"
wait "$FRONTEND_PID"
rc=$?
FRONTEND_PID=""

first=$(sed -n 1p "$WORK/out" | tr -d '\r')
last=$(tail -n1 "$WORK/out" | tr -d '\r')
passed=0
failed=0
check() {  # check NAME CONDITION...
  local name=$1; shift
  if "$@"; then passed=$((passed + 1)); echo "ok: $name"
  else failed=$((failed + 1)); echo "FAILED: $name"; fi
}
has() { grep -qF -- "$2" <<<"$1"; }
check "the program ended cleanly" test "$rc" -eq 0
check "the join entered a game" has "$first" '"result": "MODSTATE_ENTER_GAME"'
check "the request was a join" has "$first" '"request": "join"'
check "the chosen game was joined" has "$first" '"gameName": "Quay Side"'
check "the server accepted it" has "$first" '"outcome": "accepted"'
check "the exit button left the second screen" has "$last" '"result": "MODSTATE_CANCEL"'
echo "$passed passed, $failed failed"
if [ "$failed" -ne 0 ]; then
  echo "-- front end output:"; cat "$WORK/out"
  echo "-- front end errors (exit $rc):"; head -c 4000 "$WORK/err"
  exit 1
fi
exit 0
