/*
 * Runs one plug-in instance inside the AAX host: it builds the engine objects, feeds them the
 * host's audio, MIDI and transport, and tears them down again. EffectInit must succeed before
 * anything can sound, since it finds the stream info and the Router that RenderAudio needs; until
 * then blocks are silent. In each block the audio thread enters the gate, takes the parameter
 * values handed over by other threads, updates connections and transport, and renders in segments
 * cut at the MIDI events. When the gate is held elsewhere, the block is silent and its MIDI and
 * length are carried into the next one that gets through. The stream info's song position is
 * shared by all of this and must advance by every frame rendered, bypassed or skipped.
 */
#include "kxRTAS/orbAAXWrapper/src/ORBAAX_Parameters.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <exception>

#include "framework/FourCC.h"
#include "kxRTAS/orbAAXWrapper/src/ORBAAX_Process.h"
#include "platform/DebugOutput.h"
#include "platform/FloatingPointMode.h"
#include "platform/aax/AAX_Timer.h"

namespace {

const uint32_t kSessionOpening = orb::fourCC("AXso");
const uint32_t kPresetOpened = orb::fourCC("AXpo");
const uint32_t kPreviewState = orb::fourCC("ASPv");
const uint32_t kAuxOutput = orb::fourCC("auxo");
const uint32_t kPath = orb::fourCC("path");
const uint32_t kLatency = orb::fourCC("ltcy");
constexpr int kInstrumentCategory = 2048;
constexpr int kDefaultBlockFrames = 1536;
constexpr double kDefaultTempo = 120.0;

// 0 stands for a format not listed here; EffectInit then leaves stemChannels_ and mono_ at their
// earlier values.
int stemChannelsOf(AAX_EStemFormat format) {
    switch (format) {
    case AAX_eStemFormat_Mono:
        return 1;
    case AAX_eStemFormat_Stereo:
        return 2;
    case AAX_eStemFormat_LCR:
        return 3;
    case AAX_eStemFormat_Quad:
        return 4;
    case AAX_eStemFormat_5_0:
        return 5;
    case AAX_eStemFormat_5_1:
        return 6;
    case AAX_eStemFormat_7_0:
        return 7;
    case AAX_eStemFormat_7_1:
        return 8;
    default:
        return 0;
    }
}

// Null for a missing plug-in, an interface it does not offer, or one of another type, so callers
// need a single null test.
template <class T> T* interfaceOf(ORBAAX_PluginObject* plugin, int id) {
    return plugin ? dynamic_cast<T*>(plugin->queryInterface(id)) : nullptr;
}

} // namespace

ORBAAX_Parameters::ORBAAX_Parameters() {
    ORBAAX_Process::instanceCreated();
}

// The timer and its map entry go first, so that no idle call can find an instance being torn down.
// editor_ and router_ were obtained from the plug-in object and are cleared before it is released;
// plugin_ is cleared before release() too, so a call back from there finds it null.
ORBAAX_Parameters::~ORBAAX_Parameters() {
    if (timerId_) {
        AAX_Timers::KillTimer(nullptr, timerId_);
        ORBAAX_Process::timerMap().erase(timerId_);
        timerId_ = 0;
    }
    chunkCache_.clear();
    editor_ = nullptr;
    router_ = nullptr;
    editorOpen_ = false;
    shadowValues_.clear();
    if (plugin_) {
        ORBAAX_PluginObject* p = plugin_;
        plugin_ = nullptr;
        p->release();
    }
    ORBAAX_Process::instanceDestroyed();
}

// An exception must not cross into the host, so a failed construction is reported as null.
AAX_IEffectParameters* ORBAAX_Parameters::Create() {
    try {
        return new ORBAAX_Parameters;
    } catch (...) {
        return nullptr;
    }
}

int ORBAAX_Parameters::liveInstanceCount() {
    return ORBAAX_Process::instanceCount();
}

// The session and preset notices only switch sessionOpening_. The preview notice carries one byte,
// where 0 means off and any other value on, and is ignored unless a parameter with that id has
// been added.
AAX_Result ORBAAX_Parameters::NotificationReceived(AAX_CTypeID type, const void* data, uint32_t size) {
    if (type == kSessionOpening)
        sessionOpening_ = true;
    else if (type == kPresetOpened)
        sessionOpening_ = false;
    else if (type == kPreviewState && data && size >= 1 && mParameterManager.GetParameterByID("PreviewID"))
        SetParameterNormalizedValue("PreviewID", *static_cast<const uint8_t*>(data) ? 1.0 : 0.0);
    return AAX_SUCCESS;
}

