#!/usr/bin/env bash
# Bad input at the edges of the programs: command lines, --config files, the
# archive and its string table and images, games files, and servers that are
# no LAN servers.
# Each case must end with its documented exit code and say what is wrong on
# stderr; a crash, a hang or a sanitizer report fails it.
# Usage: bad_input.sh BIN_DIR [RUNNER]   (RUNNER: wine for the Windows build)
set -u
source "$(dirname "$0")/../support/script_lib.sh" "$@"

serve() {  # serve NAME PROGRAM ARGS...: in the background, its log in $WORK/NAME.log
  local name=$1 program=$2; shift 2
  $RUNNER "$BIN/$program$EXE" --listen 127.0.0.1:0 "$@" > "$WORK/$name.log" 2>&1 &
  PIDS+=($!)
  wait_for "$WORK/$name.log" "listening on" || { echo "FAILED: $program did not start"; cat "$WORK/$name.log"; exit 1; }
}
port_of() { strip < "$WORK/$1.log" | sed -n 's/.*listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' | head -n1; }

# A crash shows as a signal's exit code (or 124, the bound of timeout), or as a
# sanitizer's or Wine's report on stderr.
crashed() {
  local rc=$1 err=$2
  [ "$rc" -ge 124 ] && return 0
  grep -qE 'AddressSanitizer|LeakSanitizer|runtime error:|Unhandled (exception|page fault)' "$err"
}

# expect NAME CODE MESSAGE PROGRAM ARGS...: runs PROGRAM (bounded), which must
# exit with CODE and print MESSAGE on stderr without crashing.
expect() {
  local name=$1 code=$2 message=$3 program=$4; shift 4
  timeout 60 $RUNNER "$BIN/$program$EXE" "$@" > "$WORK/$name.raw" 2> "$WORK/$name.rawerr" < /dev/null
  local rc=$?
  strip < "$WORK/$name.raw" > "$WORK/$name.out"
  strip < "$WORK/$name.rawerr" > "$WORK/$name.err"
  if [ "$rc" = "$code" ] && { [ -z "$message" ] || grep -qF -- "$message" "$WORK/$name.err"; } &&
     ! crashed "$rc" "$WORK/$name.err"; then
    passed=$((passed + 1)); echo "ok: $name"
  else
    failed=$((failed + 1)); echo "FAILED: $name: exit $rc (expected $code), stderr:"; head -n 5 "$WORK/$name.err"
  fi
}
# err_has NAME TEXT...: every TEXT is on NAME's stderr.
err_has() {
  local name=$1 text; shift
  for text in "$@"; do grep -qF -- "$text" "$WORK/$name.err" || { echo "  missing: $text"; return 1; }; done
}
err_lacks() { ! grep -qE -- "$2" "$WORK/$1.err"; }
out_has() { grep -qF -- "$2" "$WORK/$1.out"; }
none_has() { ! grep -qF -- "$2" "$WORK/$1.out" "$WORK/$1.err"; }

# --- q7frontend: the command line ------------------------------------------
printf '%s\n' "wait 200" "click 91 549" > "$WORK/leave.script"
printf '%s\n' "wait 100" "wiggle 3" > "$WORK/unknown.script"
printf '%s\n' "click 91 x" > "$WORK/number.script"
SIXTEEN=abcdefghijklmnop
expect "frontend --server without a port" 2 '--server wants HOST:PORT' q7frontend --server nowhere
expect "frontend --server port 0" 2 "--server wants HOST:PORT with a port from 1 to 65535, or lan to find a server on the LAN, not '127.0.0.1:0'" \
  q7frontend --server 127.0.0.1:0
