// The stand-in REX library: its loop format (written, decoded, refused) and the entry points'
// contract.
#include "platform/rex/RexExports.h"
#include "platform/rex/RexLoop.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

using namespace platform::rex;

namespace {

// The slice count stays 0 here, yet the decoded header reports 2, so writeRexLoop takes the count
// from the slice list it is given.
RexLoopInfo stereoInfo() {
    return {2, 48000, 0, 100000, 95000, 15360 * 4, 3, 4, 24};
}

// Two slices of a stereo loop: 3 and 2 frames, left values 100 * frame, right their negatives.
std::vector<uint8_t> twoSliceLoop() {
    // Audio is interleaved and stored slice after slice: frames 0 to 2 belong to slice 0, frames 3
    // and 4 to slice 1. The position 7680 does not affect where a slice's audio lies.
    const std::vector<RexSliceInfo> slices = {{0, 3}, {7680, 2}};
    const std::vector<int16_t> audio = {100, -100, 200, -200, 300, -300, 400, -400, 500, -500};
    return writeRexLoop(stereoInfo(), slices, audio);
}

// Overwrites four bytes in little-endian order. The cast to unsigned makes negative values shift
// predictably, so -1 becomes four 0xFF bytes. There is no bounds check: at + 3 must lie inside the
// vector.
void put32(std::vector<uint8_t>& bytes, size_t at, int32_t value) {
    for (int i = 0; i < 4; ++i)
        bytes[at + size_t(i)] = uint8_t(uint32_t(value) >> (8 * i));
}

} // namespace

TEST(RexLoop, WrittenLoopDecodesWithItsFactsSlicesAndAudio) {
    const std::vector<uint8_t> file = twoSliceLoop();
    RexLoop loop;
    ASSERT_EQ(loop.decode(file.data(), int64_t(file.size())), kRexOk);
    const RexLoopInfo& info = loop.info();
    EXPECT_EQ(info.channels, 2);
    EXPECT_EQ(info.sampleRate, 48000);
    EXPECT_EQ(info.sliceCount, 2);
    EXPECT_EQ(info.tempo, 100000);
    EXPECT_EQ(info.sourceTempo, 95000);
    EXPECT_EQ(info.length, 15360 * 4);
    EXPECT_EQ(info.timeSignatureNumerator, 3);
    EXPECT_EQ(info.timeSignatureDenominator, 4);
    EXPECT_EQ(info.bitDepth, 24);
    RexSliceInfo slice{};
    ASSERT_TRUE(loop.slice(1, &slice));
    EXPECT_EQ(slice.position, 7680);
    EXPECT_EQ(slice.length, 2);
    EXPECT_FALSE(loop.slice(2, &slice));
    EXPECT_FALSE(loop.slice(-1, &slice));

    // The second slice rendered one frame longer than it is: its audio, then silence.
    float left[3] = {9, 9, 9}, right[3] = {9, 9, 9};
    // One pointer per channel. The buffers start at 9, so the zeros expected in the third frame
    // must have been written by render.
    float* outputs[2] = {left, right};
    ASSERT_TRUE(loop.render(1, 3, outputs));
    // 16-bit samples are scaled by 1/32768. Slice 1 begins at frame 3, whose left sample is 400,
    // giving about 0.0122.
    EXPECT_FLOAT_EQ(left[0], 400.0f / 32768.0f);
    EXPECT_FLOAT_EQ(right[0], -400.0f / 32768.0f);
    EXPECT_FLOAT_EQ(left[1], 500.0f / 32768.0f);
    EXPECT_EQ(left[2], 0.0f);
    EXPECT_EQ(right[2], 0.0f);
    EXPECT_FALSE(loop.render(2, 1, outputs));
    float* missing[2] = {left, nullptr};
    EXPECT_FALSE(loop.render(0, 1, missing));

    // Reading the header alone must agree with a full decode. memcmp compares every byte of the
    // struct, so a field filled in by only one of the two paths fails here.
    RexLoopInfo header{};
    EXPECT_EQ(RexLoop::readInfo(file.data(), int64_t(file.size()), &header), kRexOk);
    EXPECT_EQ(std::memcmp(&header, &info, sizeof info), 0);
}

