#!/usr/bin/env bash
# Builds the optimised "bench" preset and runs every benchmark, printing the
# figures that docs/performance.md reports:
#   1. the module's hot paths against their floors (q7bench_module, Google Benchmark);
#   2. the module's static footprint, from the built Q7MultiLAN.so;
#   3. the screen end to end over loopback TCP with our loop and its two
#      alternatives (q7bench_screen): start time, list times, idle CPU, and
#      the host allocator's counters;
#   4. a list answer's last byte to the list box showing it, headless and in
#      the window under Xvfb, and each loop's idle CPU (q7bench_list_latency).
#   5. the frame decoder taking out a backlog (q7bench_frames): bytes per
#      second, and bytes moved inside it per byte taken out;
#   6. the secure channel's costs (q7bench_secure): key exchange, a create's and a
#      join's Argon2id, the server's joins per second (docs/reliability.md); and a
#      join end to end through the real programs, native and under Wine (join_bench.sh).
#   7. the programs as started by a player, native and the Win32 build under
#      Wine (programs_bench.sh): start-up, idle CPU, memory; and the Win32
#      front end idle in its window under Wine (wine_idle_cpu.sh).
#   8. the load tables of docs/reliability.md (load_figures.sh: q7lanload
#      against the server on loopback, about 7 minutes) and its attacks from
#      many addresses (attack_figures.sh, about 16 minutes); --no-load skips them.
#   9. LAN parties on the namespace LAN (lan_party_bench.sh, as root): how
#      long front ends take to end in one lobby, 20 trials of each case.
#  10. attacks on a LAN party there (lan_attack_bench.sh, as root, about 26
#      minutes): moves a minute under swapping lobbies, connects a second
#      under spoofed ports and claims, a cut-off host's loss while its
#      address is forged, five runs of each.
#  11. Escape in the front end's window under Xvfb, from the key to the
#      program's end, at each of its slow steps (escape_bench.py, 20 trials
#      of each case; the lobby cases as root);
#  12. the front end's suites, their wall time against their CPU time
#      (suite_times.py, on the native build, which it builds).
# The figures also go to docs/data/*.tsv, drawn by charts.py into docs/*.png;
# a quick run's go to build/bench/quick/ instead, leaving the documented ones.
# Usage: bench/run_bench.sh [--quick] [--no-load]   (--quick: fewer repetitions, shorter windows)
set -euo pipefail
cd "$(dirname "$0")/.."
JOBS=$(nproc 2>/dev/null || echo 2)
BIN=build/bench/bin
DATA=docs/data
CHARTS=docs
QUICK=0
LOAD=1
for arg in "$@"; do
  case "$arg" in
    --quick) QUICK=1; DATA=build/bench/quick; CHARTS=build/bench/quick ;;
    --no-load) LOAD=0 ;;
    *) echo "usage: bench/run_bench.sh [--quick] [--no-load]" >&2; exit 2 ;;
  esac
done

say() { printf '\n== %s\n' "$*"; }

# Google Benchmark, hyperfine and matplotlib come from Debian's packages.
missing=()
for p in libbenchmark-dev hyperfine python3-matplotlib; do dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p"); done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null || { echo "run_bench: ${missing[*]} missing and I am not root" >&2; exit 1; }
    sudo=sudo
  fi
  say "installing ${missing[*]}"
  $sudo apt-get -o DPkg::Lock::Timeout=600 update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}"
fi

say "build bench (Release)"
cmake --preset bench >/dev/null
cmake --build --preset bench -j "$JOBS"
WINBIN=""
if command -v i686-w64-mingw32-g++ >/dev/null && command -v wine >/dev/null; then
  say "build win32 (for the programs under Wine)"
  cmake --preset win32 >/dev/null
  cmake --build --preset win32 -j "$JOBS"
  WINBIN=build/win32/bin
  export WINEPREFIX="$PWD/build/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    mkdir -p "$WINEPREFIX"
    env -u DISPLAY wineboot -i >/dev/null 2>&1 || true
    env -u DISPLAY wineserver -w || true
  fi
fi
mkdir -p "$DATA"

say "machine"
echo "nproc: $(nproc)"
lscpu 2>/dev/null | grep -E '^(Model name|CPU\(s\)|Hypervisor vendor):' || true
echo "kernel: $(uname -r)"
echo "compiler: $(c++ --version | head -n 1)"
echo "wine: $(wine --version 2>/dev/null || echo none)"
echo "load average at the start: $(cut -d ' ' -f 1-3 /proc/loadavg)"

say "module hot paths against their floors"
if [ "$QUICK" = 1 ]; then
  "$BIN/q7bench_module" --ratios_out="$DATA/module_ratios.tsv" --benchmark_min_time=0.05
else
  "$BIN/q7bench_module" --ratios_out="$DATA/module_ratios.tsv" --benchmark_repetitions=7 \
    --benchmark_report_aggregates_only=true --benchmark_min_time=0.2
fi

say "static footprint of $BIN/Q7MultiLAN.so"
size -A "$BIN/Q7MultiLAN.so" | awk '$1 ~ /^\.(text|rodata|data|data\.rel\.ro|bss)$/ { printf "%-14s %8d bytes\n", $1, $2 }'
echo "largest objects (bytes, b = .bss, d = .data / .data.rel.ro, r = .rodata):"
nm -S --size-sort -C "$BIN/Q7MultiLAN.so" | awk '$3 ~ /^[bBdDrR]$/' | tail -n 8 |
  while read -r _ size type name; do printf '  %8d %s %s\n' "$((16#$size))" "$type" "$name"; done
