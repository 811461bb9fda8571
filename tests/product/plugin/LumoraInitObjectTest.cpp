#include "product/plugin/LumoraInitObject.h"
#include "product/plugin/LumoraFactories.h"
#include "product/plugin/LumoraPlugin.h"

#include "engine/core/ZxVoiceManager.h"
#include "kxRTAS/kxQtGUI/kxApplication.h"
#include "kxRTAS/kxQtGUI/kxPixmap.h"
#include "product/artwork/ProductArtwork.h"
#include "shell/LoggerRegistry.h"
#include "shell/ObjectFactoryRegistry.h"

#include <gtest/gtest.h>

#include <QFont>
#include <QSettings>
#include <QTemporaryDir>

#include <clocale>
#include <cstdlib>
#include <memory>

using InitFactory = LumoraInitFactory;
using PluginFactory = LumoraPluginFactory;

TEST(LumoraInitObject, CreatedByNameItDescribesThePluginAndSwitchesLoggingOn) {
    // The settings live in a scratch folder; one channel is switched on before start-up.
    QTemporaryDir home;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, home.path());
    {
        QSettings s(QSettings::UserScope, "Orbisonic", "LumoraMax");
        s.setValue("log/prst", "Presets");
    }
    orb::IDebugStream** cell = orb::LoggerRegistry::global()->streamSlot(0x70727374); // "prst"

    ensureLumoraFactoriesRegistered();
    auto create = findFactory<InitFactory>("ORBInitObject");
    ASSERT_NE(create, nullptr);
    EXPECT_EQ(findFactory<InitFactory>("ORBPluginInstance"), nullptr); // each type its own names
    const bool hadApplication = QCoreApplication::instance() != nullptr;
    std::unique_ptr<orbPlugin::CInitObject> init(create());
    auto* lumoraInit = dynamic_cast<LumoraInitObject*>(init.get());
    ASSERT_NE(lumoraInit, nullptr);

    // The GUI toolkit starts when an editor is first built, not with the plug-in: a host that
    // only renders never pays for it. Then the process has one application object, made headless
    // when no display is there, and owned by the init object.
    // The toolkit takes the process's locale from the environment when it starts; numbers keep
    // the "C" notation the host chose (a user's LC_NUMERIC could ask for decimal commas).
    if (!hadApplication) {
        EXPECT_EQ(QCoreApplication::instance(), nullptr);
        std::setlocale(LC_NUMERIC, "C");
        const bool otherNumeric = std::setlocale(LC_NUMERIC, "C.UTF-8") != nullptr;
        std::setlocale(LC_NUMERIC, "C");
        if (otherNumeric)
            setenv("LC_NUMERIC", "C.UTF-8", 1);
        LumoraInitObject::ensureApplication();
        unsetenv("LC_NUMERIC");
        EXPECT_NE(lumoraInit->application(), nullptr);
        EXPECT_STREQ(std::setlocale(LC_NUMERIC, nullptr), "C");
    }
    ASSERT_NE(QCoreApplication::instance(), nullptr);
    EXPECT_NE(qobject_cast<QApplication*>(QCoreApplication::instance()), nullptr);
    QCoreApplication* const made = QCoreApplication::instance();
    LumoraInitObject::ensureApplication(); // one is kept
    EXPECT_EQ(QCoreApplication::instance(), made);
    EXPECT_FALSE(QApplication::isEffectEnabled(Qt::UI_AnimateMenu));
    EXPECT_GE(kxPixmapCache::instance().capacity(), LumoraInitObject::kImageCacheRoom);
    // The editor's images, the toolkit dialogs' images and the forms' font families are ready.
    EXPECT_FALSE(kxPixmap("png/LumoraBackground.png").isNull());
    EXPECT_FALSE(kxPixmap("png/DialogBackground.png").isNull());
    EXPECT_EQ(QFont::substitute("WW Digital"), QString(productDisplayFamily).toLower());
    EXPECT_EQ(QCoreApplication::organizationName(), "Orbisonic");
    EXPECT_EQ(QCoreApplication::applicationName(), "LumoraMax");
    // Engine pools built from now on hold only the voices' base fields.
    EXPECT_EQ(Orb::Zx::ZxVoiceManager::voiceBlockSize(), LumoraInitObject::kVoiceStorageBytes);
    EXPECT_EQ(LumoraInitObject::kVoiceStorageBytes, Orb::Zx::ZxVoice::kStateOffset);
    EXPECT_EQ(Orb::Zx::ZxVoiceManager().voiceStateCapacity(), 0u);

    int id = 1004;
    auto* info = dynamic_cast<orbPlugin::IRTASPluginInfoInterface*>(init->queryInterface(&id));
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(uint32_t(info->getProductId()), 0x4c6d7270u);
    EXPECT_STREQ(info->getProductNames(), "LumoraMax\nLmMx");

    // The channel registered before start-up got its stream from the settings.
    ASSERT_NE(*cell, nullptr);
    testing::internal::CaptureStderr();
    (*cell)->write("loaded Default");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[Presets] loaded Default\n");

    // The plug-in object is created by its own name.
    auto createPlugin = findFactory<PluginFactory>("ORBPluginInstance");
    ASSERT_NE(createPlugin, nullptr);
    orbPlugin::CPlugin* plugin = createPlugin(nullptr);
    ASSERT_NE(dynamic_cast<LumoraPlugin*>(plugin), nullptr);
    plugin->release();

    init.reset(); // deletes the application object it made and the logger registry
    if (!hadApplication) {
        EXPECT_EQ(QCoreApplication::instance(), nullptr);
    }
    EXPECT_EQ(orb::LoggerRegistry::global(), nullptr);
    new orb::LoggerRegistry(); // as at library load, for later tests
}

// With two init objects alive, the later one gone, the older one still makes the application
// object an editor needs, and owns it.
TEST(LumoraInitObject, AnOlderInitObjectMakesTheApplicationWhenTheLatestIsGone) {
    if (QCoreApplication::instance())
        GTEST_SKIP() << "the process already has an application object";
    ensureLumoraFactoriesRegistered();
    auto create = findFactory<InitFactory>("ORBInitObject");
    ASSERT_NE(create, nullptr);
    std::unique_ptr<orbPlugin::CInitObject> older(create());
    std::unique_ptr<orbPlugin::CInitObject> later(create());
    later.reset();
    LumoraInitObject::ensureApplication();
    ASSERT_NE(QCoreApplication::instance(), nullptr);
    EXPECT_NE(dynamic_cast<LumoraInitObject*>(older.get())->application(), nullptr);
    older.reset();
    EXPECT_EQ(QCoreApplication::instance(), nullptr);
    if (!orb::LoggerRegistry::global())
        new orb::LoggerRegistry(); // as at library load, for later tests
}
