#!/usr/bin/env bash
# What the player is told, end to end: a notice after each failed choice
# (wrong password, a name in use, a game the server no longer has), the
# server killed between screens, a server that never attaches the screen
# (the "Connecting to" word, and Escape leaving), and in the real window
# under Xvfb the same script with Retry once the server is back.
# Usage: notices_test.sh BIN_DIR [RUNNER]   (RUNNER: wine for the Windows build)
set -u
source "$(dirname "$0")/../support/script_lib.sh" "$@"
HERE=$(cd "$(dirname "$0")" && pwd)

cat > "$WORK/games.txt" <<'GAMES'
Open Field||Come in|Ann:1:3
Locked Room|key|Ask first|
GAMES

# start_server NAME [PORT]: a q7lanserver in the background; its port in $WORK/NAME.port
start_server() {
  local name=$1 port=${2:-0}
  $RUNNER "$BIN/q7lanserver$EXE" --listen "127.0.0.1:$port" --games "$WORK/games.txt" > "$WORK/$name.log" 2>&1 &
  PIDS+=($!)
  echo $! > "$WORK/$name.pid"
  wait_for "$WORK/$name.log" "listening on" || { echo "FAILED: the server $name did not start"; cat "$WORK/$name.log"; exit 1; }
  strip < "$WORK/$name.log" | sed -n 's/.*listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' | head -n1 > "$WORK/$name.port"
}
kill_server() { stop "$(cat "$WORK/$1.pid")"; }

# frontend NAME SERVER SCRIPT [options]: runs to its end; out, err and rc in $WORK/NAME.*
frontend() {
  local name=$1 server=$2 script=$3; shift 3
  printf '%s\n' "$script" > "$WORK/$name.script"
  run q7frontend --server "$server" --json --headless --script "$WORK/$name.script" "$@" \
    > "$WORK/$name.raw" 2> "$WORK/$name.rawerr"
  echo $? > "$WORK/$name.rc"
  strip < "$WORK/$name.raw" > "$WORK/$name.out"
  strip < "$WORK/$name.rawerr" > "$WORK/$name.err"
}
rc() { [ "$(cat "$WORK/$1.rc")" = "$2" ]; }
has_line() { sed -n "${2}p" "$WORK/$1.out" | grep -qF -- "$3"; }
# notice_of FILE: the "notice" of the first dump in FILE that has one
notice_of() {
  python3 -c 'import json, sys
for line in open(sys.argv[1], encoding="utf-8"):
    line = line.strip()
    if line.startswith("{") and "notice" in json.loads(line):
        print(json.loads(line)["notice"]); break' "$1" 2>/dev/null
}
# no_notice FILE: every dump in FILE is without a notice
no_notice() {
  python3 -c 'import json, sys
sys.exit(any("notice" in json.loads(l) for l in open(sys.argv[1], encoding="utf-8") if l.startswith("{")))' "$1"
}
same() { [ "$1" = "$2" ]; }

start_server main
SERVER=127.0.0.1:$(cat "$WORK/main.port")

# --- a notice after each refused choice, then the screen again -------------
# The list is Open Field, Locked Room; the join name box is at 512,146, the
# join password box at 687,146, the join button at 601,493, the exit at 91,549.
frontend wrong "$SERVER" "wait-lines 2
select 1
click 687 146
type nope
click 601 493
dump $WORK/wrong.dump
dismiss
wait-lines 2
dump $WORK/wrong.dump
click 91 549" --player Bea
check "wrong password: the result line is unchanged" has_line wrong 1 '"outcome": "refused: wrong password"'
check "wrong password: the notice says why" same "$(notice_of "$WORK/wrong.dump")" 'Could not join "Locked Room": wrong password'
check "wrong password: dismiss closes it and the screen comes back" bash -c "tail -n1 '$WORK/wrong.dump' | grep -q '\"Open Field\"' && ! tail -n1 '$WORK/wrong.dump' | grep -q notice"
check "wrong password: the password is never shown" bash -c "! grep -q nope '$WORK/wrong.out' '$WORK/wrong.err' '$WORK/wrong.dump'"
check "wrong password: exit 0" rc wrong 0