expect "frontend --server port too big" 2 "not '127.0.0.1:65536'" q7frontend --server 127.0.0.1:65536
expect "frontend --player empty" 2 '--player wants 1 to 15 bytes, not 0' q7frontend --player ""
expect "frontend --player of 16 bytes" 2 '--player wants 1 to 15 bytes, not 16' q7frontend --player "$SIXTEEN"
expect "frontend --kind past 16 bits" 2 "--kind must be a number from 0 to 65535, not '65536'" q7frontend --kind 65536
expect "frontend --level negative" 2 "--level must be a number from 0 to 65535, not '-1'" q7frontend --level -1
expect "frontend --level not a number" 2 "not 'high'" q7frontend --level high
expect "frontend --request-timeout under 100 ms" 2 "--request-timeout must be milliseconds from 100 to 60000, not '50'" q7frontend --request-timeout 50
expect "frontend --request-timeout past a minute" 2 "--request-timeout must be milliseconds from 100 to 60000, not '60001'" q7frontend --request-timeout 60001
expect "frontend unknown option" 2 "unknown option '--bogus'; see --help" q7frontend --bogus
expect "frontend --script without a value" 2 '--script needs a value' q7frontend --headless --script
expect "frontend --headless without a script" 2 '--headless needs --script FILE' q7frontend --headless
expect "frontend script missing" 2 "cannot read the script $WORK/none.script" \
  q7frontend --headless --script "$WORK/none.script"
expect "frontend script with an unknown command" 2 "line 2: unknown command 'wiggle'" \
  q7frontend --headless --script "$WORK/unknown.script"
expect "frontend script with a bad number" 2 "line 1: click: bad number 'x'" \
  q7frontend --headless --script "$WORK/number.script"
expect "frontend --games with --server" 2 'cannot be used with --server' \
  q7frontend --games "$WORK/games.txt" --server 127.0.0.1:39217

# --- text from outside, and --config files past their caps ---------------------
# Whatever a file or an argument holds, the message quotes it escaped: no
# escape sequence, bell or bidirectional override reaches the terminal.
ESC=$'\e' BEL=$'\a' RLO=$'\xE2\x80\xAE'
raw_free() {  # raw_free NAME: NAME's stderr holds none of them
  ! LC_ALL=C grep -qF -e "$ESC" -e "$BEL" -e "$RLO" "$WORK/$1.rawerr"
}
printf 'log-level = info\nplay%s[2Jer = x\n' "$ESC" > "$WORK/escape-name.conf"
expect "frontend --config with an escape sequence in a name" 2 \
  "--config $WORK/escape-name.conf: unknown option 'play\\x1B[2Jer'; see --help" \
  q7frontend --config "$WORK/escape-name.conf"
check "frontend --config with an escape sequence in a name: shown escaped" raw_free "frontend --config with an escape sequence in a name"
printf '# the player\nplayer = Ada%s%s\n' "$BEL" "$RLO" > "$WORK/override.conf"
expect "frontend --config with a bell and an override in the player" 2 \
  "--config $WORK/override.conf: line 2: --player holds a control character, which the server refuses in a player's name: 'Ada\\x07\\xE2\\x80\\xAE'" \
  q7frontend --config "$WORK/override.conf"
check "frontend --config with a bell and an override in the player: shown escaped" \
  raw_free "frontend --config with a bell and an override in the player"
printf 'listen = 127.0.0.1:0\nname = Up%sstairs\n' "$RLO" > "$WORK/server-override.conf"
expect "server --config with an override in its name" 2 "--config $WORK/server-override.conf: line 2: --name must be" \
  q7lanserver --config "$WORK/server-override.conf"
expect "frontend --server with an escape sequence in its host" 2 \
  "not 'evil\\x1B]0;owned\\x07.lan:4000' (not a host name or address: use letters, digits, dots and hyphens)" \
  q7frontend --server "evil$ESC]0;owned$BEL.lan:4000"
check "frontend --server with an escape sequence in its host: shown escaped" \
  raw_free "frontend --server with an escape sequence in its host"
{ printf 'player = '; head -c 5000 /dev/zero | tr '\0' x; echo; } > "$WORK/long-line.conf"
expect "frontend --config with a line past 4096 bytes" 2 "--config $WORK/long-line.conf: line 1 is longer than 4096 bytes" \
  q7frontend --config "$WORK/long-line.conf"
head -c 300000 /dev/zero | tr '\0' '#' > "$WORK/large.conf"
expect "server --config past 256 KiB" 2 "cannot read the --config file $WORK/large.conf: is larger than 256 KiB" \
  q7lanserver --config "$WORK/large.conf"
