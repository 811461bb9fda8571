#!/usr/bin/env bash
# Builds the threaded tests and the conformance suite with ThreadSanitizer in its own build folder
# (without the tests' counting allocator, whose global operator new clashes with the sanitizer's)
# and runs them: every data race between the audio, main and helper threads fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${LUMORA_TSAN_BUILD:-build-tsan}
jobs=${LUMORA_JOBS:-6}
# Warnings are the main build's concern (optimised GCC adds false array-bounds ones here), and GCC
# cannot see fences (the groove offsets pair one with their sequence counter), which it warns about.
# glibc's debugging symbols name its internal frames, which the suppressions match.
bash scripts/install-deps.sh libc6-dbg
tsan="-fsanitize=thread -fno-omit-frame-pointer -Wno-tsan"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMORA_SANITIZE=OFF -DLUMORA_WERROR=OFF \
      -DLUMORA_BUILD_BENCH=OFF -DLUMORA_COUNT_ALLOCATIONS=OFF -DCMAKE_CXX_FLAGS="$tsan" \
      -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread" -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=thread" \
      -DCMAKE_MODULE_LINKER_FLAGS="-fsanitize=thread" >/dev/null
# Set before the build: the build runs tools (the artwork generator, test discovery) under it.
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/scripts/tsan.supp}
# The test programs whose tests run threads, and the conformance suite with its subjects.
programs="test_platform test_framework test_engine_core test_engine_content test_engine_sequencers
          test_engine_instruments_sampleplayers test_engine_sequencers_randomizers
          test_product_dsp test_product_plugin test_shell_gui"
# shellcheck disable=SC2086
cmake --build "$build" -j "$jobs" --target $programs test_conformance lumora_test_plugin LumoraMax
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
failed=0
for p in $programs; do
  # The allocation counter's own tests need the counting allocator.
  "$build/tests/$p" --gtest_brief=1 --gtest_filter='-AllocCounter.*' || { echo "tsan: $p failed"; failed=1; }
done
# The canaries allocate on the audio thread on purpose and count on the counting allocator.
"$build/tests/test_conformance" --gtest_brief=1 --gtest_filter='Subjects/*' || { echo "tsan: conformance failed"; failed=1; }
exit $failed
