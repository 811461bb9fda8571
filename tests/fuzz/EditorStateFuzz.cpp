// The editor state the host stores ('ArUI'): any bytes are handed to an editor with pages through
// the host's entry point, as a preset and as a project state. A refused state must leave the
// editor as it was; an accepted one must save again and read back the same page states.
#include "kxRTAS/kxQtGUI/kxApplication.h"
#include "shell/gui/CTesseraController.h"
#include "shell/gui/CTesseraGUI.h"
#include "tests/fuzz/PageStateFuzzSupport.h"

#include <QCoreApplication>
#include <QWidget>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

using lumora::fuzz::Forbidden;
using lumora::fuzz::TextPage;

const PageRegistration kEditorPageA("EditorFuzzPageA", [](QWidget* p) -> Page* { return new TextPage(p); });
const PageRegistration kEditorPageB("EditorFuzzPageB", [](QWidget* p) -> Page* { return new TextPage(p); });

struct EditorSubject {
    EditorSubject() {
        CTesseraController* c = editor.controller();
        c->addAction("A", new CreatePageAction(c, "EditorFuzzPageA"));
        c->addAction("B", new TogglePageAction(c, "EditorFuzzPageB"));
        for (const char* name : {"ResetAssignments", "LoadAssignments", "SaveAssignments"}) {
            c->addAction(name, new Forbidden);
        }
        c->setDefaultPageName("A");
        c->triggerAction("_defaultpage_");
    }
    bool applicationReady = kxApplication::createIfNone() || QCoreApplication::instance();
    orb::Node root;
    CTesseraGUI editor{nullptr, &root};
};

QByteArray editorSaved(CTesseraGUI& e) {
    int size = 0;
    const void* data = e.saveState(&size);
    return data ? QByteArray(static_cast<const char*>(data), size) : QByteArray();
}

} // namespace

#ifndef LUMORA_FUZZ_REPLAY
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\nleak:libqoffscreen.so\n";
}
#endif

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static EditorSubject subject;
    CTesseraGUI& e = subject.editor;
    CTesseraController* c = e.controller();
    const char* bytes = reinterpret_cast<const char*>(data);
    lumora::fuzz::restoreBothWays(
        *c, [&](bool isPreset) { return e.restoreState(bytes, int(size), isPreset); },
        [&] {
            const QByteArray again = editorSaved(e);
            const auto kept = c->pageStates();
            if (!again.isEmpty() &&
                (!e.restoreState(again.constData(), again.size(), true) || c->pageStates() != kept))
                std::abort(); // our own state must read back the same
        });
    return 0;
}
