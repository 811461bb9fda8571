/*
 * Registers two compiled-in image collections with Qt, on the first call alone.
 */
#include "kxRTAS/kxQtGUI/DialogResources.h"

#include <QtGlobal>

#include <atomic>

// Stays outside any namespace, as Q_INIT_RESOURCE requires.
static void initToolkitDialogResources() {
    Q_INIT_RESOURCE(ToolkitDialogs);
    Q_INIT_RESOURCE(ToolkitDialogs2);
}

void registerToolkitDialogResources() {
    static std::atomic<bool> done{false};
    if (!done.exchange(true))
        initToolkitDialogResources();
}
