#!/usr/bin/env bash
# Adds to the Debian package PACKAGE (made by CPack) the control field that CPack cannot write:
# "Multi-Arch: foreign" (the package's programs serve any architecture's packages; nothing links
# against it). The control member is made again as CPack makes it, reproducibly (names sorted,
# owner root, the times of SOURCE_DATE_EPOCH or 0, gzip without a name or a time), and the
# package's members are put back in their order, as deterministic ar members.
# Usage: scripts/deb_finish.sh PACKAGE
set -euo pipefail
deb=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
mapfile -t members < <(ar t "$deb")
ar x "$deb"
control=${members[1]}
[ "$control" = control.tar.gz ] || { echo "deb_finish: $deb: no control.tar.gz" >&2; exit 1; }
mkdir control
tar -xzf control.tar.gz -C control
if ! grep -q '^Multi-Arch:' control/control; then
  sed -i '/^Architecture:/a Multi-Arch: foreign' control/control
fi
chmod 755 control
chmod 644 control/*
tar --sort=name --mtime="@${SOURCE_DATE_EPOCH:-0}" --owner=0 --group=0 --numeric-owner \
    --format=gnu -C control -cf - . | gzip -9n >control.tar.gz
rm -f "$deb"
ar rcD "$deb" "${members[@]}"
