#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer, UndefinedBehaviorSanitizer) and runs
# each one for a bounded time over its seed corpus. FUZZ_SECONDS sets the time per target (30).
# New inputs go to a scratch folder; the seed corpus in the repository is not changed. An input that
# runs over a minute counts as a hang.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh clang-14 libclang-rt-14-dev
seconds=${FUZZ_SECONDS:-30}
build=${LUMORA_FUZZ_BUILD:-build-fuzz}
CC=clang-14 CXX=clang++-14 cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DLUMORA_FUZZ=ON \
      -DLUMORA_BUILD_TESTS=OFF -DLUMORA_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j "$(nproc)"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/scripts/lsan.supp}
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
status=0
for exe in "$build"/tests/fuzz/fuzz_*; do
  [ -f "$exe" ] && [ -x "$exe" ] || continue
  name=$(basename "$exe"); name=${name#fuzz_}
  scratch=$(mktemp -d)
  corpus=tests/fuzz/corpus/$name
  echo "fuzzing $name for ${seconds}s"
  if ! "$exe" -max_total_time="$seconds" -timeout=60 -rss_limit_mb=4096 -max_len=1048576 \
        -print_final_stats=1 "$scratch" "$corpus" 2> "$scratch.log"; then
    tail -40 "$scratch.log"; status=1
  else
    grep -E 'stat::number_of_executed_units' "$scratch.log" | sed "s/^/  $name /"
  fi
  rm -rf "$scratch" "$scratch.log"
done
exit $status
