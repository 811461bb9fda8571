#pragma once
// The playable piano keyboard of the editor. It draws a key range from render-layer images
// (white and black keys, released and pressed), shows keys held down, key switches, slice keys
// and inactive keys in colour, and turns mouse gestures into noteOn/noteOff signals: one mouse
// note at a time, velocity by the height of the click, and a glissando while dragging.
//
// Layers: 1 white key, 2 black key, 3 white key pressed, 4 black key pressed, 5 the part of a black
// key over a white key, 6 the edge of a pressed white key beside a released one, 7 and 8 drawn
// under the keys. White-key frames by note: C 0, D 1, E 2, F 3, G 4, A 5, B 6, lowestKey 7,
// highestKey 8; black-key frames: C# 0, D# 1, F# 2, G# 3, A# 4.
//
// The key range may reach beyond MIDI's 0..127 (keys there are drawn dimmed): such keys are never
// shown down, lit or of a kind, and the mouse never plays them.
#include "kxRTAS/kxQtGUI/ChildPainter.h"

#include <QColor>
#include <QWidget>

#include <array>

class kxKeyboardDisplay : public QWidget, public ChildPainter {
    Q_OBJECT
    Q_PROPERTY(QString renderData READ renderData WRITE setRenderDataString)
    Q_PROPERTY(QString render2Data READ render2Data WRITE setRender2DataString)
    Q_PROPERTY(QString render3Data READ render3Data WRITE setRender3DataString)
    Q_PROPERTY(QString render4Data READ render4Data WRITE setRender4DataString)
    Q_PROPERTY(QString render5Data READ render5Data WRITE setRender5DataString)
    Q_PROPERTY(QString render6Data READ render6Data WRITE setRender6DataString)
    Q_PROPERTY(QString render7Data READ render7Data WRITE setRender7DataString)
    Q_PROPERTY(QString render8Data READ render8Data WRITE setRender8DataString)
    Q_PROPERTY(int lowKey READ lowKey WRITE setLowKey)
    Q_PROPERTY(int highKey READ highKey WRITE setHighKey)
    Q_PROPERTY(int selectedKey READ selectedKey WRITE setSelectedKey)
    Q_PROPERTY(int curKeyswitch READ curKeyswitch WRITE setCurKeyswitch)
    Q_PROPERTY(int octaveNoLayer READ octaveNoLayer WRITE setOctaveNoLayer)
    Q_PROPERTY(int lowestKey READ lowestKey WRITE setLowestKey)
    Q_PROPERTY(int highestKey READ highestKey WRITE setHighestKey)
    Q_PROPERTY(int activeLowKey READ activeLowKey WRITE setActiveLowKey)
    Q_PROPERTY(int activeHighKey READ activeHighKey WRITE setActiveHighKey)
    Q_PROPERTY(int inactiveDrawIntensity READ inactiveDrawIntensity WRITE setInactiveDrawIntensity)
    Q_PROPERTY(int blackOffsetCis READ blackOffsetCis WRITE setBlackOffsetCis)
    Q_PROPERTY(int blackOffsetDis READ blackOffsetDis WRITE setBlackOffsetDis)
    Q_PROPERTY(int blackOffsetFis READ blackOffsetFis WRITE setBlackOffsetFis)
    Q_PROPERTY(int blackOffsetGis READ blackOffsetGis WRITE setBlackOffsetGis)
    Q_PROPERTY(int blackOffsetAis READ blackOffsetAis WRITE setBlackOffsetAis)
    Q_PROPERTY(bool drawLeftToRight READ drawLeftToRight WRITE setDrawLeftToRight)
    Q_PROPERTY(bool glissando READ glissando WRITE setGlissando)
    Q_PROPERTY(QColor keyswitchWhiteColor READ keyswitchWhiteColor WRITE setKeyswitchWhiteColor)
    Q_PROPERTY(QColor keyswitchBlackColor READ keyswitchBlackColor WRITE setKeyswitchBlackColor)
    Q_PROPERTY(QColor curKeyswitchWhiteColor READ curKeyswitchWhiteColor WRITE setCurKeyswitchWhiteColor)
    Q_PROPERTY(QColor curKeyswitchBlackColor READ curKeyswitchBlackColor WRITE setCurKeyswitchBlackColor)
    Q_PROPERTY(QColor rexWhiteColor READ rexWhiteColor WRITE setRexWhiteColor)
    Q_PROPERTY(QColor rexBlackColor READ rexBlackColor WRITE setRexBlackColor)
public:
    static constexpr int kMidiKeys = 128;
    // The key range is limited to this many keys beyond each end of MIDI's range, so that a
    // stray number cannot make drawing or hit-testing walk billions of keys.
    static constexpr int kKeyRangeMargin = 1024;
    // Key kinds.
    enum KeyKind { Inactive = 0, Normal = 1, Slice = 2 };