allocating=$(nm -D --undefined-only "$BIN/Q7MultiLAN.so" |
  grep -E ' (malloc|calloc|realloc|free|strdup|strndup|posix_memalign|aligned_alloc|_Znwm|_Znam|_ZdlPv|_ZdaPv)(@|$)' || true)
echo "C library allocation imports: ${allocating:-none}"
echo "host allocator imports: $(nm -D --undefined-only "$BIN/Q7MultiLAN.so" | grep -Eo 'KMem[A-Za-z]+' | tr '\n' ' ')"

say "the screen end to end over loopback"
if [ "$QUICK" = 1 ]; then
  "$BIN/q7bench_screen" --data "$DATA/screen.tsv" --start-runs 5 --settle 1 --idle 4 --run 11
else
  "$BIN/q7bench_screen" --data "$DATA/screen.tsv"
fi

say "a list answer's last byte to the list box showing it, and idle CPU (q7bench_list_latency)"
LATENCY_ARGS=()
[ "$QUICK" = 1 ] && LATENCY_ARGS=(--trials 8 --idle 3)
"$BIN/q7bench_list_latency" "${LATENCY_ARGS[@]}"
if command -v Xvfb >/dev/null 2>&1; then
  # The window on a display of its own, so the figure does not depend on the desktop.
  for n in $(seq 171 220); do
    { [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ]; } && continue
    Xvfb ":$n" -screen 0 1024x768x24 -nolisten tcp -noreset >/dev/null 2>&1 &
    XVFB=$!
    for _ in $(seq 1 50); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.1; done
    if [ -e "/tmp/.X11-unix/X$n" ]; then
      DISPLAY=":$n" SDL_VIDEODRIVER=x11 "$BIN/q7bench_list_latency" --window "${LATENCY_ARGS[@]}" || true
      kill "$XVFB"
      break
    fi
    kill "$XVFB" 2>/dev/null || true
  done
else
  echo "window: skipped (no Xvfb)"
fi

say "the frame decoder taking out a backlog (q7bench_frames)"
if [ "$QUICK" = 1 ]; then
  "$BIN/q7bench_frames" --benchmark_min_time=0.05
else
  "$BIN/q7bench_frames" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
fi

say "the front end's secure channel: key exchange, Argon2id, server joins per second"
"$BIN/q7bench_secure"

say "a join of a game with a password end to end, native and under Wine (docs/reliability.md)"
bench/join_bench.sh "$BIN" $WINBIN --runs "$([ "$QUICK" = 1 ] && echo 3 || echo 10)" --data "$DATA/join.tsv"

say "the programs, native and under Wine"
quick=()
[ "$QUICK" = 1 ] && quick=(--quick)
bench/programs_bench.sh "$BIN" $WINBIN "${quick[@]}" --data "$DATA/programs.tsv"
if [ -n "$WINBIN" ] && command -v Xvfb >/dev/null 2>&1; then
  say "the Win32 front end idle in its window under Wine"
  WINEPREFIX="${WINEPREFIX:-$PWD/build/wineprefix}" bench/wine_idle_cpu.sh "$WINBIN" "$([ "$QUICK" = 1 ] && echo 5 || echo 20)"
fi

if [ "$LOAD" = 1 ]; then
  say "the LAN server under load (docs/reliability.md)"
  load_args=(--bin "$BIN" --data "$DATA")
  [ "$QUICK" = 1 ] && load_args+=(--quick --out build/bench/quick/load)
  bench/load_figures.sh "${load_args[@]}"
  say "the LAN server under attack from many addresses (docs/reliability.md)"
  attack_args=(--bin "$BIN" --data "$DATA")
  [ -n "$WINBIN" ] && attack_args+=(--win-bin "$WINBIN")
  [ "$QUICK" = 1 ] && attack_args+=(--quick --out build/bench/quick/load)
  bench/attack_figures.sh "${attack_args[@]}"
fi

say "LAN parties on the namespace LAN (docs/reliability.md)"
party_args=(--data "$DATA/lan_party.jsonl")
[ "$QUICK" = 1 ] && party_args+=(--quick)
bench/lan_party_bench.sh "$BIN" $WINBIN "${party_args[@]}"

say "attacks on a LAN party on the namespace LAN (docs/reliability.md)"
lan_attack_args=(--data "$DATA/lan_attacks.jsonl")
[ "$QUICK" = 1 ] && lan_attack_args+=(--runs 1)
bench/lan_attack_bench.sh "$BIN" "${lan_attack_args[@]}"

say "Escape in the front end's window, at each of its slow steps (docs/performance.md)"
python3 bench/escape_bench.py "$BIN" --trials "$([ "$QUICK" = 1 ] && echo 5 || echo 20)" --data "$DATA/escape.tsv"

say "the front end's suites: wall time against CPU time (docs/performance.md)"
cmake --preset native >/dev/null
cmake --build --preset native -j "$JOBS"
python3 bench/suite_times.py build/native --data "$DATA/suite_times.tsv"

say "load average at the end: $(cut -d ' ' -f 1-3 /proc/loadavg)"
say "charts"
# Debian's own Python: python3-matplotlib is installed for it.
/usr/bin/python3 bench/charts.py "$DATA" "$CHARTS"