AAX_Result ORBAAX_Parameters::LoadPresetFile(const char* path, AAX_CString* message) {
    if (!plugin_ || !path)
        return AAX_ERROR_NULL_OBJECT;
    std::string text;
    bool loaded = false;
    {
        // The preset rewrites the DSP side between two blocks, unless the plug-in hands its
        // changes to another thread that renders meanwhile.
        const StateHold hold(*this);
        loaded = plugin_->loadPresetFile(path, &text);
    }
    // The text is passed on after a failed load as well, and after the hold has ended, so no block
    // waits for the copy.
    if (message)
        message->Set(text.c_str());
    return loaded ? AAX_SUCCESS : AAX_ERROR_INVALID_ARGUMENT;
}

AAX_Result ORBAAX_Parameters::RunEditorCommand(const char* name) {
    if (!plugin_ || !name)
        return AAX_ERROR_NULL_OBJECT;
    return plugin_->runEditorCommand(name) ? AAX_SUCCESS : AAX_ERROR_INVALID_ARGUMENT;
}

AAX_Result ORBAAX_Parameters::TimerWakeup() {
    return AAX_SUCCESS;
}

// Order matters here: the components are added before the interfaces are looked up, setUpStream
// must find the Router before registerParameters can ask it for its parameters, and the timer
// starts only when the instance is complete. After a failure plugin_ is null again, so a later
// call starts over.
AAX_Result ORBAAX_Parameters::EffectInit() {
    if (plugin_)
        return AAX_SUCCESS; // once
    ORBAAX_InitObject* init = ORBAAX_Process::initObject();
    if (!init)
        platform::outputDebugString("[LumoraMax] the init object could not be created\n");

    mono_ = false;
    AAX_EStemFormat format = AAX_eStemFormat_None;
    if (mController)
        mController->GetOutputStemFormat(&format);
    if (int channels = stemChannelsOf(format)) {
        stemChannels_ = channels;
        mono_ = format == AAX_eStemFormat_Mono;
    }
    // The engine renders at least a stereo pair: a mono stem gets 2 channels, which renderPieces
    // folds into one, while 5.1 keeps its 6.
    renderChannels_ = stemChannels_ > 1 ? stemChannels_ : 2;

    const ORBAAX_ObjectFactory& factory = ORBAAX_GetObjectFactory();
    try {
        if (factory.createPluginByName)
            plugin_ = factory.createPluginByName("ORBPluginInstance", this);
    } catch (const std::exception& e) {
        platform::outputDebugString(
            (std::string("[LumoraMax] creating the plug-in object failed: ") + e.what() + "\n").c_str());
        plugin_ = nullptr;
    } catch (...) {
        plugin_ = nullptr;
    }
    if (!plugin_)
        return AAX_ERROR_PLUGIN_INIT_FAILED;

    plugin_->addComponentAs(this, kORBAAX_AutomationId);
    plugin_->addComponentAs(this, kORBAAX_HostParentId);
    pluginInfo_ = init ? init->pluginInfo() : nullptr;
    setUpStream();
    if (!router_) {
        // Without the DSP side there is nothing to drive: release the object, fail like above.
        ORBAAX_PluginObject* p = plugin_;
        plugin_ = nullptr;
        streamInfo_ = nullptr;
        p->release();
        return AAX_ERROR_PLUGIN_INIT_FAILED;
    }
    editor_ = plugin_->editor();
    midiInput_ = interfaceOf<orbPlugin::IMIDIInterface>(plugin_, kORBAAX_MidiInputId);

    // Counts ids from index 0 up to the first 0; engineChunkId answers 0 from index 2 on, so the
    // loop ends after two rounds at the latest.
    engineChunkCount_ = 0;
    while (engineChunkId(engineChunkCount_) != 0)
        ++engineChunkCount_;
    registerParameters();

    timerId_ = AAX_Timers::SetTimer(nullptr, 0, kTimerPeriodMs, &ORBAAX_Parameters::idleTimerProc);
    // The entry that lets the static timer procedure get from a timer id to its instance; the
    // destructor removes it.
    if (timerId_)
        ORBAAX_Process::timerMap()[timerId_] = this;

    int size = 0;
    const void* latency = router_->getData(kLatency, &size);
    // The answer is used only if it is exactly 4 bytes long, and copied because its alignment is
    // not known.
    if (latency && size == 4 && mController) {
        int32_t samples;
        std::memcpy(&samples, latency, 4);
        mController->SetSignalLatency(samples);
    }
    return AAX_SUCCESS;
}

