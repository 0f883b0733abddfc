#!/usr/bin/env bash
# Faults end to end over loopback: q7frontend against q7faultserver, a LAN
# server that misbehaves on purpose, and against q7lanserver while another
# client connects and drops over and over. The cases run side by side; each
# front end prints its journal of host calls (Q7_JOURNAL=1) into the same
# stream as its dumps, so their order shows what came before what.
# Usage: faults_test.sh BIN_DIR [RUNNER]   (RUNNER: wine for the Windows build)
set -u
source "$(dirname "$0")/../support/script_lib.sh" "$@"
FRONTENDS=()

# serve NAME PROGRAM ARGS...: a server in the background, its log in $WORK/NAME.log.
serve() {
  local name=$1 program=$2; shift 2
  $RUNNER "$BIN/$program$EXE" --listen 127.0.0.1:0 "$@" > "$WORK/$name.log" 2>&1 &
  PIDS+=($!)
  if ! wait_for "$WORK/$name.log" "listening on"; then
    echo "FAILED: $program did not start for $name"
    cat "$WORK/$name.log"
    exit 1
  fi
}
port_of() { strip < "$WORK/$1.log" | sed -n 's/.*listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' | head -n1; }

# frontend NAME SERVER SCRIPT-TEXT [options...]: journal, dumps and result lines
# in $WORK/NAME.all, in the order they were written; exit code in $WORK/NAME.rc.
frontend() {
  local name=$1 server=$2 script=$3; shift 3
  printf '%s\n' "$script" > "$WORK/$name.script"
  Q7_JOURNAL=1 $RUNNER "$BIN/q7frontend$EXE" --server "127.0.0.1:$(port_of "$server")" --json --headless \
    --script "$WORK/$name.script" "$@" > "$WORK/$name.raw" 2>&1
  echo $? > "$WORK/$name.rc"
  strip < "$WORK/$name.raw" > "$WORK/$name.all"
}

rc() { [ "$(cat "$WORK/$1.rc")" = "$2" ]; }
log_has() { strip < "$WORK/$1.log" | grep -qF -- "$2"; }
result() { grep '^{"screen"' "$WORK/$1.all" | sed -n "${2}p"; }
has() { grep -qF -- "$2" <<< "$1"; }
# The game list of the Nth dump, one game a line: ["name", "number"].
gamelist() {
  grep '^{"controls' "$WORK/$1.all" | sed -n "${2}p" | grep -o '"x": 432, "y": 226[^}]*' | grep -o '\["[^]]*\]'
}
# The Nth dump shows the game list, and it is empty.
empty_list() {
  grep '^{"controls' "$WORK/$1.all" | sed -n "${2}p" | grep -q '"x": 432, "y": 226[^}]*"lines": \[\]'
}
# The text of the edit box at X, Y in the Nth dump.
box_text() {
  grep '^{"controls' "$WORK/$1.all" | sed -n "${2}p" | grep -o "\"x\": $3, \"y\": $4, [^}]*" | sed -n 's/.*"text": "\(.*\)"$/\1/p'
}
# Line number of the first line of NAME's stream holding TEXT (0: none).
first_line() { local n; n=$(grep -n -m1 -F -- "$2" "$WORK/$1.all" | cut -d: -f1); echo "${n:-0}"; }
# Lines holding TEXT after line START.
count_after() { tail -n "+$(($2 + 1))" "$WORK/$1.all" | grep -c -F -- "$3"; }
before() { local a b; a=$(first_line "$1" "$2"); b=$(first_line "$1" "$3"); [ "$a" -gt 0 ] && [ "$b" -gt "$a" ]; }
same() { [ "$1" = "$2" ]; }
clean_exit() { rc "$1" 0 && grep -q '"result": "MODSTATE_CANCEL"' "$WORK/$1.all"; }
checkbox_on() { grep '^{"controls' "$WORK/$1.all" | sed -n "${2}p" | grep -q '"checked": true'; }
absent() { ! grep -q -F -- "$2" "$WORK/$1.all"; }
polite_all_closed() { strip < "$WORK/churn.log" | grep -Eq 'closed ([1-9][0-9]*) of \1 force'; }
all_greeted() { strip < "$WORK/churn.log" | grep -Eq 'greeted ([1-9][0-9]*) of \1 connections'; }

