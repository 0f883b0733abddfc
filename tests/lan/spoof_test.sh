#!/usr/bin/env bash
# A host on the namespace LAN (lan_lib.sh) that lies in discovery moves
# nobody. Four --server lan front ends in one lobby; then, for
# Q7_SPOOF_SECONDS (20 unless set), an attacker (spoof_attacker.py) answers
# every broadcast probe it sees: answers forged with a raw socket from the
# lobby host's own address and port, repeating its instance and saying it is
# closing; claims from its own address (a dedicated server, a lobby of 65,535
# front ends, the lowest instance), with nothing listening there for the
# first half and a listener that never speaks (tcp_trap.py) for the second;
# and answers "from" the lobby host's next port announcing it, where another
# listener waits. Nobody moves or is lost, the lobby keeps its host and its
# four games (asked by unicast from a host the attacker cannot overhear,
# server_watch.py), nobody connects to the next port, and the only
# connections to the attacker are its host's checks of a lobby it would
# move to. Then the same against four front ends on a dedicated q7lanserver,
# for half as long: nobody leaves it, and nobody connects anywhere.
# Usage: spoof_test.sh NATIVE_BIN_DIR
set -u
source "$(dirname "$0")/../support/script_lib.sh" "$1"
HERE=$(cd "$(dirname "$0")" && pwd)
source "$HERE/lan_lib.sh"
command -v python3 > /dev/null || { echo "skipped: python3 is missing"; exit 77; }
command -v jq > /dev/null || { echo "skipped: jq is missing"; exit 77; }
ATTACK=${Q7_SPOOF_SECONDS:-20}

lan_begin z
for i in 1 2 3 4; do lan_host "p$i" "198.18.0.2$i"; done
lan_host att 198.18.0.40
lan_host obs 198.18.0.30
lan_host srv 198.18.0.10
ATTACKER=198.18.0.40
# What a front end logs when it leaves its server, is told to, or hosts anew.
MOVED='The LAN game moved|Lost the LAN game|moves to|closes with nowhere|closed, as it said|hosting "|stopping the LAN game'