frontend taken "$SERVER" "wait-lines 2
type Open Field
key Enter
dump $WORK/taken.dump
key Escape
wait-lines 2
click 91 549"
check "name in use: the notice says why" same "$(notice_of "$WORK/taken.dump")" 'Could not create "Open Field": a game of that name exists already'
check "name in use: Escape closes the notice, not the program" has_line taken 2 '"result": "MODSTATE_CANCEL"'

# A game that goes while the player looks at it: its creator leaves between
# the choice of the line and the press of the join button.
printf '%s\n' "wait-lines 2
type Brief Stay
key Enter
wait 60000
click 91 549" > "$WORK/creator.script"
# Started directly, not through run(), so that the signal reaches the program itself.
$RUNNER "$BIN/q7frontend$EXE" --server "$SERVER" --json --headless --script "$WORK/creator.script" --player Cy \
  > "$WORK/creator.out" 2>&1 &
CREATOR_PID=$!
PIDS+=("$CREATOR_PID")
wait_for "$WORK/creator.out" '"outcome": "created"'
printf '%s\n' "wait-lines 3
select 2
dump $WORK/gone.dump
wait 1000
click 601 493
dump $WORK/gone.dump
key Enter
wait-lines 2
click 91 549" > "$WORK/gone.script"
run q7frontend --server "$SERVER" --json --headless --script "$WORK/gone.script" > "$WORK/gone.raw" 2> "$WORK/gone.rawerr" &
GONE_PID=$!
PIDS+=("$GONE_PID")
wait_for "$WORK/gone.dump" "Brief Stay"
# A background job ignores SIGINT, so the creator is ended with TERM.
kill -TERM "$CREATOR_PID"
wait "$CREATOR_PID" 2>/dev/null
wait "$GONE_PID"
echo $? > "$WORK/gone.rc"
strip < "$WORK/gone.raw" > "$WORK/gone.out"
strip < "$WORK/gone.rawerr" > "$WORK/gone.err"
check "game gone: the notice says so" same "$(notice_of "$WORK/gone.dump")" 'Could not join "Brief Stay": no such game on the server'
check "game gone: Enter closes it, the list without the game shows, exit 0" rc gone 0

frontend fine "$SERVER" "wait-lines 2
select 0
click 601 493
wait-lines 2
dump $WORK/fine.dump
click 91 549"
check "an accepted join shows no notice" no_notice "$WORK/fine.dump"

# --- the server killed between screens -------------------------------------
start_server doomed
DOOMED=127.0.0.1:$(cat "$WORK/doomed.port")
printf '%s\n' "wait-lines 2
select 1
click 601 493
dump $WORK/killed.dump
wait 1500
dismiss
wait-lines 2
click 91 549" > "$WORK/killed.script"
run q7frontend --server "$DOOMED" --json --headless --script "$WORK/killed.script" \
  > "$WORK/killed.raw" 2> "$WORK/killed.rawerr" &
KILLED_PID=$!
PIDS+=("$KILLED_PID")
# While the notice of the refused join stands, the server goes.
wait_for "$WORK/killed.dump" notice
kill_server doomed
wait "$KILLED_PID"
echo $? > "$WORK/killed.rc"
strip < "$WORK/killed.rawerr" > "$WORK/killed.err"
check "server killed: the program ends with 1" rc killed 1
check "server killed: it says it cannot reach the server" \
  grep -q "q7frontend: Cannot reach the LAN server at $DOOMED: " "$WORK/killed.err"

