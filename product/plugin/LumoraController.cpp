/*
 * Connects the editor's named actions, the preset browser and the preset files with the DSP.
 * Actions either send the DSP a command or step, open and save through the browser; a choice in
 * the browser comes back through the loadItem signal and is written value by value with
 * setValue(). Loading a whole preset applies the state blob first and the value list over it, then
 * sends the preset's path. Code that changes many DSP values does so inside a DspSideChange, so
 * that no audio block meets half a change. setDSP() has to come before anything that loads or
 * saves; without a DSP those methods give up early.
 */
#include "product/plugin/LumoraController.h"

#include "product/plugin/DspSideHold.h"

#include "shell/gui/Dispatcher.h"

#include "Libs/orbPresetBrowser/src/PresetBrowser.h"
#include "framework/FourCC.h"
#include "framework/kxDSP.h"
#include "kxRTAS/kxQtGUI/Action.h"
#include "kxRTAS/kxQtGUI/kxApplication.h"
#include "kxRTAS/kxQtGUI/kxContextMenu.h"
#include "shell/gui/ShellDialogs.h"
#include "shell/CTesseraPlugin.h"
#include "shell/PluginInterfaces.h"
#include "engine/content/ZxFile.h"
#include "shell/orbQvsFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMenu>
#include <QRegularExpression>
#include <QWidget>


namespace {

// The same tag in both byte orders. Loading accepts either one, while saving writes only this one.
constexpr uint32_t kPresetChunk = orb::fourCC("Kqro");
constexpr uint32_t kPresetChunkSwapped = orb::fourCC("orqK");
// Names the state blob in the plug-in's setChunk() and getChunk(). It is not the tag under which a
// preset file stores that blob.
constexpr uint32_t kChnk = orb::fourCC("chnk");
constexpr uint32_t kPlfi = orb::fourCC("plfi");

// Callers and action types of the preset browser.
constexpr int kWholePreset = 0;
// The caller ids also match the places in kSuffixes and the action indexes in loadItem(). The
// masks are bits over those indexes: 1 is bit 0, the whole preset, and 6 = 2 + 4 is bits 1 and 2,
// the (A) and (B) halves.
constexpr int kPartA = 1;
constexpr int kPartB = 2;
constexpr unsigned kWholeMask = 1;
constexpr unsigned kPartMask = 6;
const QStringList kSuffixes{"", " (A)", " (B)"};

QString withoutExtension(QString path) {
    // Escaped so that the dot of the extension matches only a dot. Being static, the expression is
    // built once.
    static const QRegularExpression ext(QRegularExpression::escape(LumoraController::kExtension),
                                        QRegularExpression::CaseInsensitiveOption);
    return path.remove(ext);
}

// A data command to the DSP without data. The commands (randomize, part copies, equalize,
// imports, easy settings) rewrite many DSP values: where the host renders on another thread the
// DSP hands them to it, else they run between two blocks.
class DSPCommandAction : public Action {
public:
    DSPCommandAction(LumoraController* controller, uint32_t code) : controller_(controller), code_(code) {}
    bool trigger() override {
        emit triggerStart();
        // Asked for at each trigger, because the actions are made in the controller's constructor,
        // before setDSP() can have run.
        if (kxDSP* dsp = controller_->dsp()) {
            // Has to be a named variable: an unnamed temporary would release the DSP side before
            // the command is sent.
            const DspSideChange change(dsp);
            dsp->setData(code_, nullptr, 0);
        }
        emit triggerEnd();
        return true;
    }

private:
    LumoraController* controller_;
    uint32_t code_;
};

// Steps the preset browser for a caller.
class PatchStepAction : public Action {
public:
    PatchStepAction(LumoraController* controller, int callerId, bool forward)
        : controller_(controller), callerId_(callerId), forward_(forward) {}
    bool trigger() override {
        emit triggerStart();
        if (PresetBrowser* browser = controller_->presetBrowser()) {
            // A part can be fed from either half of a file, so its steps pass through both the (A)
            // and the (B) entries.
            const unsigned mask = callerId_ == kWholePreset ? kWholeMask : kPartMask;
            if (forward_)
                browser->nextPatch(callerId_, mask);
            else
                browser->previousPatch(callerId_, mask);
        }
        emit triggerEnd();
        return true;
    }

private:
    LumoraController* controller_;
    int callerId_;
    bool forward_;
};

// The widget whose signal triggered an action; null when the trigger did not come from a widget
// inside the editor.
QWidget* triggeringWidget(QObject* sender) {
    // sender() is set only while a signal is calling the action. After a plain call such as
    // triggerAction() it is null, and the menu and save actions return false without emitting
    // triggerStart.
    auto* w = qobject_cast<QWidget*>(sender);
    return w && w->parentWidget() ? w : nullptr;
}

// Opens the preset menu of a caller just below the button that asked for it (overlapping it by
// three pixels).
class OpenPatchMenuAction : public Action {
public:
    static constexpr int kOverlap = 3;
    OpenPatchMenuAction(LumoraController* controller, int callerId) : controller_(controller), callerId_(callerId) {}
    bool trigger() override {
        QWidget* button = triggeringWidget(sender());
        if (!button)
            return false;
        // In global coordinates: a button at 100, 200 with a height of 20 opens the menu at 103,
        // 217.
        const QPoint pos = button->mapToGlobal(QPoint(0, 0)) + QPoint(kOverlap, button->height() - kOverlap);
        emit triggerStart();
        controller_->openPresetMenu(callerId_, pos);
        emit triggerEnd();
        return true;
    }

private:
    LumoraController* controller_;
    int callerId_;
};

// Needs the button that was pressed, because it becomes the parent of the save dialogs.
class SavePatchAction : public Action {
public:
    explicit SavePatchAction(LumoraController* controller) : controller_(controller) {}
    bool trigger() override {
        QWidget* button = triggeringWidget(sender());
        if (!button)
            return false;
        emit triggerStart();
        controller_->saveUserPreset(button);
        emit triggerEnd();
        return true;
    }

private:
    LumoraController* controller_;
};

} // namespace