TEST(RexLoop, DamagedFilesAreRefused) {
    struct Case {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> damage;
        int32_t result;
    };
    // A slice record is 8 bytes, position then length, so header + 4 is slice 0's length and
    // header + 12 is slice 1's. Raising the latter from 2 to 3 asks for 3 + 3 = 6 frames when only
    // 5 are stored. Missing audio is refused, but surplus bytes at the end are accepted.
    const Case cases[] = {
        {"not a loop", [](auto& b) { b[0] = 'X'; }, kRexFileCorrupt},
        {"version 0", [](auto& b) { put32(b, kFieldVersion, 0); }, kRexFileCorrupt},
        {"a later version", [](auto& b) { put32(b, kFieldVersion, 2); }, kRexFileTooNew},
        {"header shorter than its fields", [](auto& b) { put32(b, kFieldHeaderBytes, 40); }, kRexFileCorrupt},
        {"header past the end", [](auto& b) { put32(b, kFieldHeaderBytes, int32_t(b.size()) + 1); }, kRexFileCorrupt},
        {"no channels", [](auto& b) { put32(b, kFieldChannels, 0); }, kRexFileCorrupt},
        {"nine channels", [](auto& b) { put32(b, kFieldChannels, 9); }, kRexFileCorrupt},
        {"negative slice count", [](auto& b) { put32(b, kFieldSliceCount, -1); }, kRexFileCorrupt},
        {"slice count beyond the file", [](auto& b) { put32(b, kFieldSliceCount, 0x7FFFFFFF); }, kRexFileCorrupt},
        {"negative slice length", [](auto& b) { put32(b, kRexLoopHeaderBytes + 4, -1); }, kRexFileCorrupt},
        {"slice longer than the audio", [](auto& b) { put32(b, kRexLoopHeaderBytes + 12, 3); }, kRexFileCorrupt},
        {"last byte of audio missing", [](auto& b) { b.pop_back(); }, kRexFileCorrupt},
        {"bytes after the audio", [](auto& b) { b.push_back(0); }, kRexOk},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case damages a fresh copy, so one case's damage cannot hide another's result.
        std::vector<uint8_t> file = twoSliceLoop();
        c.damage(file);
        RexLoop loop;
        EXPECT_EQ(loop.decode(file.data(), int64_t(file.size())), c.result);
    }
    // Every cut short of the whole file is refused.
    const std::vector<uint8_t> file = twoSliceLoop();
    // Starts at 0 to cover empty input and stops before the full size, which decodes. Any refusal
    // code will do.
    for (size_t length = 0; length < file.size(); ++length) {
        RexLoop loop;
        EXPECT_NE(loop.decode(file.data(), int64_t(length)), kRexOk) << length;
    }
}

TEST(RexLoop, EntryPointsAnswerTheirCodes) {
    const std::vector<uint8_t> file = twoSliceLoop();
    const auto* bytes = reinterpret_cast<const char*>(file.data());
    const auto count = int32_t(file.size());

    // A non-null starting value lets the check below prove that a failed create clears the handle.
    // It is not a real loop and must not be used as one.
    RexHandle handle = reinterpret_cast<RexHandle>(&handle);
    EXPECT_EQ(REXCreate(&handle, bytes, count - 1, nullptr, nullptr), kRexFileCorrupt);
    EXPECT_EQ(handle, nullptr);
    ASSERT_EQ(REXCreate(&handle, bytes, count, nullptr, nullptr), kRexOk);
    ASSERT_NE(handle, nullptr);

    RexLoopInfo info{};
    // The caller passes the size of its own struct, and one that is too small is refused.
    EXPECT_EQ(REXGetInfo(handle, 35, &info), kRexInvalidArgument);
    EXPECT_EQ(REXGetInfo(handle, int32_t(sizeof info), &info), kRexOk);
    EXPECT_EQ(info.sliceCount, 2);
    EXPECT_EQ(REXGetInfo(nullptr, int32_t(sizeof info), &info), kRexInvalidArgument);
    RexSliceInfo slice{};
    EXPECT_EQ(REXGetSliceInfo(handle, 0, int32_t(sizeof slice), &slice), kRexOk);
    EXPECT_EQ(slice.length, 3);
    EXPECT_EQ(REXGetSliceInfo(handle, 2, int32_t(sizeof slice), &slice), kRexInvalidArgument);
    EXPECT_EQ(REXGetSliceInfo(handle, 0, 4, &slice), kRexInvalidArgument);

    float left[3], right[3];
    float* outputs[2] = {left, right};
    EXPECT_EQ(REXRenderSlice(handle, 0, 3, outputs), kRexOk);
    EXPECT_FLOAT_EQ(right[2], -300.0f / 32768.0f);
    EXPECT_EQ(REXRenderSlice(handle, 0, -1, outputs), kRexInvalidArgument);

    RexLoopInfo fromBuffer{};
    // Needs no handle, and takes the byte count before the data, the reverse of REXCreate.
    EXPECT_EQ(REXGetInfoFromBuffer(count, bytes, int32_t(sizeof fromBuffer), &fromBuffer), kRexOk);
    EXPECT_EQ(fromBuffer.sampleRate, 48000);
    EXPECT_EQ(REXGetInfoFromBuffer(10, bytes, int32_t(sizeof fromBuffer), &fromBuffer), kRexFileCorrupt);

    EXPECT_EQ(REXStartPreview(handle), kRexNotSupported);
    // Takes the handle's address so that it can null the caller's copy.
    REXDelete(&handle);
    EXPECT_EQ(handle, nullptr);
    REXDelete(&handle); // a cleared handle is harmless

    int32_t major = 0, minor = 0, revision = -1;
    REXGetLibraryVersion(&major, &minor, &revision);
    EXPECT_EQ(major, 1);
    // Requires at least 1.7.0: minor 7 with revision 0 gives 7000. If revision were left at its
    // initial -1, minor 7 would give 6999 and fail.
    EXPECT_GT(minor * 1000 + revision, 6999);
}
