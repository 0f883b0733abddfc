#!/usr/bin/env bash
# The installed tree as an embedder and a user get it: `cmake --install` into a
# scratch prefix, an outside project built against its CMake package that loads
# the module and runs one screen, and the .deb unpacked into a scratch root.
#   install_test.sh BUILD_DIR
set -uo pipefail
BUILD=$1
HERE=$(cd "$(dirname "$0")" && pwd)
source "$HERE/../support/script_lib.sh" "$BUILD/bin"
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$BUILD/CMakeCache.txt")

prefix=$WORK/prefix
cmake --install "$BUILD" --prefix "$prefix" >"$WORK/install.log" 2>&1
check "cmake --install exits 0" test $? -eq 0
check "the programs are linked into bin/" test -x "$prefix/bin/q7frontend" -a -x "$prefix/bin/q7lanserver"
check "the CMake package is installed" test -f "$prefix/lib/cmake/Q7MultiLAN/Q7MultiLANConfig.cmake"
check "the manual pages are installed, compressed" \
  test -s "$prefix/share/man/man1/q7frontend.1.gz" -a -s "$prefix/share/man/man1/q7lanserver.1.gz"
# NAME says what the program does (what whatis and apropos show), and the
# pages have their EXAMPLES and FILES.
man_sections_ok() {
  local program page status=0
  for program in q7frontend q7lanserver; do
    page=$(gzip -dc "$prefix/share/man/man1/$program.1.gz")
    grep -A1 '^\.SH NAME' <<<"$page" | tail -1 | grep -qE "^$program \\\\- [a-z].{20,}" ||
      { echo "  $program: NAME reads '$(grep -A1 '^\.SH NAME' <<<"$page" | tail -1)'"; status=1; }
    grep -qi 'manual page for' <<<"$page" && { echo "  $program: NAME is help2man's placeholder"; status=1; }
    for section in EXAMPLES FILES; do
      grep -q "^\.SH $section" <<<"$page" || { echo "  $program: no $section section"; status=1; }
    done
  done
  return $status
}
check "the manual pages have a real NAME line, EXAMPLES and FILES" man_sections_ok
check "the licence and the copyright are installed" test -s "$prefix/share/doc/q7multilan/copyright"
check "the installed front end reports its version" \
  test "$("$prefix/bin/q7frontend" --version)" = "q7frontend $version"
# An empty entry in a library search path means the current folder, where
# anyone could leave a library for the programs to load.
search_paths_ok() {
  local file paths status=0
  for file in "$@"; do
    [ -f "$file" ] && [ "$(head -c 4 "$file" | od -An -c | tr -d ' ')" = '177ELF' ] || continue
    paths=$(readelf -d "$file" | sed -n 's/.*Library r[un]*path: \[\(.*\)\]/\1/p')
    if [ -n "$paths" ] && [ "$paths" != '$ORIGIN' ]; then echo "  $file searches $paths"; status=1; fi
  done
  return $status
}
if command -v readelf >/dev/null; then
  check "installed programs and libraries look for libraries only beside themselves" \
    search_paths_ok "$prefix"/lib/q7multilan/* "$prefix"/bin/*
  check "so do those in the build tree" search_paths_ok "$BUILD"/bin/*
fi
tour=$(cd "$WORK" && "$prefix/bin/q7frontend" --headless --script "$prefix/lib/q7multilan/demo_tour.txt" 2>&1)
check "the installed front end plays the demo tour" grep -q '^screen 3: MODSTATE_CANCEL' <<<"$tour"

# This machine's defaults beside the program, as the .deb links them from
# /etc: "server = lan" makes a plain start look for a LAN server (here only
# on loopback, where one of this test's own answers) and join it.
"$BIN/q7lanserver" --listen 127.0.0.1:0 --name "Install Test" 2> "$WORK/lan-server.log" &
PIDS+=($!)
wait_for "$WORK/lan-server.log" 'listening on'
lan_port=$(grep -o 'listening on 127.0.0.1:[0-9]*' "$WORK/lan-server.log" | grep -o '[0-9]*$')
printf 'server = lan\n' > "$prefix/lib/q7multilan/q7frontend.conf"
printf 'wait-lines 0\nclick 91 549\n' > "$WORK/leave-lan.script"
(cd "$WORK" && XDG_CONFIG_HOME="$WORK/no-player-settings" "$prefix/bin/q7frontend" --discover-address "127.0.0.1:$lan_port" \
   --headless --script "$WORK/leave-lan.script") > "$WORK/lan.out" 2> "$WORK/lan.err"
check "with this machine's defaults saying server = lan, a plain start joins the LAN's server" \
  grep -q 'found the LAN server "Install Test"' "$WORK/lan.err"
rm "$prefix/lib/q7multilan/q7frontend.conf"
if [ -f "$BUILD/bin/Q7WinSdl.so" ]; then
  printf 'click 91 549\n' > "$WORK/leave.script"
  (cd "$WORK" && "$prefix/bin/q7frontend" --headless --screenshot "$WORK/installed.png" --script "$WORK/leave.script") \
    >"$WORK/shot.log" 2>&1
  check "the installed front end draws through its window library" test -s "$WORK/installed.png"
fi

embed=$WORK/embed
cmake -S "$HERE/embed" -B "$embed" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >"$WORK/embed.log" 2>&1 &&
  cmake --build "$embed" >>"$WORK/embed.log" 2>&1
built=$?
check "an outside project builds against find_package(Q7MultiLAN)" test $built -eq 0
[ $built -eq 0 ] || cat "$WORK/embed.log"
check "it loads the installed module and runs one screen" "$embed/embed_screen"

if command -v cpack >/dev/null && command -v dpkg-deb >/dev/null; then
  (cd "$BUILD" && cpack -G DEB -B "$WORK/package") >"$WORK/cpack.log" 2>&1
  deb=$(ls "$WORK"/package/*.deb 2>/dev/null | head -1)
  check "cpack makes a .deb" test -n "$deb"
  [ -n "$deb" ] || tail -20 "$WORK/cpack.log"
  root=$WORK/root
  [ -n "$deb" ] && dpkg-deb -x "$deb" "$root"
  check "the .deb's q7frontend runs from a scratch root" \
    test "$("$root/usr/bin/q7frontend" --version 2>&1)" = "q7frontend $version"
  check "the .deb's q7lanserver runs from a scratch root" \
    test "$("$root/usr/bin/q7lanserver" --version 2>&1)" = "q7lanserver $version"
  if [ -f "$BUILD/bin/Q7WinSdl.so" ]; then
    check "the .deb holds the window library" test -f "$root/usr/lib/q7multilan/Q7WinSdl.so"
    check "the .deb depends on SDL for it" bash -c "dpkg-deb -f '$deb' Depends | grep -q libsdl2"
  fi
else
  echo "skipped the .deb: cpack or dpkg-deb missing"
fi
summary
