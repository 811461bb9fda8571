/*
 * Draws a piano keyboard from layer images and turns mouse gestures into note signals. One walk
 * over the key range, forEachKey, yields every key's rectangle; drawing, keyRect and hit-testing
 * all use it, so what is clicked matches what is drawn. Setters store state and schedule a repaint
 * when it changes, and the next rendering reads it all afresh. The mouse handlers keep the held
 * key and the drag state and emit noteOn and noteOff, but do not mark keys as down: a key is drawn
 * pressed only after testNoteOn is called for it.
 */
#include "kxRTAS/kxQtGUI/kxKeyboardDisplay.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

namespace {

// Notes of an octave whose keys are black: C#, D#, F#, G#, A#.
constexpr unsigned kBlackNoteMask = 0x54A;
// Frame of a white key's note (C D E F G A B); the black notes give the white key below them.
constexpr int kWhiteFrame[12] = {0, 0, 1, 1, 2, 3, 3, 4, 4, 5, 5, 6};
// Frame of a black key's note, and its offset slot (C#, D#, F#, G#, A#).
constexpr int kBlackFrame[12] = {0, 0, 0, 1, 0, 0, 2, 0, 3, 0, 4, 0};
// These two replace the note's own frame at the ends of the keyboard.
constexpr int kWhiteFrameLowest = 7;
constexpr int kWhiteFrameHighest = 8;
// Layers.
constexpr int kWhiteLayer = 1, kBlackLayer = 2, kWhitePressedLayer = 3, kBlackPressedLayer = 4;
constexpr int kBlackOverWhiteLayer = 5, kPressedEdgeLayer = 6;
constexpr double kBlackWidthRatio = 0.6000000000000001;

// The % operator keeps the sign in C++, so -1 % 12 is -1; adding 12 and reducing again gives 11, a
// valid table index for negative keys too.
int noteOf(int key) {
    return ((key % 12) + 12) % 12;
}

} // namespace

kxKeyboardDisplay::kxKeyboardDisplay(QWidget* parent) : QWidget(parent), ChildPainter(this) {
    // The array starts as zeros, which is Inactive, and tintKey would then dim every key.
    keyKinds_.fill(Normal);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
    // Without tracking, move events come only while a button is down, and hoveringKey would not
    // follow a free pointer.
    setAttribute(Qt::WA_MouseTracking);
}

kxKeyboardDisplay::~kxKeyboardDisplay() = default;

// The sign test comes first because a negative remainder cannot be a shift count. Key 61 has note
// 1, and bit 1 of the mask is set, so it is black.
bool kxKeyboardDisplay::isBlackKey(int key) {
    return key >= 0 && ((kBlackNoteMask >> (key % 12)) & 1u);
}

int kxKeyboardDisplay::limitedKey(int key) {
    return std::clamp(key, -kKeyRangeMargin, kMidiKeys - 1 + kKeyRangeMargin);
}

// --- geometry ---

int kxKeyboardDisplay::whiteKeyCount() const {
    // Stays 0 when lowKey_ is above highKey_ or the range holds black keys only; whiteKeyWidth
    // tests for that before dividing.
    int n = 0;
    for (int key = lowKey_; key <= highKey_; ++key)
        n += isBlackKey(key) ? 0 : 1;
    return n;
}

// The width stays fractional; forEachKey rounds the key edges instead, so the rounding errors do
// not add up across the keyboard.
double kxKeyboardDisplay::whiteKeyWidth() const {
    const int n = whiteKeyCount();
    return n > 0 ? double(width()) / n : double(width());
}

int kxKeyboardDisplay::blackKeyWidth() const {
    // Setting the lowest bit makes the width odd, which gives the key a middle column: a white
    // width of 14 gives 8.4, then 8, then 9.
    return int(whiteKeyWidth() * kBlackWidthRatio) | 1;
}

int kxKeyboardDisplay::blackKeyOffset(int key, int b) const {
    if (!isBlackKey(key))
        return 0;
    // At least 1, so that very narrow keys still reach over both sides of the boundary.
    const int q = b / 4 > 0 ? b / 4 : 1;
    const int note = noteOf(key);
    int offset = 0;
    // With b = 9, q is 2: C# and F# start 6 pixels left of the reference, D# and A# start 2 left,
    // and G# starts 4 left with its middle column on it. The user's offset for the note is added
    // afterwards.
    switch (note) {
    case 1:
    case 6: offset = q + 1 - b; break; // C#, F#
    case 3:
    case 10: offset = -q; break; // D#, A#
    default: offset = -(b / 2); break; // G#
    }
    return offset + blackOffsets_[size_t(kBlackFrame[note])];
}

