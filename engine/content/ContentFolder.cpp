#include "engine/content/ContentFolder.h"

#ifndef LUMORA_CONTENT_FOLDER
#define LUMORA_CONTENT_FOLDER "content/"
#endif

namespace Orb::Zx {

namespace {
std::string& folder() {
    static std::string value = LUMORA_CONTENT_FOLDER;
    return value;
}
} // namespace

const std::string& contentFolder() { return folder(); }

void setContentFolder(const std::string& path) {
    folder() = path.empty() ? std::string(LUMORA_CONTENT_FOLDER) : path;
    if (folder().back() != '/')
        folder() += '/';
}

std::string contentPath(const char* relative) { return folder() + (relative ? relative : ""); }

} // namespace Orb::Zx
