#pragma once
// Byte files with an explicit position, and the one concrete file over the C run-time library's
// buffered files. The WAV and MIDI file writers and the MIDI file reader open files through
// openStdioFile.
#include <cstdint>
#include <cstdio>

namespace Orb::Zx {

// A byte file. Positions and sizes are 32-bit signed: files of 2 GiB and more are outside the
// model and refused by the writers.
class ZxFile {
public:
    virtual ~ZxFile() = default;
    virtual int32_t size() = 0;
    virtual int32_t position() = 0;
    virtual bool seek(int32_t offset) = 0;
    // Bytes delivered; never more than size() - position().
    virtual int32_t read(void* buffer, int32_t count) = 0;
    // True when all count bytes were written.
    virtual bool write(const void* data, int32_t count) = 0;
};

class ZxFile_stdio final : public ZxFile {
public:
    // Takes ownership of the open run-time file.
    ZxFile_stdio(std::FILE* file, int32_t size) : size_(size), file_(file) {}
    ~ZxFile_stdio() override;
    ZxFile_stdio(const ZxFile_stdio&) = delete;
    ZxFile_stdio& operator=(const ZxFile_stdio&) = delete;

    int32_t size() override { return size_; }
    int32_t position() override { return position_; }
    bool seek(int32_t offset) override;
    int32_t read(void* buffer, int32_t count) override;
    bool write(const void* data, int32_t count) override;
    // Flushes and closes the run-time file; false when anything buffered could not be written.
    // The destructor closes too, but cannot report.
    bool close();

private:
    int32_t position_ = 0;
    int32_t size_ = 0;
    std::FILE* file_ = nullptr;
};

// [any thread] Opens path with mode "wb" when forWriting, else "rb"; null when it cannot be
// opened (or, for reading, is 2 GiB or larger). A file opened for reading has its size measured.
ZxFile_stdio* openStdioFile(const char* path, bool forWriting);

} // namespace Orb::Zx
