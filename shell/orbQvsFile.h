#pragma once
// Reading and writing ".qvs" settings files: a sequence of chunks, each a 56-byte big-endian
// header (size including the header, version, vendor, product, product, chunk id, zero name)
// followed by its payload. The reader keeps the chunks of its vendor and product.
#include <cstdint>
#include <string>

#include "shell/orbQvsData.h"

// [main thread]
class orbQvsReader : public orb::refcounted {
public:
    enum class Status { Ok, CannotOpen, ChunkTooSmall, TruncatedHeader, TruncatedPayload };

    explicit orbQvsReader(uint32_t productId) : product_(productId) {}

    // The file's chunks of this vendor and product and the values of its 'elck' chunk; the
    // caller holds the first use (release it). Null when the file cannot be opened. A malformed
    // chunk (size below the header, or a header or payload cut short) ends the read at the last
    // good chunk: the data read so far is answered and status() says what stopped it.
    orbQvsData* read(const char* path);

    Status status() const { return status_; }
    // Byte offset of the chunk that stopped the read (0 when none).
    int64_t stopOffset() const { return stopOffset_; }
    // One line describing the status, for logs and the host program.
    std::string statusText() const;

private:
    uint32_t vendor_ = kQvsVendorId;
    uint32_t product_;
    Status status_ = Status::Ok;
    int64_t stopOffset_ = 0;
};

// [main thread]
class orbQvsWriter : public orb::refcounted {
public:
    explicit orbQvsWriter(uint32_t productId) : product_(productId) {}

    // Encodes the values into data's 'elck' chunk, then writes 'elck' first and every other
    // chunk in ascending id order to a temporary file beside path (a unique name, created
    // exclusively), which is renamed into place when every write and the close succeeded. False
    // (and path untouched) otherwise.
    bool write(orbQvsData* data, const char* path);

private:
    uint32_t vendor_ = kQvsVendorId;
    uint32_t product_;
};
