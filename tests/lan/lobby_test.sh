#!/usr/bin/env bash
# LAN parties on a namespace LAN of our own (lan_lib.sh): front ends started
# together with --server lan end in one lobby, with and without lost frames;
# when the front end that hosts it leaves (its exit button, SIGTERM, kill -9)
# the others meet again in one; a dedicated server is joined by everyone and
# nobody hosts beside it; a Win32 front end under Wine plays among them; and
# a discovery answer that points elsewhere is ignored. An observer host
# probes the LAN every 50 ms (lobby_watch.py) and tells when one lobby holds
# every player's game (lobby_check.py).
#
# Each case runs Q7_LOBBY_TRIALS times (2 unless set; the benchmark runs 20)
# and prints its figures: how long until one lobby held every game, median
# and maximum. Q7_LOBBY_FIGURES=FILE adds them to FILE as lines of JSON.
# Q7_LOBBY_CASES="name;name..." runs only those cases.
# Usage: lobby_test.sh NATIVE_BIN_DIR [WIN32_BIN_DIR]
set -u
source "$(dirname "$0")/../support/script_lib.sh" "$1"
WIN_BIN=${2:-}
WIN_FE="$WIN_BIN/q7frontend.exe"
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
HERE=$(cd "$(dirname "$0")" && pwd)
source "$HERE/lan_lib.sh"
command -v python3 > /dev/null || { echo "skipped: python3 is missing"; exit 77; }
TRIALS=${Q7_LOBBY_TRIALS:-2}
# No wait here is a goal: each only keeps a broken run from hanging. The
# figures are what the goals are measured by.
CONVERGE_LIMIT=40

lan_begin y
for i in 1 2 3 4 5 6 7 8; do lan_host "p$i" "198.18.0.2$i"; done
# Eight more players, for the soak's sixteen.
for i in 9 10 11 12 13 14 15 16; do lan_host "p$i" "198.18.0.4$((i - 8))"; done
lan_host obs 198.18.0.30
lan_host srv 198.18.0.10

