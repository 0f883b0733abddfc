#!/usr/bin/env bash
# The figures of the LAN attacks in docs/reliability.md, on a namespace LAN
# of our own (tests/lan/lan_lib.sh; as root, and skipped otherwise). Each run
# starts four --server lan front ends in one lobby (the first alone, so it
# hosts; each creates a game), attacks them and counts from their logs and
# from the attacker's listeners:
#   swap          two attacker lobbies that can be joined (q7lanserver
#                 --no-discovery on hosts of their own), whose discovery
#                 answers (swap_answers.py, from their own addresses) swap
#                 every second which one looks better: moves a front end
#                 makes in a minute
#   swap-moving   the same, and each lobby also tells its front ends over
#                 their channels to move to the other every second
#                 (q7bench_moving_lobby in place of q7lanserver)
#   swap-fresh    swap-moving with a fresh instance in every second's answers,
#                 so no front end can tell the lobby it left
#   next-port     answers "from" the lobby host's next port announcing it
#                 (spoof_attacker.py --next-port), a listener there that never
#                 speaks (tcp_trap.py): connects a second from each front end
#   claims        claims from the attacker's own address with a fresh
#                 instance every round (spoof_attacker.py --claims), a listener
#                 there that never speaks: connects a second from each front end
#   claims-closed the same with nothing listening there (each connect refused
#                 at once): connects a second, from the front ends' logs
#   claims-forged claims forged from the addresses of the LAN's other hosts,
#                 where nothing listens: connects a second, from the logs
#   partition     the lobby's host cut off from the others (nftables) 3 s in:
#                 how long each member takes to count its server lost
#   partition-forged  the same while answers forged from the host's address
#                 (spoof_attacker.py --forge) reach the members
# One JSON line a run goes to the data file (in place of this build's rows
# of the same cases from before); the table of every build's rows there
# (lan_attack_table.py) is printed at the end.
# Usage: bench/lan_attack_bench.sh BIN_DIR --data FILE [--tools DIR] [--runs N]
#          [--only CASE,...] [--label TEXT]
#   --tools: where q7bench_moving_lobby is (BIN_DIR unless given), so the
#   front ends of another build can be measured with it; --label names the
#   build in the data file ("main" unless given).
set -uo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BIN=$(cd "$1" && pwd); shift
DATA="" TOOLS=$BIN RUNS=5 ONLY="swap,swap-moving,swap-fresh,next-port,claims,claims-closed,claims-forged,partition,partition-forged" LABEL=main
while [ $# -gt 0 ]; do
  case $1 in
    --data) DATA=$2; shift 2 ;;
    --tools) TOOLS=$(cd "$2" && pwd); shift 2 ;;
    --runs) RUNS=$2; shift 2 ;;
    --only) ONLY=$2; shift 2 ;;
    --label) LABEL=$2; shift 2 ;;
    *) echo "usage: bench/lan_attack_bench.sh BIN_DIR --data FILE [--tools DIR] [--runs N] [--only CASE,...] [--label TEXT]" >&2; exit 2 ;;
  esac
done
[ -n "$DATA" ] || { echo "lan_attack_bench: --data FILE is needed" >&2; exit 2; }
if [ "$(id -u)" -ne 0 ]; then
  echo "lan attacks: skipped (the namespace LAN needs root)"
  exit 0
fi
DATA=$(realpath -m "$DATA")
source "$ROOT/tests/support/script_lib.sh" "$BIN"
LAN=$ROOT/tests/lan
source "$LAN/lan_lib.sh"
mkdir -p "$(dirname "$DATA")"
# This build's earlier rows of the cases run give way to this run's; the rest stay.
if [ -f "$DATA" ]; then
  jq -c --arg build "$LABEL" --arg cases ",$ONLY," \
    '.case as $case | select(.build != $build or ($cases | contains("," + $case + ",") | not))' "$DATA" > "$DATA.new" &&
    mv "$DATA.new" "$DATA"
fi

