/*
 * Holds one instance together: it builds the DSP side and the editor when the host first asks for
 * their ids, and takes them apart in dependency order. State goes out through getChunk and comes
 * back through setChunk. The 'chnk' and 'midi' chunks are written as tagged blobs with product
 * name and version, while the DSP's own preset chunk passes through raw. Work that should not run
 * inside a host call is queued as a job, and idle runs it later.
 */
#include "shell/CTesseraPlugin.h"

#include "framework/FourCC.h"
#include "framework/kxDSP.h"
#include "framework/kxStreamInfo.h"
#include "kxRTAS/kxQtGUI/Action.h"
#include "kxRTAS/kxQtGUI/QDataStreamQt43.h"
#include "shell/AssignmentList.h"
#include "shell/InstanceAssignments.h"
#include "shell/ShowAlertAction.h"
#include "shell/StateBlob.h"

#include <cstring>

namespace {
// Besides the preset code the DSP itself declares, 'chnk' and 'midi' travel both ways; 'chna',
// 'chck', 'elck' and 'plfi' are only accepted by setChunk, and 'ltcy' is only answered by
// getChunk.
constexpr uint32_t kChnk = orb::fourCC("chnk");
constexpr uint32_t kChna = orb::fourCC("chna");
constexpr uint32_t kChck = orb::fourCC("chck");
constexpr uint32_t kMidi = orb::fourCC("midi");
constexpr uint32_t kElck = orb::fourCC("elck");
constexpr uint32_t kPlfi = orb::fourCC("plfi");
constexpr uint32_t kLtcy = orb::fourCC("ltcy");

// The DSP's buffers and the local QByteArray are not the caller's to free, so each answer is
// copied into an array of its own.
char* copyOut(const char* data, int size, int* outSize) {
    auto* bytes = new char[size_t(size)];
    std::memcpy(bytes, data, size_t(size));
    if (outSize)
        *outSize = size;
    return bytes;
}
} // namespace

CTesseraPlugin::CTesseraPlugin(orb::CInterfaceComponent* hostAdapter, QString productName)
    : hostAdapter_(hostAdapter), productName_(std::move(productName)), streamInfo_(new kxStreamInfo),
      tag_(StateBlob::kTag) {
    int id = kStreamInfoId;
    addComponentAs(streamInfo_, &id);
    id = kPostInitId;
    addComponentAs(this, &id);
}

CTesseraPlugin::~CTesseraPlugin() {
    // The user's assignments outlive the instance in "Last.orbMIDI".
    if (auto* keeper = dynamic_cast<orbPlugin::ILastAssignmentsKeeper*>(editor_))
        keeper->saveLastAssignments();
    // The pointer is only forgotten here, not deleted: this class does not own the editor.
    editor_ = nullptr;
    // The DSP side was built with streamInfo_, so it goes before the stream info is deleted.
    releaseDSPSide();
    delete streamInfo_;
    streamInfo_ = nullptr;
    // Jobs still waiting are deleted without being triggered.
    for (Action* job : jobs_)
        delete job;
    jobs_.clear();
    removeAllComponents();
}

orb::CInterfaceComponent* CTesseraPlugin::queryInterface(const int* id) {
    if (id && *id == kRouterId && !dspSideRequested_) {
        // The flag is set before the build, so a request for 1002 made during it does not start a
        // second one. It also means that a failed build is not tried again.
        dspSideRequested_ = true;
        buildDSPSide();
    }
    // A request of 1005 that comes before the DSP side exists leaves the flag unset, so a later
    // request can still build the editor.
    if (id && *id == kEditorId && !editorRequested_ && routerDSP_) {
        editorRequested_ = true;
        buildEditor();
    }
    return orb::CMappedInterfaceCompound::queryInterface(id);
}

