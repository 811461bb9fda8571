#!/usr/bin/env bash
# Installs what is missing, builds everything with AddressSanitizer and UndefinedBehaviorSanitizer
# (warnings are errors) and runs every test.
#   scripts/test.sh             the sanitizer build (LUMORA_TEST_BUILD, default build-test)
#   scripts/test.sh --release   the optimised build users run, with its tests (LUMORA_RELEASE_BUILD,
#                               default build-rel): memory read before it is written shows there,
#                               not under the sanitizers, whose allocations come filled. The
#                               conformance program then also runs whole, as one process, so that
#                               its ending (the libraries and the GUI toolkit going down) is tried.
# LUMORA_JOBS sets the parallel build and test jobs (default: every core).
set -euo pipefail
cd "$(dirname "$0")/.."
# The audio tools write and check the audio-file matrix of the content tests; aubio, rubberband and
# soundstretch are the onset detector, pitch tracker and time stretchers the oracle tests compare
# with.
bash scripts/install-deps.sh sox ffmpeg sndfile-programs libsndfile1-dev aubio-tools rubberband-cli soundstretch
if [ "${1:-}" = "--release" ]; then
  build=${LUMORA_RELEASE_BUILD:-build-rel}
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DLUMORA_SANITIZE=OFF -DLUMORA_WERROR=ON \
        -DLUMORA_BUILD_BENCH=OFF >/dev/null
else
  build=${LUMORA_TEST_BUILD:-build-test}
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DLUMORA_SANITIZE=ON -DLUMORA_WERROR=ON \
        -DLUMORA_BUILD_BENCH=OFF >/dev/null
fi
cmake --build "$build" -j "${LUMORA_JOBS:-$(nproc)}"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
cd "$build"
ctest -j "${LUMORA_JOBS:-$(nproc)}" --output-on-failure --timeout 600
if [ "${1:-}" = "--release" ]; then
  tests/test_conformance --gtest_brief=1
fi
