#pragma once
// The product editor's compiled-in images ("png/..." and the prerendered legends at the root) and
// the font families the editor's forms ask for.

// [main thread] Registers the product's image collection with Qt's resource system; safe to call
// again. Library code calls it before the first read, since a static library's own registration
// at load is dropped by the linker when nothing refers to it.
void registerProductArtwork();

// [main thread] Makes the families the forms name resolve to the fonts we ship and use:
// "WW Digital" to the display face of ":/fonts/wwDigital.ttf", "Arial" and "MS Shell Dlg 2" to
// Liberation Sans. Needs a QGuiApplication; safe to call again.
void installProductFontSubstitutions();

// The families of the two fonts of the configuration collection.
inline constexpr const char* productDisplayFamily = "DSEG14 Classic";
inline constexpr const char* productLegendFamily = "League Spartan";
inline constexpr const char* productLabelFamily = "Liberation Sans";
