/*
 * Builds the editor window, lays it out for the page that is open and carries DSP events to its
 * widgets. The constructor registers the page actions, builds the main panel, opens the default
 * page and attaches a proxy to the DSP. A selector event goes from LumoraProxy::notify into an
 * atomic slot; idle takes it from there and switches the envelope panels. Page changes arrive at
 * showHide, which sets frames, buttons and height, and tells the host only when the height differs
 * from the last one.
 */
#include "product/gui/LumoraGUI.h"

#include "framework/DSPInterfaces.h"
#include "framework/FourCC.h"
#include "framework/kxDSP.h"
#include "kxRTAS/kxQtGUI/kxButton.h"
#include "kxRTAS/kxQtGUI/kxComboBox.h"
#include "kxRTAS/kxQtGUI/kxFrame.h"
#include "product/gui/NotificationFactory.h"
#include "product/gui/Pages.h"
#include "shell/CPlugin.h"
#include "shell/gui/CTesseraController.h"
#include "shell/gui/Dispatcher.h"
#include "shell/gui/MultiPurposeDisplay.h"
#include "shell/gui/Router.h"

#include <QFontDatabase>
#include <QLayout>

#include <cstdint>
#include <mutex>

namespace {

constexpr int kRouterId = 1002;
constexpr int kHostParentId = 1003;
// The frames stack without a gap below the 55 pixel head: 55 + 462 = 517 and 517 + 128 = 645,
// which is kFullHeight. For the easy page 55 + 238 = 293 and 293 + 128 = 421, which is
// kEasyHeight. Change one of these numbers and the others must follow.
const QRect kPlayPage(0, 55, 1024, 462), kPlayBottom(0, 517, 1024, 128);
const QRect kEasyPage(0, 55, 1024, 238), kEasyBottom(0, 293, 1024, 128);

// Application fonts belong to the whole process, so one flag serves every editor instance.
void registerFontsOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
        QFontDatabase::addApplicationFont(QStringLiteral(":/fonts/wwDigital.ttf"));
        QFontDatabase::addApplicationFont(QStringLiteral(":/fonts/FUTURABC.TTF"));
    });
}

} // namespace

LumoraProxy::LumoraProxy(kxDSP* node, kxObserver* client, LumoraGUI* editor)
    : kxDSPProxy(node, client), editor_(editor) {}

int LumoraProxy::envelopeIndex(float value) {
    // The factor 2.9 keeps full scale below 3: 0.0 gives 0, 0.5 gives 1.45 and so 1, 1.0 gives 2.9
    // and so 2. The steps lie near 0.345 and 0.69. The clamp below catches values outside 0 to 1.
    const int index = int(value * 2.9f);
    return index < 0 ? 0 : index > 2 ? 2 : index;
}

void LumoraProxy::notify(kxDSP* node, int event, int index, float value, const void* data, int size) {
    kxDSPProxy::notify(node, event, index, value, data, size);
    // The base class has already seen the event; only event 1 of the proxy's own node goes on to
    // the selectors.
    if (event != 1 || node != getNode() || !editor_)
        return;
    if (index == kEnvelopeSelectA)
        editor_->postEnvelopeSelection(0, envelopeIndex(value));
    else if (index == kEnvelopeSelectB)
        editor_->postEnvelopeSelection(1, envelopeIndex(value));
}