THREE='["Game 1", "257"]
["Game 2", "514"]
["Game 3", "771"]'
FETCH='Q7NetGetCltSysMsg ->'
DETACHED='Q7NetGetCltSysMsg -> 1 type 1'
FORCE='Q7NetSendToServer 0 07'
EXIT_CLICK='click 91 549'

serve die_exit q7faultserver --mode die-mid-list --die exit
serve die_exit_button q7faultserver --mode die-mid-list --die exit
serve die_close q7faultserver --mode die-mid-list --die close-once
serve noend q7faultserver --mode no-end-marker
serve noend_after q7faultserver --mode no-end-marker --full 2
serve flood_junk q7faultserver --mode flood --flood-kind junk
serve flood_entries q7faultserver --mode flood --flood-kind entries
serve split q7faultserver --mode split
serve normal q7faultserver --mode normal
serve drip q7faultserver --mode drip --drip-ms 300
cat > "$WORK/games.txt" <<'GAMES'
Alpha||first|Ann:1:1
Beta|key|second|
Gamma||third|Cy:1:2,Di:3:4
GAMES
# Every churning connection's lines are counted below, so the log's share
# per address is lifted.
serve lan q7lanserver --games "$WORK/games.txt" --client-log-lines 100000

# The screen asks for the list twice as it opens, then every 5 s. The server
# answers the first two completely and dies in the third, about 5 s in: the
# front end ends the screen and says so. Where the server is gone for good
# the player leaves from the notice, by Escape or its Exit button; where it
# only dropped the screen's connection the front end connects again by
# itself and the screen opens again.
frontend die_exit die_exit "wait-lines 3
wait 6500
dump
key Escape" & FRONTENDS+=($!)
frontend die_exit_button die_exit_button "wait-lines 3
wait 6500
click 480 350" & FRONTENDS+=($!)
frontend die_close die_close "wait-lines 3
wait 6500
dump
wait 6000
wait-lines 3
dump
$EXIT_CLICK" & FRONTENDS+=($!)
frontend noend noend "wait 6500
dump
$EXIT_CLICK" & FRONTENDS+=($!)
frontend noend_after noend_after "wait-lines 3
wait 6500
dump
$EXIT_CLICK" & FRONTENDS+=($!)
# A flood of 100,000 messages follows the list; in it, every 10,000 messages, a
# wave publishes the list. From the first wave on, clicks and typing go on in the flood.
# Once the flood is over, a list cycle shows the three games again (however long
# a busy machine takes to get through the flood).
flood_script() {
  printf '%s\n' "wait-lines 3" "wait-lines $1" "click 500 146" "type Join" "click 100 150" "type Make" \
    "click 49 346" "dump" "wait-lines 3 60000" "dump" "$EXIT_CLICK"
}
frontend flood_junk flood_junk "$(flood_script 4)" & FRONTENDS+=($!)
frontend flood_entries flood_entries "$(flood_script 1000)" & FRONTENDS+=($!)
# The same screen over split frames and whole ones; a join reports the chosen game's id.
SPLIT_SCRIPT="wait-lines 3
wait 6000
dump
select 1
click 601 493
wait-lines 3
$EXIT_CLICK"
frontend split split "$SPLIT_SCRIPT" --report-only & FRONTENDS+=($!)
frontend normal normal "$SPLIT_SCRIPT" --report-only & FRONTENDS+=($!)
# A create the server never answers, while it sends the front end's connection
# something else every 300 ms: the whole request has one deadline. The notice
# that it failed is dismissed before the screen opens again.
frontend drip drip "wait-lines 3
type Drip Game
key Enter
dismiss
wait-lines 3
$EXIT_CLICK" --request-timeout 1500 & FRONTENDS+=($!)
frontend churn lan "wait-lines 3
wait 5500
dump
wait 3000
dump
wait 3000
dump
$EXIT_CLICK" & FRONTENDS+=($!)
# The churn starts once the screen's own connection (the server's #2) stands.
wait_for "$WORK/lan.log" "connect #2 " || echo "the screen did not connect to q7lanserver"
$RUNNER "$BIN/q7faultserver$EXE" --churn "127.0.0.1:$(port_of lan)" --count 300 --pause-ms 15 --run-for 60 \
  > "$WORK/churn.log" 2>&1 &