// Fills the stream info completely before handing it to the Router in the last step. Leaves
// router_ null if the plug-in offers none, which EffectInit treats as a failed start.
void ORBAAX_Parameters::setUpStream() {
    double rate = 0.0;
    if (!mController || mController->GetSampleRate(&rate) != AAX_SUCCESS)
        rate = 0.0;
    streamInfo_ = interfaceOf<orbPlugin::IStreamInfoInterface>(plugin_, kORBAAX_StreamInfoId);
    if (streamInfo_) {
        // A rate of 0 (or nonsense) would reach the tempo conversion as a division: keep the
        // description's own rate instead.
        if (std::isfinite(rate) && rate > 0.0) {
            float r = float(rate);
            streamInfo_->setSampleRate(&r);
        } else {
            platform::outputDebugString(
                "[LumoraMax] the host reported no sample rate; keeping the default\n");
        }
        int block = kDefaultBlockFrames;
        streamInfo_->setBlockSize(&block);
    }
    if (pluginInfo_) {
        isInstrument_ = pluginInfo_->getProductCategory() == kInstrumentCategory;
        // One main stem plus one for each backslash in the name list, so two backslashes give 3
        // stems, capped at what the host allows.
        outputStemCount_ =
            1 + int(std::count(
                    pluginInfo_->getAuxOutputNames(),
                    pluginInfo_->getAuxOutputNames() + std::strlen(pluginInfo_->getAuxOutputNames()), '\\'));
        outputStemCount_ = std::min(outputStemCount_, 1 + AAX_kMaxAuxOutputStems);
        int channels = pluginInfo_->getNumMidiChannels();
        // The first 16 channels use the main node and each further group of 16 begun adds one: 16
        // channels give 0 extra nodes, 17 give 1, 64 give 3, up to the host's limit.
        extraMidiNodeCount_ = channels < 1 ? 0 : std::min((channels - 1) / 16, AAX_kMaxAdditionalMIDINodes);
    }
    if (streamInfo_) {
        int inputs = renderChannels_;
        // Each aux stem is a stereo pair: a stereo plug-in with 3 stems has 2 + 2 * 2 = 6 outputs.
        int outputs = renderChannels_ + 2 * (outputStemCount_ - 1);
        double tempo = kDefaultTempo;
        streamInfo_->setInputCount(&inputs);
        streamInfo_->setOutputCount(&outputs);
        streamInfo_->storeTempo(&tempo);
    }
    router_ = interfaceOf<orbPlugin::IDSPInterface>(plugin_, kORBAAX_RouterId);
    if (!router_)
        return;
    static const char emptyPath[1] = {0};
    router_->setData(kPath, emptyPath, 1);
    if (mono_) {
        monoLeft_.assign(kMonoBufferFrames, 0.0f);
        monoRight_.assign(kMonoBufferFrames, 0.0f);
    }
    router_->setStreamInfo(streamInfo_);
}

uint32_t ORBAAX_Parameters::engineChunkId(int index) const {
    // The engine declares its chunk ids by index; the node interface asks with a flag, so index 0
    // is the flag clear and index 1 the flag set, and there are at most two distinct ids.
    if (!router_ || index < 0 || index > 1)
        return 0;
    // An engine that ignores the flag returns the same id twice; index 1 then answers 0, so one
    // chunk is not counted as two.
    uint32_t id = router_->getPresetDataCode(index == 1);
    if (index == 1 && id == router_->getPresetDataCode(false))
        return 0;
    return id;
}

// ---------------------------------------------------------------------------------------------
// Rendering

void ORBAAX_Parameters::silenceOutputs(AAX_SInstrumentRenderInfo* info, int frames) {
    if (!info->mAudioOutputs)
        return;
    // Counts the host's channels, not the engine's: a mono stem with one aux pair is 3 buffers
    // here, although the engine renders 4.
    int channels = std::max(stemChannels_, 1) + 2 * (outputStemCount_ - 1);
    for (int c = 0; c < channels; ++c)
        if (float* out = info->mAudioOutputs[c])
            std::fill(out, out + frames, 0.0f);
}

