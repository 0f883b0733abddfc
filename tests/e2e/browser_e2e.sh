#!/usr/bin/env bash
# The server browser end to end over loopback: two servers answer probes sent
# to 127.0.0.1 only (--discover-address), a headless script that begins with
# wait-servers drives the browser, picks a row and joins its server; an
# address that is refused and hosting on a port in use are told in notices
# and the browser comes back; scripts that do not begin with wait-servers go
# on as before.
# Usage: browser_e2e.sh BIN_DIR [RUNNER]   (RUNNER: wine for the Windows build)
set -u
source "$(dirname "$0")/../support/script_lib.sh" "$@"

printf 'Open Field||Come in|Ann:1:3\n' > "$WORK/one.txt"
printf 'Second One||On the other server|Zed:1:1\nThird One|||\n' > "$WORK/two.txt"

server() {  # server NAME ARGS...: started in the background; its port in $PORT, its pid in $PID
  local name=$1; shift
  $RUNNER "$BIN/q7lanserver$EXE" --listen 127.0.0.1:0 "$@" > "$WORK/$name.log" 2>&1 &
  PID=$!
  PIDS+=($!)
  wait_for "$WORK/$name.log" "listening on" || { echo "FAILED: the server $name did not start"; cat "$WORK/$name.log"; exit 1; }
  PORT=$(strip < "$WORK/$name.log" | sed -n 's/.*listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' | head -n1)
}
server one --games "$WORK/one.txt" --name "Loop One"
ONE=$PORT
server two --games "$WORK/two.txt" --name "Alpha Two"
TWO=$PORT
server gone
CLOSED=$PORT
stop "$PID"

# frontend NAME SCRIPT ARGS...: --server lan probing both servers; NAME.out, NAME.err, NAME.rc
frontend() {
  local name=$1; shift
  printf '%s\n' "$1" > "$WORK/$name.script"; shift
  run q7frontend --server lan --discover-address "127.0.0.1:$ONE" --discover-address "127.0.0.1:$TWO" --json \
    --headless --script "$WORK/$name.script" "$@" > "$WORK/$name.raw" 2> "$WORK/$name.err.raw"
  echo $? > "$WORK/$name.rc"
  strip < "$WORK/$name.raw" > "$WORK/$name.out"
  strip < "$WORK/$name.err.raw" > "$WORK/$name.err"
}
rc() { [ "$(cat "$WORK/$1.rc")" = "$2" ]; }
# dumps FILE PYTHON-CONDITION: over the dumps of FILE as the list "d", each parsed
dumps() {
  python3 -c "
import json, sys
d = [json.loads(l) for l in open(sys.argv[1], encoding='utf-8') if l.startswith('{')]
sys.exit(0 if ($2) else 1)" "$1"
}

frontend join "wait-servers 2
dump $WORK/join.dump
select 1
dump $WORK/join.dump
key Enter
wait-lines 1
dump $WORK/join.dump
click 91 549"
check "join: exit 0" rc join 0
check "join: the browser's rows, sorted by name, with where each server is" dumps "$WORK/join.dump" \
  "[(r['name'], r['address'], r['port'], r['games'], r['players'], r['greyed']) for r in d[0]['browser']['rows']] == [('Alpha Two', '127.0.0.1', $TWO, 2, 1, False), ('Loop One', '127.0.0.1', $ONE, 1, 1, False)]"
check "join: every row has its round trip (a number, or null where it is not measured)" dumps "$WORK/join.dump" \
  "all('rtt_ms' in r and (r['rtt_ms'] is None or r['rtt_ms'] >= 0) for r in d[0]['browser']['rows'])"
check "join: nothing is chosen at first, so Join is disabled; select 1 chooses the second row and enables it" dumps "$WORK/join.dump" \
  "[x['browser']['selected'] for x in d[:2]] == [-1, 1] and [[b['enabled'] for b in x['browser']['buttons'] if b['caption'] == 'Join'] for x in d[:2]] == [[False], [True]]"
check "join: Enter opens the LAN screen of the second row's server" dumps "$WORK/join.dump" \
  "'browser' not in d[2] and any(l == ['Open Field', '1'] for c in d[2]['controls'] for l in c.get('lines', []))"
check "join: the log says which server the player chose" \
  grep -q "chose the LAN server \"Loop One\" at 127.0.0.1:$ONE; connected" "$WORK/join.err"

frontend notices "wait-servers 2
type bad host
key Enter
dump $WORK/notices.dump
$(for _ in 1 2 3 4 5 6 7 8; do echo 'key Backspace'; done)
type 127.0.0.1:$CLOSED
key Enter
dump $WORK/notices.dump
dismiss
click 604 469
dump $WORK/notices.dump
dismiss
dump $WORK/notices.dump
click 91 548"
check "notices: exit 0, and no screen ran" bash -c "[ \"\$(cat '$WORK/notices.rc')\" = 0 ] && [ ! -s '$WORK/notices.out' ]"
check "notices: a bad address is told under the box, with no notice" dumps "$WORK/notices.dump" \
  "d[0]['browser']['error'].startswith('Not a host name or address') and 'notice' not in d[0]"
check "notices: a refused address is told in a notice over the browser" dumps "$WORK/notices.dump" \
  "d[1]['notice'].startswith('Cannot reach the LAN server at 127.0.0.1:$CLOSED: ') and d[1]['browser']['address'] == '127.0.0.1:$CLOSED'"
check "notices: hosting on a port in use is told in a notice" dumps "$WORK/notices.dump" \
  "d[2]['notice'].startswith('Cannot host a LAN server: ')"
check "notices: dismissed, the browser is back with its rows" dumps "$WORK/notices.dump" \
  "'notice' not in d[3] and len(d[3]['browser']['rows']) == 2"

frontend asbefore "wait-lines 0
wait 300
dump $WORK/asbefore.dump
click 91 549"
check "a script that does not begin with wait-servers: no browser, the first server that answered" \
  bash -c "grep -q 'found the LAN server' '$WORK/asbefore.err' && ! grep -q browser '$WORK/asbefore.dump'"
check "a script that does not begin with wait-servers: exit 0" rc asbefore 0

frontend named "wait-servers 2" --server-name "Loop One"
check "server-name: no browser, so wait-servers fails and says why" \
  bash -c "[ \"\$(cat '$WORK/named.rc')\" = 3 ] && grep -q 'wait-servers 2: no server browser is shown' '$WORK/named.err'"

frontend shot "wait-servers 2
key Escape" --screenshot "$WORK/browser.png"
check "screenshot: --screenshot takes the browser when it comes first" \
  bash -c "[ \"\$(cat '$WORK/shot.rc')\" = 0 ] && python3 -c 'import sys; sys.exit(open(sys.argv[1], \"rb\").read(8) != b\"\\x89PNG\\r\\n\\x1a\\n\")' '$WORK/browser.png'"

if [ "$failed" -ne 0 ]; then
  for f in "$WORK"/*.err "$WORK"/*.dump; do echo "--- ${f##*/}"; cat "$f"; done
fi
summary
