#!/usr/bin/env bash
# The player's choice carried out for real: q7frontend --on-enter against
# q7lanserver over loopback. A small script records what each command was
# given (its arguments and the Q7_ variables) after a create and after joins
# of games whose names are made of what a shell acts on; a refused join and
# --report-only start nothing, the settings' on_enter counts when no
# --on-enter is given, and "" turns it off.
# Usage: on_enter_e2e.sh BIN_DIR   (the Linux build: the Windows one's
# command runs through cmd, which tests/frontend/on_enter_test.cpp covers)
set -u
source "$(dirname "$0")/../support/script_lib.sh" "$@"
BIN=$(cd "$BIN" && pwd)  # the front ends run in a folder of their own

# Each name is 15 bytes, the most a name holds, and runs a command of its own
# if a shell ever reads it as part of a command line.
HOSTILE1='$(touch J)"'"'"'&*;'
HOSTILE2='`touch K`;$HOME'
cat > "$WORK/games.txt" <<GAMES
$HOSTILE1||Dollar and quotes|
$HOSTILE2||Backticks|
Locked Room|key|Ask first|
GAMES

"$BIN/q7lanserver" --listen 127.0.0.1:0 --games "$WORK/games.txt" > "$WORK/server.log" 2>&1 &
PIDS+=($!)
wait_for "$WORK/server.log" "listening on" || { echo "FAILED: the server did not start"; cat "$WORK/server.log"; exit 1; }
PORT=$(strip < "$WORK/server.log" | sed -n 's/.*listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' | head -n1)

# The recorder: one folder per command it runs (in the folder its first
# argument names), with the arguments after that one, the
# game's name byte for byte and the Q7_ variables; a line on stdout, which
# must not reach the front end's results.
mkdir -p "$WORK/got" "$WORK/run"
cat > "$WORK/record.sh" <<'RECORD'
#!/bin/sh
dir=$(mktemp -d "$1/call.XXXXXX")
shift
printf '%s\n' "$#" "$@" > "$dir/args"
printf '%s' "$Q7_GAME_NAME" > "$dir/name"
env | grep '^Q7_' | sort > "$dir/env"
echo "the recorder ran"
RECORD
chmod +x "$WORK/record.sh"

frontend() {  # frontend NAME SCRIPT-TEXT [options...]: results in $WORK/NAME.out, log in .err, exit code in .rc
  local name=$1 script=$2; shift 2
  printf '%s\n' "$script" > "$WORK/$name.script"
  (cd "$WORK/run" && run q7frontend --server "127.0.0.1:$PORT" --json --headless --player "Bea" \
    --script "$WORK/$name.script" "$@" > "$WORK/$name.out" 2> "$WORK/$name.err")
  echo $? > "$WORK/$name.rc"
}
has() { grep -qF -- "$2" <<< "$1"; }
calls() { find "$WORK/got" -mindepth 1 -maxdepth 1 -type d | wc -l; }
# The call whose Q7_REQUEST and Q7_GAME_NAME are these.
call_for() {
  local dir
  for dir in "$WORK"/got/call.*; do
    grep -qx "Q7_REQUEST=$1" "$dir/env" && [ "$(cat "$dir/name")" = "$2" ] && { echo "$dir"; return 0; }
  done
  return 1
}
var() { sed -n "s/^$2=//p" "$1/env"; }
# The server's id for the game in a result line, as the command must get it.
server_id() { jq -r --arg n "$2" 'select(.gameName == $n) | .serverGameId' "$WORK/$1.out"; }

# Create a game with quotes and spaces in its name, join both hostile games
# (lines 0 and 1), then try the locked one with a wrong password, which is
# refused; the front end waits until the commands have ended.
frontend play "wait-lines 3
type It's Bea's den
key Enter
wait-lines 4
select 0
click 601 493
wait-lines 4
select 1
click 601 493
wait-lines 4
select 2
click 687 146
type nope
click 601 493
dismiss
wait-lines 4
wait 1500
click 91 549" --on-enter "\"$WORK/record.sh\" \"$WORK/got\" 'two words' plain"

