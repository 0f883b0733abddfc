#!/usr/bin/env bash
# Servers' identities end to end over loopback, each player with a settings
# folder of its own: a server given by address is kept by that address at
# first use, refused once another key answers there (nothing of the player's
# sent), and taken with --accept-server-identity; in the server browser a
# server never played on is marked new, one refused for another identity is
# marked so, and Trust new identity joins it; the lobby a player hosts proves
# the same identity.key across runs, made owner-only, and one the player's
# folder may not keep is said and refused by those who knew the other.
# Usage: identity_e2e.sh BIN_DIR   (Linux: the folders follow XDG_CONFIG_HOME,
# which the Windows build's %APPDATA% under Wine does not)
set -u
source "$(dirname "$0")/../support/script_lib.sh" "$@"

printf 'Harbour||open|\n' > "$WORK/games.txt"
server() {  # server NAME LISTEN ARGS...: its port in PORT, its pid in PID
  local name=$1 listen=$2; shift 2
  "$BIN/q7lanserver" --listen "$listen" --games "$WORK/games.txt" "$@" > "$WORK/$name.log" 2>&1 &
  PID=$!
  PIDS+=($!)
  wait_for "$WORK/$name.log" 'listening on' || { echo "FAILED: the server $name did not start"; cat "$WORK/$name.log"; exit 1; }
  PORT=$(sed -n 's/.*listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$WORK/$name.log" | head -1)
}
# The identity a server's log or a front end's line names ("identity 3fa2-...").
logged_identity() { grep -o 'identity [0-9a-f-]\{29\}' "$1" | head -1 | cut -d' ' -f2; }
# The short form of the identity a known_servers line holds for NAME.
known_identity() {
  python3 - "$1" "$2" <<'PY'
import hashlib, sys
for line in open(sys.argv[1], encoding='utf-8'):
    line = line.rstrip('\n')
    if line.startswith('#') or ' ' not in line:
        continue
    hexed, name = line.split(' ', 1)
    if name == sys.argv[2]:
        d = hashlib.blake2b(bytes.fromhex(hexed), digest_size=16).hexdigest()[:24]
        print('-'.join(d[i:i + 4] for i in range(0, 24, 4)))
PY
}
mode_of() { stat -c %a "$1"; }
# frontend PLAYER NAME SCRIPT ARGS...: PLAYER's settings folder; NAME.out, NAME.err, NAME.rc
frontend() {
  local player=$1 name=$2; shift 2
  printf '%s\n' "$1" > "$WORK/$name.script"; shift
  XDG_CONFIG_HOME="$WORK/$player" "$BIN/q7frontend" --json --headless --script "$WORK/$name.script" "$@" \
    > "$WORK/$name.out" 2> "$WORK/$name.err"
  echo $? > "$WORK/$name.rc"
}
rc() { [ "$(cat "$WORK/$1.rc")" = "$2" ]; }
has() { grep -qF -- "$2" "$WORK/$1"; }

# --- a server given by address ---
server upstairs 127.0.0.1:0 --name Upstairs --identity "$WORK/a.key"
P=$PORT
A=$(logged_identity "$WORK/upstairs.log")
known=$WORK/cy/q7multilan/known_servers
frontend cy first "wait-lines 1
click 91 549" --server "127.0.0.1:$P"
check "first use: exit 0" rc first 0
check "first use: the server is kept by its address, with the identity it proved" \
  test "$(known_identity "$known" "127.0.0.1:$P")" = "$A"
check "first use: the file is its owner's alone" test "$(mode_of "$known")" = 600
check "first use: the log says so" has first.err "first time on the LAN server \"127.0.0.1:$P\": its identity $A is kept"
HEX_A=$(grep " 127.0.0.1:$P\$" "$known" | cut -d' ' -f1)

stop "$PID"
# Its log names the type of every message it gets: a sealed one (0x46) is the player's hello or more.
server taker "127.0.0.1:$P" --name Upstairs --identity "$WORK/b.key" --log-level debug
B=$(logged_identity "$WORK/taker.log")
check "another key answers at the address" test -n "$B" -a "$B" != "$A"
frontend cy refused "wait-lines 1
click 91 549" --server "127.0.0.1:$P"
check "another identity: exit 1" rc refused 1
check "another identity: the player is told both, and how to accept the new one" \
  has refused.err "The LAN server \"127.0.0.1:$P\" is not the one you played on under that name: it proved the identity $B, and the one you know proved $A."
check "another identity: ... with the option that accepts it" has refused.err "--accept-server-identity \"127.0.0.1:$P\""
check "another identity: no screen ran" test ! -s "$WORK/refused.out"
check "another identity: nothing sealed reached the server, not even the player's hello" \
  bash -c "! grep -q 'sent message type 0x46' '$WORK/taker.log'"
check "another identity: the known one is kept" test "$(known_identity "$known" "127.0.0.1:$P")" = "$A"

frontend cy accepted "wait-lines 1
click 91 549" --server "127.0.0.1:$P" --player Cy --accept-server-identity "127.0.0.1:$P"
check "accepted: exit 0" rc accepted 0
check "accepted: the new identity is kept" test "$(known_identity "$known" "127.0.0.1:$P")" = "$B"
check "accepted: the player's messages reach the server" grep -q 'sent message type 0x46' "$WORK/taker.log"
frontend cy again "wait-lines 1
click 91 549" --server "127.0.0.1:$P"
check "accepted: the next run goes on without the option" rc again 0

# --- the browser's marks: Upstairs known by name with its old identity, Cellar never met ---
server cellar 127.0.0.1:0 --name Cellar --identity "$WORK/c.key"
R=$PORT
printf '%s Upstairs\n' "$HEX_A" >> "$known"
frontend cy browse "wait-servers 2
dump $WORK/browse.dump
select 1
key Enter
dismiss
wait 3000
dump $WORK/browse.dump
click 642 548
wait-lines 1
click 91 549" --server lan --discover-address "127.0.0.1:$P" --discover-address "127.0.0.1:$R"
# dumps PYTHON-CONDITION: over the browser's dumps as the list "d"
dumps() {
  python3 -c "
import json, sys
d = [json.loads(l)['browser'] for l in open(sys.argv[1], encoding='utf-8') if l.startswith('{')]
sys.exit(0 if ($1) else 1)" "$WORK/browse.dump"
}
check "browser: exit 0" rc browse 0
check "browser: a server never played on is marked new, a known one is not marked" \
  dumps "[(r['name'], r['mark']) for r in d[0]['rows']] == [('Cellar', 'new'), ('Upstairs', '')]"
check "browser: the refused one is marked, and offers Trust new identity" \
  dumps "d[1]['rows'][1]['mark'] == 'identity changed' and d[1]['buttons'][-1]['caption'] == 'Trust new identity' and d[1]['selected'] == 1"
check "browser: the refusal was told" has browse.err "The LAN server \"Upstairs\" is not the one you played on under that name"
check "browser: Trust new identity joined it" grep -q '"result": "MODSTATE_CANCEL"' "$WORK/browse.out"
check "browser: and keeps the identity it proved" test "$(known_identity "$known" Upstairs)" = "$B"

# --- the lobby a player hosts, across runs ---
LOBBY=$(quiet_port)
ada_key=$WORK/ada/q7multilan/identity.key
bea_known=$WORK/bea/q7multilan/known_servers
# host RUN: Ada hosts a lobby on LOBBY until she is stopped; its pid in HOST_PID.
host() {
  printf '%s\n' "wait 30000" "click 91 549" > "$WORK/$1.script"
  XDG_CONFIG_HOME="$WORK/ada" "$BIN/q7frontend" --server lan --discover-address "127.0.0.1:$LOBBY" --player Ada \
    --headless --script "$WORK/$1.script" > "$WORK/$1.out" 2> "$WORK/$1.err" &
  HOST_PID=$!
  PIDS+=($!)
  wait_for "$WORK/$1.err" 'on the LAN game hosted here' || { echo "FAILED: $1: Ada did not host"; cat "$WORK/$1.err"; exit 1; }
}
# Ada leaves (SIGINT is ignored by a job a script starts in the background).
leave() { kill -TERM "$HOST_PID" 2> /dev/null; wait "$HOST_PID" 2> /dev/null; }
# visit NAME ARGS...: Bea joins Ada's lobby by name and opens a game there
visit() {
  local name=$1; shift
  frontend bea "$name" "type Visit $name
key Enter
wait-lines 1
click 91 549" --server lan --server-name "Ada's LAN" --discover-address "127.0.0.1:$LOBBY" --player Bea "$@"
}
host host1
visit visit1
leave
I1=$(logged_identity "$WORK/host1.err")
check "lobby, first run: the player's key is made, its owner's alone" test "$(mode_of "$ada_key")" = 600
check "lobby, first run: the host says which identity it proves" has host1.err "prove the identity $I1, a new key made in $ada_key"
check "lobby, first run: Bea plays there and keeps that identity" \
  bash -c "[ \"\$(cat '$WORK/visit1.rc')\" = 0 ] && [ '$(known_identity "$bea_known" "Ada's LAN")' = '$I1' ]"

host host2
visit visit2
leave
check "lobby, second run: the same key, read again" has host2.err "prove the identity $I1, its key read from $ada_key"
check "lobby, second run: Bea goes on with it" rc visit2 0

chmod 644 "$ada_key"
host host3
visit visit3
I3=$(logged_identity "$WORK/host3.err")
check "lobby, a key others may read: said, and a key of this run proved instead" \
  has host3.err "may be read or written by others (mode 0644): make it its owner's alone with chmod 600 $ada_key; the LAN games hosted here prove the identity $I3, a key made for this run only"
check "lobby, a key others may read: Bea, who knew the other, is refused" \
  bash -c "[ \"\$(cat '$WORK/visit3.rc')\" = 1 ] && grep -qF 'The LAN server \"Ada'\''s LAN\" is not the one you played on' '$WORK/visit3.err'"
visit visit4 --accept-server-identity "Ada's LAN"
leave
check "lobby, a key others may read: accepted by Bea, who then plays there" rc visit4 0
check "lobby: the key file is left as it was" test "$(mode_of "$ada_key")" = 644
summary