if [ -z "$RUNNER" ]; then
  # Neither is read: /dev/zero would grow the program without end, and a FIFO
  # nobody writes to would hold it (the bound of expect counts as a crash).
  expect "frontend --config naming the zero device" 2 "cannot read the --config file /dev/zero: is not a regular file" \
    q7frontend --config /dev/zero
  mkfifo "$WORK/config.fifo"
  expect "frontend --config naming a FIFO" 2 "cannot read the --config file $WORK/config.fifo: is not a regular file" \
    q7frontend --config "$WORK/config.fifo"
  expect "server --config naming a FIFO" 2 "cannot read the --config file $WORK/config.fifo: is not a regular file" \
    q7lanserver --config "$WORK/config.fifo"
fi

# --- servers that are no LAN servers -----------------------------------------
serve garbage q7faultserver --mode garbage
serve silent q7faultserver --mode silent
expect "frontend against a server that is no LAN server" 1 \
  "Cannot reach the LAN server at 127.0.0.1:$(port_of garbage): the server sent a broken frame" \
  q7frontend --server "127.0.0.1:$(port_of garbage)" --headless --script "$WORK/leave.script"
expect "frontend against a server that says nothing" 1 "the server did not answer in time" \
  q7frontend --server "127.0.0.1:$(port_of silent)" --headless --script "$WORK/leave.script"

# --- the archive ----------------------------------------------------------------
# Each case is a copy of the real archive with one thing broken; the embedded
# server serves, and the script dumps the screen and leaves.
archive() {  # archive NAME: a fresh copy of the archive in $WORK/NAME
  rm -rf "${WORK:?}/$1"
  cp -r "$BIN/data" "$WORK/$1"
}
STRINGS=GLOBAL/LANG/strings.txt
printf '%s\n' "wait 300" "dump $WORK/screen.dump" "click 91 549" > "$WORK/dump.script"
RENDERER=""
expect "frontend with the archive as shipped" 0 "" q7frontend --headless --script "$WORK/dump.script" --data "$BIN/data"
printf '%s\n' "wait 300" "screenshot $WORK/probe.png" "click 91 549" > "$WORK/probe.script"
if timeout 60 $RUNNER "$BIN/q7frontend$EXE" --headless --script "$WORK/probe.script" > /dev/null 2>&1 && [ -s "$WORK/probe.png" ]; then
  RENDERER=yes
  echo "note: this build draws; the image cases decode their files into screenshots"
fi
# The screen with the archive NAME: shown, dumped, screenshot where drawing is built.
screen_script() {
  {
    echo "wait 300"
    echo "dump $WORK/$1.dump"
    [ -n "$RENDERER" ] && echo "screenshot $WORK/$1.png"
    echo "click 91 549"
  } > "$WORK/$1.script"
}

expect "frontend --data missing" 1 "the archive folder $WORK/nowhere does not exist" \
  q7frontend --data "$WORK/nowhere" --headless --script "$WORK/leave.script"
printf 'not a folder\n' > "$WORK/archive-file"
expect "frontend --data naming a file" 1 "the archive $WORK/archive-file is not a folder" \
  q7frontend --data "$WORK/archive-file" --headless --script "$WORK/leave.script"

# A window with no display to show it on is refused, not opened unseen.
if [ -n "$RENDERER" ]; then
  saved_runner=$RUNNER
  RUNNER="env -u DISPLAY -u WAYLAND_DISPLAY $RUNNER"
  if [ -n "$saved_runner" ]; then
    # Wine without a display has no window to give the program.
    expect "frontend window without a display" 1 "cannot open the window" q7frontend
    expect "frontend window script without a display" 1 "cannot open the window" q7frontend --script "$WORK/leave.script"
  else
    expect "frontend window without a display" 1 "there is no display" q7frontend
    expect "frontend window script without a display" 1 "there is no display" q7frontend --script "$WORK/leave.script"
    # The display libraries that SDL would try write lines of their own (one
    # wants XDG_RUNTIME_DIR); the program's line is the only one.
    RUNNER="env -u DISPLAY -u WAYLAND_DISPLAY -u XDG_RUNTIME_DIR"
    expect "frontend window without a display or a runtime folder" 1 "there is no display" q7frontend
    nodisplay="$WORK/frontend window without a display or a runtime folder.err"
    check "frontend window without a display: stderr holds only the program's log line" \
      test "$(grep -c . "$nodisplay")" = 1 -a \
           "$(grep -cE '^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:.]{12}Z error q7frontend: cannot open the window' "$nodisplay")" = 1
  fi
  RUNNER=$saved_runner
