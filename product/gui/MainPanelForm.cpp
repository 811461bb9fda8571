/*
 * Describes the main panel as data and builds its widgets from that description. The helpers at
 * the top put together look strings and property lists; build combines them into one entry per
 * widget, with parent, geometry, tip, looks and target. mainPanelForm keeps the result for the
 * life of the process, and setupUi and retranslateUi both work from it. After building, setupUi
 * finds some of the widgets again by name and stores them in the members the editor uses, so names
 * here and there must agree.
 */
#include "product/gui/MainPanelForm.h"

#include "kxRTAS/kxQtGUI/kxButton.h"
#include "kxRTAS/kxQtGUI/kxFrame.h"
#include "kxRTAS/kxQtGUI/kxKeyboardDisplay.h"
#include "kxRTAS/kxQtGUI/kxPoti.h"
#include "product/gui/LumoraMaxComboBox.h"
#include "shell/gui/MultiPurposeDisplay.h"

namespace {

// These match the normal and bold weights on QFont's 0 to 99 scale.
constexpr int kNormal = 50;
constexpr int kBold = 75;
// Colours are kept as text because they are pasted into look strings. The first byte is alpha, so
// both are opaque: light grey for Off, black for On.
constexpr const char* kOffText = "0xffbebebe";
constexpr const char* kOnText = "0xff000000";

// Every look string starts with this prefix, followed by entries of the form key[type]=value;
// which can be joined freely as long as each one ends with its semicolon.
QString look(const QString& body) {
    return QStringLiteral("#OBJECT#RenderData:") + body;
}

QString image(const QString& path) {
    return QStringLiteral("pixmapAnimation[QString]=%1;").arg(path);
}

// A head-strip button of "png/HeaderButtons/": Off and On.
std::vector<FormLook> headerButton(const QString& name, const char* offset, bool arrow, bool centered,
                                   std::vector<FormLook> layers = {}) {
    QString extra;
    // A null offset leaves the key out altogether instead of writing an empty value.
    if (offset)
        extra += QStringLiteral("pixmapOffset[QPoint]=%1;").arg(offset);
    if (arrow)
        extra += QStringLiteral("textOffset[QPoint]=0 -1;");
    if (centered)
        extra += QStringLiteral("textAlignment[Alignment]=Center;");
    for (const char* state : {"Off", "On"}) {
        // Wrapped in a QByteArray so that the characters are compared and not the pointers.
        const bool on = QByteArray(state) == "On";
        layers.push_back({on ? "renderOnData" : "renderOffData",
                          look(image(QStringLiteral("png/HeaderButtons/%1%2.png").arg(name, state)) + extra +
                               QStringLiteral("textColor[QColor]=%1;").arg(on ? kOnText : kOffText))});
    }
    return layers;
}

// Both states share offset and alignment, and only the On look names a text colour. The name "FX"
// leads to png/LockButtons/FXOff.png and FXOn.png.
std::vector<FormLook> lockButton(const QString& name) {
    const QString tail = QStringLiteral("pixmapOffset[QPoint]=-3 0;textAlignment[Alignment]=Center;");
    return {{"renderOffData", look(image(QStringLiteral("png/LockButtons/%1Off.png").arg(name)) + tail)},
            {"renderOnData", look(image(QStringLiteral("png/LockButtons/%1On.png").arg(name)) + tail +
                                  QStringLiteral("textColor[QColor]=0xff000000;"))}};
}

// The frame look of an automated head control. The push buttons pass true and get the extra
// bumpShrink entry; the level faders pass false and go without it. The caller chooses the layer,
// which must be the one its automationLayer property names.
QString automationBox(bool shrink) {
    return look(image(QStringLiteral("png/Automation/AutoCombo00.png")) +
                QStringLiteral("pixmapAlignment[Alignment]=BottomRight;bumpLeft[int]=3;bumpTop[int]=3;"
                               "bumpRight[int]=3;bumpBottom[int]=3;") +
                (shrink ? QStringLiteral("bumpShrink[QSize]=3 1;") : QString()) +
                QStringLiteral("bumpClipMode[int]=1;"));
}

// Layer 5 of the bottom controls: the small automation LED at its anchor and offset.
FormLook automationLed(const char* anchor, const char* offset) {
    return {"render5Data", look(image(QStringLiteral("png/Automation/AutoLEDsmall00.png")) +
                                QStringLiteral("pixmapOffset[QPoint]=%1;pixmapAlignment[Alignment]=%2;")
                                    .arg(offset, anchor))};
}

// Only the Off text can be chosen; the On look has a fixed one. The text colour 0xff45a238 is red
// 69, green 162, blue 56, the same green the combo box uses for its list.
std::vector<FormLook> nameDisplay(const char* textOffset, const char* offText) {
    // Passing both texts to one arg call replaces them in a single pass, so a percent sign inside
    // the first is not taken for a placeholder.
    const auto body = [&](const char* text) {
        return look(QStringLiteral("bumpLeft[int]=10;bumpRight[int]=10;bumpShrink[QSize]=-1 -1;"
                                   "text[QString]=%1;textOffset[QPoint]=%2;textAlignment[Alignment]=TopCenter;"
                                   "textColor[QColor]=0xff45a238;")
                        .arg(text, textOffset));
    };
    return {{"renderOffData", body(offText)}, {"renderOnData", body("Default Patch")}};
}

// The folder name serves as directory and as start of the file name: "SmallKnurl" gives
// png/SmallKnurl/SmallKnurl_00.png.
std::vector<FormLook> knob(const char* folder, FormLook led) {
    return {{"renderData", look(image(QStringLiteral("png/%1/%1_00.png").arg(folder)))}, std::move(led)};
}

// The up picture is the Off state and the down picture the On state. Each has its own offset, so
// the two can be lined up separately.
std::vector<FormLook> twoStateSwitch(const char* up, const char* upOffset, const char* down,
                                     const char* downOffset, FormLook led) {
    return {std::move(led),
            {"renderOffData", look(image(up) + QStringLiteral("pixmapOffset[QPoint]=%1;").arg(upOffset))},
            {"renderOnData", look(image(down) + QStringLiteral("pixmapOffset[QPoint]=%1;").arg(downOffset))}};
}

// Properties of a button that stays pressed. checkable is listed before checked because a Qt
// button ignores setChecked while it is not checkable. An automated toggle names layer 5, so its
// looks need a render5Data entry; one without automation gets a starting value of 0 instead.
std::vector<FormProperty> toggle(bool checked, bool automated) {
    std::vector<FormProperty> p{{"sizePolicy", formFixedSizePolicy()},
                                {"checkable", true},
                                {"checked", checked},
                                {"autoExclusive", false}};
    if (automated) {
        p.push_back({"automation", 1});
        p.push_back({"automationLayer", 5});
    } else {
        p.push_back({"value", 0.0});
    }
    return p;
}

// Properties of a button that only triggers something. The extra ones go between the size policy
// and the three flags, which therefore come last and would follow an extra entry of the same name.
std::vector<FormProperty> plainButton(std::vector<FormProperty> extra = {}) {
    std::vector<FormProperty> p{{"sizePolicy", formFixedSizePolicy()}};
    p.insert(p.end(), extra.begin(), extra.end());
    for (FormProperty q : {FormProperty{"checkable", false}, FormProperty{"checked", false},
                           FormProperty{"autoExclusive", false}})
        p.push_back(q);
    return p;
}

// Properties of the buttons that choose a page. autoExclusive makes Qt release the checked sibling
// under the same parent, so these buttons have to share one parent frame. An invalid QVariant
// leaves the font property out.
std::vector<FormProperty> pageButton(QVariant font, bool checked) {
    std::vector<FormProperty> p{{"sizePolicy", formFixedSizePolicy()}};
    if (font.isValid())
        p.push_back({"font", font});
    p.push_back({"checkable", true});
    p.push_back({"checked", checked});
    p.push_back({"autoExclusive", true});
    return p;
}

// For controls that need nothing beyond automation on layer 5; their looks must include a
// render5Data entry, which automationLed supplies.
const std::vector<FormProperty> kAutomated{{"automation", 1}, {"automationLayer", 5}};

// Lists the widgets of the panel, each frame ahead of the widgets that name it as parent. An entry
// with a null parent sits on the form itself, and child geometry is relative to the parent frame.
// Where a control is automated, its automationLayer number and the renderNData entry for its
// automation picture have to agree: 5 goes with render5Data, 4 with render4Data.
FormDescription build() {
    FormDescription d{"LumoraMax", QSize(1024, 645), {}};
    auto& w = d.widgets;
    const QVariant digital = formFont("WW Digital", 10, -1, true);
    // Made once and shared by the left arrows of the preset and of both parts; the right arrow
    // below is used the same way.
    const std::vector<FormLook> arrowLeft = headerButton("LeftArrow", nullptr, true, true);
    const std::vector<FormLook> arrowRight = headerButton("RightArrow", nullptr, true, true);
    const std::vector<FormProperty> arrowProps =
        plainButton({{"font", formFont(nullptr, 10, kBold)}});
    const auto randSwitch = [](const char* img) { return headerButton(img, "-3 0", false, true); };

    // This geometry is only a starting value: showHide in the editor moves the frame to (0, 55)
    // for the part pages and makes it 238 high for the easy page.
    w.push_back({"kxFrame", "PageFrame", nullptr, {3, 58, 1024, 462}, {}, nullptr, {}, nullptr});
    w.push_back({"kxFrame", "HeadFrame", nullptr, {0, 0, 1024, 55}, {}, nullptr,
                 {{"renderData", look(image("png/LumoraHeadFrame.png"))}}, ""});
    // The head frame has two rows, part A at the top and part B 24 pixels lower: this button is at
    // y 4 and its part B twin at y 28. Most controls that exist for both parts keep that distance,
    // so they should be moved in pairs.
    w.push_back({"kxPushButton", "paramA_VTA_ON", "HeadFrame", {154, 4, 29, 21}, toggle(true, true),
                 "Turn on part A", headerButton("PartPower", nullptr, false, false, {{"render5Data", automationBox(true)}}),
                 "A_VTA_ON"});
    w.push_back({"kxPushButton", "paramB_VTA_ON", "HeadFrame", {154, 28, 29, 21}, toggle(true, true),
                 "Turn on part B", headerButton("PartPower", nullptr, false, true, {{"render5Data", automationBox(true)}}),
                 "B_VTA_ON"});
    w.push_back({"kxPushButton", "paramDOUBLED", "HeadFrame", {938, 4, 52, 21}, toggle(true, true),
                 "Global unison doubling on/off",
                 headerButton("Double", nullptr, false, true, {{"render5Data", automationBox(true)}}), "DOUBLED"});
    // The fixed width of 76 leaves the combo box 57 pixels for its value after the arrow and
    // margins. AdjustToMinimumContentsLength keeps the longest list entry from deciding the
    // preferred width. The picture on layer 8 has a wider right border, 16 against 8 on the left.
    w.push_back({"LumoraMaxComboBox", "paramGlideMode", "HeadFrame", {940, 29, 76, 20},
                 {{"sizePolicy", formFixedSizePolicy()},
                  {"font", formFont("WW Digital", 10, kNormal, true)},
                  {"sizeAdjustPolicy", "AdjustToMinimumContentsLength"},
                  {"automation", 1},
                  {"automationLayer", 5}},
                 "Global polyphonie",
                 {{"renderData", look("pixmapAlignment[Alignment]=CenterRight;text[QString]=%s;textOffset[QPoint]=0 -1;"
                                      "textAlignment[Alignment]=Center;textColor[QColor]=0xff45a238;")},
                  {"render5Data", look(image("png/Automation/AutoCombo00.png") +
                                       "pixmapOffset[QPoint]=1 0;bumpLeft[int]=5;bumpTop[int]=5;bumpRight[int]=5;"
                                       "bumpBottom[int]=5;bumpShrink[QSize]=1 0;")},
                  {"render8Data", look(image("png/DropDownMenu.png") +
                                       "bumpLeft[int]=8;bumpTop[int]=8;bumpRight[int]=16;bumpBottom[int]=7;")}},
                 "POLY"});
    w.push_back({"kxPushButton", "paramECO", "HeadFrame", {986, 4, 32, 21}, toggle(true, true), "Global eco mode",
                 headerButton("Eco", nullptr, false, true, {{"render5Data", automationBox(true)}}), "ECO"});
    // The last part of the target is a page name the editor registers as an action in its
    // constructor. The other page buttons follow the same pattern, so renaming a page means
    // changing both places.
    w.push_back({"kxPushButton", "EasyPageButton", "HeadFrame", {23, 5, 45, 46}, pageButton({}, false),
                 "Show the smart page", headerButton("Smart", nullptr, false, true), "./TS_Controller/EasyPage"});
    // Starts hidden through its visible property, though its looks and target are complete.
    w.push_back({"kxPushButton", "RandomizeAllButton", "HeadFrame", {505, 19, 41, 21},
                 plainButton({{"visible", false}}), nullptr,
                 {{"renderOffData",
                   look("pixmapAnimation[QString]=png/HeadlineButton/HeadButtonOff.png;pixmapAlignment[Alignment]=Center;"
                        "bumpLeft[int]=8;bumpRight[int]=8;text[QString]=RAND!;textAlignment[Alignment]=Center;"
                        "textColor[QColor]=0xffbebebe;prerender[bool]=1;")},
                  {"renderOnData",
                   look("pixmapAnimation[QString]=png/HeadlineButton/HeadButtonOn.png;pixmapAlignment[Alignment]=Center;"
                        "bumpLeft[int]=8;bumpRight[int]=8;text[QString]=RAND!;textAlignment[Alignment]=Center;"
                        "textColor[QColor]=0xff000000;prerender[bool]=1;")}},
                 "./LumoraController/RandomizeAll"});
    // The fields that differ between the lock buttons; y, width, height and the toggle settings
    // are the same for all and stand in the loop.
    struct Lock {
        const char *name, *image;
        int x;
        const char *target, *tip;
    };
    // The entries are not in screen order. Sorted by x they run 723, 749, 775, 801, 827, 853, in
    // steps of 26, which is also the button width, so the row has no gaps and no overlap.
    for (const Lock& l : {Lock{"paramLockD", "FX", 853, "LOCK_DEL", "Lock effects state"},
                          Lock{"paramLockF", "VTF", 749, "LOCK_VTF", "Lock filter state"},
                          Lock{"paramLockE", "ENV", 775, "LOCK_ENV", "Lock envelope state"},
                          Lock{"paramLockO", "VTO", 723, "LOCK_VTO", "Lock oscillator state"},
                          Lock{"paramLockM", "MOD", 801, "LOCK_MOD", "Lock mod section state"},
                          Lock{"paramLockA", "VTA", 827, "LOCK_VTA", "Lock VTA state"}})
        w.push_back({"kxPushButton", l.name, "HeadFrame", {l.x, 29, 26, 21}, toggle(false, false), l.tip,
                     lockButton(l.image), l.target});
    // The arrow buttons are 29 wide but placed 26 apart, at 879 and 905, so their rectangles
    // overlap by 3 pixels. The arrows of the parts, at 413 and 439, do the same.
    w.push_back({"kxPushButton", "PresetLeft", "HeadFrame", {879, 5, 29, 21}, arrowProps, "Previous preset", arrowLeft,
                 "./LumoraController/PresetLeft"});
    w.push_back({"kxPushButton", "PresetRight", "HeadFrame", {905, 5, 29, 21}, arrowProps, "Next preset", arrowRight,
                 "./LumoraController/PresetRight"});
    w.push_back({"kxPushButton", "PresetSave", "HeadFrame", {679, 4, 42, 21},
                 plainButton({{"font", formFont(nullptr, 8, kNormal)}}), "Save Setting (Shift-click to overwrite)",
                 headerButton("Save", "-3 0", true, true), "./LumoraController/SavePatch"});
    // The one page button that starts checked, in line with PlayPage being the editor's default
    // page. It shares HeadFrame and the exclusive setting with SecondPage and EasyPageButton, so
    // only one of the three is down at a time.
    w.push_back({"kxPushButton", "FirstPage", "HeadFrame", {69, 4, 45, 24}, pageButton(formFont(nullptr, 10), true),
                 "Show part A", headerButton("PartA", "-4 0", false, true), "./TS_Controller/PlayPage"});
    w.push_back({"kxPushButton", "SecondPage", "HeadFrame", {69, 28, 44, 24},
                 pageButton(formFont(nullptr, 10, kNormal), false), "Show part B",
                 headerButton("PartB", "-4 0", false, true), "./TS_Controller/PlayPageB"});
    w.push_back({"kxPushButton", "RandomizeAButton", "HeadFrame", {608, 5, 38, 21}, plainButton({{"value", 0.0}}),
                 "Randomize part A", randSwitch("RAND"), "./LumoraController/RandomizeA"});
    w.push_back({"kxPushButton", "RandomizeBButton", "HeadFrame", {608, 29, 38, 21}, plainButton(),
                 "Randomize part B", randSwitch("Rand2"), "./LumoraController/RandomizeB"});
    const std::vector<FormProperty> nameProps{{"font", digital}};
    // The target holds two paths separated by a bar, a patch path and a controller action. The two
    // part name buttons below are built the same way, each with its own pair.
    w.push_back({"kxPushButton", "PatchName", "HeadFrame", {724, 1, 150, 21}, nameProps, "See Settings Menu",
                 nameDisplay("0 5", "test"), "./patch/synth/user:221|./LumoraController/OpenPatchMenu"});
    w.push_back({"kxPushButton", "PartAName", "HeadFrame", {236, 3, 148, 20}, nameProps,
                 "Select and load preset into part A", nameDisplay("0 3", "Default Patch"),
                 "./patch/synth/user:219|./LumoraController/OpenPartAMenu"});
    w.push_back({"kxPushButton", "PartBName", "HeadFrame", {236, 26, 148, 20}, nameProps,
                 "Select and load preset into part B", nameDisplay("0 5", "Default Patch"),
                 "./patch/synth/user:220|./LumoraController/OpenPartBMenu"});
    w.push_back({"kxPushButton", "PartALeft", "HeadFrame", {413, 5, 29, 21}, arrowProps, "Previous preset", arrowLeft,
                 "./LumoraController/PartALeft"});
    w.push_back({"kxPushButton", "PartARight", "HeadFrame", {439, 5, 29, 21}, arrowProps, "Next preset", arrowRight,
                 "./LumoraController/PartARight"});
    w.push_back({"kxPushButton", "PartBLeft", "HeadFrame", {413, 29, 29, 21}, arrowProps, "Previous preset", arrowLeft,
                 "./LumoraController/PartBLeft"});
    w.push_back({"kxPushButton", "PartBRight", "HeadFrame", {439, 29, 29, 21}, arrowProps, "Next preset", arrowRight,
                 "./LumoraController/PartBRight"});
    // Here y is a field as well, because one table serves both rows: 5 for part A and 29 for part
    // B.
    struct Rand {
        const char *name, *image;
        int x, y;
        const char *target, *tip;
    };
    // Each row starts at 478 and advances by the button width of 26, so the fifth button ends at
    // 582 + 26 = 608, where the randomize button of that part begins.
    for (const Rand& r :
         {Rand{"RandAO", "VTO", 478, 5, "RAND_A_VTO", "Part A oscillators enabled for randomization"},
          Rand{"RandAF", "VTF", 504, 5, "RAND_A_VTF", "Part A filters enabled for randomization"},
          Rand{"RandAE", "ENV", 530, 5, "RAND_A_ENV", "Part A envelopes enabled for randomization"},
          Rand{"RandAM", "MOD", 556, 5, "RAND_A_MOD", "Part A mod section enabled for randomization"},
          Rand{"RandAA", "VTA", 582, 5, "RAND_A_VTA", "Part A VTA enabled for randomization"},
          Rand{"RandBO", "VTO", 478, 29, "RAND_B_VTO", "Part B oscillators enabled for randomization"},
          Rand{"RandBF", "VTF", 504, 29, "RAND_B_VTF", "Part B filters enabled for randomization"},
          Rand{"RandBE", "ENV", 530, 29, "RAND_B_ENV", "Part B envelopes enabled for randomization"},
          Rand{"RandBM", "MOD", 556, 29, "RAND_B_MOD", nullptr},
          Rand{"RandBA", "VTA", 582, 29, "RAND_B_VTA", "Part B VTA enabled for randomization"}})
        w.push_back({"kxPushButton", r.name, "HeadFrame", {r.x, r.y, 26, 21}, toggle(false, false), r.tip,
                     randSwitch(r.image), r.target});
    // Both meters use this one look. They are 3 pixels high and sit just above the level fader of
    // their part, at y 7 over 12 and at y 31 over 38.
    const QString meter = look(image("png/PartsVUFull.png"));
    w.push_back({"kxMeter", "PartAMeter", "HeadFrame", {190, 7, 35, 3},
                 {{"value", 0.8}, {"faderMode", "ClipFader"}, {"horizontal", true}}, nullptr,
                 {{"renderData", meter}}, "./patch/synth/idle:mtrA"});
    w.push_back({"kxMeter", "PartBMeter", "HeadFrame", {190, 31, 35, 3},
                 {{"value", 1.0}, {"faderMode", "ClipFader"}, {"horizontal", true}}, nullptr,
                 {{"renderData", meter}}, "./patch/synth/idle:mtrB"});
    // The level faders use automation layer 4 where the other automated controls use 5, so their
    // frame look is bound to render4Data below. The two numbers must change together.
    const auto levelProps = [](double value) {
        return std::vector<FormProperty>{{"automation", 1},       {"automationLayer", 4},   {"value", value},
                                         {"faderMode", "MoveFader"}, {"beginHandleOffset", 1}, {"endHandleOffset", 4},
                                         {"horizontal", true},    {"inverted", false}};
    };
    const std::vector<FormLook> levelLooks{
        {"renderData", look(image("png/PartsLevelMeterHandle.png") +
                            "pixmapOffset[QPoint]=0 4;pixmapAlignment[Alignment]=Center;")},
        {"render4Data", automationBox(false)}};
    w.push_back({"kxFader", "PartBLevel", "HeadFrame", {189, 38, 38, 11}, levelProps(0.4), nullptr, levelLooks,
                 "B_PART_LEVEL"});
    w.push_back({"kxFader", "PartALevel", "HeadFrame", {189, 12, 38, 11}, levelProps(0.5), "Volume of part A",
                 levelLooks, "A_PART_LEVEL"});
    // The name gives the source and the picture the destination: EqualB stands in the part A row,
    // shows the A picture and copies part B into part A. EqualA below is its mirror image.
    w.push_back({"kxPushButton", "EqualB", "HeadFrame", {387, 5, 29, 21}, plainButton(), "Copy part B into part A",
                 headerButton("A", nullptr, false, true), "./LumoraController/EqualB"});
    w.push_back({"kxPushButton", "EqualA", "HeadFrame", {387, 29, 29, 21}, plainButton(), "Copy part A into part B",
                 headerButton("B", nullptr, false, true), "./LumoraController/EqualA"});
    // Lies at x 725 to 878 over PatchName, which starts at 724. The editor hides PatchName while
    // this display shows its text, so the two should be moved together.
    w.push_back({"MultiPurposeDisplay", "MultiDisplay", "HeadFrame", {725, 6, 153, 18},
                 {{"font", formFont("Arial", 8, -1, true)}}, "Select and load preset ",
                 {{"renderData", look("pixmapOffset[QPoint]=3 0;bumpLeft[int]=5;bumpTop[int]=5;bumpRight[int]=5;"
                                      "bumpBottom[int]=5;textAlignment[Alignment]=Center;textColor[QColor]=0xff45a238;")}},
                 nullptr});

    // The strip ends at 517 + 128 = 645, the full height of the form. The editor moves it up to y
    // 293 for the easy page, and the widgets inside move along because their positions are
    // relative to it.
    w.push_back({"kxFrame", "BottomFrame", nullptr, {0, 517, 1024, 128}, {}, nullptr,
                 {{"renderData", look(image("png/LumoraBottomFrame.png"))}}, nullptr});
    // The first two layers are the white and black keys at rest, the third and fourth the same
    // keys pressed.
    w.push_back({"kxKeyboardDisplay", "keyboard", "BottomFrame", {191, 3, 520, 126},
                 {{"lowKey", 41}, {"highKey", 84}, {"lowestKey", 42}, {"highestKey", 84}, {"blackOffsetCis", 20},
                  {"blackOffsetDis", 17}, {"blackOffsetFis", 19}, {"blackOffsetGis", 18}, {"blackOffsetAis", 17},
                  {"glissando", true}},
                 nullptr,
                 {{"renderData", look(image("png/keyboard/w_off/white_off_00.png"))},
                  {"render2Data", look(image("png/keyboard/b_off/black_off_00.png"))},
                  {"render3Data", look(image("png/keyboard/w_on/white_on_00.png"))},
                  {"render4Data", look(image("png/keyboard/b_on/black_on_00.png"))},
                  {"render8Data", look(image("png/black.png") +
                                       "bumpLeft[int]=2;bumpTop[int]=2;bumpRight[int]=2;bumpBottom[int]=2;")}},
                 nullptr});
    const std::vector<FormLook> wheel{{"renderData", look(image("png/Wheel/wheel_00.png"))}};
    // The editor passes this name to setPitchWheelName, so it cannot be changed here alone. The
    // release mode is set for this wheel only; the mod wheel next to it shares the picture and has
    // no such setting.
    w.push_back({"kxPoti", "PitchWheel", "BottomFrame", {143, 32, 14, 68},
                 {{"knobMode", "UpDown"}, {"releaseMode", "snapToDefault"}}, "Pitch wheel", wheel,
                 "PitchWheel|./user:ptwl"});
    w.push_back({"kxPoti", "paramModWheel", "BottomFrame", {169, 32, 14, 68},
                 {{"knobMode", "UpDown"}, {"value", 0.0}, {"defaultValue", 0.0}}, "Mod wheel", wheel, "MODWHEEL"});
    w.push_back({"kxPoti", "paramArpRate", "BottomFrame", {62, -1, 69, 69}, kAutomated, "Arpeggiator speed",
                 knob("SmallChicken", automationLed("BottomCenter", "18 -7")), "ArpRate"});
    // Carries the two automation properties inline, since it needs more than kAutomated holds; its
    // LED look still has to be on layer 5.
    w.push_back({"kxPixelSwitch", "paramArpMode", "BottomFrame", {58, 63, 75, 65},
                 {{"automation", 1}, {"automationLayer", 5}, {"endless", false}, {"graphicalHelp", false}},
                 "Arpeggiator mode",
                 {{"renderData", look(image("png/SmallChicken4steps/SmallChicken_00.png") +
                                      "pixmapOffset[QPoint]=1 -5;pixmapAlignment[Alignment]=TopCenter;")},
                  {"render2Data", look(image("png/SmallChicken4steps/Pixmap.png") + "drawIntensity[int]=128;")},
                  automationLed("BottomCenter", "21 -7")},
                 "ArpMode"});
    w.push_back({"kxFrame", "ArpLED", "BottomFrame", {26, 86, 22, 28}, {}, nullptr,
                 {{"render7Data", look(image("png/LED/LEDOn.png"))}, {"render8Data", look(image("png/LED/LEDOff.png"))}},
                 "./patch/arp/idle:stld"});
    // The Off look is the lever up and the On look the lever down, with offsets 12 and 17 for the
    // two pictures. The LED is anchored at the top right corner, so its offset goes 5 left and 64
    // down.
    w.push_back({"kxPushButton", "paramArpOn", "BottomFrame", {15, 13, 44, 74},
                 {{"checkable", true}, {"paramChangeMode", 0}, {"value", 1.0}, {"automation", 1}, {"automationLayer", 5}},
                 "Arpeggiator on/off",
                 twoStateSwitch("png/switch/switch_up.png", "0 12", "png/switch/switch_down.png", "0 17",
                                automationLed("TopRight", "-5 64")),
                 "ArpOn"});
    // What varies between the small knobs of the bottom strip; picture, parent and automation are
    // fixed in addKnob.
    struct Knob {
        const char* name;
        QRect geometry;
        const char *tip, *anchor, *offset, *target;
    };
    const auto addKnob = [&](const Knob& k) {
        w.push_back({"kxPoti", k.name, "BottomFrame", k.geometry, kAutomated, k.tip,
                     knob("SmallKnurl", automationLed(k.anchor, k.offset)), k.target});
    };
    // The LED is anchored at the bottom, so its offset depends on the knob's height: 45 - 10 = 35
    // here and 51 - 16 = 35 for paramModDepth put it equally far below the top edge. A change of
    // height needs the same change in the offset.
    addKnob({"paramMASTER", {969, 76, 35, 45}, "Master Volume", "BottomCenter", "15 -10", "MASTER"});
    addKnob({"paramMASTER_2", {969, 23, 35, 45}, "Master stereo width", "BottomCenter", "15 -11", "WIDTH"});
    addKnob({"paramModRate", {771, 23, 35, 51}, "Mod effect Rate", "BottomCenter", "15 -16", "ModRate"});
    addKnob({"paramModDepth", {722, 76, 35, 51}, "Mod effect depth", "BottomCenter", "15 -16", "ModDepth"});
    addKnob({"paramModMix", {771, 76, 35, 51}, "Mod efffect mix", "BottomCenter", "14 -15", "ModMix"});
    // Its parent is BottomFrame and it is not exclusive, so the page buttons in the head never
    // release it. The editor checks and unchecks it itself.
    w.push_back({"kxPushButton", "SetupPageButton", "BottomFrame", {1008, 109, 16, 14},
                 {{"checkable", true}, {"autoExclusive", false}}, "Show setup page",
                 {{"renderOffData", look(image("png/page_switch/SpannerOff.png") + "pixmapAlignment[Alignment]=Center;")},
                  {"renderOnData", look(image("png/page_switch/SpannerOn.png") + "pixmapAlignment[Alignment]=Center;")}},
                 "./TS_Controller/SetupPage"});
    // Both delay switches use the same pair of pictures, and only the place of the LED is left to
    // the caller.
    const auto smallSwitch = [&](const char* anchor, const char* offset) {
        return twoStateSwitch("png/SmallSwitch/small_switch_up.png", "0 5", "png/SmallSwitch/small_switch_down.png",
                              "0 8", automationLed(anchor, offset));
    };
    const std::vector<FormProperty> switchProps{
        {"checkable", true}, {"paramChangeMode", 0}, {"automation", 1}, {"automationLayer", 5}};
    w.push_back({"kxPushButton", "paramDELAY_STEREO", "BottomFrame", {928, 16, 28, 43}, switchProps,
                 "Ping-Pong delay on/off", smallSwitch("CenterRight", "-2 -14"), "Mode"});
    w.push_back({"kxPushButton", "paramDELAY_SYNC", "BottomFrame", {902, 16, 26, 45}, switchProps,
                 "Synchronize delay to host tempo", smallSwitch("CenterRight", "0 -15"), "Sync"});
    // A three-way switch made from a fader: the animated mode goes with a picture series, and the
    // control is 26 wide, 37 high and set to vertical.
    w.push_back({"kxFader", "paramModType", "BottomFrame", {717, 20, 26, 37},
                 {{"automation", 1}, {"automationLayer", 5}, {"value", 0.0}, {"faderMode", "AnimatedFader"},
                  {"horizontal", false}, {"inverted", false}, {"invMouseWheel", true}},
                 "Mod effect mode",
                 {{"renderData", look(image("png/3WayVertSwitch/3WayVertSwitch0000.png") +
                                      "pixmapOffset[QPoint]=1 3;pixmapAlignment[Alignment]=Center;")},
                  automationLed("CenterRight", "1 11")},
                 "ModType"});
    addKnob({"paramDELAY_LPF", {821, 23, 35, 46}, "Delay lowpass filter cutoff frequency", "BottomCenter", "14 -11",
             "LowCut"});
    addKnob({"paramDELAY_TIME", {821, 76, 35, 51}, "Delay time", "BottomCenter", "14 -15", "Time"});
    addKnob({"paramDELAY_MIX", {917, 76, 35, 51}, "Delay effect mix", "BottomCenter", "15 -15", "Mix"});
    addKnob({"paramDELAY_FBK", {869, 76, 35, 51}, "Delay feedback amount", "BottomCenter", "14 -16", "Feedback"});
    addKnob({"paramDELAY_HPF", {869, 23, 35, 46}, "Delay highpass filter cutoff frequency", "BottomCenter", "14 -11",
             "HighCut"});
    return d;
}

} // namespace

