#!/usr/bin/env bash
# Discovery end to end over loopback: servers answer probes sent to 127.0.0.1
# only (--discover-address), never a broadcast or another interface.
# Usage: discovery_e2e.sh BIN_DIR [RUNNER]   (RUNNER: wine for the Windows build)
set -u
source "$(dirname "$0")/../support/script_lib.sh" "$@"

cat > "$WORK/games.txt" <<'GAMES'
Open Field||Come in|Ann:1:3
Locked Room|key|Ask first|
GAMES
cat > "$WORK/two.txt" <<'GAMES'
Second One||On the other server|Zed:1:1
GAMES

server() {  # server NAME ARGS...: started in the background; its port in $PORT
  local name=$1; shift
  $RUNNER "$BIN/q7lanserver$EXE" --listen 127.0.0.1:0 "$@" > "$WORK/$name.log" 2>&1 &
  PIDS+=($!)
  wait_for "$WORK/$name.log" "listening on" || { echo "FAILED: the server $name did not start"; cat "$WORK/$name.log"; exit 1; }
  PORT=$(strip < "$WORK/$name.log" | sed -n 's/.*listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' | head -n1)
}
server one --games "$WORK/games.txt" --name "Loop One"
ONE=$PORT
server two --games "$WORK/two.txt" --name "Loop Two"
TWO=$PORT
server silent --no-discovery
SILENT=$PORT

# frontend NAME ARGS...: stdout in $WORK/NAME.out, stderr in NAME.err, exit code in NAME.rc
frontend() {
  local name=$1; shift
  run q7frontend "$@" > "$WORK/$name.raw" 2> "$WORK/$name.err.raw"
  echo $? > "$WORK/$name.rc"
  strip < "$WORK/$name.raw" > "$WORK/$name.out"
  strip < "$WORK/$name.err.raw" > "$WORK/$name.err"
}
rc() { [ "$(cat "$WORK/$1.rc")" = "$2" ]; }
# json_has NAME PYTHON-CONDITION: over the JSON lines of NAME.out, as the list "servers"
json_has() {
  python3 -c "
import json, sys
servers = [json.loads(l) for l in open(sys.argv[1]) if l.strip()]
sys.exit(0 if ($2) else 1)" "$WORK/$1.out"
}

frontend both --discover --json --discover-address "127.0.0.1:$ONE" --discover-address "127.0.0.1:$TWO"
check "discover: exit 0" rc both 0
check "discover: both servers, each with its name, port and counts" json_has both \
  "sorted((s['name'], s['address'], s['port'], s['games'], s['players']) for s in servers) == [('Loop One', '127.0.0.1', $ONE, 2, 1), ('Loop Two', '127.0.0.1', $TWO, 1, 1)]"

frontend text --discover --discover-address "127.0.0.1:$ONE"
check "discover: one text line for the server, with its round trip" grep -qxE "Loop One  127\.0\.0\.1:$ONE  games 2  players 1  rtt [0-9]+\.[0-9] ms" "$WORK/text.out"

frontend none --discover --discover-ms 300 --discover-address "127.0.0.1:$SILENT"
check "discover, no answer: exit 1" rc none 1
check "discover, no answer: says so on stderr, nothing on stdout" \
  bash -c "grep -q 'no LAN server answered' '$WORK/none.err' && [ ! -s '$WORK/none.out' ]"

# Garbage and a storm of probes at the server: ignored or held back, and it still answers.
for i in $(seq 1 50); do
  printf 'not a probe %s' "$i" > /dev/udp/127.0.0.1/$ONE
  head -c 600 /dev/zero > /dev/udp/127.0.0.1/$ONE
done
frontend after --discover --json --discover-address "127.0.0.1:$ONE"
check "discover after garbage: the server still answers" json_has after "[s['name'] for s in servers] == ['Loop One']"

# --server lan: the first server that answers, or the one named.
printf '%s\n' "wait-lines 2
wait 5500
select 0
click 601 493
wait-lines 2
click 91 549" > "$WORK/join.script"
frontend lanjoin --server lan --discover-address "127.0.0.1:$ONE" --player Bea --json --headless --script "$WORK/join.script"
check "server lan: joins a game on the server found" grep -q '"gameName": "Open Field".*"outcome": "accepted"' "$WORK/lanjoin.out"
check "server lan: says which server it found" grep -q "found the LAN server \"Loop One\" at 127.0.0.1:$ONE" "$WORK/lanjoin.err"

printf '%s\n' "wait-lines 1
dump $WORK/named.dump
click 91 549" > "$WORK/named.script"
frontend named --server lan --server-name "Loop Two" --discover-address "127.0.0.1:$ONE" --discover-address "127.0.0.1:$TWO" \
  --headless --script "$WORK/named.script"
check "server-name: the named server's list is shown" grep -q '"Second One"' "$WORK/named.dump"
check "server-name: exit 0" rc named 0

frontend nosuch --server lan --server-name Nope --discover-ms 1500 --discover-address "127.0.0.1:$ONE" --headless --script "$WORK/named.script"
check "server-name nobody announces: exit 1" rc nosuch 1
check "server-name nobody announces: names the servers that did answer" \
  grep -q 'no LAN server named "Nope" answered (these did: "Loop One")' "$WORK/nosuch.err"

# Bad discovery options: exit 2 with the reason.
frontend badaddr --discover --discover-address nowhere
check "discover-address that is not IPv4: exit 2" rc badaddr 2
frontend badname --server-name X --headless --script "$WORK/named.script"
check "server-name without server lan: exit 2" rc badname 2
frontend badms --discover --discover-ms 0
check "discover-ms 0: exit 2" rc badms 2

for pid in "${PIDS[@]}"; do stop "$pid"; done
PIDS=()
# One count line for everything ignored, never a line per datagram. (A busy
# machine may drop some of the 100 datagrams before the server reads them.)
IGNORED=$(strip < "$WORK/one.log" | unstamp | sed -n 's/^discovery: ignored \([0-9]*\) datagrams.*/\1/p')
check "the server logs ignored datagrams as one count, not one line each" \
  bash -c "[ \$(grep -c 'discovery: ignored' '$WORK/one.log') -eq 1 ] && [ '${IGNORED:-0}' -ge 1 ] && [ '${IGNORED:-0}' -le 100 ] && ! grep -q 'not a probe [0-9]' '$WORK/one.log'"

# On a failure, what the servers and the front ends said, for the reader of the CI log.
if [ "$failed" -ne 0 ]; then
  for f in "$WORK"/*.log "$WORK"/*.err; do echo "--- ${f##*/}"; strip < "$f"; done
fi
summary