// The white keys tile the widget without gaps or overlaps, because the right edge of one is
// rounded from the same sum as the left edge of the next. Three keys in 100 pixels get the edges
// 0, 33, 67 and 100. A black key does not advance t. The visiting order is also the painting
// order, so a later key covers an earlier one where they overlap.
template <typename Visit>
void kxKeyboardDisplay::forEachKey(Visit visit) const {
    const int W = width(), H = height();
    const double w = whiteKeyWidth();
    const int b = blackKeyWidth(), bh = blackKeyHeight();
    double t = 0;
    if (drawLeftToRight_) {
        // From the low keys up; a black key's reference is the boundary before it.
        for (int key = lowKey_; key <= highKey_; ++key) {
            if (isBlackKey(key)) {
                visit(key, QRect(int(t + 0.5) + blackKeyOffset(key, b), 0, b, bh), true);
            } else {
                const int x1 = int(t + 0.5), x2 = int(t + w + 0.5);
                visit(key, QRect(x1, 0, x2 - x1, H), false);
                t += w;
            }
        }
    } else {
        // From the high keys down, measured from the right edge; a black key's reference is the
        // left edge of the white key to its left.
        for (int key = highKey_; key >= lowKey_; --key) {
            if (isBlackKey(key)) {
                visit(key, QRect(W - int(t + w + 0.5) + blackKeyOffset(key, b), 0, b, bh), true);
            } else {
                const int x1 = W - int(t + w + 0.5), x2 = W - int(t + 0.5);
                visit(key, QRect(x1, 0, x2 - x1, H), false);
                t += w;
            }
        }
    }
}

// A key's place depends on how many white keys come before it, so the whole range is walked for a
// single key.
QRect kxKeyboardDisplay::keyRect(int key) const {
    QRect found;
    forEachKey([&](int k, const QRect& r, bool) {
        if (k == key)
            found = r;
    });
    return found;
}

int kxKeyboardDisplay::keyAtPoint(int x, int y) const {
    if (x < 0 || x >= width() || y < 0 || y >= height())
        return -1;
    // The black keys where they are drawn decide first, then the white keys under them.
    int black = -1, white = -1;
    forEachKey([&](int key, const QRect& rect, bool isBlack) {
        if (rect.contains(x, y))
            (isBlack ? black : white) = key;
    });
    // Black keys are never negative, so -1 clearly means none here. A white result may be a
    // negative key of a range that starts below 0; playableKeyAt turns that into -1.
    return black >= 0 ? black : white;
}

int kxKeyboardDisplay::playableKeyAt(QPoint pos) const {
    const int key = keyAtPoint(pos.x(), pos.y());
    return inMidiRange(key) ? key : -1;
}

// --- state ---

void kxKeyboardDisplay::testNoteOn(int key, int) {
    // Presses are not counted: after two calls for the same key, one testNoteOff releases it.
    if (!inMidiRange(key) || pressed_[size_t(key)])
        return;
    pressed_[size_t(key)] = true;
    scheduleRepaint();
}

void kxKeyboardDisplay::testNoteOff(int key) {
    if (!inMidiRange(key) || !pressed_[size_t(key)])
        return;
    pressed_[size_t(key)] = false;
    scheduleRepaint();
}

void kxKeyboardDisplay::setKeyswitchKey(int key, bool on) {
    if (!inMidiRange(key) || keyswitchKeys_[size_t(key)] == on)
        return;
    keyswitchKeys_[size_t(key)] = on;
    scheduleRepaint();
}

void kxKeyboardDisplay::setKeyKind(int key, int kind) {
    if (!inMidiRange(key) || keyKinds_[size_t(key)] == kind)
        return;
    // The kind is stored unchecked; tintKey dims any value other than Normal and Slice.
    keyKinds_[size_t(key)] = kind;
    scheduleRepaint();
}

void kxKeyboardDisplay::setKeyField(int& field, int key) {
    // Limiting comes before the comparison, so a repeated out-of-range number such as 5000, stored
    // as 1151, causes no second repaint.
    key = limitedKey(key);
    if (field == key)
        return;
    field = key;
    scheduleRepaint();
}

