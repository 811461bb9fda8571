/*
 * Describes the macro page as a table of rows and creates no widget itself. build() writes the
 * rows, with macroKnob filling in what the eight knobs share, and easyPageForm() builds the table
 * on its first call and returns that same object from then on. The order of the rows matters:
 * setupForm makes the widgets in this order and looks up a parent among those already made.
 */
#include "product/gui/EasyPageForm.h"

#include "product/gui/PageForms.h"

namespace {

const QString kRender = QStringLiteral("#OBJECT#RenderData:");

struct Macro {
    const char* name;
    int x;
    // An id without '/', ':' or '|', so that boundControls lists the knob as bound to an engine
    // parameter.
    const char* target;
    const char* toolTip;
};

// On screen from left to right; each knob is bound by its id, not by its place.
const Macro macros[] = {
    {"paramEasyComplexity", 42, "EASY_COMPLEXITY", "Adjust parameters affecting the overall complexity of the sound"},
    {"paramEasyTone", 164, "EASY_TONE", "Adjust parameters affecting the overall brightness of the sound"},
    {"paramEasyEmph", 286, "EASY_EMPH", "Adjust parameters affecting the emphasizing of resonances"},
    {"paramEasyFat", 408, "EASY_FAT", "Adjust parameters affecting the overall density of the sound"},
    {"paramEasyPunch", 530, "EASY_PUNCH", "Adjust parameters changing the sound to be harder/softer at note start"},
    {"paramEasyLength", 652, "EASY_LENGTH", "Adjust parameters changing the sound to be shorter/longer"},
    {"paramEasyContour", 774, "EASY_CONTOUR", "Adjust parameters changing to have less/more contour"},
    {"paramEasyMod", 897, "EASY_MOD", "Adjust parameters changing the sound to be less/more modulated"},
};
// Shared geometry in the frame's coordinates: left edges lie 122 or 123 apart, so a width of 81
// leaves a gap of 41 or 42, and the last knob ends at 897 + 81 = 978 of 1024.
constexpr int kMacroY = 89, kMacroWidth = 81, kMacroHeight = 74;

FormWidget macroKnob(const Macro& m) {
    return {"kxPoti",
            m.name,
            "background",
            {m.x, kMacroY, kMacroWidth, kMacroHeight},
            {{"automation", 1}, {"automationLayer", 5}},
            m.toolTip,
            {{"renderData", kRender + QStringLiteral("pixmapAnimation[QString]=png/VedozIdadovi/LargeChickenhead0000.png;"
                                                     "pixmapAlignment[Alignment]=Center;")},
             {"render5Data", kRender + QStringLiteral("pixmapAnimation[QString]=png/Automation/AutoLEDsmall00.png;"
                                                      "pixmapOffset[QPoint]=-6 19;pixmapAlignment[Alignment]=CenterRight;")}},
            m.target};
}

FormDescription build() {
    FormDescription form{"EasyPage", QSize(1024, 238), {}};
    // First because every later row names it as parent. Its empty target is set as an empty text,
    // where null would set none.
    form.widgets.push_back({"kxFrame",
                            "background",
                            nullptr,
                            {0, 0, 1024, 238},
                            {{"automation", 1}, {"automationLayer", 5}},
                            nullptr,
                            {{"renderData", kRender + QStringLiteral("pixmapAnimation[QString]=png/EasyPage.png;")}},
                            ""});
    // One knob goes before the button to keep the creation order listed in EasyPageForm.h; Qt also
    // stacks later siblings above earlier ones.
    form.widgets.push_back(macroKnob(macros[0]));
    // Ends at an open colour value; each look of the button adds its own colour and the semicolon.
    const QString face =
        QStringLiteral("pixmapAlignment[Alignment]=Center;textAlignment[Alignment]=Center;textColor[QColor]=");
    form.widgets.push_back(
        {"kxPushButton",
         "ApplyEasyButton",
         "background",
         {947, 175, 48, 25},
         {{"sizePolicy", formFixedSizePolicy()},
          {"font", formFont(nullptr, 10)},
          {"checkable", false},
          {"checked", false},
          {"autoExclusive", false}},
         "Applies the macro parameter settings to the associated parameters on the part pages, then resets the "
         "macro parameters.  ",
         {{"renderOffData", kRender + QStringLiteral("pixmapAnimation[QString]=png/ApplyOff.png;") + face +
                                QStringLiteral("0xffbebebe;")},
          {"renderOnData",
           kRender + QStringLiteral("pixmapAnimation[QString]=png/ApplyOn.png;") + face + QStringLiteral("0xff000000;")}},
         "./LumoraController/ApplyEasy"});
    // Starts at 1 since macros[0] has its row already.
    for (size_t i = 1; i < std::size(macros); ++i)
        form.widgets.push_back(macroKnob(macros[i]));
    // A transparent hotspot over the logo of the page's picture.
    form.widgets.push_back({"kxFrame", "instrumentNameLogo", "background", {67, 209, 81, 21}, {}, nullptr, {},
                            "./TS_Controller/ShowVersion"});
    return form;
}

} // namespace

const FormDescription& easyPageForm() {
    static const FormDescription form = build();
    return form;
}
