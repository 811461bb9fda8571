#include "engine/content/ZxFile.h"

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
    if (!file_ || offset < 0)
        return false;
    position_ = offset;
    return std::fseek(file_, offset, SEEK_SET) == 0;
}

int32_t ZxFile_stdio::read(void* buffer, int32_t count) {
    if (!file_ || count <= 0 || !buffer)
        return 0;
    int32_t remaining = size_ > position_ ? size_ - position_ : 0;
    if (count > remaining)
        count = remaining;
    position_ += count;
    return int32_t(std::fread(buffer, 1, size_t(count), file_));
}

bool ZxFile_stdio::write(const void* data, int32_t count) {
    if (!file_ || count < 0)
        return false;
    if (count == 0)
        return true;
    if (position_ > INT32_MAX - count)
        return false; // past the 32-bit model
    position_ += count;
    return std::fwrite(data, 1, size_t(count), file_) == size_t(count);
}

ZxFile_stdio* openStdioFile(const char* path, bool forWriting) {
    if (!path)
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
        if (end < 0 || end > long(INT32_MAX) || std::fseek(f, 0, SEEK_SET) != 0) {
            std::fclose(f);
            return nullptr;
        }
        size = int32_t(end);
    }
    return new ZxFile_stdio(f, size);
}

} // namespace Orb::Zx