LumoraController::LumoraController(orb::Node* parent, CTesseraPlugin* plugin)
    : orb::Node(parent), orb::CInterfaceComponent(kInterfaceId), plugin_(plugin) {
    struct Command {
        const char* name;
        uint32_t code;
    };
    // The names are the keys under which triggerAction() and getAttribute() find the actions, so
    // changing one cuts off whoever asks for it.
    for (const Command& c :
         {Command{"RandomizeA", kRandomizeA}, Command{"RandomizeB", kRandomizeB},
          Command{"RandomizeAll", kRandomizeAll}, Command{"EqualA", kEqualA}, Command{"EqualB", kEqualB},
          Command{"ImportLM8", kImportLM8}, Command{"ImportNextLM8", kImportNextLM8}})
        addAction(c.name, new DSPCommandAction(this, c.code));
    addAction("PresetRight", new PatchStepAction(this, kWholePreset, true));
    addAction("PartARight", new PatchStepAction(this, kPartA, true));
    addAction("PartBRight", new PatchStepAction(this, kPartB, true));
    addAction("PresetLeft", new PatchStepAction(this, kWholePreset, false));
    addAction("PartALeft", new PatchStepAction(this, kPartA, false));
    addAction("PartBLeft", new PatchStepAction(this, kPartB, false));
    addAction("ApplyEasy", new DSPCommandAction(this, kApplyEasy));
    addAction("OpenPatchMenu", new OpenPatchMenuAction(this, kWholePreset));
    addAction("OpenPartAMenu", new OpenPatchMenuAction(this, kPartA));
    addAction("OpenPartBMenu", new OpenPatchMenuAction(this, kPartB));
    addAction("SavePatch", new SavePatchAction(this));

    // The root folder is kept because loadItem() receives paths relative to it. The connection is
    // direct: a step or menu choice has finished loading by the time the browser's emit returns.
    browser_ = new PresetBrowser("LumoraMax", kExtension, kSuffixes, "Presets");
    presetRoot_ = browser_->rootFolder();
    connect(browser_, &PresetBrowser::loadItem, this, &LumoraController::loadItem, Qt::DirectConnection);
}

