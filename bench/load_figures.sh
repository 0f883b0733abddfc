#!/usr/bin/env bash
# The load tables of docs/reliability.md (section 2) and its probe storm
# (section 6), run with q7lanload against the built server on loopback, each
# run's figures appended to docs/data/load-*.tsv (bench/charts.py draws them):
#   load-every100.tsv     every client asking every 100 ms: 200 to 3200 clients
#   load-past.tsv         past capacity, every 10 ms: 800 on 1 I/O thread, 800
#                         against q7lanfloor, 800, 1600, 3200 on 4 I/O threads
#   load-past-series.tsv  their answers and RSS every 200 ms
#   load-stalled.tsv      200 clients and 20 that never read, the memory 12 s after
#   load-stalled-series.tsv
#   load-probe-storm.tsv  200 and 600 clients, alone and under a probe storm
#   load-wine.tsv         the Win32 server under Wine (when built): 200 and 800
#                         clients, and 200 with 20 stalled ones
# Each command is printed with the load average before it; the printed output
# of every run also goes to OUT/NAME.txt (default build/load-figures).
# About 7 minutes (--quick: about 3, into build/bench/quick unless --data says).
# Usage: bench/load_figures.sh [--bin DIR] [--win-bin DIR] [--data DIR] [--out DIR] [--quick] [--only PART,...]
#   PART: every100, past, stalled, storm, wine (default all); only their files are rewritten.
#   --win-bin: the Win32 build's programs (default build/win32/bin)
set -euo pipefail
cd "$(dirname "$0")/.."
BIN=build/native/bin
DATA=""
OUT=build/load-figures
QUICK=0
WINBIN=build/win32/bin
ONLY=every100,past,stalled,storm,wine
USAGE="usage: bench/load_figures.sh [--bin DIR] [--win-bin DIR] [--data DIR] [--out DIR] [--quick] [--only every100,past,stalled,storm,wine]"
while [ $# -gt 0 ]; do
  case "$1" in
    --bin) BIN=$2; shift 2 ;;
    --win-bin) WINBIN=$2; shift 2 ;;
    --data) DATA=$2; shift 2 ;;
    --out) OUT=$2; shift 2 ;;
    --quick) QUICK=1; shift ;;
    --only) ONLY=$2; shift 2 ;;
    *) echo "$USAGE" >&2; exit 2 ;;
  esac
done
for part in ${ONLY//,/ }; do
  case "$part" in every100|past|stalled|storm|wine) ;; *) echo "$USAGE" >&2; exit 2 ;; esac
done
wanted() { [[ ",$ONLY," == *",$1,"* ]]; }
[ -n "$DATA" ] || { [ "$QUICK" = 1 ] && DATA=build/bench/quick || DATA=docs/data; }
for p in q7lanload q7lanserver q7lanfloor; do
  [ -x "$BIN/$p" ] || { echo "load_figures: no $BIN/$p; build first (cmake --build --preset native)" >&2; exit 2; }
done
mkdir -p "$DATA" "$OUT"
LOAD=$BIN/q7lanload
EVERY_S=15 PAST_S=10 STORM_S=10
[ "$QUICK" = 1 ] && EVERY_S=3 PAST_S=3 STORM_S=3
# The runs append, so each part starts its files afresh.
wanted every100 && rm -f "$DATA/load-every100.tsv"
wanted past && rm -f "$DATA/load-past.tsv" "$DATA/load-past-series.tsv"
wanted stalled && rm -f "$DATA/load-stalled.tsv" "$DATA/load-stalled-series.tsv"
wanted storm && rm -f "$DATA/load-probe-storm.tsv"
wanted wine && rm -f "$DATA/load-wine.tsv"

# figure NAME ARGS...: one q7lanload run, its command and the load average first.
# Its exit status is a figure (1: not held), not a failure of this script.
figure() {
  local name=$1; shift
  {
    echo "load average $(cut -d ' ' -f 1-3 /proc/loadavg) at $(date -u +%H:%M:%S) UTC"
    echo "\$ $LOAD $*"
    "$LOAD" "$@" || echo "(exit $?)"
  } 2>&1 | tee "$OUT/$name.txt"
}

echo "== q7lanload from $BIN, commit $(git rev-parse --short HEAD 2>/dev/null || echo unknown), $(nproc) cores"
if wanted every100; then
  echo "== every client asking every 100 ms"
  for c in 200 400 800 1600 3200; do
    figure "every100-$c" --clients "$c" --seconds "$EVERY_S" --drain-s 10 --threads 8 \
      --data "$DATA/load-every100.tsv" --label "$c"
  done
fi

