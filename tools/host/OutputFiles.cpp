/*
 * Decides whether a path may be written, opens the file that replaces what is there, and tells
 * whether two paths reach the same file. openReplacement runs checkOutputTarget before it opens
 * anything, then gives the new file the permission bits that check returned. clashingOutput relies
 * on sameFile, which compares identities rather than spellings, and opens nothing. No state is
 * kept between calls, and failures come back as short texts for the caller to put in a message.
 */
#include "tools/host/OutputFiles.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace lumora::host {

// A link can be seen only in a mode from lstat, since stat follows it. The last text is also what
// a regular file would get, so callers test S_ISREG first.
const char* fileKind(unsigned mode) {
    if (S_ISLNK(mode))
        return "a symbolic link";
    if (S_ISDIR(mode))
        return "a folder";
    if (S_ISCHR(mode))
        return "a character device";
    if (S_ISBLK(mode))
        return "a block device";
    if (S_ISFIFO(mode))
        return "a FIFO";
    if (S_ISSOCK(mode))
        return "a socket";
    return "not a regular file";
}

namespace {

// The folder part of a path ("." for a bare name) and its last part.
void splitPath(const std::string& path, std::string* folder, std::string* name) {
    // "a/b.wav" gives "a" and "b.wav", "/b.wav" gives "/" and "b.wav", and "a/" gives an empty
    // name, which callers must handle.
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        *folder = ".";
        *name = path;
    } else {
        *folder = slash == 0 ? "/" : path.substr(0, slash);
        *name = path.substr(slash + 1);
    }
}

} // namespace

bool checkOutputTarget(const std::string& path, int* mode, std::string* error) {
    *mode = -1;
    auto fail = [&](const std::string& why) {
        if (error)
            *error = why;
        return false;
    };
    if (path.empty())
        return fail("no file name");
    // lstat looks at the link itself, so a link to a regular file is refused instead of followed.
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) {
        if (errno != ENOENT)
            return fail(std::strerror(errno));
        // A new file: its folder must take it.
        std::string folder, name;
        splitPath(path, &folder, &name);
        if (name.empty())
            return fail("no file name after the folder");
        // Making an entry in a folder needs both write and search permission on it.
        return access(folder.c_str(), W_OK | X_OK) == 0 ? true : fail(std::strerror(errno));
    }
    if (!S_ISREG(st.st_mode))
        return fail(std::string("it is ") + fileKind(st.st_mode) + ", not a regular file");
    if (access(path.c_str(), W_OK) != 0)
        return fail(errno == EACCES || errno == EROFS ? "it is read-only" : std::strerror(errno));
    // The replacement is made in the target's folder and renamed over it: the folder must take a
    // new file, and in a sticky folder (such as /tmp) only the file's or the folder's owner may
    // rename over another user's file, however its permission bits read.
    std::string folder, name;
    splitPath(path, &folder, &name);
    struct stat dir {};
    if (stat(folder.c_str(), &dir) != 0 || access(folder.c_str(), W_OK | X_OK) != 0)
        return fail("its folder " + folder + " does not take a new file (" + std::strerror(errno) + ")");
    const uid_t user = geteuid();
    // Root passes, as does the owner of the file or of the folder. In a /tmp owned by root, user
    // 1000 is refused a file of user 1001 even if its mode is 0666.
    if ((dir.st_mode & S_ISVTX) && user != 0 && st.st_uid != user && dir.st_uid != user)
        return fail("it belongs to another user in the sticky folder " + folder +
                    ", where only its owner may replace it");
    *mode = int(st.st_mode & 07777);
    return true;
}

bool openReplacement(Orb::Zx::ZxReplacingFile& file, const std::string& path, std::string* error) {
    int mode = -1;
    if (!checkOutputTarget(path, &mode, error) || !file.open(path.c_str(), error))
        return false;
    // A mode of -1 means a new file, which keeps the bits it was created with. Otherwise the bits
    // are set before the caller writes any content, and a failure discards the replacement.
    if (mode >= 0 && fchmod(fileno(file.file()), mode_t(mode)) != 0) {
        if (error)
            *error = std::strerror(errno);
        file.discard();
        return false;
    }
    return true;
}

bool sameFile(const std::string& a, const std::string& b) {
    struct stat sa {}, sb {};
    const bool hasA = stat(a.c_str(), &sa) == 0, hasB = stat(b.c_str(), &sb) == 0;
    if (hasA && hasB)
        return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    // A file that exists cannot be the same as one that does not.
    if (hasA || hasB)
        return false;
    std::string folderA, nameA, folderB, nameB;
    splitPath(a, &folderA, &nameA);
    splitPath(b, &folderB, &nameB);
    // Neither exists, so the folders are compared by identity: "out.wav" and "./out.wav" match
    // because both folders are ".". The recursion shortens the path each time, and an empty name
    // ends it. The final stat requires the folder itself to exist.
    return nameA == nameB && !nameA.empty() && sameFile(folderA, folderB) && stat(folderA.c_str(), &sa) == 0;
}

std::string clashingOutput(const std::vector<NamedFile>& inputs, const std::vector<NamedFile>& outputs) {
    for (size_t o = 0; o < outputs.size(); ++o) {
        const NamedFile& out = outputs[o];
        if (out.path.empty())
            continue;
        for (const NamedFile& in : inputs)
            if (!in.path.empty() && sameFile(out.path, in.path))
                return out.what + " " + out.path + " is " + in.what + " " + in.path +
                       ": an output must not replace an input";
        // Looking only at earlier outputs checks each pair once and keeps an output from being
        // compared with itself.
        for (size_t p = 0; p < o; ++p)
            if (!outputs[p].path.empty() && sameFile(out.path, outputs[p].path))
                return out.what + " " + out.path + " is the file of " + outputs[p].what + " " + outputs[p].path +
                       ": two outputs must be different files";
    }
    return "";
}

} // namespace lumora::host
