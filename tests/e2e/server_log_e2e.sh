#!/usr/bin/env bash
# The programs' logs over loopback: time and level on every line, --log-level
# and --quiet, the "listening on" line at every level, no password at any
# level, and SIGHUP reading the games file again (not under Wine: Windows has
# no SIGHUP).
# Usage: server_log_e2e.sh BIN_DIR [RUNNER]   (RUNNER: wine for the Windows build)
set -u
source "$(dirname "$0")/../support/script_lib.sh" "$@"

SECRET=Zq7Sesame
cat > "$WORK/games.txt" <<GAMES
Keep||stays|Ann:1:3
Locked|$SECRET|ask first|
GAMES

serve() {  # serve NAME ARGS...: a server in the background, its log in $WORK/NAME.log, its port in PORT
  local name=$1; shift
  $RUNNER "$BIN/q7lanserver$EXE" --listen 127.0.0.1:0 --games "$WORK/games.txt" "$@" > "$WORK/$name.log" 2>&1 &
  PIDS+=($!)
  wait_for "$WORK/$name.log" "listening on" || { echo "FAILED: the server $name did not start"; cat "$WORK/$name.log"; exit 1; }
  PORT=$(strip < "$WORK/$name.log" | sed -n 's/.*listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' | head -n1)
}
# A front end that joins the locked game with its password, then leaves.
join_locked() {  # join_locked NAME PORT ARGS...
  local name=$1 port=$2; shift 2
  printf '%s\n' "wait-lines 2" "select 1" "click 687 146" "type $SECRET" "click 601 493" "wait-lines 2" \
    "click 91 549" > "$WORK/$name.script"
  run q7frontend --server "127.0.0.1:$port" --headless --script "$WORK/$name.script" "$@" \
    > "$WORK/$name.out" 2> "$WORK/$name.err"
  echo $? > "$WORK/$name.rc"
}
STAMP='^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3}Z (error|warn |info |debug) '
every_line_stamped() { ! strip < "$1" | grep -vqE "$STAMP"; }
lines_at() { strip < "$1" | grep -cE "^[^ ]+ $2 "; }
lacks() { ! grep -qF -- "$2" "$1"; }
# Until the front end's two connections (its own and the screen's) have closed.
settle() {
  for _ in $(seq 1 100); do [ "$(grep -c 'disconnect #' "$1")" -ge 2 ] && return 0; sleep 0.1; done
}

# --- debug: every message's type and size, never a password ---------------------
serve debug --log-level debug
join_locked debugjoin "$PORT" --log-level debug --player Bea
settle "$WORK/debug.log"
check "debug: the join with the password is accepted" grep -q 'outcome="accepted"' "$WORK/debugjoin.out"
check "debug: the server's lines all have a time and a level" every_line_stamped "$WORK/debug.log"
check "debug: the server logs each message's type and size" grep -qE 'debug #[0-9]+ sent message type 0x[0-9A-F]{2}, [0-9]+ bytes' "$WORK/debug.log"
check "debug: and the join itself at info" grep -qE 'info  join #[0-9]+: .*"Locked"' "$WORK/debug.log"
check "debug: the front end's lines have a time and a level too" every_line_stamped "$WORK/debugjoin.err"
check "debug: the front end logs its server at debug" grep -qE "debug q7frontend: the LAN server is 127.0.0.1:$PORT" "$WORK/debugjoin.err"
check "debug: no password in the server's log" lacks "$WORK/debug.log" "$SECRET"
check "debug: no password on the front end's stderr or stdout" bash -c "! grep -qF '$SECRET' '$WORK/debugjoin.err' '$WORK/debugjoin.out'"

# --- info, the default, and error: what each lets through --------------------------
serve info
join_locked infojoin "$PORT"
settle "$WORK/info.log"
check "info: connects and joins are logged" grep -q 'info  connect #1 from 127.0.0.1:' "$WORK/info.log"
check "info: no debug lines" test "$(lines_at "$WORK/info.log" debug)" -eq 0
check "info: the front end prints no debug lines either" test "$(lines_at "$WORK/infojoin.err" debug)" -eq 0
serve error --log-level error
join_locked errorjoin "$PORT"
check "error: the join is carried out all the same" grep -q 'outcome="accepted"' "$WORK/errorjoin.out"
check "error: the listening line is still written" grep -qE "info  listening on 127.0.0.1:$PORT " "$WORK/error.log"
check "error: nothing else at info" test "$(strip < "$WORK/error.log" | grep -v 'listening on' | grep -cE '^[^ ]+ (info |debug) ')" -eq 0