EXIT_CLICK="click 91 549"
now_ms() { date +%s%3N; }
# A player's script: the first screen, a game of its own (every second one
# with a password), with JOIN (J:N) a join of player J's game with its
# password once N games are listed, then as long as the case lasts.
player_script() {
  local i=$1 leave=${2:-120000} join=${3:-} file="$WORK/p$1.script"
  {
    echo "wait-lines 0 60000"
    echo "type G$i"
    if [ $((i % 2)) -eq 0 ]; then echo "key Tab"; echo "type pw$i"; fi
    echo "key Enter"
    if [ -n "$join" ]; then
      echo "wait-lines ${join#*:} 60000"
      echo "click 512 146"; echo "type G${join%%:*}"; echo "click 687 146"; echo "type pw${join%%:*}"; echo "click 601 493"
    fi
    echo "wait $leave"
    echo "$EXIT_CLICK"
  } > "$file"
  echo "$file"
}
# player I [LEAVE_MS] [JOIN]: a native front end on host pI, in the
# background; its pid (the front end itself) in PLAYER[I].
declare -A PLAYER
player() {
  local i=$1
  ip netns exec "$(lan_ns "p$i")" "$BIN/q7frontend" --server lan --headless --json --player "P$i" \
    --log-level "${Q7_LOBBY_LOG_LEVEL:-info}" --script "$(player_script "$i" "${2:-}" "${3:-}")" > "$WORK/p$i.out" 2> "$WORK/p$i.err" &
  PLAYER[$i]=$!
  PIDS+=($!)
}
wine_player() {
  local i=$1
  wine_on "p$i" "p$i" --server lan --headless --json --player "P$i" --script "$(player_script "$i")" &
  PLAYER[$i]=$!
  PIDS+=($!)
}
end_players() {
  for pid in "${PLAYER[@]}"; do kill -TERM "$pid" 2> /dev/null; done
  for pid in "${PLAYER[@]}"; do { wait "$pid"; } 2> /dev/null; done
  PLAYER=()
  # A Wine player's processes, and anything else left on the player hosts.
  for i in $(seq 1 16); do
    for pid in $(ip netns pids "$(lan_ns "p$i")" 2> /dev/null); do kill -KILL "$pid" 2> /dev/null; done
  done
}
# The observer learns every host's link address, and they its own, before
# frames are lost: its view is to show the front ends' losses, not its own
# address resolution's.
watch_warm() {
  local i
  for i in 1 2 3 4 5 6 7 8; do on obs ping -c 1 -W 1 "198.18.0.2$i" > /dev/null 2>&1; done
  for i in 1 2 3 4 5 6 7 8; do on obs ping -c 1 -W 1 "198.18.0.4$i" > /dev/null 2>&1; done
  on obs ping -c 1 -W 1 198.18.0.10 > /dev/null 2>&1
}
watch_start() {
  watch_warm
  # Not through a function, so that $! is the observer itself.
  ip netns exec "$(lan_ns obs)" python3 "$HERE/lobby_watch.py" "$LAN_BROADCAST" "$LAN_PORT" "$WORK/rounds.jsonl" &
  WATCHER=$!
  PIDS+=($!)
}
watch_stop() { kill "$WATCHER" 2> /dev/null; { wait "$WATCHER"; } 2> /dev/null; }
# keep_trial CASE TRIAL: the trial's logs and rounds, kept apart for a look (Q7_KEEP).
keep_trial() {
  local dir="$WORK/trials/${1// /_}-$2"
  mkdir -p "$dir"
  mv "$WORK"/p[0-9]*.out "$WORK"/p[0-9]*.err "$WORK/rounds.jsonl" "$dir/" 2> /dev/null
}
# one_lobby SINCE GAMES: waits until one lobby held GAMES games; its time in
# TOOK (ms after SINCE) and the server in LOBBY (JSON); false if it never did.
one_lobby() {
  local since=$1 games=$2 line
  for _ in $(seq 1 $((CONVERGE_LIMIT * 10))); do
    if line=$(python3 "$HERE/lobby_check.py" "$WORK/rounds.jsonl" "$since" "$games"); then
      TOOK=${line%% *}
      LOBBY=${line#* }
      return 0
    fi
    sleep 0.1
  done
  return 1
}
# The games the lobby lists, as a screen on the observer host sees them,
# and a join of one with a password, which the key its creator kept must
# still let in.
verify_lobby() {
  local what=$1 games=$2 protected=$3 address
  address=$(jq -r .address <<< "$LOBBY")
  rm -f "$WORK/verify.dump"  # a dump adds to its file
  printf '%s\n' "wait-lines $games 20000" "dump $WORK/verify.dump" "click 512 146" "type G$protected" \
    "click 687 146" "type pw$protected" "click 601 493" "wait-lines $games 20000" "$EXIT_CLICK" > "$WORK/verify.script"
  on obs timeout 60 "$BIN/q7frontend" --server "$address:$LAN_PORT" --headless --json --player Obs \
    --script "$WORK/verify.script" > "$WORK/verify.out" 2> "$WORK/verify.err"
  check "$what: the lobby lists every player's game" \
    bash -c "[ \"\$(jq -c '.controls[] | select(.x == 432 and .y == 226) | [.lines[][0]] | sort' '$WORK/verify.dump')\" = '$4' ]"
  check "$what: a game with a password, registered again elsewhere, takes its password" \
    bash -c "head -1 '$WORK/verify.out' | jq -e '.gameName == \"G$protected\" and .outcome == \"accepted\"' > /dev/null"
  printf '%s\n' "wait-lines $games 20000" "click 512 146" "type G$protected" "click 687 146" "type pw${protected}x" \
    "click 601 493" "dismiss" "wait-lines $games 20000" "$EXIT_CLICK" > "$WORK/verify-wrong.script"
  on obs timeout 60 "$BIN/q7frontend" --server "$address:$LAN_PORT" --headless --json --player Obs \
    --script "$WORK/verify-wrong.script" > "$WORK/verify-wrong.out" 2> "$WORK/verify-wrong.err"
  check "$what: and refuses a wrong one" \
    bash -c "head -1 '$WORK/verify-wrong.out' | jq -e '.gameName == \"G$protected\" and .outcome == \"refused: wrong password\"' > /dev/null"
}
names() { local n out=""; for n in "$@"; do out+="\"G$n\","; done; echo "[${out%,}]"; }
# noticed_after SINCE: milliseconds from SINCE to the last of players 2 to 6
# logging that their lobby was lost or moved.
noticed_after() {
  local i t last=0
  for i in 2 3 4 5 6; do
    t=$(grep -m1 -E 'Lost the LAN game|The LAN game moved' "$WORK/p$i.err" | cut -c1-23)
    [ -n "$t" ] || continue
    t=$(date -u -d "$t" +%s%3N)
    [ $((t - $1)) -gt "$last" ] && last=$((t - $1))
  done
  echo "$last"
}
FIGURES=${Q7_LOBBY_FIGURES:-}
figures() {  # figures CASE MS...: the median and maximum, printed and kept
  python3 - "$FIGURES" "$@" <<'PY'
import json, statistics, sys
out, case, ms = sys.argv[1], sys.argv[2], [int(x) for x in sys.argv[3:]]
line = {"case": case, "trials": len(ms), "median_ms": statistics.median(ms) if ms else None,
        "max_ms": max(ms) if ms else None, "ms": ms}
print("figures:", json.dumps(line))
if out:
    open(out, "a").write(json.dumps(line) + "\n")
PY
}
wanted() { [ -z "${Q7_LOBBY_CASES:-}" ] || [[ ";$Q7_LOBBY_CASES;" == *";$1;"* ]]; }

# start CASE PLAYERS LOSS: the players started together (within a few tens of ms).
start_case() {
  local name=$1 n=$2 loss=$3 trial times=() last
  wanted "$name" || return 0
  for trial in $(seq 1 "$TRIALS"); do
    watch_start
    lan_loss "$loss"
    local t0
    t0=$(now_ms)
    for i in $(seq 1 "$n"); do player "$i"; done
    if one_lobby "$t0" "$n"; then
      times+=("$TOOK")
      [ "$trial" = "$TRIALS" ] && last=ok
    else
      check "$name, trial $trial: one lobby came to hold all $n games" false
    fi
    if [ "$trial" = "$TRIALS" ] && [ -n "${last:-}" ]; then
      lan_loss 0
      verify_lobby "$name" "$n" 2 "$(names $(seq 1 "$n"))"
      check "$name: every player created its game" \
        bash -c "for i in \$(seq 1 $n); do jq -e 'select(.gameName == \"G'\$i'\" and .outcome == \"created\")' '$WORK/p'\$i'.out' > /dev/null || exit 1; done"
    fi
    end_players
    watch_stop
    keep_trial "$name" "$trial"
  done
  lan_loss 0
  check "$name: one lobby held every game in each of $TRIALS trials" test "${#times[@]}" -eq "$TRIALS"
  figures "$name" "${times[@]}"
}

# leave_case CASE HOW LOSS: a lobby of six, which its host leaves by HOW
# (exit, term, kill); the five others meet again.
leave_case() {
  local name=$1 how=$2 loss=$3 trial times=() noticed=() t0 t1
  wanted "$name" || return 0
  for trial in $(seq 1 "$TRIALS"); do
    watch_start
    lan_loss "$loss"
    t0=$(now_ms)
    # The host starts alone, so that it is the one hosting; its exit button comes late.
    if [ "$how" = exit ]; then player 1 9000; else player 1; fi
    local host=${PLAYER[1]}
    one_lobby "$t0" 1 || { check "$name, trial $trial: the first player hosts" false; end_players; watch_stop; continue; }
    t0=$(now_ms)
    # Player 3 joins player 2's game, which has a password: it is in it again on the next lobby.
    for i in 2 3 4 5 6; do if [ "$i" = 3 ]; then player 3 "" 2:6; else player "$i"; fi; done
    one_lobby "$t0" 6 || { check "$name, trial $trial: a lobby of six" false; end_players; watch_stop; continue; }
    for _ in $(seq 1 100); do jq -e 'select(.gameName == "G2")' "$WORK/p3.out" > /dev/null 2>&1 && break; sleep 0.1; done
    case $how in
      exit) { wait "$host"; } 2> /dev/null ;;
      term) kill -TERM "$host" ;;
      kill) kill -KILL "$host" ;;
    esac
    t1=$(now_ms)
    if one_lobby "$t1" 5; then
      times+=("$TOOK")
      noticed+=("$(noticed_after "$t1")")
      if [ "$trial" = "$TRIALS" ]; then
        lan_loss 0
        check "$name: the player who had joined a game joined it" \
          bash -c "jq -e 'select(.gameName == \"G2\" and .outcome == \"accepted\")' '$WORK/p3.out' > /dev/null"
        verify_lobby "$name" 5 2 "$(names 2 3 4 5 6)"
        check "$name: and is in it again on the next lobby, its password proved from the key it kept" \
          bash -c "[ \"\$(jq -r '.controls[] | select(.x == 432 and .y == 226) | .lines[] | select(.[0] == \"G2\") | .[1]' '$WORK/verify.dump')\" = 2 ] && grep -qi 'you are in \"G2\" again' '$WORK/p3.err'"
      fi
    else
      check "$name, trial $trial: the five others met again in one lobby" false
    fi
    end_players
    watch_stop
    keep_trial "$name" "$trial"
  done
  lan_loss 0
  check "$name: the five others met again in each of $TRIALS trials" test "${#times[@]}" -eq "$TRIALS"
  figures "$name" "${times[@]}"
  figures "$name: the last of the five noticed" "${noticed[@]}"
}