void ORBAAX_Parameters::RenderAudio(AAX_SInstrumentRenderInfo* info) {
    const platform::DenormalsFlushedScope flushed;
    if (!info || !info->mNumSamples)
        return;
    const int frames = *info->mNumSamples;
    if (frames <= 0)
        return;
    if (!router_ || !streamInfo_) {
        silenceOutputs(info, frames);
        return;
    }
    // Stored only when the thread changes. The release store pairs with the acquire load in
    // rendersElsewhere, by which other threads learn that blocks are being rendered.
    if (renderThread_.load(std::memory_order_relaxed) != std::this_thread::get_id())
        renderThread_.store(std::this_thread::get_id(), std::memory_order_release);
    if (!gate_.enter()) {
        // The main thread rewrites the DSP side: this block is silent, its MIDI and its time
        // go to the next one.
        keepMidi(info);
        skippedFrames_ += frames;
        silenceOutputs(info, frames);
        return;
    }
    // From here until leaveRender, ownsDspSide is true on this thread, so a value delivered during
    // the block is applied directly instead of being queued. The mark is removed before the gate
    // is left.
    enterRender();
    takeHandedValues();
    // The skipped time is caught up before updateTransport compares positions; otherwise the gap
    // would show up there as a jump of the host. The count is 64 bits wide and is clamped because
    // advancePosition takes an int.
    if (skippedFrames_ > 0) {
        streamInfo_->advancePosition(int(std::min<int64_t>(skippedFrames_, INT32_MAX)));
        skippedFrames_ = 0;
    }
    MidiStream streams[kMaxMidiStreams];
    const int streamCount = gatherMidiStreams(info, streams);
    const int stems = std::max(stemChannels_, 1);
    RenderChannels host;
    updateOutputConnections(info, host, stems);
    updateTransport(info->mTransportNode);
    // Tested after connections and transport are updated, so the engine's view of both stays
    // current through a bypass. MIDI does not: kept messages are discarded and those of this block
    // are not delivered.
    if (bypassed_.load(std::memory_order_relaxed)) {
        keptMidiCount_ = 0;
        renderBypassed(info, host, stems, frames);
    } else {
        deliverKeptMidi();
        RenderChannels dsp;
        fillDspChannels(info, host, stems, dsp);
        renderPieces(host, dsp, streams, streamCount, frames);
    }
    leaveRender();
    gate_.leave();
}

// A block skipped while the DSP side was held keeps its channel messages, in time order per
// node, for the start of the next block (beyond the capacity they are dropped).
void ORBAAX_Parameters::keepMidi(AAX_SInstrumentRenderInfo* info) {
    MidiStream streams[kMaxMidiStreams];
    const int streamCount = gatherMidiStreams(info, streams);
    for (int s = 0; s < streamCount; ++s)
        for (uint32_t i = 0; i < streams[s].count && keptMidiCount_ < kKeptMidiCapacity; ++i)
            keptMidi_[keptMidiCount_++] = KeptMidi{streams[s].packets[i], streams[s].node};
}

// Kept messages lose their offsets: they all arrive before the first frame of this block, ahead of
// its own events.
void ORBAAX_Parameters::deliverKeptMidi() {
    for (int i = 0; i < keptMidiCount_; ++i)
        deliverMidi(keptMidi_[i].packet, keptMidi_[i].node);
    keptMidiCount_ = 0;
}

// The MIDI streams with packets, in node order (an effect has none).
int ORBAAX_Parameters::gatherMidiStreams(AAX_SInstrumentRenderInfo* info, MidiStream* streams) const {
    int streamCount = 0;
    if (isInstrument_) {
        for (int node = 0; node <= extraMidiNodeCount_; ++node) {
            AAX_IMIDINode* n =
                node == 0
                    ? info->mInputNode
                    : (info->mAdditionalInputMIDINodes ? info->mAdditionalInputMIDINodes[node - 1] : nullptr);
            const AAX_CMidiStream* s = n ? n->GetNodeBuffer() : nullptr;
            if (s && s->mBufferSize > 0 && s->mBuffer)
                streams[streamCount++] = MidiStream{node, s->mBufferSize, 0, s->mBuffer};
        }
    }
    return streamCount;
}

