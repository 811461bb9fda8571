#!/usr/bin/env bash
# Installs what is missing, builds everything with AddressSanitizer and UndefinedBehaviorSanitizer
# (warnings are errors) and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
# The audio tools write and check the audio-file matrix of the content tests.
bash scripts/install-deps.sh sox ffmpeg sndfile-programs libsndfile1-dev
build=${LUMORA_TEST_BUILD:-build-test}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DLUMORA_SANITIZE=ON -DLUMORA_WERROR=ON \
      -DLUMORA_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j "$(nproc)"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
cd "$build"
ctest -j "$(nproc)" --output-on-failure --timeout 600