# --- --quiet: the listening line, then warnings and errors only ---------------------
serve quiet --quiet
join_locked quietjoin "$PORT"
check "quiet: the listening line names the port" grep -qE "listening on 127.0.0.1:$PORT with 2 seeded games" "$WORK/quiet.log"
check "quiet: no connect or join lines" bash -c "! grep -qE 'connect #|join #' '$WORK/quiet.log'"

# --- SIGHUP: the games file again --------------------------------------------------
if [ -n "$RUNNER" ]; then
  echo "skipped: SIGHUP (Windows has no SIGHUP)"
else
  serve reload
  SERVER_PID=${PIDS[-1]}
  # A creator holds its game while the file changes under the server.
  printf '%s\n' "wait-lines 2" "type Mine" "key Enter" "wait-lines 3" "dump $WORK/before.dump" \
    "wait-lines 4 15000" "dump $WORK/after.dump" "click 91 549" > "$WORK/creator.script"
  run q7frontend --server "127.0.0.1:$PORT" --headless --script "$WORK/creator.script" \
    > "$WORK/creator.out" 2> "$WORK/creator.err" &
  CREATOR=$!
  PIDS+=("$CREATOR")
  for _ in $(seq 1 100); do [ -s "$WORK/before.dump" ] && break; sleep 0.1; done
  printf '%s\n' "Keep||stays|Ann:1:3" "Fresh||new one|" "Other|pw2|new too|" > "$WORK/games.txt"
  kill -HUP "$SERVER_PID"
  wait "$CREATOR"
  check "reload: the server is still running after SIGHUP" kill -0 "$SERVER_PID"
  check "reload: one line says what changed" \
    grep -qF "reload $WORK/games.txt: 2 added, 1 removed, 1 kept (0 of them changed); games that players created stay" "$WORK/reload.log"
  check "reload: the screen lists the file's games and the player's" \
    bash -c "grep -qF '\"Fresh\"' '$WORK/after.dump' && grep -qF '\"Other\"' '$WORK/after.dump' && grep -qF '\"Keep\"' '$WORK/after.dump' && grep -qF '\"Mine\"' '$WORK/after.dump'"
  check "reload: the game the file lost is gone" bash -c "! grep -qF '\"Locked\"' '$WORK/after.dump'"

  printf '%s\n' "Keep||stays|" "Broken|only two fields" > "$WORK/games.txt"
  kill -HUP "$SERVER_PID"
  wait_for "$WORK/reload.log" "not read; the games stay as they were"
  check "reload of a bad file: the bad line is named" grep -qF "reload $WORK/games.txt:2: expected NAME|PASSWORD|DESCRIPTION" "$WORK/reload.log"
  check "reload of a bad file: the old games stay" \
    bash -c "'$BIN/q7frontend' --discover --discover-address '127.0.0.1:$PORT' | grep -qF '  games 3  '"
  check "reload: no password in the server's log" lacks "$WORK/reload.log" pw2
  check "reload: the server is still running" kill -0 "$SERVER_PID"
fi

# An IPv6 address is written in brackets, so that its port reads apart from it.
$RUNNER "$BIN/q7lanserver$EXE" --listen '[::1]:0' > "$WORK/six.log" 2>&1 &
PIDS+=($!)
if wait_for "$WORK/six.log" "listening on"; then
  SIX_PORT=$(strip < "$WORK/six.log" | sed -n 's/.*listening on \[::1\]:\([0-9]*\) .*/\1/p' | head -n1)
  check "IPv6: the listening line puts the address in brackets" test -n "$SIX_PORT"
  printf '%s\n' "wait 100" "click 91 549" > "$WORK/six.script"
  run q7frontend --server "[::1]:$SIX_PORT" --headless --script "$WORK/six.script" > /dev/null 2>&1
  wait_for "$WORK/six.log" "connect #1 from"
  check "IPv6: so does the connect line" grep -qE 'connect #1 from \[::1\]:[0-9]+$' <(strip < "$WORK/six.log")
else
  echo "skipped IPv6: no ::1 here ($(strip < "$WORK/six.log" | tail -1))"
fi

summary
