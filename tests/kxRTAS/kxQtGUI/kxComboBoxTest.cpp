// The combo box bound through the editor's Dispatcher to a node's stepped parameters: items from
// the display type, values both ways (also across a step without text), the popup, and the face
// with its "%s" text and focus layer.
#include "kxRTAS/kxQtGUI/kxComboBox.h"

#include "framework/kxDSP.h"
#include "framework/kxParameterType.h"
#include "kxRTAS/kxQtGUI/DebugPrint.h"
#include "kxRTAS/kxQtGUI/kxFrame.h"
#include "shell/gui/Dispatcher.h"
#include "tests/kxRTAS/kxQtGUI/FakeHost.h"
#include "tests/kxRTAS/kxQtGUI/WidgetFixtures.h"

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QCoreApplication>
#include <QLineEdit>
#include <QMouseEvent>

#include <cstdio>
#include <memory>

using namespace lumora::test;

namespace {

// Five shapes, the third of which has no text: four items for five steps.
class GapType : public kxParameterType {
public:
    GapType() : kxParameterType("", nullptr, 0, 4) {}
    void toText(char* out, int size, float x) const override {
        static const char* const names[5] = {"Saw", "Square", "", "Noise", "Sine"};
        std::snprintf(out, size_t(size), "%s", names[std::clamp(toIndex(x), 0, 4)]);
    }
};

const kxParameterTypeInt kFourSteps("%d", nullptr, 0, 4);
const kxParameterTypeInt kTwoSteps("%d", nullptr, 0, 2);
const GapType kGap;
const kxParameterInfo kRecords[4] = {
    {0, "Steps", 0, 0.0f, "Steps", &kFourSteps, nullptr, 2, {0, 0}},
    {1, "Shape", 0, 0.0f, "Shape", &kGap, nullptr, 2, {0, 0}},
    {2, "Level", 0, 0.5f, "Level", nullptr, nullptr, 0, {0, 0}},
    {3, "Mode", 0, 0.0f, "Mode", &kTwoSteps, nullptr, 2, {0, 0}},
};

struct Node : kxDSP {
    explicit Node(const char* name) : kxDSP(nullptr, nullptr) {
        setName(name);
        setParameterTable(kRecords, 4, 4);
    }
};

class kxComboBoxTest : public ::testing::Test {
protected:
    void SetUp() override {
        guiApp();
        publishTargetBinder(&top, &dispatcher);
        top.resize(200, 60);
    }
    kxComboBox* bound(const char* target) {
        auto* box = new kxComboBox(&top);
        box->resize(90, 20);
        box->setProperty("target", QString::fromLatin1(target));
        return box;
    }
    // Records the values a box reports.
    std::shared_ptr<std::vector<double>> recordValues(kxComboBox* box) {
        auto values = std::make_shared<std::vector<double>>();
        QObject::connect(box, &kxComboBox::valueChanged, box, [values](double v) { values->push_back(v); });
        return values;
    }
    std::shared_ptr<int> countClicks(kxComboBox* box) {
        auto clicks = std::make_shared<int>(0);
        QObject::connect(box, &kxComboBox::clicked, box, [clicks] { ++*clicks; });
        return clicks;
    }
    QStringList items(const kxComboBox* box) {
        QStringList list;
        for (int i = 0; i < box->count(); ++i)
            list << box->itemText(i);
        return list;
    }

    bool app_ = guiApp() != nullptr || QCoreApplication::instance();
    Node node{"synth"};
    Dispatcher dispatcher{&node};
    QWidget top;
};

} // namespace

TEST_F(kxComboBoxTest, AStepTypeGivesItsItemsAndValuesGoBothWays) {
    node.setParameter(0, 0.25f);
    kxComboBox* box = bound("Steps");
    EXPECT_EQ(items(box), (QStringList{"0", "1", "2", "3", "4"}));
    EXPECT_EQ(box->currentIndex(), 1); // the value at binding time
    EXPECT_EQ(box->parameterIndex(), 0);

    auto chosen = recordValues(box);
    emit box->activated(2);
    ASSERT_EQ(chosen->size(), 1u);
    EXPECT_DOUBLE_EQ(chosen->at(0), 0.5);
    EXPECT_FLOAT_EQ(node.getParameter(0), 0.5f);
    EXPECT_EQ(box->currentIndex(), 2); // echoed by the engine

    // Engine values select the nearest step's item without a signal of the box's own.
    int activated = 0;
    QObject::connect(box, QOverload<int>::of(&QComboBox::activated), box, [&] { ++activated; });
    struct Case {
        float value;
        int item;
    };
    for (Case c : {Case{0.74f, 3}, Case{0.0f, 0}, Case{1.0f, 4}, Case{0.62f, 2}, Case{0.63f, 3}}) {
        node.setParameter(0, c.value);
        EXPECT_EQ(box->currentIndex(), c.item) << c.value;
    }
    EXPECT_EQ(activated, 0);
    EXPECT_EQ(chosen->size(), 1u);
    // A value that is not a number changes nothing.
    box->setValue(std::nan(""));
    EXPECT_EQ(box->currentIndex(), 3);
}

