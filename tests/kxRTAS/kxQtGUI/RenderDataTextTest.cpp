// The render description text: grammar, escaping, the writer's fixed form, info and commands.
#include "kxRTAS/kxQtGUI/RenderData.h"
#include "tests/kxRTAS/kxQtGUI/PixelTestSupport.h"
#include "tests/support/PainterWidget.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

using lumora::test::PainterWidget;

namespace {
const QString kHeader = QStringLiteral("#OBJECT#RenderData:");
// What the writer gives for an untouched record: its keys in their fixed order, fields at their
// defaults included. The tests therefore also take the defaults from here, such as drawIntensity
// 256 and margins of -1.
const QString kFresh = QStringLiteral(
    "#OBJECT#RenderData:fakePixmap[bool]=0;transparentFakePixmap[bool]=0;pixmapAnimation[QString]=;"
    "pixmapOffset[QPoint]=0 0;drawIntensity[int]=256;drawMode[RenderMode]=Normal;"
    "pixmapAlignment[Alignment]=TopLeft;shadowOffset[QPoint]=0 0;shadowBlur[int]=0;shadowIntensity[int]=0;"
    "shadowColor[QColor]=0xff000000;bumpLeft[int]=-1;bumpTop[int]=-1;bumpRight[int]=-1;bumpBottom[int]=-1;"
    "bumpShrink[QSize]=0 0;bumpClipMode[int]=0;text[QString]=;textOffset[QPoint]=0 0;"
    "textAlignment[Alignment]=TopLeft;textColor[QColor]=0xffffffff;colorTL[QColor]=0xff000000;"
    "colorBR[QColor]=0xffffffff;colorIntensity[int]=0;gradientAngle[int]=0;prerender[bool]=0;");
} // namespace

TEST(RenderDataText, FreshRecordWritesTheFixedFormAndReadsItBack) {
    RenderData fresh;
    EXPECT_EQ(fresh.toString(), kFresh);
    RenderData back;
    // Start away from the defaults, so that the parse has to overwrite both fields; the empty text
    // item must clear "x".
    back.drawIntensity = 3;
    back.text = QStringLiteral("x");
    EXPECT_EQ(back.fromString(kFresh, true), kFresh.size());
    EXPECT_EQ(back.toString(), kFresh);
}

// The input itself is not compared with the written text, because it names a few keys while the
// writer puts out the full list. Two successive writes must agree instead.
TEST(RenderDataText, ParseWriteParseIsTheIdentity) {
    struct Case {
        const char* items;
        const char* text;      // the text field it must give
        const char* animation; // the pixmapAnimation field it must give
    };
    // An item ends at the first semicolon, even right after a bar, which is why a semicolon inside
    // a value is spelled |c. In |||c|x| the pairs || and |c give a bar and a semicolon, while |x
    // and the last bar are no escapes and stay, giving |;|x|.
    const Case cases[] = {
        {"text[QString]=a|cb||c;", "a;b|c", ""},
        {"text[QString]=|||c|x|;", "|;|x|", ""},
        {"pixmapAnimation[QString]=png/a|cb/k_00.png;text[QString]= lead and trail ;", " lead and trail ", "png/a;b/k_00.png"},
        {"text[QString]=100%% %d %s;drawMode[RenderMode]=Subtract;pixmapAlignment[Alignment]=BottomRight;", "100%% %d %s", ""},
        {"shadowColor[QColor]=0x80ff0000;textColor[QColor]=0x12;colorTL[QColor]=-1;colorBR[QColor]=0x0;", "", ""},
        {"bumpLeft[int]=-2147483648;bumpTop[int]=2147483647;bumpShrink[QSize]=3 1;bumpClipMode[int]=3;", "", ""},
        {"pixmapOffset[QPoint]=-3 0;shadowOffset[QPoint]=0x10 010;textOffset[QPoint]=0b11 -7;", "", ""},
        {"drawIntensity[int]=150;colorIntensity[int]=256;gradientAngle[int]=-90;shadowBlur[int]=4;shadowIntensity[int]=200;", "", ""},
        {"fakePixmap[bool]=7;transparentFakePixmap[bool]=1;drawMode[RenderMode]=AboveText;textAlignment[Alignment]=Center;", "", ""},
        {"prerender[bool]=1;", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.items);
        RenderData first;
        first.fromString(kHeader + QString::fromUtf8(c.items), true);
        // Checked against literal values, since a misreading that repeats itself in both parses
        // would pass the comparison of the written texts below.
        EXPECT_EQ(first.text, QString::fromUtf8(c.text));
        EXPECT_EQ(first.pixmapAnimation, QString::fromUtf8(c.animation));
        const QString written = first.toString();
        RenderData second;
        EXPECT_EQ(second.fromString(written, true), written.size());
        EXPECT_EQ(second.toString(), written);
    }
}

