#!/usr/bin/env bash
# The game list is there as every screen opens, not only when the screen's
# list timer comes round again (every five seconds): after a join and after a
# create, the next screen shows its games within a second by the script's own
# clock, headless against a real server on loopback.
# Usage: list_at_once_test.sh BIN_DIR [RUNNER]   (RUNNER: wine for the Windows build)
set -u
source "$(dirname "$0")/../support/script_lib.sh" "$@"
STARTS=${STARTS:-3}

printf '%s\n' 'Tide Mill||open|' 'Amber Coast||open|' 'Quay Side||open|' > "$WORK/games.txt"
$RUNNER "$BIN/q7lanserver$EXE" --listen 127.0.0.1:0 --games "$WORK/games.txt" > "$WORK/server.log" 2>&1 &
PIDS+=($!)
wait_for "$WORK/server.log" "listening on" || { echo "FAILED: the server did not start"; cat "$WORK/server.log"; exit 1; }
SERVER=127.0.0.1:$(strip < "$WORK/server.log" | sed -n 's/.*listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' | head -n1)

for i in $(seq 1 "$STARTS"); do
  name="Lantern Bay $i"
  printf '%s\n' "wait-lines 3 10000   # the first screen (the last run's game gone)" \
    "select 0" "click 601 493                 # join the first game" \
    "wait-lines 3 1000    # the second screen's list, within a second" \
    "type $name" "key Enter       # create a game" \
    "wait-lines 4 1000    # the third screen's, with it" \
    "click 91 549" > "$WORK/script.$i"
  run q7frontend --server "$SERVER" --player "P$i" --headless --script "$WORK/script.$i" > "$WORK/out.$i" 2> "$WORK/err.$i"
  code=$?
  check "start $i: every screen had its list within a second (exit code $code)" test "$code" -eq 0
  [ "$code" -eq 0 ] || cat "$WORK/err.$i"
  check "start $i: the join and the create were carried out" \
    bash -c "grep -q 'request=join' '$WORK/out.$i' && grep -q 'request=create' '$WORK/out.$i'"
done
summary