lan_begin b
for i in 1 2 3 4; do lan_host "p$i" "198.18.0.2$i"; done
lan_host att 198.18.0.40
lan_host a1 198.18.0.41
lan_host a2 198.18.0.42
SWAP_SECONDS=60 CONNECT_SECONDS=20

declare -A PLAYER
player() {
  local i=$1
  printf '%s\n' "wait-lines 0 60000" "type G$i" "key Enter" "wait 600000" "click 91 549" > "$WORK/p$i.script"
  mkdir -p "$WORK/home-p$i"
  ip netns exec "$(lan_ns "p$i")" env XDG_CONFIG_HOME="$WORK/home-p$i" "$BIN/q7frontend" --server lan --headless \
    --json --player "P$i" --log-level debug --script "$WORK/p$i.script" > "$WORK/p$i.out" 2> "$WORK/p$i.err" &
  PLAYER[$i]=$!
  PIDS+=($!)
}
created() {
  for _ in $(seq 1 300); do
    jq -e "select(.gameName == \"G$1\" and .outcome == \"created\")" "$WORK/p$1.out" > /dev/null 2>&1 && return 0
    sleep 0.1
  done
  return 1
}
# The lobby of four, each with its game; false if it did not come about.
lobby_up() {
  rm -rf "$WORK"/p[1-4].* "$WORK"/home-p*
  player 1
  wait_for "$WORK/p1.err" 'on the LAN game hosted here' || return 1
  for i in 2 3 4; do player "$i"; done
  for i in 1 2 3 4; do created "$i" || return 1; done
  sleep 1
}
BG=()
# bg_on HOST COMMAND...: in the background on HOST, its output added to WORK/HOST.log.
bg_on() { local h=$1; shift; ip netns exec "$(lan_ns "$h")" "$@" >> "$WORK/$h.log" 2>&1 & BG+=($!); PIDS+=($!); }
end_run() {
  for pid in "${PLAYER[@]}" "${BG[@]}"; do kill -TERM "$pid" 2> /dev/null; done
  for pid in "${PLAYER[@]}" "${BG[@]}"; do { wait "$pid"; } 2> /dev/null; done
  PLAYER=() BG=()
  for h in p1 p2 p3 p4 att a1 a2; do
    for pid in $(ip netns pids "$(lan_ns "$h")" 2> /dev/null); do kill -KILL "$pid" 2> /dev/null; done
  done
}
declare -A MARK
mark() { local i; for i in 1 2 3 4; do MARK[$i]=$(wc -l < "$WORK/p$i.err"); done; }
# counted I PATTERN END: player I's log lines matching PATTERN from the mark to line END.
counted() { awk -v from="${MARK[$1]}" -v to="$3" 'NR > from && NR <= to' "$WORK/p$1.err" | grep -c -E "$2"; }

