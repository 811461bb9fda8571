// RenderData: the record, its text form, its images and its commands. Drawing is in
// RenderDataDraw.cpp.
#include "kxRTAS/kxQtGUI/RenderData.h"

#include "kxRTAS/kxQtGUI/ChildPainter.h"

#include <QCoreApplication>
#include <QDir>
#include <QLayout>
#include <QPainter>
#include <QSaveFile>
#include <QTextStream>
#include <QWidget>

#include <algorithm>
#include <array>
#include <limits>

namespace {

// The position in the array is the alignment number, row * 3 + column: "CenterRight" is 1 * 3 + 2
// = 5. alignmentName() indexes with it and alignmentFromName() returns it, so the order must not
// change.
const std::array<QString, 9>& alignmentNames() {
    static const std::array<QString, 9> names = {
        QStringLiteral("TopLeft"),    QStringLiteral("TopCenter"),    QStringLiteral("TopRight"),
        QStringLiteral("CenterLeft"), QStringLiteral("Center"),       QStringLiteral("CenterRight"),
        QStringLiteral("BottomLeft"), QStringLiteral("BottomCenter"), QStringLiteral("BottomRight")};
    return names;
}

// Integers read as a Qt text stream reads them (sign, "0x", "0b", leading "0" for octal);
// unreadable text gives 0. Values beyond the int range are limited to it.
int readInt(QTextStream& in) {
    qlonglong v = 0;
    in >> v;
    if (in.status() != QTextStream::Ok)
        return 0;
    // Clamped while still 64 bits wide, so 3000000000 becomes 2147483647 instead of wrapping to a
    // negative number.
    return int(std::clamp<qlonglong>(v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

// A failed read leaves the stream's status set, so a bad first number makes both coordinates 0:
// "7" gives (7, 0), but "abc 5" gives (0, 0).
QPoint readPoint(QTextStream& in) {
    const int x = readInt(in);
    const int y = readInt(in);
    return QPoint(x, y);
}

// Low 24 bits 0xRRGGBB; the top byte is ignored and the colour is opaque.
QColor readColour(QTextStream& in) {
    qlonglong v = 0;
    in >> v;
    if (in.status() != QTextStream::Ok)
        v = 0;
    // "0xFF336699" and "0x00336699" both give the opaque colour 0x336699.
    return QColor::fromRgb(QRgb(0xFF000000u | (quint32(v) & 0xFFFFFFu)));
}

// Forcing the top byte to FF keeps the result at eight digits, such as "ff336699". The "0x" is not
// included: toString() writes it in front, and without it readColour() would not take the digits
// as hexadecimal.
QString colourText(const QColor& c) {
    return QString::number(0xFF000000u | (c.rgb() & 0xFFFFFFu), 16);
}

QString pointText(QPoint p) {
    return QString::number(p.x()) + u' ' + QString::number(p.y());
}

// A frame file pattern: the name cut around its runs of two to six zeros, each run a number
// field of its own width. The counter goes into the last field; earlier runs keep their zeros,
// and every other character (a '%' too) is literal.
struct FramePattern {
    QString head;  // text before the counter
    int width = 0; // width of the counter field; 0 = the name has no run of zeros
    QString tail;  // text after the counter

    explicit FramePattern(const QString& name) {
        // Runs are taken as "000000", then "00000" .. "00" are replaced left to right: a run of
        // seven zeros is a six-digit field followed by a literal "0".
        int bestPos = -1, bestWidth = 0;
        // The search works on a copy, because found runs are overwritten there while head and tail
        // are cut from the untouched name.
        QString scan = name;
        for (int w = 6; w >= 2; --w) {
            const QString zeros(w, u'0');
            int from = 0;
            for (;;) {
                const int at = int(scan.indexOf(zeros, from));
                if (at < 0)
                    break;
                // The rightmost run wins, whatever its width. In "a000b00.png" the three zeros at
                // 1 are found first, then the two at 5 replace them: head "a000b", width 2, tail
                // ".png".
                if (at > bestPos) {
                    bestPos = at;
                    bestWidth = w;
                }
                // Mark the run as taken so that shorter runs are not found inside it.
                for (int i = 0; i < w; ++i)
                    scan[at + i] = QChar(0xFFFF);
                from = at + w;
            }
        }
        if (bestPos < 0) {
            head = name;
            return;
        }
        head = name.left(bestPos);
        width = bestWidth;
        tail = name.mid(bestPos + bestWidth);
    }
    // For "knob_000.png" counter 7 gives "knob_007.png". The width is a minimum, so counter 1000
    // gives "knob_1000.png". A name without a field gives the same file for every counter.
    QString file(int counter) const {
        if (width == 0)
            return head;
        // The counter in decimal, zeros in front up to the field's width.
        const QString digits = QString::number(counter);
        QString name;
        name.reserve(head.size() + std::max(int(digits.size()), width) + tail.size());
        name += head;
        if (digits.size() < width)
            name += QString(width - int(digits.size()), u'0');
        name += digits;
        name += tail;
        return name;
    }
};

// Rejecting both kinds of separator keeps a name from reaching into another folder. An empty name
// is refused too, since unnamed widgets would otherwise share one output file.
bool isSafeFileName(const QString& name) {
    return !name.isEmpty() && !name.contains(u'/') && !name.contains(u'\\') && name != QStringLiteral("..");
}

} // namespace

RenderData::RenderData(ChildPainter* owner) {
    if (owner)
        attach(owner);
}

RenderData::~RenderData() {
    if (owner_)
        owner_->unregisterRecord(this);
}

// The owner is set once; later calls and a null owner are ignored. Registration gives the record
// its number in the painter, which prerenderedFileName() builds into the file name.
void RenderData::attach(ChildPainter* owner) {
    if (owner_ || !owner)
        return;
    owner_ = owner;
    owner->registerRecord(this);
}

void RenderData::scheduleOwnerRepaint() {
    if (owner_)
        owner_->scheduleRepaint();
}

QString RenderData::alignmentName(int alignment) {
    if (alignment < 0 || alignment > 8)
        return QStringLiteral("unknown");
    return alignmentNames()[size_t(alignment)];
}

// The match is exact and case-sensitive. Any other text, including the "unknown" that
// alignmentName() writes for a number out of range, reads back as TopLeft.
int RenderData::alignmentFromName(const QString& name) {
    const auto& names = alignmentNames();
    for (size_t i = 0; i < names.size(); ++i)
        if (names[i] == name)
            return int(i);
    return TopLeft;
}

QString RenderData::renderModeName(int mode) {
    switch (mode) {
    case Hardlight: return QStringLiteral("Hardlight");
    case Subtract: return QStringLiteral("Subtract");
    case AboveText: return QStringLiteral("AboveText");
    default: return QStringLiteral("Normal");
    }
}

// Appends this class's items to the base class's text. The names must match the keys in setItem(),
// and a new field needs an entry in both. Free text goes through escape(), because a semicolon
// ends each item.
QString RenderData::toString() const {
    QString s = StringifyData::toString();
    const auto item = [&s](const char* head, const QString& value) {
        s += QLatin1String(head);
        s += value;
        s += u';';
    };
    item("fakePixmap[bool]=", QString::number(fakePixmap ? 1 : 0));
    item("transparentFakePixmap[bool]=", QString::number(transparentFakePixmap ? 1 : 0));
    item("pixmapAnimation[QString]=", escape(pixmapAnimation));
    item("pixmapOffset[QPoint]=", pointText(pixmapOffset));
    item("drawIntensity[int]=", QString::number(drawIntensity));
    item("drawMode[RenderMode]=", renderModeName(drawMode));
    item("pixmapAlignment[Alignment]=", alignmentName(pixmapAlignment));
    item("shadowOffset[QPoint]=", pointText(shadowOffset));
    item("shadowBlur[int]=", QString::number(shadowBlur));
    item("shadowIntensity[int]=", QString::number(shadowIntensity));
    item("shadowColor[QColor]=0x", colourText(shadowColor));
    item("bumpLeft[int]=", QString::number(bumpLeft));
    item("bumpTop[int]=", QString::number(bumpTop));
    item("bumpRight[int]=", QString::number(bumpRight));
    item("bumpBottom[int]=", QString::number(bumpBottom));
    item("bumpShrink[QSize]=", QString::number(bumpShrink.width()) + u' ' + QString::number(bumpShrink.height()));
    item("bumpClipMode[int]=", QString::number(bumpClipMode));
    item("text[QString]=", escape(text));
    item("textOffset[QPoint]=", pointText(textOffset));
    item("textAlignment[Alignment]=", alignmentName(textAlignment));
    item("textColor[QColor]=0x", colourText(textColor));
    item("colorTL[QColor]=0x", colourText(colorTL));
    item("colorBR[QColor]=0x", colourText(colorBR));
    item("colorIntensity[int]=", QString::number(colorIntensity));
    item("gradientAngle[int]=", QString::number(gradientAngle));
    item("prerender[bool]=", QString::number(prerender ? 1 : 0));
    return s;
}

// setItem() mostly writes fields directly without asking for a repaint, so one is requested here
// after parsing, whatever number of characters was consumed.
int RenderData::fromString(const QString& textIn, bool headerRequired) {
    const int consumed = StringifyData::fromString(textIn, headerRequired);
    scheduleOwnerRepaint();
    return consumed;
}

bool RenderData::setItem(const QString& key, const QString&, QTextStream& in) {
    // Keys in the order of the written form.
    if (key == u"fakePixmap") {
        fakePixmap = readInt(in) != 0;
    } else if (key == u"transparentFakePixmap") {
        const bool on = readInt(in) != 0;
        if (on != transparentFakePixmap)
            fakeImage = kxPixmap();
        transparentFakePixmap = on;
    } else if (key == u"pixmapAnimation") {
        setPixmapAnimation(in.readAll());
    } else if (key == u"pixmapOffset") {
        pixmapOffset = readPoint(in);
    } else if (key == u"drawIntensity") {
        drawIntensity = readInt(in);
    } else if (key == u"drawMode") {
        const QString name = in.readAll();
        // A mode name that is not one of these three, misspelt ones included, becomes Normal.
        drawMode = name == u"Hardlight" ? Hardlight : name == u"Subtract" ? Subtract
                 : name == u"AboveText" ? AboveText : Normal;
    } else if (key == u"pixmapAlignment") {
        pixmapAlignment = alignmentFromName(in.readAll());
    } else if (key == u"shadowOffset") {
        shadowOffset = readPoint(in);
    } else if (key == u"shadowBlur") {
        shadowBlur = readInt(in);
    } else if (key == u"shadowIntensity") {
        shadowIntensity = readInt(in);
    } else if (key == u"shadowColor") {
        shadowColor = readColour(in);
    } else if (key == u"bumpLeft") {
        bumpLeft = readInt(in);
    } else if (key == u"bumpTop") {
        bumpTop = readInt(in);
    } else if (key == u"bumpRight") {
        bumpRight = readInt(in);
    } else if (key == u"bumpBottom") {
        bumpBottom = readInt(in);
    } else if (key == u"bumpShrink") {
        const QPoint p = readPoint(in);
        bumpShrink = QSize(p.x(), p.y());
    } else if (key == u"bumpClipMode") {
        bumpClipMode = readInt(in);
    } else if (key == u"text") {
        text = in.readAll();
    } else if (key == u"textOffset") {
        textOffset = readPoint(in);
    } else if (key == u"textAlignment") {
        textAlignment = alignmentFromName(in.readAll());
    } else if (key == u"textColor") {
        textColor = readColour(in);
    } else if (key == u"colorTL") {
        colorTL = readColour(in);
    } else if (key == u"colorBR") {
        colorBR = readColour(in);
    } else if (key == u"colorIntensity") {
        colorIntensity = readInt(in);
    } else if (key == u"gradientAngle") {
        gradientAngle = readInt(in);
    } else if (key == u"prerender") {
        // toString() writes prerender after pixmapAnimation, so in that order the name is already
        // set here. Passing it again, now with the flag on, makes setPixmapAnimation() fetch the
        // prerendered image.
        prerender = readInt(in) != 0;
        if (prerender)
            setPixmapAnimation(pixmapAnimation);
    } else {
        return false;
    }
    return true;
}

bool RenderData::setInfo(const QString& key, const QString&, QTextStream& in) {
    if (key != u"FormFolder")
        return false;
    formFolder = in.readLine();
    // prerenderToFile() appends names directly to the folder, so it has to end with a slash.
    if (!formFolder.endsWith(u'/'))
        formFolder += u'/';
    return true;
}

// The answer tells whether the command is known, not whether it worked: PRERENDER answers true
// even when prerenderToFile() wrote nothing. CLEARCACHE empties the shared cache, while the images
// this record holds in its own members stay.
bool RenderData::doCommand(const QString& command) {
    if (command == u"PRERENDER") {
        prerenderToFile();
        return true;
    }
    if (command == u"CLEARCACHE") {
        kxPixmapCache::instance().clear();
        return true;
    }
    return false;
}

// --- images ---

void RenderData::setPixmapAnimation(const QString& name) {
    // With prerender on, just the single finished image is fetched and the frame series is left
    // alone. Otherwise the series is loaded file by file through the shared cache, so records
    // naming the same files need not read them again.
    kxPixmapCache& cache = kxPixmapCache::instance();
    if (prerender) {
        // Loaded at most once while it is valid. The result goes into the cache even when the file
        // could not be read, so later lookups of that name find the null image rather than trying
        // the disk again.
        if (prerenderedImage.isNull()) {
            const QString file = prerenderedFileName();
            if (!file.isEmpty()) {
                if (const kxPixmap* cached = cache.find(file))
                    prerenderedImage = *cached;
                else
                    cache.insert(file) = prerenderedImage = kxPixmap(file);
            }
        }
        pixmapAnimation = name;
        return;
    }
    // Setting the same name again neither reloads the files nor schedules a repaint.
    if (name == pixmapAnimation)
        return;
    pixmapAnimation = name;
    frames.clear();
    if (!name.isEmpty()) {
        const FramePattern pattern(name);
        for (int i = 0; i < kMaxFrames; ++i) {
            const QString file = pattern.file(i);
            kxPixmap image;
            if (const kxPixmap* cached = cache.find(file)) {
                image = *cached;
            } else {
                image = kxPixmap(file);
                // Only images with pixels are cached here, so a missing file is looked for again
                // the next time a series is loaded.
                if (image.width() > 0 && image.height() > 0)
                    cache.insert(file) = image;
            }
            // A missing file (or a null image cached under its name) ends the series.
            if (image.width() <= 0 || image.height() <= 0)
                break;
            frames.push_back(image);
            // Without a counter field each pass would name the same file, so one image is the
            // whole series.
            if (pattern.width == 0)
                break;
        }
    }
    scheduleOwnerRepaint();
}

int RenderData::frameIndexForValue(int frameCount, double value) {
    // Written as a negated comparison so that NaN also ends up at frame 0.
    if (frameCount <= 1 || !(value > 0))
        return 0;
    value = std::min(value, 1.0);
    // Adding 0.5 rounds to the nearest frame: with 5 frames, 0.4 gives 4 * 0.4 + 0.5 = 2.1, so
    // frame 2, and 1.0 gives 4.5, so frame 4, the last one.
    return int((frameCount - 1) * value + 0.5);
}

// Answers a loaded frame, or with fakePixmap set a plain white or fully transparent image of the
// widget's size, kept until that size changes. A null image means there is nothing to show: no
// frames, a negative index, no widget or an empty widget.
kxPixmap RenderData::frame(int index) {
    if (!fakePixmap) {
        if (frames.empty() || index < 0)
            return kxPixmap();
        // An index past the end shows the last frame: with 5 frames, index 9 gives frame 4.
        return frames[size_t(std::min(index, int(frames.size()) - 1))];
    }
    if (!owner_ || !owner_->widget())
        return kxPixmap();
    const QSize size = owner_->widget()->size();
    if (fakeImage.isNull() || fakeImage.size() != size) {
        if (size.isEmpty()) {
            fakeImage = kxPixmap();
        } else if (transparentFakePixmap) {
            // The unpremultiplied format can hold white at alpha 0. In a premultiplied one no
            // colour channel may exceed alpha, so this fill value would be invalid there.
            QImage img(size, QImage::Format_ARGB32);
            img.fill(0x00FFFFFFu);
            fakeImage = img;
        } else {
            QImage img(size, QImage::Format_ARGB32_Premultiplied);
            img.fill(0xFFFFFFFFu);
            fakeImage = img;
        }
    }
    return fakeImage;
}

QString RenderData::prerenderedFileName() const {
    if (!owner_ || !owner_->widget())
        return QString();
    const int n = owner_->recordNumber(this);
    // The number is left out for the first record: for a widget named "knob", record 1 gives
    // "prerendered_knob.png" and record 2 "prerendered2_knob.png". Loading and writing both take
    // the name from here, so they agree on it.
    return QStringLiteral("prerendered") + (n > 1 ? QString::number(n) : QString()) + u'_' +
           owner_->widget()->objectName() + QStringLiteral(".png");
}

QSize RenderData::targetSize() const {
    // The size (-1, -1) is invalid in Qt's terms, which sets a missing widget apart from a widget
    // of size 0 by 0.
    if (!owner_ || !owner_->widget())
        return QSize(-1, -1);
    return owner_->widget()->size();
}

kxPixmap RenderData::renderPrerenderImage() {
    QWidget* w = owner_ ? owner_->widget() : nullptr;
    if (!w)
        return kxPixmap();
    // The widget may never have been shown, so its layouts may not have run yet. The chain goes
    // from the widget up to its top-level parent and is then walked backwards, because an outer
    // layout decides the space that the inner ones divide.
    std::vector<QWidget*> chain;
    for (QWidget* p = w; p; p = p->parentWidget())
        chain.push_back(p);
    for (auto it = chain.rbegin(); it != chain.rend(); ++it)
        if (QLayout* l = (*it)->layout())
            l->activate();
    // Delivers events still queued by the layout pass. The size is read only afterwards, since
    // these can still change it.
    QCoreApplication::sendPostedEvents();
    const QSize size = w->size();
    if (size.isEmpty())
        return kxPixmap();
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined contents, so it must be cleared before the layer is blended over
    // it.
    image.fill(Qt::transparent);
    kxPixmap first = frame(0);
    // A layer with text but no image is still drawn. With neither, the result is a fully
    // transparent image rather than a null one, and prerenderToFile() writes it.
    if (!first.isNull() || !text.isEmpty()) {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        drawLayer(painter, first, pixmapOffset);
    }
    return kxPixmap(image);
}

// Renders this record alone to a PNG in the "prerendered" subfolder of the form folder. It gives
// up silently when prerender is off, no form folder was given, the object name is unsuitable or
// the image is empty.
void RenderData::prerenderToFile() {
    if (!prerender || formFolder.isEmpty())
        return;
    // The file name comes from the widget's object name: it must stay inside the folder.
    const QString name = prerenderedFileName();
    if (!owner_ || !isSafeFileName(owner_->widget()->objectName()))
        return;
    const kxPixmap image = renderPrerenderImage();
    if (image.isNull())
        return;
    const QString folder = formFolder + QStringLiteral("prerendered/");
    // mkdir() creates a single level, so the form folder itself must already exist; otherwise
    // opening the file below fails and nothing is written.
    if (!QDir(folder).exists())
        QDir(formFolder).mkdir(QStringLiteral("prerendered"));
    // QSaveFile writes to a temporary file and replaces the target in commit(), so a failed save
    // leaves an earlier image intact.
    QSaveFile file(folder + name);
    if (!file.open(QIODevice::WriteOnly))
        return;
    if (!image.convertToFormat(QImage::Format_ARGB32).save(&file, "PNG")) {
        file.cancelWriting();
        return;
    }
    file.commit();
}