start_case "2 together" 2 0
start_case "2 together, 10% lost" 2 10
start_case "8 together" 8 0
start_case "8 together, 10% lost" 8 10
leave_case "host leaves by its exit button" exit 0
leave_case "host ends on SIGTERM" term 0
leave_case "host killed" kill 0
leave_case "host killed, 10% lost" kill 10

# Two lobbies that meet (two halves of a LAN joined): the players of the one
# that moves follow it over their channels, and none of them is told that
# its lobby was lost.
if wanted "merge"; then
  merged=()
  for trial in $(seq 1 "$TRIALS"); do
    watch_start
    lan_split "p1 p2 p3" "p4 p5 p6 obs"
    t0=$(now_ms)
    for i in 1 2 3 4 5 6; do player "$i"; done
    # Both halves settle (past the first seconds, when members probe often).
    one_lobby "$t0" 3 || check "merge, trial $trial: the observer's half formed a lobby" false
    sleep 6
    lan_split
    t1=$(now_ms)
    if one_lobby "$t1" 6; then
      merged+=("$TOOK")
      check "merge, trial $trial: nobody was told its lobby was lost" \
        bash -c "! grep -l 'Lost the LAN game' '$WORK'/p[1-6].err"
    else
      check "merge, trial $trial: one lobby came to hold all six games" false
    fi
    end_players
    watch_stop
    keep_trial merge "$trial"
  done
  lan_split
  check "merge: one lobby held every game in each of $TRIALS trials" test "${#merged[@]}" -eq "$TRIALS"
  figures "merge" "${merged[@]}"
