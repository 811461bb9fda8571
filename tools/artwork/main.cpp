// lumora_artwork: draws every image of the editor's resource collections and writes the
// collection files that the build compiles into the plug-in.
//
//   lumora_artwork --out DIR --fonts DIR --label-fonts DIR
//       writes DIR/product (the product editor's images, "ProductArtwork.qrc") and DIR/toolkit
//       (the toolkit dialogs' images, "ToolkitDialogs.qrc" and "ToolkitDialogs2.qrc");
//   lumora_artwork --sheet DIR --to DIR
//       lays every image of those collections out on contact sheets at 100 % and 200 %.
//
// The output depends only on the program and the fonts it is given: no clock, no randomness.

#include "tools/artwork/Families.h"

#include <QFile>
#include <QGuiApplication>
#include <QRegularExpression>

#include <cstdio>
#include <cstring>
#include <map>

namespace {

QString argument(int argc, char** argv, const char* name) {
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], name) == 0)
            return QString::fromLocal8Bit(argv[i + 1]);
    return {};
}

int generate(const QString& out, const QString& fonts, const QString& labelFonts) {
    if (!art::loadFonts(fonts + "/FUTURABC.TTF", fonts + "/wwDigital.ttf", labelFonts)) {
        std::fprintf(stderr, "artwork: the fonts are missing (run scripts/install-deps.sh)\n");
        return 1;
    }
    art::Collection product(out + "/product");
    art::Collection toolkit(out + "/toolkit");
    // Every image at 1, then its variant at twice the size, drawn from the same vectors.
    for (int scale : {1, 2}) {
        art::setDrawScale(scale);
        art::drawLabels(product);
        art::drawPanels(product);
        art::drawButtons(product);
        art::drawSwitches(product);
        art::drawKnobs(product);
        art::drawKeyboard(product);
        art::drawDialogs(toolkit);
    }
    art::setDrawScale(1);
    product.writeQrc("ProductArtwork", product.paths());
    toolkit.writeQrc("ToolkitDialogs", toolkit.paths().mid(0, 4));
    toolkit.writeQrc("ToolkitDialogs2", toolkit.paths());
    return product.ok() && toolkit.ok() && art::layoutFaultless() ? 0 : 1;
}

QStringList listed(const QString& qrc) {
    QFile f(qrc);
    QStringList files;
    if (!f.open(QIODevice::ReadOnly))
        return files;
    const QString text = QString::fromUtf8(f.readAll());
    const QRegularExpression re("<file>([^<]+)</file>");
    for (auto it = re.globalMatch(text); it.hasNext();)
        files << it.next().captured(1);
    return files;
}

// Every image, grouped by folder under a caption, on a neutral grey at the given scale: at 2 the
// variants drawn at twice the size, where an image has one.
bool contactSheet(const QString& dir, const QString& file, int scale) {
    std::map<QString, std::vector<std::pair<QString, QImage>>> groups;
    for (const QString& root : {dir + "/product", dir + "/toolkit"}) {
        const QString qrc = root + (root.endsWith("product") ? "/ProductArtwork.qrc" : "/ToolkitDialogs2.qrc");
        for (const QString& path : listed(qrc)) {
            if (path.contains("@2x."))
                continue; // shown in the place of its image on the sheet at 200 %
            const int slash = path.lastIndexOf('/');
            const QString folder = (root.endsWith("toolkit") ? "toolkit: " : "") + (slash < 0 ? "/" : path.left(slash));
            const QString doubled = root + "/" + art::doubledName(path);
            const bool variant = scale == 2 && QFile::exists(doubled);
            QImage image(variant ? doubled : root + "/" + path);
            image.setDevicePixelRatio(variant ? 2 : 1);
            groups[folder].emplace_back(path, image);
        }
    }
    const int width = 1100 * scale, gap = 6 * scale, caption = 18 * scale;
    // First pass measures, second draws.
    QImage sheet;
    for (int pass = 0; pass < 2; ++pass) {
        QPainter p;
        if (pass == 1) {
            p.begin(&sheet);
            p.setRenderHint(QPainter::SmoothPixmapTransform, true);
            p.setRenderHint(QPainter::TextAntialiasing, true);
            p.setFont(art::labelFont(12 * scale, true));
        }
        int y = gap;
        for (const auto& [folder, images] : groups) {
            if (pass == 1) {
                p.setPen(QColor(0xf0, 0xf0, 0xf0));
                p.drawText(QRect(gap, y, width, caption), Qt::AlignLeft | Qt::AlignVCenter,
                           QString("%1  (%2)").arg(folder).arg(images.size()));
            }
            y += caption;
            int x = gap, rowH = 0;
            for (const auto& [path, image] : images) {
                const QSize s = image.size() / image.devicePixelRatio() * scale;
                if (x + s.width() > width - gap && x > gap) {
                    x = gap;
                    y += rowH + gap;
                    rowH = 0;
                }
                if (pass == 1)
                    p.drawImage(QRect(QPoint(x, y), s), image);
                x += s.width() + gap;
                rowH = std::max(rowH, s.height());
            }
            y += rowH + 2 * gap;
        }
        if (pass == 0) {
            sheet = QImage(width, y, QImage::Format_ARGB32_Premultiplied);
            sheet.fill(QColor(0x5c, 0x5c, 0x5c));
        }
    }
    return sheet.save(file, "png");
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QString sheet = argument(argc, argv, "--sheet");
    if (!sheet.isEmpty()) {
        const QString to = argument(argc, argv, "--to");
        art::loadFonts({}, {}, argument(argc, argv, "--label-fonts")); // captions only
        const bool ok = contactSheet(sheet, to + "/artwork-contact-sheet-100.png", 1) &&
                        contactSheet(sheet, to + "/artwork-contact-sheet-200.png", 2);
        if (ok)
            std::printf("contact sheets written to %s/artwork-contact-sheet-{100,200}.png\n", qPrintable(to));
        return ok ? 0 : 1;
    }
    const QString out = argument(argc, argv, "--out");
    if (out.isEmpty()) {
        std::fprintf(stderr, "usage: lumora_artwork --out DIR --fonts DIR --label-fonts DIR\n"
                             "       lumora_artwork --sheet DIR --to DIR --label-fonts DIR\n");
        return 2;
    }
    return generate(out, argument(argc, argv, "--fonts"), argument(argc, argv, "--label-fonts"));
}
