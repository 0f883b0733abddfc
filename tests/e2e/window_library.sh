#!/usr/bin/env bash
# The window library (Q7WinSdl.so, Q7WinSdl.dll) is loaded only when a window
# or a screenshot is asked for: a headless run maps none of it and runs
# without it; a screenshot loads it; and a window asked for with the library
# missing, unloadable or foreign ends with exit code 1 and says which.
# Usage: window_library.sh BIN_DIR [RUNNER]   (RUNNER: wine for the Windows build)
set -u
source "$(dirname "$0")/../support/script_lib.sh" "$@"
LIB=Q7WinSdl.so
[ -n "$RUNNER" ] && LIB=Q7WinSdl.dll
if [ ! -f "$BIN/$LIB" ]; then
  echo "skipped: this build has no window library ($BIN/$LIB)"
  exit 77
fi

# The process that runs the program: under Wine, the one whose command line names it.
program_pid() {
  local pid=$1 child
  [ -z "$RUNNER" ] && { echo "$pid"; return; }
  for _ in $(seq 1 100); do
    for child in $pid $(pgrep -P "$pid" 2>/dev/null); do
      tr '\0' ' ' < "/proc/$child/cmdline" 2>/dev/null | grep -q "q7frontend$EXE" && { echo "$child"; return; }
    done
    sleep 0.05
  done
  echo "$pid"
}

# maps_while_open NAME ARGS...: runs the front end headless from BIN with a
# script that holds the screen open for a while, copies its memory map once
# the screen is up, and waits for it to end; the map in $WORK/NAME.maps.
maps_while_open() {
  local name=$1; shift
  printf 'wait 2000\nclick 91 549\n' > "$WORK/$name.script"
  $RUNNER "$BIN/q7frontend$EXE" --headless --script "$WORK/$name.script" "$@" > "$WORK/$name.out" 2> "$WORK/$name.err" &
  local launcher=$! pid
  PIDS+=("$launcher")
  pid=$(program_pid "$launcher")
  for _ in $(seq 1 200); do
    grep -q "Q7MultiLAN" "/proc/$pid/maps" 2>/dev/null && break
    sleep 0.05
  done
  sleep 0.7  # past the screen's start and, with --screenshot, its first picture
  cat "/proc/$pid/maps" > "$WORK/$name.maps" 2>/dev/null
  wait "$launcher"
  echo $? > "$WORK/$name.rc"
}

maps_while_open headless
check "the headless front end runs (exit 0)" test "$(cat "$WORK/headless.rc")" = 0
check "its map was read: the module is in it" grep -q "Q7MultiLAN" "$WORK/headless.maps"
check "a headless run maps no window library and no SDL" bash -c "! grep -qiE 'Q7WinSdl|SDL2' '$WORK/headless.maps'"

maps_while_open screenshot --screenshot "$WORK/shot.png"
check "a headless run with a screenshot runs (exit 0)" test "$(cat "$WORK/screenshot.rc")" = 0
check "it loads the window library" grep -q "$LIB" "$WORK/screenshot.maps"
check "it writes the picture" test -s "$WORK/shot.png"

# A copy of the programs' folder with the window library missing or replaced.
copy=$WORK/copy
mkdir -p "$copy"
cp "$BIN/q7frontend$EXE" "$BIN/sample_games.txt" "$copy/"
cp "$BIN"/*.so "$BIN"/*.dll "$copy/" 2>/dev/null
cp -r "$BIN/data" "$copy/"
[ -d "$BIN/fonts" ] && cp -r "$BIN/fonts" "$copy/"
rm -f "$copy/$LIB"
printf 'wait 500\nclick 91 549\n' > "$WORK/leave.script"
timeout 60 $RUNNER "$copy/q7frontend$EXE" --headless --script "$WORK/leave.script" > /dev/null 2> "$WORK/nolib.err"
check "without the window library a headless run still runs (exit 0)" test $? = 0

# window_refused NAME MESSAGE: asks for the window from the copy; exit 1 and MESSAGE on stderr.
window_refused() {
  local rc
  timeout 60 env -u DISPLAY $RUNNER "$copy/q7frontend$EXE" > /dev/null 2> "$WORK/$1.err" < /dev/null
  rc=$?
  strip < "$WORK/$1.err" > "$WORK/$1.txt"
  if [ "$rc" = 1 ] && grep -qF -- "$2" "$WORK/$1.txt" && grep -qF -- "$LIB" "$WORK/$1.txt"; then
    passed=$((passed + 1)); echo "ok: a window with $1: exit 1, says so"
  else
    failed=$((failed + 1)); echo "FAILED: a window with $1: exit $rc, stderr:"; head -n 5 "$WORK/$1.txt"
  fi
}
window_refused "the library missing" "is missing"
printf 'this is no library\n' > "$copy/$LIB"
window_refused "a file that is no library" "cannot be loaded"
cp "$copy/$(cd "$copy" && ls | grep -E '^(lib)?KeltoD\.(so|dll)$' | head -n 1)" "$copy/$LIB"
window_refused "a library without the entry point" "is not the one this program was built with"
summary
