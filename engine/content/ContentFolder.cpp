#include "engine/content/ContentFolder.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <climits>
#include <cstdlib>

#ifndef LUMORA_CONTENT_FOLDER
#define LUMORA_CONTENT_FOLDER "content/"
#endif

namespace Orb::Zx {

namespace {
constexpr const char* kContentName = "content/";

bool isFolder(const std::string& path) {
    struct stat st {};
    return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The folder of the file this code is part of (the plug-in library, or a program linking the
// engine), ending in '/'; empty when the loader cannot tell.
std::string moduleFolder() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<const void*>(&moduleFolder), &info) == 0 || !info.dli_fname || !*info.dli_fname)
        return {};
    char resolved[PATH_MAX];
    const std::string path = realpath(info.dli_fname, resolved) ? std::string(resolved) : std::string(info.dli_fname);
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The content folder beside the module (the build tree keeps it beside the plug-in library, an
// installation beside the installed one), else the build's.
std::string defaultFolder() {
    const std::string beside = moduleFolder() + kContentName;
    return isFolder(beside) ? beside : std::string(LUMORA_CONTENT_FOLDER);
}

std::string& folder() {
    static std::string value = defaultFolder();
    return value;
}
} // namespace

const std::string& contentFolder() { return folder(); }

void setContentFolder(const std::string& path) {
    folder() = path.empty() ? defaultFolder() : path;
    if (folder().back() != '/')
        folder() += '/';
}

std::string contentPath(const char* relative) { return folder() + (relative ? relative : ""); }

} // namespace Orb::Zx
