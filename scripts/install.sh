#!/usr/bin/env bash
# make install: installs what the release build BUILD made into PREFIX (and DESTDIR, from the
# environment), with the record that make uninstall reads in PREFIX/share/ruo/install-record.txt.
# Run by its owner (or where there is no build yet), it configures BUILD for PREFIX when it was
# configured for another (and says so), builds only what is installed (not the tests or the
# benches), then installs. Run by another user (root after a user's `make build`), it writes
# nothing into BUILD: it installs what is there, or, when that was not built or not for PREFIX,
# says in one line what to run first. Usage: scripts/install.sh BUILD PREFIX JOBS [CMAKE FLAG]...
set -euo pipefail
build=$1 prefix=$2 jobs=$3
shift 3
cache=$build/CMakeCache.txt
configured_prefix=
if [ -f "$cache" ]; then
  configured_prefix=$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' "$cache")
fi

if [ -e "$build" ]; then owner=$(stat -c %u "$build"); else owner=$(stat -c %u .); fi
if [ "$owner" != "$(id -u)" ]; then
  who=$(id -nu "$owner" 2>/dev/null || echo "user $owner")
  if [ ! -f "$build/installed.stamp" ]; then
    echo "make install: $build is not built; run 'make build' as $who first" >&2
    exit 1
  fi
  if [ "$configured_prefix" != "$prefix" ]; then
    echo "make install: $build is $who's build for $configured_prefix;" \
         "run 'make build PREFIX=$prefix' as $who first" >&2
    exit 1
  fi
else
  if [ -n "$configured_prefix" ] && [ "$configured_prefix" != "$prefix" ]; then
    echo "make install: $build was configured for $configured_prefix; configuring it for $prefix" >&2
  fi
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" "$@" >/dev/null
  cmake --build "$build" -j "$jobs" --target installed
fi
exec cmake -DCMAKE_INSTALL_PREFIX="$prefix" -DRUO_INSTALL_RECORD=ON -P "$build/cmake_install.cmake"