// The host's channel pointers, and the router told of every change in the connection state of the
// main and the aux outputs.
void ORBAAX_Parameters::updateOutputConnections(AAX_SInstrumentRenderInfo* info, RenderChannels& host,
                                                int stems) {
    // The host's arrays are indexed from stems, the Router's channels from renderChannels_. In
    // mono the first aux pair is host outputs 1 and 2 but engine channels 2 and 3.
    const int auxStems = outputStemCount_ - 1;
    // All or nothing: a single missing main buffer marks the whole main output as disconnected.
    bool mainConnected = info->mAudioOutputs != nullptr;
    for (int c = 0; c < stems; ++c) {
        host.inputs[c] = info->mAudioInputs ? info->mAudioInputs[c] : nullptr;
        host.outputs[c] = info->mAudioOutputs ? info->mAudioOutputs[c] : nullptr;
        mainConnected = mainConnected && host.outputs[c];
    }
    if (mainConnected != mainOutputsConnected_) {
        mainOutputsConnected_ = mainConnected;
        for (int c = 0; c < renderChannels_; ++c) {
            int32_t msg[2] = {c, mainConnected ? 1 : 0};
            router_->setData(kAuxOutput, msg, 8);
        }
    }
    for (int j = 1; j <= auxStems; ++j) {
        float* l = info->mAudioOutputs ? info->mAudioOutputs[stems + 2 * j - 2] : nullptr;
        float* r = info->mAudioOutputs ? info->mAudioOutputs[stems + 2 * j - 1] : nullptr;
        bool connected = l && r;
        if (connected != auxStemConnected_[j - 1]) {
            auxStemConnected_[j - 1] = connected;
            for (int k = 0; k < 2; ++k) {
                int32_t msg[2] = {renderChannels_ + 2 * j - 2 + k, connected ? 1 : 0};
                router_->setData(kAuxOutput, msg, 8);
            }
        }
    }
}

// Bypass: inputs to outputs, aux silent, time still moves.
void ORBAAX_Parameters::renderBypassed(AAX_SInstrumentRenderInfo* info, const RenderChannels& host, int stems,
                                       int frames) {
    const int auxStems = outputStemCount_ - 1;
    // Channels whose input and output are the same buffer already hold the right samples and are
    // left alone; a missing input gives silence.
    if (mainOutputsConnected_)
        for (int c = 0; c < stems; ++c)
            if (host.outputs[c] && host.inputs[c] != host.outputs[c]) {
                if (host.inputs[c])
                    std::memcpy(host.outputs[c], host.inputs[c], size_t(frames) * sizeof(float));
                else
                    std::fill(host.outputs[c], host.outputs[c] + frames, 0.0f);
            }
    for (int j = 1; j <= auxStems; ++j)
        if (auxStemConnected_[j - 1])
            for (int k = 0; k < 2; ++k)
                std::fill(info->mAudioOutputs[stems + 2 * j - 2 + k],
                          info->mAudioOutputs[stems + 2 * j - 2 + k] + frames, 0.0f);
    streamInfo_->advancePosition(frames);
}

// The channel lists the DSP renders with; in mono the two fold buffers take the main pair in each
// piece (renderPieces).
void ORBAAX_Parameters::fillDspChannels(AAX_SInstrumentRenderInfo* info, const RenderChannels& host,
                                        int stems, RenderChannels& dsp) const {
    const int auxStems = outputStemCount_ - 1;
    if (mono_) {
        // Both engine inputs read the same host buffer. outputs[0] and outputs[1] stay unset here,
        // because renderPieces points them at the fold buffers again for each piece.
        dsp.inputs[0] = dsp.inputs[1] = host.inputs[0];
        for (int k = 0; k < 2 * auxStems; ++k)
            dsp.outputs[2 + k] = info->mAudioOutputs ? info->mAudioOutputs[1 + k] : nullptr;
    } else {
        for (int c = 0; c < stems; ++c) {
            dsp.inputs[c] = host.inputs[c];
            dsp.outputs[c] = host.outputs[c];
        }
        for (int k = 0; k < 2 * auxStems; ++k)
            dsp.outputs[stems + k] = info->mAudioOutputs ? info->mAudioOutputs[stems + k] : nullptr;
    }
}

