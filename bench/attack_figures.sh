#!/usr/bin/env bash
# The attack figures of docs/reliability.md (sections 2 and 5): each attack
# of q7lanload --attack run RUNS times against a fresh server on loopback,
# with its default limits, natively and, where it is built and Wine is there,
# the Win32 server under Wine; the guessing attack from 4, 16 and 64
# addresses, each long enough for every address to have had a wrong answer
# before the game's player tries (2 verdicts a second: half a second an
# address, and 25 s more). Every run appends a row to DATA/load-attacks.tsv
# and its printed output goes to OUT/attack-NAME-N.txt. With --before-bin,
# the guessing attack from 64 addresses also runs against that build's
# server, RUNS times (rows labelled before-...): the server's cost of "try
# later" before a change and after it. At the end bench/attack_summary.py
# prints the median and the most of each figure. About 40 minutes with the
# defaults (--quick: 2 runs of 5 s and a guessing attack from 4 addresses
# only, into build/bench/quick unless --data says).
# Usage: bench/attack_figures.sh [--bin DIR] [--win-bin DIR] [--before-bin DIR] [--data DIR] [--out DIR]
#                                [--runs N] [--seconds S] [--quick] [--only native,wine]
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
BEFORE=""
GUESSERS=(4 16 64)
USAGE="usage: bench/attack_figures.sh [--bin DIR] [--win-bin DIR] [--before-bin DIR] [--data DIR] [--out DIR] [--runs N] [--seconds S] [--quick] [--only native,wine]"
while [ $# -gt 0 ]; do
  case "$1" in
    --bin) BIN=$2; shift 2 ;;
    --win-bin) WINBIN=$2; shift 2 ;;
    --before-bin) BEFORE=$2; shift 2 ;;
    --data) DATA=$2; shift 2 ;;
    --out) OUT=$2; shift 2 ;;
    --runs) RUNS=$2; shift 2 ;;
    --seconds) SECONDS_EACH=$2; shift 2 ;;
    --quick) QUICK=1; RUNS=2; SECONDS_EACH=5; GUESSERS=(4); shift ;;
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
ATTACKS=(creates squat churn)
# guess_seconds N: long enough for N addresses to have had a wrong answer each, and some.
guess_seconds() {
  local s=$(($1 / 2 + 25))
  [ "$QUICK" = 1 ] && s=$SECONDS_EACH
  [ "$s" -gt "$SECONDS_EACH" ] && echo "$s" || echo "$SECONDS_EACH"
}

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
    for n in "${GUESSERS[@]}"; do attack "guess$n-$run" guess --attackers "$n" --seconds "$(guess_seconds "$n")"; done
  done
  if [ -n "$BEFORE" ]; then
    [ -x "$BEFORE/q7lanserver" ] || { echo "attack_figures: no $BEFORE/q7lanserver" >&2; exit 2; }
    n=${GUESSERS[-1]}
    for run in $(seq 1 "$RUNS"); do
      attack "before-guess$n-$run" guess --attackers "$n" --seconds "$(guess_seconds "$n")" --lanserver "$BEFORE/q7lanserver"
    done
  fi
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
    WINE_RUNS=()
    for a in "${ATTACKS[@]}"; do WINE_RUNS+=("$a:$a:"); done
    for n in "${GUESSERS[@]}"; do WINE_RUNS+=("guess$n:guess:$n"); done
    for run in $(seq 1 "$RUNS"); do
      for entry in "${WINE_RUNS[@]}"; do
        IFS=: read -r label a n <<< "$entry"
        more=(--seconds "$SECONDS_EACH")
        [ -n "$n" ] && more=(--attackers "$n" --seconds "$(guess_seconds "$n")")
        log=$OUT/wine-attack-$label-$run.log
        env -u DISPLAY wine "$WINBIN/q7lanserver.exe" --listen 127.0.0.1:0 --games "$GAMES" > "$log" 2>&1 &
        WPID=$!
        for _ in $(seq 1 300); do grep -q "listening on" "$log" && break; sleep 0.1; done
        port=$(tr -d '\r' < "$log" | sed -n 's/.*listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' | head -n 1)
        if [ -z "$port" ]; then echo "attack_figures: the Win32 server did not start:"; cat "$log"; exit 1; fi
        sleep 2
        attack "wine-$label-$run" "$a" "${more[@]}" --server "127.0.0.1:$port" --server-pid "$WPID" --server-log "$log"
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
