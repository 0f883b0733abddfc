#!/usr/bin/env bash
# The first list a player sees, over many starts against a real server: the
# first dump that shows every game shows them in the server's order, headless
# and in the real window under Xvfb (whose first frame takes a while to draw,
# so the first answer is queued before the screen's second list request).
# Usage: first_list_test.sh BIN_DIR [RUNNER]   (RUNNER: wine for the Windows build)
set -u
source "$(dirname "$0")/../support/script_lib.sh" "$@"
HERE=$(cd "$(dirname "$0")" && pwd)
HEADLESS_STARTS=${HEADLESS_STARTS:-12}
WINDOW_STARTS=${WINDOW_STARTS:-8}

ORDER="Tide Mill|Amber Coast|Quay Side|Cold Forge|Echo Ridge|Birch Hall"
tr '|' '\n' <<<"$ORDER" | sed 's/$/||open|/' > "$WORK/games.txt"
$RUNNER "$BIN/q7lanserver$EXE" --listen 127.0.0.1:0 --games "$WORK/games.txt" > "$WORK/server.log" 2>&1 &
PIDS+=($!)
wait_for "$WORK/server.log" "listening on" || { echo "FAILED: the server did not start"; cat "$WORK/server.log"; exit 1; }
SERVER=127.0.0.1:$(strip < "$WORK/server.log" | sed -n 's/.*listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' | head -n1)

printf '%s\n' "wait-lines 6 10000 # every game" "dump $WORK/list.dump" "click 91 549" > "$WORK/list.script"
# order_of FILE: the game list's first column of the dump, joined with |
order_of() {
  python3 -c 'import json, sys
d = json.loads(open(sys.argv[1], encoding="utf-8").readline())
lists = [c["lines"] for c in d["controls"] if c["kind"] == "textbox" and len(c["lines"]) == 6]
print("|".join(l[0] for l in lists[0]) if lists else "no list of 6")' "$1"
}

starts() {  # starts HOW COUNT [options]: COUNT starts; counts those in order
  local how=$1 count=$2 good=0 i; shift 2
  for i in $(seq 1 "$count"); do
    rm -f "$WORK/list.dump"
    "$@" > "$WORK/$how.out" 2> "$WORK/$how.err"
    local shown
    shown=$(order_of "$WORK/list.dump" 2>/dev/null)
    if [ "$shown" = "$ORDER" ]; then good=$((good + 1)); else echo "start $i ($how): $shown"; cat "$WORK/$how.err"; fi
  done
  check "$how: the first full list is in the server's order in $good of $count starts" test "$good" -eq "$count"
}

starts headless "$HEADLESS_STARTS" run q7frontend --server "$SERVER" --headless --script "$WORK/list.script"

if [ -n "$RUNNER" ] || ! command -v Xvfb > /dev/null 2>&1; then
  echo "skipped: the window part (needs the native build and Xvfb)"
else
  source "$HERE/xvfb_lib.sh"
  start_xvfb || { echo "FAILED: Xvfb did not start"; exit 1; }
  starts window "$WINDOW_STARTS" env SDL_VIDEODRIVER=x11 "$BIN/q7frontend" --server "$SERVER" --script "$WORK/list.script"
fi
summary