fi

archive garbage-strings
head -c 6000 /dev/urandom > "$WORK/garbage-strings/$STRINGS"
screen_script garbage-strings
expect "string table of binary garbage" 0 "string table: line 1" \
  q7frontend --data "$WORK/garbage-strings" --headless --script "$WORK/garbage-strings.script"
check "string table of binary garbage: the screen still runs and leaves" out_has "string table of binary garbage" MODSTATE_CANCEL
check "string table of binary garbage: missing texts show as their index" grep -qF '"#5100"' "$WORK/garbage-strings.dump"

archive bad-lines
cat > "$WORK/bad-lines/$STRINGS" <<'TABLE'
# good and bad lines together
5100=Pick a Game
no equals sign here
=no index
abc=not a number
12345678901=index too long
-5=negative
5211=Name\tof it
TABLE
screen_script bad-lines
expect "string table with bad lines" 0 "string table: line 3: expected INDEX=TEXT; the line is skipped" \
  q7frontend --data "$WORK/bad-lines" --headless --script "$WORK/bad-lines.script"
check "string table with bad lines: each bad line is named" err_has "string table with bad lines" \
  'line 4: expected INDEX=TEXT' 'line 5: the index "abc" is not a number' \
  'line 6: the index "12345678901" is not a number' 'line 7: the index "-5" is not a number'
check "string table with bad lines: the good lines are used" grep -qF '"Pick a Game"' "$WORK/bad-lines.dump"
check "string table with bad lines: the good lines are not named" err_lacks "string table with bad lines" 'line (2|8):' 
check "string table with bad lines: its warnings are log lines with time and level" \
  grep -qE '^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:.]+Z warn +string table: line 3:' "$WORK/string table with bad lines.err"

archive not-images
find "$WORK/not-images" -iname '*.png' -exec sh -c 'printf "this is no picture\n" > "$1"' _ {} \;
screen_script not-images
expect "images that are not images" 0 "" \
  q7frontend --data "$WORK/not-images" --headless --script "$WORK/not-images.script"
check "images that are not images: the screen still runs and leaves" out_has "images that are not images" MODSTATE_CANCEL
check "images that are not images: the controls are all there" grep -qF '"Join a Game"' "$WORK/not-images.dump"

archive cut-images
find "$WORK/cut-images" -iname '*.png' -exec sh -c 'head -c 60 "$1" > "$1.cut" && mv "$1.cut" "$1"' _ {} \;
: > "$WORK/cut-images/GLOBAL/UI/CURSOR/ohand.png"
screen_script cut-images
expect "images cut short, one empty" 0 "" \
  q7frontend --data "$WORK/cut-images" --headless --script "$WORK/cut-images.script"
check "images cut short, one empty: the screen still runs and leaves" out_has "images cut short, one empty" MODSTATE_CANCEL

archive no-images
find "$WORK/no-images" -iname '*.png' -delete
screen_script no-images
expect "images missing" 0 "" q7frontend --data "$WORK/no-images" --headless --script "$WORK/no-images.script"
check "images missing: the screen still runs and leaves" out_has "images missing" MODSTATE_CANCEL
if [ -n "$RENDERER" ]; then
  for c in not-images cut-images no-images; do
    check "$c: the screen is drawn all the same" test -s "$WORK/$c.png"
  done
fi

# Without its string table the screen cannot start: the screen's result says
# so, and the program ends with 1 after it.
mkdir -p "$WORK/empty-archive"
expect "archive without a string table" 1 "has no string table" q7frontend --data "$WORK/empty-archive" --headless --script "$WORK/leave.script"
check "archive without a string table: the screen does not start" out_has "archive without a string table" MODSTATE_NONE
archive strings-folder
rm "$WORK/strings-folder/$STRINGS"
mkdir "$WORK/strings-folder/$STRINGS"
expect "string table that is a folder" 1 "has no string table" q7frontend --data "$WORK/strings-folder" --headless --script "$WORK/leave.script"
check "string table that is a folder: the screen does not start" out_has "string table that is a folder" MODSTATE_NONE

