#!/usr/bin/env bash
# The front end's secure channel end to end: q7frontend and q7lanserver talk
# through q7relay, which records every byte and, per case, flips, repeats,
# cuts or replays a message, or rewrites a protocol version.
# Usage: secure_relay.sh BIN_DIR [RUNNER] NATIVE_BIN
#   Natively BIN_DIR is NATIVE_BIN. For the Windows build (RUNNER wine) the
#   Win32 front end runs against the native server, then the Win32 server
#   against the native front end; the relay is always the native one.
set -u
NATIVE=${3:-$1}
source "$(dirname "$0")/../support/script_lib.sh" "$1" "${2:-}"
[ -x "$NATIVE/q7relay" ] || { echo "skipped: no native build with q7relay in $NATIVE"; exit 77; }

CREATE_PW=LanternBay42
GAME_PW=HarbourKey77
WRONG_PW=WrongGuess9
cat > "$WORK/games.txt" <<GAMES
Open Field||Come in|Ann:1:3
Locked Room|$GAME_PW|Ask first|
GAMES

# serve NAME RUNNER BIN: a server; its port in $WORK/NAME.port.
serve() {
  local name=$1 runner=$2 bin=$3 exe=""
  [ -n "$runner" ] && exe=.exe
  # Its refusals are looked for line by line: the log's share per address is lifted.
  $runner "$bin/q7lanserver$exe" --listen 127.0.0.1:0 --games "$WORK/games.txt" --client-log-lines 100000 \
    > "$WORK/$name.log" 2>&1 &
  PIDS+=($!)
  wait_for "$WORK/$name.log" "listening on" || { echo "FAILED: $name did not start"; cat "$WORK/$name.log"; exit 1; }
  strip < "$WORK/$name.log" | sed -n 's/.*listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' | head -n1 > "$WORK/$name.port"
}
# relay NAME SERVER MODE: a relay in front of SERVER; its port in $WORK/NAME.rport.
relay() {
  mkdir -p "$WORK/$1.rec"
  "$NATIVE/q7relay" "$(cat "$WORK/$2.port")" "$WORK/$1.rec" "$3" > "$WORK/$1.relay" 2>&1 &
  PIDS+=($!)
  wait_for "$WORK/$1.relay" "relaying on" || { echo "FAILED: relay $1 did not start"; exit 1; }
  sed -n 's/.*relaying on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$WORK/$1.relay" > "$WORK/$1.rport"
}
# frontend NAME RELAY RUNNER BIN SCRIPT: result lines in NAME.out, messages in NAME.err.
frontend() {
  local name=$1 via=$2 runner=$3 bin=$4 exe=""
  [ -n "$runner" ] && exe=.exe
  printf '%s\n' "$5" > "$WORK/$name.script"
  # The server's key is this run's, and under Wine the servers a front end
  # knows are the prefix's, kept from earlier runs: whatever it knew at that
  # address, it takes the identity proved there now.
  local at="127.0.0.1:$(cat "$WORK/$via.rport")"
  $runner "$bin/q7frontend$exe" --server "$at" --accept-server-identity "$at" --json --headless \
    --script "$WORK/$name.script" > "$WORK/$name.raw" 2> "$WORK/$name.err.raw"
  echo $? > "$WORK/$name.rc"
  strip < "$WORK/$name.raw" > "$WORK/$name.out"
  strip < "$WORK/$name.err.raw" > "$WORK/$name.err"
}
has() { grep -qF -- "$2" "$WORK/$1"; }
log_has() { strip < "$WORK/$1.log" | grep -qF -- "$2"; }

# The seeded game with a password is named, not picked by line; its id comes from the list.
join_script() {
  printf '%s\n' "wait-lines 2" "click 512 146" "type Locked Room" "click 687 146" "type $1" "click 601 493" \
    "wait-lines 2" "click 91 549"
}
CREATE_SCRIPT="wait-lines 2
click 123 151
type Beacon
click 299 151
type $CREATE_PW
click 200 493
wait-lines 3
click 91 549"

# cases SERVER FE_RUNNER FE_BIN PREFIX: every case against one server.
cases() {
  local server=$1 runner=$2 bin=$3 p=$4 fes=()
  relay "${p}rec" "$server" pass
  for mode in flip-up:3 flip-down:3 repeat-up:3 cut-up:3 version-up:5 version-down:5 replay; do
    relay "$p${mode%%:*}" "$server" "$mode"
  done
  # First and alone: while its creator runs, the new game is a third line in every list.
  frontend "${p}create" "${p}rec" "$runner" "$bin" "$CREATE_SCRIPT"
  frontend "${p}join" "${p}rec" "$runner" "$bin" "$(join_script $GAME_PW)" & fes+=($!)
  frontend "${p}wrong" "${p}rec" "$runner" "$bin" "$(join_script $WRONG_PW)" & fes+=($!)
  for mode in flip-up flip-down repeat-up cut-up version-up version-down; do
    frontend "$p$mode" "$p$mode" "$runner" "$bin" "$(join_script $GAME_PW)" & fes+=($!)
  done
  frontend "${p}replayed" "${p}replay" "$runner" "$bin" "$(join_script $GAME_PW)"
  frontend "${p}replayer" "${p}replay" "$runner" "$bin" "$(join_script $GAME_PW)" & fes+=($!)
  wait "${fes[@]}"
}

