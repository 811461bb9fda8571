#pragma once
// The walk every registered module type goes through (the registry test and the conformance
// scenario share it): created by its type name, prepared at a rate and a block pattern, fed
// noise, MIDI and silence, every parameter swept through 0, 1, out of range and NaN, the silence
// tail brought to its end, and its state written, read into a fresh instance and written again.
// Each block is handed to a BlockCheck, which processes it and judges it: clean output, nothing
// allocated on the audio thread.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "engine/core/ZxModuleRegistry.h"

namespace lumora::test {

// The test name of a registry walk's instance: the type's name.
inline std::string typeName(const ::testing::TestParamInfo<std::string>& info) { return info.param; }

struct ModuleWalkMatrix {
    std::vector<double> rates;
    std::vector<int> blocks; // 0: random block sizes up to 1536
};
// 22.05, 44.1, 48, 88.2, 96, 192 kHz and 45678.9 Hz; blocks 1, 17, 64, 512, 1536 and random.
ModuleWalkMatrix fullModuleMatrix();
// 44.1 kHz, 45678.9 Hz and 192 kHz; blocks 17, 512 and random.
ModuleWalkMatrix reducedModuleMatrix();

// The registered types that have a create function, in registration order (the built-ins are
// registered first when nothing was).
std::vector<std::string> creatableModuleTypes();
// Those of the given kinds (ZxModuleKind values), in registration order.
std::vector<std::string> creatableModuleTypes(std::initializer_list<int> kinds);

// Processes one block into out (two channels of `frames` samples) when called.
using BlockRender = std::function<void(float* const* out, int frames)>;
// Runs a block and judges it.
using BlockCheck = std::function<::testing::AssertionResult(const BlockRender& render, int frames)>;
// The default judge: counts allocations and frees around the block, then wants every sample
// finite, not subnormal and at most 16 in magnitude.
::testing::AssertionResult checkBlock(const BlockRender& render, int frames);

// Walks the module type through the matrix, creating it by name through the registry (or with
// `create` when one is given: the canaries are not registered); the seed fixes the noise and the
// random block sizes. A failure names the type, rate, block and step.
::testing::AssertionResult walkModule(const std::string& type, const ModuleWalkMatrix& matrix, uint32_t seed,
                                      const BlockCheck& check = checkBlock,
                                      ZxModuleCreateFunction create = nullptr);

} // namespace lumora::test
