#!/usr/bin/env bash
# Builds the render path with clang's real-time sanitizer (clang-22) in its own build folder and
# runs the conformance scenarios: inside every audio-thread entry point marked nonblocking, an
# allocation, lock, sleep or file access is reported and fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh clang-22 libclang-rt-22-dev
build=${LUMORA_RTSAN_BUILD:-build-rtsan}
CC=clang-22 CXX=clang++-22 cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DLUMORA_BUILD_BENCH=OFF -DLUMORA_SANITIZE=OFF \
      -DCMAKE_CXX_FLAGS="-fsanitize=realtime -Wno-function-effects -Wno-perf-constraint-implies-noexcept" \
      -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=realtime" >/dev/null
cmake --build "$build" -j "${LUMORA_JOBS:-6}" --target test_conformance lumora_test_plugin LumoraMax
export RTSAN_OPTIONS=${RTSAN_OPTIONS:-halt_on_error=true:print_stats_on_exit=false}
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
# The canaries allocate on the audio thread on purpose; the sanitizer would stop at them. Each
# library gets a process of its own: this build's test program exports its symbols, and a second
# library loaded into it would bind to the first one's.
for subject in TestPlugin LumoraMax; do
  "$build"/tests/test_conformance --gtest_filter="Subjects/*/$subject"
done
# Every registered module type on its own, driven as a patch drives it.
"$build"/tests/test_conformance --gtest_filter="Modules/*"