    // [main thread]
    explicit kxKeyboardDisplay(QWidget* parent = nullptr);
    ~kxKeyboardDisplay() override;

    // A key is black when its note is C#, D#, F#, G# or A#; every other key, negative ones
    // included, is white.
    static bool isBlackKey(int key);

    // --- geometry, from the widget's size and the key range ---
    // [main thread] The number of white keys from lowKey to highKey.
    int whiteKeyCount() const;
    // [main thread] Width of a white key (W / n; W without white keys), and of a black key (60 %,
    // always odd); the black keys are 3/5 of the height tall.
    double whiteKeyWidth() const;
    int blackKeyWidth() const;
    int blackKeyHeight() const { return (3 * height()) / 5; }
    // [main thread] The key under a point of the widget, -1 when none: a black key where it is
    // drawn (its offsets included, above 3/5 of the height), else the white key there.
    int keyAtPoint(int x, int y) const;
    // [main thread] Where key is drawn (empty for a key outside the range).
    QRect keyRect(int key) const;
    // [main thread] Horizontal offset of a black key from its reference edge, for width b.
    int blackKeyOffset(int key, int b) const;

    // --- key state ---
    // [main thread] Keys outside 0..127 are never down, keyswitches or of a kind (kind 0).
    bool isKeyDown(int key) const { return inMidiRange(key) && pressed_[size_t(key)]; }
    bool isKeyswitchKey(int key) const { return inMidiRange(key) && keyswitchKeys_[size_t(key)]; }
    int keyKind(int key) const { return inMidiRange(key) ? keyKinds_[size_t(key)] : Inactive; }
    // [main thread] Each schedules a repaint when the state changes; keys outside 0..127 are
    // ignored.
    void setKeyswitchKey(int key, bool on);
    void setKeyKind(int key, int kind);
    // The key whose note the mouse holds, -1 when none.
    int heldKey() const { return heldKey_; }
    virtual bool isSelectedKey(int key) const { return key == selectedKey_; }

    // --- properties ---
    QString renderData() const { return renderDataString(1); }
    QString render2Data() const { return renderDataString(2); }
    QString render3Data() const { return renderDataString(3); }
    QString render4Data() const { return renderDataString(4); }
    QString render5Data() const { return renderDataString(5); }
    QString render6Data() const { return renderDataString(6); }
    QString render7Data() const { return renderDataString(7); }
    QString render8Data() const { return renderDataString(8); }
    int lowKey() const { return lowKey_; }
    int highKey() const { return highKey_; }
    int selectedKey() const { return selectedKey_; }
    int curKeyswitch() const { return curKeyswitch_; }
    int octaveNoLayer() const { return octaveNoLayer_; }
    int lowestKey() const { return lowestKey_; }
    int highestKey() const { return highestKey_; }
    int activeLowKey() const { return activeLowKey_; }
    int activeHighKey() const { return activeHighKey_; }
    int inactiveDrawIntensity() const { return inactiveDrawIntensity_; }
    int blackOffsetCis() const { return blackOffsets_[0]; }
    int blackOffsetDis() const { return blackOffsets_[1]; }
    int blackOffsetFis() const { return blackOffsets_[2]; }
    int blackOffsetGis() const { return blackOffsets_[3]; }
    int blackOffsetAis() const { return blackOffsets_[4]; }
    bool drawLeftToRight() const { return drawLeftToRight_; }
    bool glissando() const { return glissando_; }
    QColor keyswitchWhiteColor() const { return keyswitchWhite_; }
    QColor keyswitchBlackColor() const { return keyswitchBlack_; }
    QColor curKeyswitchWhiteColor() const { return curKeyswitchWhite_; }
    QColor curKeyswitchBlackColor() const { return curKeyswitchBlack_; }
    QColor rexWhiteColor() const { return rexWhite_; }
    QColor rexBlackColor() const { return rexBlack_; }
    // [main thread] Each schedules a repaint when the value changes (glissando does not). Key
    // numbers are limited to -1024 .. 1151.
    void setLowKey(int key);
    void setHighKey(int key);
    void setSelectedKey(int key);
    // [main thread] Moves the current-keyswitch mark to key.
    void setCurKeyswitch(int key);
    void setOctaveNoLayer(int layerNumber);
    void setLowestKey(int key);
    void setHighestKey(int key);
    void setActiveLowKey(int key);
    void setActiveHighKey(int key);
    void setInactiveDrawIntensity(int intensity);
    void setBlackOffsetCis(int offset) { setBlackOffset(0, offset); }
    void setBlackOffsetDis(int offset) { setBlackOffset(1, offset); }
    void setBlackOffsetFis(int offset) { setBlackOffset(2, offset); }
    void setBlackOffsetGis(int offset) { setBlackOffset(3, offset); }
    void setBlackOffsetAis(int offset) { setBlackOffset(4, offset); }
    void setDrawLeftToRight(bool on);
    void setGlissando(bool on) { glissando_ = on; }
    void setKeyswitchWhiteColor(const QColor& c) { setColour(keyswitchWhite_, c); }
    void setKeyswitchBlackColor(const QColor& c) { setColour(keyswitchBlack_, c); }
    void setCurKeyswitchWhiteColor(const QColor& c) { setColour(curKeyswitchWhite_, c); }
    void setCurKeyswitchBlackColor(const QColor& c) { setColour(curKeyswitchBlack_, c); }
    void setRexWhiteColor(const QColor& c) { setColour(rexWhite_, c); }
    void setRexBlackColor(const QColor& c) { setColour(rexBlack_, c); }
    using ChildPainter::setRenderDataString;

