#pragma once
// The families of images the generator draws, and the sizes that the panels share with the
// controls (a legend ring is drawn around a knob on the panel where the knob's frame sits).

#include "tools/artwork/ArtKit.h"

namespace art {

// Frame sizes of the rotary controls, square, in pixels.
constexpr int bigKnurlSize = 40;      // filter knobs, drawn at (9, 8) in a 58 x 66 box
constexpr int bigCoronaWidth = 58;    // ring around it, drawn at (0, 0): same centre
constexpr int bigCoronaHeight = 56;
constexpr int smallKnurlSize = 28;    // most knobs of the pages and the bottom strip
constexpr int smallCoronaSize = 44;
constexpr int smallestKnurlSize = 30; // velocity knobs
constexpr int smallChickenSize = 62;  // arpeggiator rate
constexpr int slopeChickenSize = 58;  // filter slope
constexpr int stepChickenSize = 64;   // four-position selector (arpeggiator mode, LFO 1 mode)
constexpr int rangeChickenSize = 76;  // six-position oscillator range
constexpr int macroChickenSize = 70;  // macro knobs of the easy page
constexpr int setupDialSize = 60;     // bend-range dial with its ring of lights
constexpr int setupDialBehind = 46;

// Pointer angles (degrees from straight down, clockwise): the knob sweep, the slope knob's
// half turn, the six range positions (centres of the 45-degree sectors of a 270-degree
// circular switch) and the four selector positions.
constexpr double knobMinAngle = 30, knobMaxAngle = 330;
constexpr double slopeMinAngle = 90, slopeMaxAngle = 270;
inline double rangeStepAngle(int k) { return 67.5 + 45.0 * k; }
inline double selectorStepAngle(int k) { return 100.0 + 160.0 * k / 3.0; }
// Chicken heads drawn smaller than their frames, where the legends around them need the room:
// the arpeggiator rate, and the four-position selectors of the arpeggiator and LFO 1.
constexpr double smallChickenScale = 0.76;
constexpr double stepChickenScale = 0.70;
// The bar's radius in a frame, and how far from the centre its tip (with its rounded end and
// outline) reaches at any position: the area a legend beside the knob must stay out of.
inline double chickenRadius(int size, double scale) { return (size / 2.0 - 2.0) * scale; }
inline double chickenReach(int size, double scale) { return chickenRadius(size, scale) * (0.97 + 0.16 * 0.6) + 1.0; }
// The selector's grey map, 75 x 60, is centred on this point.
constexpr double selectorMapCentreX = 38, selectorMapCentreY = 29;

void drawKnobs(Collection& out);
void drawSwitches(Collection& out);
void drawButtons(Collection& out);
void drawKeyboard(Collection& out);
void drawPanels(Collection& out);
void drawLabels(Collection& out);
void drawDialogs(Collection& out);

// Pieces the panels reuse.
void drawTicks(QPainter& p, QPointF c, double r0, double r1, double from, double to, int count, const QColor& color);
QImage buttonFace(int w, int h, int contentLeft, bool on, const QString& text, double textPixels);
QImage ninePanel(int size, int margin, const QColor& face, bool screws);

} // namespace art
