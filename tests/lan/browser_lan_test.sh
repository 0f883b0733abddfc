#!/usr/bin/env bash
# The server browser on a LAN of our own: one bridge, three hosts with a
# dedicated server each and two player hosts, in network namespaces made here
# (198.18.0.0/24, no route out, removed on exit). A script picks the second
# row by name order and joins a game on that server, with the Win32 front end
# under Wine and natively; the native run also sees a server that stopped
# greyed in its place, an address that does not resolve and one that refuses
# told in notices, and a second player hosts a LAN game from the browser.
# Usage: browser_lan_test.sh NATIVE_BIN_DIR [WIN32_BIN_DIR]
# Needs root, ip (iproute2) and jq; exits 77 (skipped) where they are missing.
set -u
command -v jq > /dev/null || { echo "skipped: the test LAN needs jq"; exit 77; }
source "$(dirname "$0")/../support/script_lib.sh" "$1"
WIN_BIN=${2:-}
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
source "$(dirname "$0")/lan_lib.sh"
lan_begin b
declare -A ADDR=([srv1]=198.18.0.10 [srv2]=198.18.0.11 [srv3]=198.18.0.12 [p1]=198.18.0.21 [p2]=198.18.0.22)
for h in srv1 srv2 srv3 p1 p2; do lan_host "$h" "${ADDR[$h]}"; done
PORT=$LAN_PORT

# lanserver HOST NAME GAMES: a dedicated server on every interface of HOST
lanserver() {
  printf '%s\n' "$3" > "$WORK/$2.games"
  lan_server "$1" "$2" --games "$WORK/$2.games"
}
# Their names sort otherwise than their addresses: Downstairs, Middle, Upstairs.
lanserver srv1 Upstairs "Attic Room||Up here|Una:1:3"
lanserver srv2 Downstairs "Boiler Room||Down here|Dov:1:4"
lanserver srv3 Middle "Cellar Door||In between|Mo:1:2"

script() { printf '%s\n' "$2" > "$WORK/$1.script"; echo "$WORK/$1.script"; }
# fe_bg HOST NAME ARGS...: a front end in the background; stdout NAME.out, stderr NAME.err, pid in FE
fe_bg() {
  local h=$1 name=$2; shift 2
  ip netns exec "$(lan_ns "$h")" timeout 120 "$BIN/q7frontend" "$@" > "$WORK/$name.out" 2> "$WORK/$name.err" &
  FE=$!
  PIDS+=($!)
}
# dumps FILE JQ-CONDITION: the condition over the dumps of FILE, slurped as an array
dumps() { jq -es "$2" "$1" > /dev/null 2>&1; }
# result NAME JQ-CONDITION: the condition over NAME.out's first result line
result() { head -n1 "$WORK/$1.out" | tr -d '\r' | jq -es ".[0] | ($2)" > /dev/null 2>&1; }

# The second row, joined: the same script for the Win32 front end and the native one.
JOIN_ROW="select 1
key Enter
wait-lines 1
wait 5500
select 0
click 601 493
wait-lines 1
click 91 549"

WIN_FE="$WIN_BIN/q7frontend.exe"
if [ -n "$WIN_BIN" ] && [ -f "$WIN_FE" ] && command -v wine > /dev/null; then
  wine_on p1 wine --server lan --json --headless --player Wyn --script "$(script wine "wait-servers 3 15000
dump $WORK/wine.dump
$JOIN_ROW")"
  check "Wine: the browser lists the three servers by name" \
    dumps "$WORK/wine.dump" '[.[0].browser.rows[] | .name + "@" + .address] == ["Downstairs@198.18.0.11", "Middle@198.18.0.12", "Upstairs@198.18.0.10"]'
  check "Wine: q7frontend.exe joins a game on the second row's server" \
    result wine '.request == "join" and .gameName == "Cellar Door" and .outcome == "accepted"'
  check "Wine: exit 0" bash -c "[ \"\$(cat '$WORK/wine.rc')\" = 0 ]"
else
  echo "skipped: the Win32 front end under Wine (no $WIN_FE or no wine)"
fi

# Natively, with more on the way: Upstairs stops once the second row is chosen.
BACKSPACES=$(for _ in $(seq 1 20); do echo "key Backspace"; done)
fe_bg p1 native --server lan --json --headless --player Nat --script "$(script native "wait-servers 3 15000
dump $WORK/native.dump
select 1
dump $WORK/native.dump
wait-servers 2 20000
dump $WORK/native.dump
type nosuch.invalid
key Enter
dump $WORK/native.dump
dismiss
$BACKSPACES
type ${ADDR[p2]}
key Enter
dump $WORK/native.dump
dismiss
$JOIN_ROW")"
NATIVE=$FE
for _ in $(seq 1 300); do [ -f "$WORK/native.dump" ] && [ "$(wc -l < "$WORK/native.dump")" -ge 2 ] && break; sleep 0.1; done
stop "$PID_Upstairs"
wait "$NATIVE"
echo $? > "$WORK/native.rc"
check "native: the browser lists the three servers by name, each with its counts" \
  dumps "$WORK/native.dump" '[.[0].browser.rows[] | [.name, .address, .port, .games, .players]] == [["Downstairs", "198.18.0.11", 39217, 1, 1], ["Middle", "198.18.0.12", 39217, 1, 1], ["Upstairs", "198.18.0.10", 39217, 1, 1]]'
check "native: a server that stopped is greyed in its place, the choice staying on the second row" \
  dumps "$WORK/native.dump" '[.[2].browser.rows[] | [.name, .greyed]] == [["Downstairs", false], ["Middle", false], ["Upstairs", true]] and .[2].browser.selected == 1'
check "native: an address that does not resolve is told in a notice" \
  dumps "$WORK/native.dump" '.[3].notice | startswith("Cannot reach the LAN server at nosuch.invalid:39217: cannot resolve nosuch.invalid")'
check "native: an address that refuses is told in a notice" \
  dumps "$WORK/native.dump" '.[4].notice == "Cannot reach the LAN server at 198.18.0.22:39217: Connection refused"'
check "native: the second row's server is joined" \
  result native '.request == "join" and .gameName == "Cellar Door" and .outcome == "accepted"'
check "native: the log names the server chosen" grep -q 'chose the LAN server "Middle" at 198.18.0.12:39217; connected' "$WORK/native.err"
check "native: exit 0" bash -c "[ \"\$(cat '$WORK/native.rc')\" = 0 ]"

# A second player hosts a LAN game here from the browser and creates a game on it.
fe_bg p2 hoster --server lan --json --headless --player Hal --script "$(script hoster "wait-servers 2 15000
click 604 469
wait-lines 0
type Loft
key Enter
wait-lines 1
click 91 549")"
wait "$FE"
echo $? > "$WORK/hoster.rc"
check "host here: the player's own server is hosted on every interface" \
  grep -q "hosting a LAN server on 0.0.0.0:$PORT that answers discovery probes, as the player chose" "$WORK/hoster.err"
check "host here: a game is created on it" result hoster '.request == "create" and .gameName == "Loft" and .outcome == "created"'
check "host here: exit 0" bash -c "[ \"\$(cat '$WORK/hoster.rc')\" = 0 ]"

if [ "$failed" -ne 0 ]; then
  for f in "$WORK"/*.err "$WORK"/*.dump; do echo "--- ${f##*/}"; strip < "$f" | head -c 6000; echo; done
fi
summary
