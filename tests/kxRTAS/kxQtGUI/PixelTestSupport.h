#pragma once
// Helpers of the toolkit's pixel tests: the application object, small fixture images, resource
// bundles made at run time, and an image comparison that writes the expected and the actual
// image side by side into a scratch folder when they differ.
#include "kxRTAS/kxQtGUI/kxApplication.h"
#include "kxRTAS/kxQtGUI/kxPixmap.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QLibraryInfo>
#include <QPainter>
#include <QProcess>
#include <QResource>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <string>
#include <vector>

namespace lumora::test {

inline kxApplication* guiApp() {
    static kxApplication* created = kxApplication::createIfNone();
    return created ? created : qobject_cast<kxApplication*>(QCoreApplication::instance());
}

// The device pixel ratio the test program runs at (QT_SCALE_FACTOR).
inline qreal testRatio() {
    guiApp();
    return qApp->devicePixelRatio();
}

inline QString scratchFolder() {
    const QString dir = QStringLiteral(LUMORA_BINARY_DIR "/scratch/kxQtGUI");
    QDir().mkpath(dir);
    return dir;
}

// An opaque or translucent premultiplied image of one colour.
inline kxPixmap solidImage(int w, int h, QRgb argb) {
    QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
    img.fill(QColor::fromRgba(argb));
    return kxPixmap(img);
}

// A w x h image whose pixel (x, y) is opaque with red x * 16, green y * 16, blue 99: every pixel
// tells where it came from.
inline kxPixmap coordinateImage(int w, int h) {
    QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            img.setPixel(x, y, qRgba((x * 16) & 255, (y * 16) & 255, 99, 255));
    return kxPixmap(img);
}

// Writes expected | actual (magenta between) into the scratch folder, enlarged without smoothing
// so that small images can be judged by eye; answers the path.
inline QString writeSideBySide(QImage expected, QImage actual, const QString& name) {
    // Device pixels one to one, whatever ratio the images carry.
    expected.setDevicePixelRatio(1);
    actual.setDevicePixelRatio(1);
    const int w = expected.width() + actual.width() + 4;
    const int h = std::max(expected.height(), actual.height());
    QImage both(std::max(w, 1), std::max(h, 1), QImage::Format_ARGB32);
    both.fill(QColor(255, 0, 255));
    QPainter p(&both);
    p.drawImage(0, 0, expected.convertToFormat(QImage::Format_ARGB32));
    p.drawImage(expected.width() + 4, 0, actual.convertToFormat(QImage::Format_ARGB32));
    p.end();
    const int zoom = std::max(1, 320 / both.width());
    if (zoom > 1)
        both = both.scaled(both.size() * zoom, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    const QString path = scratchFolder() + u'/' + name + QStringLiteral("@%1.png").arg(testRatio());
    both.save(path);
    return path;
}

// Pixel-exact comparison in premultiplied ARGB (device pixels). On a difference, or when
// LUMORA_KEEP_IMAGES=1, the pair is written to the scratch folder.
inline ::testing::AssertionResult sameImage(const QImage& actual, const QImage& expected, const QString& name) {
    const QImage a = actual.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const QImage e = expected.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (qgetenv("LUMORA_KEEP_IMAGES") == "1")
        writeSideBySide(e, a, name);
    if (a.size() != e.size())
        return ::testing::AssertionFailure() << "size " << a.width() << "x" << a.height() << " expected "
                                             << e.width() << "x" << e.height() << "; images in "
                                             << writeSideBySide(e, a, name).toStdString();
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if (a.pixel(x, y) != e.pixel(x, y))
                return ::testing::AssertionFailure()
                       << "pixel (" << x << ", " << y << ") is " << std::hex << a.pixel(x, y) << " expected "
                       << e.pixel(x, y) << std::dec << "; images in " << writeSideBySide(e, a, name).toStdString();
    return ::testing::AssertionSuccess();
}

// Runs this test program again in a child process at device pixel ratio 2 with a gtest filter;
// succeeds when every selected test passed there.
inline ::testing::AssertionResult passesAtRatio2(const QString& filter) {
    QProcess proc;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_SCALE_FACTOR", "2");
    env.insert("QT_QPA_PLATFORM", "offscreen");
    proc.setProcessEnvironment(env);
    proc.setProcessChannelMode(QProcess::MergedChannels);
    proc.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=") + filter});
    if (!proc.waitForFinished(300000))
        return ::testing::AssertionFailure() << "the ratio-2 run did not finish";
    const QByteArray out = proc.readAll();
    if (proc.exitCode() != 0 || !out.contains("PASSED") || out.contains("SKIPPED"))
        return ::testing::AssertionFailure() << out.toStdString();
    return ::testing::AssertionSuccess();
}

// A resource bundle made at run time: images are written to a folder, Qt's resource compiler
// makes a binary bundle of them, and the bundle is registered under ":/" until unregister().
class FixtureResources {
public:
    void add(const QString& path, const QImage& image) {
        const QString file = dir_.path() + u'/' + path;
        QDir().mkpath(QFileInfo(file).path());
        image.save(file, "PNG");
        paths_ << path;
    }
    bool registerAll() {
        QString qrc = QStringLiteral("<RCC><qresource prefix=\"/\">\n");
        for (const QString& p : paths_)
            qrc += QStringLiteral("<file>%1</file>\n").arg(p);
        qrc += QStringLiteral("</qresource></RCC>\n");
        QFile f(dir_.path() + QStringLiteral("/fixtures.qrc"));
        if (!f.open(QIODevice::WriteOnly))
            return false;
        f.write(qrc.toUtf8());
        f.close();
        QString rcc = QLibraryInfo::location(QLibraryInfo::BinariesPath) + QStringLiteral("/rcc");
        if (!QFile::exists(rcc))
            rcc = QStandardPaths::findExecutable(QStringLiteral("rcc"));
        bundle_ = dir_.path() + QStringLiteral("/fixtures.rcc");
        QProcess proc;
        proc.setWorkingDirectory(dir_.path());
        proc.start(rcc, {QStringLiteral("-binary"), QStringLiteral("fixtures.qrc"), QStringLiteral("-o"), bundle_});
        if (!proc.waitForFinished(60000) || proc.exitCode() != 0)
            return false;
        registered_ = QResource::registerResource(bundle_);
        return registered_;
    }
    void unregister() {
        if (registered_)
            QResource::unregisterResource(bundle_);
        registered_ = false;
    }
    ~FixtureResources() { unregister(); }

private:
    QTemporaryDir dir_;
    QStringList paths_;
    QString bundle_;
    bool registered_ = false;
};

} // namespace lumora::test
