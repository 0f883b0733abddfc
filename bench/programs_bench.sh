#!/usr/bin/env bash
# The programs as a player starts them, native and (where built) the Win32
# build under Wine, against a native q7lanserver on a free loopback port:
#   - start-up: `q7frontend --help`, and start to the game list shown and the
#     exit button pressed (1 game and 1000 games), with hyperfine; under Wine
#     cold (no wineserver running) and warm (a wineserver kept running);
#   - start to the screen's first loop turn, from a stamp the program writes
#     there (bench/first_turn.py), native and under Wine, warm and cold;
#   - the list: what 999 more games add to "start to the list shown", and
#     inside the process, from the loop's first sight of an answer to the end
#     of the idle call that published its 1000 games (Q7WIN_LIST_STAMP);
#   - idle CPU of the front end (and of the wineserver under Wine) over a
#     window with the screen open and nobody touching it;
#   - memory: VmRSS and VmHWM of the front end and of the server, idle and
#     after a list of 1000 games, and the shared libraries the front end maps.
# Usage: bench/programs_bench.sh BIN_DIR [WIN32_BIN_DIR] [--quick] [--data FILE]
# Writes tab-separated figures to FILE (section, program, build, name, value).
set -euo pipefail
BIN=$1
shift
WINBIN=""
if [ $# -gt 0 ] && [ "${1#--}" = "$1" ]; then WINBIN=$1; shift; fi
QUICK=0
DATA=/dev/null
while [ $# -gt 0 ]; do
  case "$1" in
    --quick) QUICK=1 ;;
    --data) DATA=$2; shift ;;
    *) echo "usage: bench/programs_bench.sh BIN_DIR [WIN32_BIN_DIR] [--quick] [--data FILE]" >&2; exit 2 ;;
  esac
  shift
done
ROOT=$(cd "$(dirname "$0")/.." && pwd)
export WINEPREFIX="${WINEPREFIX:-$ROOT/build/wineprefix}"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
RUNS=10; WINE_RUNS=5; IDLE=10
[ "$QUICK" = 1 ] && { RUNS=3; WINE_RUNS=2; IDLE=4; }

WORK=$(mktemp -d)
PIDS=()
cleanup() {
  for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$WORK"
}
trap cleanup EXIT
printf 'section\tprogram\tbuild\tname\tvalue\n' > "$DATA"
put() { printf '%s\t%s\t%s\t%s\t%s\n' "$@" >> "$DATA"; }

# The exit button, at window pixels.
EXIT_CLICK="click 91 549"

for n in 1 1000; do
  for ((i = 0; i < n; i++)); do printf 'LAN game %04d||announced game number %d|host%d:%d:%d\n' "$i" "$i" "$i" $((i % 5)) $((1 + i % 40)); done > "$WORK/games$n.txt"
done
: > "$WORK/games0.txt"

start_server() {  # start_server GAMES_FILE: sets SERVER_PID and SERVER
  "$BIN/q7lanserver" --listen 127.0.0.1:0 --games "$1" > "$WORK/server.log" 2>&1 &
  SERVER_PID=$!
  PIDS+=("$SERVER_PID")
  for _ in $(seq 1 100); do grep -q "listening on" "$WORK/server.log" && break; sleep 0.05; done
  local port
  port=$(sed -n 's/.*listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$WORK/server.log" | head -n 1)
  [ -n "$port" ] || { echo "programs_bench: the server did not start" >&2; cat "$WORK/server.log" >&2; exit 1; }
  SERVER=127.0.0.1:$port
}
stop_server() { kill "$SERVER_PID" 2>/dev/null || true; wait "$SERVER_PID" 2>/dev/null || true; }

# Nanoseconds on a CPU so far, all threads of the process.
cpu_ns() { cat /proc/"$1"/task/*/schedstat 2>/dev/null | awk '{ s += $1 } END { printf "%d", s }'; }
status_kb() { awk -v k="$2:" '$1 == k { print $2 }' "/proc/$1/status" 2>/dev/null || echo 0; }

# The wineserver of our prefix: its working folder is named after the prefix's device and inode.
wineserver_pid() {
  local dir pid
  dir=$(printf 'server-%x-%x' "$(stat -c %d "$WINEPREFIX")" "$(stat -c %i "$WINEPREFIX")")
  for pid in $(pgrep -x 'wineserver(32|64)?' 2>/dev/null); do
    case "$(readlink "/proc/$pid/cwd" 2>/dev/null)" in */"$dir") echo "$pid"; return ;; esac
  done
}