    // --- drawing: [main thread] ---
    void renderContent(QPainter& painter) override { renderKeys(painter); }
    bool paintFromCache(QPaintEvent* event) override;
    virtual void renderKeys(QPainter& painter);
    virtual void drawBlackKey(QPainter& painter, int key, const QRect& rect, bool pressed);
    virtual void drawWhiteKey(QPainter& painter, int key, const QRect& rect, bool pressed);
    virtual void drawExtraLayers(QPainter& painter);
    // A key image in the colours of the key's state: current keyswitch, keyswitch, outside MIDI's
    // range (dimmed), slice key, normal, or inactive (dimmed).
    kxPixmap tintKey(const kxPixmap& image, int key) const;

signals:
    void noteOn(int key, int vel);
    void noteOff(int key);
    void hoveringKey(int key);
    void contextMenuRequested(int key, QPoint pos);

public slots:
    virtual void requestRepaint() { scheduleRepaint(); }
    void setRenderDataString(QString s) { ChildPainter::setRenderDataString(1, s); }
    void setRender2DataString(QString s) { ChildPainter::setRenderDataString(2, s); }
    void setRender3DataString(QString s) { ChildPainter::setRenderDataString(3, s); }
    void setRender4DataString(QString s) { ChildPainter::setRenderDataString(4, s); }
    void setRender5DataString(QString s) { ChildPainter::setRenderDataString(5, s); }
    void setRender6DataString(QString s) { ChildPainter::setRenderDataString(6, s); }
    void setRender7DataString(QString s) { ChildPainter::setRenderDataString(7, s); }
    void setRender8DataString(QString s) { ChildPainter::setRenderDataString(8, s); }
    // [main thread] Shows key 0..127 down (vel is not used) or up again; other keys are ignored.
    void testNoteOn(int key, int vel);
    void testNoteOff(int key);

protected:
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void moveEvent(QMoveEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    static bool inMidiRange(int key) { return key >= 0 && key < kMidiKeys; }
    static int limitedKey(int key);
    // The key the mouse may play at a point: -1 for none and for keys outside 0..127.
    int playableKeyAt(QPoint pos) const;
    void setBlackOffset(int i, int offset);
    void setColour(QColor& field, const QColor& c);
    void setKeyField(int& field, int key);
    // Calls visit(key, rect, black) for every key in drawing order.
    template <typename Visit>
    void forEachKey(Visit visit) const;

    int lowKey_ = 0;
    int highKey_ = 127;
    int selectedKey_ = -1;
    int octaveNoLayer_ = 0;
    int heldKey_ = -1;
    int curKeyswitch_ = -1;
    std::array<bool, kMidiKeys> curKeyswitchMarks_{};
    bool glissandoDrag_ = false;
    int lastVelocity_ = 0;
    bool glissando_ = false;
    int lowestKey_ = -1;
    int highestKey_ = 128;
    int activeLowKey_ = -1;
    int activeHighKey_ = 128;
    int inactiveDrawIntensity_ = 128;
    bool drawLeftToRight_ = false;
    std::array<bool, kMidiKeys> pressed_{};
    std::array<bool, kMidiKeys> keyswitchKeys_{};
    std::array<int, kMidiKeys> keyKinds_{};
    std::array<int, 5> blackOffsets_{};
    QColor keyswitchBlack_{50, 100, 150, 155};
    QColor keyswitchWhite_{50, 100, 150, 155};
    QColor curKeyswitchBlack_{50, 200, 150, 155};
    QColor curKeyswitchWhite_{50, 200, 150, 155};
    QColor rexBlack_{0, 128, 64, 128};
    QColor rexWhite_{0, 128, 64, 128};
};