LumoraController::~LumoraController() {
    if (presetMenu_)
        presetMenu_->clear(); // the menu is the editor's; the entries are the browser's
    for (Action* a : actions_)
        delete a;
    actions_.clear();
    delete browser_;
    browser_ = nullptr;
}

// Ties the browser to the DSP's path codes, so that it follows a preset change reported by the
// DSP. Each notification is created with the current dsp_, so call setDSP() first. The factory is
// remembered even when the rest cannot be done.
void LumoraController::connectNotifications(UserNotificationFactory* factory, Dispatcher* dispatcher) {
    notificationFactory_ = factory;
    if (!factory || !dispatcher || !browser_)
        return;
    // The factory may return null for a code, which then simply stays unconnected.
    for (int code : {int(kPathPreset), int(kPathPartA), int(kPathPartB), kRescanCode})
        if (Action* notification = factory->create(browser_, std::string(), dsp_, code))
            dispatcher->addNotificationConnection(browser_, dsp_, code, notification);
}

void LumoraController::setDSP(kxDSP* dsp) {
    dsp_ = dsp;
    if (dsp_)
        dsp_->setData(kDebugText, "", 1);
}

// Takes ownership. An action already stored under the name is deleted and replaced, so pointers to
// it end here, and the action passed in must not be the stored one.
void LumoraController::addAction(const QString& name, Action* action) {
    if (!action)
        return;
    action->setName(name);
    delete actions_.value(name, nullptr);
    actions_.insert(name, action);
}

void LumoraController::triggerAction(const QString& name) {
    if (Action* a = actions_.value(name, nullptr))
        a->trigger();
}

// The controller keeps the action it returns; an unknown name gives null.
orb::INode::IAttribute* LumoraController::getAttribute(const std::string& name) {
    return actions_.value(QString::fromStdString(name), nullptr);
}

bool LumoraController::hasAttribute(const std::string& name) {
    return actions_.contains(QString::fromStdString(name));
}

// A value the host sees reaches the DSP side through the host's hand-over (in place where the DSP
// side is held), so a host rendering on another thread renders on through the load, and the host
// learns it; one beyond them is set between two blocks.
void LumoraController::setValue(int index, float value) {
    // dsp_ must be set: this method, sendPath() and loadWhole() rely on their callers' check.
    kxDSP_Parent* parent = dsp_->getDSPParent();
    if (index < kSavedValueCount) {
        // The host is told the value itself and not what getParameter() says, because a
        // handed-over value may not have been applied yet.
        handToDspSide(dsp_, index, value);
        if (parent)
            parent->setChildParameter(dsp_, index, value);
        return;
    }
    // May nest inside the hold of a DspSideChange in loadWhole() or loadItem(). The value is set
    // at once here, so the host can be told what the DSP made of it.
    DspSideHold hold(dsp_);
    dsp_->setParameter(index, value);
    if (parent)
        parent->setChildParameter(dsp_, index, dsp_->getParameter(index));
}

void LumoraController::sendPath(uint32_t code, const QString& text) {
    // The size counts bytes and the closing zero: "Bass" is sent as 5 bytes, and a letter outside
    // ASCII takes more than one.
    const QByteArray utf8 = text.toUtf8();
    dsp_->setData(code, utf8.constData(), utf8.size() + 1);
}

// A value list that is not whole (no marker, a damaged or non-finite record) is not applied at
// all: half a list or garbage would leave the sound between two presets.
bool LumoraController::usableValues(const orbQvsData& data, QString* why) {
    // A file without a value list passes, since its state blob may be all it needs. True therefore
    // does not mean that there are values to set.
    auto it = data.chunks.find(kQvsValuesChunk);
    if (it == data.chunks.end())
        return true;
    std::string fault;
    if (orbQvsData::checkValueList(it->second.data(), it->second.size(), &fault))
        return true;
    if (why)
        *why = QString::fromStdString(fault);
    return false;
}

