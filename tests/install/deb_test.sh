#!/usr/bin/env bash
# The Debian package as a distribution and an admin take it: lintian's
# verdict, the hardening of every program and library in it, its service
# unit checked by systemd-analyze, and the server started the way the unit
# starts it (its own user, the package's configuration, readiness told to a
# notify socket of this test's, its log as the journal gets it).
#   deb_test.sh BUILD_DIR
set -uo pipefail
BUILD=$1
HERE=$(cd "$(dirname "$0")" && pwd)
source "$HERE/../support/script_lib.sh" "$BUILD/bin"

for tool in cpack dpkg-deb readelf jq python3; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is missing"; exit 77; }
done
(cd "$BUILD" && cpack -G DEB -B "$WORK/package") >"$WORK/cpack.log" 2>&1
deb=$(ls "$WORK"/package/*.deb 2>/dev/null | head -1)
check "cpack makes the .deb" test -n "$deb"
[ -n "$deb" ] || { tail -20 "$WORK/cpack.log"; summary; exit 1; }
root=$WORK/root
dpkg-deb -x "$deb" "$root"

# --- lintian: no error and no warning (docs/packaging.md names the informational tags left)
if command -v lintian >/dev/null; then
  lintian --no-tag-display-limit "$deb" >"$WORK/lintian.txt" 2>&1
  check "lintian finds no error or warning in the .deb" bash -c "! grep -E '^(E|W): ' '$WORK/lintian.txt'"
  grep -E '^(E|W): ' "$WORK/lintian.txt"
else
  echo "skipped lintian: it is not installed (./run deps installs it)"
fi

# --- hardening, read from each shipped ELF file
imports() { readelf --dyn-syms -W "$1" | awk '$7 == "UND" { sub(/@.*/, "", $8); print $8 }'; }
hardened() {
  local file status=0 name
  for file in "$@"; do
    name=${file#"$root"}
    if [ -n "$(readelf -lW "$file" | grep INTERP)" ] && ! readelf -hW "$file" | grep 'Type:.*DYN' > /dev/null; then
      echo "  $name is a program but not position independent"; status=1
    fi
    readelf -lW "$file" | grep GNU_RELRO > /dev/null || { echo "  $name has no RELRO segment"; status=1; }
    readelf -dW "$file" | grep -E '\(FLAGS\).*BIND_NOW|\(FLAGS_1\).*NOW' > /dev/null || { echo "  $name binds lazily"; status=1; }
    imports "$file" | grep -x __stack_chk_fail > /dev/null || { echo "  $name has no stack protector"; status=1; }
  done
  return $status
}
elves=()
while IFS= read -r -d '' file; do
  [ "$(head -c 4 "$file" | od -An -c | tr -d ' ')" = '177ELF' ] && elves+=("$file")
done < <(find "$root" -type f -print0)
check "the .deb holds its programs and libraries (${#elves[@]} ELF files)" test "${#elves[@]}" -ge 9
check "every one is PIE (programs), full RELRO with BIND_NOW, with the stack protector" hardened "${elves[@]}"
# The programs and the module call the checked C library functions; the
# libraries whose own code calls none of them show it in how they were built.
fortified() {
  local file status=0
  for file in "$root/usr/lib/q7multilan/q7frontend" "$root/usr/lib/q7multilan/q7lanserver" "$root/usr/lib/q7multilan/Q7MultiLAN.so"; do
    imports "$file" | grep -E '^__[a-z_]+_chk$' > /dev/null || { echo "  ${file#"$root"} calls no fortified function"; status=1; }
  done
  return $status
}
check "the programs and the module call fortified functions" fortified
built_fortified() {
  jq -r '.[] | select(.file | test("/(tests|bench|fuzz|tools)/") | not) |
         select((.command | test("-D_FORTIFY_SOURCE=2")) and (.command | test("-fstack-protector-strong")) | not) |
         "  " + .file' "$BUILD/compile_commands.json" | { ! grep .; }
}
check "every source of a shipped file is compiled with -D_FORTIFY_SOURCE=2 and the stack protector" built_fortified

# --- the configuration and the service
check "the configuration files are conffiles" \
  test "$(dpkg-deb -I "$deb" conffiles | sort | tr '\n' ' ')" = "/etc/q7multilan/q7frontend.conf /etc/q7multilan/q7lanserver.conf "
check "the package's q7frontend plays on the LAN by default" \
  test "$(readlink "$root/usr/lib/q7multilan/q7frontend.conf")" = /etc/q7multilan/q7frontend.conf -a \
       "$(grep -v '^#' "$root/etc/q7multilan/q7frontend.conf" | grep .)" = "server = lan"
unit=$root/lib/systemd/system/q7lanserver.service
check "the .deb holds q7lanserver.service" test -f "$unit"
exec_start=$(sed -n 's/^ExecStart=//p' "$unit")
if command -v systemd-analyze >/dev/null; then
  # The unit as installed, its program and configuration where this test unpacked them.
  mkdir -p "$WORK/units"
  sed "s|/usr/bin/|$root/usr/bin/|; s| /etc/| $root/etc/|" "$unit" > "$WORK/units/q7lanserver.service"
  systemd-analyze verify --man=no "$WORK/units/q7lanserver.service" >"$WORK/verify.txt" 2>&1
  verified=$?
  check "systemd-analyze verify accepts the unit without a remark" test $verified -eq 0 -a ! -s "$WORK/verify.txt"
  cat "$WORK/verify.txt"
fi
check "the unit reads the packaged configuration and reports readiness" \
  test "$exec_start" = "/usr/bin/q7lanserver --config /etc/q7multilan/q7lanserver.conf" -a \
       "$(sed -n 's/^Type=//p' "$unit")" = notify -a "$(sed -n 's/^DynamicUser=//p' "$unit")" = yes

# The unit's command line in the unpacked tree, as a user of its own (a
# number no account has, as DynamicUser gives) when this runs as root; on a
# free port, so that it runs beside anything else.
uid=-
if [ "$(id -u)" -eq 0 ]; then
  uid=61999
  chmod 755 "$WORK"
fi
read -r -a command <<<"${exec_start//\/usr\/bin\//$root/usr/bin/}"
command=("${command[@]//\/etc\//$root/etc/}")
# Its state folder, as StateDirectory= makes it: the service's own, 0700.
mkdir -m 0700 "$WORK/state"
[ "$uid" != - ] && chown "$uid:$uid" "$WORK/state"
STATE_DIRECTORY=$WORK/state python3 "$HERE/notify_listener.py" "$WORK/notify" "$uid" -- "${command[@]}" --listen 127.0.0.1:0 > "$WORK/service.json"
jq . "$WORK/service.json" >/dev/null 2>&1 || cat "$WORK/service.json"
field() { jq -r "$1" "$WORK/service.json"; }
check "the server tells the notify socket READY=1 with where it listens" \
  test "$(field '[.messages[] | select(test("^READY=1\nSTATUS=listening on 127.0.0.1:[0-9]+$"))] | length')" = 1
check "it takes connections once it said so" test "$(field .connected)" = true
check "SIGTERM: it says STOPPING=1 and exits 0" \
  test "$(field '[.messages[] | select(. == "STOPPING=1")] | length')" = 1 -a "$(field .code)" = 0
if [ "$uid" != - ]; then
  check "it runs as the user it was started as" test "$(field .user)" = "$uid"
fi
check "the unit gives it a state folder of its own" \
  test "$(sed -n 's/^StateDirectory=//p' "$unit")" = q7lanserver -a "$(sed -n 's/^StateDirectoryMode=//p' "$unit")" = 0700
check "its identity key is made in the state folder, for its user alone" \
  test "$(stat -c %a "$WORK/state/identity.key" 2>/dev/null)" = 600
check "its log names the identity and where its key is" \
  test "$(jq -r --arg f "$WORK/state/identity.key" '[.log[] | select(test("^<6>info  identity [0-9a-f]{4}(-[0-9a-f]{4}){5}, a new key made in ") and endswith($f))] | length' "$WORK/service.json")" = 1
check "its log, going to the journal, has the journal's level and no time of its own" \
  test "$(field '[.log[] | select(test("^<6>info  listening on 127.0.0.1:[0-9]+ with "))] | length')" = 1 -a \
       "$(field '[.log[] | select(test("^<[3467]>(error|warn |info |debug) ") | not)] | length')" = 0
summary
