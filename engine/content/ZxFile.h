#pragma once
// Byte files with an explicit position and the path handler through which the content store
// resolves paths and opens files. Paths are plain data: nothing here expands variables, globs,
// tildes or shell syntax; a path names exactly the file the run-time library opens.
#include <cstdint>
#include <cstdio>
#include <string>

namespace Orb::Zx {

// A byte file with an explicit position. Positions, sizes and counts are 64-bit signed, so files
// beyond 4 GiB (RF64, Wave64) are reached; what a reader takes into memory is bounded by the
// reader, not here.
class ZxFile {
public:
    // [any thread] Closes the file.
    virtual ~ZxFile() = default;
    // [any thread] Size in bytes.
    virtual int64_t size() = 0;
    // [any thread] Current position.
    virtual int64_t position() = 0;
    // [any thread] Moves to an absolute position; false when refused.
    virtual bool seek(int64_t offset) = 0;
    // [any thread] Reads up to count bytes; answers the bytes delivered.
    virtual int64_t read(void* buffer, int64_t count) = 0;
    // [any thread] Writes count bytes; true when all were written.
    virtual bool write(const void* data, int64_t count) = 0;
};

// A file over the run-time library's buffered file access.
class ZxFile_stdio : public ZxFile {
public:
    // Adopts an open run-time file; size is the measured size (0 for a file being written).
    ZxFile_stdio(std::FILE* file, int64_t size) : size_(size), file_(file) {}
    ~ZxFile_stdio() override;
    ZxFile_stdio(const ZxFile_stdio&) = delete;
    ZxFile_stdio& operator=(const ZxFile_stdio&) = delete;

    // The size measured at open; writing does not change it.
    int64_t size() override { return size_; }
    // The position kept by read, write and seek (the run-time library is not asked).
    int64_t position() override { return position_; }
    // 64-bit positions through fseeko.
    bool seek(int64_t offset) override;
    // Clamps the count to what remains before the measured size.
    int64_t read(void* buffer, int64_t count) override;
    // Advances the position by count, so after writing a file from its start position() is its
    // length.
    bool write(const void* data, int64_t count) override;
    // Flushes and closes the run-time file; false when anything buffered could not be written.
    // The destructor closes too, but cannot report.
    bool close();

private:
    int64_t position_ = 0;
    int64_t size_ = 0;
    std::FILE* file_ = nullptr;
};

// [any thread] Opens a file for reading ("rb", size measured at once) or writing ("wb", size 0);
// null when the run-time library cannot open it. Any size opens; callers that read a file whole
// bound what they take. The path is used exactly as given. The caller owns the result. Only regular files open: a folder,
// a FIFO or a device is refused without blocking (opening a FIFO would wait for its writer).
ZxFile_stdio* openStdioFile(const char* path, bool forWriting);

// [any thread] Why the last openStdioFile or ZxReplacingFile::open of this thread failed, in a
// few words for a message ("No such file or directory", "not a regular file").
std::string lastOpenFailure();

// A file written under a unique name beside its target and renamed over the target only when
// commit succeeds, so that a failed or abandoned write never touches an existing file. The
// temporary file is created exclusively (mkstemp: a planted file or link at its name is never
// followed or reused), takes the mode a new file would get, and is removed when not committed.
// [any thread] (one object is used by one thread at a time)
class ZxReplacingFile {
public:
    ZxReplacingFile() = default;
    ~ZxReplacingFile();
    ZxReplacingFile(const ZxReplacingFile&) = delete;
    ZxReplacingFile& operator=(const ZxReplacingFile&) = delete;

    // Creates the temporary file. False with the system's reason in *error when the target's
    // folder cannot take it or the target exists and is not a regular file (or a link).
    bool open(const char* target, std::string* error);
    // The open file (64-bit positions through fseeko/ftello), null before open.
    std::FILE* file() const { return file_; }
    // The temporary file's name while there is one, else empty.
    const std::string& temporaryPath() const { return temp_; }
    // Flushes and closes the file and renames it over the target. False with the reason in
    // *error; the temporary file is then removed and the target untouched.
    bool commit(std::string* error);
    // Closes and removes the temporary file, when there is one.
    void discard();

private:
    std::string target_, temp_;
    std::FILE* file_ = nullptr;
};

// How the content store reaches files.
class ZxPathHandler {
public:
    // [main thread]
    virtual ~ZxPathHandler() = default;
    // [main thread] May rewrite an absolute path in place within capacity bytes.
    virtual void resolvePath(char* buffer, int capacity) = 0;
    // [main thread] Opens a file for reading; null on failure; the caller owns the file.
    virtual ZxFile* openFile(const char* path) = 0;
    // [main thread] Path of a named location such as "%Session", or null.
    virtual const char* lookupFolder(const char* name) = 0;
};

// The path handler of every content store: paths stay as they are, files open with
// openStdioFile, no named folders.
class DefaultZxPathHandler : public ZxPathHandler {
public:
    void resolvePath(char*, int) override {}
    ZxFile* openFile(const char* path) override { return openStdioFile(path, false); }
    const char* lookupFolder(const char*) override { return nullptr; }
};

} // namespace Orb::Zx
