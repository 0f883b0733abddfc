#!/usr/bin/env bash
# A LAN of our own: one bridge and four hosts in network namespaces made here
# (a server host and three player hosts, 198.18.0.0/24, no route out), with
# q7lanserver and q7frontend run on them end to end, nftables faults, and the
# Win32 front end under Wine. Nothing is sent on this machine's own interfaces:
# the bridge itself lives in a namespace of its own.
# Usage: lan_test.sh NATIVE_BIN_DIR [WIN32_BIN_DIR]
# Needs root, ip (iproute2) and nft; exits 77 (skipped) where they are missing.
set -u
source "$(dirname "$0")/../support/script_lib.sh" "$1"
WIN_BIN=${2:-}
ROOT=$(cd "$(dirname "$0")/../.." && pwd)

source "$(dirname "$0")/lan_lib.sh"
lan_begin l
lan_host srv 198.18.0.10
lan_host p1 198.18.0.11
lan_host p2 198.18.0.12
lan_host p3 198.18.0.13
PORT=$LAN_PORT
ns() { lan_ns "$1"; }

lanserver() { lan_server "$@"; }
stop_server() { local var="PID_$1"; stop "${!var}"; }
# A front end started in the background ignores SIGINT (as every background
# job of a script does); timeout passes TERM on to it.
stop_fe() { kill -TERM "$1" 2> /dev/null; wait "$1" 2> /dev/null; }

# fe HOST NAME ARGS...: a front end on HOST, in the foreground; NAME.out, NAME.err, NAME.rc
fe() {
  local h=$1 name=$2; shift 2
  on "$h" timeout 90 "$BIN/q7frontend" "$@" > "$WORK/$name.out" 2> "$WORK/$name.err"
  echo $? > "$WORK/$name.rc"
}
# fe_bg HOST NAME ARGS...: the same in the background; its pid in FE_PID
fe_bg() {
  local h=$1 name=$2; shift 2
  ip netns exec "$(ns "$h")" timeout 90 "$BIN/q7frontend" "$@" > "$WORK/$name.out" 2> "$WORK/$name.err" &
  FE_PID=$!
  PIDS+=($!)
}
script() { printf '%s\n' "$2" > "$WORK/$1.script"; echo "$WORK/$1.script"; }
rc() { [ "$(cat "$WORK/$1.rc")" = "$2" ]; }
# names NAME: the sorted "name@address:port" of a --discover --json output
names() { jq -r '"\(.name)@\(.address):\(.port)"' "$WORK/$1.out" | sort | tr '\n' ' '; }

# Every player host finds the server by broadcast; with a second server, both.
cat > "$WORK/games.txt" <<'GAMES'
Open Field||Come in|Ann:1:3
GAMES
lanserver srv Upstairs --games "$WORK/games.txt"
lanserver p3 Across
for h in p1 p2; do
  fe "$h" "find_$h" --discover --json
  check "discover from $h: both servers, each by its name and address" \
    [ "$(names "find_$h")" = "Across@198.18.0.13:$PORT Upstairs@198.18.0.10:$PORT " ]
done
fe p3 find_p3 --discover --json
check "discover from p3: its own server once, and the other" \
  bash -c "[ \"\$(jq -r .name '$WORK/find_p3.out' | sort | tr '\n' ' ')\" = 'Across Upstairs ' ]"
check "discover: the counts of the server's games and players" \
  bash -c "[ \"\$(jq -c 'select(.name == \"Upstairs\") | [.games, .players]' '$WORK/find_p1.out')\" = '[1,1]' ]"
stop_server Across

# A game created on p1 is seen on p2 with its players, and joined with its password.
fe_bg p1 creator --server "198.18.0.10:$PORT" --json --headless --player Cy --script "$(script creator "wait-lines 1
type Attic
key Tab
type secret
key Enter
wait-lines 2
wait 20000
click 91 549")"
CREATOR=$FE_PID
wait_for "$WORK/creator.out" '"outcome": "created"'
check "create on p1: the server registers the game" grep -q '"gameName": "Attic".*"outcome": "created"' "$WORK/creator.out"
fe p2 seer --server "198.18.0.10:$PORT" --json --headless --player Di --script "$(script seer "wait-lines 2
wait 5500
select 1
wait 2500
dump $WORK/seer.dump
click 512 146
key Tab
type wrong
click 601 493
dismiss
wait-lines 2
wait 5500
select 1
click 687 146
type secret
click 601 493
wait-lines 2
click 91 549")"
check "p2 sees p1's game in the list" grep -qF '["Attic", "1"]' "$WORK/seer.dump"
check "p2 sees the game's creator in the details box" grep -qF '[[""], [""], ["Cy (Lvl 1 ' "$WORK/seer.dump"
check "p2: a wrong password is refused" \
  bash -c "sed -n 1p '$WORK/seer.out' | grep -q '\"outcome\": \"refused: wrong password\"'"
check "p2: the right password joins" \
  bash -c "sed -n 2p '$WORK/seer.out' | grep -q '\"gameName\": \"Attic\".*\"outcome\": \"accepted\"'"
stop_fe "$CREATOR"
stop_server Upstairs

