/*
 * Turns a chunked settings file into an orbQvsData and back. The reader loads the whole file,
 * steps from chunk to chunk by the size field, and decodes the values once the walk has ended. The
 * writer encodes the values first, then sends each chunk through one lambda that shares a buffer
 * and a success flag.
 */
#include "shell/orbQvsFile.h"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "engine/content/ZxFile.h"

namespace {

// Each byte is widened before its shift, so a first byte of 0x80 or more never reaches the sign
// bit of an int.
uint32_t be32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

} // namespace

orbQvsData* orbQvsReader::read(const char* path) {
    status_ = Status::Ok;
    stopOffset_ = 0;
    std::unique_ptr<Orb::Zx::ZxFile_stdio> file(Orb::Zx::openStdioFile(path, false));
    // Read whole into memory: a file beyond 2 GiB is not one of ours.
    if (!file || file->size() > INT32_MAX) {
        status_ = Status::CannotOpen;
        return nullptr;
    }
    std::vector<uint8_t> bytes(size_t(file->size()));
    if (file->read(bytes.data(), file->size()) != file->size()) {
        status_ = Status::CannotOpen;
        return nullptr;
    }
    auto* data = new orbQvsData;
    data->addRef();
    const size_t total = bytes.size();
    size_t at = 0;
    while (at < total) {
        if (total - at < size_t(kQvsChunkHeaderBytes)) {
            status_ = Status::TruncatedHeader;
            break;
        }
        const uint8_t* h = bytes.data() + at;
        uint32_t size = be32(h);
        // Refused before it can move the walk: a size of 0 would keep it on the same header
        // forever.
        if (size < uint32_t(kQvsChunkHeaderBytes)) {
            status_ = Status::ChunkTooSmall;
            break;
        }
        // With 100 bytes left, a size of 100 passes and 101 stops the read.
        if (size > total - at) {
            status_ = Status::TruncatedPayload;
            break;
        }
        // A later chunk with the same id replaces the earlier payload. A size of 60 stores 4
        // bytes.
        if (be32(h + 8) == vendor_ && be32(h + 12) == product_)
            data->chunks[be32(h + 20)].assign(h + kQvsChunkHeaderBytes, h + size);
        at += size;
    }
    // Each break comes before the advance, so the offset is still that of the failing chunk's
    // header.
    if (status_ != Status::Ok)
        stopOffset_ = int64_t(at);
    data->decodeValues();
    return data;
}

std::string orbQvsReader::statusText() const {
    const char* what = "ok";
    switch (status_) {
    case Status::Ok:
        return "ok";
    case Status::CannotOpen:
        return "cannot open the file";
    case Status::ChunkTooSmall:
        what = "a chunk size below the header size";
        break;
    case Status::TruncatedHeader:
        what = "a truncated chunk header";
        break;
    case Status::TruncatedPayload:
        what = "a chunk larger than the rest of the file";
        break;
    }
    return std::string("read stopped at byte ") + std::to_string(stopOffset_) + ": " + what;
}

bool orbQvsWriter::write(orbQvsData* data, const char* path) {
    if (!data || !path || !*path)
        return false;
    data->encodeValues();
    Orb::Zx::ZxReplacingFile file;
    if (!file.open(path, nullptr))
        return false;
    bool ok = true;
    std::vector<uint8_t> chunk;
    auto put = [&](uint32_t id) {
        // The 32-bit size field counts the header as well, so the payload must leave room for
        // those 56 bytes.
        auto it = data->chunks.find(id);
        if (it != data->chunks.end() &&
            it->second.size() > size_t(UINT32_MAX) - size_t(kQvsChunkHeaderBytes)) {
            ok = false;
            return;
        }
        data->encodeChunk(id, chunk, vendor_, product_, true);
        ok = ok && std::fwrite(chunk.data(), 1, chunk.size(), file.file()) == chunk.size();
    };
    put(kQvsValuesChunk);
    for (const auto& [id, payload] : data->chunks)
        if (id != kQvsValuesChunk && ok)
            put(id);
    return ok && file.commit(nullptr);
}
