/*
 * Checks the preset file format by writing orbQvsData with orbQvsWriter, inspecting the bytes, and
 * loading them with orbQvsReader. A file is a row of chunks, each with a 56-byte big-endian header
 * whose first field is the chunk's total size; the values come first as "elck", then the other
 * chunks in id order. The reader keeps what it loaded before a damaged chunk and reports the
 * reason and offset. The data objects are reference counted, which shapes the fixture's helpers.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>
#include <vector>

#include "shell/orbQvsFile.h"

namespace {

const uint32_t kProduct = orb::fourCC("Lmrp");

std::vector<uint8_t> slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}
void spill(const std::filesystem::path& p, const std::vector<uint8_t>& b) {
    // The temporary stream closes at the end of the statement, so the bytes are on file before a
    // reader opens it.
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}
// Needs four bytes from the offset on; there is no bounds check, so callers test the size first
// where it matters.
uint32_t be32(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t(b[at]) << 24 | b[at + 1] << 16 | b[at + 2] << 8 | b[at + 3];
}

class QvsTest : public ::testing::Test {
protected:
    // The process id keeps test processes that run at the same time out of each other's directory.
    std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                ("qvstest_" + std::to_string(::getpid()));
    std::filesystem::path path = dir / "preset.qvs";
    void SetUp() override { std::filesystem::create_directories(dir); }
    void TearDown() override { std::filesystem::remove_all(dir); }

    orb::RefPtr<orbQvsData> fresh() {
        auto* d = new orbQvsData;
        // A new object starts with no uses; the RefPtr adds the first one, so nothing has to be
        // released here.
        return orb::RefPtr<orbQvsData>(d);
    }
    orb::RefPtr<orbQvsData> readBack(orbQvsReader& r) {
        orbQvsData* d = r.read(path.c_str());
        // Unlike a new object, the reader's result already carries one use. It must be wrapped
        // before that use is released, or the count would reach zero and delete the object.
        orb::RefPtr<orbQvsData> held(d);
        if (d)
            d->release(); // the reader's first use now lives in `held`
        return held;
    }
};

TEST_F(QvsTest, EmptyDataWritesOneValueChunkOfSixtyBytes) {
    orbQvsWriter w(kProduct);
    auto d = fresh();
    ASSERT_TRUE(w.write(d.get(), path.c_str()));
    auto b = slurp(path);
    ASSERT_EQ(b.size(), 60u);
    // 60 is the 56-byte header plus the 4-byte marker 1, 1, 1, 1 that opens a value list, even one
    // without values.
    EXPECT_EQ(be32(b, 0), 60u);
    EXPECT_EQ(be32(b, 4), 1u);
    EXPECT_EQ(be32(b, 8), orb::fourCC("Kqro"));
    EXPECT_EQ(be32(b, 12), kProduct);
    EXPECT_EQ(be32(b, 16), kProduct);
    EXPECT_EQ(be32(b, 20), orb::fourCC("elck"));
    EXPECT_EQ(std::vector<uint8_t>(b.begin() + 24, b.begin() + 56), std::vector<uint8_t>(32, 0));
    EXPECT_EQ(std::vector<uint8_t>(b.begin() + 56, b.end()), (std::vector<uint8_t>{1, 1, 1, 1}));
    // No temporary file may stay beside the finished preset.
    EXPECT_FALSE(std::filesystem::exists(path.string() + ".tmp~"));
}

TEST_F(QvsTest, ValuesAndChunksRoundTripInIdOrderAndDeterministically) {
    auto d = fresh();
    d->values = {0.0f, 0.5f, 1.0f};
    // Inserted in reverse id order on purpose; the file must still hold "chnk" before "zzzz".
    d->chunks[orb::fourCC("zzzz")] = {9, 9};
    d->chunks[orb::fourCC("chnk")] = {1, 2, 3};
    orbQvsWriter w(kProduct);
    ASSERT_TRUE(w.write(d.get(), path.c_str()));
    auto first = slurp(path);
    // elck (56 + 40), then chnk, then zzzz.
    EXPECT_EQ(be32(first, 0), 96u);
    // The second value's record: 56 header bytes, 4 marker bytes and one 12-byte record put it at
    // 72. It holds the characters "d_", two zero bytes and 0.5 as a big-endian double, 3F E0
    // followed by zeros.
    EXPECT_EQ(std::vector<uint8_t>(first.begin() + 72, first.begin() + 84),
              (std::vector<uint8_t>{0x64, 0x5F, 0, 0, 0x3F, 0xE0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(be32(first, 96 + 20), orb::fourCC("chnk"));
    // The "chnk" chunk takes 56 + 3 = 59 bytes, and the id sits 20 bytes into the next header.
    EXPECT_EQ(be32(first, 96 + 59 + 20), orb::fourCC("zzzz"));

    orbQvsReader r(kProduct);
    auto back = readBack(r);
    ASSERT_TRUE(back);
    EXPECT_EQ(r.status(), orbQvsReader::Status::Ok);
    EXPECT_EQ(back->values, (std::vector<float>{0.0f, 0.5f, 1.0f}));
    EXPECT_EQ(back->chunks.at(orb::fourCC("chnk")), (std::vector<uint8_t>{1, 2, 3}));
    ASSERT_TRUE(w.write(back.get(), path.c_str()));
    EXPECT_EQ(slurp(path), first); // save -> load -> save gives the same bytes
}

TEST_F(QvsTest, OtherProductsAreSkippedAndUnopenableFilesAnswerNull) {
    auto d = fresh();
    d->values = {0.25f};
    d->chunks[orb::fourCC("chnk")] = {1};
    ASSERT_TRUE(orbQvsWriter(orb::fourCC("Othr")).write(d.get(), path.c_str()));
    orbQvsReader r(kProduct);
    auto back = readBack(r);
    // A readable file with nothing for this product still gives an object, an empty one; null is
    // kept for a file that cannot be opened.
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->chunks.empty());
    EXPECT_TRUE(back->values.empty());

    EXPECT_EQ(r.read((dir / "missing.qvs").c_str()), nullptr);
    EXPECT_EQ(r.status(), orbQvsReader::Status::CannotOpen);
    // The writer does not create missing directories; it reports failure.
    EXPECT_FALSE(orbQvsWriter(kProduct).write(d.get(), (dir / "no" / "such" / "x.qvs").c_str()));
}

TEST_F(QvsTest, DamagedFilesStopAtTheLastGoodChunk) {
    auto d = fresh();
    d->values = {0.75f, 0.125f};
    d->chunks[orb::fourCC("chnk")] = std::vector<uint8_t>(20, 7);
    ASSERT_TRUE(orbQvsWriter(kProduct).write(d.get(), path.c_str()));
    const auto good = slurp(path);
    // Header, marker and two 12-byte records make 84, which is both the size of the value chunk
    // and the offset where "chnk" starts.
    const size_t elckSize = 56 + 4 + 24;

    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        orbQvsReader::Status status;
        bool hasChnk;
    };
    // Overwrites only the size field of the second chunk, high byte first, and leaves the first
    // chunk intact.
    auto withSize = [&](uint32_t size) {
        auto b = good;
        b[elckSize] = uint8_t(size >> 24);
        b[elckSize + 1] = uint8_t(size >> 16);
        b[elckSize + 2] = uint8_t(size >> 8);
        b[elckSize + 3] = uint8_t(size);
        return b;
    };
    // The second chunk is 56 + 20 = 76 bytes long. A size of 55 is one short of a header, the
    // header cut leaves 30 of 56 bytes, and the payload cut leaves 15 of 20; a partial payload is
    // dropped, not kept.
    const Case cases[] = {
        {"intact", good, orbQvsReader::Status::Ok, true},
        {"size below header", withSize(55), orbQvsReader::Status::ChunkTooSmall, false},
        {"size zero", withSize(0), orbQvsReader::Status::ChunkTooSmall, false},
        {"size beyond file", withSize(0xFFFFFFF0u), orbQvsReader::Status::TruncatedPayload, false},
        {"cut in header", std::vector<uint8_t>(good.begin(), good.begin() + elckSize + 30),
         orbQvsReader::Status::TruncatedHeader, false},
        {"cut in payload", std::vector<uint8_t>(good.begin(), good.end() - 5),
         orbQvsReader::Status::TruncatedPayload, false},
    };
    for (const Case& c : cases) {
        spill(path, c.bytes);
        orbQvsReader r(kProduct);
        auto back = readBack(r);
        ASSERT_TRUE(back) << c.what;
        EXPECT_EQ(r.status(), c.status) << c.what;
        EXPECT_EQ(back->values, (std::vector<float>{0.75f, 0.125f})) << c.what; // first chunk kept
        EXPECT_EQ(back->chunks.count(orb::fourCC("chnk")) == 1, c.hasChnk) << c.what;
        if (c.status != orbQvsReader::Status::Ok) {
            // The offset is the start of the damaged chunk, not the byte where reading failed.
            EXPECT_EQ(r.stopOffset(), int64_t(elckSize)) << c.what;
            EXPECT_NE(r.statusText().find("stopped"), std::string::npos) << c.what;
        }
    }
}

TEST(QvsValueForm, MalformedRecordsEndTheList) {
    // The encoded form is 4 + 3 * 12 = 40 bytes, so record n starts at 4 + 12 * n. Byte 16
    // therefore opens the second record, and spoiling it leaves one value, while byte 7 is the
    // first record's fourth byte, which the decoder ignores.
    std::vector<uint8_t> form = orbQvsData::encodeValueList({0.5f, 0.25f, 1.0f});
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        size_t expect;
    } cases[] = {
        {"whole", form, 3},
        {"partial last record", std::vector<uint8_t>(form.begin(), form.end() - 1), 2},
        {"bad second record", [&] { auto b = form; b[4 + 12] = 'x'; return b; }(), 1},
        {"any fourth byte", [&] { auto b = form; b[4 + 3] = 0x55; return b; }(), 3},
        {"no marker", [&] { auto b = form; b[0] = 0; return b; }(), 0},
        {"marker only", {1, 1, 1, 1}, 0},
        {"empty", {}, 0},
    };
    for (const Case& c : cases) {
        std::vector<float> out;
        orbQvsData::decodeValueList(c.bytes.data(), c.bytes.size(), out);
        EXPECT_EQ(out.size(), c.expect) << c.what;
    }
}

TEST(QvsRefcounted, LastReleaseDeletesAndMarksTheControlBlockDead) {
    auto* d = new orbQvsData;
    d->addRef();
    d->addRef();
    auto* block = d->controlBlock();
    // The block has its own count. Without this hold, reading it after the object's last release
    // could touch freed memory.
    block->retain();
    d->release();
    EXPECT_EQ(block->alive.load(), 1);
    d->release();
    EXPECT_EQ(block->alive.load(), 0);
    EXPECT_EQ(block->object.load(), nullptr);
    block->drop();
}

} // namespace
