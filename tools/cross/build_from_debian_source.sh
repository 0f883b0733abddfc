#!/usr/bin/env bash
# Cross-builds one library for 32-bit Windows from Debian's source package of it.
#
#   build_from_debian_source.sh PACKAGE PREFIX [CONFIGURE-ARGS...]
#
# Fetches the source package with `apt-get source` (the deb-src entries come
# from `./run deps`), runs its autotools configure for i686-w64-mingw32 with
# CONFIGURE-ARGS, and installs headers and static libraries under PREFIX.
# Q7_CROSS_MAKE_DIR names the one folder of the source tree to build and
# install, for packages whose other folders (tests, tools) need more than the
# library does; Q7_CROSS_MAKE_TARGETS and Q7_CROSS_INSTALL_TARGETS name make's
# targets there (by default all and install), for a folder that also builds
# libraries and test programs we do not use.
# A stamp file PREFIX/.stamp-PACKAGE-VERSION marks a finished build: a second
# call with the same package version does nothing, so every prefix pays for a
# library once (cmake/Q7CrossPrefix.cmake keeps prefixes outside the clone).
# Q7_CROSS_JOBS is make's job count (./run passes its JOBS; every core by
# default). The source tree goes once the library is installed; its build
# log stays as PREFIX/.log-PACKAGE.
set -euo pipefail

[ $# -ge 2 ] || { echo "usage: $0 PACKAGE PREFIX [CONFIGURE-ARGS...]" >&2; exit 2; }
package=$1 prefix=$2
shift 2
host=${Q7_CROSS_HOST:-i686-w64-mingw32}
jobs=${Q7_CROSS_JOBS:-$(nproc 2>/dev/null || echo 2)}
[[ $jobs =~ ^[1-9][0-9]*$ ]] || { echo "$0: Q7_CROSS_JOBS must be a whole number, not '$jobs'" >&2; exit 2; }

# The source version apt would fetch: the stamp names it, so a newer Debian
# source rebuilds instead of reusing a stale library.
version=$(apt-cache showsrc "$package" 2>/dev/null | sed -n 's/^Version: //p' | head -1)
if [ -z "$version" ]; then
  echo "$0: no Debian source package '$package' is known to apt." >&2
  echo "  Add a 'Types: deb-src' entry for bookworm main and run apt-get update (./run deps does both)." >&2
  exit 1
fi
stamp="$prefix/.stamp-$package-$version"
if [ -f "$stamp" ]; then
  exit 0
fi

mkdir -p "$prefix"
work=$(dirname "$prefix")/src-$package
rm -rf "$work"
mkdir -p "$work"
log="$work/build.log"
echo "-- cross-building $package $version for $host into $prefix (log: $log)"
start=$(date +%s)
# Each step stops the build on failure: set -e does not apply inside a
# subshell whose status is tested.
step() { "$@" >>"$log" 2>&1 || { echo "$0: building $package failed at: $*; the last lines of $log:" >&2; tail -30 "$log" >&2; exit 1; }; }
cd "$work"
: >"$log"
# Only the upstream sources and Debian's patches: no build dependencies are
# installed, since the cross toolchain is what builds it.
step apt-get source --download-only "$package"
step dpkg-source --no-check -x ./*.dsc src
cd src
# Some upstream tarballs ship only configure.ac.
[ -x configure ] || step autoreconf -fi
step ./configure --host="$host" --prefix="$prefix" --disable-shared --enable-static "$@"
read -r -a make_targets <<<"${Q7_CROSS_MAKE_TARGETS:-all}"
read -r -a install_targets <<<"${Q7_CROSS_INSTALL_TARGETS:-install}"
step make -C "${Q7_CROSS_MAKE_DIR:-.}" -j"$jobs" "${make_targets[@]}"
step make -C "${Q7_CROSS_MAKE_DIR:-.}" "${install_targets[@]}"
rm -f "$prefix"/.stamp-"$package"-*
mv "$log" "$prefix/.log-$package"
cd "$prefix"
rm -rf "$work"
touch "$stamp"
echo "-- $package $version built in $(( $(date +%s) - start )) s"
