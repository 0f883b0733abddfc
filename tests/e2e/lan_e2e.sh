#!/usr/bin/env bash
# End to end over loopback: q7frontend against q7lanserver, driven by scripts.
# Usage: lan_e2e.sh BIN_DIR [RUNNER]   (RUNNER: wine for the Windows build)
set -u
source "$(dirname "$0")/../support/script_lib.sh" "$@"

cat > "$WORK/games.txt" <<'GAMES'
# two seeded games: one open, one with a password
Open Field||Come in|Ann:1:3
Locked Room|key|Ask first|
GAMES

$RUNNER "$BIN/q7lanserver$EXE" --listen 127.0.0.1:0 --games "$WORK/games.txt" > "$WORK/server.log" 2>&1 &
PIDS+=($!)
wait_for "$WORK/server.log" "listening on" || { echo "FAILED: the server did not start"; cat "$WORK/server.log"; exit 1; }
PORT=$(strip < "$WORK/server.log" | sed -n 's/.*listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' | head -n1)
SERVER=127.0.0.1:$PORT

frontend() {  # frontend NAME SCRIPT-TEXT [options...]: result lines in $WORK/NAME.out, exit code in $WORK/NAME.rc
  local name=$1 script=$2; shift 2
  printf '%s\n' "$script" > "$WORK/$name.script"
  run q7frontend --server "$SERVER" --json --headless --script "$WORK/$name.script" "$@" \
    > "$WORK/$name.raw" 2> "$WORK/$name.err"
  echo $? > "$WORK/$name.rc"
  strip < "$WORK/$name.raw" > "$WORK/$name.out"
}
line() { sed -n "${2}p" "$WORK/$1.out"; }
has() { grep -qF -- "$2" <<< "$1"; }
rc() { [ "$(cat "$WORK/$1.rc")" = "$2" ]; }

# Join by choosing a line: the open game is line 0 of the first full list;
# the join button is at 601,493.
frontend join "wait-lines 2
select 0
click 601 493
wait-lines 2
click 91 549" --player Bea
check "join: the screen ends with a join of the chosen game" has "$(line join 1)" '"result": "MODSTATE_ENTER_GAME", "value": 1, "request": "join", "gameName": "Open Field", "gameId": 1'
check "join: the server accepts it" has "$(line join 1)" '"outcome": "accepted"'
check "join: the screen opens again and the exit button leaves" has "$(line join 2)" '"result": "MODSTATE_CANCEL"'
check "join: exit code 0" rc join 0

# A password the game does not have is refused, and the line never shows it.
frontend wrong "wait-lines 2
select 1
click 687 146
type nope
click 601 493
dismiss
wait-lines 2
click 91 549"
check "wrong password: refused with the reason" has "$(line wrong 1)" '"outcome": "refused: wrong password"'
check "wrong password: only its length is shown" has "$(line wrong 1)" '"passwordBytes": 4'
check "wrong password: the password itself is not printed" bash -c "! grep -q nope '$WORK/wrong.out' '$WORK/wrong.err'"

# Create a game, and see it in a second front end while the first still runs.
printf '%s\n' "wait-lines 2
type Beacon
key Enter
wait-lines 3
wait 8000
click 91 549" > "$WORK/creator.script"
$RUNNER "$BIN/q7frontend$EXE" --server "$SERVER" --json --headless --script "$WORK/creator.script" --player Cy > "$WORK/creator.raw" 2>&1 &
KEEP_PID=$!
PIDS+=("$KEEP_PID")
wait_for "$WORK/creator.raw" '"outcome": "created"'
check "create: the server registers the game" grep -q '"gameName": "Beacon".*"outcome": "created"' "$WORK/creator.raw"
frontend viewer "wait-lines 3
dump $WORK/viewer.dump
click 91 549"
check "create: a second front end lists the new game" grep -q '\["Beacon", "1"\]' "$WORK/viewer.dump"
wait "$KEEP_PID"
frontend after "wait-lines 2
dump $WORK/after.dump
click 91 549"
check "create: the game goes when its creator leaves" bash -c "! grep -q Beacon '$WORK/after.dump'"

# A name already in use is refused.
frontend dup "wait-lines 2
type Open Field
key Enter
dismiss
wait 100
click 91 549"
check "create: a name in use is refused" has "$(line dup 1)" '"outcome": "refused: a game of that name exists already"'

# Errors at the edges: each a clear line and its exit code.
run q7frontend --server 127.0.0.1:1 --headless --script "$WORK/join.script" > /dev/null 2> "$WORK/unreachable.err"
echo $? > "$WORK/unreachable.rc"
check "unreachable server: exit 1" rc unreachable 1
check "unreachable server: says so" grep -q "Cannot reach the LAN server at 127.0.0.1:1" "$WORK/unreachable.err"
run q7frontend --server "$SERVER" --data "$WORK/no-such-folder" --headless --script "$WORK/join.script" > /dev/null 2> "$WORK/nodata.err"
echo $? > "$WORK/nodata.rc"
check "missing archive folder: exit 1" rc nodata 1
run q7frontend --server nowhere > /dev/null 2> "$WORK/badarg.err"
echo $? > "$WORK/badarg.rc"
check "bad argument: exit 2" rc badarg 2
mkdir -p "$WORK/empty-archive"
frontend nostrings "wait 10" --data "$WORK/empty-archive"
check "archive without a string table: the screen does not start" has "$(line nostrings 1)" '"result": "MODSTATE_NONE"'
frontend short "wait-lines 2"
check "a script that ends while the screen is open: exit 3" rc short 3
check "a script that ends while the screen is open: says so" grep -q "script ended while a screen is still open" "$WORK/short.err"

# Game details: a player of kind 9 joins the seeded open game and stays; a
# second front end chooses that game and sees its description and both players,
# the seeded one (kind 1) with its kind's abbreviation, the joiner without one.
printf '%s\n' "wait-lines 2
wait 5500
select 0
click 601 493
wait-lines 2
wait 14000
click 91 549" > "$WORK/joiner.script"
$RUNNER "$BIN/q7frontend$EXE" --server "$SERVER" --json --headless --script "$WORK/joiner.script" \
  --player Dan --kind 9 --level 12 > "$WORK/joiner.raw" 2>&1 &
KEEP_PID=$!
PIDS+=("$KEEP_PID")
wait_for "$WORK/joiner.raw" '"outcome": "accepted"'
check "details: the joiner is in the game" grep -q '"gameName": "Open Field".*"outcome": "accepted"' "$WORK/joiner.raw"
frontend details "wait-lines 2
wait 5500
select 0
wait 2500
dump $WORK/details.dump
click 91 549"
check "details: the chosen game's description and players are shown" \
  grep -qF '"lines": [["Come in"], [""], ["Ann (Lvl 3 Smi)"], ["Dan (Lvl 12)"]]' "$WORK/details.dump"
[ -f "$WORK/details.dump" ] || { echo "the details front end wrote no dump (exit $(cat "$WORK/details.rc")):"; tail -5 "$WORK/details.err"; }
wait "$KEEP_PID"

summary
