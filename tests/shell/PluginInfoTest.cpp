/*
 * Checks how a configuration document becomes a plug-in description. readPluginDescription fills
 * the info structure and the product name from the Info and RTAS elements, and returns false when
 * the document is missing, malformed or lacks them. readConfigurationDocument hands out the parsed
 * document itself, shared for the compiled-in path and read afresh for a path on disk.
 */
#include "shell/PluginInfo.h"
#include "shell/Resources.h"

#include <gtest/gtest.h>

#include <QDomDocument>
#include <QFile>
#include <QTemporaryDir>

#include <cstring>

using orbPlugin::IRTASPluginInfoInterface;

TEST(PluginInfo, ProductDocumentGivesTheProductsDescription) {
    registerShellResources();
    IRTASPluginInfoInterface info;
    QString name;
    ASSERT_TRUE(orbPlugin::readPluginDescription(":/PluginConfig.xml", info, &name));
    EXPECT_EQ(uint32_t(info.getProductId()), 0x4c6d7270u); // 'Lmrp'
    EXPECT_EQ(uint32_t(info.getVendorId()), 0x4b71726fu);  // 'Kqro'
    EXPECT_EQ(info.getProductVersion(), 1);
    EXPECT_EQ(info.getProductCategory(), 2048);
    EXPECT_EQ(info.getInputStemFormat(), 1);
    EXPECT_EQ(info.getOutputStemFormat(), 1);
    EXPECT_EQ(info.getSidechainStemFormat(), -100);
    EXPECT_EQ(info.getNumMidiChannels(), 1);
    EXPECT_EQ(info.getFeatures(), 0);
    EXPECT_STREQ(info.getProductNames(), "LumoraMax\nLmMx");
    EXPECT_STREQ(info.getVendorNames(), "Orbisonic");
    EXPECT_STREQ(info.getAuxOutputNames(), "");
    EXPECT_EQ(name, "LumoraMax");
}

TEST(PluginInfo, DocumentVariantsAndFailures) {
    QTemporaryDir dir;
    auto write = [&](const char* body) {
        const QString path = dir.path() + "/c.xml";
        QFile f(path);
        // EXPECT, not ASSERT: this lambda returns a value, and a failing ASSERT would need a plain
        // return. The file closes when the lambda ends, so the content is complete before the
        // reader opens it.
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(body);
        return path;
    };
    const std::string longName(100, 'x');
    // One document covers several special cases: an empty SettingsProductName beside a filled
    // Name, a two-character ID, a repeated feature element, a name list of 100 characters and a
    // version that is not a number.
    const std::string doc = "<PlugIn><Info><Name>Fallback</Name><SettingsProductName/><RTAS>"
                            "<productID>Ab</productID><feature>1</feature><feature>4</feature>"
                            "<productNames>" +
                            longName +
                            "</productNames>"
                            "<productVersion>x</productVersion></RTAS></Info></PlugIn>";
    IRTASPluginInfoInterface info;
    QString name;
    ASSERT_TRUE(orbPlugin::readPluginDescription(write(doc.c_str()), info, &name));
    EXPECT_EQ(uint32_t(info.productID), 0x41620000u); // two characters in the high bytes
    // Repeated feature elements are combined, here 1 and 4 into 5.
    EXPECT_EQ(info.features, 5);
    EXPECT_EQ(info.productVersion, 0); // not a number
    // The empty SettingsProductName gives no name, so Name is used instead.
    EXPECT_EQ(name, "Fallback");
    // The text is cut to the fixed buffer, whose last byte is kept for the terminating zero.
    EXPECT_EQ(std::strlen(info.productNames), size_t(IRTASPluginInfoInterface::kProductNamesBytes - 1));

    // Failures change nothing.
    IRTASPluginInfoInterface untouched;
    // A recognisable value, so that a reset or a partly filled result would show after a failed
    // read.
    untouched.productID = 7;
    // In turn: Info without RTAS, no Info at all, and XML that breaks off inside a tag.
    for (const char* bad : {"<PlugIn><Info><Name>n</Name></Info></PlugIn>", "<PlugIn/>", "<PlugIn><Info"}) {
        EXPECT_FALSE(orbPlugin::readPluginDescription(write(bad), untouched, &name)) << bad;
        EXPECT_EQ(untouched.productID, 7);
    }
    EXPECT_FALSE(orbPlugin::readPluginDescription(dir.path() + "/missing.xml", untouched, &name));
}

// The compiled-in document is parsed once and shared; a document on disk is read again at every
// call, so a file that changed in between gives its new content.
TEST(PluginInfo, CompiledInDocumentIsParsedOnceFilesAtEveryRead) {
    registerShellResources();
    QDomDocument first, second;
    ASSERT_TRUE(orbPlugin::readConfigurationDocument(":/PluginConfig.xml", &first));
    ASSERT_TRUE(orbPlugin::readConfigurationDocument(":/PluginConfig.xml", &second));
    EXPECT_TRUE(first.documentElement() == second.documentElement()); // the same nodes, not equal copies
    // The shared document is the full one, including the section that the description does not
    // use.
    EXPECT_FALSE(first.documentElement().firstChildElement("ConfigureZxInstance").isNull());

    QTemporaryDir dir;
    const QString path = dir.path() + "/c.xml";
    auto write = [&](const char* body) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(body);
    };
    write("<PlugIn><Info><Name>One</Name><RTAS/></Info></PlugIn>");
    IRTASPluginInfoInterface info;
    QString name;
    ASSERT_TRUE(orbPlugin::readPluginDescription(path, info, &name));
    EXPECT_EQ(name, "One");
    write("<PlugIn><Info><Name>Two</Name><RTAS/></Info></PlugIn>");
    ASSERT_TRUE(orbPlugin::readPluginDescription(path, info, &name));
    EXPECT_EQ(name, "Two");
    // The same path parsed well a moment ago, so success here would mean that an old result had
    // been reused.
    write("<PlugIn><Info");
    QDomDocument broken;
    EXPECT_FALSE(orbPlugin::readConfigurationDocument(path, &broken));
}
