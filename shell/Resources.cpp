/*
 * Registers the compiled-in configuration collection with Qt's resource system, at most once per
 * process.
 */
#include "shell/Resources.h"

#include <QtGlobal>

#include <atomic>

static void initPluginConfigResource() {
    Q_INIT_RESOURCE(PluginConfig);
}

void registerShellResources() {
    static std::atomic<bool> done{false};
    if (!done.exchange(true))
        initPluginConfigResource();
}