fi

# The host's link is cut and then comes back: the others meet again without
# it; within a few seconds its own lobby lists none of their games (their
# connections there are ghosts, closed when their keepalives stopped); once
# the link is back, one lobby holds every game under its own name.
if wanted "cut and heal"; then
  healed=()
  for trial in $(seq 1 "$TRIALS"); do
    watch_start
    t0=$(now_ms)
    player 1
    one_lobby "$t0" 1 || { check "cut and heal, trial $trial: the first player hosts" false; end_players; watch_stop; continue; }
    t0=$(now_ms)
    for i in 2 3 4; do player "$i"; done
    one_lobby "$t0" 4 || { check "cut and heal, trial $trial: a lobby of four" false; end_players; watch_stop; continue; }
    lan_split "p1" "p2 p3 p4 obs"
    t1=$(now_ms)
    one_lobby "$t1" 3 || check "cut and heal, trial $trial: the other three met again" false
    # Past the server's silence limit for front ends, seen from the host's own machine.
    sleep 5
    rm -f "$WORK/ghosts.dump"
    printf '%s\n' "wait-lines 1 3000" "dump $WORK/ghosts.dump" "$EXIT_CLICK" > "$WORK/ghosts.script"
    on p1 timeout 30 "$BIN/q7frontend" --server "127.0.0.1:$LAN_PORT" --headless --player Look \
      --script "$WORK/ghosts.script" > /dev/null 2> "$WORK/ghosts.err"
    check "cut and heal, trial $trial: the cut host's lobby lists only its own game" \
      bash -c "[ \"\$(jq -c '.controls[] | select(.x == 432 and .y == 226) | [.lines[][0]]' '$WORK/ghosts.dump')\" = '[\"G1\"]' ]"
    lan_split
    t2=$(now_ms)
    if one_lobby "$t2" 4; then
      healed+=("$TOOK")
      verify_lobby "cut and heal, trial $trial" 4 2 "$(names 1 2 3 4)"
    else
      check "cut and heal, trial $trial: once the link was back, one lobby held all four games" false
    fi
    end_players
    watch_stop
    keep_trial "cut and heal" "$trial"
  done
  lan_split
  check "cut and heal: one lobby held every game, each under its own name, in each of $TRIALS trials" \
    test "${#healed[@]}" -eq "$TRIALS"
  figures "cut and heal" "${healed[@]}"
