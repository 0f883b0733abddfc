#!/usr/bin/env bash
# The attack figures of docs/reliability.md (section 2): each attack of
# q7lanload --attack run RUNS times against a fresh server on loopback, with
# its default limits, natively and, where it is built and Wine is there, the
# Win32 server under Wine; every run appends a row to DATA/load-attacks.tsv
# and its printed output goes to OUT/attack-NAME-N.txt. At the end
# bench/attack_summary.py prints the median and the most of each figure.
# About 12 minutes with the defaults (--quick: 2 runs of 5 s, into
# build/bench/quick unless --data says).
# Usage: bench/attack_figures.sh [--bin DIR] [--win-bin DIR] [--data DIR] [--out DIR] [--runs N] [--seconds S]
#                                [--quick] [--only native,wine]
set -euo pipefail
cd "$(dirname "$0")/.."
BIN=build/native/bin
WINBIN=build/win32/bin
DATA=""
OUT=build/load-figures
RUNS=5
SECONDS_EACH=20
QUICK=0
ONLY=native,wine
USAGE="usage: bench/attack_figures.sh [--bin DIR] [--win-bin DIR] [--data DIR] [--out DIR] [--runs N] [--seconds S] [--quick] [--only native,wine]"
while [ $# -gt 0 ]; do
  case "$1" in
    --bin) BIN=$2; shift 2 ;;
    --win-bin) WINBIN=$2; shift 2 ;;
    --data) DATA=$2; shift 2 ;;
    --out) OUT=$2; shift 2 ;;
    --runs) RUNS=$2; shift 2 ;;
    --seconds) SECONDS_EACH=$2; shift 2 ;;
    --quick) QUICK=1; RUNS=2; SECONDS_EACH=5; shift ;;
    --only) ONLY=$2; shift 2 ;;
    *) echo "$USAGE" >&2; exit 2 ;;
  esac
done
[[ $RUNS =~ ^[1-9][0-9]*$ && $SECONDS_EACH =~ ^[1-9][0-9]*$ ]] || { echo "$USAGE" >&2; exit 2; }
wanted() { [[ ",$ONLY," == *",$1,"* ]]; }
[ -n "$DATA" ] || { [ "$QUICK" = 1 ] && DATA=build/bench/quick || DATA=docs/data; }
for p in q7lanload q7lanserver; do
  [ -x "$BIN/$p" ] || { echo "attack_figures: no $BIN/$p; build first (cmake --build --preset native)" >&2; exit 2; }
done
mkdir -p "$DATA" "$OUT"
TSV=$DATA/load-attacks.tsv
rm -f "$TSV"
LOAD=$BIN/q7lanload
ATTACKS=(creates guess squat churn)

# attack LABEL NAME ARGS...: one q7lanload --attack run, its command and the load average first.
# Its exit status is a figure (1: the honest player not served), not a failure of this script.
attack() {
  local label=$1 name=$2; shift 2
  {
    echo "load average $(cut -d ' ' -f 1-3 /proc/loadavg) at $(date -u +%H:%M:%S) UTC"
    echo "\$ $LOAD --attack $name $*"
    "$LOAD" --attack "$name" "$@" --data "$TSV" --label "$label" || echo "(exit $?)"
  } 2>&1 | tee "$OUT/attack-$label.txt"
}

echo "== q7lanload --attack from $BIN, commit $(git rev-parse --short HEAD 2>/dev/null || echo unknown), $(nproc) cores"
if wanted native; then
  for run in $(seq 1 "$RUNS"); do
    for a in "${ATTACKS[@]}"; do attack "$a-$run" "$a" --seconds "$SECONDS_EACH"; done
  done
fi
if wanted wine; then
  if [ -f "$WINBIN/q7lanserver.exe" ] && command -v wine > /dev/null; then
    echo "== the Win32 server under Wine ($WINBIN/q7lanserver.exe), its default limits"
    export WINEPREFIX=${WINEPREFIX:-$PWD/build/wineprefix} WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
    GAMES=$(mktemp)
    WPID=""
    trap '[ -n "$WPID" ] && kill -KILL "$WPID" 2> /dev/null; rm -f "$GAMES"' EXIT
    # The two games q7lanload gives the server it starts.
    printf '%s\n' "Open||an open game|" "Vault|Sesame42|a game with a password|" > "$GAMES"
    for run in $(seq 1 "$RUNS"); do
      for a in "${ATTACKS[@]}"; do
        log=$OUT/wine-attack-$a-$run.log
        env -u DISPLAY wine "$WINBIN/q7lanserver.exe" --listen 127.0.0.1:0 --games "$GAMES" > "$log" 2>&1 &
        WPID=$!
        for _ in $(seq 1 300); do grep -q "listening on" "$log" && break; sleep 0.1; done
        port=$(tr -d '\r' < "$log" | sed -n 's/.*listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' | head -n 1)
        if [ -z "$port" ]; then echo "attack_figures: the Win32 server did not start:"; cat "$log"; exit 1; fi
        sleep 2
        attack "wine-$a-$run" "$a" --seconds "$SECONDS_EACH" --server "127.0.0.1:$port" --server-pid "$WPID" --server-log "$log"
        kill -INT "$WPID" 2> /dev/null || true
        for _ in $(seq 1 50); do kill -0 "$WPID" 2> /dev/null || break; sleep 0.1; done
        kill -KILL "$WPID" 2> /dev/null || true
        wait "$WPID" 2> /dev/null || true
        WPID=""
      done
    done
  else
    echo "== the Win32 server under Wine: skipped (no $WINBIN/q7lanserver.exe, or no wine)"
  fi
fi
echo "== load average at the end: $(cut -d ' ' -f 1-3 /proc/loadavg) at $(date -u +%H:%M:%S) UTC"
/usr/bin/python3 bench/attack_summary.py "$TSV"