CHURN=$!
PIDS+=("$CHURN")
wait "$CHURN"
echo $? > "$WORK/churn.rc"
for pid in "${FRONTENDS[@]}"; do wait "$pid"; done

notice() { grep '^{"controls' "$WORK/$1.all" | sed -n "${2}p" | jq -r '.notice // empty'; }
# The loss reaches the screen as the module's detach message, or, where the
# front end noticed it first, as the screen's loop ended under the module.
loss_before() {
  local a b c; a=$(first_line "$1" "$DETACHED"); b=$(first_line "$1" "Q7WinLoop returned"); c=$(first_line "$1" "$2")
  [ "$a" -gt 0 ] && [ "$b" -gt 0 ] && [ "$b" -lt "$a" ] && a=$b
  [ "$a" -gt 0 ] || a=$b
  [ "$a" -gt 0 ] && [ "$c" -gt "$a" ]
}
for c in die_exit die_close; do
  check "$c: the server had died before the dump" loss_before $c '{"controls'
  check "$c: the force-disconnect is still attempted, then the client closed" before $c "$FORCE" "Q7NetClientClose"
  check "$c: the force-disconnect comes after the loss" loss_before $c "$FORCE"
  check "$c: no entry of the broken answer shows" absent $c '"Lost 1"'
done
check "die_exit: the screen ended and a notice says the server was lost" \
  bash -c "[[ \"\$1\" == 'Lost the LAN server at 127.0.0.1:'*': '*'. Trying again'* ]]" _ "$(notice die_exit 1)"
for c in die_exit die_exit_button; do
  check "$c: leaving from the notice ends the program, not another try" rc $c 1
  check "$c: no screen's result was printed for the screen the front end ended" absent $c '"screen"'
done
banner() { grep '^{"controls' "$WORK/$1.all" | sed -n "${2}p" | jq -r '.banner // empty'; }
check "die_close: the screen opened again, with a banner that says the server is back" \
  bash -c "[[ \"\$1\" == 'The LAN server at 127.0.0.1:'*' is back.' ]]" _ "$(banner die_close 1)"
check "die_close: the front end connected again by itself and the screen opened again" \
  same "$(gamelist die_close 2 | sort)" "$THREE"
check "die_close: the exit button of the new screen leaves" has "$(result die_close 1)" '"result": "MODSTATE_CANCEL"'
check "die_close: exit code 0" rc die_close 0
check "die_exit: the server died mid-list and ended" log_has die_exit "dies after 2 entries and part of a frame: the program ends"
check "die_close: the server dropped the connection mid-list" log_has die_close "the connection closes"
check "die_close: the front end said the server was lost" grep -q "Lost the LAN server at 127.0.0.1:" "$WORK/die_close.all"

check "no end marker ever: the list stays empty" empty_list noend 1
check "no end marker ever: the screen went on asking" log_has noend "list request 3"
check "no end marker ever: the force-disconnect byte reached the server" log_has noend "force disconnect"
check "no end marker ever: exit code 0 and the result line" clean_exit noend
check "no end marker later: the unterminated answer had come before the dump" log_has noend_after "answer 3 has no end marker"
# The three entries that answer the third list request; the client may drop
# the rest of an answer superseded earlier, so they are counted from that request.
check "no end marker later: its entries had been fetched before the dump" \
  test "$(head -n "$(first_line noend_after '{"controls')" "$WORK/noend_after.all" |
          awk '/Q7NetSendToServer 0 03/ { n++ } n >= 3' | grep -c -F 'Q7NetGetCltSysMsg -> 53 type 3')" -ge 3
check "no end marker later: the last complete list stays" same "$(gamelist noend_after 1 | sort)" "$THREE"
check "no end marker later: no game of the unterminated answer shows" absent noend_after Ghost
check "no end marker later: the force-disconnect byte reached the server" log_has noend_after "force disconnect"
check "no end marker later: exit code 0" rc noend_after 0

