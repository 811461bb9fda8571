#pragma once
// The folder of the files the modules ship with (their responses and tables): a module loads
// "tonewheels/leslie760.wav" from here through its content store, never from the working
// directory. It is found at run time: the folder "content" beside the library (or program) this
// code is linked into, as the build tree and an installation both lay it out, else the build's
// content folder; the owner of the engine may set another.
#include <string>

namespace Orb::Zx {

// [main thread] The folder, ending in '/'.
const std::string& contentFolder();
// [main thread] Sets the folder ('/' is appended when missing; empty restores the one found).
void setContentFolder(const std::string& folder);
// [main thread] relative resolved against the folder.
std::string contentPath(const char* relative);

} // namespace Orb::Zx
