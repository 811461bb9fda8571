// The editor controller's part of a saved editor state (the opener's name and the page states):
// any bytes are restored into a controller with pages, both as a preset and as a project state.
// A refused state must leave the controller as it was; an accepted one must save again and read
// back the same.
#include "kxRTAS/kxQtGUI/QDataStreamQt43.h"
#include "kxRTAS/kxQtGUI/kxApplication.h"
#include "shell/gui/CTesseraController.h"
#include "tests/fuzz/PageStateFuzzSupport.h"

#include <QWidget>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

using lumora::fuzz::Forbidden;
using lumora::fuzz::TextPage;

const PageRegistration kFuzzPageA("FuzzPageA", [](QWidget* p) -> Page* { return new TextPage(p); });
const PageRegistration kFuzzPageB("FuzzPageB", [](QWidget* p) -> Page* { return new TextPage(p); });

struct Subject {
    Subject() {
        container.resize(40, 30);
        controller.setPageContainer(&container);
        controller.addAction("A", new CreatePageAction(&controller, "FuzzPageA"));
        controller.addAction("B", new TogglePageAction(&controller, "FuzzPageB"));
        for (const char* name : {"ResetAssignments", "LoadAssignments", "SaveAssignments"})
            controller.addAction(name, new Forbidden);
        controller.setDefaultPageName("A");
        controller.triggerAction("_defaultpage_");
    }
    bool applicationReady = kxApplication::createIfNone() || QCoreApplication::instance();
    orb::Node root;
    QWidget container;
    CTesseraController controller{&root, nullptr, nullptr, nullptr, false};
};

QByteArray saved(CTesseraController& c) {
    QByteArray bytes;
    QDataStreamQt43 out(&bytes, QIODevice::WriteOnly);
    c.saveState(out);
    return bytes;
}

} // namespace

#ifndef LUMORA_FUZZ_REPLAY
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\nleak:libqoffscreen.so\n";
}
#endif

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Subject subject;
    CTesseraController& c = subject.controller;
    const QByteArray bytes(reinterpret_cast<const char*>(data), int(size));
    lumora::fuzz::restoreBothWays(
        c,
        [&](bool isPreset) {
            QDataStreamQt43 in(bytes);
            return c.restoreState(in, isPreset);
        },
        [&] {
            const QByteArray again = saved(c);
            CTesseraController twin(&subject.root, nullptr, nullptr, nullptr, false);
            QDataStreamQt43 back(again);
            if (!twin.restoreState(back, true) || twin.pageStates() != c.pageStates())
                std::abort();
        });
    return 0;
}
