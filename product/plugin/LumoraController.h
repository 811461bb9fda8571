#pragma once
// The product's command node "LumoraController", a child of the product DSP: it owns the
// product's actions (randomize, equalize the parts, import older patches, apply the easy
// settings, step through presets, open the preset menus, save a user preset), owns the preset browser and loads the
// presets it selects into the whole patch or into one part. Through the default program
// implementations it is also the host's program list and program change (ids 5 and 6).
#include "Libs/orbPresetBrowser/src/ProgramDefaultImpl.h"
#include "framework/InterfaceComponent.h"
#include "framework/Node.h"

#include <QMap>
#include <QMenu>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QString>

class Action;
class CTesseraPlugin;
class Dispatcher;
class UserNotificationFactory;
class PresetBrowser;
class QWidget;
class kxDSP;
class orbQvsData;

class LumoraController : public QObject,
                         public orb::Node,
                         public orbPresetBrowser::ProgramChangeDefaultImpl,
                         public orbPresetBrowser::ProgramListDefaultImpl,
                         public orbPresetBrowser::LoadDefaultPresetImpl,
                         public orb::CInterfaceComponent,
                         public virtual orbPresetBrowser::IPresetBrowserGetter {
    Q_OBJECT
public:
    static constexpr int kInterfaceId = 5;
    static constexpr uint32_t kProductId = 0x4c6d7270; // 'Lmrp'
    static constexpr const char* kExtension = ".qvs";

    // DSP parameter layout the loader relies on.
    static constexpr int kBendRange = 1;    // kept by whole-preset loads
    static constexpr int kPartAFirst = 16;  // part A: 16..109
    static constexpr int kPartBFirst = 110; // part B: 110..203
    static constexpr int kPartSize = 94;
    static constexpr int kPartAOn = 53;  // "A_VTA_ON": not taken from a file
    static constexpr int kPartBOn = 147; // "B_VTA_ON"
    static constexpr int kCopyPartName = 234;
    static constexpr int kSavedValueCount = 218;

    // DSP commands and messages.
    static constexpr uint32_t kRandomizeA = 236, kRandomizeB = 237, kRandomizeAll = 238;
    static constexpr uint32_t kEqualA = 239, kEqualB = 240, kImportLM8 = 241, kImportNextLM8 = 242;
    static constexpr uint32_t kPathPartA = 246, kPathPartB = 247, kPathPreset = 248;
    static constexpr uint32_t kApplyEasy = 249, kDebugText = 250;
    static constexpr int kRescanCode = 251; // raised when the DSP hands out its state blob

    // [main thread] parent: the product DSP node; plugin: for the state blob.
    LumoraController(orb::Node* parent, CTesseraPlugin* plugin);
    ~LumoraController() override;

    // [main thread] Stores the DSP and clears its debug text (message 250, an empty text).
    void setDSP(kxDSP* dsp);
    // [main thread] Stores an action under its name (owned).
    virtual void addAction(const QString& name, Action* action);
    // [main thread] Triggers the named action when there is one.
    virtual void triggerAction(const QString& name);

    // [main thread] Writes the current state to a ".qvs" file (the extension is appended when
    // missing) through a temporary file renamed into place, so a failed save keeps the old file;
    // reports the path to the DSP, rescans the browser. False when the file could not be written.
    bool saveUserPresetTo(const QString& fileName);
    // [main thread] The save command: with Shift held the current preset is overwritten (after
    // the confirmation question), otherwise the "Save Setting" dialog proposes the current name
    // in the user folder. A failed write is reported to the user. False when nothing was saved.
    bool saveUserPreset(QWidget* parent);
    // [main thread] The preset menu of a caller (0 whole preset, 1 part A, 2 part B) at a global
    // position; nothing when there are no presets. The menu belongs to the editor.
    void openPresetMenu(int callerId, QPoint globalPos);
    QMenu* presetMenu() const { return presetMenu_; }
    // [main thread] Loads a whole preset from a file anywhere, as the preset menu loads one
    // (state blob, every value but the bend range, the path notification, 'plfi'). False with
    // the reason in *message when nothing was loaded; true may leave a warning there saying what
    // was skipped (a malformed value list, a damaged end of the file).
    bool loadPresetFile(const QString& fileName, QString* message);
    // The same for a file name given as the system's bytes, which are opened as they are
    // (a name that is not UTF-8 still opens).
    bool loadPresetFile(const QByteArray& path, QString* message);

    orb::INode::IAttribute* getAttribute(const std::string& name) override;
    bool hasAttribute(const std::string& name) override;
    PresetBrowser* presetBrowser() override { return browser_; }

    kxDSP* dsp() const { return dsp_; }
    const QString& presetRoot() const { return presetRoot_; }
    int lastProgram() const { return lastProgram_; }
    void setEditor(QWidget* editor) { editor_ = editor; }
    QWidget* editor() const { return editor_; }
    // [main thread] Keeps the factory and registers the browser's notifications (the paths of
    // the whole preset, part A and part B, and the rescan request) with the dispatcher.
    void connectNotifications(UserNotificationFactory* factory, Dispatcher* dispatcher);
    UserNotificationFactory* notificationFactory() const { return notificationFactory_; }

public slots:
    // [main thread] Loads a preset file chosen by the browser: the whole preset (caller 0,
    // action 0) or one part of it into part A (caller 1) or B (caller 2).
    void loadItem(int callerId, QString path, int actionIndex);
    // [main thread] A program change moves one preset forwards or backwards.
    void programChange(int index);

private:
    struct WholeLoad {
        bool stateLoaded = false, stateRefused = false, valuesLoaded = false;
        QString valuesFault; // why the value list was skipped, empty when it was not
    };
    // The whole-preset load of data: state blob, values but the bend range, path, 'plfi'.
    WholeLoad loadWhole(const orbQvsData& data, const QString& text);
    static bool usableValues(const orbQvsData& data, QString* why);
    void setValue(int index, float value);
    void sendPath(uint32_t code, const QString& text);

    QMap<QString, Action*> actions_;
    kxDSP* dsp_ = nullptr;
    CTesseraPlugin* plugin_;
    QPointer<QWidget> editor_;
    UserNotificationFactory* notificationFactory_ = nullptr;
    QPointer<QMenu> presetMenu_;
    PresetBrowser* browser_ = nullptr;
    QString presetRoot_;
    int lastProgram_ = -1;
};
