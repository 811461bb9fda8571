/*
 * Opens regular files for reading or writing and replaces files in one step. Both ways check the
 * kind of file and leave the reason for a failed open in a per-thread text, to be read right after
 * the call. Replacement data goes to a temporary file beside the target, which a commit renames
 * over it; until then the target keeps its old content.
 */
#include "engine/content/ZxFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <vector>

namespace Orb::Zx {

namespace {

thread_local std::string tLastOpenFailure;

void noteFailure(int error) {
    tLastOpenFailure = std::strerror(error);
}

// Opens path as a regular file without blocking on a FIFO; -1 (reason noted) otherwise.
int openRegular(const char* path, bool forWriting) {
    const int flags = forWriting ? O_WRONLY | O_CREAT | O_TRUNC : O_RDONLY;
    // O_NONBLOCK keeps the open from waiting for the other end of a FIFO; it is cleared once the
    // file is known to be regular. An existing regular file opened for writing is emptied here.
    const int fd = ::open(path, flags | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) {
        noteFailure(errno);
        return -1;
    }
    struct stat st {};
    // Asks the descriptor rather than the path, so the file checked is the one that was opened.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        tLastOpenFailure = S_ISDIR(st.st_mode) ? "it is a folder" : "not a regular file";
        ::close(fd);
        return -1;
    }
    const int fl = fcntl(fd, F_GETFL);
    if (fl < 0 || fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0) {
        noteFailure(errno);
        ::close(fd);
        return -1;
    }
    return fd;
}

// The process's file-creation mask, read without changing it (umask() can only be read by
// setting it, which would race with files other threads create meanwhile).
mode_t processUmask() {
    constexpr mode_t kUsual = 022;
    std::FILE* status = std::fopen("/proc/self/status", "r");
    if (!status)
        return kUsual;
    char line[128];
    // Stays in use when no Umask line is found. A line with 0022 is read as octal and later gives
    // new files the mode 0644.
    unsigned mask = kUsual;
    while (std::fgets(line, sizeof(line), status))
        if (std::sscanf(line, "Umask: %o", &mask) == 1)
            break;
    std::fclose(status);
    return mode_t(mask & 0777);
}

} // namespace

std::string lastOpenFailure() {
    return tLastOpenFailure.empty() ? std::string("unknown error") : tLastOpenFailure;
}

ZxFile_stdio::~ZxFile_stdio() { close(); }

// A second call returns true and does nothing. The destructor drops the result, so a writer that
// needs to know of a failed final flush calls this itself.
bool ZxFile_stdio::close() {
    if (!file_)
        return true;
    bool ok = std::fclose(file_) == 0;
    file_ = nullptr;
    return ok;
}

bool ZxFile_stdio::seek(int64_t offset) {
    position_ = offset;
    if (!file_ || offset < 0)
        return false;
    return fseeko(file_, off_t(offset), SEEK_SET) == 0;
}

int64_t ZxFile_stdio::read(void* buffer, int64_t count) {
    if (!file_ || !buffer || count <= 0)
        return 0;
    // Reads stop at the size found on opening: with 100 bytes and position 90, a request for 20
    // becomes 10, and past the end it becomes 0.
    int64_t remaining = size_ - position_;
    if (count > remaining)
        count = remaining > 0 ? remaining : 0;
    if (count == 0)
        return 0;
    position_ += count;
    return int64_t(std::fread(buffer, 1, size_t(count), file_));
}

bool ZxFile_stdio::write(const void* data, int64_t count) {
    if (!file_ || count < 0 || (count > 0 && !data))
        return false;
    // Checked by subtraction, because position_ + count itself could overflow.
    if (position_ > INT64_MAX - count)
        return false;
    position_ += count;
    if (count == 0)
        return true;
    return std::fwrite(data, 1, size_t(count), file_) == size_t(count);
}

ZxFile_stdio* openStdioFile(const char* path, bool forWriting) {
    if (!path || !*path) {
        tLastOpenFailure = "no file name";
        return nullptr;
    }
    const int fd = openRegular(path, forWriting);
    if (fd < 0)
        return nullptr;
    std::FILE* f = fdopen(fd, forWriting ? "wb" : "rb");
    if (!f) {
        noteFailure(errno);
        ::close(fd);
        return nullptr;
    }
    int64_t size = 0;
    if (!forWriting) {
        static_assert(sizeof(off_t) == 8, "64-bit file offsets");
        const off_t end = fseeko(f, 0, SEEK_END) == 0 ? ftello(f) : off_t(-1);
        if (end < 0 || fseeko(f, 0, SEEK_SET) != 0) {
            noteFailure(errno);
            std::fclose(f);
            return nullptr;
        }
        size = int64_t(end);
    }
    return new ZxFile_stdio(f, size);
}

// ---- replacing files ----

ZxReplacingFile::~ZxReplacingFile() {
    discard();
}

bool ZxReplacingFile::open(const char* target, std::string* error) {
    discard();
    auto fail = [&](const std::string& why) {
        tLastOpenFailure = why;
        if (error)
            *error = why;
        return false;
    };
    if (!target || !*target)
        return fail("no file name");
    struct stat st {};
    // A missing target is accepted. So is a link, and commit then replaces the link itself, not
    // the file it points to.
    if (lstat(target, &st) == 0 && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode))
        return fail(S_ISDIR(st.st_mode) ? "it is a folder" : "not a regular file");
    target_ = target;
    // A name of fixed length in the target's folder: a target whose name is near the file
    // system's limit still gets one.
    const size_t slash = target_.find_last_of('/');
    std::vector<char> name(target_.begin(), slash == std::string::npos ? target_.begin()
                                                                       : target_.begin() + std::ptrdiff_t(slash) + 1);
    static const char kName[] = ".tmp-XXXXXX";
    // sizeof includes the closing zero mkostemp needs: songs/a.wav gives songs/.tmp-XXXXXX, whose
    // X are then replaced. The same folder keeps the later rename within one file system.
    name.insert(name.end(), kName, kName + sizeof(kName));
    const int fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0)
        return fail(std::strerror(errno));
    temp_ = name.data();
    // mkstemp makes the file private; give it the mode any new file of this process gets.
    if (fchmod(fd, 0666 & ~processUmask()) != 0 || !(file_ = fdopen(fd, "wb"))) {
        // Saved first, since close and unlink may change errno.
        const int e = errno;
        ::close(fd);
        ::unlink(temp_.c_str());
        temp_.clear();
        return fail(std::strerror(e));
    }
    return true;
}

bool ZxReplacingFile::commit(std::string* error) {
    if (!file_) {
        if (error)
            *error = "the file is not open";
        return false;
    }
    std::FILE* f = file_;
    // Cleared first, so that discard cannot close the stream a second time after a failure.
    file_ = nullptr;
    // ferror catches an earlier failed write that the flush would not report.
    const bool written = std::fflush(f) == 0 && !std::ferror(f);
    int e = errno;
    const bool closed = std::fclose(f) == 0;
    if (written && !closed)
        e = errno;
    if (written && closed && std::rename(temp_.c_str(), target_.c_str()) == 0) {
        temp_.clear();
        return true;
    }
    if (written && closed)
        e = errno;
    if (error)
        *error = std::strerror(e);
    discard();
    return false;
}

// Leaves the target alone; open, commit and the destructor use it to drop unfinished work.
void ZxReplacingFile::discard() {
    if (file_) {
        std::fclose(file_);
        file_ = nullptr;
    }
    if (!temp_.empty()) {
        ::unlink(temp_.c_str());
        temp_.clear();
    }
}

} // namespace Orb::Zx