TEST_F(kxComboBoxTest, ItemsAndStepsStayPairedAcrossAStepWithoutText) {
    kxComboBox* box = bound("Shape");
    EXPECT_EQ(items(box), (QStringList{"Saw", "Square", "Noise", "Sine"}));
    EXPECT_EQ(box->itemSteps(), (std::vector<int>{0, 1, 3, 4}));
    struct Case {
        int item;
        double value;
    };
    for (Case c : {Case{0, 0.0}, Case{1, 0.25}, Case{2, 0.75}, Case{3, 1.0}}) {
        auto chosen = recordValues(box);
        emit box->activated(c.item);
        ASSERT_EQ(chosen->size(), 1u);
        EXPECT_DOUBLE_EQ(chosen->at(0), c.value) << box->itemText(c.item).toStdString();
        EXPECT_EQ(box->currentIndex(), c.item);
        EXPECT_EQ(box->currentText(), box->itemText(c.item));
    }
    // The step without text shows no item.
    node.setParameter(1, 0.5f);
    EXPECT_EQ(box->currentIndex(), -1);
    // Items out of range report nothing.
    auto chosen = recordValues(box);
    box->newItemActivated(4);
    box->newItemActivated(-1);
    EXPECT_TRUE(chosen->empty());
}

TEST_F(kxComboBoxTest, RebindingRefillsAndUnboundBoxesOnlyStore) {
    kxComboBox* box = bound("Steps");
    EXPECT_EQ(box->count(), 5);
    box->setProperty("target", QStringLiteral("Mode"));
    EXPECT_EQ(items(box), (QStringList{"0", "1", "2"}));
    node.setParameter(0, 1.0f); // the old parameter no longer reaches the box
    EXPECT_EQ(box->currentIndex(), 0);
    // A continuous parameter keeps the items; a target that binds nothing leaves the box unbound.
    box->setProperty("target", QStringLiteral("Level"));
    EXPECT_EQ(box->count(), 3);
    box->setProperty("target", QStringLiteral("NoSuchParameter"));
    EXPECT_EQ(box->proxy().getNode(), nullptr);
    auto chosen = recordValues(box);
    box->setValue(1.0);
    EXPECT_DOUBLE_EQ(box->value(), 1.0);
    EXPECT_EQ(box->currentIndex(), 0);
    emit box->activated(1);
    EXPECT_TRUE(chosen->empty());
}

TEST_F(kxComboBoxTest, ThePopupOpensOnlyWithItems) {
    kxComboBox empty(&top);
    auto emptyClicks = countClicks(&empty);
    empty.showPopup();
    EXPECT_EQ(*emptyClicks, 0);
    EXPECT_FALSE(empty.view()->isVisible());

    kxComboBox* box = bound("Shape");
    box->setMaxVisibleItems(3);
    QFont listFont(QStringLiteral("Liberation Sans"));
    listFont.setPointSize(14);
    box->setListBoxFont(listFont);
    top.show();
    auto clicks = countClicks(box);
    box->showPopup();
    EXPECT_EQ(*clicks, 1);
    QAbstractItemView* list = box->view();
    EXPECT_TRUE(list->isVisible());
    EXPECT_EQ(list->font().family(), listFont.family());
    EXPECT_EQ(list->font().pointSize(), 14);
    EXPECT_EQ(box->listBoxFont().pointSize(), 14);
    EXPECT_NEAR(list->window()->windowOpacity(), 0.9, 0.005);
    // The widest text in the list's font, plus room for a scroll bar (4 items, 3 visible), and
    // never narrower than the box.
    const int widest = QFontMetrics(listFont).horizontalAdvance(QStringLiteral("Square"));
    EXPECT_EQ(list->minimumWidth(), std::max(widest + 24, box->width()));
    EXPECT_EQ(list->textElideMode(), Qt::ElideNone);
    box->hidePopup();
    EXPECT_FALSE(list->isVisible());

    // The right button opens nothing.
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), Qt::RightButton, Qt::RightButton, Qt::NoModifier);
    QCoreApplication::sendEvent(box, &press);
    EXPECT_FALSE(list->isVisible());
    EXPECT_EQ(*clicks, 1);
    EXPECT_EQ(box->minimumSizeHint(), QSize(1, 1));
}

