#!/usr/bin/env bash
# The LAN party figures of docs/reliability.md: every case of the namespace
# LAN's lobby test (tests/lan/lobby_test.sh), TRIALS times each (20 unless
# --quick), with their medians and maxima written to the data file as lines
# of JSON. Needs root, as the namespace LAN does; says so and does nothing
# otherwise.
# Usage: bench/lan_party_bench.sh BIN_DIR [WIN32_BIN_DIR] --data FILE [--quick]
set -uo pipefail
cd "$(dirname "$0")/.."
BIN=$1; shift
WINBIN=""
[ $# -gt 0 ] && [ "${1#--}" = "$1" ] && { WINBIN=$1; shift; }
DATA="" TRIALS=20
while [ $# -gt 0 ]; do
  case $1 in
    --data) DATA=$2; shift 2 ;;
    --quick) TRIALS=3; shift ;;
    *) echo "usage: bench/lan_party_bench.sh BIN_DIR [WIN32_BIN_DIR] --data FILE [--quick]" >&2; exit 2 ;;
  esac
done
if [ "$(id -u)" -ne 0 ]; then
  echo "lan party: skipped (the namespace LAN needs root)"
  exit 0
fi
rm -f "$DATA"
# The soak of sixteen players lasts three minutes here (half a minute in the suite).
SOAK=180
[ "$TRIALS" -lt 20 ] && SOAK=30
Q7_SOAK_SECONDS=$SOAK Q7_LOBBY_TRIALS=$TRIALS Q7_LOBBY_FIGURES=$DATA bash tests/lan/lobby_test.sh "$BIN" $WINBIN | grep -E '^(figures|FAILED|[0-9]+ passed)'