// Pieces: the whole block, or in mono at most the fold buffers' length at a time. Within a piece
// the DSP renders up to each MIDI event, which is delivered between the renders.
void ORBAAX_Parameters::renderPieces(const RenderChannels& host, RenderChannels& dsp, MidiStream* streams,
                                     int streamCount, int frames) {
    // The engine writes mono into buffers of fixed length, so a longer block is cut: with buffers
    // of 1024 frames, a block of 2500 becomes pieces of 1024, 1024 and 452.
    const int pieceFrames = mono_ ? kMonoBufferFrames : frames;
    const float gain = isInstrument_ ? kInstrumentMonoGain : kEffectMonoGain;
    int position = 0;
    for (int pieceStart = 0; pieceStart < frames; pieceStart += pieceFrames) {
        const int pieceEnd = std::min(frames, pieceStart + pieceFrames);
        const bool lastPiece = pieceEnd == frames;
        if (mono_) {
            dsp.outputs[0] = monoLeft_.data();
            dsp.outputs[1] = monoRight_.data();
        }
        while (streamCount > 0) {
            // Merges the streams by time: each round takes the earliest unread packet among them.
            // This relies on each node's packets being in time order.
            int best = 0;
            for (int s = 1; s < streamCount; ++s)
                if (streams[s].packets[streams[s].read].mTimestamp <
                    streams[best].packets[streams[best].read].mTimestamp)
                    best = s;
            const AAX_CMidiPacket& packet = streams[best].packets[streams[best].read];
            if (!lastPiece && packet.mTimestamp >= uint32_t(pieceEnd))
                break; // belongs to a later piece
            // The node is copied before the finished stream's entry is overwritten by the last
            // one; packet refers to the host's buffer, not to the entry, and stays valid.
            const int node = streams[best].node;
            if (++streams[best].read >= streams[best].count)
                streams[best] = streams[--streamCount];
            // An event earlier than the frames already rendered is delivered at once. One stamped
            // beyond the block is held to the block's end: in a block of 512, a stamp of 600 is
            // delivered after frame 511.
            if (packet.mTimestamp >= uint32_t(position)) {
                int end = int(std::min<uint32_t>(packet.mTimestamp, uint32_t(pieceEnd)));
                if (end > position) {
                    renderSegment(dsp.inputs, dsp.outputs, end - position);
                    position = end;
                }
            }
            deliverMidi(packet, node);
        }
        if (pieceEnd > position) {
            renderSegment(dsp.inputs, dsp.outputs, pieceEnd - position);
            position = pieceEnd;
        }
        // The fold buffers restart at 0 in each piece while the host's output continues at
        // pieceStart. The gain scales the sum of both sides.
        if (mono_ && host.outputs[0]) {
            float* out = host.outputs[0] + pieceStart;
            for (int i = 0; i < pieceEnd - pieceStart; ++i)
                out[i] = (monoLeft_[size_t(i)] + monoRight_[size_t(i)]) * gain;
        }
    }
}

// Only channel messages pass, status 0x80 to 0xEF; system messages and packets longer than 4 bytes
// are dropped. The buffer is cleared first so that a short message carries no bytes of the one
// before.
void ORBAAX_Parameters::deliverMidi(const AAX_CMidiPacket& packet, int node) {
    const uint8_t status = packet.mData[0];
    if (status < 0x80 || status > 0xEF || packet.mLength > 4)
        return;
    std::memset(midiMessage_, 0, sizeof(midiMessage_));
    std::memcpy(midiMessage_, packet.mData, packet.mLength);
    if (!midiInput_)
        return;
    // The node number is passed on only if there are extra nodes; with a single node the plain
    // call is enough.
    if (extraMidiNodeCount_ != 0)
        midiInput_->receiveMidi(midiMessage_, node, true);
    else
        midiInput_->handleMidi(midiMessage_);
}