fi

# Sixteen players in one lobby for a while, at 10% loss: nobody is told the
# lobby was lost (TCP's retransmissions of a lost frame take a second or
# two; the front end looks past them, and the server's datagrams say it is
# there). Q7_SOAK_SECONDS long (30 unless set; the benchmark runs 180), once.
if wanted "soak"; then
  SOAK=${Q7_SOAK_SECONDS:-30}
  watch_start
  lan_loss 10
  t0=$(now_ms)
  for i in $(seq 1 16); do player "$i" $(( (SOAK + 40) * 1000 )); done
  if one_lobby "$t0" 16; then
    sleep "$SOAK"
    check "soak: in ${SOAK} s at 10% loss nobody was told its lobby was lost" \
      bash -c "! grep -l 'Lost the LAN game' '$WORK'/p*.err"
    t1=$(now_ms)
    one_lobby "$t1" 16 || check "soak: the lobby still held all sixteen games at the end" false
    lost=$(cat "$WORK"/p*.err | grep -c 'Lost the LAN game')
    echo "figures: {\"case\": \"soak, 16 at 10% loss\", \"seconds\": $SOAK, \"false_losses\": $lost}"
  else
    check "soak: one lobby came to hold all sixteen games" false
  fi
  end_players
  lan_loss 0
  watch_stop
  keep_trial soak 1
fi

# A dedicated server on the LAN: everyone joins it, nobody hosts beside it.
if wanted "dedicated"; then
  lan_server srv Upstairs
  watch_start
  t0=$(now_ms)
  for i in 1 2 3 4 5 6 7 8; do player "$i"; done
  if one_lobby "$t0" 8; then
    check "dedicated: all eight games are on the dedicated server" bash -c "[ \"\$(jq -r .name <<< '$LOBBY')\" = Upstairs ]"
    figures "dedicated" "$TOOK"
  else
    check "dedicated: all eight games came to one server" false
  fi
  check "dedicated: no front end hosted a lobby beside it" bash -c "! grep -l 'hosting \"' '$WORK'/p[1-8].err"
  end_players
  watch_stop
  stop_server() { local var="PID_$1"; stop "${!var}"; }
  stop_server Upstairs
fi