TEST_F(kxComboBoxTest, TheFaceShowsTheItemTextInTheLayerText) {
    addCodedSeries("combo", 3, 90, 20);
    kxComboBox* box = bound("Shape");
    const QString textItems = QStringLiteral("textColor[QColor]=0xffff2020;textAlignment[Alignment]=CenterLeft;");
    box->setRenderDataString(series("combo", textItems + "text[QString]=%s;"));
    box->setFont(QFont(QStringLiteral("Liberation Sans"), 9));
    top.show();
    emit box->activated(2);

    // The reference: the layer's image with the text drawn as the frames draw layer texts.
    const auto reference = [&](const QString& text) {
        kxFrame plain(&top);
        plain.resize(box->size());
        plain.setFont(box->font());
        plain.setRenderDataString(series("combo", textItems + "text[QString]=" + text + ";"));
        plain.show();
        return grabWidget(&plain);
    };
    EXPECT_TRUE(sameImage(grabWidget(box), reference("Noise"), "combo_item_text"));
    box->setRenderDataString(series("combo", textItems + "text[QString]=Wave %s;"));
    EXPECT_TRUE(sameImage(grabWidget(box), reference("Wave Noise"), "combo_words_and_item_text"));
    // The face follows the engine's value.
    node.setParameter(1, 1.0f);
    EXPECT_TRUE(sameImage(grabWidget(box), reference("Wave Sine"), "combo_engine_value"));
}

TEST_F(kxComboBoxTest, TheFocusLayerStandsInForLayerOneWhileFocused) {
    addCodedSeries("face", 2, 90, 20);
    addCodedSeries("focus", 6, 90, 20);
    kxComboBox* box = bound("Steps");
    box->setRenderDataString(series("face", "pixmapAlignment[Alignment]=TopLeft;text[QString]=;"));
    box->setRender3DataString(series("focus", "pixmapAnimation[QString]=fx/focus_05.png;"));
    box->setFocusLayer(3);
    // With the default AdjustToContents, Qt's deferred size adjustment shrinks the box to its
    // items as soon as the event loop runs late enough; the product's forms choose a policy
    // that keeps the form's size, and so does this test.
    box->setSizeAdjustPolicy(QComboBox::AdjustToContentsOnFirstShow);
    top.show();
    QApplication::setActiveWindow(&top);
    // Unfocused: layer 1, and the focus layer is not drawn at all.
    EXPECT_EQ(frameOfColour(logicalPixel(grabWidget(box), 45, 10), 6), 0);
    box->setFocus();
    QCoreApplication::processEvents();
    if (!box->hasFocus())
        GTEST_SKIP() << "the platform gives no keyboard focus";
    EXPECT_EQ(frameOfColour(logicalPixel(grabWidget(box), 45, 10), 6), 5);
    box->clearFocus();
    QCoreApplication::processEvents();
    EXPECT_EQ(frameOfColour(logicalPixel(grabWidget(box), 45, 10), 6), 0);
}

TEST_F(kxComboBoxTest, EditableTextAndClosingInsideAMouseEvent) {
    kxComboBox* box = bound("Steps");
    int returns = 0;
    QObject::connect(box, &kxComboBox::returnPressed, box, [&] { ++returns; });
    box->setEditable(true);
    ASSERT_NE(box->lineEdit(), nullptr);
    EXPECT_EQ(box->lineEdit()->palette().color(QPalette::Active, QPalette::Base).alpha(), 0);
    EXPECT_EQ(box->lineEdit()->palette().color(QPalette::Disabled, QPalette::Base).alpha(), 0);
    emit box->lineEdit()->returnPressed();
    EXPECT_EQ(returns, 1);
    box->setEditable(false);

    // A popup closed while a mouse event is delivered hands the focus to the top window.
    struct Closer : QWidget {
        kxComboBox* box = nullptr;
        void mousePressEvent(QMouseEvent*) override { box->hidePopup(); }
    };
    auto* closer = new Closer;
    closer->setParent(&top);
    closer->box = box;
    top.show();
    QApplication::setActiveWindow(&top);
    box->showPopup();
    ASSERT_TRUE(box->view()->isVisible());
    sendPress(closer, QPoint(1, 1));
    EXPECT_FALSE(box->view()->isVisible());
    if (QApplication::activeWindow() == &top) {
        EXPECT_TRUE(top.hasFocus());
    }
}

TEST(AssertionReport, GoesToTheStandardErrorStreamAfterALineFeed) {
    testing::internal::CaptureStderr();
    reportAssertion("kxRTAS/kxQtGUI/kxComboBox.cpp", 80, "connect(...)");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "\nkxRTAS/kxQtGUI/kxComboBox.cpp(80): assertion connect(...)");
}