LumoraController::WholeLoad LumoraController::loadWhole(const orbQvsData& data, const QString& text) {
    WholeLoad result;
    // Checked before the change starts, so that the audio thread does not wait for it.
    const bool valuesUsable = usableValues(data, &result.valuesFault);
    // Held between two blocks, or handed over where the host renders on another thread.
    const DspSideChange change(dsp_);
    if (plugin_) {
        // The blob goes first so that the value list can settle the values both contain; in the
        // other order the blob would overwrite them.
        for (const auto& [id, bytes] : data.chunks)
            if (id == kPresetChunk || id == kPresetChunkSwapped) {
                if (plugin_->setChunk(kChnk, reinterpret_cast<const char*>(bytes.data()), int(bytes.size())))
                    result.stateLoaded = true;
                else
                    result.stateRefused = true;
            }
    }
    if (valuesUsable) {
        // Only indexes known to both sides are set. With 300 values in the file and 320 in the
        // DSP, the last 20 are not touched by the list. The bend range is left out, so the list
        // does not change it.
        const int fileValues = int(data.values.size());
        const int dspValues = dsp_->getParameterCount(true);
        for (int i = 0; i < fileValues && i < dspValues; ++i)
            if (i != kBendRange)
                setValue(i, data.values[size_t(i)]);
        result.valuesLoaded = fileValues > 0;
    }
    // Sent after the values, so the new name is announced only when the settings it belongs to
    // have been passed on.
    sendPath(kPathPreset, text);
    dsp_->setData(kPlfi, nullptr, 0);
    if (browser_)
        browser_->setCurrentPath(kWholePreset, text);
    return result;
}

bool LumoraController::loadPresetFile(const QString& fileName, QString* message) {
    return loadPresetFile(fileName.toUtf8(), message);
}

// The reader gets the bytes unchanged, so a path that is not valid UTF-8 is still passed on
// exactly; the decoded text serves only for display.
bool LumoraController::loadPresetFile(const QByteArray& path, QString* message) {
    const QString fileName = QString::fromUtf8(path); // for the messages and the preset's name
    auto fail = [&](const QString& why) {
        if (message)
            *message = why;
        return false;
    };
    // Cleared first, so a message left after a return of true means that the preset was loaded
    // only in part.
    if (message)
        message->clear();
    if (!dsp_)
        return fail("the instrument is not ready");
    // Kept to the end of the method, because its status is asked again after loading, when the
    // messages are put together.
    orb::RefPtr<orbQvsReader> reader(new orbQvsReader(kProductId));
    orb::RefPtr<orbQvsData> data(reader->read(path.constData()));
    if (data)
        data->release(); // the reader's first use now lives in `data`
    if (!data)
        return fail("cannot read the preset " + fileName + ": " +
                    QString::fromStdString(Orb::Zx::lastOpenFailure()));
    bool hasSettings = false;
    for (const auto& entry : data->chunks)
        hasSettings = hasSettings || entry.first == kPresetChunk || entry.first == kPresetChunkSwapped ||
                      entry.first == kQvsValuesChunk;
    if (!hasSettings)
        return fail("the preset " + fileName + " holds no settings of this product" +
                    (reader->status() != orbQvsReader::Status::Ok
                         ? " (" + QString::fromStdString(reader->statusText()) + ")"
                         : QString()));
    QString why;
    // A damaged value list is fatal only when there is no state blob under either tag. With a blob
    // the load goes on and the fault is reported as skipped.
    if (!usableValues(*data.get(), &why) && data->chunks.count(kPresetChunk) + data->chunks.count(kPresetChunkSwapped) == 0)
        return fail("the preset " + fileName + " holds no usable settings: its value list has " + why);

    // With the root /P/, the file /P/User/Warm becomes User/Warm. A file outside the root keeps
    // its full path as its name.
    QString relative = fileName;
    if (!presetRoot_.isEmpty() && relative.startsWith(presetRoot_))
        relative.remove(0, presetRoot_.size());
    const WholeLoad loaded = loadWhole(*data.get(), withoutExtension(relative));
    if (!loaded.stateLoaded && !loaded.valuesLoaded)
        return fail("the instrument refused the settings of the preset " + fileName);
    QStringList skipped;
    if (!loaded.valuesFault.isEmpty())
        skipped << "skipped its value list ('elck'): it has " + loaded.valuesFault;
    if (loaded.stateRefused)
        skipped << "the instrument refused its state blob";
    if (reader->status() != orbQvsReader::Status::Ok)
        skipped << QString::fromStdString(reader->statusText()) + ", the rest was skipped";
    if (message && !skipped.isEmpty())
        *message = "preset " + fileName + ": " + skipped.join("; ");
    return true;
}

