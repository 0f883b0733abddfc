#!/usr/bin/env bash
# The player's settings file end to end: a plain start plays as the file says
# (name and server), its bad lines are named and left alone, a name the server
# would refuse is named escaped and not used, the command line overrides it, a
# headless run never writes it, a server it names that is out of reach is
# said to come from it, and a run in the window (under Xvfb) saves what
# its command line gave with every other line kept, in a file of its own in
# place of a link planted there, never through it.
# Usage: settings_e2e.sh BIN_DIR   (Linux: its folder follows XDG_CONFIG_HOME,
# which the Windows build's %APPDATA% under Wine does not)
set -u
source "$(dirname "$0")/../support/script_lib.sh" "$@"
source "$(dirname "$0")/../window/xvfb_lib.sh"

settings=$XDG_CONFIG_HOME/q7multilan/q7frontend.conf
mkdir -p "$(dirname "$settings")"

printf 'Harbour||open|\n' > "$WORK/games.txt"
start_server() {  # start_server NAME: a server of this test's; its port in PORT_NAME
  "$BIN/q7lanserver" --listen 127.0.0.1:0 --games "$WORK/games.txt" --identity "$WORK/server.key" > "$WORK/$1.log" 2>&1 &
  PIDS+=($!)
  wait_for "$WORK/$1.log" 'listening on' || { echo "FAILED: server $1 did not start"; cat "$WORK/$1.log"; exit 1; }
  printf -v "PORT_$1" '%s' "$(sed -n 's/.*listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$WORK/$1.log" | head -1)"
}
start_server one
start_server two

cat > "$settings" <<EOF
# Ada's settings, with a few mistakes
player = Ada
colour = blue
level = lots
server = 127.0.0.1:$PORT_one
EOF
cp "$settings" "$WORK/settings.before"

# Creates a game named after the run, which the server's log shows with its creator.
create_script() {
  printf '%s\n' "wait-lines 1" "type $1" "key Enter" "wait-lines 2" "click 91 549" > "$WORK/$1.script"
}
create_script Plain
run q7frontend --headless --script "$WORK/Plain.script" > "$WORK/plain.out" 2> "$WORK/plain.err"
check "a plain start plays on the settings' server as the settings' player" \
  grep -q 'create #[0-9]*: game [0-9]* "Plain" by "Ada"' "$WORK/one.log"
check "each bad line is named with its file and line, and ignored" \
  bash -c "grep -q '$settings:3: unknown key .colour.' '$WORK/plain.err' &&
           grep -q '$settings:4: level must be a number from 0 to 65535, not .lots.' '$WORK/plain.err'"
check "a headless run leaves the settings file as it was" cmp -s "$settings" "$WORK/settings.before"

# A name the server refuses would make every create fail: it is named by its
# line, shown escaped, and the run plays as the default player instead.
RLO=$'\xE2\x80\xAE'
printf 'player = Ada%s\nserver = 127.0.0.1:%s\n' "$RLO" "$PORT_one" > "$settings"
create_script Override
run q7frontend --headless --script "$WORK/Override.script" > "$WORK/override.out" 2> "$WORK/override.err"
check "a player's name with an override is named by its line, escaped, and not used" \
  grep -qF "$settings:1: the player's name holds a bidirectional control character, which the server refuses: 'Ada\\xE2\\x80\\xAE'; the line is ignored" "$WORK/override.err"
check "the override itself reaches no output" bash -c "! LC_ALL=C grep -qF '$RLO' '$WORK/override.err' '$WORK/override.out'"
check "and the game is created, by the default player" \
  grep -q 'create #[0-9]*: game [0-9]* "Override" by "Player"' "$WORK/one.log"
cp "$WORK/settings.before" "$settings"

create_script Given
run q7frontend --headless --script "$WORK/Given.script" --player Bea --server "127.0.0.1:$PORT_two" \
  > "$WORK/given.out" 2> "$WORK/given.err"
check "the command line overrides the settings file" grep -q 'create #[0-9]*: game [0-9]* "Given" by "Bea"' "$WORK/two.log"
check "and the headless run does not save it" cmp -s "$settings" "$WORK/settings.before"

