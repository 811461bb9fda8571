/*
 * Registers the compiled-in images once and points the three font names the forms ask for at two
 * shipped families.
 */
#include "product/artwork/ProductArtwork.h"

#include <QFont>
#include <QtGlobal>

#include <atomic>

static void initProductArtworkResource() {
    Q_INIT_RESOURCE(ProductArtwork);
}

void registerProductArtwork() {
    static std::atomic<bool> done{false};
    // exchange returns the old value, so one caller wins.
    if (!done.exchange(true))
        initProductArtworkResource();
}

void installProductFontSubstitutions() {
    QFont::insertSubstitution("WW Digital", productDisplayFamily);
    QFont::insertSubstitution("Arial", productLabelFamily);
    QFont::insertSubstitution("MS Shell Dlg 2", productLabelFamily);
}