void kxKeyboardDisplay::setLowKey(int key) {
    setKeyField(lowKey_, key);
}
void kxKeyboardDisplay::setHighKey(int key) {
    setKeyField(highKey_, key);
}
void kxKeyboardDisplay::setSelectedKey(int key) {
    setKeyField(selectedKey_, key);
}
void kxKeyboardDisplay::setLowestKey(int key) {
    setKeyField(lowestKey_, key);
}
void kxKeyboardDisplay::setHighestKey(int key) {
    setKeyField(highestKey_, key);
}
void kxKeyboardDisplay::setActiveLowKey(int key) {
    setKeyField(activeLowKey_, key);
}
void kxKeyboardDisplay::setActiveHighKey(int key) {
    setKeyField(activeHighKey_, key);
}

void kxKeyboardDisplay::setCurKeyswitch(int key) {
    if (key == curKeyswitch_)
        return;
    // The old mark is cleared before the new one is set, so at most one key carries it. A key
    // outside 0..127 is stored but marks nothing, so -1 removes the mark.
    if (inMidiRange(curKeyswitch_))
        curKeyswitchMarks_[size_t(curKeyswitch_)] = false;
    curKeyswitch_ = key;
    if (inMidiRange(key))
        curKeyswitchMarks_[size_t(key)] = true;
    scheduleRepaint();
}

void kxKeyboardDisplay::setOctaveNoLayer(int layerNumber) {
    if (layerNumber == octaveNoLayer_)
        return;
    // Numbers outside 1..8 are accepted and turn the octave labels off; the drawing code checks
    // the range.
    octaveNoLayer_ = layerNumber;
    scheduleRepaint();
}

void kxKeyboardDisplay::setInactiveDrawIntensity(int intensity) {
    if (intensity == inactiveDrawIntensity_)
        return;
    inactiveDrawIntensity_ = intensity;
    scheduleRepaint();
}

void kxKeyboardDisplay::setBlackOffset(int i, int offset) {
    // The limiter works on points, so the offset travels as the x part. The index i must be 0..4,
    // as the public setters pass it.
    offset = RenderData::limitedOffset(QPoint(offset, 0)).x();
    if (blackOffsets_[size_t(i)] == offset)
        return;
    blackOffsets_[size_t(i)] = offset;
    scheduleRepaint();
}

void kxKeyboardDisplay::setDrawLeftToRight(bool on) {
    if (on == drawLeftToRight_)
        return;
    // Key rectangles follow this flag, so hit-testing changes with the picture.
    drawLeftToRight_ = on;
    scheduleRepaint();
}

void kxKeyboardDisplay::setColour(QColor& field, const QColor& c) {
    if (field == c)
        return;
    field = c;
    scheduleRepaint();
}

// --- drawing ---

kxPixmap kxKeyboardDisplay::tintKey(const kxPixmap& image, int key) const {
    // The first matching state wins. Keyswitch colours come before the active range, so a
    // keyswitch outside that range keeps its tint, while a slice key outside it is dimmed.
    const bool black = isBlackKey(key);
    // The colour's own alpha is handed on as the tint strength.
    const auto tint = [&](const QColor& c) { return kxPixmap::tinted(image, c, c.alpha()); };
    if (inMidiRange(key) && curKeyswitchMarks_[size_t(key)])
        return tint(black ? curKeyswitchBlack_ : curKeyswitchWhite_);
    if (isKeyswitchKey(key))
        return tint(black ? keyswitchBlack_ : keyswitchWhite_);
    if (!inMidiRange(key))
        return kxPixmap::faded(image, inactiveDrawIntensity_);
    if (key >= activeLowKey_ && key <= activeHighKey_) {
        if (keyKind(key) == Slice)
            return tint(black ? rexBlack_ : rexWhite_);
        if (keyKind(key) == Normal)
            return image;
    }
    return kxPixmap::faded(image, inactiveDrawIntensity_);
}

void kxKeyboardDisplay::drawExtraLayers(QPainter& painter) {
    // The label layer only lends its text settings to drawWhiteKey, so it is left out here: layer
    // 7 gives the mask 1 << 6. The range test also keeps the shift count valid.
    const unsigned skip = octaveNoLayer_ >= 1 && octaveNoLayer_ <= kLayerCount ? 1u << (octaveNoLayer_ - 1) : 0u;
    paintLayers(painter, 0, 6, skip);
}