if wanted past; then
  echo "== past capacity: every client asking every 10 ms"
  past=(--interval-ms 10 --seconds "$PAST_S" --drain-s 10 --threads 8
        --data "$DATA/load-past.tsv" --series "$DATA/load-past-series.tsv")
  figure past-800-1thread --clients 800 --server-threads 1 "${past[@]}" --label "800, 1 I/O thread"
  figure past-800-floor --clients 800 --lanserver "$BIN/q7lanfloor" "${past[@]}" --label "800, q7lanfloor"
  for c in 800 1600 3200; do
    figure "past-$c-4threads" --clients "$c" "${past[@]}" --label "$c, 4 I/O threads"
  done
fi

if wanted stalled; then
  echo "== 20 clients that never read, beside 200 that do"
  # 30 s: the server drops a client whose queue has not moved for 15 s.
  figure stalled --stalled 20 --seconds 30 --settle-s 12 \
    --data "$DATA/load-stalled.tsv" --series "$DATA/load-stalled-series.tsv" --label "200 and 20 stalled"
fi

if wanted storm; then
  echo "== a probe storm beside the load"
  for c in 200 600; do
    echo "load average $(cut -d ' ' -f 1-3 /proc/loadavg) at $(date -u +%H:%M:%S) UTC"
    echo "\$ bench/probe_storm_bench.sh $BIN $STORM_S $c $DATA/load-probe-storm.tsv"
    bench/probe_storm_bench.sh "$BIN" "$STORM_S" "$c" "$DATA/load-probe-storm.tsv" 2>&1 | tee "$OUT/probe-storm-$c.txt"
  done
fi
if wanted wine; then
  if [ -f "$WINBIN/q7lanserver.exe" ] && command -v wine > /dev/null; then
    echo "== the Win32 server under Wine ($WINBIN/q7lanserver.exe), loaded with --server and --server-pid"
    export WINEPREFIX=${WINEPREFIX:-$PWD/build/wineprefix} WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
    GAMES=$(mktemp)
    WPID=""
    trap '[ -n "$WPID" ] && kill -KILL "$WPID" 2> /dev/null; rm -f "$GAMES"' EXIT
    # The games q7lanload generates for the server it starts: 1000, with 0 to 3 players.
    python3 -c "
for i in range(1, 1001): print(f'Load {i:04d}||load game {i}|' + ','.join(f'P{p}:{p}:{i % 100}' for p in range(i % 4)))" > "$GAMES"
    # wine_figure NAME ARGS...: a fresh Win32 server, one q7lanload run against it, its log's drops counted.
    wine_figure() {
      local name=$1; shift
      local log=$OUT/wine-$name.log
      env -u DISPLAY wine "$WINBIN/q7lanserver.exe" --listen 127.0.0.1:0 --games "$GAMES" \
        --max-clients 5000 --max-per-address 5000 --client-log-lines 100000 > "$log" 2>&1 &
      WPID=$!
      for _ in $(seq 1 300); do grep -q "listening on" "$log" && break; sleep 0.1; done
      local port
      port=$(tr -d '\r' < "$log" | sed -n 's/.*listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' | head -n 1)
      if [ -z "$port" ]; then echo "load_figures: the Win32 server did not start:"; cat "$log"; return 1; fi
      sleep 2  # let it settle before the memory it has before the load
      figure "wine-$name" --server "127.0.0.1:$port" --server-pid "$WPID" "$@" --data "$DATA/load-wine.tsv" --label "$name"
      echo "server log: $(tr -d '\r' < "$log" | grep -c 'stopped reading') dropped for not reading" | tee -a "$OUT/wine-$name.txt"
      kill -INT "$WPID" 2> /dev/null
      for _ in $(seq 1 50); do kill -0 "$WPID" 2> /dev/null || break; sleep 0.1; done
      kill -KILL "$WPID" 2> /dev/null || true
      wait "$WPID" 2> /dev/null || true
      WPID=""
    }
    wine_figure 200 --clients 200 --seconds "$EVERY_S" --drain-s 10 --threads 8 --settle-s 12
    wine_figure 800 --clients 800 --seconds "$EVERY_S" --drain-s 10 --threads 8 --settle-s 12
    wine_figure "200 and 20 stalled" --stalled 20 --seconds 30 --settle-s 12
  else
    echo "== the Win32 server under Wine: skipped (no $WINBIN/q7lanserver.exe, or no wine)"
  fi
fi
echo "== load average at the end: $(cut -d ' ' -f 1-3 /proc/loadavg) at $(date -u +%H:%M:%S) UTC"
echo "data: $DATA/load-*.tsv; printed output: $OUT/*.txt"
