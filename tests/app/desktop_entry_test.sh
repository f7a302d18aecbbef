#!/usr/bin/env bash
# The desktop entry as a desktop starts it: the build installed into a scratch prefix, the
# entry's Exec line run in the user's home folder (the working folder a launcher gives) by an
# unprivileged user (nobody, when the tests run as root) on a private X server; F12 in its window
# writes ruo-0001.png into that home folder, owned by that user.
# Usage: desktop_entry_test.sh BUILD_DIR CMAKE. Exit status 77 (skipped) without Xvfb or xdotool.
set -euo pipefail
build=$1 cmake=$2
for tool in Xvfb xdotool setpriv; do
  command -v "$tool" >/dev/null || { echo "$tool is not installed"; exit 77; }
done
fail() { echo "FAIL: $*" >&2; exit 1; }

scratch=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT
chmod 755 "$scratch"
prefix=$scratch/prefix
"$cmake" -DCMAKE_INSTALL_PREFIX="$prefix" -DRUO_INSTALL_RECORD=ON -P "$build/cmake_install.cmake" \
  >/dev/null
entry=$prefix/share/applications/ruo.desktop
! grep -q '^Path=' "$entry" || fail "the entry names a working folder: $(grep '^Path=' "$entry")"
exec_line=$(sed -n 's/^Exec=//p' "$entry")
read -ra program <<<"$exec_line"
[ "${program[0]}" = "$prefix/bin/ruo" ] || fail "Exec=$exec_line"

home=$scratch/home
mkdir -m 700 "$home"
as_user=()
if [ "$(id -u)" -eq 0 ]; then
  user=$(id -u nobody)
  chown "$user:$(id -g nobody)" "$home"
  as_user=(setpriv --reuid="$user" --regid="$(id -g nobody)" --clear-groups)
else
  user=$(id -u)
fi

# A private X server (no other client reaches it: no TCP, a display of its own).
Xvfb -displayfd 1 -nolisten tcp -ac -screen 0 800x600x24 >"$scratch/display" 2>"$scratch/xvfb.err" &
pids+=($!)
for _ in $(seq 100); do [ -s "$scratch/display" ] && break; sleep 0.1; done
[ -s "$scratch/display" ] || fail "Xvfb did not start: $(cat "$scratch/xvfb.err")"
display=:$(head -n1 "$scratch/display")

# As a launcher starts it: in the home folder, with the user's environment and no terminal.
(cd "$home" && exec env -i HOME="$home" DISPLAY="$display" PATH=/usr/bin:/bin \
   ASAN_OPTIONS=detect_leaks=0 "${as_user[@]}" "${program[@]}" </dev/null \
   >"$scratch/ruo.out" 2>"$scratch/ruo.err") &
pids+=($!)
# No window manager: the window is given the focus, then F12 is pressed until a screenshot
# appears (a press before the window reads its keys is lost).
for _ in $(seq 40); do
  DISPLAY=$display xdotool search --sync --name '^ruo$' windowfocus --sync key F12 >/dev/null 2>&1 || true
  [ -e "$home/ruo-0001.png" ] && break
  sleep 0.5
done
[ -e "$home/ruo-0001.png" ] || fail "no ruo-0001.png in the home folder; ruo said: $(cat "$scratch/ruo.err")"
[ "$(stat -c %u "$home/ruo-0001.png")" = "$user" ] || fail "ruo-0001.png is not the user's"
file "$home/ruo-0001.png" | grep -q 'PNG image data' || fail "ruo-0001.png is no PNG"
[ ! -s "$scratch/ruo.err" ] || fail "ruo said: $(cat "$scratch/ruo.err")"
echo "F12 wrote $home/ruo-0001.png as user $user"
