/*
 * Turns the XML configuration document into the fixed-size description record.
 * readPluginDescription gets the document from readConfigurationDocument, which caches compiled-in
 * ones, then converts the child elements of "Info" and "RTAS" with the small helpers for codes,
 * numbers, bit sets and text fields.
 */
#include "shell/PluginInfo.h"

#include <QDomDocument>
#include <QFile>
#include <QHash>

#include <algorithm>
#include <cstring>
#include <mutex>

namespace orbPlugin {

int32_t codeFromText(const QString& text) {
    const QByteArray bytes = text.toLatin1();
    uint32_t code = 0;
    for (int i = 0; i < 4; ++i) {
        // Missing characters count as 0 and those after the fourth are ignored: "Tes" gives
        // 0x54657300.
        const uint32_t c = i < bytes.size() ? uint8_t(bytes[i]) : 0u;
        code |= c << (8 * (3 - i));
    }
    return int32_t(code);
}

void copyToField(char* field, int fieldBytes, const QByteArray& text) {
    // One byte is kept for the terminator: 70 bytes of text for a 64-byte field copy 63 and put
    // the zero at index 63. fieldBytes must be at least 1.
    const int n = std::min(int(text.size()), fieldBytes - 1);
    std::memcpy(field, text.constData(), size_t(n));
    field[n] = 0;
}

namespace {
int32_t decimal(const QDomElement& parent, const char* name) {
    return parent.firstChildElement(name).text().trimmed().toInt(); // 0 when not a number
}

int32_t orOfAll(const QDomElement& parent, const char* name) {
    int32_t bits = 0;
    // Repeated elements combine as bits, so values 1 and 4 give 5; with no such element the result
    // is 0.
    for (QDomElement e = parent.firstChildElement(name); !e.isNull(); e = e.nextSiblingElement(name))
        bits |= e.text().trimmed().toInt();
    return bits;
}
} // namespace

bool readConfigurationDocument(const QString& path, QDomDocument* document) {
    // The compiled-in document is read by the plug-in's description, its init object and every
    // instance: one parse serves them all.
    static std::mutex lock;
    static QHash<QString, QDomDocument> compiledIn;
    const bool resource = path.startsWith(QLatin1Char(':'));
    if (resource) {
        std::lock_guard<std::mutex> hold(lock);
        const auto known = compiledIn.constFind(path);
        if (known != compiledIn.constEnd()) {
            *document = *known;
            // Copies of a QDomDocument share one tree, so a change made through any of them would
            // show in the cache.
            return true;
        }
    }
    // The lock is not held while parsing. Two threads may both parse the same resource at first;
    // the later insert simply replaces the earlier one.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QDomDocument parsed;
    if (!parsed.setContent(&file))
        return false;
    // Only a successful parse of a resource is kept; ordinary files are read afresh on each call,
    // so edits on disk are seen.
    if (resource) {
        std::lock_guard<std::mutex> hold(lock);
        compiledIn.insert(path, parsed);
    }
    *document = parsed;
    return true;
}

bool readPluginDescription(const QString& path, IRTASPluginInfoInterface& info, QString* settingsName) {
    QDomDocument doc;
    if (!readConfigurationDocument(path, &doc))
        return false;
    const QDomElement infoElement = doc.documentElement().firstChildElement("Info");
    if (infoElement.isNull())
        return false;
    QString name = infoElement.firstChildElement("SettingsProductName").text();
    // The plain product name stands in when no separate settings name is given.
    if (name.isEmpty())
        name = infoElement.firstChildElement("Name").text();
    const QDomElement rtas = infoElement.firstChildElement("RTAS");
    if (rtas.isNull())
        return false;

    // Every failing return lies above this point, which keeps info untouched on failure. From here
    // on a missing element reads as empty text, so its number or code becomes 0.
    info.productID = codeFromText(rtas.firstChildElement("productID").text());
    info.vendorID = codeFromText(rtas.firstChildElement("vendorID").text());
    info.productVersion = decimal(rtas, "productVersion");
    info.inputStemFormat = decimal(rtas, "inputStemFormat");
    info.outputStemFormat = decimal(rtas, "outputStemFormat");
    info.sidechainStemFormat = decimal(rtas, "sidechainStemFormat");
    info.numMidiChannels = decimal(rtas, "numMidiChannels");
    info.midiPortNames[0] = 0;
    info.features = orOfAll(rtas, "feature");
    info.productCategory = orOfAll(rtas, "productCategory");
    copyToField(info.productNames, IRTASPluginInfoInterface::kProductNamesBytes,
                rtas.firstChildElement("productNames").text().toLatin1());
    copyToField(info.vendorNames, IRTASPluginInfoInterface::kVendorNamesBytes,
                rtas.firstChildElement("vendorNames").text().toLatin1());
    copyToField(info.auxOutputNames, IRTASPluginInfoInterface::kAuxOutputNamesBytes,
                rtas.firstChildElement("auxOutputNames").text().toLatin1());
    if (settingsName)
        *settingsName = name;
    return true;
}

} // namespace orbPlugin