void LumoraController::loadItem(int callerId, QString path, int actionIndex) {
    if (!dsp_)
        return;
    orb::RefPtr<orbQvsReader> reader(new orbQvsReader(kProductId));
    // A raw pointer with one use that belongs to this method: every way out below has to release
    // it.
    orbQvsData* data = reader->read((presetRoot_ + path).toUtf8().constData());
    if (!data) {
        // The user chose it: the display's message line says why nothing changed.
        const QByteArray line = ("Cannot read the preset " + withoutExtension(QFileInfo(path).fileName())).toUtf8();
        dsp_->setData(kDebugText, line.constData(), line.size() + 1);
        return;
    }
    // A damaged list counts as empty, so the part loop stops at its first index and sets nothing.
    const int fileValues = usableValues(*data, nullptr) ? int(data->values.size()) : 0;
    const int dspValues = dsp_->getParameterCount(true);
    const QString text = withoutExtension(path);
    int reportedCaller = -1;
    QString reportedPath;

    if (callerId <= kWholePreset && actionIndex == 0) {
        loadWhole(*data, text);
        data->release();
        return;
    } else if ((callerId == kPartA || callerId == kPartB) && (actionIndex == 1 || actionIndex == 2)) {
        const int first = callerId == kPartA ? kPartAFirst : kPartBFirst;
        // The distance from the source half to the target part. If part A began at 10 and part B
        // at 110, loading the B half into part A would give 10 - 110 = -100, and index 10 would
        // read value 110. Loading a half into its own part gives 0.
        const int sourceShift =
            (callerId == kPartA ? kPartAFirst : kPartBFirst) - (actionIndex == 1 ? kPartAFirst : kPartBFirst);
        // This one value of the part keeps its present setting when a part is loaded.
        const int skipped = callerId == kPartA ? kPartAOn : kPartBOn;
        const DspSideChange change(dsp_);
        for (int i = first; i < first + kPartSize; ++i) {
            const int j = i - sourceShift;
            // Both indexes only rise, so once one is out of range the later ones are too, and the
            // loop can end.
            if (i >= fileValues || j >= fileValues || i >= dspValues)
                break;
            if (i != skipped)
                setValue(i, data->values[size_t(j)]);
        }
        // The suffix names the half the sound came from, not the part it went to: the B half of
        // Warm loaded into part A shows as "Warm (B)".
        const QString partText = text + kSuffixes[actionIndex];
        sendPath(callerId == kPartA ? kPathPartA : kPathPartB, partText);
        reportedCaller = callerId;
        reportedPath = partText;
    }
    dsp_->setData(kPlfi, nullptr, 0);
    data->release();
    // The browser learns the current preset from the DSP's path notifications, which reach it
    // through the editor; tell it here as well, so that stepping works without an editor.
    if (reportedCaller >= 0 && browser_)
        browser_->setCurrentPath(reportedCaller, reportedPath);
}

void LumoraController::programChange(int index) {
    // A repeated program number does nothing.
    if (index == lastProgram_)
        return;
    if (browser_) {
        // The number gives only a direction, not a preset: going from 5 to 9 moves one step
        // forward. The ends are joined, so 127 to 0 counts as forward and 0 to 127 as backward.
        bool forward = index > lastProgram_;
        if (lastProgram_ == 127 && index == 0)
            forward = true;
        else if (lastProgram_ == 0 && index == 127)
            forward = false;
        if (forward)
            browser_->nextPatch(kWholePreset, kWholeMask);
        else
            browser_->previousPatch(kWholePreset, kWholeMask);
    }
    lastProgram_ = index;
}