TEST(RenderDataText, ValuesAreReadAsTheKeySays) {
    RenderData r;
    r.fromString(kHeader +
                     "shadowColor[QColor]=0x80ff0000;drawMode[RenderMode]=hardlight;pixmapAlignment[Alignment]=center;"
                     "textAlignment[Alignment]=BottomCenter;pixmapOffset[QPoint]=0x10 010;bumpLeft[int]=5;"
                     "drawIntensity[int]=many;gradientAngle[QString]=45;shadowBlur[int]=  0b101;",
                 true);
    EXPECT_EQ(r.shadowColor, QColor(255, 0, 0)); // opaque, whatever the top byte said
    EXPECT_TRUE(r.toString().contains("shadowColor[QColor]=0xffff0000;"));
    EXPECT_EQ(r.drawMode, RenderData::Normal);   // names are case-sensitive
    // Lower-case "center" is not a known name either, and an unknown name gives TopLeft.
    EXPECT_EQ(r.pixmapAlignment, RenderData::TopLeft);
    EXPECT_EQ(r.textAlignment, RenderData::BottomCenter);
    // Numbers follow the C prefixes: 0x10 is 16, and a leading zero means octal, so 010 is 8.
    EXPECT_EQ(r.pixmapOffset, QPoint(16, 8));
    EXPECT_EQ(r.bumpLeft, 5);
    // The text has no bumpTop item, so the field keeps its default: a parse changes only what the
    // text names.
    EXPECT_EQ(r.bumpTop, -1);
    EXPECT_EQ(r.drawIntensity, 0);               // not a number: 0, which hides the layer
    EXPECT_EQ(r.gradientAngle, 45);              // the key decides, not the type
    // Blanks before the number are skipped, and 0b101 is binary for 5.
    EXPECT_EQ(r.shadowBlur, 5);
}