# --- a server that never attaches the screen -------------------------------
python3 "$HERE/mute_server.py" "$(cat "$WORK/main.port")" > "$WORK/mute.log" 2>&1 &
PIDS+=($!)
wait_for "$WORK/mute.log" "listening on" || { echo "FAILED: the mute server did not start"; exit 1; }
MUTE=127.0.0.1:$(sed -n 's/.*listening on \([0-9]*\).*/\1/p' "$WORK/mute.log" | head -n1)
frontend mute "$MUTE" "wait 400
dump $WORK/mute.dump
wait 1000
dump $WORK/mute.dump
key Escape"
check "never attached: nothing is said in the first second" bash -c "! head -n1 '$WORK/mute.dump' | grep -q notice"
check "never attached: then the screen says it is connecting" same "$(notice_of "$WORK/mute.dump")" "Connecting to $MUTE…"
check "never attached: Escape leaves the wait, the screen ends with MODSTATE_NONE" has_line mute 1 '"result": "MODSTATE_NONE"'
check "never attached: exit 0" rc mute 0

# --- the real window: Retry once the server is back ------------------------
if [ -n "$RUNNER" ] || ! command -v Xvfb > /dev/null 2>&1; then
  echo "skipped: the window part (needs the native build and Xvfb)"
else
  source "$HERE/xvfb_lib.sh"
  start_xvfb || { echo "FAILED: Xvfb did not start"; exit 1; }
  start_server phoenix
  PHOENIX_PORT=$(cat "$WORK/phoenix.port")
  printf '%s\n' "wait-lines 2
select 1
click 601 493
dump $WORK/retry.dump
wait 1500
dismiss
dump $WORK/retry.dump
wait 2000
dismiss
wait-lines 2 10000
dump $WORK/retry.dump
click 91 549" > "$WORK/retry.script"
  SDL_VIDEODRIVER=x11 "$BIN/q7frontend" --server "127.0.0.1:$PHOENIX_PORT" --json --script "$WORK/retry.script" \
    > "$WORK/retry.out" 2> "$WORK/retry.err" &
  RETRY_PID=$!
  PIDS+=("$RETRY_PID")
  wait_for "$WORK/retry.dump" notice
  kill_server phoenix
  # The Retry notice stands (second dump); the server comes back on its port.
  for _ in $(seq 1 100); do [ "$(grep -c notice "$WORK/retry.dump" 2>/dev/null)" -ge 2 ] && break; sleep 0.1; done
  start_server phoenix2 "$PHOENIX_PORT"
  wait "$RETRY_PID"
  echo $? > "$WORK/retry.rc"
  check "window: the server's loss is shown with Retry" \
    same "$(sed -n 2p "$WORK/retry.dump" | python3 -c 'import json,sys; print(json.loads(sys.stdin.read())["notice"])')" \
    "Cannot reach the LAN server at 127.0.0.1:$PHOENIX_PORT: Connection refused"
  check "window: Retry reconnects and the screen lists the games again" bash -c "tail -n1 '$WORK/retry.dump' | grep -q '\"Open Field\"'"
  check "window: the exit button then ends the program cleanly" rc retry 0
  check "window: the second screen's result" bash -c "tail -n1 '$WORK/retry.out' | grep -q MODSTATE_CANCEL"

  # Leaving from the cannot-reach notice, by Escape or by its Exit button,
  # ends the program instead of trying again.
  CLOSED=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  for how in "key Escape" "click 480 350"; do
    printf '%s\n' "dump $WORK/gone.dump" "$how" > "$WORK/gone.script"
    rm -f "$WORK/gone.dump"
    SDL_VIDEODRIVER=x11 timeout 30 "$BIN/q7frontend" --server "127.0.0.1:$CLOSED" --json --script "$WORK/gone.script" \
      > "$WORK/gone.out" 2> "$WORK/gone.err"
    echo $? > "$WORK/gone.rc"
    check "window: $how on the cannot-reach notice ends the program with exit code 1" rc gone 1
    check "window: $how answered the cannot-reach notice" \
      bash -c "jq -r .notice '$WORK/gone.dump' | grep -q '^Cannot reach the LAN server at 127.0.0.1:$CLOSED'"
  done
fi

summary || { for f in "$WORK"/*.err; do echo "-- $f"; head -c 2000 "$f"; done; exit 1; }
