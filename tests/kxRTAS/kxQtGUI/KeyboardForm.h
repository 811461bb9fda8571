#pragma once
// The properties the main panel's form gives its keyboard (keys 41..84, the end keys, the black
// keys' offsets, glissando), for the tests and the review sheet, and a keyboard of that form over
// flat key images.
#include "kxRTAS/kxQtGUI/kxKeyboardDisplay.h"
#include "kxRTAS/kxQtGUI/kxPixmap.h"
#include "tests/kxRTAS/kxQtGUI/PixelTestSupport.h"

#include <memory>

namespace lumora::test {

inline void applyProductKeyboardForm(kxKeyboardDisplay& k) {
    k.resize(520, 126);
    k.setLowKey(41);
    k.setHighKey(84);
    k.setLowestKey(42);
    k.setHighestKey(84);
    k.setBlackOffsetCis(20);
    k.setBlackOffsetDis(17);
    k.setBlackOffsetFis(19);
    k.setBlackOffsetGis(18);
    k.setBlackOffsetAis(17);
    k.setGlissando(true);
}

// Flat key images: released white, released black, pressed white, pressed black.
inline const QRgb kWhite = qRgb(240, 240, 230), kBlack = qRgb(20, 20, 20);
inline const QRgb kWhiteDown = qRgb(250, 160, 40), kBlackDown = qRgb(160, 80, 20);

inline void addKeyImages(int whiteHeight = 126) {
    auto& cache = kxPixmapCache::instance();
    for (int i = 0; i < 9; ++i) {
        cache.insert(QStringLiteral("kb/w_%1.png").arg(i, 2, 10, QChar('0'))) = solidImage(20, whiteHeight, kWhite);
        cache.insert(QStringLiteral("kb/wd_%1.png").arg(i, 2, 10, QChar('0'))) = solidImage(20, whiteHeight, kWhiteDown);
    }
    for (int i = 0; i < 5; ++i) {
        cache.insert(QStringLiteral("kb/b_%1.png").arg(i, 2, 10, QChar('0'))) = solidImage(13, 75, kBlack);
        cache.insert(QStringLiteral("kb/bd_%1.png").arg(i, 2, 10, QChar('0'))) = solidImage(13, 75, kBlackDown);
    }
    cache.insert("kb/fill7.png") = solidImage(1700, 126, qRgb(0, 0, 255));
    cache.insert("kb/fill8.png") = solidImage(1700, 126, qRgb(0, 255, 0));
}

inline QString keyImage(const QString& name) {
    return QStringLiteral("#OBJECT#RenderData:pixmapAnimation[QString]=kb/%1;").arg(name);
}

// A keyboard of the product's form with the render descriptions of its four key layers (white,
// black, white down, black down).
inline std::unique_ptr<kxKeyboardDisplay> formKeyboard(const QString& white, const QString& black,
                                                       const QString& whiteDown, const QString& blackDown,
                                                       QWidget* parent = nullptr) {
    auto k = std::make_unique<kxKeyboardDisplay>(parent);
    k->setRenderDataString(white);
    k->setRender2DataString(black);
    k->setRender3DataString(whiteDown);
    k->setRender4DataString(blackDown);
    applyProductKeyboardForm(*k);
    return k;
}

// The product's keyboard (form geometry and properties) over the flat images.
inline std::unique_ptr<kxKeyboardDisplay> productKeyboard(QWidget* parent = nullptr) {
    auto k = formKeyboard(keyImage("w_00.png"), keyImage("b_00.png"), keyImage("wd_00.png"), keyImage("bd_00.png"),
                          parent);
    k->setRender8DataString(keyImage("fill8.png"));
    return k;
}

} // namespace lumora::test
