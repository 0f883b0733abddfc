# Shared by the end-to-end scripts, sourced with the script's own arguments:
#   BIN_DIR [RUNNER]   (RUNNER: wine for the Windows build)
# Gives BIN, RUNNER, EXE, a scratch folder WORK removed at exit, PIDS (programs
# started in the background, stopped at exit), the check tally and helpers.
BIN=$1
RUNNER=${2:-}
EXE=""
[ -n "$RUNNER" ] && EXE=.exe
WORK=$(mktemp -d)
# The front end's settings (q7frontend.conf) of this script alone, never the
# player's own: a window run saves what it was given there.
export XDG_CONFIG_HOME="$WORK/config"
PIDS=()

stop() {  # stop PID: asks it to end, then makes it
  kill -INT "$1" 2>/dev/null || return 0
  for _ in $(seq 1 50); do kill -0 "$1" 2>/dev/null || return 0; sleep 0.1; done
  kill -KILL "$1" 2>/dev/null
}
cleanup() {
  for pid in "${PIDS[@]}"; do stop "$pid"; done
  [ -n "${Q7_KEEP_WORK:-}" ] && echo "kept $WORK" || rm -rf "$WORK"
}
trap cleanup EXIT

passed=0
failed=0
check() {  # check NAME CONDITION...
  local name=$1; shift
  if "$@"; then passed=$((passed + 1)); echo "ok: $name"
  else failed=$((failed + 1)); echo "FAILED: $name"; fi
}
# The tally's closing line; fails when any check failed.
summary() {
  echo "$passed passed, $failed failed"
  [ "$failed" -eq 0 ]
}

# Programs under Wine write CRLF line ends.
strip() { tr -d '\r'; }
# The log's lines without their time and level ("2026-12-30T10:41:07.123Z info  ").
unstamp() { sed -E 's/^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3}Z (error|warn |info |debug) //'; }

# Waits (bounded) until FILE holds a line matching PATTERN.
wait_for() {
  local file=$1 pattern=$2
  for _ in $(seq 1 300); do
    grep -q -- "$pattern" "$file" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}

# run PROGRAM ARGS...: one of the built programs, under the runner.
run() { $RUNNER "$BIN/$1$EXE" "${@:2}"; }

# A free port below the ephemeral range, so that no connection of the tests
# running beside this one takes it before a lobby listens there.
quiet_port() {
  python3 -c '
import random, socket
while True:
    port = random.randint(20000, 32000)
    try:
        socket.socket().bind(("0.0.0.0", port))
        print(port)
        break
    except OSError:
        pass'
}
