#include "engine/content/ZxFile.h"

#include <cstdint>

#include <climits>

namespace Orb::Zx {

ZxFile_stdio::~ZxFile_stdio() { close(); }

bool ZxFile_stdio::close() {
    if (!file_)
        return true;
    bool ok = std::fclose(file_) == 0;
    file_ = nullptr;
    return ok;
}

bool ZxFile_stdio::seek(int32_t offset) {
    position_ = offset;
    if (!file_ || offset < 0)
        return false;
    return std::fseek(file_, long(offset), SEEK_SET) == 0;
}

int32_t ZxFile_stdio::read(void* buffer, int32_t count) {
    if (!file_ || !buffer || count <= 0)
        return 0;
    int32_t remaining = size_ - position_;
    if (count > remaining)
        count = remaining > 0 ? remaining : 0;
    if (count == 0)
        return 0;
    position_ += count;
    return int32_t(std::fread(buffer, 1, size_t(count), file_));
}

bool ZxFile_stdio::write(const void* data, int32_t count) {
    if (!file_ || count < 0 || (count > 0 && !data))
        return false;
    if (position_ > INT32_MAX - count)
        return false; // past the 32-bit model
    position_ += count;
    if (count == 0)
        return true;
    return std::fwrite(data, 1, size_t(count), file_) == size_t(count);
}

ZxFile_stdio* openStdioFile(const char* path, bool forWriting) {
    if (!path || !*path)
        return nullptr;
    std::FILE* f = std::fopen(path, forWriting ? "wb" : "rb");
    if (!f)
        return nullptr;
    int32_t size = 0;
    if (!forWriting) {
        if (std::fseek(f, 0, SEEK_END) != 0) {
            std::fclose(f);
            return nullptr;
        }
        long end = std::ftell(f);
        // A directory opens on some systems and reports a huge or negative size; a file of
        // 2 GiB or more does not fit the 32-bit model.
        if (end < 0 || end > long(INT32_MAX) || std::fseek(f, 0, SEEK_SET) != 0) {
            std::fclose(f);
            return nullptr;
        }
        size = int32_t(end);
    }
    return new ZxFile_stdio(f, size);
}

} // namespace Orb::Zx
