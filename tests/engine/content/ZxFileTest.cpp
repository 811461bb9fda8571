/*
 * Checks file access against real files: a stdio wrapper that reads and writes at its own
 * position, a path handler that opens names exactly as given, and a replacing file that leaves its
 * target alone until commit. A refused open returns null, and lastOpenFailure() then holds the
 * reason as text. The tests use mkfifo, umask and device paths, so they need a Unix-like system.
 */
#include "engine/content/ZxFile.h"

#include "tests/engine/content/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

using namespace Orb::Zx;
namespace fs = std::filesystem;

namespace {} // namespace

TEST(ZxFile, ReadIsClampedToTheMeasuredSizeAndKeepsItsOwnPosition) {
    zxtest::TempDir dir;
    std::string p = dir.write("a.bin", std::string(120, 'x'));
    std::unique_ptr<ZxFile_stdio> f(openStdioFile(p.c_str(), false));
    ASSERT_TRUE(f);
    EXPECT_EQ(f->size(), 120);
    EXPECT_EQ(f->position(), 0);
    char buf[200];
    struct Case {
        int32_t seekTo, ask, delivered, positionAfter;
    };
    // From position 90 of 120 a request for 100 delivers the remaining 30. Seeking to the very end
    // is allowed and reads nothing, and a zero or negative request leaves the position where it
    // was.
    for (Case c : {Case{90, 100, 30, 120}, Case{0, 50, 50, 50}, Case{120, 10, 0, 120}, Case{10, 0, 0, 10},
                   Case{10, -5, 0, 10}}) {
        ASSERT_TRUE(f->seek(c.seekTo));
        EXPECT_EQ(f->read(buf, c.ask), c.delivered) << c.seekTo << "+" << c.ask;
        EXPECT_EQ(f->position(), c.positionAfter);
    }
    EXPECT_FALSE(f->seek(-1));
}

TEST(ZxFile, WritingFollowsThePositionAndReportsSizeZero) {
    zxtest::TempDir dir;
    std::string p = (dir.path / "w.bin").string();
    {
        std::unique_ptr<ZxFile_stdio> f(openStdioFile(p.c_str(), true));
        ASSERT_TRUE(f);
        EXPECT_EQ(f->size(), 0);
        char header[44] = {};
        EXPECT_TRUE(f->write(header, 44));
        EXPECT_EQ(f->position(), 44);
        // The size of a file opened for writing stays 0 even after 44 bytes; position() is what
        // shows how much was written.
        EXPECT_EQ(f->size(), 0);
    }
    // Checked after the block has destroyed the file object, so no written bytes are still waiting
    // in a buffer.
    EXPECT_EQ(fs::file_size(p), 44u);
}

TEST(ZxFile, OpenRefusesWhatIsNotAReadableFile) {
    zxtest::TempDir dir;
    EXPECT_EQ(openStdioFile((dir.path / "missing").string().c_str(), false), nullptr);
    EXPECT_EQ(openStdioFile(nullptr, false), nullptr);
    EXPECT_EQ(openStdioFile("", false), nullptr);
    // Opening for writing creates a missing file but not the folders above it.
    EXPECT_EQ(openStdioFile((dir.path / "no/such/dir/x").string().c_str(), true), nullptr);
}

TEST(DefaultZxPathHandler, UsesPathsAsPlainData) {
    zxtest::TempDir dir;
    DefaultZxPathHandler handler;
    EXPECT_EQ(handler.lookupFolder("%Session"), nullptr);
    // Names that a shell or an expanding path layer would rewrite open exactly as written.
    for (std::string name : {"$HOME", "~", "*.wav", "%Session%", "a b;rm x", "`id`"}) {
        // The content repeats the name, so opening some other file by mistake would show in the
        // comparison below.
        std::string p = dir.write(name, "payload:" + name);
        char buffer[1024];
        // resolvePath works on the caller's buffer, so the path is copied into a writable one
        // first.
        std::snprintf(buffer, sizeof buffer, "%s", p.c_str());
        handler.resolvePath(buffer, sizeof buffer);
        EXPECT_EQ(std::string(buffer), p);
        std::unique_ptr<ZxFile> f(handler.openFile(buffer));
        ASSERT_TRUE(f) << name;
        std::string got(size_t(f->size()), '\0');
        EXPECT_EQ(f->read(got.data(), f->size()), f->size());
        EXPECT_EQ(got, "payload:" + name);
    }
    // A name that only exists after expansion does not open.
    EXPECT_EQ(handler.openFile("~/definitely-not-here-zx"), nullptr);
    EXPECT_EQ(handler.openFile((dir.path / "$NOPE").string().c_str()), nullptr);
}