LumoraGUI::LumoraGUI(orbPlugin::CPlugin* plugin) : CTesseraGUI(plugin), plugin_(plugin) {
    CTesseraController* c = controller();
    c->addAction(QStringLiteral("PlayPage"), new CreatePageAction(c, QStringLiteral("PlayPage")));
    c->addAction(QStringLiteral("PlayPageB"), new CreatePageAction(c, QStringLiteral("PlayPageB")));
    easyToggle_ = new TogglePageAction(c, QStringLiteral("EasyPage"));
    easyToggle_->setReturnPage(QStringLiteral("PlayPage"));
    c->addAction(QStringLiteral("EasyPage"), easyToggle_);
    setupToggle_ = new TogglePageAction(c, QStringLiteral("SetupPage"));
    c->addAction(QStringLiteral("SetupPage"), setupToggle_);
    connect(setupToggle_, &TogglePageAction::pageClosed, this, &LumoraGUI::uncheckSetupPageButton);

    c->setDefaultPageName(QStringLiteral("PlayPage"));
    connect(c, &CTesseraController::pageCreated, this, &LumoraGUI::showHide);

    notifications_ = new NotificationFactory;
    dispatcher()->setNotificationFactory(notifications_);

    QWidget* frame = pluginFrame();
    // setupUi fills MultiDisplay, PageFrame and the button pointers, so the code that uses them
    // has to come after it.
    setupUi(frame);
    frame->setFixedSize(kWidth, kFullHeight);
    resize(kWidth, kFullHeight);

    c->setDisplay(MultiDisplay);
    c->setPageContainer(PageFrame);
    if (MultiDisplay)
        MultiDisplay->setAutoHide(true);
    c->triggerAction(c->defaultPageName());
    if (MultiDisplay) {
        MultiDisplay->setTextFormat(QStringLiteral("%n: %v %u"));
        connect(MultiDisplay, &MultiPurposeDisplay::showingInfoText, this, &LumoraGUI::hidePresetDisplay);
        MultiDisplay->setHoldTime(kDisplayHoldMs);
    }

    int id = kRouterId;
    router_ = plugin_ ? dynamic_cast<Router*>(plugin_->queryInterface(&id)) : nullptr;
    if (router_) {
        // No client: the Router observes the DSP itself, and would hear every event twice.
        if (auto* node = dynamic_cast<kxDSP*>(router_->target())) {
            proxy_ = new LumoraProxy(node, nullptr, this);
            proxy_->attach();
        }
    }
    // showHide looks the host parent up when a height change first needs it.
    hostParent_ = nullptr;

    // Loosens the fixed size set above; showHide pins the height again whenever it changes.
    frame->setMinimumSize(0, 0);
    frame->setMaximumSize(kWidth, kFullHeight);
    if (layout())
        layout()->activate();
    setPitchWheelName(QStringLiteral("PitchWheel"));
    envelopeA_ = envelopeB_ = 0;
    registerFontsOnce();
    // With a part page open the height equals the starting value of height_, so this pass lays out
    // the page and sends the host no size.
    showHide();
    tooltipsShown_ = readShowTooltipsSetting();
}

LumoraGUI::~LumoraGUI() {
    // The shell's end deletes the controller and its page: nothing of that reaches this part of
    // the editor any more.
    disconnect(controller(), nullptr, this, nullptr);
    if (MultiDisplay)
        disconnect(MultiDisplay, nullptr, this, nullptr);
    // The proxy leaves the DSP's observer chain before the widgets go.
    delete proxy_;
    proxy_ = nullptr;
}

QStringList LumoraGUI::pageNames() {
    return {QStringLiteral("PlayPage"), QStringLiteral("PlayPageB"), QStringLiteral("EasyPage"),
            QStringLiteral("SetupPage")};
}

std::vector<std::string> LumoraGUI::imagePageNames() {
    std::vector<std::string> names;
    for (const QString& name : pageNames())
        names.push_back(name.toStdString());
    return names;
}

UserNotificationFactory* LumoraGUI::notificationFactory() {
    return notifications_;
}

void LumoraGUI::uncheckSetupPageButton() {
    if (SetupPageButton)
        SetupPageButton->setChecked(false);
}

// PatchName and MultiDisplay cover almost the same spot of the head frame, so the name gives way
// while the display shows its text.
void LumoraGUI::hidePresetDisplay(bool hide) {
    if (PatchName)
        PatchName->setVisible(!hide);
}

void LumoraGUI::postEnvelopeSelection(int part, int index) {
    (part == 0 ? pendingA_ : pendingB_).store(index, std::memory_order_release);
}

// exchange(-1) takes a posted index and empties the slot in one step, so a post is applied once
// and one arriving meanwhile waits for the next idle. If 1 and then 2 were posted since the last
// idle, only 2 is applied.
void LumoraGUI::applyPendingSelections() {
    const int a = pendingA_.exchange(-1, std::memory_order_acq_rel);
    if (a >= 0)
        setEnvelopeSelectionA(a);
    const int b = pendingB_.exchange(-1, std::memory_order_acq_rel);
    if (b >= 0)
        setEnvelopeSelectionB(b);
}

void LumoraGUI::idle() {
    applyPendingSelections();
    CTesseraGUI::idle();
}