bool LumoraController::saveUserPresetTo(const QString& name) {
    if (!dsp_ || name.isEmpty())
        return false;
    QString fileName = name;
    if (!fileName.endsWith(kExtension))
        fileName += kExtension;
    fileName.replace('\\', '/');

    orb::RefPtr<orbQvsData> data(new orbQvsData);
    {
        // Read while the audio thread renders on: the blob holds the synth's atomic values and
        // the main thread's texts, and the values are atomics.
        if (plugin_) {
            int size = 0;
            // The blob is the caller's to free, so it is copied into the file data and then
            // deleted.
            if (char* blob = plugin_->getChunk(kChnk, &size)) {
                data->chunks[kPresetChunk].assign(blob, blob + size);
                delete[] blob;
            }
        }
        // The same limit as in setValue(): only values the host sees are written to the list.
        const int count = std::min(kSavedValueCount, dsp_->getParameterCount(true));
        for (int i = 0; i < count; ++i)
            data->values.push_back(dsp_->getParameter(i));
    }
    orb::RefPtr<orbQvsWriter> writer(new orbQvsWriter(kProductId));
    const bool written = writer->write(data.get(), fileName.toUtf8().constData());

    // The preset's name changes only when the file is there: a failed save keeps the name of
    // the preset that is still loaded.
    if (written) {
        QString relative = fileName;
        if (!presetRoot_.isEmpty() && relative.startsWith(presetRoot_))
            relative.remove(0, presetRoot_.size());
        relative = withoutExtension(relative);
        // The value serves as a switch: above one half, both parts take the preset's name as well.
        if (dsp_->getParameter(kCopyPartName) > 0.5f) {
            sendPath(kPathPartA, relative);
            sendPath(kPathPartB, relative);
        }
        sendPath(kPathPreset, relative);
    }
    // Runs after a failed save too, so the browser shows what is really in the folder.
    if (browser_)
        browser_->rescan();
    dsp_->setData(kPlfi, nullptr, 0);
    return written;
}

bool LumoraController::saveUserPreset(QWidget* parent) {
    if (!dsp_)
        return false;
    const QString current = browser_ ? browser_->currentPresetPath() : QString();
    QString fileName;
    QString suggested;
    // With shift held, the current preset's file is the target without a file dialog, though the
    // overwrite question still comes. If there is no such file, the dialog opens without a
    // suggested name.
    if (kxApplication::shiftHeld()) {
        if (!current.isEmpty() && QFileInfo(current).isFile())
            fileName = current;
    } else {
        const int slash = current.lastIndexOf('/');
        if (slash > 0)
            suggested = current.mid(slash + 1);
    }
    const QString folder = QFileInfo(presetRoot_ + "User/").isDir() ? presetRoot_ + "User/" : presetRoot_;
    if (fileName.isEmpty())
        fileName = ShellDialogs::current()->saveFileName(parent, tr("Save Setting"), folder + suggested,
                                                         tr("Settings (*.qvs)"));
    if (fileName.isEmpty())
        return false;
    // Done before the overwrite question, so that the question is about the name that will be
    // written.
    if (!fileName.endsWith(kExtension))
        fileName += kExtension;
    fileName.replace('\\', '/');
    if (QFileInfo::exists(fileName) &&
        !ShellDialogs::current()->question(parent, tr("Confirm overwrite"),
                                           tr("A file with such name already exists. Do you want to overwrite it?")))
        return false;
    if (saveUserPresetTo(fileName))
        return true;
    ShellDialogs::current()->warning(parent, tr("Save Setting"),
                                     tr("The setting could not be saved to %1.").arg(QDir::toNativeSeparators(fileName)));
    return false;
}

void LumoraController::openPresetMenu(int callerId, QPoint globalPos) {
    if (!browser_)
        return;
    if (presetMenu_) {
        // The menu object is reused. Its old entries and receivers go first, or a connection from
        // an earlier opening would answer a later choice as well.
        presetMenu_->clear();
        disconnect(presetMenu_, &QMenu::triggered, nullptr, nullptr);
    } else {
        presetMenu_ = new CTesseraContextMenu(editor_);
    }
    // Shown only if the browser reports success. popup() returns at once, so the choice arrives
    // later through loadItem().
    if (browser_->popupPresetMenu(presetMenu_, callerId, callerId == kWholePreset ? kWholeMask : kPartMask))
        presetMenu_->popup(globalPos);
}
