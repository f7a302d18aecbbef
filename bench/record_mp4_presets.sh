#!/bin/sh
# The MP4 encoder's settings by measurement: for each x264 preset/option set and CRF, the size of
# a minute of the demo at 1600 x 1200, the lowest luma PSNR over its pictures, and how many times
# faster than real time the encoding runs on 2 cores (taskset) and on all of them.
#
#   bench/record_mp4_presets.sh [RUO] [CORES]    (RUO: build/release/ruo; CORES: nproc)
#
# The source is ruo's own lossless recording of the minute (4206 retraces), which holds the
# scanout exactly; ffmpeg encodes it as the recorder does (4:2:0, BT.709, limited range, no
# B-frames, a key frame every 35 pictures) and compares each picture's luma with the lossless
# one's. The speed is ffmpeg's wall time less the time to decode and convert the source alone,
# so it is the encoder's; ruo's own figure for the chosen row is bench_record_speed's.
set -eu
RUO=${1:-build/release/ruo}
CORES=${2:-$(nproc)}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp data/ruo.kvf "$work/"
(cd "$work" && "$OLDPWD/$RUO" --frontend=headless --stop-after=4206 --record=ref.mp4 \
  --record-quality=lossless)
convert="scale=out_color_matrix=bt709:out_range=tv:flags=neighbor,format=yuv420p"

seconds() {  # wall seconds of a command
  start=$(date +%s.%N)
  "$@" >/dev/null 2>&1
  end=$(date +%s.%N)
  awk "BEGIN { print $end - $start }"
}
decode2=$(seconds taskset -c 0,1 ffmpeg -v error -i "$work/ref.mp4" -vf "$convert" -fps_mode passthrough -f null -)
decodeN=$(seconds ffmpeg -v error -i "$work/ref.mp4" -vf "$convert" -fps_mode passthrough -f null -)

printf '%-34s %4s %9s %9s %8s %8s\n' "preset, options" CRF "MB/min" "low dB" "x 2 cores" "x $CORES"
for row in "ultrafast||18" "ultrafast||28" \
           "ultrafast|cabac=1:ref=2|28" "ultrafast|cabac=1:ref=2|30" "ultrafast|cabac=1:ref=2|32" \
           "ultrafast|cabac=1:ref=2|34" "ultrafast|cabac=1:ref=2|38" "ultrafast|cabac=1:ref=2|40" \
           "ultrafast|cabac=1:ref=2|42" "ultrafast|cabac=1:ref=2:ipratio=1.8|30" \
           "ultrafast|cabac=1:ref=2:ipratio=1.8|34" "ultrafast|cabac=1:ref=2:ipratio=1.8|41" \
           "superfast||30" "superfast||34" "veryfast||30" \
           "veryfast||34" "veryfast||40" "medium||30"; do
  preset=${row%%|*}; rest=${row#*|}; params=${rest%%|*}; crf=${rest##*|}
  x264="bframes=0:keyint=35${params:+:$params}"
  encode() {
    $1 ffmpeg -v error -y -i "$work/ref.mp4" -vf "$convert" -fps_mode passthrough -c:v libx264 \
      -preset "$preset" -x264-params "$x264" -crf "$crf" -color_range tv -colorspace bt709 \
      "$work/out.mp4"
  }
  t2=$(seconds encode "taskset -c 0,1")
  tN=$(seconds encode "")
  size=$(stat -c %s "$work/out.mp4")
  # Picture by picture, paired by their order (the stamps are the same).
  ffmpeg -v quiet -i "$work/out.mp4" -i "$work/ref.mp4" -lavfi \
    "[0]settb=1/25,setpts=N,format=yuv420p[a];[1]settb=1/25,setpts=N,$convert[b];[a][b]psnr=stats_file=$work/psnr.log" \
    -f null - >/dev/null 2>&1
  low=$(sed -n 's/.*psnr_y:\([0-9.inf]*\).*/\1/p' "$work/psnr.log" | sort -g | head -1)
  printf '%-34s %4s %9.2f %9s %8.1f %8.1f\n' "$preset${params:+ $params}" "$crf" \
    "$(awk "BEGIN { print $size / 1000000 }")" "$low" \
    "$(awk "BEGIN { print 60 / ($t2 - $decode2) }")" "$(awk "BEGIN { print 60 / ($tN - $decodeN) }")"
done
