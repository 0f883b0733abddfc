#!/usr/bin/env bash
# Idle CPU of the Win32 front end in its window under Wine, wineserver
# included: the screen open against the embedded server, nobody touching it.
#   wine_idle_cpu.sh WIN32_BIN_DIR [SECONDS]   (needs Xvfb and the Wine prefix of ./run)
# Prints one line: the share of one core the two processes took while idle.
set -euo pipefail
BIN=$1
SECONDS_IDLE=${2:-10}
: "${WINEPREFIX:?set WINEPREFIX (./run sets it to build/wineprefix)}"
# A prefix of its own (a copy), so its wineserver serves this program alone and
# its desktop has the display.
base=$WINEPREFIX
export WINEPREFIX=$base-window
[ -f "$WINEPREFIX/system.reg" ] || cp -a "$base" "$WINEPREFIX"
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
WORK=$(mktemp -d)
XVFB=""
FRONTEND=""
cleanup() {
  [ -n "$FRONTEND" ] && kill "$FRONTEND" 2>/dev/null
  wineserver -k 2>/dev/null || true
  [ -n "$XVFB" ] && kill "$XVFB" 2>/dev/null
  rm -rf "$WORK"
}
trap cleanup EXIT

for n in $(seq 141 190); do
  [ -e "/tmp/.X11-unix/X$n" ] && continue
  Xvfb ":$n" -screen 0 1024x768x24 -nolisten tcp -noreset >"$WORK/xvfb.log" 2>&1 &
  XVFB=$!
  for _ in $(seq 1 50); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.1; done
  [ -e "/tmp/.X11-unix/X$n" ] && { export DISPLAY=":$n"; break; }
  kill "$XVFB" 2>/dev/null; XVFB=""
done
[ -n "$XVFB" ] || { echo "Xvfb did not start" >&2; exit 1; }

# A wineserver of this prefix's own, started before the program so its
# process is known.
wineserver -k 2>/dev/null || true
wineserver -p
SERVER=$(pgrep -n wineserver)
wine "$BIN/q7frontend.exe" >"$WORK/out" 2>"$WORK/err" &
FRONTEND=$!
sleep 5   # the window opened and the first list arrived
ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
hz=$(getconf CLK_TCK)
f0=$(ticks "$FRONTEND"); s0=$(ticks "$SERVER")
sleep "$SECONDS_IDLE"
f1=$(ticks "$FRONTEND"); s1=$(ticks "$SERVER")
awk -v f=$((f1 - f0)) -v s=$((s1 - s0)) -v hz="$hz" -v t="$SECONDS_IDLE" 'BEGIN {
  printf "wine window idle: q7frontend.exe %.2f%% + wineserver %.2f%% = %.2f%% of one core over %d s\n",
         100 * f / hz / t, 100 * s / hz / t, 100 * (f + s) / hz / t, t }'
