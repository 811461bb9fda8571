// Render descriptions: any text is applied to the layers of a skinned widget (with and without
// the header), the layers are drawn at the widget's size, and what the writer makes of the
// result must read back to the same text.
#include "kxRTAS/kxQtGUI/RenderData.h"
#include "kxRTAS/kxQtGUI/kxApplication.h"
#include "tests/support/PainterWidget.h"

#include <QImage>
#include <QPainter>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

// A layer that never writes files: PRERENDER renders its image and drops it.
struct SandboxedLayer : RenderData {
    using RenderData::RenderData;
    bool doCommand(const QString& command) override {
        if (command == QLatin1String("PRERENDER")) {
            if (prerender)
                (void)renderPrerenderImage();
            return true;
        }
        return RenderData::doCommand(command);
    }
};

struct Subject {
    Subject() {
        widget.resize(32, 24);
        kxPixmapCache::instance().insert("fuzz/frame.png") = kxPixmap(frameImage());
    }
    static QImage frameImage() {
        QImage img(9, 7, QImage::Format_ARGB32_Premultiplied);
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x)
                img.setPixel(x, y, qRgba(x * 28, y * 36, 90, (x + y) % 3 ? 255 : 128));
        return img;
    }
    // The application object exists before the widget.
    bool applicationReady = kxApplication::createIfNone() || QCoreApplication::instance();
    lumora::test::PainterWidget widget{nullptr, "fuzzWidget"};
};

void checkWrittenFormReadsBack(const RenderData& layer) {
    const QString written = layer.toString();
    RenderData again;
    if (again.fromString(written, true) != written.size() || again.toString() != written)
        std::abort();
}

} // namespace

#ifndef LUMORA_FUZZ_REPLAY
// The font configuration library keeps its caches until exit (first text drawn); its
// allocations are not ours to free. The replay test has the same suppression of its own.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}
#endif

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Subject subject;
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), int(size));

    SandboxedLayer layer(&subject.widget);
    layer.fromString(text, true);
    SandboxedLayer plain(&subject.widget);
    plain.fromString(text, false);

    QImage canvas(32, 24, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(0);
    {
        QPainter painter(&canvas);
        const kxPixmap frame = kxPixmapCache::instance().insert("fuzz/frame.png");
        for (RenderData* l : {static_cast<RenderData*>(&layer), static_cast<RenderData*>(&plain)}) {
            l->drawLayer(painter, frame, l->pixmapOffset);
            l->drawLayer(painter, l->frame(l->frameCount()), l->pixmapOffset);
            l->drawAtValue(painter, 0.5);
            if (l->text.size() < 64) {
                QPoint at = l->pixmapOffset;
                l->drawWithShadow(painter, l->prepareWithText(frame, l->text, at), at);
            }
        }
    }
    checkWrittenFormReadsBack(layer);
    checkWrittenFormReadsBack(plain);
    return 0;
}