# --server lan on a LAN without a server: p1 hosts, p2 finds p1 and joins its game.
fe_bg p1 host --server lan --json --headless --player Eve --script "$(script host "wait-lines 0
type Loft
key Enter
wait-lines 1
wait 25000
click 91 549")"
HOSTER=$FE_PID
wait_for "$WORK/host.out" '"outcome": "created"'
check "server lan, no server: p1 says it hosts, under its player's name" grep -q "no LAN game answered; hosting \"Eve's LAN\" on 0.0.0.0:$PORT" "$WORK/host.err"
check "server lan, no server: p1's game is created on its own server" grep -q '"gameName": "Loft".*"outcome": "created"' "$WORK/host.out"
fe p2 guest --server lan --json --headless --player Fay --script "$(script guest "wait-lines 1
wait 5500
select 0
click 601 493
wait-lines 1
click 91 549")"
check "server lan: p2 finds the server p1 hosts" grep -q "found the LAN server \".*\" at 198.18.0.11:$PORT" "$WORK/guest.err"
check "server lan: p2 joins p1's game" grep -q '"gameName": "Loft".*"outcome": "accepted"' "$WORK/guest.out"
stop_fe "$HOSTER"

# Faults. A thousand games, and 10% of the server host's packets lost both ways.
python3 -c "
for i in range(1000): print(f'Game {i:04d}||Number {i}|')" > "$WORK/many.txt"
lanserver srv Many --games "$WORK/many.txt"
on srv nft -f - <<'NFT'
table inet q7fault {
  chain in { type filter hook input priority 0; numgen random mod 100 < 10 drop; }
  chain out { type filter hook output priority 0; numgen random mod 100 < 10 drop; }
}
NFT
# list_ok DUMP: the game list of DUMP holds the thousand games, in order
list_ok() {
  python3 - "$1" <<'PY'
import json, sys
dump = json.loads(open(sys.argv[1]).read().splitlines()[-1])
want = [f"Game {i:04d}" for i in range(1000)]
def walk(node):
    if isinstance(node, dict):
        yield node
        for v in node.values(): yield from walk(v)
    elif isinstance(node, list):
        for v in node: yield from walk(v)
lists = [n["lines"] for n in walk(dump) if isinstance(n.get("lines"), list) and len(n["lines"]) >= 100]
sys.exit(0 if lists and all([row[0] for row in l] == want for l in lists) else 1)
PY
}
fe p1 lossy --server "198.18.0.10:$PORT" --headless --script "$(script lossy "wait-lines 1000 60000
dump $WORK/lossy1.dump
wait 6000
dump $WORK/lossy2.dump
wait 6000
dump $WORK/lossy3.dump
click 91 549")"
for n in 1 2 3; do check "10% loss: published list $n is complete and in order" list_ok "$WORK/lossy$n.dump"; done
check "10% loss: the screen ends normally" rc lossy 0
on srv nft delete table inet q7fault

# A partition mid-screen: every packet to and from the server host is
# dropped. The front end notices within a couple of seconds, ends the screen
# and says so; once the partition lifts it connects again by itself and the
# screen comes back with the list.
fe_bg p2 cut --server "198.18.0.10:$PORT" --json --headless --script "$(script cut "wait-lines 1000 30000
dump $WORK/cut1.dump
wait 6000
dump $WORK/cut2.dump
wait 15000
wait-lines 1000 60000
dump $WORK/cut3.dump
click 91 549")"
CUT=$FE_PID
wait_for "$WORK/cut1.dump" '"lines"'
on srv nft -f - <<'NFT'
table inet q7cut {
  chain in { type filter hook input priority 0; drop; }
  chain out { type filter hook output priority 0; drop; }
}
NFT
CUT_AT=$(date +%s%3N)
wait_for "$WORK/cut2.dump" '"controls"'
on srv nft delete table inet q7cut
wait "$CUT"
echo $? > "$WORK/cut.rc"
check "partition: the screen ended with a notice that the server was lost" \
  bash -c "jq -er '.notice' '$WORK/cut2.dump' | grep -q '^Lost the LAN server at 198.18.0.10:$PORT: '"
check "partition: once it lifted, the front end connected again by itself and the list came back" list_ok "$WORK/cut3.dump"
check "partition: the screen ends normally" bash -c "[ \"\$(cat '$WORK/cut.rc')\" = 0 ]"
# How long the loss took to be noticed, from the log line's time.
LOST_AT=$(grep -m1 'Lost the LAN server' "$WORK/cut.err" | cut -c1-23 | xargs -I{} date -u -d {} +%s%3N 2> /dev/null)
[ -n "$LOST_AT" ] && echo "figures: {\"case\": \"partition noticed\", \"ms\": $((LOST_AT - CUT_AT))}"
stop_server Many

# The Win32 front end under Wine, on a player host, with its own Wine server there.
WIN_FE="$WIN_BIN/q7frontend.exe"
if [ -n "$WIN_BIN" ] && [ -f "$WIN_FE" ] && command -v wine > /dev/null; then
  lanserver srv Upstairs --games "$WORK/games.txt"
  wine_on p3 wfind --discover --json --discover-ms 1500
  check "Wine: q7frontend.exe discovers the server across the LAN" \
    bash -c "[ \"\$(jq -r '\"\(.name)@\(.address)\"' '$WORK/wfind.out')\" = 'Upstairs@198.18.0.10' ]"
  wine_on p3 wjoin --server lan --json --headless --player Gus --script "$(script wjoin "wait-lines 1
wait 5500
select 0
click 601 493
wait-lines 1
click 91 549")"
  check "Wine: q7frontend.exe joins a game across the LAN" grep -q '"gameName": "Open Field".*"outcome": "accepted"' "$WORK/wjoin.out"
  stop_server Upstairs
else
  echo "skipped: the Win32 front end under Wine (no $WIN_FE or no wine)"
fi

summary
