#!/usr/bin/env bash
# The README's examples as a reader pastes them: its script runs against a
# server seeded from the sample games the build ships, and the demo's tour
# prints the very lines the README shows.
# Usage: readme_test.sh BIN_DIR README [RUNNER]
set -u
BIN_ARG=$1 README=$2
source "$(dirname "$0")/../support/script_lib.sh" "$BIN_ARG" "${3:-}"

# The block after the line that names my_script.txt, and the demo's block.
awk '/saved as `my_script.txt`/ { want = 1 } want && /^```$/ { if (inside) exit; inside = 1; next } inside' "$README" \
  > "$WORK/my_script.txt"
awk '/each screen.s result is printed as one/ { want = 1 } want && /^```$/ { if (inside) exit; inside = 1; next } inside' "$README" \
  > "$WORK/demo.expected"
check "the README has the script" test -s "$WORK/my_script.txt"
check "the README has the demo's lines" test -s "$WORK/demo.expected"

# The server line as the README gives it, on a free port instead of the default.
server_line=$(grep -m1 'q7lanserver --games' "$README")
games=$(sed -n 's/.*--games \([^ ]*\).*/\1/p' <<<"$server_line")
check "the server example names the shipped sample games" test "$games" = build/native/bin/sample_games.txt
$RUNNER "$BIN/q7lanserver$EXE" --listen 127.0.0.1:0 --games "$BIN/sample_games.txt" > "$WORK/server.log" 2>&1 &
PIDS+=($!)
wait_for "$WORK/server.log" "listening on" || { echo "FAILED: the server did not start"; cat "$WORK/server.log"; exit 1; }
PORT=$(strip < "$WORK/server.log" | sed -n 's/.*listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' | head -n1)

run q7frontend --server "127.0.0.1:$PORT" --player Ada --headless --script "$WORK/my_script.txt" \
  > "$WORK/script.raw" 2> "$WORK/script.err"
echo $? > "$WORK/script.rc"
strip < "$WORK/script.raw" | grep '^screen ' > "$WORK/script.out"
check "the README's script runs to its end" test "$(cat "$WORK/script.rc")" = 0
check "it joins, creates and leaves" test "$(cut -d' ' -f3 "$WORK/script.out" | tr '\n' ' ')" = \
  "MODSTATE_ENTER_GAME MODSTATE_ENTER_GAME MODSTATE_CANCEL "

run q7frontend --headless --script "$BIN/demo_tour.txt" > "$WORK/demo.raw" 2> "$WORK/demo.err"
strip < "$WORK/demo.raw" > "$WORK/demo.out"
check "the demo prints the README's lines" diff "$WORK/demo.expected" "$WORK/demo.out"
summary || { cat "$WORK/script.err" "$WORK/demo.err"; exit 1; }