# one_run CASE RUN: the attack, and its line in the data file.
one_run() {
  local name=$1 run=$2 seconds load0 i
  lobby_up || { echo "$name, run $run: the lobby of four did not come about"; end_run; return 1; }
  load0=$(cut -d ' ' -f 1 /proc/loadavg)
  rm -f "$WORK"/*.jsonl "$WORK"/{att,a1,a2,p1}.log
  case $name in
    swap*)
      seconds=$SWAP_SECONDS
      local fresh=() h n=0
      [ "$name" = swap-fresh ] && fresh=(--fresh)
      for h in a1 a2; do
        local peer=198.18.0.42
        [ "$h" = a2 ] && peer=198.18.0.41
        if [ "$name" = swap ]; then
          bg_on "$h" "$BIN/q7lanserver" --listen "0.0.0.0:$LAN_PORT" --name "Swap $h" --no-discovery \
            --identity "$WORK/$h.key" --log-level warn
        else
          bg_on "$h" "$TOOLS/q7bench_moving_lobby" --port "$LAN_PORT" --to "$peer" --name "Swap $h" \
            --seconds $((seconds + 5))
        fi
        bg_on "$h" python3 "$ROOT/bench/swap_answers.py" "$LAN_PORT" $((seconds + 5)) "$n" "Swap $h" "${fresh[@]}"
        n=1
      done
      ;;
    next-port)
      seconds=$CONNECT_SECONDS
      bg_on p1 python3 "$LAN/tcp_trap.py" 198.18.0.21 $((LAN_PORT + 1)) "$seconds" "$WORK/trap.jsonl"
      bg_on att python3 "$LAN/spoof_attacker.py" 198.18.0.40 "$seconds" "$WORK/attacker.jsonl" \
        --server "198.18.0.21:$LAN_PORT" --next-port
      ;;
    partition*)
      seconds=15
      [ "$name" = partition-forged ] && bg_on att python3 "$LAN/spoof_attacker.py" 198.18.0.40 "$seconds" \
        "$WORK/attacker.jsonl" --server "198.18.0.21:$LAN_PORT" --forge
      ;;
    claims-forged)
      seconds=$CONNECT_SECONDS
      bg_on att python3 "$LAN/spoof_attacker.py" 198.18.0.40 "$seconds" "$WORK/attacker.jsonl" \
        --claims-from 198.18.0.22,198.18.0.23,198.18.0.24,198.18.0.40,198.18.0.41,198.18.0.42
      ;;
    claims*)
      seconds=$CONNECT_SECONDS
      [ "$name" = claims ] && bg_on att python3 "$LAN/tcp_trap.py" 198.18.0.40 "$LAN_PORT" "$seconds" "$WORK/trap.jsonl"
      bg_on att python3 "$LAN/spoof_attacker.py" 198.18.0.40 "$seconds" "$WORK/attacker.jsonl" \
        --server "198.18.0.21:$LAN_PORT" --claims
      ;;
  esac
  mark
  local split=0
  if [[ $name == partition* ]]; then
    sleep 3
    lan_split "p1" "p2 p3 p4 att a1 a2"
    split=$(date +%s%3N)
    sleep $((seconds - 3))
    lan_split
  else
    sleep "$seconds"
  fi
  local ends=() line="" trap="$WORK/trap.jsonl"
  for i in 1 2 3 4; do ends+=("$(wc -l < "$WORK/p$i.err")"); done
  for i in 1 2 3 4; do
    local at=0
    [ -s "$trap" ] && at=$(jq -r .from "$trap" | grep -c -x "198.18.0.2$i")
    line+="\"p$i\": {\"moves\": $(counted "$i" 'The LAN game moved' "${ends[$((i - 1))]}"),"
    line+=" \"followed\": $(counted "$i" 'moves to .*; following it' "${ends[$((i - 1))]}"),"
    line+=" \"refused\": $(counted "$i" 'moves to .*; staying' "${ends[$((i - 1))]}"),"
    line+=" \"lost\": $(counted "$i" 'Lost the LAN game .*Looking for another' "${ends[$((i - 1))]}"),"
    local noticed=null lost
    lost=$(awk -v from="${MARK[$i]}" 'NR > from' "$WORK/p$i.err" | grep -m1 'Lost the LAN game' | cut -c1-23)
    [ "$split" != 0 ] && [ -n "$lost" ] && noticed=$(($(date -u -d "$lost" +%s%3N) - split))
    line+=" \"connects\": $(counted "$i" 'connecting to' "${ends[$((i - 1))]}"), \"at_listener\": $at,"
    line+=" \"noticed_ms\": $noticed}, "
  done
  echo "{\"case\": \"$name\", \"build\": \"$LABEL\", \"run\": $run, \"seconds\": $seconds, \"load_before\": $load0," \
       "\"load_after\": $(cut -d ' ' -f 1 /proc/loadavg), \"utc\": \"$(date -u +%FT%TZ)\", ${line%, }}" | tee -a "$DATA"
  mkdir -p "$WORK/runs/$name-$run"
  cp "$WORK"/p[1-4].err "$WORK"/*.jsonl "$WORK"/*.log "$WORK/runs/$name-$run/" 2> /dev/null
  end_run
}

for name in ${ONLY//,/ }; do
  for run in $(seq 1 "$RUNS"); do one_run "$name" "$run"; done
done

# The table of docs/reliability.md, from every build's rows in the data file.
python3 "$ROOT/bench/lan_attack_table.py" "$DATA"
