#include "kxRTAS/kxQtGUI/kxApplication.h"
#include "kxRTAS/kxQtGUI/kxPixmap.h"

#include <gtest/gtest.h>

#include <QWidget>

// One process-wide application object, whatever the order of the tests.
static kxApplication* app() {
    static kxApplication* created = kxApplication::createIfNone();
    return created ? created : qobject_cast<kxApplication*>(QCoreApplication::instance());
}

TEST(kxApplication, WorksHeadlessAndNeverCreatesASecondObject) {
    ASSERT_NE(app(), nullptr);
    EXPECT_EQ(QCoreApplication::instance(), app());
    EXPECT_EQ(kxApplication::createIfNone(), nullptr);
    EXPECT_EQ(QCoreApplication::arguments(), QStringList{"Example"});
    // Widgets can be made without a display.
    QWidget w;
    w.resize(20, 10);
    EXPECT_EQ(w.width(), 20);
}

TEST(kxApplication, CommonFoldersFollowTheFolderRoot) {
    app();
    qputenv("LUMORA_FOLDERS_ROOT", "/tmp/lumora-folders");
    kxApplication::initCommonFoldersAndNativeFilter();
    qunsetenv("LUMORA_FOLDERS_ROOT");
    EXPECT_EQ(kxApplication::commonBinFolder, "/tmp/lumora-folders/Programs/Orbisonic/Common/bin/");
    EXPECT_EQ(kxApplication::commonContentFolder,
              "/tmp/lumora-folders/CommonData/Orbisonic/Common/Content/");
}

TEST(kxPixmapCache, KeepsKeysSortedAndReservesWithoutChangingEntries) {
    kxPixmapCache& cache = kxPixmapCache::instance();
    cache.clear();
    cache.insert("png/b.png") = kxPixmap(QImage(2, 2, QImage::Format_ARGB32_Premultiplied));
    cache.insert("png/a.png");
    cache.reserve(1024);
    EXPECT_GE(cache.capacity(), 1024);
    EXPECT_EQ(cache.size(), 2);
    ASSERT_NE(cache.find("png/b.png"), nullptr);
    EXPECT_EQ(cache.find("png/b.png")->width(), 2);
    EXPECT_TRUE(cache.find("png/a.png")->isNull());
    EXPECT_EQ(cache.find("png/B.png"), nullptr);
    // A missing resource gives a null image.
    EXPECT_TRUE(kxPixmap("png/none.png").isNull());
    cache.clear();
}
