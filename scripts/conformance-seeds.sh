#!/usr/bin/env bash
# Runs the conformance scenarios that draw from the seed (random parameter settings, random block
# sizes, state round trips, damaged chunks) once per seed, in parallel, and prints every seed that
# fails with its first failure. Exits non-zero when any seed failed.
#   scripts/conformance-seeds.sh FIRST LAST    the seeds FIRST..LAST (CI runs 1 50)
#   scripts/conformance-seeds.sh --random N    N seeds drawn at random
# Uses the test build (LUMORA_TEST_BUILD, default build-test), building what it needs.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${LUMORA_TEST_BUILD:-build-test}
if [ "${1:-}" = "--random" ]; then
  count=${2:?"--random takes a number of seeds"}
  seeds=$(for _ in $(seq 1 "$count"); do echo $(( (RANDOM << 15 | RANDOM) + 1 )); done)
else
  seeds=$(seq "${1:-1}" "${2:-50}")
fi
if [ ! -f "$build/build.ninja" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DLUMORA_SANITIZE=ON -DLUMORA_WERROR=ON \
        -DLUMORA_BUILD_BENCH=OFF >/dev/null
fi
cmake --build "$build" -j "${LUMORA_JOBS:-6}" --target test_conformance lumora_test_plugin LumoraMax >/dev/null
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
filter='Subjects/Conformance.RandomBlockSizes*:Subjects/Conformance.Parameters/*:Subjects/Conformance.StateSaveLoadSave*:Subjects/Conformance.BadChunks*'
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
export build filter logs
run_seed() {
  if LUMORA_CONFORMANCE_SEED=$1 "$build"/tests/test_conformance --gtest_filter="$filter" >"$logs/$1.log" 2>&1; then
    echo "seed $1: ok"
  else
    echo "seed $1: FAILED: $(grep -m1 -E 'Failure|not clean|ERROR|error' "$logs/$1.log" -A3 | tr '\n' ' ' | cut -c1-300)"
  fi
}
export -f run_seed
echo "$seeds" | xargs -P "${LUMORA_JOBS:-6}" -I{} bash -c 'run_seed {}' | sort -t' ' -k2 -n | tee "$logs/summary"
failed=$(grep -c FAILED "$logs/summary" || true)
total=$(wc -l <"$logs/summary")
echo "conformance seeds: $failed of $total failed"
[ "$failed" -eq 0 ]
