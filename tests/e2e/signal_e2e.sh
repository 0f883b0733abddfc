#!/usr/bin/env bash
# SIGTERM and SIGINT end q7frontend as closing the window does: the screen
# that was open ends, its line says which signal ended it, the teardown runs
# (a lobby hosted here stops with it), and the exit status is 128 and the signal's
# number. Headless on a screen, headless while it waits for a server, with
# its own lobby, and in the window under Xvfb when Xvfb is there. Under Wine
# (the Windows build) only SIGINT on a screen: Wine hands it to the program
# as Ctrl+C, while its SIGTERM ends a program without a word.
# Usage: signal_e2e.sh BIN_DIR [RUNNER]   (RUNNER: wine for the Windows build)
set -u
source "$(dirname "$0")/../support/script_lib.sh" "$@"

$RUNNER "$BIN/q7lanserver$EXE" --listen 127.0.0.1:0 --games "$BIN/sample_games.txt" > "$WORK/server.log" 2>&1 &
PIDS+=($!)
wait_for "$WORK/server.log" "listening on" || { echo "FAILED: the server did not start"; cat "$WORK/server.log"; exit 1; }
SERVER=127.0.0.1:$(strip < "$WORK/server.log" | sed -n 's/.*listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' | head -n1)

# start NAME SCRIPT-TEXT [options...]: a front end in the background, its pid
# in $STARTED, under a watcher that writes how it ended to NAME.how: "exit N"
# when it ended by itself, "signal N" when a signal killed it (which a
# shell's status, 128 + N either way, does not tell apart).
start() {
  local name=$1 script=$2; shift 2
  printf '%s\n' "$script" > "$WORK/$name.script"
  python3 -c '
import subprocess, sys
out, err, how = sys.argv[1:4]
p = subprocess.Popen(sys.argv[4:], stdout=open(out, "wb"), stderr=open(err, "wb"))
open(how + ".pid", "w").write("%d\n" % p.pid)
code = p.wait()
open(how, "w").write("signal %d\n" % -code if code < 0 else "exit %d\n" % code)
' "$WORK/$name.out" "$WORK/$name.err" "$WORK/$name.how" $RUNNER "$BIN/q7frontend$EXE" --json --script "$WORK/$name.script" "$@" &
  PIDS+=($!)
  wait_for "$WORK/$name.how.pid" '[0-9]'
  STARTED=$(cat "$WORK/$name.how.pid")
  PIDS+=("$STARTED")
}
# end NAME PID SIGNAL: sends it and waits until the watcher says how it ended.
end() {
  kill "-$3" "$2"
  wait_for "$WORK/$1.how" . || echo "$1 did not end"
}
ended() { [ "$(cat "$WORK/$1.how" 2>/dev/null)" = "$2" ]; }
line() { strip < "$WORK/$1.out" | jq -c "select(.screen == $2)"; }

# On a screen: the list is shown, then the signal comes.
if [ -n "$RUNNER" ]; then
  start screen-INT "wait-lines 4
dump $WORK/screen-INT.dump
wait 60000" --headless --server "$SERVER"
  wait_for "$WORK/screen-INT.dump" controls || echo "the screen did not come up"
  end screen-INT "$STARTED" INT
  check "Ctrl+C on a screen: exit status 130" ended screen-INT "exit 130"
  check "Ctrl+C on a screen: its line says so" [ "$(line screen-INT 1 | jq -r .signal)" = SIGINT ]
  summary
  exit
fi
for signal in TERM INT; do
  name=screen-$signal
  start "$name" "wait-lines 4
dump $WORK/$name.dump
wait 60000" --headless --server "$SERVER"
  wait_for "$WORK/$name.dump" controls || echo "the screen of $name did not come up"
  end "$name" "$STARTED" "$signal"
done
check "SIGTERM on a screen: exit status 143" ended screen-TERM "exit 143"
check "SIGTERM on a screen: its line says so" \
  [ "$(line screen-TERM 1 | jq -r '.result + " " + .signal')" = "MODSTATE_NONE SIGTERM" ]
check "SIGTERM on a screen: the log says why it ends" grep -q 'SIGTERM: ending as closing the window does' "$WORK/screen-TERM.err"
check "SIGINT on a screen: exit status 130" ended screen-INT "exit 130"
check "SIGINT on a screen: its line says so" [ "$(line screen-INT 1 | jq -r .signal)" = SIGINT ]

# While it waits for a server: one that takes the connection and never answers.
python3 - "$WORK/mute.port" <<'MUTE' &
import socket, sys, time
s = socket.socket()
s.bind(("127.0.0.1", 0))
s.listen(4)
open(sys.argv[1], "w").write("%d\n" % s.getsockname()[1])
held = []
while True:
    c, _ = s.accept()
    held.append(c)
    open(sys.argv[1] + ".taken", "w").write("yes\n")
MUTE
MUTE_PID=$!
wait_for "$WORK/mute.port" '[0-9]'
start waiting "wait-lines 1" --headless --server "127.0.0.1:$(cat "$WORK/mute.port")" --request-timeout 60000
wait_for "$WORK/mute.port.taken" yes || echo "the front end did not connect"
end waiting "$STARTED" TERM
# A background job of a script ignores SIGINT, which stop would send it.
kill -TERM "$MUTE_PID"
check "SIGTERM while connecting: exit status 143" ended waiting "exit 143"
check "SIGTERM while connecting: no screen, so no line" [ ! -s "$WORK/waiting.out" ]
check "SIGTERM while connecting: the log says why it ends" grep -q 'SIGTERM: ending as closing the window does' "$WORK/waiting.err"

# Its own lobby: the teardown stops the server it hosts and ends as usual.
LOBBY_PORT=$(quiet_port)
start hosting "wait-lines 4
dump $WORK/hosting.dump
wait 60000" --headless --server lan --discover-address "127.0.0.1:$LOBBY_PORT" --games "$BIN/sample_games.txt"
wait_for "$WORK/hosting.dump" controls || echo "the lobby's screen did not come up"
end hosting "$STARTED" TERM
check "SIGTERM with a lobby hosted here: exit status 143" ended hosting "exit 143"
check "SIGTERM with a lobby hosted here: its line says so" [ "$(line hosting 1 | jq -r .signal)" = SIGTERM ]

# In the window: SDL would make a signal a plain quit; the front end's own watch gets it first.
if command -v Xvfb > /dev/null 2>&1; then
  source "$(dirname "$0")/../window/xvfb_lib.sh"
  if start_xvfb; then
    SDL_VIDEODRIVER=x11 start window "wait-lines 4
dump $WORK/window.dump
wait 60000" --server "$SERVER"
    wait_for "$WORK/window.dump" controls || echo "the window's screen did not come up"
    end window "$STARTED" TERM
    check "SIGTERM in the window: exit status 143" ended window "exit 143"
    check "SIGTERM in the window: its line says so" [ "$(line window 1 | jq -r .signal)" = SIGTERM ]
  else
    echo "FAILED: Xvfb did not start"
    failed=$((failed + 1))
  fi
else
  echo "skipped: the window's case (no Xvfb)"
fi

summary
