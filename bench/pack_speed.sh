#!/usr/bin/env bash
# ruo-pack's speed and archive size, on inputs made here with ffmpeg:
#   - a 10 s 1080p clip at 25 fps (H.264), and the time to decode it alone;
#   - ten 4000 x 3000 photos (JPEG, noisy test pictures);
# then the archive of each against `zip -9` of the same member.
#
#   bench/pack_speed.sh [BUILD_DIR]     (default build/release; needs ffmpeg, zip, unzip)
set -euo pipefail

build=$(realpath "${1:-build/release}")
pack="$build/ruo-pack"
[ -x "$pack" ] || { echo "pack_speed: no $pack (make build first)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

echo "making the inputs in $work ..."
ffmpeg -loglevel error -f lavfi -i testsrc2=s=1920x1080:r=25:d=10 -pix_fmt yuv420p \
  -c:v libx264 -preset fast clip.mp4
mkdir photos
for i in $(seq 1 10); do
  ffmpeg -loglevel error -f lavfi -i "testsrc2=s=4000x3000:r=1:d=1,noise=alls=20:allf=t" \
    -frames:v 1 -q:v 2 "photos/photo$i.jpg"
done

seconds() {  # the best of three runs of the command, in seconds
  local best=
  for _ in 1 2 3; do
    local start end
    start=$(date +%s.%N)
    "$@" >/dev/null 2>&1
    end=$(date +%s.%N)
    best=$(echo "$start $end ${best:-9999}" | awk '{t = $2 - $1; print (t < $3 ? t : $3)}')
  done
  printf '%.3f s' "$best"
}

report() {  # NAME ARCHIVE
  rm -rf member && mkdir member && unzip -q -d member "$2"
  (cd member && zip -q -9 ../zip9.zip anim/ruo.ani)
  echo "$1: ruo-pack $(stat -c %s "$2") bytes, zip -9 of the same member $(stat -c %s zip9.zip) bytes"
  rm -f zip9.zip
}

echo "decoding the clip alone (ffmpeg -f null): $(seconds ffmpeg -loglevel error -i clip.mp4 -f null -)"
echo "packing the clip:                         $(seconds "$pack" clip.mp4 -o clip.kvf --force)"
echo "packing the photos:                       $(seconds "$pack" photos -o photos.kvf --force)"
report clip clip.kvf
report photos photos.kvf
"$pack" --dry-run clip.mp4 -o clip.kvf | head -1
"$pack" --dry-run photos -o photos.kvf | head -1

# --start seeks: 10 s taken from the start, the middle and the end of a 5-minute 720p clip (a key
# frame every 2 s) take about the same time; decoding from the beginning took 9 times as long at
# the end.
ffmpeg -loglevel error -f lavfi -i testsrc2=s=1280x720:r=30:d=300 -c:v libx264 -preset ultrafast \
  -g 60 long.mp4
for start in 0 140 280; do
  echo "packing 10 s from ${start} s of 5 minutes:    $(seconds "$pack" long.mp4 --start=$start --length=10 -o long.kvf --force)"
done
