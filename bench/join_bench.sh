#!/usr/bin/env bash
# A join of a game with a password, end to end, as the joining front end's
# log times it: from the player's choice to the outcome, which holds the
# start, the owner's offer passed on by the server, the key derived on the
# front end's worker, the proof and the owner's verdict. Two owners: the
# server, for a game of its games file ("Harbour"), and another front end,
# for a game it created ("Vault"), answering over its own channel while it
# sits on its screen. Natively and, where built, the Win32 programs under
# Wine (server, owner and joiner alike), RUNS joiners of each, each a fresh
# q7frontend that joins both games in turn.
# Usage: bench/join_bench.sh BIN_DIR [WIN32_BIN_DIR] [--runs N] [--data FILE]
# Writes tab-separated figures to FILE (build, game, run, ms).
set -euo pipefail
USAGE="usage: bench/join_bench.sh BIN_DIR [WIN32_BIN_DIR] [--runs N] [--data FILE]"
[ $# -ge 1 ] || { echo "$USAGE" >&2; exit 2; }
BIN=$1
shift
WINBIN=""
if [ $# -gt 0 ] && [ "${1#--}" = "$1" ]; then WINBIN=$1; shift; fi
RUNS=10
DATA=/dev/null
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) RUNS=$2; shift 2 ;;
    --data) DATA=$2; shift 2 ;;
    *) echo "$USAGE" >&2; exit 2 ;;
  esac
done
[[ $RUNS =~ ^[1-9][0-9]*$ ]] || { echo "$USAGE" >&2; exit 2; }
ROOT=$(cd "$(dirname "$0")/.." && pwd)
export WINEPREFIX="${WINEPREFIX:-$ROOT/build/wineprefix}" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

WORK=$(mktemp -d)
PIDS=()
cleanup() {
  for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$WORK"
}
trap cleanup EXIT
printf 'build\tgame\trun\tms\n' > "$DATA"
# The games file's game; its password is the server's to check.
printf '%s\n' 'Harbour|HarbourKey77|the server is its owner|' > "$WORK/games.txt"
strip() { tr -d '\r'; }

# run_build NAME DIR EXE PREFIX...: the server, the owner and RUNS joiners of one build.
run_build() {
  local name=$1 dir=$2 exe=$3
  shift 3
  local runner=("$@")
  env -u DISPLAY "${runner[@]}" "$dir/q7lanserver$exe" --listen 127.0.0.1:0 --games "$WORK/games.txt" \
    > "$WORK/$name-server.log" 2>&1 &
  local server_pid=$!
  PIDS+=("$server_pid")
  for _ in $(seq 1 300); do grep -q "listening on" "$WORK/$name-server.log" && break; sleep 0.1; done
  local port
  port=$(strip < "$WORK/$name-server.log" | sed -n 's/.*listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' | head -n 1)
  [ -n "$port" ] || { echo "join_bench: the $name server did not start" >&2; cat "$WORK/$name-server.log" >&2; return 1; }

  # The owner creates "Vault" with a password and stays on its screen.
  printf '%s\n' "wait-lines 1 20000" "type Vault" "key Tab" "type Sesame42" "key Enter" "wait-lines 2 20000" \
    "wait 900000" "click 91 549" > "$WORK/owner.script"
  env -u DISPLAY "${runner[@]}" "$dir/q7frontend$exe" --server "127.0.0.1:$port" --player Ada --headless \
    --script "$WORK/owner.script" > "$WORK/$name-owner.out" 2> "$WORK/$name-owner.err" &
  local owner_pid=$!
  PIDS+=("$owner_pid")
  for _ in $(seq 1 300); do strip < "$WORK/$name-server.log" | grep -q 'create #.*"Vault"' && break; sleep 0.1; done
  strip < "$WORK/$name-server.log" | grep -q 'create #.*"Vault"' ||
    { echo "join_bench: the $name owner did not create its game" >&2; cat "$WORK/$name-owner.err" >&2; return 1; }

  # Line 0 is the file's game, line 1 the owner's; the password box is at 687,146, Join at 601,493.
  printf '%s\n' "wait-lines 2 20000" "select 1" "click 687 146" "type Sesame42" "click 601 493" \
    "wait-lines 2 20000" "select 0" "click 687 146" "type HarbourKey77" "click 601 493" "wait-lines 2 20000" \
    "click 91 549" > "$WORK/joiner.script"
  for run in $(seq 1 "$RUNS"); do
    env -u DISPLAY "${runner[@]}" "$dir/q7frontend$exe" --server "127.0.0.1:$port" --player "Bo$run" --headless \
      --log-level debug --script "$WORK/joiner.script" > "$WORK/$name-join.out" 2> "$WORK/$name-join.err" || true
    for game in Vault Harbour; do
      local ms
      ms=$(strip < "$WORK/$name-join.err" |
        sed -n "s/.*the join of \"$game\" ended in \([0-9.]*\) ms, 1 try: accepted.*/\1/p" | head -n 1)
      if [ -z "$ms" ]; then
        echo "join_bench: $name run $run: no accepted join of $game in one try" >&2
        grep 'the join of' "$WORK/$name-join.err" >&2 || tail -n 5 "$WORK/$name-join.err" >&2
        continue
      fi
      printf '%s\t%s\t%s\t%s\n' "$name" "$game" "$run" "$ms" >> "$DATA"
      echo "$name $game $run $ms" >> "$WORK/figures"
    done
    # The game's turns go out 500 ms apart: each joiner comes after the last one's.
    sleep 0.6
  done
  kill "$owner_pid" "$server_pid" 2>/dev/null || true
  wait "$owner_pid" "$server_pid" 2>/dev/null || true
}

echo "load average at the start: $(cut -d ' ' -f 1-3 /proc/loadavg), $(date -u +%Y-%m-%dT%H:%M:%SZ)"
: > "$WORK/figures"
run_build native "$BIN" ""
if [ -n "$WINBIN" ] && [ -f "$WINBIN/q7frontend.exe" ] && command -v wine > /dev/null; then
  run_build wine "$WINBIN" .exe wine
fi
echo "load average at the end: $(cut -d ' ' -f 1-3 /proc/loadavg)"
# Median, least and most of each build's joins of each game.
sort -k1,1 -k2,2 -k4,4n "$WORK/figures" | awk '
  { key = $1 " " $2; v[key, ++n[key]] = $4 }
  END {
    for (key in n) {
      c = n[key]
      median = c % 2 ? v[key, (c + 1) / 2] : (v[key, c / 2] + v[key, c / 2 + 1]) / 2
      split(key, k, " ")
      owner = k[2] == "Vault" ? "a front end" : "the server"
      printf "%-6s %-8s (its owner %s): %d joins, median %.1f ms, least %.1f, most %.1f\n", k[1], k[2], owner, c, median, v[key, 1], v[key, c]
    }
  }' | sort
