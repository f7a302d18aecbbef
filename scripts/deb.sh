#!/usr/bin/env bash
# make deb: the Debian packages ruo and ruo-tools in BUILD, built as a distribution builds them:
# a build of their own, from an empty folder, with the prefix /usr and Debian's hardening flags
# (dpkg-buildflags), without the tests and benches (cpack builds all there is). SOURCE_DATE_EPOCH
# is the last commit's time unless the environment sets it, so that two builds of one commit are
# the same bytes (file times, man page dates, archive members). Then lintian, when it is
# installed. Usage: scripts/deb.sh BUILD JOBS [CMAKE FLAG]...
set -euo pipefail
build=$1 jobs=$2
shift 2
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH=$(git log -1 --format=%ct 2>/dev/null || true)
fi
if [ -n "$SOURCE_DATE_EPOCH" ]; then export SOURCE_DATE_EPOCH; else unset SOURCE_DATE_EPOCH; fi

rm -rf "$build"
flags() { DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get "$1"; }
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr -DRUO_TESTS=OFF \
  -DRUO_BENCH=OFF -DCMAKE_CXX_FLAGS="$(flags CPPFLAGS) $(flags CXXFLAGS)" \
  -DCMAKE_EXE_LINKER_FLAGS="$(flags LDFLAGS)" -DCMAKE_MODULE_LINKER_FLAGS="$(flags LDFLAGS)" \
  "$@" >/dev/null
cmake --build "$build" -j "$jobs" --target installed
rm -f "$build"/*.deb
(cd "$build" && cpack -G DEB >/dev/null)
for package in "$build"/*.deb; do
  scripts/deb_finish.sh "$package"
  echo "$package"
done
if command -v lintian >/dev/null; then
  lintian --fail-on error,warning "$build"/*.deb
fi