TEST(ZxFile, OnlyRegularFilesOpenAndNothingBlocks) {
    zxtest::TempDir dir;
    const std::string fifo = (dir.path / "pipe").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (bool forWriting : {false, true}) {
        // Neither end has a partner: a blocking open would never return.
        EXPECT_EQ(openStdioFile(fifo.c_str(), forWriting), nullptr) << forWriting;
    }
    EXPECT_EQ(openStdioFile(dir.path.string().c_str(), false), nullptr);
    // Each reason is read straight after its own open, before the next attempt can replace it.
    EXPECT_EQ(lastOpenFailure(), "it is a folder");
    EXPECT_EQ(openStdioFile("/dev/zero", false), nullptr);
    EXPECT_EQ(lastOpenFailure(), "not a regular file");
    EXPECT_EQ(openStdioFile((dir.path / "none").string().c_str(), false), nullptr);
    EXPECT_EQ(lastOpenFailure(), "No such file or directory");
}

TEST(ZxReplacingFile, TheTargetChangesOnlyOnCommit) {
    zxtest::TempDir dir;
    const std::string target = (dir.path / "t.bin").string();
    // The temporary stream closes at the end of this statement, so "old" is on disk before the
    // target is read.
    std::ofstream(target) << "old";
    auto content = [&]() {
        std::ifstream in(target);
        return std::string((std::istreambuf_iterator<char>(in)), {});
    };
    {
        ZxReplacingFile f;
        std::string error;
        ASSERT_TRUE(f.open(target.c_str(), &error)) << error;
        std::fputs("new", f.file());
        EXPECT_EQ(content(), "old");
    } // abandoned: removed
    EXPECT_EQ(content(), "old");
    ZxReplacingFile f;
    ASSERT_TRUE(f.open(target.c_str(), nullptr));
    std::fputs("new", f.file());
    ASSERT_TRUE(f.commit(nullptr));
    EXPECT_EQ(content(), "new");
    // umask can only be read by setting it, so it is set to 0 and put back at once. With a mask of
    // 022 the expected mode is 0644.
    const mode_t mask = umask(0);
    umask(mask);
    struct stat st {};
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask); // the mode of any new file, not a private one
    // A single entry in the folder shows that neither the abandoned nor the committed run left a
    // working file behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path), {}), 1);
    std::string error;
    // The same object can be opened again after a commit.
    EXPECT_FALSE(f.open((dir.path / "no/such/t.bin").string().c_str(), &error));
    EXPECT_EQ(error, "No such file or directory");
    EXPECT_FALSE(f.open("/dev/null", &error)); // never renamed over a device
    EXPECT_EQ(error, "not a regular file");
}

// Positions and sizes are 64-bit: a sparse file beyond 4 GiB reports its size and is read at
// positions past 2 and 4 GiB.
TEST(ZxFile, SparseFileBeyondFourGiBIsReadAtItsFarPositions) {
    zxtest::TempDir dir;
    // 9 x 512 MiB is 4,831,838,208, above the 4,294,967,296 that 32 bits can count.
    const int64_t far = (int64_t(9) << 29); // 4.5 GiB
    const std::string p = dir.writeSized("sparse.bin", size_t(far) + 1); // last byte 'x'
    std::unique_ptr<ZxFile_stdio> f(openStdioFile(p.c_str(), false));
    ASSERT_TRUE(f) << lastOpenFailure();
    EXPECT_EQ(f->size(), far + 1);
    // Filled with ones so that a zero read from the file's gap differs from a byte never written.
    char buf[4] = {1, 1, 1, 1};
    ASSERT_TRUE(f->seek(far - 1));
    // Only two bytes remain from far - 1, a zero from the gap and the final 'x', so the request
    // for four is cut to two.
    EXPECT_EQ(f->read(buf, 4), 2);
    EXPECT_EQ(f->position(), far + 1);
    EXPECT_EQ(buf[0], 0);
    EXPECT_EQ(buf[1], 'x');
    // 3 GiB lies past the largest signed 32-bit value, and getting there is a seek backwards from
    // the end.
    ASSERT_TRUE(f->seek(int64_t(3) << 30));
    EXPECT_EQ(f->read(buf, 1), 1);
    EXPECT_EQ(buf[0], 0);
}
