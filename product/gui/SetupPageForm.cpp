/*
 * Describes the setup page as data: a form with its size and a list of widgets, each with its
 * class, name, parent, geometry, properties, render data and target. Three helpers make the
 * widgets that share a look, and build() appends these and the single ones in creation order.
 * Parents are given by name, and setupPageForm() hands out the one finished description. Names,
 * classes and order have to stay in step with LUMORA_SETUP_PAGE_WIDGETS, which declares and finds
 * the same widgets.
 */
#include "product/gui/SetupPageForm.h"

#include "product/gui/PageForms.h"

namespace {

// Every render string starts with this prefix, followed by fields of the form key[type]=value,
// each closed by a semicolon. A text placed in such a string must therefore hold no semicolon of
// its own.
const QString kRender = QStringLiteral("#OBJECT#RenderData:");
constexpr int kBold = 75;
constexpr const char* kBox = "SetupBox"; // parent of everything but the background

// The text becomes a field of layer 8's render string rather than a property of the widget. It is
// read as Latin-1, so other characters would come out wrong. The last member is null because a
// label has no target.
FormWidget label(const char* name, QRect geometry, const char* text) {
    return {"kxFrame",
            name,
            kBox,
            geometry,
            {{"font", formFont("Arial", -1, kBold, true)}},
            nullptr,
            {{"render8Data", kRender + QStringLiteral("drawIntensity[int]=150;text[QString]=") + QLatin1String(text) +
                                 QStringLiteral(";textAlignment[Alignment]=TopCenter;prerender[bool]=1;")}},
            nullptr};
}

// The %s goes into the render string as it stands; nothing here formats it. The target may be an
// empty text for a box that the page handles itself, as with ShowTooltips.
FormWidget comboBox(const char* name, QRect geometry, const char* target) {
    return {"CTesseraComboBox",
            name,
            kBox,
            geometry,
            {{"font", formFont("Arial", 8)}, {"sizeAdjustPolicy", QStringLiteral("AdjustToMinimumContentsLength")}},
            nullptr,
            {{"renderData", kRender + QStringLiteral("pixmapAlignment[Alignment]=CenterRight;text[QString]=%s;"
                                                     "textOffset[QPoint]=-2 -1;textAlignment[Alignment]=Center;")},
             {"render8Data", kRender + QStringLiteral("pixmapAnimation[QString]=png/Setup/SetupDropDownMenu.png;"
                                                      "bumpLeft[int]=15;bumpRight[int]=15;"
                                                      "textAlignment[Alignment]=Center;")},
             {"renderItemData", kRender + QStringLiteral("textAlignment[Alignment]=Center;")}},
            target};
}

// A button of the MIDI assignment files, with its text on both faces.
FormWidget assignmentButton(const char* name, QRect geometry, const char* text, const char* target) {
    // The colour argument is either empty or a whole field with its semicolon, because the
    // prerender field follows it directly. Without that semicolon the two fields would run
    // together.
    const auto face = [text](const char* image, const char* color) {
        return kRender + QStringLiteral("pixmapAnimation[QString]=png/Setup/") + QLatin1String(image) +
               QStringLiteral(";pixmapAlignment[Alignment]=Center;bumpLeft[int]=10;bumpRight[int]=10;text[QString]=") +
               QLatin1String(text) + QStringLiteral(";textOffset[QPoint]=0 -1;textAlignment[Alignment]=Center;") +
               QLatin1String(color) + QStringLiteral("prerender[bool]=1;");
    };
    return {"kxPushButton",
            name,
            kBox,
            geometry,
            {{"font", formFont("Arial", 8)}},
            nullptr,
            {{"renderOffData", face("SetupPageButtonOff.png", "")},
             {"renderOnData", face("SetupPageButtonOn.png", "textColor[QColor]=0xff000000;")}},
            target};
}

// Coordinates count from the parent. The box starts at 270, 80, so the close button at 470, 20
// appears at 740, 100 on the page; it ends at 490, inside the box's width of 511.
FormDescription build() {
    FormDescription form{"SetupPage", QSize(1024, 500), {}};
    // The background reaches below the form: the page is stretched over the whole editor.
    form.widgets.push_back({"kxFrame", "background", nullptr, {0, 0, 1024, 665}, {}, nullptr, {}, nullptr});
    // Comes after the background, which it names as its parent, and before its own children, since
    // the list is the creation order.
    form.widgets.push_back(
        {"kxFrame",
         kBox,
         "background",
         {270, 80, 511, 271},
         {},
         nullptr,
         {{"renderData", kRender + QStringLiteral("pixmapAnimation[QString]=png/Setup/LumoraSetupBackground.png;"
                                                  "bumpLeft[int]=30;bumpTop[int]=30;bumpRight[int]=30;bumpBottom[int]=30;")},
          {"render8Data", kRender + QStringLiteral("drawIntensity[int]=150;textAlignment[Alignment]=TopCenter;")}},
         nullptr});
    // The automation state keeps its default: layer 5 shows one only once a binding sets it.
    form.widgets.push_back(
        {"kxPoti",
         "paramPitchBendRange",
         kBox,
         {70, 70, 71, 68},
         {{"font", formFont("Arial", 7, kBold, true)}, {"automationLayer", 5}},
         nullptr,
         {{"renderData", kRender + QStringLiteral("pixmapAnimation[QString]=png/Setup/setup_dial/SetUpDialCorona0000.png;"
                                                  "pixmapOffset[QPoint]=0 -5;pixmapAlignment[Alignment]=TopCenter;")},
          {"render5Data", kRender + QStringLiteral("pixmapAnimation[QString]=png/Automation/AutoLEDsmall00.png;"
                                                   "pixmapOffset[QPoint]=-16 -4;pixmapAlignment[Alignment]=BottomRight;")},
          {"render6Data", kRender + QStringLiteral("pixmapAnimation[QString]=png/Setup/setup_dial/BehindSetupDial.png;"
                                                   "pixmapOffset[QPoint]=0 2;pixmapAlignment[Alignment]=TopCenter;")},
          {"render7Data", kRender + QStringLiteral("pixmapOffset[QPoint]=0 -1;drawIntensity[int]=151;text[QString]=SEMI;"
                                                   "textOffset[QPoint]=-1 0;textAlignment[Alignment]=BottomCenter;"
                                                   "prerender[bool]=1;")},
          // The range's ends, 0 and 24, thirteen blanks apart.
          {"render8Data", kRender + QStringLiteral("drawIntensity[int]=150;text[QString]=0             24;"
                                                   "textOffset[QPoint]=0 -14;textAlignment[Alignment]=BottomCenter;"
                                                   "prerender[bool]=1;")}},
         "BendRange"});
    // Centred over the dial: the label spans 50 to 161 and the dial 70 to 141, both with their
    // middle at 105.5. The label ends at 68, two pixels above the dial.
    form.widgets.push_back(label("PitchBendRange_label", {50, 50, 111, 18}, "PITCH BEND RANGE"));
    // Closes the page through its toggle action; layer 2 has intensity 0 and never draws.
    form.widgets.push_back(
        {"kxPushButton",
         "leaveSetupPage",
         kBox,
         {470, 20, 20, 20},
         {{"font", formFont("Arial", 10, kBold)}},
         nullptr,
         {{"render2Data", kRender + QStringLiteral("pixmapAnimation[QString]=png/page_switch/SetupX.png;"
                                                   "drawIntensity[int]=0;pixmapAlignment[Alignment]=Center;")},
          {"renderOffData", kRender + QStringLiteral("pixmapAnimation[QString]=png/page_switch/SetupXOff.png;"
                                                     "pixmapAlignment[Alignment]=Center;")},
          {"renderOnData", kRender + QStringLiteral("pixmapAnimation[QString]=png/page_switch/SetupXOn.png;"
                                                    "pixmapAlignment[Alignment]=Center;")}},
         "./TS_Controller/SetupPage"});
    form.widgets.push_back(comboBox("PartNameCopy", {102, 190, 161, 21}, "COPYPARTNAME"));
    // One sentence over two labels, as each draws one line: the first ends at 160 + 14 = 174,
    // where the second starts. That one ends at 187, just above the box at 190.
    form.widgets.push_back(label("RenamePartLabel_2", {100, 160, 171, 14}, "Parts inherit preset name "));
    form.widgets.push_back(label("RenamePartLabel2", {100, 174, 171, 13}, "when saved"));
    form.widgets.push_back(label("ShowTooltipLabel", {190, 50, 112, 18}, "SHOW TOOLTIPS"));
    // Bound to nothing: the page fills it with "No" and "Yes" and handles the choice.
    form.widgets.push_back(comboBox("ShowTooltips", {205, 82, 81, 21}, ""));
    // The three buttons share the left edge 370 and follow each other in steps of 30 pixels. Their
    // targets are action paths like the close button's, not value names like BendRange.
    form.widgets.push_back(
        assignmentButton("loadButton", {370, 80, 51, 24}, "Load", "./TS_Controller/LoadAssignments"));
    form.widgets.push_back(
        assignmentButton("saveButton", {370, 110, 51, 25}, "Save", "./TS_Controller/SaveAssignments"));
    form.widgets.push_back(
        assignmentButton("resetButton", {370, 140, 51, 25}, "Reset", "./TS_Controller/ResetAssignments"));
    form.widgets.push_back(label("CCLabel", {340, 50, 112, 18}, "MIDI ASSIGNMENTS"));
    return form;
}

} // namespace

// The description is built at the first call and kept until the program ends, so the reference
// stays valid and later calls cost nothing. build() reads kRender, which is set up when the
// library loads, so do not call this from another file's static initialiser.
const FormDescription& setupPageForm() {
    static const FormDescription form = build();
    return form;
}