# The Win32 front end under Wine, one of four players started together.
if wanted "wine"; then
  if [ -n "$WIN_BIN" ] && [ -f "$WIN_FE" ] && command -v wine > /dev/null; then
    watch_start
    t0=$(now_ms)
    wine_player 4
    for i in 1 2 3; do player "$i"; done
    if one_lobby "$t0" 4; then
      figures "wine among 4" "$TOOK"
      verify_lobby "wine among 4" 4 4 "$(names 1 2 3 4)"
    else
      check "wine among 4: one lobby held all four games" false
    fi
    end_players
    watch_stop
  else
    echo "skipped: the Win32 front end under Wine (no $WIN_FE or no wine)"
  fi
fi

# An answer that points at another host (where something listens on the
# port) is ignored: the front end hosts its own lobby and never connects there.
if wanted "redirect"; then
  ip netns exec "$(lan_ns srv)" python3 -c "
import socket, sys
s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(('0.0.0.0', $LAN_PORT)); s.listen(8)
out = open(sys.argv[1], 'w', buffering=1)
while True:
    c, a = s.accept(); out.write('connected from %s\n' % a[0]); c.close()" "$WORK/trap.log" &
  TRAP=$!
  PIDS+=($!)
  ip netns exec "$(lan_ns p8)" python3 -c "
import socket, struct
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(('0.0.0.0', $LAN_PORT))
while True:
    data, who = s.recvfrom(2048)
    if len(data) < 64 or data[:4] != b'Q7LD' or data[5] != 1: continue
    for family, address, port in ((4, bytes([198, 18, 0, 10]), $LAN_PORT), (0, bytes(4), 22)):
        answer = b'Q7LD' + bytes([1, 2]) + struct.pack('<H', port) + data[8:16] + b'liarliar' + struct.pack('<HHBBH', 9, 9, family, 0, 0) + address + bytes(12) + b'Come here'.ljust(32, b'\0')
        s.sendto(answer, who)" &
  LIAR=$!
  PIDS+=($!)
  sleep 0.5
  on p1 timeout 20 "$BIN/q7frontend" --discover --json > "$WORK/liar-discover.out" 2> "$WORK/liar-discover.err"
  check "redirect: --discover lists no answer that points elsewhere" bash -c "! grep -q 'Come here' '$WORK/liar-discover.out'"
  watch_start
  t0=$(now_ms)
  player 1
  one_lobby "$t0" 1 || true
  check "redirect: the front end hosts its own lobby" bash -c "grep -q 'hosting \"P1' '$WORK/p1.err'"
  check "redirect: nothing connected to the host the answer pointed at" bash -c "[ ! -s '$WORK/trap.log' ]"
  end_players
  watch_stop
  kill "$TRAP" "$LIAR" 2> /dev/null
  { wait "$TRAP" "$LIAR"; } 2> /dev/null
fi

# Acting on the first answer: with one dedicated server on the LAN, a front
# end given --server lan reaches its screen (and leaves it) about as fast as
# one given the server's address.
if wanted "at once"; then
  lan_server srv Upstairs
  printf '%s\n' "wait-lines 0 20000" "$EXIT_CLICK" > "$WORK/once.script"
  given=() found=()
  for trial in $(seq 1 "$TRIALS"); do
    for how in "198.18.0.10:$LAN_PORT" lan; do
      t0=$(now_ms)
      on p1 timeout 60 "$BIN/q7frontend" --server "$how" --headless --script "$WORK/once.script" \
        > "$WORK/once.out" 2> "$WORK/once.err"
      rc=$?
      t1=$(now_ms)
      if [ "$rc" != 0 ]; then check "at once: the front end given --server $how reached its screen and left" false; continue; fi
      if [ "$how" = lan ]; then found+=($((t1 - t0))); else given+=($((t1 - t0))); fi
    done
  done
  check "at once: --server lan joined the dedicated server and hosted nothing" bash -c "! grep -q 'hosting' '$WORK/once.err'"
  figures "screen reached and left, the address given" "${given[@]}"
  figures "screen reached and left, --server lan" "${found[@]}"
  stop_server() { local var="PID_$1"; stop "${!var}"; }
  stop_server Upstairs
fi

if [ "$failed" -ne 0 ]; then
  for f in "$WORK"/p*.err; do echo "--- ${f##*/}"; strip < "$f" | tail -n 15; done
fi
summary