// Selection 0 shows the second panel, 1 and 2 the first. A panel already in that state is left
// alone: showing a shown one again would create and expose its native windows once more.
void LumoraGUI::showEnvelopePanel(kxFrame* first, kxFrame* second, int index) {
    const auto show = [](kxFrame* panel, bool visible) {
        // isHidden reports the panel's own state; isVisible would also be false under a parent
        // that is not shown yet.
        if (panel && panel->isHidden() == visible)
            panel->setVisible(visible);
    };
    show(first, index != 0);
    show(second, index == 0);
}

void LumoraGUI::setEnvelopeSelectionA(int index) {
    // Kept even when another page is open, so that showHide can apply it once the part page is
    // there.
    envelopeA_ = index;
    if (auto* page = qobject_cast<PlayPage*>(controller()->currentPage()))
        showEnvelopePanel(page->Env1, page->Env2, index);
}

void LumoraGUI::setEnvelopeSelectionB(int index) {
    envelopeB_ = index;
    if (auto* page = qobject_cast<PlayPageB*>(controller()->currentPage()))
        showEnvelopePanel(page->Env1B, page->Env2B, index);
}

void LumoraGUI::showHide() {
    setEnvelopeSelectionA(envelopeA_);
    setEnvelopeSelectionB(envelopeB_);
    int h = kFullHeight;
    Page* page = controller()->currentPage();
    const auto playLayout = [&] {
        if (PageFrame)
            PageFrame->setGeometry(kPlayPage);
        if (BottomFrame)
            BottomFrame->setGeometry(kPlayBottom);
    };
    // FirstPage, SecondPage and EasyPageButton are auto-exclusive siblings, so checking one
    // releases the other two. SetupPageButton stands outside that group and is released by hand.
    const auto check = [](kxPushButton* button) {
        if (!button)
            return;
        button->setChecked(true);
        button->scheduleRepaint();
    };
    if (qobject_cast<PlayPageB*>(page)) {
        playLayout();
        easy_ = false;
        check(SecondPage);
        uncheckSetupPageButton();
    }
    if (qobject_cast<PlayPage*>(page)) {
        playLayout();
        easy_ = false;
        check(FirstPage);
        uncheckSetupPageButton();
    }
    if (qobject_cast<EasyPage*>(page)) {
        h = kEasyHeight;
        if (PageFrame)
            PageFrame->setGeometry(kEasyPage);
        if (BottomFrame)
            BottomFrame->setGeometry(kEasyBottom);
        check(EasyPageButton);
        uncheckSetupPageButton();
        easy_ = true;
    }
    if (auto* setup = qobject_cast<SetupPage*>(page)) {
        // easy_ still holds the state of the page that was open before. The pass for PlayPage
        // clears it, so a setup pass after that takes the normal path below.
        if (easy_) {
            // The setup page always lies over a part page at full height.
            controller()->triggerAction(QStringLiteral("PlayPage"));
            controller()->triggerAction(QStringLiteral("SetupPage"));
            return;
        }
        playLayout();
        setup->setEditor(this);
        if (setup->ShowTooltips) {
            // Set before the first connect, so filling in the box does not call the slot. The
            // unique connection keeps a repeated pass over the same page from calling it twice per
            // change.
            setup->ShowTooltips->setCurrentIndex(tooltipsShown_ ? 1 : 0);
            connect(setup->ShowTooltips, QOverload<int>::of(&QComboBox::currentIndexChanged), setup,
                    &SetupPage::showhideTooltips, Qt::UniqueConnection);
        }
        if (SetupPageButton)
            SetupPageButton->setChecked(true);
    }
    // Going from a part page to the setup page stops here, as both are 645 high; going to the easy
    // page continues with 421.
    if (h == height_)
        return;
    if (!hostParent_ && plugin_) {
        int id = kHostParentId;
        hostParent_ = dynamic_cast<orbPlugin::IDSPParentInterface*>(plugin_->queryInterface(&id));
    }
    QWidget* frame = pluginFrame();
    frame->setMinimumSize(frame->width(), h);
    frame->setMaximumSize(frame->width(), h);
    setFixedSize(width(), h);
    if (hostParent_) {
        // The host receives width and height as two 32-bit integers, 8 bytes in all: {1024, 421}
        // for the easy page.
        const int32_t size[2] = {kWidth, h};
        hostParent_->setData(orb::fourCC("resz"), size, int(sizeof(size)));
    }
    move(0, 0);
    height_ = h;
}