# --- games files, for the server and for the front end's embedded server ----------
cat > "$WORK/bad-games.txt" <<'GAMES'
# a comment, then one good game and a bad line of each kind
Good One||fine|
Too|Few
Way Too Long A Name||x|
Good One||the same name again|
Secret|averyverysecretword|x|
Short||x|Ann:1
Kind||x|Ann:x:1
Level||x|Ann:1:70000
Crowd||x|a:1:1,b:1:1,c:1:1,d:1:1,e:1:1,f:1:1,g:1:1,h:1:1,i:1:1,j:1:1,k:1:1,l:1:1,m:1:1,n:1:1,o:1:1,p:1:1,q:1:1
||no name|
Wordy||a description far too long for its field|
A|b|c|d|e
GAMES
printf 'Tab\there||x|\n' >> "$WORK/bad-games.txt"
expect "games file with bad lines" 2 "q7lanserver: not started: fix the games file" q7lanserver --games "$WORK/bad-games.txt"
check "games file with bad lines: each bad line is named" err_has "games file with bad lines" \
  'bad-games.txt:3: expected NAME|PASSWORD|DESCRIPTION' \
  "bad-games.txt:4: name 'Way Too Long A Name' is 19 bytes, more than 15" \
  "bad-games.txt:5: game name 'Good One' is used by an earlier line" \
  'bad-games.txt:6: password is 19 bytes, more than 15' \
  "bad-games.txt:7: player 1 'Ann:1' is not NAME:KIND:LEVEL" \
  "bad-games.txt:8: player 1 kind 'x' is not a number" \
  "bad-games.txt:9: player 1 level '70000' is not a number" \
  'bad-games.txt:10: 17 players, more than 16' \
  'bad-games.txt:11: name is empty' \
  'bad-games.txt:12: description' \
  'bad-games.txt:13: expected NAME|PASSWORD|DESCRIPTION' \
  'bad-games.txt:14: name holds a control character'
check "games file with bad lines: the good lines are not named" err_lacks "games file with bad lines" 'bad-games.txt:(1|2):' 
check "games file with bad lines: the password is not shown" none_has "games file with bad lines" averyverysecretword
expect "front end seeding from a games file with bad lines" 1 "bad-games.txt:3: expected NAME|PASSWORD|DESCRIPTION" \
  q7frontend --games "$WORK/bad-games.txt" --headless --script "$WORK/leave.script"
check "front end seeding from a games file with bad lines: every bad line is named, as the server names them" \
  err_has "front end seeding from a games file with bad lines" \
  $(for n in 4 5 6 7 8 9 10 11 12 13 14; do printf 'bad-games.txt:%s: ' "$n"; done)
check "front end seeding from a games file with bad lines: the password is not shown" \
  none_has "front end seeding from a games file with bad lines" averyverysecretword

head -c 6000 /dev/urandom > "$WORK/garbage-games.txt"
expect "games file of binary garbage" 2 "q7lanserver: not started: fix the games file" \
  q7lanserver --games "$WORK/garbage-games.txt"
for i in $(seq 1 1001); do echo "Game $i||d|"; done > "$WORK/many-games.txt"
expect "games file of 1001 games" 2 "many-games.txt:1001: more than 1000 games" q7lanserver --games "$WORK/many-games.txt"
head -c 5000000 /dev/zero | tr '\0' 'x' > "$WORK/huge-games.txt"
expect "games file past its size limit" 2 "larger than 4194304 bytes" q7lanserver --games "$WORK/huge-games.txt"
expect "games file missing" 2 "$WORK/none.txt: cannot open the games file" q7lanserver --games "$WORK/none.txt"
mkdir -p "$WORK/games-folder"
expect "games file that is a folder" 2 "q7lanserver: not started: fix the games file" \
  q7lanserver --games "$WORK/games-folder"

# --- q7lanserver: its identity key ------------------------------------------------
printf 'not a key\n' > "$WORK/not-a.key"
chmod 600 "$WORK/not-a.key"
expect "identity key file without a key" 2 "not-a.key is not an identity key file: line 1: expected" \
  q7lanserver --identity "$WORK/not-a.key"
