/*
 * Reads the compiled-in configuration as raw bytes, then as parsed XML, and finally parses the
 * content of its ConfigureZxInstance element as a document of its own. Resources are registered
 * before the ":/" path is opened.
 */
#include "shell/Resources.h"

#include <gtest/gtest.h>

#include <QDomDocument>
#include <QFile>
#include <QTextStream>

TEST(PluginConfig, CompiledInDocumentResolvesItsEntities) {
    registerShellResources();
    QFile file(":/PluginConfig.xml");
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray raw = file.readAll();
    EXPECT_TRUE(raw.contains("\r\n"));
    EXPECT_EQ(raw.count('\n'), raw.count("\r\n")); // every line ends in CRLF

    QDomDocument doc;
    ASSERT_TRUE(doc.setContent(raw));
    const QDomElement rtas = doc.documentElement().firstChildElement("Info").firstChildElement("RTAS");
    EXPECT_EQ(rtas.firstChildElement("productCategory").text(), "2048");
    EXPECT_EQ(rtas.firstChildElement("sidechainStemFormat").text(), "-100");
    // The file's line ends are CRLF, but XML parsing turns them into a single line feed, so no
    // carriage return may show up here.
    EXPECT_EQ(rtas.firstChildElement("productNames").text(), "LumoraMax\nLmMx");
    EXPECT_EQ(rtas.firstChildElement("productNames").text().count('\n'), 1);

    const QDomElement configure = doc.documentElement().firstChildElement("ConfigureZxInstance");
    QString text;
    QTextStream out(&text);
    // Indent -1 adds no white space; the joined children must form one well-formed document with a
    // single root.
    for (QDomNode n = configure.firstChild(); !n.isNull(); n = n.nextSibling())
        n.save(out, -1);
    QDomDocument patch;
    ASSERT_TRUE(patch.setContent(text));
    EXPECT_EQ(patch.documentElement().tagName(), "ZxPatch");
    // The list follows document order and includes nested parts, so the indexes below count
    // through the whole tree.
    const QDomNodeList parts = patch.documentElement().elementsByTagName("ZxPart");
    ASSERT_EQ(parts.size(), 6);
    EXPECT_EQ(parts.at(0).toElement().attribute("Children"), "1");
    EXPECT_EQ(parts.at(1).toElement().attribute("Type"), "LumoraMax");
    EXPECT_EQ(parts.at(5).toElement().attribute("Type"), "SafetyLimiter");
}