// A parent registered as a component of this object wins over the host adapter. Null when neither
// implements the interface.
orbPlugin::IDSPParentInterface* CTesseraPlugin::hostParent() {
    int id = kHostParentId;
    if (auto* parent = dynamic_cast<orbPlugin::IDSPParentInterface*>(queryInterface(&id)))
        return parent;
    return dynamic_cast<orbPlugin::IDSPParentInterface*>(hostAdapter_);
}

void CTesseraPlugin::installDSPSide(const DSPSide& side) {
    if (!side.facade || !side.facadeDSP || !side.dsp)
        return;
    dspCell_ = new kxDSP*(side.dsp);
    assignments_ = side.assignments;
    int id = kRouterId;
    addComponentAs(side.facade, &id);
    if (side.asyncMidi) {
        id = kAsyncMidiId;
        addComponentAs(side.asyncMidi, &id);
    }
    if (assignments_)
        addComponent(assignments_);
    // Set after the components are registered; a non-null routerDSP_ is what lets queryInterface
    // build the editor.
    routerDSP_ = side.facadeDSP;
    routerMidi_ = side.facadeMidi;
}

void CTesseraPlugin::installEditor(orb::CInterfaceComponent* component,
                                   orbPlugin::IRTASGUIInterface* editor) {
    if (!component || !editor)
        return;
    int id = kEditorId;
    addComponentAs(component, &id);
    editor_ = editor;
}

void CTesseraPlugin::uninstallEditor() {
    int id = kEditorId;
    removeInterface(&id);
    editor_ = nullptr;
}

// Can run more than once, since each pointer is nulled as it is released. The interfaces are
// removed first, so no query finds an object that is about to go.
void CTesseraPlugin::releaseDSPSide() {
    int id = kAssignmentsId;
    removeInterface(&id);
    id = kAsyncMidiId;
    removeInterface(&id);
    id = kRouterId;
    removeInterface(&id);
    // The assignments hold pointers into the DSP's tree: they go first.
    delete assignments_;
    assignments_ = nullptr;
    orbPlugin::IDSPInterface* facade = routerDSP_;
    // Cleared before the release, so a call that comes back into this object meanwhile finds no
    // DSP side.
    routerDSP_ = nullptr;
    routerMidi_ = nullptr;
    if (facade)
        facade->release();
    delete dspCell_;
    dspCell_ = nullptr;
}

void CTesseraPlugin::idle() {
    if (routerDSP_ && routerMidi_)
        routerMidi_->idle();
    if (assignments_)
        assignments_->idle();
    // One job runs per step, so three queued jobs take three idle calls. The job leaves the queue
    // before it is triggered: if it opens a dialog whose event loop calls idle again, it is not
    // run twice.
    if (!jobs_.empty()) {
        Action* job = jobs_.front();
        jobs_.pop_front();
        job->trigger();
        delete job;
    }
}

void CTesseraPlugin::forwardToEditor() {
    if (editor_)
        editor_->idle();
}

// Takes ownership: the job is deleted after it ran, or in the destructor. Null is ignored.
void CTesseraPlugin::queueJob(Action* job) {
    if (job)
        jobs_.push_back(job);
}

char* CTesseraPlugin::getChunk(uint32_t id, int* size) {
    if (id == kChnk || id == kMidi) {
        QByteArray payload;
        // Without a DSP side the payload stays empty, yet a blob with its header is still written.
        if (routerDSP_) {
            int n = 0;
            if (const void* data = routerDSP_->getData(id, &n); data && n >= 0)
                payload = QByteArray(static_cast<const char*>(data), n);
        }
        QByteArray assignments;
        const bool withAssignments = id == kMidi && assignments_ && dspCell_;
        if (withAssignments)
            assignments = assignments_->saveAssignments();
        // A null list pointer marks a blob without assignments, as for 'chnk'; an empty list would
        // still be passed as a list.
        const QByteArray blob =
            StateBlob::write(productName_, version_, payload, withAssignments ? &assignments : nullptr);
        if (blob.isEmpty())
            return nullptr;
        return copyOut(blob.constData(), blob.size(), size);
    }
    if (!routerDSP_)
        return nullptr;
    // The DSP declares at most one engine chunk: its preset-data code.
    if (const uint32_t code = routerDSP_->getPresetDataCode(false); code != 0 && code == id) {
        int n = 0;
        const void* data = routerDSP_->getData(id, &n);
        if (data && n > 0)
            return copyOut(static_cast<const char*>(data), n, size);
    }
    if (id == kLtcy) {
        // Answered as a copy like every other chunk, so the caller frees every answer alike.
        int n = 0;
        const void* data = routerDSP_->getData(kLtcy, &n);
        if (data && n > 0)
            return copyOut(static_cast<const char*>(data), n, size);
    }
    return nullptr;
}

