/*
 * Builds the engine patch from the configuration document and keeps the preset's name and path as
 * owned, zero-terminated strings. A new path arrives through setData, replaces the stored path,
 * derives the name from it and notifies the observers of both; 'prst' then also reports the loaded
 * preset to the automation interface. getData hands the stored strings back, and codes this class
 * does not handle go to the engine instance.
 */
#include "shell/CTesseraDSP.h"

#include "framework/Observer.h"
#include "shell/PluginInfo.h"
#include "shell/Resources.h"

#include <QDomDocument>
#include <QTextStream>

#include <cstring>

namespace {

// A zero-terminated copy of `size` bytes (the last one is the terminator); null below 2 bytes.
// The copy is always terminated, whatever the last byte held.
char* ownedCopy(const void* data, int size) {
    // A size of 1 is a terminator alone, so an empty string is stored as null.
    if (!data || size < 2)
        return nullptr;
    char* copy = new char[size_t(size)];
    std::memcpy(copy, data, size_t(size - 1));
    copy[size - 1] = '\0';
    return copy;
}

} // namespace

CTesseraDSP::CTesseraDSP(orbPlugin::IDSPParentInterface* hostParent,
                         orbPlugin::IStreamInfoInterface* streamInfo, const QString& configurationPath)
    : Orb::Zx::ZxInstance(dynamic_cast<kxDSP_Parent*>(hostParent), dynamic_cast<kxStreamInfo*>(streamInfo)),
      orb::CInterfaceComponent(kInterfaceId), hostParent_(hostParent) {
    static const char kDefaultPath[] = "/Default";
    // sizeof counts the terminator, so 9 bytes are passed for the 8 characters, and the name
    // becomes "Default".
    setData(kPresetPath, kDefaultPath, int(sizeof kDefaultPath));
    const QByteArray text = readConfiguredPatch(configurationPath);
    if (!text.isEmpty())
        patch_ = createPatch(text.constData(), unsigned(text.size()));
}

CTesseraDSP::~CTesseraDSP() {
    delete[] presetName_;
    delete[] presetPath_;
}

QByteArray CTesseraDSP::readConfiguredPatch(const QString& path) {
    // Registering here as well lets this static function find the compiled-in document when no
    // init object has been made.
    registerShellResources();
    QDomDocument document;
    if (!orbPlugin::readConfigurationDocument(path, &document))
        return {};
    const QDomElement configure = document.documentElement().firstChildElement("ConfigureZxInstance");
    if (configure.isNull())
        return {};
    QString text;
    QTextStream stream(&text);
    for (QDomNode child = configure.firstChild(); !child.isNull(); child = child.nextSibling())
        child.save(stream, 0);
    stream.flush();
    return text.toUtf8();
}

void CTesseraDSP::tellObservers(uint32_t code) {
    notifyObservers(kxEventNotify, int(code), 0.0f);
}

void CTesseraDSP::setPresetName(const void* data, int size) {
    // Copy first, delete second: `data` may be the very pointer getData returned, which the delete
    // would invalidate.
    char* copy = ownedCopy(data, size);
    delete[] presetName_;
    presetName_ = copy;
    tellObservers(kPresetName);
}

void CTesseraDSP::setPresetPath(const void* data, int size) {
    // As for the name, the copy is taken before the old string goes.
    char* copy = ownedCopy(data, size);
    delete[] presetPath_;
    presetPath_ = copy;
    // The name is the text after the last '/', in Latin-1.
    const char* path = presetPath_ ? presetPath_ : "";
    // Searching bytes before decoding works because in UTF-8 a '/' byte is never part of a longer
    // character. "/Bank/Lead" gives "Lead"; a path without a slash is the name as a whole.
    const char* slash = std::strrchr(path, '/');
    const QByteArray name = QString::fromUtf8(slash ? slash + 1 : path).toLatin1();
    // The extra byte is the terminator. A path ending in '/' gives size 1, which clears the name.
    // Observers hear of the name before the path.
    setPresetName(name.constData(), name.size() + 1);
    tellObservers(kPresetPath);
}

bool CTesseraDSP::setData(uint32_t code, const void* data, int size) {
    switch (code) {
    case kPresetName:
        setPresetName(data, size);
        return true;
    case kPresetPath:
        setPresetPath(data, size);
        return true;
    case kCodePreset:
        setPresetPath(data, size);
        // Then as 'plfi' without data, as the product answers it.
        setData(kCodePresetLoaded, nullptr, 0);
        return true;
    case kCodePresetLoaded:
        // The stored name goes along, so setPresetPath has to run first in the 'prst' case.
        // Without an automation interface the code still counts as handled.
        if (automation_)
            automation_->presetLoaded(presetName_, data, size);
        return true;
    default:
        return Orb::Zx::ZxInstance::setData(code, data, size);
    }
}

// The pointer returned is the stored string itself, valid only until that property is set again.
// The size includes the terminator: "Default" reports 8.
const void* CTesseraDSP::getData(uint32_t code, int* size) {
    const char* text = nullptr;
    if (code == kPresetName)
        text = presetName_;
    else if (code == kPresetPath || code == kCodePreset)
        text = presetPath_;
    if (!text)
        return Orb::Zx::ZxInstance::getData(code, size);
    if (size)
        *size = int(std::strlen(text)) + 1;
    return text;
}

// Asked with false it names 'prst', the code under which setData and getData exchange the preset
// path.
uint32_t CTesseraDSP::getPresetDataCode(bool flag) {
    return flag ? 0 : kCodePreset;
}

void CTesseraDSP::process(const float** inputs, float** outputs, int frames, unsigned* status, int offset) {
    // The call is virtual and comes before rendering, so messages an override delivers are in the
    // engine for this same block.
    flushMidi();
    Orb::Zx::ZxInstance::process(inputs, outputs, frames, status, offset);
}

bool CTesseraDSP::postMidi(const uint8_t*) {
    return true;
}

void CTesseraDSP::flushMidi() {}