for c in flood_junk flood_entries; do
  check "$c: a click and typing reach the join name box" same "$(box_text $c 1 433 136)" "Join"
  check "$c: a click and typing reach the create name box" same "$(box_text $c 1 44 141)" "Make"
  check "$c: a click toggles the checkbox" checkbox_on $c 1
  typed=$(first_line $c "keyproc ")
  dumped=$(first_line $c '{"controls')
  check "$c: the input began in the flood, after its first wave" \
    test "$(head -n "$typed" "$WORK/$c.all" | grep -c -F "$FETCH")" -ge 10000
  check "$c: the input was handled between idle passes, not after a backlog" \
    test "$(sed -n "${typed},${dumped}p" "$WORK/$c.all" | grep -c -F "$FETCH")" -le 1000
  check "$c: most of the flood was still to come" test "$(count_after $c "$dumped" "$FETCH")" -ge 50000
  check "$c: the whole flood was taken in the end" test "$(grep -c -F "$FETCH" "$WORK/$c.all")" -ge 100000
  check "$c: after the flood the list is right" same "$(gamelist $c 2 | sort)" "$THREE"
  check "$c: the force-disconnect byte reached the server" log_has $c "force disconnect"
  check "$c: exit code 0 and the result line" clean_exit $c
done
check "flood_junk: the wave shows in the list during the flood" \
  same "$(gamelist flood_junk 1 | sort)" "$(printf '%s\n' "$THREE" '["Wave 1", "1"]')"
check "flood_entries: the list shows as many games as it holds, 1000" test "$(gamelist flood_entries 1 | wc -l)" -eq 1000
check "flood_junk: the server sent all of it" log_has flood_junk "flood: all 100000 messages taken by the socket"
check "flood_entries: the server sent all of it" log_has flood_entries "flood: all 100000 messages taken by the socket"

check "split frames: the list is the three games in order" same "$(gamelist split 1)" "$THREE"
check "split frames: the same list as whole frames give" same "$(gamelist split 1)" "$(gamelist normal 1)"
check "split frames: a join hands over the game's 16-bit id" has "$(result split 1)" '"request": "join", "gameName": "Game 2", "gameId": 514'
check "split frames: the same result as whole frames give" same "$(result split 1)" "$(result normal 1)"
check "split frames: the screen opens again and leaves" has "$(result split 2)" '"result": "MODSTATE_CANCEL"'
check "split frames: the force-disconnect byte reached the server" log_has split "force disconnect"
check "split frames: exit code 0" rc split 0

check "drip: the create fails on its deadline" has "$(result drip 1)" '"outcome": "failed: the server did not answer in time (1500 ms)"'
check "drip: the server kept sending to the front end's connection meanwhile" log_has drip "#1 drip 3"
check "drip: the screen opens again and leaves" has "$(result drip 2)" '"result": "MODSTATE_CANCEL"'
check "drip: the timed-out connection was made again, with its own secure hello" \
  bash -c "[ \$(tr -d '\\r' < '$WORK/drip.log' | grep -c 'secure channel open') -ge 2 ]"
check "drip: exit code 0" rc drip 0

CHURN_LIST='["Alpha", "1"]
["Beta", "0"]
["Gamma", "2"]'
for n in 1 2 3; do
  check "churn: the list is right at dump $n" same "$(gamelist churn $n)" "$CHURN_LIST"
done
check "churn: every churning connection was made" bash -c "[ \"\$(cat '$WORK/churn.rc')\" = 0 ] && grep -q ', 0 could not connect' '$WORK/churn.log'"
check "churn: over 100 connections came and went while the screen was open" \
  test "$(strip < "$WORK/lan.log" | unstamp | sed '/^disconnect #2 /q' | grep -c '^connect #')" -gt 100
check "churn: the server greeted every connection to the end" all_greeted
check "churn: the server closed every force-disconnected connection" polite_all_closed
check "churn: the screen's force-disconnect reached the server" log_has lan "disconnect #2 (the client asked to disconnect)"
check "churn: the server logged no internal error" bash -c "! grep -q 'internal error' '$WORK/lan.log'"
check "churn: exit code 0" rc churn 0

if [ "$failed" -ne 0 ]; then
  for f in "$WORK"/*.log; do echo "== $(basename "$f")"; strip < "$f" | tail -n 20; done
fi
summary
