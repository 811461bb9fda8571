/*
 * Checks what the binding tells a host about the plug-in, and the page table document that goes
 * with it. The describe tests fill a plug-in record, run it through ORBAAX_DescribeFrom and read
 * the names, components and properties back from the collection; one test runs the shipped
 * configuration instead. The page table tests parse the XML from the source tree and compare its
 * pages with fixed lists and with the program's own parameter table, so a change to that table's
 * part A records can require a change to the document.
 */
#include <gtest/gtest.h>

#include <QDomDocument>
#include <QFile>
#include <QSet>

#include <cstring>

#include "framework/FourCC.h"
#include "framework/kxDSP.h"
#include "kxRTAS/orbAAXWrapper/src/ORBAAXDescribe.h"
#include "kxRTAS/orbAAXWrapper/src/ORBAAX_Parameters.h"
#include "product/dsp/LumoraMaxParameters.h"

namespace {

// Returns a null element when the file cannot be opened or parsed. Child lookups on a null element
// give null again, so the caller fails at its first check of an attribute. The element belongs to
// the tree of doc, which the caller keeps alive.
QDomElement shippedLayout(QDomDocument& doc) {
    QFile file(QString(LUMORA_SOURCE_DIR) + "/kxRTAS/orbAAXWrapper/src/LumoraMax.dpm.xml");
    if (!file.open(QIODevice::ReadOnly) || !doc.setContent(&file))
        return {};
    return doc.documentElement().firstChildElement("PageTableLayouts").firstChildElement("PTLayout");
}

// Builds a record in which only the tested fields vary. The names are copied as they are,
// separators included, so a caller controls exactly what gets parsed; each must fit its field with
// the terminator.
orbPlugin::IRTASPluginInfoInterface record(const char* names, int midiChannels, int outputFormat,
                                           const char* aux) {
    orbPlugin::IRTASPluginInfoInterface info;
    info.productID = int32_t(orb::fourCC("Lmrp"));
    info.vendorID = int32_t(orb::fourCC("Kqro"));
    info.productCategory = 2048;
    info.productVersion = 3;
    info.outputStemFormat = outputFormat;
    info.numMidiChannels = midiChannels;
    std::strcpy(info.productNames, names);
    std::strcpy(info.vendorNames, "Orbisonic");
    std::strcpy(info.auxOutputNames, aux);
    return info;
}

// Each half falls back on its own when it is empty: a leading line feed gives the long name
// Unknown but keeps LmMx. Without a line feed both halves fall back, even though the text itself
// is a usable name.
TEST(Describe, NamesSplitAtTheFirstLineFeed) {
    struct Case {
        const char* text;
        const char* longName;
        const char* shortName;
    } cases[] = {{"LumoraMax\nLmMx", "LumoraMax", "LmMx"},
                 {"LumoraMax", "Unknown", "Unkn"},
                 {"\nLmMx", "Unknown", "LmMx"},
                 {"", "Unknown", "Unkn"}};
    for (const Case& c : cases) {
        ORBAAX_Names n = ORBAAX_SplitProductNames(c.text);
        EXPECT_EQ(n.longName, c.longName) << c.text;
        EXPECT_EQ(n.shortName, c.shortName) << c.text;
    }
}

// A backslash starts a name and the character after it is dropped, so the 1 and the 2 do not show
// up in the results. The second name is cut after 15 characters, at "A very long out". A lone
// backslash still yields one name, an empty one, while an empty text yields none.
TEST(Describe, AuxNamesSkipOneCharacterAndAreCutTo15) {
    EXPECT_TRUE(ORBAAX_AuxOutputNames("").empty());
    EXPECT_EQ(ORBAAX_AuxOutputNames("\\1Drums\\2A very long output name"),
              (std::vector<std::string>{"Drums", "A very long out"}));
    EXPECT_EQ(ORBAAX_AuxOutputNames("\\"), (std::vector<std::string>{""}));
}

TEST(Describe, MidiMasksNodesAndComponents) {
    struct Case {
        int channels;
        uint32_t mask;
        int extra;
    } cases[] = {{0, 0, 0}, {1, 1, 0}, {16, 0xFFFF, 0}, {17, 0xFFFF, 1}, {33, 0xFFFF, 2}};
    // The mask has one bit per channel up to 16. Each further group of 16, even a partly used one,
    // adds a node: 17 channels need one extra and 33 need two.
    for (const Case& c : cases) {
        AAX_CCollection collection;
        auto info = record("LumoraMax\nLmMx", c.channels, 1, "");
        ASSERT_EQ(ORBAAX_DescribeFrom(&collection, info), AAX_SUCCESS);
        // This must stop the test, because the next line indexes the first effect.
        ASSERT_EQ(collection.effects.size(), 1u);
        const auto& e = *collection.effects[0].second;
        ASSERT_EQ(e.components.size(), 2u);
        EXPECT_EQ(e.components[0]->setup.mInputMIDIChannelMask, c.mask) << c.channels;
        EXPECT_EQ(e.components[0]->setup.mNumAdditionalInputMIDINodes, c.extra) << c.channels;
    }
    AAX_CCollection collection;
    // The x takes the place of the skipped character, so the output is named "Out A".
    auto info = record("LumoraMax\nLmMx", 1, 1, "\\xOut A");
    ASSERT_EQ(ORBAAX_DescribeFrom(&collection, info), AAX_SUCCESS);
    const auto& e = *collection.effects[0].second;
    EXPECT_EQ(collection.effects[0].first, "com.orb.LumoraMax");
    EXPECT_EQ(e.names, (std::vector<std::string>{"LumoraMax", "LmMx"}));
    EXPECT_EQ(e.category, 2048u);
    ASSERT_EQ(e.resources.size(), 1u);
    EXPECT_EQ(e.resources[0].second, "LumoraMax.dpm.xml");
    EXPECT_EQ(e.components[0]->setup.mPluginID, orb::fourCC("Lmrp"));
    // The second component is the mono variant, with an ID of its own instead of the product's.
    EXPECT_EQ(e.components[1]->setup.mPluginID, orb::fourCC("mono"));
    EXPECT_EQ(e.components[1]->setup.mOutputStemFormat, AAX_eStemFormat_Mono);
    EXPECT_TRUE(e.components[0]->setup.mNeedsInputMIDI);
    EXPECT_STREQ(e.components[0]->setup.mInputMIDINodeName, "LumoraMax");
    ASSERT_EQ(e.components[0]->setup.mNumAuxOutputStems, 1);
    EXPECT_STREQ(e.components[0]->setup.mAuxOutputStemNames[0], "Out A");
    int32_t v = -1;
    ASSERT_TRUE(e.properties && e.properties->GetProperty(308, &v));
    EXPECT_EQ(v, 1);
    EXPECT_EQ(e.createParameters, &ORBAAX_Parameters::Create);
    EXPECT_EQ(collection.manufacturerName, "Orbisonic");
    EXPECT_EQ(collection.packageVersion, 3u);

    // The output format decides the number of components: format 1 gave two above, and format 10
    // gives eight.
    AAX_CCollection wide;
    auto surround = record("LumoraMax\nLmMx", 1, 10, "");
    ORBAAX_DescribeFrom(&wide, surround);
    EXPECT_EQ(wide.effects[0].second->components.size(), 8u);
    AAX_CCollection none;
    auto other = record("LumoraMax\nLmMx", 1, 5, "");
    ORBAAX_DescribeFrom(&none, other);
    // Format 5 yields no components, yet the effect itself is still added to the collection.
    EXPECT_TRUE(none.effects[0].second->components.empty());
}

TEST(Describe, TheShippedConfigurationDescribesTheProduct) {
    AAX_CCollection collection;
    ASSERT_EQ(ORBAAXDescribe(&collection), AAX_SUCCESS);
    ASSERT_EQ(collection.effects.size(), 1u);
    EXPECT_EQ(collection.effects[0].first, "com.orb.LumoraMax");
    EXPECT_EQ(collection.effects[0].second->components.size(), 2u);
}

TEST(PageTable, ShippedDocumentHasTheLayoutAndNames) {
    QFile file(QString(LUMORA_SOURCE_DIR) + "/kxRTAS/orbAAXWrapper/src/LumoraMax.dpm.xml");
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QDomDocument doc;
    ASSERT_TRUE(doc.setContent(&file));
    QDomElement root = doc.documentElement();
    EXPECT_EQ(root.tagName(), "PageTables");
    EXPECT_EQ(root.attribute("vers"), "1.0.0.0");
    QDomElement layouts = root.firstChildElement("PageTableLayouts");
    int plugins = 0;
    // The counter goes up in the loop header, so it counts the Plugin elements while each is
    // checked for naming the one shared layout.
    for (QDomElement p = layouts.firstChildElement("Plugin"); !p.isNull();
         p = p.nextSiblingElement("Plugin"), ++plugins)
        EXPECT_EQ(p.firstChildElement("Layout").text(), "PageTable 1");
    EXPECT_EQ(plugins, 2);
    QDomElement layout = layouts.firstChildElement("PTLayout");
    EXPECT_EQ(layout.attribute("name"), "PageTable 1");
    QStringList kinds;
    for (QDomElement t = layout.firstChildElement("PageTable"); !t.isNull();
         t = t.nextSiblingElement("PageTable")) {
        kinds << t.attribute("type") + t.attribute("pgsz");
        // A missing or unreadable page size becomes 0, and then a page with even one ID fails the
        // check below.
        const int size = t.attribute("pgsz").toInt();
        for (QDomElement page = t.firstChildElement("Page"); !page.isNull();
             page = page.nextSiblingElement("Page"))
            EXPECT_LE(page.elementsByTagName("ID").count(), size);
    }
    // Type and page size are joined into one word, so this compares the tables, their sizes and
    // their order in one step.
    EXPECT_EQ(kinds,
              (QStringList{"PgTL1", "HgTL8", "FrTL24", "BkCS12", "MkTL8", "PcTL16", "PgTL6", "PgTL8"}));
    QDomElement first = layout.firstChildElement("PageTable").firstChildElement("Page");
    EXPECT_EQ(first.attribute("num"), "1");
    EXPECT_EQ(first.firstChildElement("ID").text(), "MasterBypassID");
    QDomElement ctrl = root.firstChildElement("ControlNamesVariations").firstChildElement("Ctrl");
    EXPECT_EQ(ctrl.firstChildElement("ID").text(), "MasterBypassID");
    // The index counts from 0, so this is the third name listed for the bypass control.
    EXPECT_EQ(ctrl.elementsByTagName("name").at(2).toElement().text(), "Bypass");
}

// The single-control table: bypass and the 29 globals in the documented order, then part A from
// "Part A On" and "A Part Level" and part B in the same order, 202 pages in all, ending at "B Age
// Dust". Every program parameter of a part is on it except the unused slots and the envelope
// selector; no control appears twice.
TEST(PageTable, SingleControlsFollowTheDocumentedCountAndOrder) {
    QDomDocument doc;
    QDomElement table = shippedLayout(doc).firstChildElement("PageTable");
    ASSERT_EQ(table.attribute("type") + table.attribute("pgsz"), "PgTL1");
    QStringList ids;
    for (QDomElement page = table.firstChildElement("Page"); !page.isNull(); page = page.nextSiblingElement("Page")) {
        // Page numbers start at 1 and have no gaps; the list still holds only the earlier pages at
        // this point.
        EXPECT_EQ(page.attribute("num").toInt(), ids.size() + 1);
        EXPECT_EQ(page.elementsByTagName("ID").count(), 1);
        ids << page.firstChildElement("ID").text();
    }
    // The slices below rest on this total: 30 leading controls and two parts of 86 each.
    ASSERT_EQ(ids.size(), 202);
    const QStringList lead = {
        "MasterBypassID", "DOUBLED", "POLY", "MODWHEEL", "MASTER", "WIDTH", "EASY_COMPLEXITY", "EASY_TONE",
        "EASY_PUNCH", "EASY_LENGTH", "EASY_FAT", "EASY_CONTOUR", "EASY_MOD", "EASY_EMPH", "ECO", "BendRange",
        "ArpOn", "ArpMode", "ArpRate", "ModType", "ModRate", "ModMix", "ModDepth", // the DSP's own
        "Mode", "Sync", "Time", "Feedback", "LowCut", "HighCut", "Mix"};           // the delay's
    EXPECT_EQ(ids.mid(0, 30), lead);
    // Part A takes positions 30 to 115, and part B everything from 116 to the end.
    const QStringList partA = ids.mid(30, 86), partB = ids.mid(116);
    ASSERT_EQ(partB.size(), 86);
    EXPECT_EQ(partA.mid(0, 2), (QStringList{"A_VTA_ON", "A_PART_LEVEL"}));
    EXPECT_EQ(partA.mid(84), (QStringList{"A_AGE_DRIFT", "A_AGE_DUST"}));
    EXPECT_EQ(ids.last(), "B_AGE_DUST");
    for (int i = 0; i < 86; ++i) {
        // The prefix is checked first because mid(2) drops any two characters. A_PART_LEVEL, for
        // example, must then have B_PART_LEVEL at the same position of part B.
        ASSERT_TRUE(partA[i].startsWith("A_")) << i;
        EXPECT_EQ(partB[i], "B_" + partA[i].mid(2)) << i;
    }
    // A set keeps one copy of each ID, so a repeated control would make it smaller than the list.
    EXPECT_EQ(QSet<QString>(ids.begin(), ids.end()).size(), ids.size());

    // Of part A's records: all on the pages but the unused slots and the envelope selector,
    // and between the leading pair and the age pair in record order.
    const kxParameterInfo* records = lumoraMaxParameterTable();
    QStringList offered;
    // Part A's records end where part B's begin, so kPartB itself is left out.
    for (int i = LumoraMaxParam::kPartA; i < LumoraMaxParam::kPartB; ++i) {
        const QString id = records[i].id;
        if (!id.contains("UNUSED") && id != "A_ENV_SEL" && !partA.mid(0, 2).contains(id) &&
            !partA.mid(84).contains(id))
            offered << id;
    }
    // Positions 2 to 83 lie between the leading pair and the age pair. Comparing whole lists
    // catches a missing, an added and a misplaced control alike.
    EXPECT_EQ(partA.mid(2, 82), offered);
}

} // namespace
