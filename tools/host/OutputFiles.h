#pragma once
// The host program's rules for the files it writes: a target is replaced only when it is a
// regular file the user may write (never a link, a device or a folder), the replacement keeps
// the replaced file's permission bits, and no output may be one of the program's inputs.
#include <string>
#include <vector>

#include "engine/content/ZxFile.h"

namespace lumora::host {

// What a file of this st_mode is, in a few words ("a symbolic link", "a FIFO", "a folder").
const char* fileKind(unsigned mode);

// [any thread] Checks a target that a new file will be renamed over. False with *error (a few
// words: "it is a symbolic link", "it is a character device", "it is read-only") when something
// exists at the path that is not a regular file, or a regular file the user could not write in
// place. *mode: the permission bits of the file there, or -1 when there is none.
bool checkOutputTarget(const std::string& path, int* mode, std::string* error);

// [any thread] checkOutputTarget, then opens the replacing file, which takes the permission bits
// of the file it replaces. False with the reason in *error.
bool openReplacement(Orb::Zx::ZxReplacingFile& file, const std::string& path, std::string* error);

// [any thread] Whether two names reach the same file: the same device and inode when both exist,
// the same folder and name when neither does (two outputs that are both new).
bool sameFile(const std::string& a, const std::string& b);

struct NamedFile {
    std::string what; // "-o", "--save-state", "the MIDI file"...
    std::string path;
};
// [any thread] The first output that is the same file as an input or as another output, as one
// line ("-o names the MIDI file in.mid"); empty when they are all distinct. Empty paths are left
// out.
std::string clashingOutput(const std::vector<NamedFile>& inputs, const std::vector<NamedFile>& outputs);

} // namespace lumora::host