create_script Games
run q7frontend --headless --script "$WORK/Games.script" --games "$WORK/games.txt" > "$WORK/games.out" 2> "$WORK/games.err"
check "--games plays on the embedded server, whatever server the settings name" \
  bash -c "grep -q 'MODSTATE_ENTER_GAME request=create game=\"Games\"' '$WORK/games.out' && ! grep -q '\"Games\"' '$WORK/one.log'"

# A server saved by a window run elsewhere, out of reach here: the error says
# which file named it and how to play elsewhere; one the command line names does not.
CLOSED=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
printf 'server = 127.0.0.1:%s\n' "$CLOSED" > "$settings"
run q7frontend --headless --script "$WORK/Plain.script" > "$WORK/gone.out" 2> "$WORK/gone.err"
echo $? > "$WORK/gone.rc"
check "a settings' server out of reach: exit 1" test "$(cat "$WORK/gone.rc")" = 1
check "a settings' server out of reach: the error names the file and what to do" \
  grep -qF "q7frontend: the address 127.0.0.1:$CLOSED came from $settings, where a run in the window saved it: to play elsewhere give --server HOST:PORT or --server lan, or change its line server = 127.0.0.1:$CLOSED" "$WORK/gone.err"
run q7frontend --headless --script "$WORK/Plain.script" --server "127.0.0.1:$CLOSED" > "$WORK/named.out" 2> "$WORK/named.err"
check "a server the command line names: no word of the settings" bash -c "! grep -q 'came from' '$WORK/named.err'"

if command -v Xvfb >/dev/null && [ -f "$BIN/Q7WinSdl.so" ] && start_xvfb; then
  # The window's notice says the same after its reason, and its Exit leaves.
  printf '%s\n' "dump $WORK/gone.dump" "click 480 350" > "$WORK/gone.script"
  SDL_VIDEODRIVER=x11 timeout 30 "$BIN/q7frontend" --script "$WORK/gone.script" > "$WORK/gone-window.out" 2> "$WORK/gone-window.err"
  check "window: the cannot-reach notice names the settings file" \
    test "$(jq -r .notice "$WORK/gone.dump")" = "Cannot reach the LAN server at 127.0.0.1:$CLOSED: Connection refused. The address 127.0.0.1:$CLOSED came from $settings, where a run in the window saved it: to play elsewhere give --server HOST:PORT or --server lan, or change its line server = 127.0.0.1:$CLOSED"
  cp "$WORK/settings.before" "$settings"

  # A link planted where the file was, to some other file of the player's.
  mv "$settings" "$WORK/elsewhere.conf"
  ln -s "$WORK/elsewhere.conf" "$settings"
  printf '%s\n' "wait-lines 1" "click 91 549" > "$WORK/leave.script"
  SDL_VIDEODRIVER=x11 timeout 60 "$BIN/q7frontend" --script "$WORK/leave.script" --player Cy --kind 4 \
    --server "127.0.0.1:$PORT_two" > "$WORK/window.out" 2> "$WORK/window.err"
  check "a run in the window saves what its command line chose, every other line kept" \
    test "$(cat "$settings")" = "# Ada's settings, with a few mistakes
player = Cy
colour = blue
level = lots
server = 127.0.0.1:$PORT_two
kind = 4"
  # Beside it only the servers played on, which every run keeps.
  check "and leaves no temporary file beside it" test "$(ls -A "$(dirname "$settings")" | tr '\n' ' ')" = "known_servers q7frontend.conf "
  check "the link planted there is now a file that the player alone can read" \
    test ! -L "$settings" -a "$(stat -c %a "$settings")" = 600
  check "and the file the link named is as it was" cmp -s "$WORK/elsewhere.conf" "$WORK/settings.before"
  create_script After
  run q7frontend --headless --script "$WORK/After.script" > "$WORK/after.out" 2> "$WORK/after.err"
  check "the next plain start plays where the window run chose, as its player" \
    grep -q 'create #[0-9]*: game [0-9]* "After" by "Cy"' "$WORK/two.log"
else
  echo "skipped the window run: no Xvfb or no window library"
fi
summary