check "play: the front end ended cleanly" [ "$(cat "$WORK/play.rc")" = 0 ]
check "play: the create and both joins were carried out, the locked room refused" \
  [ "$(jq -r 'select(.outcome) | .outcome' "$WORK/play.out" | tr '\n' ,)" = "created,accepted,accepted,refused: wrong password," ]
check "play: one command for each create and accepted join, none for the refusal" [ "$(calls)" = 3 ]
CREATE=$(call_for create "It's Bea's den")
JOIN1=$(call_for join "$HOSTILE1")
JOIN2=$(call_for join "$HOSTILE2")
check "create: its name arrived as plain text" [ -n "$CREATE" ]
check "joins: each hostile name arrived byte for byte" [ -n "$JOIN1" ] && [ -n "$JOIN2" ]
for dir in "$CREATE" "$JOIN1" "$JOIN2"; do
  [ -n "$dir" ] || continue
  name=$(cat "$dir/name")
  check "'$name': the command's own arguments, as the player wrote them" \
    [ "$(cat "$dir/args")" = "$(printf '%s\n' 2 'two words' plain)" ]
  check "'$name': the server's address and the player" \
    [ "$(var "$dir" Q7_SERVER_HOST) $(var "$dir" Q7_SERVER_PORT) $(var "$dir" Q7_PLAYER_NAME)" = "127.0.0.1 $PORT Bea" ]
  check "'$name': the server's id for the game" [ "$(var "$dir" Q7_GAME_ID)" = "$(server_id play "$name")" ]
done
[ -n "$CREATE" ] && check "create: no creator's address" bash -c "! grep -q '^Q7_CREATOR_ADDRESS=' '$CREATE/env'"
# A game of the server's file: its creator is the server, at the address the front end reached.
[ -n "$JOIN1" ] && check "join: the creator's address is there, the server's for a game of its file" \
  grep -qx 'Q7_CREATOR_ADDRESS=127.0.0.1' "$JOIN1/env"
check "no name ran as a command" bash -c "[ ! -e '$WORK/run/J' ] && [ ! -e '$WORK/run/K' ]"
check "no password reached a command or the log" bash -c "! grep -rq nope '$WORK/got' '$WORK/play.err'"
check "the command's stdout is not among the results" bash -c "! grep -q 'the recorder ran' '$WORK/play.out'"
check "it went to stderr" grep -q 'the recorder ran' "$WORK/play.err"
check "each command's end is logged" [ "$(grep -c 'the --on-enter command (process [0-9]*) ended with exit status 0' "$WORK/play.err")" = 3 ]

# The settings' on_enter runs when no --on-enter is given; its exit status is logged.
mkdir -p "$XDG_CONFIG_HOME/q7multilan"
echo 'on_enter = exit 5' > "$XDG_CONFIG_HOME/q7multilan/q7frontend.conf"
JOIN_ONE="wait-lines 3
select 0
click 601 493
wait-lines 3
wait 1000
click 91 549"
frontend settings "$JOIN_ONE"
check "settings: its command ran and ended with 5" grep -q 'the --on-enter command (process [0-9]*) ended with exit status 5' "$WORK/settings.err"
frontend off "$JOIN_ONE" --on-enter ""
check "--on-enter \"\": nothing runs" bash -c "! grep -q 'on-enter' '$WORK/off.err'"
check "--on-enter \"\": the join is carried out as before" [ "$(jq -r .outcome "$WORK/off.out" | head -n1)" = accepted ]
rm "$XDG_CONFIG_HOME/q7multilan/q7frontend.conf"
frontend report "wait-lines 3
select 0
click 601 493
wait-lines 3
click 91 549" --report-only --on-enter "\"$WORK/record.sh\" \"$WORK/got\""
check "--report-only: nothing carried out, nothing runs" [ "$(calls)" = 3 ]

summary
