#include "product/plugin/LumoraInitObject.h"

#include "engine/core/ZxVoiceManager.h"
#include "kxRTAS/kxQtGUI/kxApplication.h"
#include "kxRTAS/kxQtGUI/kxPixmap.h"
#include "product/artwork/ProductArtwork.h"
#include "product/dsp/LumoraMax.h"

#include <algorithm>
#include <vector>

namespace {

ZxModuleCreateFunction g_instrumentCreate = &createLumoraMax;
// The init objects alive, oldest first [main thread]. The latest one makes (and owns) the
// application object; when it goes, an older one still alive takes its place.
std::vector<LumoraInitObject*>& liveInitObjects() {
    static std::vector<LumoraInitObject*> live;
    return live;
}

// Qt's animated and faded menus, combo boxes, tooltips and tool boxes.
constexpr Qt::UIEffect kEffectsOff[] = {Qt::UI_AnimateMenu,    Qt::UI_FadeMenu,    Qt::UI_AnimateCombo,
                                        Qt::UI_AnimateTooltip, Qt::UI_FadeTooltip, Qt::UI_AnimateToolBox};

} // namespace

void LumoraInitObject::setInstrumentCreateFunction(ZxModuleCreateFunction create) {
    g_instrumentCreate = create;
}

void LumoraInitObject::setUpApplication() {
    // After the application object is made: its start reads the platform's effect settings.
    for (Qt::UIEffect effect : kEffectsOff)
        QApplication::setEffectEnabled(effect, false);
    kxApplication::initCommonFoldersAndNativeFilter();
}

void LumoraInitObject::ensureApplication() {
    const std::vector<LumoraInitObject*>& live = liveInitObjects();
    if (live.empty() || QCoreApplication::instance())
        return;
    LumoraInitObject* init = live.back();
    // Headless hosts get Qt's offscreen platform.
    init->application_ = kxApplication::createIfNone();
    init->setUpApplication();
}

LumoraInitObject::LumoraInitObject() {
    if (g_instrumentCreate)
        registerModuleType(kInstrumentType, g_instrumentCreate, kZxModuleInstrument);
    // The product's instrument keeps its voices in its own engines: the engine-wide pool only
    // needs the base fields of each voice (1024 x 64 bytes instead of 1024 x 2048). Pools built
    // before keep their size; an instrument whose voice state does not fit gets no voices.
    Orb::Zx::ZxVoiceManager::setVoiceBlockSize(kVoiceStorageBytes);
    // The application object is made when an editor is first built (ensureApplication): a host
    // that only renders, lists or describes never starts the GUI toolkit. One the host has made
    // is set up now.
    if (QCoreApplication::instance())
        setUpApplication();
    else
        kxApplication::initCommonFoldersAndNativeFilter();
    kxPixmapCache& cache = kxPixmapCache::instance();
    if (cache.capacity() < kImageCacheRoom)
        cache.reserve(kImageCacheRoom);
    // The editor's images and the font families its forms name.
    registerProductArtwork();
    installProductFontSubstitutions();
    int id = kInterfaceId;
    addComponentAs(this, &id);
    liveInitObjects().push_back(this);
}

LumoraInitObject::~LumoraInitObject() {
    std::vector<LumoraInitObject*>& live = liveInitObjects();
    live.erase(std::remove(live.begin(), live.end(), this), live.end());
    int id = kInterfaceId;
    removeInterface(&id);
    delete application_;
    application_ = nullptr;
}