const FormDescription& mainPanelForm() {
    // Built at the first call and shared afterwards, so every editor reads the same description
    // and none may change it.
    static const FormDescription form = build();
    return form;
}

void Ui_LumoraMax::setupUi(QWidget* form) {
    // The widgets must exist before they can be looked up by name below. Each lookup also states a
    // class, which has to fit the class given for that name in build. Widgets without a member
    // here, such as paramECO, have to be found by name when code needs them.
    setupForm(mainPanelForm(), form);
    PageFrame = formWidget<kxFrame>(form, "PageFrame");
    HeadFrame = formWidget<kxFrame>(form, "HeadFrame");
    BottomFrame = formWidget<kxFrame>(form, "BottomFrame");
    EasyPageButton = formWidget<kxPushButton>(form, "EasyPageButton");
    FirstPage = formWidget<kxPushButton>(form, "FirstPage");
    SecondPage = formWidget<kxPushButton>(form, "SecondPage");
    SetupPageButton = formWidget<kxPushButton>(form, "SetupPageButton");
    RandomizeAllButton = formWidget<kxPushButton>(form, "RandomizeAllButton");
    PatchName = formWidget<kxPushButton>(form, "PatchName");
    PartAName = formWidget<kxPushButton>(form, "PartAName");
    PartBName = formWidget<kxPushButton>(form, "PartBName");
    paramGlideMode = formWidget<LumoraMaxComboBox>(form, "paramGlideMode");
    MultiDisplay = formWidget<MultiPurposeDisplay>(form, "MultiDisplay");
    keyboard = formWidget<kxKeyboardDisplay>(form, "keyboard");
    PitchWheel = formWidget<kxPoti>(form, "PitchWheel");
    paramModWheel = formWidget<kxPoti>(form, "paramModWheel");
}

// Uses the description setupUi built from, so the entries match the widgets already in the form.
void Ui_LumoraMax::retranslateUi(QWidget* form) {
    retranslateForm(mainPanelForm(), form);
}