# A front end run in the background; sets FE_PID. run_frontend BUILD SCRIPT_TEXT
run_frontend() {
  printf '%s\n' "$2" > "$WORK/fe.script"
  rm -f "$WORK/list.stamps"
  if [ "$1" = native ]; then
    Q7WIN_LIST_STAMP="$WORK/list.stamps" \
      "$BIN/q7frontend" --server "$SERVER" --headless --script "$WORK/fe.script" > "$WORK/fe.log" 2>&1 &
  else
    Q7WIN_LIST_STAMP="$WORK/list.stamps" \
      wine "$WINBIN/q7frontend.exe" --server "$SERVER" --headless --script "$WORK/fe.script" > "$WORK/fe.log" 2>&1 &
  fi
  FE_PID=$!
  PIDS+=("$FE_PID")
}
# The process that runs the program: under Wine, the one whose command line names the .exe.
program_pid() {
  local pid=$1 child
  if [ "$2" = native ]; then echo "$pid"; return; fi
  for _ in $(seq 1 100); do
    for child in $pid $(pgrep -P "$pid" 2>/dev/null); do
      if tr '\0' ' ' < "/proc/$child/cmdline" 2>/dev/null | grep -q 'q7frontend.exe'; then echo "$child"; return; fi
    done
    sleep 0.05
  done
  echo "$pid"
}

measure_screen() {  # measure_screen BUILD: idle CPU and memory of the front end
  local build=$1 fe ws t0 t1 w0 w1 games
  for games in 0 1000; do
    start_server "$WORK/games$games.txt"
    local settle=3
    [ "$build" = win32 ] && settle=6
    run_frontend "$build" "wait-lines $games 30000
wait $(( (settle + IDLE + 1) * 1000 ))
$EXIT_CLICK"
    fe=$(program_pid "$FE_PID" "$build")
    sleep "$settle"
    ws=""
    [ "$build" = win32 ] && ws=$(wineserver_pid)
    local c0 c1
    c0=$(date +%s%N); t0=$(cpu_ns "$fe"); w0=0; [ -n "$ws" ] && w0=$(cpu_ns "$ws")
    sleep "$IDLE"
    c1=$(date +%s%N); t1=$(cpu_ns "$fe"); w1=0; [ -n "$ws" ] && w1=$(cpu_ns "$ws")
    local rss hwm srss shwm libs sdl
    rss=$(status_kb "$fe" VmRSS); hwm=$(status_kb "$fe" VmHWM)
    # Shared libraries and DLLs mapped from files, each once; under Wine the
    # Windows DLLs are mapped from their files too.
    libs=$(awk '$6 ~ /\.(so[.0-9]*|dll|DLL)$/ { print $6 }' "/proc/$fe/maps" 2>/dev/null | sort -u | wc -l)
    sdl=$(awk '$6 ~ /\.(so[.0-9]*|dll|DLL)$/ { print $6 }' "/proc/$fe/maps" 2>/dev/null | sort -u | grep -ciE 'sdl' || true)
    srss=$(status_kb "$SERVER_PID" VmRSS); shwm=$(status_kb "$SERVER_PID" VmHWM)
    local pct wpct
    pct=$(awk -v a="$t0" -v b="$t1" -v s="$((c1 - c0))" 'BEGIN { printf "%.3f", 100 * (b - a) / s }')
    wpct=$(awk -v a="$w0" -v b="$w1" -v s="$((c1 - c0))" 'BEGIN { printf "%.3f", 100 * (b - a) / s }')
    printf '%-7s %5d games: front end idle %6s %% of a core' "$build" "$games" "$pct"
    [ "$build" = win32 ] && printf ', wineserver %s %%' "$wpct"
    printf '; front end VmRSS %d KiB (peak %d), %d libraries mapped (%d of SDL or the window); server VmRSS %d KiB (peak %d)\n' \
      "$rss" "$hwm" "$libs" "$sdl" "$srss" "$shwm"
    put memory q7frontend "$build" "libraries_mapped_$games" "$libs"
    put memory q7frontend "$build" "sdl_libraries_mapped_$games" "$sdl"
    put idle q7frontend "$build" "cpu_pct_$games" "$pct"
    [ "$build" = win32 ] && put idle wineserver "$build" "cpu_pct_$games" "$wpct"
    put memory q7frontend "$build" "rss_kib_$games" "$rss"
    put memory q7frontend "$build" "hwm_kib_$games" "$hwm"
    put memory q7lanserver native "rss_kib_$games" "$srss"
    put memory q7lanserver native "hwm_kib_$games" "$shwm"
    wait "$FE_PID" || echo "  the front end ended with $? (log: $(tr -d '\r' < "$WORK/fe.log" | tail -n 1))"
    [ "$games" = 1000 ] && list_in_process "$build"
    stop_server
  done
}