# check_cases SERVER PREFIX: what each case must show.
check_cases() {
  local s=$1 p=$2
  check "$p create: created" has "${p}create.out" '"outcome": "created"'
  check "$p create: listed while its creator stays" bash -c "[ \$(cat '$WORK/${p}create.rc') = 0 ]"
  check "$p join: the right password is accepted" has "${p}join.out" '"gameName": "Locked Room"'
  check "$p join: accepted" has "${p}join.out" '"outcome": "accepted"'
  check "$p wrong password: refused" has "${p}wrong.out" '"outcome": "refused: wrong password"'
  # The recorder sees plain text where there is some: the screen's game list.
  check "$p recording: the public list is readable in it" bash -c "cat '$WORK/${p}rec.rec'/*.down | grep -qaF 'Locked Room'"
  check "$p recording: the secure hello is in it" bash -c "cat '$WORK/${p}rec.rec'/*.up | grep -qaF Beacon; [ \$? -ne 0 ] && [ -s '$WORK/${p}rec.rec/2.up' ]"
  for pw in $CREATE_PW $GAME_PW $WRONG_PW; do
    local u16
    u16=$(printf '%s' "$pw" | iconv -f UTF-8 -t UTF-16LE | od -An -tx1 | tr -d ' \n')
    check "$p recording: $pw appears nowhere, UTF-8 or UTF-16" python3 - "$WORK/${p}rec.rec" "$pw" "$u16" <<'PY'
import os, sys
folder, pw, u16 = sys.argv[1], sys.argv[2].encode(), bytes.fromhex(sys.argv[3])
data = b"".join(open(os.path.join(folder, f), "rb").read() for f in os.listdir(folder))
sys.exit(1 if (not data or pw in data or u16 in data) else 0)
PY
  done
  local broken="a sealed message failed its check (tampered, replayed, reordered or cut)"
  check "$p flipped byte to the server: the front end says why" has "${p}flip-up.out" "the server closed the secure connection: $broken"
  check "$p flipped byte to the front end: the front end says why" has "${p}flip-down.out" "a message from the server failed its check"
  check "$p repeated message: refused with why" has "${p}repeat-up.out" "the server closed the secure connection: $broken"
  check "$p cut message: refused with why" has "${p}cut-up.out" "the server closed the secure connection: $broken"
  check "$p server log: the broken channel is named" log_has "$s" "secure channel refused"
  check "$p replayed join: the original was accepted" has "${p}replayed.out" '"outcome": "accepted"'
  # The refusal comes with the replayed hello: the join's line says it, or
  # the notice that the screen's server was lost does, whichever comes first.
  check "$p replayed join: refused on the new connection" \
    bash -c "cat '$WORK/${p}replayer.out' '$WORK/${p}replayer.err' | grep -qF \"the server closed the secure connection: $broken\""
  check "$p replayed join: the server joined only one player by it" \
    bash -c "[ \$(tr -d '\\r' < '$WORK/$s.log' | grep -c 'join #.*Locked Room.* as ') -eq 2 ]"
  check "$p other version to the server: the front end says so" has "${p}version-up.err" "the server refused this front end's LAN protocol version"
  check "$p other version to the server: the server says so" log_has "$s" "its front end speaks LAN protocol version 5, this server version 4"
  check "$p other version from the server: the front end says so" has "${p}version-down.err" "the server speaks LAN protocol version 5 and this front end version 4"
  check "$p nothing printed shows a password" bash -c "! cat '$WORK'/${p}*.out '$WORK'/${p}*.err '$WORK/$s.log' | grep -qE '$CREATE_PW|$GAME_PW|$WRONG_PW'"
}

if [ -z "$RUNNER" ]; then
  serve server "" "$BIN"
  cases server "" "$BIN" n-
  check_cases server n-
else
  serve server "" "$NATIVE"
  cases server "$RUNNER" "$BIN" w-
  check_cases server w-
  serve wserver "$RUNNER" "$BIN"
  cases wserver "" "$NATIVE" x-
  check_cases wserver x-
fi
# On a failure, what every front end said, for the log.
if [ "$failed" -ne 0 ]; then
  for f in "$WORK"/*.out "$WORK"/*.err; do echo "== ${f##*/}"; tail -n 3 "$f"; done
fi
summary
