/*
 * Answers the host's program calls from the browser's item list and copies texts into buffers the
 * host supplies. The browser is fetched anew on each call, and a null one gives 0, false or no
 * action. Only setProgram moves its work to the browser's thread; the other methods run on the
 * calling one.
 */
#include "Libs/orbPresetBrowser/src/ProgramDefaultImpl.h"

#include "Libs/orbPresetBrowser/src/PresetBrowser.h"

#include <QCoreApplication>
#include <QThread>

#include <cstring>

namespace orbPresetBrowser {
namespace {

// Fitting needs length < *size, which leaves room for the NUL that QByteArray keeps after its
// data. "Lead" with size 5 copies five bytes and sets *size to 4; with size 4 it becomes "Lea"
// plus NUL and *size stays 4.
bool copyText(const QString& text, char* buffer, unsigned* size) {
    const QByteArray bytes = text.toUtf8();
    if (!size || bytes.isEmpty()) {
        if (size)
            *size = 0;
        return false;
    }
    if (!buffer || *size == 0)
        return false;
    const unsigned length = unsigned(bytes.size());
    if (length < *size) {
        std::memcpy(buffer, bytes.constData(), length + 1);
        *size = length;
        return true;
    }
    std::memcpy(buffer, bytes.constData(), *size - 1);
    buffer[*size - 1] = 0;
    return true;
}

bool onGuiThread(const QObject* object) {
    return QThread::currentThread() == object->thread();
}

} // namespace

bool ProgramChangeDefaultImpl::setProgram(int index) {
    PresetBrowser* browser = presetBrowser();
    if (!browser || index < 0)
        return false;
    // A blocking queued call to the thread it is made from would deadlock, so that case is called
    // directly.
    if (onGuiThread(browser))
        return browser->loadPatchByIndex(uint(index));
    return QMetaObject::invokeMethod(browser, "loadPatchByIndex", Qt::BlockingQueuedConnection,
                                     Q_ARG(uint, uint(index)));
}

int ProgramChangeDefaultImpl::getProgram() {
    PresetBrowser* browser = presetBrowser();
    return browser ? browser->currentIndex() : 0;
}

int ProgramListDefaultImpl::getProgramCount() {
    PresetBrowser* browser = presetBrowser();
    return browser ? browser->itemCount() : 0;
}

bool ProgramListDefaultImpl::getProgramName(int index, char* buffer, unsigned* size) {
    PresetBrowser* browser = presetBrowser();
    QString text;
    if (browser && index >= 0 && size_t(index) < browser->items().size())
        text = browser->items()[size_t(index)]->name;
    return copyText(text, buffer, size);
}

bool ProgramListDefaultImpl::getProgramPath(int index, char* buffer, unsigned* size) {
    PresetBrowser* browser = presetBrowser();
    return copyText(browser ? browser->relativePath(index) : QString(), buffer, size);
}

void LoadDefaultPresetImpl::loadDefaultPreset() {
    PresetBrowser* browser = presetBrowser();
    // indexOfPreset returns 0 for an empty list too, so that case has to be excluded first.
    if (!browser || browser->items().empty())
        return;
    browser->loadPatchByIndex(uint(browser->indexOfPreset("Default")));
}

} // namespace orbPresetBrowser