bool CTesseraPlugin::setTaggedChunk(uint32_t id, const char* data, int size) {
    const QByteArray bytes(data, size);
    QDataStreamQt43 in(bytes);
    StateBlob::Header header;
    qint32 format = 0, version = 0;
    in >> format >> header.productName >> version;
    if (in.status() != QDataStream::Ok)
        return false; // too short for its header
    // A version equal to kNewestVersion is accepted, the next higher one is not. The flag is
    // renewed with each readable header, so a later good blob clears it.
    incompatible_ = version > StateBlob::kNewestVersion ? 1 : 0;
    // Queued, so the alert opens from idle and does not hold up the host's restore call.
    if (incompatible_)
        queueJob(new ShowAlertAction(kIncompatibleTitle, kIncompatibleText));

    // This goes through queryInterface, so a restore can itself be the first request of 1005 and
    // build the editor.
    int editorId = kEditorId;
    if (auto* view = dynamic_cast<orbPlugin::IIncompatibleSettingsView*>(queryInterface(&editorId)))
        view->showIncompatibleSettingsPage(!incompatible_);
    if (incompatible_)
        return false; // refused: nothing is loaded
    if (!routerDSP_)
        return false;

    QByteArray payload;
    in >> payload;
    if (in.status() != QDataStream::Ok)
        return false; // a cut payload is refused rather than loaded as an empty state
    if (id != kMidi)
        return routerDSP_->setData(id, payload.constData(), payload.size());

    const bool e = routerDSP_->setData(kMidi, payload.constData(), payload.size());
    bool r = true;
    if (assignments_ && dspCell_) {
        QByteArray list;
        in >> list; // missing: read as empty, count 0
        // The list gets a stream of its own, so reading entries cannot run past its bytes into
        // whatever follows in the blob.
        QDataStreamQt43 listIn(list);
        qint32 count = 0;
        listIn >> count;
        if (listIn.status() != QDataStream::Ok)
            count = 0;
        // A count of 4096 is still read; 4097 is refused before any entry is touched.
        if (count <= AssignmentList::kMaxEntries)
            r = assignments_->readAssignments(listIn, *dspCell_, count);
        else
            r = false;
    }
    // Either half is enough: a refused list does not undo the payload the DSP has already taken.
    return e || r;
}

bool CTesseraPlugin::setChunk(uint32_t id, const char* data, int size) {
    // Null data is accepted only together with size 0.
    if (size < 0 || (size > 0 && !data))
        return false;
    if (id == kChck || id == kChna || id == kChnk || id == kMidi) {
        // Untagged data goes to the DSP unchanged, with no version check and without touching the
        // assignments.
        if (StateBlob::isTagged(data, size))
            return setTaggedChunk(id, data, size);
        return routerDSP_ ? routerDSP_->setData(id, data, size) : false;
    }
    if (!routerDSP_)
        return false;
    if (id == kElck)
        return routerDSP_->setData(id, data, size);
    // Only a signal: whatever data the host sent along is dropped.
    if (id == kPlfi)
        return routerDSP_->setData(kPlfi, nullptr, 0);
    // The same code getChunk answers to, so a preset chunk saved there is accepted here.
    const uint32_t code = routerDSP_->getPresetDataCode(false);
    if (code != 0 && code == id)
        return routerDSP_->setData(id, data, size);
    return false;
}
