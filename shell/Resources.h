#pragma once
// The compiled-in resource collections of the shell ("PluginConfig.xml" under ":/").

// [main thread] Registers the collections with Qt's resource system; safe to call again. Library
// code calls it before the first read, since a static library's own registration at load is
// dropped by the linker when nothing refers to it.
void registerShellResources();
