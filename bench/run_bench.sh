#!/usr/bin/env bash
# Builds the optimised "bench" preset and runs every benchmark, printing the
# figures that docs/performance.md reports:
#   1. the module's hot paths against their floors (q7bench_module, Google Benchmark);
#   2. the module's static footprint, from the built Q7MultiLAN.so;
#   3. the screen end to end over loopback TCP with our loop and its two
#      alternatives (q7bench_screen): start time, list times, idle CPU, and
#      the host allocator's counters.
#   4. the secure channel's costs (q7bench_secure): key exchange, a create's and a
#      join's Argon2id, the server's joins per second (docs/reliability.md).
# Usage: bench/run_bench.sh [--quick]   (--quick: fewer repetitions, shorter windows)
set -euo pipefail
cd "$(dirname "$0")/.."
JOBS=$(nproc 2>/dev/null || echo 2)
BIN=build/bench/bin
QUICK=0
for arg in "$@"; do
  case "$arg" in
    --quick) QUICK=1 ;;
    *) echo "usage: bench/run_bench.sh [--quick]" >&2; exit 2 ;;
  esac
done

say() { printf '\n== %s\n' "$*"; }

# Google Benchmark comes from Debian's package.
if ! dpkg -s libbenchmark-dev >/dev/null 2>&1; then
  sudo=""
  if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null || { echo "run_bench: libbenchmark-dev is missing and I am not root" >&2; exit 1; }
    sudo=sudo
  fi
  say "installing libbenchmark-dev"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends libbenchmark-dev
fi

say "build bench (Release)"
cmake --preset bench >/dev/null
cmake --build --preset bench -j "$JOBS"

say "machine"
echo "nproc: $(nproc)"
lscpu 2>/dev/null | grep -E '^(Model name|CPU\(s\)|Hypervisor vendor):' || true
echo "kernel: $(uname -r)"
echo "compiler: $(c++ --version | head -n 1)"

say "module hot paths against their floors"
if [ "$QUICK" = 1 ]; then
  "$BIN/q7bench_module" --benchmark_min_time=0.05
else
  "$BIN/q7bench_module" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true --benchmark_min_time=0.2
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
  "$BIN/q7bench_screen" --start-runs 5 --settle 1 --idle 6 --linger 20
else
  "$BIN/q7bench_screen"
fi

say "the front end's secure channel: key exchange, Argon2id, server joins per second"
"$BIN/q7bench_secure"
