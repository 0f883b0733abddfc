# A LAN of our own for the namespace tests, sourced after script_lib.sh: one
# bridge in a namespace of its own and hosts in namespaces of theirs, each
# with one veth into the bridge, addresses in 198.18.0.0/24 and no route out.
# Both ends of every link are made inside namespaces, so the machine's own
# interfaces never carry a datagram of it; everything is removed at exit.
#   lan_begin TAG               checks root, ip and nft (exit 77 without), makes the bridge
#   lan_host NAME ADDRESS       a host on the bridge
#   on NAME COMMAND...          runs COMMAND on host NAME
#   lan_loss PERCENT            drops PERCENT% of the frames on every link (0: none)
#   lan_server HOST NAME ARGS   q7lanserver on every interface of HOST; its log is WORK/NAME.log
#   wine_on HOST NAME ARGS      the Win32 front end under Wine on HOST: NAME.out, .err, .rc
LAN_PORT=39217
LAN_BROADCAST=198.18.0.255
LAN_HOSTS=()

lan_ns() { echo "$LAN_TAG-$1"; }

lan_teardown() {
  # Q7_KEEP=DIR keeps the scratch files (logs, dumps) for a look after a failure.
  [ -n "${Q7_KEEP:-}" ] && cp -r "$WORK" "$Q7_KEEP"
  cleanup
  for h in "${LAN_HOSTS[@]}"; do
    # Whatever is left in a host (a lingering Wine server) goes with it.
    for pid in $(ip netns pids "$(lan_ns "$h")" 2> /dev/null); do kill -KILL "$pid" 2> /dev/null; done
    ip netns del "$(lan_ns "$h")" 2> /dev/null
  done
  ip netns del "$LAN_TAG-lan" 2> /dev/null
}

lan_begin() {
  if [ "$(id -u)" -ne 0 ] || ! command -v ip > /dev/null || ! command -v nft > /dev/null; then
    echo "skipped: the test LAN needs root, ip and nft"
    exit 77
  fi
  # The namespaces' names: the prefix from the environment (Q7_LAN_PREFIX, q7
  # unless given), the script's tag and its PID, so that two runs of the
  # suite, or a planted-fault run beside CI, never meet. ./run and ctest give
  # each run a prefix of its own.
  local prefix=${Q7_LAN_PREFIX:-q7}
  if ! [[ $prefix =~ ^[a-z0-9]{1,16}$ ]]; then
    echo "FAILED: Q7_LAN_PREFIX must be 1 to 16 lower-case letters and digits, not '$prefix'"
    exit 1
  fi
  LAN_TAG=$prefix$1$$
  trap lan_teardown EXIT
  trap 'exit 1' INT TERM
  if ! ip netns add "$LAN_TAG-lan" 2> /dev/null; then
    echo "skipped: cannot make network namespaces here"
    exit 77
  fi
  ip -n "$LAN_TAG-lan" link add br0 type bridge
  ip -n "$LAN_TAG-lan" link set br0 up
}

lan_host() {
  local h=$1 address=$2
  LAN_HOSTS+=("$h")
  ip netns add "$(lan_ns "$h")"
  ip -n "$(lan_ns "$h")" link add eth0 type veth peer name "$h" netns "$LAN_TAG-lan"
  ip -n "$LAN_TAG-lan" link set "$h" master br0 up
  ip -n "$(lan_ns "$h")" addr add "$address/24" brd + dev eth0
  ip -n "$(lan_ns "$h")" link set eth0 up
  ip -n "$(lan_ns "$h")" link set lo up
  if ip -n "$(lan_ns "$h")" route show | grep -q default; then
    echo "FAILED: host $h has a route out"
    exit 1
  fi
}

on() { local h=$1; shift; ip netns exec "$(lan_ns "$h")" "$@"; }

lan_loss() {
  ip netns exec "$LAN_TAG-lan" nft delete table bridge q7loss 2> /dev/null
  [ "$1" -gt 0 ] || return 0
  ip netns exec "$LAN_TAG-lan" nft -f - <<NFT
table bridge q7loss {
  chain forward { type filter hook forward priority 0; numgen random mod 100 < $1 drop; }
}
NFT
}

lan_server() {
  local h=$1 name=$2; shift 2
  # Started as one command, not through a function, so that $! is the server itself.
  ip netns exec "$(lan_ns "$h")" "$BIN/q7lanserver" --listen "0.0.0.0:$LAN_PORT" --name "$name" "$@" > "$WORK/$name.log" 2>&1 &
  eval "PID_$name=$!"
  PIDS+=($!)
  wait_for "$WORK/$name.log" "listening on" || { echo "FAILED: server $name did not start"; cat "$WORK/$name.log"; exit 1; }
}

# Wine's server keeps its sockets, so it must run inside the namespace: a
# private socket folder gives the host one of its own, and the prefix is
# laid over with a scratch layer so the shared one is not written.
wine_on() {
  local h=$1 name=$2; shift 2
  export WINEPREFIX=${WINEPREFIX:-$ROOT/build/wineprefix} WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  mkdir -p "$WORK/wine-$name/upper" "$WORK/wine-$name/work" "$WORK/wine-$name/prefix"
  on "$h" env -u DISPLAY bash -c '
    mount -t tmpfs q7wine "/tmp/.wine-$(id -u)" 2> /dev/null || { mkdir -p "/tmp/.wine-$(id -u)" && mount -t tmpfs q7wine "/tmp/.wine-$(id -u)"; } || exit 99
    if mount -t overlay q7prefix -o "lowerdir=$WINEPREFIX,upperdir='"$WORK/wine-$name"'/upper,workdir='"$WORK/wine-$name"'/work" "'"$WORK/wine-$name"'/prefix" 2> /dev/null; then
      export WINEPREFIX="'"$WORK/wine-$name"'/prefix"
    fi
    timeout 120 wine "$@"; rc=$?
    wineserver -k 2> /dev/null
    exit $rc' wine "$WIN_FE" "$@" > "$WORK/$name.raw" 2> "$WORK/$name.err"
  echo $? > "$WORK/$name.rc"
  strip < "$WORK/$name.raw" > "$WORK/$name.out"
}
