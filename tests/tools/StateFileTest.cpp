/*
 * Writes chunks to a state file, reads them back, and checks that damaged files and predictable
 * temporary names do no harm. The first test keeps the bytes of one good file and, for each case,
 * rewrites the same path with a few bytes changed or the end cut off, so each case starts from the
 * good file and not from the damage before it. The second runs two writers, for the state file and
 * the .qvs file, through the same checks in a folder of its own.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>

#include "framework/FourCC.h"
#include "shell/orbQvsFile.h"
#include "tools/host/PluginHost.h"

using namespace lumora::host;

namespace {

TEST(StateFile, RoundTripsAndRefusesDamagedFiles) {
    const std::string path =
        std::filesystem::temp_directory_path() / ("statefile_" + std::to_string(getpid()));
    std::vector<PluginInstance::Chunk> chunks(2);
    chunks[0].id = orb::fourCC("elck");
    chunks[0].payload = {1, 1, 1, 1};
    chunks[0].header.fVersion = 3;
    // This chunk has no payload, so the round trip also covers a size of zero.
    chunks[1].id = orb::fourCC("ArUI");
    std::string error;
    ASSERT_TRUE(writeStateFile(path, chunks, &error)) << error;
    std::vector<PluginInstance::Chunk> back;
    ASSERT_TRUE(readStateFile(path, &back, &error)) << error;
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[0].id, chunks[0].id);
    EXPECT_EQ(back[0].payload, chunks[0].payload);
    EXPECT_EQ(back[0].header.fVersion, 3);
    EXPECT_TRUE(back[1].payload.empty());

    std::ifstream in(path, std::ios::binary);
    const std::vector<char> good((std::istreambuf_iterator<char>(in)), {});
    // The cut comes first and the bytes are then laid over what is left, so a patch cannot
    // lengthen the file. The unnamed stream closes at the end of its statement, which puts the
    // bytes in the file before the next read.
    auto damaged = [&](size_t at, std::vector<uint8_t> bytes, size_t keep) {
        std::vector<char> b(good.begin(), good.begin() + long(std::min(keep, good.size())));
        for (size_t i = 0; i < bytes.size() && at + i < b.size(); ++i)
            b[at + i] = char(bytes[i]);
        std::ofstream(path, std::ios::binary).write(b.data(), std::streamsize(b.size()));
    };
    // The offsets follow the file's layout: magic at 0, version at 4, count at 8, the first
    // chunk's size at 12. Numbers are little-endian, so 00 10 00 00 is 4096, far more than the
    // file holds. A cut at 40 falls inside the first chunk's 56-byte header, which ends at 68; a
    // cut at 70 leaves two of its four payload bytes.
    struct Case {
        const char* what;
        size_t at;
        std::vector<uint8_t> bytes;
        size_t keep;
    } cases[] = {
        {"magic", 0, {'X'}, good.size()},
        {"version", 4, {9}, good.size()},
        {"huge count", 8, {0xFF, 0xFF, 0xFF, 0x7F}, good.size()},
        {"negative size", 12, {0xFF, 0xFF, 0xFF, 0xFF}, good.size()},
        {"size beyond file", 12, {0x00, 0x10, 0x00, 0x00}, good.size()},
        {"cut in header", 0, {}, 40},
        {"cut in payload", 0, {}, 12 + 56 + 2},
        {"empty", 0, {}, 0},
    };
    for (const Case& c : cases) {
        damaged(c.at, c.bytes, c.keep);
        // Starts with two chunks, so a reader that cleared or refilled the list before failing
        // would show in the size.
        std::vector<PluginInstance::Chunk> kept = back;
        error.clear();
        EXPECT_FALSE(readStateFile(path, &kept, &error)) << c.what;
        EXPECT_FALSE(error.empty()) << c.what;
        EXPECT_EQ(kept.size(), 2u) << c.what; // the caller's chunks are untouched
    }
    std::filesystem::remove(path);
    EXPECT_FALSE(writeStateFile("/nonexistent-dir/s.state", chunks, &error));
}

TEST(StateFile, WritersNeverFollowALinkPlantedAtATemporaryName) {
    const auto dir = std::filesystem::temp_directory_path() / ("statelink_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string victim = (dir / "victim").string();
    std::ofstream(victim) << "precious";
    std::vector<PluginInstance::Chunk> chunks(1);
    chunks[0].id = orb::fourCC("elck");
    chunks[0].payload = {1, 1, 1, 1};
    orb::RefPtr<orbQvsData> data(new orbQvsData);
    data->values = {0.5f};
    struct Case {
        const char* what;
        std::string path;
        std::function<bool(const std::string&)> write;
    } cases[] = {
        {"state file", (dir / "s.state").string(),
         [&](const std::string& p) { return writeStateFile(p, chunks, nullptr); }},
        {".qvs file", (dir / "p.qvs").string(),
         [&](const std::string& p) { return orbQvsWriter(orb::fourCC("Lmrp")).write(data.get(), p.c_str()); }},
    };
    // A writer that opened one of these names would write through the link and change the victim's
    // text.
    for (const Case& c : cases) {
        // The names a writer could predict: the one that used to be taken, and its neighbours.
        for (const char* suffix : {".tmp~", ".tmp", "~"})
            std::filesystem::create_symlink(victim, c.path + suffix);
        ASSERT_TRUE(c.write(c.path)) << c.what;
        std::ifstream in(victim);
        EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), "precious") << c.what;
        // symlink_status does not follow links, so a link left at the target would not pass as a
        // regular file.
        EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(c.path))) << c.what;
        EXPECT_EQ(std::filesystem::file_size(c.path) > 8, true) << c.what;
    }
    // Only the targets, the victim and the planted links: no temporary file is left.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 3 + 2 * 3);
    std::filesystem::remove_all(dir);
}

} // namespace