if [ -z "$RUNNER" ]; then  # POSIX modes and links; Windows keeps its access lists
  printf 'ed25519-seed %064d\n' 0 > "$WORK/open.key"
  chmod 644 "$WORK/open.key"
  expect "identity key others may read" 2 "may be read or written by others (mode 0644): make it its owner's alone with chmod 600 $WORK/open.key" \
    q7lanserver --identity "$WORK/open.key"
  ln -s "$WORK/open.key" "$WORK/linked.key"
  expect "identity key that is a link" 2 "linked.key is a symbolic link" q7lanserver --identity "$WORK/linked.key"
  expect "identity key in a folder that is not there" 2 "the identity key cannot be made" \
    q7lanserver --identity "$WORK/no-folder/server.key"
fi

# --- q7lanserver: the command line --------------------------------------------------
expect "server --listen without a port" 2 "--listen wants ADDR:PORT with an IP address" q7lanserver --listen nowhere
expect "server --listen with a name" 2 "not 'localhost:5'" q7lanserver --listen localhost:5
expect "server --listen port too big" 2 "the port must be a number from 0 to 65535, not '70000'" \
  q7lanserver --listen 127.0.0.1:70000
expect "server --listen without a value" 2 "--listen needs a value" q7lanserver --listen
expect "server --max-clients 0" 2 "--max-clients must be a number from 1 to 100000, not '0'" q7lanserver --max-clients 0
expect "server --stall-timeout not a number" 2 "--stall-timeout must be milliseconds" q7lanserver --stall-timeout soon
expect "server --send-cap too small" 2 "--send-cap must be bytes from 65536" q7lanserver --send-cap 100
expect "server unknown option" 2 "unknown option '--bogus'" q7lanserver --bogus
expect "server stray argument" 2 "unexpected argument 'stray'" q7lanserver stray
expect "server --quiet with a value" 2 "--quiet takes no value" q7lanserver --quiet=yes
expect "server --games empty" 2 "--games needs a file name" q7lanserver --games=
serve taken q7lanserver
expect "server on a port in use" 1 "cannot listen on 127.0.0.1:$(port_of taken)" \
  q7lanserver --listen "127.0.0.1:$(port_of taken)"
check "server on a port in use: asks whether another server has it" \
  err_has "server on a port in use" "is another server using that port?"
# An address no interface of this machine has (a benchmarking one, never
# routed): the bind fails here, and nothing is sent.
if ! ip -o addr show 2>/dev/null | grep -q ' 198\.18\.0\.77/'; then
  expect "server on an address this machine lacks" 1 "this machine has no address 198.18.0.77" \
    q7lanserver --listen 198.18.0.77:0
  check "server on an address this machine lacks: says nothing of another server" \
    err_lacks "server on an address this machine lacks" "another server"
fi

# --- both programs: one wording for usage errors, exit 2 ---------------------------
# PROGRAM|ARGUMENTS|STDERR: the same mistake made to either program reads the same.
while IFS='|' read -r program args message; do
  [ -z "$program" ] && continue
  # shellcheck disable=SC2086  # the arguments are split on purpose
  expect "$program $args" 2 "$program: $message" $program $args
  check "$program $args: one line on stderr" test "$(wc -l < "$WORK/$program $args.err")" -eq 1
done <<'TABLE'
q7frontend|--bogus|unknown option '--bogus'; see --help
q7lanserver|--bogus|unknown option '--bogus'; see --help
q7frontend|stray|unexpected argument 'stray'; options start with --, see --help
q7lanserver|stray|unexpected argument 'stray'; options start with --, see --help
q7frontend|--player|--player needs a value; see --help
q7lanserver|--name|--name needs a value; see --help
q7frontend|--json=yes|--json takes no value
q7lanserver|--quiet=1|--quiet takes no value
q7frontend|--help=1|--help takes no value
q7lanserver|--version=2|--version takes no value
q7frontend|--log-level=loud|--log-level must be one of error, warn, info, debug, not 'loud'
q7lanserver|--log-level loud|--log-level must be one of error, warn, info, debug, not 'loud'
q7frontend|--kind=70000|--kind must be a number from 0 to 65535, not '70000'
q7lanserver|--threads=0|--threads must be a number from 1 to 64, not '0'
q7frontend|--server=nowhere|--server wants HOST:PORT
q7lanserver|--listen=nowhere|--listen wants ADDR:PORT
TABLE

summary