# The publishes of the whole list of 1000 in the run just ended, each from the
# loop's first sight of its answer to the end of the idle call that published.
list_in_process() {  # list_in_process BUILD
  python3 - "$WORK/list.stamps" "$1" "$DATA" <<'EOF'
import statistics, sys
try:
    rows = [line.split() for line in open(sys.argv[1])]
except OSError:
    rows = []
ms = [(int(done) - int(seen)) / 1e6 for seen, done, lines in rows if lines == "1000"]
if not ms:
    print(f"  {sys.argv[2]}: no publish of 1000 games was stamped")
    sys.exit(0)
median = statistics.median(ms)
print(f"  {sys.argv[2]}: answer first seen to 1000 games shown, in the process: median {median:.2f} ms "
      f"[{min(ms):.2f}..{max(ms):.2f}] over {len(ms)} publishes")
with open(sys.argv[3], "a") as f:
    f.write(f"list\tq7frontend\t{sys.argv[2]}\tseen_to_shown_1000_median_ms\t{median:.3f}\n")
    f.write(f"list\tq7frontend\t{sys.argv[2]}\tseen_to_shown_1000_max_ms\t{max(ms):.3f}\n")
    f.write(f"list\tq7frontend\t{sys.argv[2]}\tseen_to_shown_1000_publishes\t{len(ms)}\n")
EOF
}

# Start to the screen's first loop turn: first_turn BUILD NAME CLOCK PREPARE RUNS WARMUPS COMMAND...
first_turn() {
  local build=$1 name=$2 clock=$3 prepare=$4 runs=$5 warmups=$6 out first whole
  shift 6
  out=$(python3 "$ROOT/bench/first_turn.py" "$runs" "$warmups" "$clock" "$prepare" "$@")
  echo "    $name: $(head -n 1 <<<"$out")"
  read -r _ first whole < <(grep '^values ' <<<"$out" || true)
  [ -n "${first:-}" ] || return 0
  put startup q7frontend "$build" "${name}_median_ms" "$first"
  put startup q7frontend "$build" "${name}_exit_median_ms" "$whole"
}

