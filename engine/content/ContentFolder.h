#pragma once
// The folder of the files the modules ship with (their responses and tables): a module loads
// "tonewheels/leslie760.wav" from here through its content store, never from the working
// directory. It is the build's content folder until the owner of the engine sets another.
#include <string>

namespace Orb::Zx {

// [main thread] The folder, ending in '/'.
const std::string& contentFolder();
// [main thread] Sets the folder ('/' is appended when missing; empty restores the build's).
void setContentFolder(const std::string& folder);
// [main thread] relative resolved against the folder.
std::string contentPath(const char* relative);

} // namespace Orb::Zx