void kxKeyboardDisplay::renderKeys(QPainter& painter) {
    // The extra layers come first so that the keys lie over them.
    drawExtraLayers(painter);
    forEachKey([&](int key, const QRect& rect, bool black) {
        if (black)
            drawBlackKey(painter, key, rect, isKeyDown(key));
        else
            drawWhiteKey(painter, key, rect, isKeyDown(key));
    });
}

void kxKeyboardDisplay::drawBlackKey(QPainter& painter, int key, const QRect& rect, bool pressed) {
    RenderData* l = layer(pressed ? kBlackPressedLayer : kBlackLayer);
    const kxPixmap image = l->frame(kBlackFrame[noteOf(key)]);
    if (image.isNull())
        return;
    const kxPixmap prepared = l->prepareFrame(image, rect.width(), rect.height());
    l->drawWithShadow(painter, tintKey(prepared, key), rect.topLeft() + RenderData::limitedOffset(l->pixmapOffset));
}

void kxKeyboardDisplay::drawWhiteKey(QPainter& painter, int key, const QRect& rect, bool pressed) {
    RenderData* l = layer(pressed ? kWhitePressedLayer : kWhiteLayer);
    // lowestKey_ is tested first and wins if both ends are the same key. Negative keys all count
    // as white, so key -2, note 10, takes frame 5 through the table's entries for black notes.
    const int frameIndex =
        key == lowestKey_ ? kWhiteFrameLowest : key == highestKey_ ? kWhiteFrameHighest : kWhiteFrame[noteOf(key)];
    // Without this image the neighbour's part and the pressed edge are left out as well, but the
    // octave label below is still drawn.
    const kxPixmap image = l->frame(frameIndex);
    if (!image.isNull()) {
        l->drawWithShadow(painter, tintKey(l->prepareFrame(image, rect.width(), rect.height()), key),
                          rect.topLeft() + RenderData::limitedOffset(l->pixmapOffset));

        // The neighbour in drawing order, whose black key this key has just covered in part.
        const bool up = drawLeftToRight_;
        int neighbour = -1;
        bool hasNeighbour;
        if (up) {
            // The last MIDI key and the marked end key have nothing beside them in this direction.
            hasNeighbour = key < kMidiKeys - 1 && key != highestKey_;
            neighbour = key + 1;
        } else {
            hasNeighbour = key > 0 && key != lowestKey_;
            neighbour = key - 1;
        }
        if (hasNeighbour) {
            if (isBlackKey(neighbour)) {
                RenderData* over = layer(kBlackOverWhiteLayer);
                // Four pictures cover the combinations: 0 both up, 1 white down, 2 black down, 3
                // both down.
                const int frame = (pressed ? 1 : 0) + (isKeyDown(neighbour) ? 2 : 0);
                const kxPixmap part = over->frame(frame);
                if (!part.isNull()) {
                    const QPoint offset = RenderData::limitedOffset(over->pixmapOffset);
                    const int x = rect.left() + offset.x() + blackKeyOffset(neighbour, blackKeyWidth()) +
                                  (up ? int(whiteKeyWidth()) : 0);
                    over->drawWithShadow(painter,
                                         tintKey(over->prepareFrame(part, rect.width(), rect.height()), key),
                                         QPoint(x, rect.top() + offset.y()));
                }
                // Steps over the black key to the next white one: going up from D 62, past 63 to
                // 64. From E 64 the neighbour 65 is already white.
                neighbour += up ? 1 : -1;
            }
            // The edge is needed only where the heights differ, so two pressed white keys side by
            // side get none.
            if (pressed && !isKeyDown(neighbour)) {
                RenderData* edge = layer(kPressedEdgeLayer);
                const kxPixmap edgeImage = edge->frame(0);
                if (!edgeImage.isNull())
                    edge->drawWithShadow(painter,
                                         tintKey(edge->prepareFrame(edgeImage, rect.width(), rect.height()), key),
                                         rect.topLeft() + RenderData::limitedOffset(edge->pixmapOffset));
            }
        }
    }
    // Only C keys are labelled, and not the two end keys.
    if (noteOf(key) == 0 && key != lowestKey_ && key != highestKey_ && octaveNoLayer_ >= 1 &&
        octaveNoLayer_ <= kLayerCount) {
        const RenderData* label = layer(octaveNoLayer_);
        // Saving and restoring keeps the label's font and pen from reaching the keys drawn after
        // this one.
        painter.save();
        painter.setFont(font());
        painter.setPen(label->textColor);
        // The division is exact because only C keys get here: 60 gives 3, 0 gives -2, and -12
        // gives -3.
        painter.drawText(rect.translated(RenderData::limitedOffset(label->textOffset)),
                         qtAlignmentFlags(label->textAlignment), QString::number(key / 12 - 2));
        painter.restore();
    }
}