# hyperfine's mean and stddev, in ms, from its JSON export.
hf_put() {  # hf_put BUILD NAME JSON
  python3 - "$3" "$1" "$2" "$DATA" <<'EOF'
import json, sys
r = json.load(open(sys.argv[1]))["results"][0]
times = sorted(t * 1000 for t in r["times"])
median = times[len(times) // 2] if len(times) % 2 else (times[len(times) // 2 - 1] + times[len(times) // 2]) / 2
print(f"    {sys.argv[3]}: median {median:.1f} ms, min {times[0]:.1f}, max {times[-1]:.1f} ({len(times)} runs)")
with open(sys.argv[4], "a") as f:
    f.write(f"startup\tq7frontend\t{sys.argv[2]}\t{sys.argv[3]}_median_ms\t{median:.3f}\n")
EOF
}

startup() {  # startup BUILD
  local build=$1 runs=$RUNS prefix="" exe="$BIN/q7frontend" warmups=2
  if [ "$build" = win32 ]; then runs=$WINE_RUNS; prefix="wine "; exe="$WINBIN/q7frontend.exe"; fi
  printf '%s\n' "wait-lines 1 10000" "$EXIT_CLICK" > "$WORK/one.script"
  printf '%s\n' "wait-lines 1000 30000" "$EXIT_CLICK" > "$WORK/many.script"
  # Leaves at the screen's first turn: the game list is there, still empty.
  printf '%s\n' "wait-lines 0 10000" "$EXIT_CLICK" > "$WORK/first.script"
  if [ "$build" = win32 ]; then
    echo "  cold: no wineserver running for this prefix before each run"
    printf 'wineserver -k 2>/dev/null; wineserver -w 2>/dev/null; exit 0\n' > "$WORK/no_wineserver.sh"
    hyperfine -N --runs "$runs" --prepare "bash $WORK/no_wineserver.sh" --export-json "$WORK/hf.json" \
      "${prefix}$exe --help" > /dev/null 2>&1 && hf_put "$build" cold_help "$WORK/hf.json"
    start_server "$WORK/games1000.txt"
    hyperfine -N --runs "$runs" --prepare "bash $WORK/no_wineserver.sh" --export-json "$WORK/hf.json" \
      "${prefix}$exe --server $SERVER --headless --script $WORK/many.script" > /dev/null 2>&1 &&
      hf_put "$build" cold_list_1000 "$WORK/hf.json"
    stop_server
    start_server "$WORK/games0.txt"
    first_turn "$build" cold_first_turn raw "bash $WORK/no_wineserver.sh" "$runs" 0 \
      wine "$exe" --server "$SERVER" --headless --script "$WORK/first.script"
    stop_server
    bash "$WORK/no_wineserver.sh"  # the last cold run's may still be ending
    wineserver -p  # warm: one kept running until the end
  fi
  echo "  warm:"
  hyperfine -N --runs "$runs" --warmup "$warmups" --export-json "$WORK/hf.json" "${prefix}$exe --help" > /dev/null 2>&1 &&
    hf_put "$build" help "$WORK/hf.json"
  for n in 1 1000; do
    start_server "$WORK/games$n.txt"
    local script=one
    [ "$n" = 1000 ] && script=many
    hyperfine -N --runs "$runs" --warmup "$warmups" --export-json "$WORK/hf.json" \
      "${prefix}$exe --server $SERVER --headless --script $WORK/$script.script" > /dev/null 2>&1 &&
      hf_put "$build" "list_$n" "$WORK/hf.json"
    stop_server
  done
  # The stamp is read on the program's own steady clock: CLOCK_MONOTONIC
  # natively, CLOCK_MONOTONIC_RAW under Wine (its performance counter).
  start_server "$WORK/games0.txt"
  if [ "$build" = win32 ]; then
    first_turn "$build" first_turn raw "" "$runs" "$warmups" wine "$exe" --server "$SERVER" --headless --script "$WORK/first.script"
  else
    first_turn "$build" first_turn monotonic "" $((runs * 3)) "$warmups" "$exe" --server "$SERVER" --headless --script "$WORK/first.script"
  fi
  stop_server
}

echo "== programs, native ($BIN)"
startup native
measure_screen native
if [ -n "$WINBIN" ] && [ -f "$WINBIN/q7frontend.exe" ] && command -v wine > /dev/null; then
  echo "== programs, the Win32 build under Wine ($WINBIN, prefix $WINEPREFIX)"
  startup win32
  measure_screen win32
  wineserver -k 2>/dev/null || true
else
  echo "== the Win32 build under Wine: not run (no $WINBIN/q7frontend.exe or no wine)"
fi
