#!/usr/bin/env bash
# Does a probe storm slow the TCP side? q7lanload's list answers a second
# against one loopback server, alone and while probe_storm.py sends it
# 10,000 discovery probes a second (from one loopback address, then from 250).
# Loopback only. Usage: bench/probe_storm_bench.sh [BIN_DIR] [SECONDS] [CLIENTS] [DATA_FILE]
# DATA_FILE: each run's q7lanload figures appended as a tab-separated row
# (its --data columns, then the storm's senders, probes sent and answers).
set -euo pipefail
cd "$(dirname "$0")/.."
BIN=${1:-build/native/bin}
SECONDS_EACH=${2:-10}
CLIENTS=${3:-200}
DATA_FILE=${4:-}
WORK=$(mktemp -d)
SERVER_PID=""
trap '[ -n "$SERVER_PID" ] && kill -INT "$SERVER_PID" 2> /dev/null; rm -rf "$WORK"' EXIT

python3 -c "
for i in range(1000): print(f'Storm {i + 1:04d}||Game {i + 1}|' + ','.join(f'P{i}x{j}:1:{j}' for j in range(i % 4)))" > "$WORK/games.txt"
# All the clients come from 127.0.0.1, so the per-address cap is raised with the clients cap.
"$BIN/q7lanserver" --listen 127.0.0.1:0 --games "$WORK/games.txt" --name Storm --max-clients 5000 \
  --max-per-address 5000 > "$WORK/server.log" 2>&1 &
SERVER_PID=$!
for _ in $(seq 1 100); do grep -q "listening on" "$WORK/server.log" && break; sleep 0.1; done
PORT=$(sed -n 's/.*listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$WORK/server.log")

load() {  # load LABEL: one q7lanload run, its summary lines
  echo "== $1"
  "$BIN/q7lanload" --server "127.0.0.1:$PORT" --server-pid "$SERVER_PID" --clients "$CLIENTS" \
    --seconds "$SECONDS_EACH" --drain-s 5 --data "$WORK/load.tsv" --label "$1" |
    grep -E "answers|latency|dropped" || true
}
storm() {  # storm SENDERS: probes at 10,000 a second for the load's length, in the background
  python3 bench/probe_storm.py "$PORT" 10000 "$((SECONDS_EACH + 2))" "$1" > "$WORK/storm$1.txt" &
  STORM_PID=$!
  sleep 1
}

load "no probes"
storm 1
load "10,000 probes a second from one address"
wait "$STORM_PID"; echo "storm: $(cat "$WORK/storm1.txt")"
storm 250
load "10,000 probes a second from 250 addresses"
wait "$STORM_PID"; echo "storm: $(cat "$WORK/storm250.txt")"
kill -INT "$SERVER_PID"; wait "$SERVER_PID" 2> /dev/null || true
SERVER_PID=""
echo "== server log"
grep -E "discovery" "$WORK/server.log" || true

if [ -n "$DATA_FILE" ]; then
  # The storm's line: "probes sent N (R a second) from S addresses, answers A".
  storm_fields() { sed -n 's/^probes sent \([0-9]*\) .* from \([0-9]*\) addresses, answers \([0-9]*\)$/\2\t\1\t\3/p' "$1"; }
  {
    [ -s "$DATA_FILE" ] || printf '%s\tstorm_senders\tprobes_sent\tprobe_answers\n' "$(head -n 1 "$WORK/load.tsv")"
    sed -n 2p "$WORK/load.tsv" | sed 's/$/\t0\t0\t0/'
    printf '%s\t%s\n' "$(sed -n 3p "$WORK/load.tsv")" "$(storm_fields "$WORK/storm1.txt")"
    printf '%s\t%s\n' "$(sed -n 4p "$WORK/load.tsv")" "$(storm_fields "$WORK/storm250.txt")"
  } >> "$DATA_FILE"
fi
