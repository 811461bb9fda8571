#pragma once
// Plays the instrument from the editor: the on-screen keyboards' notes and the pitch and
// modulation wheels become MIDI messages on channel 1, posted to the DSP's asynchronous MIDI queue
// (interface 4); the keys of the notes the engine holds (from any source) light at the editor's
// idle. The editor shell makes one on attach and deletes it on detach.
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>

class QMouseEvent;
class QWidget;
namespace orbPlugin {
class IDSPAsyncMidiInterface;
}
namespace Orb::Zx {
class HeldNotes;
}

class CTesseraKeyboardController : public QObject {
    Q_OBJECT
public:
    static constexpr int kKeys = 128;
    static constexpr int kPitchWheelMax = 16383; // 14 bits
    static constexpr uint8_t kReleaseVelocity = 0x40;

    CTesseraKeyboardController();
    ~CTesseraKeyboardController() override;

    // [main thread] Null and the current queue are ignored; a new queue redraws the key lights
    // at the next update.
    virtual void setMidiInterface(orbPlugin::IDSPAsyncMidiInterface* queue);
    // [main thread] The next key-light update redraws.
    virtual void resetHeldNoteCounter() { lastChangeCount_ = 0; }
    // [main thread] Each keyboard is listed and connected once.
    virtual void addKeyboard(QObject* keyboard);
    virtual void removeAllKeyboards();
    // [main thread] Lists every on-screen keyboard below root, clears their key marks, lights the
    // engine's held notes and connects the named wheels (each wheel once).
    virtual void attach(QWidget* root);
    // [main thread] Drops the keyboards (the wheels stay connected).
    virtual void detach(QWidget* root);
    // [main thread] Marks the keys of the notes the engine holds, when its list changed.
    virtual void updateKeyLights();
    virtual void setPitchWheelName(QString name) { pitchWheelName_ = std::move(name); }
    virtual void setModWheelName(QString name) { modWheelName_ = std::move(name); }

    // The 14-bit pitch-wheel value of a wheel position 0..1 (0.5 is the centre 0x2000), and back.
    static int pitchWheelValue(double position);
    static double pitchWheelPosition(int value);

    // The listed keyboards that still exist.
    QList<QObject*> keyboards() const;

public slots:
    // [main thread] Each posts one message; nothing without a queue; a full queue drops it.
    // Keys outside 0..127 are dropped, velocities limited to 1..127.
    void noteOn(int key, int vel);
    void noteOff(int key);
    void movePitchWheel(double val);
    void releasePitchWheel(QMouseEvent* e);
    void moveModWheel(double val);

protected:
    // The held-note list of the queue's DSP patch; null when the queue is not a product-family
    // DSP or it has no patch.
    virtual const Orb::Zx::HeldNotes* heldNotes() const;

private:
    void post(uint8_t status, int data1, int data2);
    void connectWheel(QWidget* root, const QString& name, const char* slot, QPointer<QWidget>& connected);

    QList<QPointer<QObject>> keyboards_; // a page may go before the controller lets go
    orbPlugin::IDSPAsyncMidiInterface* queue_ = nullptr;
    int noteCount_ = 0;
    int32_t lastChangeCount_ = 0;
    int8_t notes_[kKeys];
    QString pitchWheelName_, modWheelName_;
    QPointer<QWidget> pitchWheel_, modWheel_;
};