// The cache holds the whole look. The keys are not drawn a second time over it: every
// translucent pixel (dimmed keys, tints, the keys' soft edges) would be composed twice.
bool kxKeyboardDisplay::paintFromCache(QPaintEvent* event) {
    return ChildPainter::paintFromCache(event);
}

void kxKeyboardDisplay::paintEvent(QPaintEvent* e) {
    paintFromCache(e);
}

// --- mouse ---

void kxKeyboardDisplay::mousePressEvent(QMouseEvent* e) {
    const QPoint pos = e->pos();
    const int key = playableKeyAt(pos);
    if (e->button() != Qt::LeftButton) {
        // The key is -1 when the click hits no playable key, so receivers must expect that.
        emit contextMenuRequested(key, pos);
        return;
    }
    e->accept();
    if (key < 0)
        return;
    // A note still held (a press without its release) ends before the next one starts.
    if (heldKey_ >= 0)
        emit noteOff(heldKey_);
    const int H = height();
    // The full velocity on a key's last row.
    const int reach = isBlackKey(key) ? blackKeyHeight() - 1 : H - 1;
    // In a keyboard 100 pixels high a white key's reach is 99: y = 99 gives 127 and y = 50 gives
    // 64. The top row would give 0, which MIDI reads as a note-off, hence the minimum of 1. A
    // reach of 0 would divide by zero and takes full velocity instead.
    const int velocity = reach > 0 ? std::clamp(pos.y() * 127 / reach, 1, 127) : 127;
    lastVelocity_ = velocity;
    // Set before the signal, so a receiver that asks heldKey() already gets the new key.
    heldKey_ = key;
    emit noteOn(key, velocity);
    // A press on a keyswitch plays its note but starts no glissando.
    if (glissando_ && !isKeyswitchKey(key))
        glissandoDrag_ = true;
    if (key != selectedKey_) {
        selectedKey_ = key;
        scheduleRepaint();
    }
}

void kxKeyboardDisplay::mouseMoveEvent(QMouseEvent* e) {
    const QPoint pos = e->pos();
    if (!rect().contains(pos)) {
        // Leaving the widget ends the note but keeps glissandoDrag_, so dragging back in starts a
        // new note; without a glissando the note stays off until the next press.
        if (heldKey_ >= 0) {
            emit noteOff(heldKey_);
            heldKey_ = -1;
        }
        return;
    }
    const int key = playableKeyAt(pos);
    if (key < 0)
        return;
    // Keyswitches are passed over during a glissando, and the previous note goes on sounding
    // meanwhile. The old note ends before the new one starts, so at most one mouse note is held.
    if (glissandoDrag_ && key != heldKey_ && !isKeyswitchKey(key)) {
        if (heldKey_ >= 0)
            emit noteOff(heldKey_);
        heldKey_ = key;
        // A drag has no click height of its own, so each new note reuses the velocity of the
        // press.
        emit noteOn(key, lastVelocity_);
    }
    emit hoveringKey(key);
}

void kxKeyboardDisplay::mouseReleaseEvent(QMouseEvent* e) {
    // Releasing any button ends the glissando, but only the left one ends the note. If the pointer
    // left the widget earlier, heldKey_ is already -1 and no second noteOff is sent.
    glissandoDrag_ = false;
    if (e->button() == Qt::LeftButton && heldKey_ >= 0) {
        emit noteOff(heldKey_);
        heldKey_ = -1;
    }
}

void kxKeyboardDisplay::moveEvent(QMoveEvent* e) {
    if (moveEventHook(e))
        QWidget::moveEvent(e);
    scheduleRepaint();
}

void kxKeyboardDisplay::resizeEvent(QResizeEvent* e) {
    if (resizeEventHook(e))
        QWidget::resizeEvent(e);
    // Key rectangles are computed from the current size on each walk, so no stored geometry needs
    // updating.
    scheduleRepaint();
}