// Moves the pointers in the caller's arrays forward as it renders, which is how the next segment
// of renderPieces continues at the right frame. Missing channels stay null.
void ORBAAX_Parameters::renderSegment(const float** inputs, float** outputs, int frames) {
    const int mainChannels = mono_ ? 2 : std::max(stemChannels_, 1);
    const int auxChannels = 2 * (outputStemCount_ - 1);
    unsigned status = orbPlugin::kStatusClearOutputs;
    while (frames > 0) {
        // Long stretches are cut into slices of kSplitFrames until the rest fits within
        // kWholeBlockFrames, which is then rendered in one call. The position advances after each
        // slice, so the engine sees the right time in the next.
        const int n = frames <= kWholeBlockFrames ? frames : kSplitFrames;
        router_->process(inputs, outputs, n, &status, 0);
        for (int c = 0; c < mainChannels + auxChannels; ++c)
            if (outputs[c])
                outputs[c] += n;
        for (int c = 0; c < mainChannels; ++c)
            if (inputs[c])
                inputs[c] += n;
        streamInfo_->advancePosition(n);
        frames -= n;
    }
}

void ORBAAX_Parameters::updateTransport(AAX_IMIDINode* transportNode) {
    AAX_ITransport* transport = transportNode ? transportNode->GetTransport() : nullptr;
    if (!transport)
        return;
    bool playing = false;
    double tempo = kDefaultTempo;
    int32_t numerator = 4, denominator = 4;
    // If one of the three queries fails, nothing is updated, and the comparison with the last
    // known state waits for the next block.
    if (transport->IsTransportPlaying(&playing) != AAX_SUCCESS ||
        transport->GetCurrentTempo(&tempo) != AAX_SUCCESS ||
        transport->GetCurrentMeter(&numerator, &denominator) != AAX_SUCCESS)
        return;
    // A tempo or meter of 0 (or nonsense) would reach a division: keep the last good one.
    if (!(std::isfinite(tempo) && tempo > 0.0))
        tempo = lastTempo_ > 0.0 ? lastTempo_ : kDefaultTempo;
    // Bar length in quarter notes: 6/8 gives 4 / 8 * 6 = 3, and 4/4 gives 4.
    double quartersPerBar = numerator > 0 && denominator > 0
                                ? 4.0 / denominator * numerator
                                : (lastQuartersPerBar_ > 0.0 ? lastQuartersPerBar_ : 4.0);
    unsigned change = 0;
    // Only the edges are reported: wasPlaying_ holds the state of the last successful update, so a
    // continuing run sets no start flag.
    if (playing && !wasPlaying_) {
        bool on = true;
        streamInfo_->setPlaying(&on);
        change = orbPlugin::kHostStarted;
    } else if (!playing && wasPlaying_) {
        bool off = false;
        streamInfo_->setPlaying(&off);
        change = orbPlugin::kHostStopped;
    }
    if (tempo != lastTempo_) {
        streamInfo_->setTempo(tempo);
        change |= orbPlugin::kHostTempoChanged;
    }
    if (std::fabs(quartersPerBar - lastQuartersPerBar_) > 0.001) {
        streamInfo_->setBarLength(&quartersPerBar);
        change |= orbPlugin::kHostMeterChanged;
    }
    lastTempo_ = tempo;
    lastQuartersPerBar_ = quartersPerBar;
    wasPlaying_ = playing;

    double value = 0.0;
    int64_t location = 0;
    int32_t bars = 0, beats = 0;
    int64_t ticks = 0;
    if (playing && transport->GetCurrentNativeSampleLocation(&location) == AAX_SUCCESS &&
        transport->GetBarBeatPosition(&bars, &beats, &ticks, location) == AAX_SUCCESS) {
        double hostPosition = bars * quartersPerBar + (beats - 1) + double(ticks) / 960000.0;
        // Must be computed before setSongPosition overwrites the engine's own position. Positive
        // means that the host is ahead of where the engine had counted to.
        double deviation = hostPosition - (streamInfo_->getSongPosition() - streamInfo_->getPositionOffset());
        double zero = 0.0;
        streamInfo_->setSongPosition(&hostPosition);
        streamInfo_->setPositionOffset(&zero);
        // Small differences are corrected silently; more than a tenth of a quarter note, 2400
        // frames at 120 BPM and 48 kHz, is reported as a relocation along with its distance.
        if (std::fabs(deviation) > 0.1) {
            change |= orbPlugin::kHostRelocated;
            value = deviation;
        }
    }
    // The running flag only accompanies another change, so a block in which nothing but time moved
    // makes no call.
    if (change != 0) {
        if (playing)
            change |= orbPlugin::kHostRunning;
        router_->hostInfoChanged(change, value);
    }
}
