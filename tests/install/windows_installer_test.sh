#!/usr/bin/env bash
# The Windows packages as a player gets them, under Wine in a prefix of this
# test's own: cpack makes the zip and the installer; the installer, run
# silently, puts the programs in Program Files with a Start-menu entry and an
# uninstaller; the installed q7frontend.exe plays the headless demo tour; the
# uninstaller, run silently, leaves no file behind.
#   windows_installer_test.sh BUILD_DIR   (the Win32 build's)
set -uo pipefail
BUILD=$1
HERE=$(cd "$(dirname "$0")" && pwd)
source "$HERE/../support/script_lib.sh" "$BUILD/bin" wine

for tool in cpack makensis wine wineboot wineserver i686-w64-mingw32-objdump python3; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is missing"; exit 77; }
done
(cd "$BUILD" && cpack -B "$WORK/package") >"$WORK/cpack.log" 2>&1
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$BUILD/CMakeCache.txt")
installer=$WORK/package/Q7MultiLAN-$version-win32.exe
zip=$WORK/package/Q7MultiLAN-$version-win32.zip
check "cpack makes the installer and the zip" test -s "$installer" -a -s "$zip"
[ -s "$installer" ] || { tail -30 "$WORK/cpack.log"; summary; exit 1; }
zip_ok() {
  python3 - "$zip" "Q7MultiLAN-$version-win32" <<'PY'
import sys, zipfile
names = set(zipfile.ZipFile(sys.argv[1]).namelist())
top = sys.argv[2] + "/"
want = ["bin/q7frontend.exe", "bin/q7lanserver.exe", "bin/Q7MultiLAN.dll", "bin/Q7WinSdl.dll",
        "bin/data/GLOBAL/LANG/strings.txt", "bin/demo_tour.txt", "LICENSE.txt", "COPYRIGHT.txt"]
missing = [w for w in want if top + w not in names]
outside = [n for n in names if not n.startswith(top)]
for line in ["  missing " + m for m in missing] + ["  outside its folder: " + o for o in outside]:
    print(line)
sys.exit(1 if missing or outside else 0)
PY
}
check "the zip holds the programs, the module, the archive and the licences in one folder" zip_ok

# A fresh prefix, no display, no add-on installers.
export WINEPREFIX=$WORK/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
wineboot -i >"$WORK/wineboot.log" 2>&1
wineserver -w
drive=$WINEPREFIX/drive_c
target='C:\Program Files\Q7MultiLAN'
folder="$drive/Program Files/Q7MultiLAN"

# /D comes last and takes the rest of the line, spaces and all.
timeout 300 wine "$installer" /S "/D=$target" >"$WORK/install.log" 2>&1
wineserver -w
check "the silent install puts the programs in Program Files" \
  test -f "$folder/bin/q7frontend.exe" -a -f "$folder/bin/Q7MultiLAN.dll" -a -f "$folder/bin/data/GLOBAL/LANG/strings.txt"
check "with an uninstaller" test -f "$folder/Uninstall.exe"
shortcuts() { find "$drive" -path '*Start Menu/Programs/Q7MultiLAN*' -name '*.lnk' 2>/dev/null; }
check "and a Start-menu entry for the front end" test -n "$(shortcuts | grep -i 'Q7MultiLAN.lnk')"
check "and an entry in the system's list of programs" grep -q 'Uninstall\\\\Q7MultiLAN' "$WINEPREFIX/system.reg"
pe_hardened() {
  local file status=0 flags count=0
  while IFS= read -r -d '' file; do
    count=$((count + 1))
    flags=$(i686-w64-mingw32-objdump -p "$file" | sed -n 's/^DllCharacteristics[[:space:]]*//p')
    # 0x40 DYNAMIC_BASE (a random load address), 0x100 NX_COMPAT (no code run from data)
    if (( (0x$flags & 0x140) != 0x140 )); then echo "  ${file#"$folder/"}: DllCharacteristics $flags"; status=1; fi
  done < <(find "$folder/bin" \( -name '*.exe' -o -name '*.dll' \) -print0 2>/dev/null)
  [ "$count" -ge 9 ] || { echo "  only $count programs and libraries installed"; status=1; }
  return $status
}
check "every installed program and library loads at a random address and runs no data" pe_hardened

# The installed front end, started as the Start-menu entry starts it, plays the tour.
(cd "$WORK" && timeout 120 wine "$target\\bin\\q7frontend.exe" --headless --script "$target\\bin\\demo_tour.txt") \
  > "$WORK/tour.raw" 2> "$WORK/tour.err"
strip < "$WORK/tour.raw" > "$WORK/tour.out"
check "the installed q7frontend.exe plays the headless tour" \
  test "$(grep -c '^screen [123]: ' "$WORK/tour.out")" = 3 -a \
       "$(grep -c 'outcome="accepted"\|outcome="created"' "$WORK/tour.out")" = 2
grep -q '^screen 3: MODSTATE_CANCEL' "$WORK/tour.out" || { cat "$WORK/tour.out"; tail -5 "$WORK/tour.err"; }

# The uninstaller copies itself away and runs from there: wineserver -w waits for it.
timeout 300 wine "$target\\Uninstall.exe" /S >"$WORK/uninstall.log" 2>&1
wineserver -w
left() { [ -d "$folder" ] && find "$folder" -mindepth 1 | sed 's/^/  left: /'; }
check "the silent uninstall leaves no file in the install folder" test -z "$(left)"
left
check "nor the Start-menu entry" test -z "$(shortcuts)"
wineserver -k 2>/dev/null
summary
