#!/usr/bin/env bash
# Builds the fuzz configuration, makes the seed corpora and runs every harness (or the ones
# named) for SECONDS each, all at once, one process per harness.
#
#   scripts/fuzz_run.sh SECONDS [HARNESS...]     harnesses: ruo_kvf inflate inflate_paths ruo_unzip
#
# Each harness grows build/fuzz/corpus-HARNESS; an input that crashes, hangs (-timeout=10) or
# breaks a check lands in build/fuzz/artifacts/HARNESS/ and the script fails. Logs are in
# build/fuzz/HARNESS.log.
set -euo pipefail

seconds=${1:?usage: scripts/fuzz_run.sh SECONDS [HARNESS...]}
shift
harnesses=("$@")
[ ${#harnesses[@]} -eq 0 ] && harnesses=(ruo_kvf inflate inflate_paths ruo_unzip)
cd "$(dirname "$0")/.."
build=build/fuzz

cmake -S . -B "$build" -DRUO_FUZZ=ON -DCMAKE_CXX_COMPILER=clang++ -DRUO_WINDOW=OFF \
  -DRUO_TESTS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "${JOBS:-8}" --target fuzzers >/dev/null
scripts/fuzz_seeds.sh "$build" >/dev/null

pids=()
for h in "${harnesses[@]}"; do
  mkdir -p "$build/corpus-$h" "$build/artifacts/$h"
  "$build/fuzz_$h" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$build/artifacts/$h/" "$build/corpus-$h" >"$build/$h.log" 2>&1 &
  pids+=($!)
done

failed=0
for i in "${!harnesses[@]}"; do
  h=${harnesses[$i]}
  if wait "${pids[$i]}"; then
    runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$build/$h.log" | grep -o '[0-9]*$' || true)
    echo "fuzz $h: ${seconds}s, ${runs:-?} executions, nothing found"
  else
    failed=1
    echo "fuzz $h: FOUND a problem; see $build/$h.log and $build/artifacts/$h/" >&2
    grep -E 'ERROR|fuzz check failed|Test unit written' "$build/$h.log" | head -5 >&2 || true
  fi
done
exit $failed