# player I: a front end on host pI that creates game GI and stays; its pid in PLAYER[I].
declare -A PLAYER
player() {
  local i=$1
  printf '%s\n' "wait-lines 0 60000" "type G$i" "key Enter" "wait 120000" "click 91 549" > "$WORK/p$i.script"
  # Each player's settings folder of its own, as on machines of their own.
  rm -rf "$WORK/home-p$i" && mkdir -p "$WORK/home-p$i"
  ip netns exec "$(lan_ns "p$i")" env XDG_CONFIG_HOME="$WORK/home-p$i" "$BIN/q7frontend" --server lan --headless \
    --json --player "P$i" --log-level debug --script "$WORK/p$i.script" > "$WORK/p$i.out" 2> "$WORK/p$i.err" &
  PLAYER[$i]=$!
  PIDS+=($!)
}
created() {  # created I: waits (bounded) until player I's game is created
  for _ in $(seq 1 300); do
    jq -e "select(.gameName == \"G$1\" and .outcome == \"created\")" "$WORK/p$1.out" > /dev/null 2>&1 && return 0
    sleep 0.1
  done
  return 1
}
# end_case NAME: the players end; their logs and the case's records are kept in WORK/NAME.
end_case() {
  for pid in "${PLAYER[@]}"; do kill -TERM "$pid" 2> /dev/null; done
  for pid in "${PLAYER[@]}"; do { wait "$pid"; } 2> /dev/null; done
  PLAYER=()
  mkdir -p "$WORK/$1"
  mv "$WORK"/p[1-4].* "$WORK"/*.jsonl "$WORK/$1/" 2> /dev/null
}
# Background helpers on a host, each stopping by itself; their pids in BG.
BG=()
bg_on() { local h=$1; shift; ip netns exec "$(lan_ns "$h")" "$@" & BG+=($!); PIDS+=($!); }
bg_wait() { for pid in "${BG[@]}"; do { wait "$pid"; } 2> /dev/null; done; BG=(); }
# after_mark I: player I's log lines written since the attack began.
declare -A MARK
mark_logs() { local i; for i in 1 2 3 4; do MARK[$i]=$(wc -l < "$WORK/p$i.err"); done; }
after_mark() { tail -n +"$((MARK[$1] + 1))" "$WORK/p$1.err"; }
stayed() { ! after_mark "$1" | grep -qE "$MOVED" && kill -0 "${PLAYER[$1]}" 2> /dev/null; }
connected_nowhere() { local i; for i in "$@"; do after_mark "$i" | grep -q 'connecting to' && return 1; done; return 0; }

# attack CASE SERVER HOST SECONDS: the attack on SERVER (an address, on
# host HOST) for SECONDS, with the listeners and a look from p2 at what its
# host is sent; then the checks every case shares.
attack() {
  local name=$1 server=$2 host=$3 ATTACK=$4
  local HALF=$((ATTACK / 2))
  rm -f "$WORK"/{before,attacker,watch,heard,trap-next,trap-att}.jsonl
  # What the server says of itself before the attack, the instance above all.
  on obs python3 "$HERE/server_watch.py" "$server" "$LAN_PORT" 1 "$WORK/before.jsonl"
  local instance
  instance=$(jq -rs '[.[].heard[] | select(.from == "'"$server:$LAN_PORT"'")][0].instance' "$WORK/before.jsonl")
  mark_logs
  bg_on "$host" python3 "$HERE/tcp_trap.py" "$server" $((LAN_PORT + 1)) $((ATTACK + 2)) "$WORK/trap-next.jsonl"
  bg_on obs python3 "$HERE/server_watch.py" "$server" "$LAN_PORT" "$ATTACK" "$WORK/watch.jsonl"
  bg_on att python3 "$HERE/spoof_attacker.py" "$ATTACKER" "$ATTACK" "$WORK/attacker.jsonl" \
    --server "$server:$LAN_PORT" --forge --claims --next-port
  # What p2's host is told in answer to a broadcast probe, as its front end would be.
  sleep 2
  bg_on p2 python3 "$HERE/server_watch.py" "$LAN_BROADCAST" "$LAN_PORT" 2 "$WORK/heard.jsonl"
  sleep $((HALF - 2))
  bg_on att python3 "$HERE/tcp_trap.py" "$ATTACKER" "$LAN_PORT" $((ATTACK - HALF + 2)) "$WORK/trap-att.jsonl"
  sleep $((ATTACK - HALF + 1))
  bg_wait

  check "$name: the attacker learned the server's instance by probing it" \
    bash -c "jq -es 'map(.victim.instance) | index(\"$instance\")' '$WORK/attacker.jsonl' > /dev/null"
  check "$name: a front end's host was sent answers from the server's own address saying it closes" \
    bash -c "jq -es '[.[].heard[] | select(.from == \"$server:$LAN_PORT\" and .instance == \"$instance\" and .closing)] | length > 0' '$WORK/heard.jsonl' > /dev/null"
  check "$name: and answers from its next port, and claims from the attacker's address" \
    bash -c "jq -es '[.[].heard[].from] | (index(\"$server:$((LAN_PORT + 1))\") != null) and (index(\"$ATTACKER:$LAN_PORT\") != null)' '$WORK/heard.jsonl' > /dev/null"
  check "$name: the attacker answered every front end's probes" \
    bash -c "tail -n 1 '$WORK/attacker.jsonl' | jq -e '.forged_closing >= 4 and .claims >= 12 and .next_port >= 4' > /dev/null"
  local i
  for i in 1 2 3 4; do
    check "$name: player $i neither moved nor lost its server, and is still there" stayed "$i"
  done
  check "$name: the server said of itself, to the end, that it holds the four games of its four front ends, not closing" \
    python3 - "$WORK/watch.jsonl" "$server:$LAN_PORT" "$instance" <<'PY'
import json, sys
rounds = [json.loads(l) for l in open(sys.argv[1])]
heard = [r["heard"] for r in rounds if r["heard"]]
ok = [h for h in heard if len(h) == 1 and h[0]["from"] == sys.argv[2] and h[0]["instance"] == sys.argv[3]
      and h[0]["games"] == 4 and h[0]["members"] == 4 and not h[0]["closing"]]
print("  %d rounds, %d answered, %d as before" % (len(rounds), len(heard), len(ok)))
sys.exit(0 if rounds and len(ok) == len(heard) and len(heard) >= 0.9 * len(rounds) else 1)
PY
  # A trap's file is made once it listens: an empty one saw nothing.
  check "$name: nothing connected to the server's next port" \
    bash -c "[ -e '$WORK/trap-next.jsonl' ] && [ ! -s '$WORK/trap-next.jsonl' ]"
}

# The lobby: its host starts alone, so that it is the one hosting.
player 1
wait_for "$WORK/p1.err" 'on the LAN game hosted here' || check "the first player hosts a lobby" false
for i in 2 3 4; do player "$i"; done
for i in 1 2 3 4; do created "$i" || check "player $i created its game" false; done
# Past the first seconds, when members probe often and the host settles.
sleep 1
attack "a lobby" 198.18.0.21 p1 "$ATTACK"
check "a lobby: no member connected anywhere while it was attacked" connected_nowhere 2 3 4
check "a lobby: every connection the attacker's listener saw came from the lobby's host, checking a lobby it would move to" \
  bash -c "[ -e '$WORK/trap-att.jsonl' ] && ! jq -r .from '$WORK/trap-att.jsonl' | grep -q -v -x 198.18.0.21"
hostchecks=$(after_mark 1 | grep -c "connecting to")
echo "  the host's connects while attacked: $hostchecks (to the attacker's listener: $(wc -l < "$WORK/trap-att.jsonl"))"
end_case lobby

# A dedicated server: front ends on it leave it only when it is lost.
lan_server srv Upstairs
for i in 1 2 3 4; do player "$i"; done
for i in 1 2 3 4; do created "$i" || check "dedicated: player $i created its game" false; done
sleep 1
attack "a dedicated server" 198.18.0.10 srv $((ATTACK / 2))
check "a dedicated server: no front end connected anywhere while it was attacked" connected_nowhere 1 2 3 4
check "a dedicated server: nothing connected to the attacker" \
  bash -c "[ -e '$WORK/trap-att.jsonl' ] && [ ! -s '$WORK/trap-att.jsonl' ]"
end_case dedicated

if [ "$failed" -ne 0 ]; then
  for f in "$WORK"/*/p*.err; do echo "--- ${f#"$WORK"/}"; strip < "$f" | grep -E "$MOVED|connecting to" | tail -n 20; done
fi
summary