TEST(RenderDataText, HeadersAndMalformedItems) {
    struct Case {
        QString text;
        bool headerRequired;
        int result; // -2: the length of the text
        int drawIntensity;
        const char* textField;
    };
    // A missing, different or wrongly cased header is refused with -1 when a header is required.
    // Otherwise the result is the number of characters used: an item without its closing semicolon
    // is neither stored nor counted, which leaves the 19 characters of the header. Malformed items
    // are skipped up to their semicolon and still counted, so the valid drawIntensity item after
    // them sets 7. Blanks around a key are dropped, those inside a value are kept.
    const Case cases[] = {
        {"#OBJECT#RenderData" "drawIntensity[int]=5;", true, -1, 256, "keep"},
        {"#OBJECT#kxFrame:drawIntensity[int]=5;", true, -1, 256, "keep"},
        {"#object#RenderData:drawIntensity[int]=5;", true, -1, 256, "keep"},
        {"drawIntensity[int]=5;", true, -1, 256, "keep"},
        {"drawIntensity[int]=5;", false, -2, 5, "keep"},
        {"#OBJECT#RenderData:text[QString]=unterminated", true, int(kHeader.size()), 256, "keep"},
        {"#OBJECT#RenderData:drawIntensity 5;noBracket=1;a[b=2;c[d]e=3;drawIntensity[int] \t = 7;", true, -2, 7, "keep"},
        {"#OBJECT#RenderData: text [ QString ] = spaced ;", true, -2, 256, " spaced "},
        {"#OBJECT#RenderData:unknownKey[int]=1;text[QString]=after;", true, -2, 256, "after"},
        {"#OBJECT#RenderData:text[QString]=one;text[QString]=two;", true, -2, 256, "two"},
        {"#OBJECT#RenderData:", true, int(kHeader.size()), 256, "keep"},
        {"", false, 0, 256, "keep"},
        {"#INFO:drawIntensity[int]=5;", true, -2, 256, "keep"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        RenderData r;
        // A text other than the empty default shows whether a refused or incomplete item left the
        // field untouched.
        r.text = QStringLiteral("keep");
        EXPECT_EQ(r.fromString(c.text, c.headerRequired), c.result == -2 ? int(c.text.size()) : c.result);
        EXPECT_EQ(r.drawIntensity, c.drawIntensity);
        EXPECT_EQ(r.text, QString::fromUtf8(c.textField));
    }
}

TEST(RenderDataText, AlignmentNamesAndEscaping) {
    // The nine alignments are numbered 0 to 8; the calls below try the numbers just outside that
    // range.
    for (int a = 0; a < 9; ++a)
        EXPECT_EQ(RenderData::alignmentFromName(RenderData::alignmentName(a)), a);
    EXPECT_EQ(RenderData::alignmentName(9), "unknown");
    EXPECT_EQ(RenderData::alignmentName(-1), "unknown");
    EXPECT_EQ(RenderData::alignmentFromName("Middle"), RenderData::TopLeft);
    EXPECT_EQ(StringifyData::escape("a;b|c"), "a|cb||c");
    EXPECT_EQ(StringifyData::unescape("a|cb||c"), "a;b|c");
    // A bar at the very end has no second character to form a pair with, so it is kept as it is.
    EXPECT_EQ(StringifyData::unescape("end|"), "end|");
}

TEST(RenderDataText, InfoSetsTheFormFolderOnly) {
    RenderData r;
    r.fromString("#INFO:FormFolder[QString]=/forms/main;Other[int]=3;", true);
    // A slash is added where the folder lacks one and not doubled where it is there, so file names
    // can be appended directly.
    EXPECT_EQ(r.formFolder, "/forms/main/");
    r.fromString("#INFO:FormFolder[QString]=/forms/x/;", true);
    EXPECT_EQ(r.formFolder, "/forms/x/");
    EXPECT_EQ(r.drawIntensity, 256);
}

TEST(RenderDataText, ParsingSchedulesTheOwnersRepaintEvenWhenRefused) {
    lumora::test::guiApp();
    PainterWidget w;
    w.resize(10, 10);
    w.show();
    // Rendering first clears the widget's render flag; without this the check after the parse
    // could not tell who set it.
    w.updateCache();
    ASSERT_FALSE(w.needsRender());
    EXPECT_EQ(w.layer(1)->fromString("#OBJECT#Other:text[QString]=x;", true), -1);
    EXPECT_TRUE(w.needsRender());
    EXPECT_TRUE(RepaintScheduler::isPending(&w));
    // Pending repaints are kept outside the widget, so they are run while w still exists.
    RepaintScheduler::flushPendingRepaints();
}

TEST(RenderDataText, CommandsRunInOrderAndOnlyByTheirExactName) {
    lumora::test::guiApp();
    QTemporaryDir dir;
    PainterWidget w(nullptr, "saveButton");
    w.resize(12, 8);
    // The image goes into the cache under the name that the layer asks for, so no file is needed.
    // This must come before setLayer, which loads the frames.
    kxPixmapCache::instance().insert("fx/cmd.png") = lumora::test::solidImage(4, 4, 0xff112233);
    // The animation has to come before the prerender flag: with the flag already set, naming an
    // animation loads no frames and PRERENDER would have nothing to draw.
    w.setLayer(2, "pixmapAnimation[QString]=fx/cmd.png;prerender[bool]=1;");
    w.layer(2)->fromString("#INFO:FormFolder[QString]=" + dir.path() + ";", true);
    const QString file = dir.path() + "/prerendered/prerendered2_saveButton.png";

    // The blank before PRERENDER and the one after CLEARCACHE make both names unknown, so neither
    // command runs.
    w.layer(2)->fromString("#COMMAND: PRERENDER;CLEARCACHE ;", true);
    EXPECT_FALSE(QFile::exists(file));
    EXPECT_NE(kxPixmapCache::instance().find("fx/cmd.png"), nullptr);

    w.layer(2)->fromString("#COMMAND:CLEARCACHE;PRERENDER;", true);
    EXPECT_EQ(kxPixmapCache::instance().find("fx/cmd.png"), nullptr);
    ASSERT_TRUE(QFile::exists(file));
    QImage written(file);
    // The picture has the size of the widget, not that of the 4 x 4 frame, which sits in the top
    // left corner.
    EXPECT_EQ(written.size(), QSize(12, 8));
    EXPECT_EQ(written.pixel(0, 0), 0xff112233u);     // frame 0, drawn although the cache was emptied
    EXPECT_EQ(qAlpha(written.pixel(11, 7)), 0);        // the rest stays transparent
    EXPECT_EQ(written.format(), QImage::Format_ARGB32); // stored without premultiplication
}

TEST(RenderDataText, PrerenderStaysInsideTheFormFolder) {
    lumora::test::guiApp();
    QTemporaryDir dir;
    // The folder prerendered_sub is made beforehand so that the path built from the widget's name
    // can be resolved; otherwise the missing folder alone would prevent the write.
    QDir(dir.path()).mkpath("forms/prerendered/prerendered_sub");
    PainterWidget w(nullptr, "sub/../../escape");
    w.resize(4, 4);
    kxPixmapCache::instance().insert("fx/cmd2.png") = lumora::test::solidImage(4, 4, 0xff445566);
    w.setLayer(1, "pixmapAnimation[QString]=fx/cmd2.png;prerender[bool]=1;");
    w.layer(1)->fromString("#INFO:FormFolder[QString]=" + dir.path() + "/forms;", true);
    w.layer(1)->fromString("#COMMAND:PRERENDER;", true);
    // Prefix and name give prerendered/prerendered_sub/../../escape.png, where the two steps up
    // lead out of prerendered to forms/escape.png.
    EXPECT_FALSE(QFile::exists(dir.path() + "/forms/escape.png"));
    // Without a form folder nothing is written either (not into the working directory).
    PainterWidget plain(nullptr, "plainName");
    // The frame is still in the cache, so the missing form folder is the only thing that differs
    // from a layer that can write.
    plain.setLayer(1, "pixmapAnimation[QString]=fx/cmd2.png;prerender[bool]=1;");
    plain.layer(1)->fromString("#COMMAND:PRERENDER;", true);
    EXPECT_FALSE(QFile::exists("prerendered/prerendered_plainName.png"));
}

TEST(RenderDataText, HostileTextsNeverCrash) {
    const QString valid = RenderData().toString();
    // Cuts the text at every position, inside the header, a key, a bracket or a value. The result
    // may be -1 but must not exceed the n characters given.
    for (int n = 0; n <= valid.size(); ++n) {
        RenderData r;
        const int used = r.fromString(valid.left(n), true);
        EXPECT_LE(used, n);
    }
    // As a number this is far beyond the range of int; as a text it is merely long. The run of
    // bars then exercises unescaping at the same length.
    const QString big(100 * 1024, u'7');
    for (const char* key : {"text", "pixmapOffset", "drawIntensity", "shadowColor", "bumpShrink", "drawMode"}) {
        RenderData r;
        r.fromString(kHeader + key + "[x]=" + big + ";" + key + "[x]=" + QString(100 * 1024, u'|') + ";", true);
    }
    RenderData r;
    r.fromString(kHeader + QString(50000, u'[') + QString(50000, u']') + "=;" + QString(100, u';'), true);
    // Neither the item made of brackets nor the empty items name a known key, so the record still
    // writes its defaults.
    EXPECT_EQ(r.toString(), valid);
}
