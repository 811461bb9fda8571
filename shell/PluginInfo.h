#pragma once
// The plug-in description record that the host binding reads when it describes the plug-in to the
// host, filled from the configuration document.
#include <QString>

#include <cstdint>

class QDomDocument;

namespace orbPlugin {

class IRTASPluginInfoInterface {
public:
    static constexpr int kRecordVersion = 5;
    static constexpr int kMidiPortNamesBytes = 128;
    static constexpr int kProductNamesBytes = 64;
    static constexpr int kVendorNamesBytes = 64;
    static constexpr int kAuxOutputNamesBytes = 1024;
    static constexpr int32_t kNoStemFormat = -100;

    virtual ~IRTASPluginInfoInterface() = default;
    // [any thread] The getters of the record.
    virtual const char* getVendorNames() { return vendorNames; }
    virtual int32_t getVendorId() { return vendorID; }
    virtual const char* getProductNames() { return productNames; }
    virtual int32_t getProductId() { return productID; }
    virtual int32_t getProductVersion() { return productVersion; }
    virtual int32_t getProductCategory() { return productCategory; }
    virtual int32_t getInputStemFormat() { return inputStemFormat; }
    virtual int32_t getOutputStemFormat() { return outputStemFormat; }
    virtual int32_t getSidechainStemFormat() { return sidechainStemFormat; }
    virtual const char* getAuxOutputNames() { return auxOutputNames; }
    virtual int32_t getNumMidiChannels() { return numMidiChannels; }
    virtual const char* getMidiPortNames() { return midiPortNames; }
    virtual int32_t getReserved() { return 0; }
    virtual int32_t getFeatures() { return features; }

    int32_t recordVersion = kRecordVersion;
    int32_t productID = 0;
    int32_t vendorID = 0;
    int32_t productVersion = 0;
    int32_t productCategory = 0;
    int32_t inputStemFormat = 0;
    int32_t outputStemFormat = 0;
    int32_t sidechainStemFormat = kNoStemFormat;
    int32_t numMidiChannels = 0;
    char midiPortNames[kMidiPortNamesBytes] = {};
    char productNames[kProductNamesBytes] = {};
    char vendorNames[kVendorNamesBytes] = {};
    char auxOutputNames[kAuxOutputNamesBytes] = {};
    int32_t features = 0;
};

// [any thread] Up to four characters as a code, first character in the high byte, missing
// characters 0.
int32_t codeFromText(const QString& text);

// [main thread] Copies text as 8-bit bytes into a fixed field; a longer text is cut so that the
// terminator always fits.
void copyToField(char* field, int fieldBytes, const QByteArray& text);

// [main thread] The configuration document at path, parsed; false when it cannot be opened or is
// not well-formed. A compiled-in document (a resource path, starting with ':') cannot change while
// the process runs: its first successful parse is kept and every later call shares it, so callers
// read the document and never change it.
bool readConfigurationDocument(const QString& path, QDomDocument* document);

// [main thread] Reads the description from the configuration document at path into info and the
// settings product name into *settingsName. On failure answers false and changes nothing.
bool readPluginDescription(const QString& path, IRTASPluginInfoInterface& info, QString* settingsName);

} // namespace orbPlugin
