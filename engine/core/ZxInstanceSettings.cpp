// The engine instance's master settings, the settings text 'Zxin', the data messages the
// instance answers itself, and the MIDI it takes before its patches see it.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "engine/content/ZxContent.h"
#include "engine/core/ZxBusManager.h"
#include "engine/core/ZxInstance.h"
#include "engine/core/ZxListRecord.h"
#include "engine/core/ZxPatch.h"
#include "engine/core/ZxVoiceManager.h"
#include "engine/core/ZxXml.h"
#include "framework/kxParameterType.h"

namespace Orb::Zx {

namespace {

constexpr int kMaxVoices = 1024;
constexpr int kKnobFirstCC = ZxInstance::kKnob1DefaultCC;
constexpr char kSettingsRoot[] = "ZxInstance";

const kxParameterTypedB kMasterVolumeType("%+.1f", "dB", -100.0f, 12.0f);
const kxParameterTypeFloat kMasterFineTuneType("%+.1f", "cents", -100.0f, 100.0f);
const kxParameterTypeInt kMasterTransposeType("%+d", "semi", -24, 48, 12);
const kxParameterTypeInt kMaxPolyphonyType("%d", nullptr, 32, kMaxVoices - 32, 10);
const kxParameterTypeInt kControllerType("%d", nullptr, 0, 119);
const kxParameterTypeNote kKeyswitchType;
// Item 0 shows notes as numbers, item 1 names note 60 "C3", item 2 "C4".
const kxParameterTypeString kOctaveDisplayType("60|C3|C4");
const kxParameterTypeFloat kMaxCpuUsageType("%.0f", "%", 20.0f, 90.0f);

kxParameterInfo record(int index, const char* id, const char* name, float defaultValue,
                       const kxParameterType* type) {
    return kxParameterInfo{index, id, 0, defaultValue, name, type, nullptr, 0, {0, 0}};
}

// Octave number the note display type shows for note 60, per OctaveDisplay choice.
int noteDisplaySetting(int choice) {
    return choice == 0 ? 0 : choice + 2;
}

bool sameTextIgnoringCase(const char* a, const char* b) {
    if (!a || !b)
        return false;
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    for (; *a && *b; ++a, ++b)
        if (lower(*a) != lower(*b))
            return false;
    return *a == *b;
}

// The first settings record whose ID is the name (letter case ignored), or -1.
int settingsRecord(const char* name) {
    const kxParameterInfo* table = ZxInstance::masterParameterTable();
    for (int i = 0; i < ZxInstance::kMasterParameterRecords; ++i)
        if (sameTextIgnoringCase(table[i].id, name))
            return i;
    return -1;
}

bool hasText(const char* text) {
    if (!text)
        return false;
    for (; *text; ++text)
        if (static_cast<unsigned char>(*text) > ' ')
            return true;
    return false;
}

// The records answered for 'Zxls' and 'Zxms': chains linked through their third pointer.

// Up to `want` data bytes of a system exclusive message from message[from] into out; stops
// before the first byte with its top bit set (the F7 or a status byte), which is never passed.
// Answers how many data bytes were read.
int readSysexData(const uint8_t* message, int from, int want, uint8_t* out) {
    int n = 0;
    while (n < want && message[from + n] < 0x80) {
        out[n] = message[from + n];
        ++n;
    }
    return n;
}

} // namespace

const kxParameterInfo* ZxInstance::masterParameterTable() {
    // The view group names are texts set by data code; they have no name and no type.
    static const kxParameterInfo table[kMasterParameterTableSize] = {
        record(0, "MasterVolume", "Master Volume", 0.5f, &kMasterVolumeType),
        record(1, "MasterFineTune", "Master Fine Tune", 0.5f, &kMasterFineTuneType),
        record(2, "MasterTranspose", "Master Transpose", 0.5f, &kMasterTransposeType),
        record(3, "MaxPolyphony", "Max Polyphony", 1.0f, &kMaxPolyphonyType),
        record(4, "BypassAllFX", "Bypass All Effects", 0.0f, &kxOnOffType),
        record(5, "Knob1DefaultCC", "Smart Knob 1 CC", 91.0f / 119.0f, &kControllerType),
        record(6, "Knob2DefaultCC", "Smart Knob 2 CC", 93.0f / 119.0f, &kControllerType),
        record(7, "Knob3DefaultCC", "Smart Knob 3 CC", 74.0f / 119.0f, &kControllerType),
        record(8, "Knob4DefaultCC", "Smart Knob 4 CC", 71.0f / 119.0f, &kControllerType),
        record(9, "Knob5DefaultCC", "Smart Knob 5 CC", 73.0f / 119.0f, &kControllerType),
        record(10, "Knob6DefaultCC", "Smart Knob 6 CC", 72.0f / 119.0f, &kControllerType),
        record(11, "KeyswitchStart", "Keyswitch Start", 24.0f / 127.0f, &kKeyswitchType),
        record(12, "KeyswitchDrums", "Keyswitch Start (Drums)", 84.0f / 127.0f, &kKeyswitchType),
        record(13, "OctaveDisplay", "Label Middle C as", 0.5f, &kOctaveDisplayType),
        record(14, "MaxCPUUsage", "Max CPU Usage", 1.0f, &kMaxCpuUsageType),
        record(15, "ViewGroupName1", nullptr, 0.0f, nullptr),
        record(16, "ViewGroupName2", nullptr, 0.0f, nullptr),
        record(17, "ViewGroupName3", nullptr, 0.0f, nullptr),
        record(18, "ViewGroupName4", nullptr, 0.0f, nullptr),
        record(19, "ViewGroupName5", nullptr, 0.0f, nullptr),
        record(20, "ViewGroupName6", nullptr, 0.0f, nullptr),
        record(21, "ViewGroupName7", nullptr, 0.0f, nullptr),
        record(22, "ViewGroupName8", nullptr, 0.0f, nullptr),
        kxMuteParameterInfo,
        kxSoloParameterInfo,
    };
    return table;
}

const kxParameterInfo* ZxInstance::masterParameterInfo(int index) {
    return index >= 0 && index < kMasterParameterTableSize ? &masterParameterTable()[index] : nullptr;
}

// ---- master settings

void ZxInstance::applyPatchMasterValue(int index, float value) {
    int parameter;
    switch (index) {
    case kMasterVolume:
        masterVolume_ = value;
        parameter = kPatchMasterVolume;
        break;
    case kMasterFineTune:
        masterFineTune_ = value;
        parameter = kPatchMasterFineTune;
        break;
    case kMasterTranspose:
        masterTranspose_ = value;
        parameter = kPatchMasterTranspose;
        break;
    case kBypassAllFX:
        bypassAllFx_ = value;
        parameter = kPatchBypassAllFX;
        break;
    default:
        return;
    }
    forEachPatch([&](ZxPatch* p) { p->setParameter(parameter, value); });
}

void ZxInstance::setMasterParameter(int index, float value) {
    if (index < 0 || index >= kMasterParameters)
        return;
    // A normalised value; NaN reads as 0.
    value = value >= 0.0f ? std::min(value, 1.0f) : 0.0f;
    const kxParameterType* type = masterParameterTable()[index].type;
    switch (index) {
    case kMasterVolume:
    case kMasterFineTune:
    case kMasterTranspose:
    case kBypassAllFX:
        applyPatchMasterValue(index, value);
        break;
    case kMaxPolyphony:
        voiceManager_->setMaxPolyphony(std::min(int(type->toIndex(value)), kMaxVoices));
        break;
    case kKeyswitchStart:
        keyswitchStart_ = type->toIndex(value);
        break;
    case kKeyswitchDrums:
        keyswitchDrums_ = type->toIndex(value);
        break;
    case kOctaveDisplay:
        octaveDisplay_ = type->toIndex(value);
        kxParameterTypeNote::setDisplaySetting(noteDisplaySetting(octaveDisplay_));
        break;
    case kMaxCPUUsage:
        updateCpuBudget(value);
        break;
    default: // the knob controllers
        knobControllers_[index - kKnobFirstCC] = type->toIndex(value);
        break;
    }
}

float ZxInstance::masterParameter(int index) {
    if (index < 0 || index >= kMasterParameters)
        return 0.0f;
    const kxParameterType* type = masterParameterTable()[index].type;
    switch (index) {
    case kMasterVolume:
        return masterVolume_;
    case kMasterFineTune:
        return masterFineTune_;
    case kMasterTranspose:
        return masterTranspose_;
    case kBypassAllFX:
        return bypassAllFx_;
    case kMaxPolyphony:
        return type->fromIndex(voiceManager_->limit());
    case kKeyswitchStart:
        return type->fromIndex(keyswitchStart_);
    case kKeyswitchDrums:
        return type->fromIndex(keyswitchDrums_);
    case kOctaveDisplay:
        return float(octaveDisplay_) / 2.0f;
    case kMaxCPUUsage:
        return maxCpuUsage_;
    default: // the knob controllers
        return float(knobControllers_[index - kKnobFirstCC]) / 119.0f;
    }
}

// ---- settings text

const char* ZxInstance::writeSettings(int* size) {
    static constexpr int kWritten[] = {kMasterVolume, kMasterFineTune, kMasterTranspose, kMaxPolyphony,
                                       kMaxCPUUsage};
    const kxParameterInfo* table = masterParameterTable();
    ZxXmlNode root;
    root.init(kSettingsRoot, nullptr, 0);
    for (int index : kWritten)
        root.addChild(kZxXmlAppend, table[index].id, "%.4f", double(masterParameter(index)));
    for (int g = 0; g < kViewGroups; ++g)
        if (viewGroupNames_[g])
            root.addChild(kZxXmlAppend, table[kViewGroupName1 + g].id, "%s", viewGroupNames_[g].get());
    int length = 0;
    settingsText_.reset(ZxXmlNode::write(&root, &length, nullptr));
    if (size)
        *size = length;
    return settingsText_.get();
}

bool ZxInstance::applySettings(const char* text, int size) {
    // The text ends at its size or at its first zero byte, whichever comes first.
    if (!text || size <= 0 || size > kMaxSettingsText)
        return false;
    const int length = int(strnlen(text, size_t(size)));
    if (length == 0)
        return false;
    std::unique_ptr<ZxXmlNode> root(ZxXmlNode::parse(text, length));
    if (!root || !sameTextIgnoringCase(root->name, kSettingsRoot))
        return false;
    const kxParameterInfo* table = masterParameterTable();
    bool applied = false;
    for (ZxXmlNode* child = root->firstChild; child; child = child->nextSibling) {
        const int index = settingsRecord(child->name);
        if (index < 0)
            continue;
        if (index >= kViewGroupName1) {
            setViewGroupName(index - kViewGroupName1, child->value,
                             child->value ? std::strlen(child->value) : 0);
            applied = true;
            continue;
        }
        // No text means the default; text that holds no number leaves the setting as it is.
        float value = table[index].defaultValue;
        if (hasText(child->value)) {
            float read = NAN;
            ZxXmlNode::parseFloat(child->value, &read);
            if (std::isnan(read))
                continue;
            value = read;
        }
        setMasterParameter(index, value);
        applied = true;
    }
    return applied;
}

void ZxInstance::setViewGroupName(int group, const char* text, size_t length) {
    if (!text || length == 0) {
        viewGroupNames_[group].reset();
        return;
    }
    std::unique_ptr<char[]> copy(new char[length + 1]);
    std::memcpy(copy.get(), text, length);
    copy[length] = 0;
    viewGroupNames_[group] = std::move(copy);
}

// ---- content messages

bool ZxInstance::passToPatches(uint32_t code, const void* data, int size) {
    bool handled = false;
    if (currentPatch_)
        handled = currentPatch_->setData(code, data, size);
    if (pendingPatch_ && pendingPatch_ != currentPatch_ && pendingPatch_->setData(code, data, size))
        handled = true;
    return handled;
}

bool ZxInstance::renameContent(const void* data, int size) {
    const auto* names = static_cast<const char* const*>(data);
    const char* oldName = names[0];
    const char* newName = names[1];
    ZxContentListener* listener = content_->listener();
    bool renamed = false;
    if (oldName && newName && listener) {
        // Items counted down past -3 are about to be freed and are left as they are.
        for (ZxContentItem* item = content_->items(); item; item = item->next) {
            if (!item->name || std::strcmp(item->name, oldName) != 0 || item->refCount < -3)
                continue;
            listener->notify(kContentUnloaded, oldName);
            item->rename(newName);
            listener->notify(kContentLoaded, newName);
            renamed = true;
        }
    }
    const bool handled = passToPatches(kCodeContentRenamed, data, size);
    return renamed || handled;
}

const void* ZxInstance::joinContentLists(uint32_t code, int* size) {
    // Each patch of the current patch slot answers a chain; a later patch's chain goes in front.
    ZxPatch* slot[] = {currentPatch_};
    ZxListAnswer& answer = listAnswers_[code == kCodeContentList ? 0 : 1];
    answer.clear();
    for (ZxPatch* patch : slot)
        if (patch)
            answer.putInFront(static_cast<const ZxListRecord*>(patch->getData(code, nullptr)));
    ZxListRecord* joined = answer.finish();
    if (size)
        *size = joined ? int(sizeof(void*)) : 0;
    return joined;
}

// ---- data messages

bool ZxInstance::setData(uint32_t code, const void* data, int size) {
    if (code >= kCodeViewGroupName1 && code < kCodeViewGroupName1 + kViewGroups) {
        // A text and its terminator; what comes before the first zero (within size) is kept.
        const int group = int(code - kCodeViewGroupName1);
        if (size < 2) {
            viewGroupNames_[group].reset();
            return true;
        }
        if (!data)
            return false;
        const auto* text = static_cast<const char*>(data);
        setViewGroupName(group, text, strnlen(text, size_t(size)));
        return true;
    }
    switch (code) {
    case kCodeSettings:
        return applySettings(static_cast<const char*>(data), size);
    case kCodeContentRenamed:
    case kCodeContentReplaced:
        // Two text pointers, passed by address: size 0 or at least the pair.
        if (!data || size < 0 || (size > 0 && size < int(2 * sizeof(const char*))))
            return false;
        return code == kCodeContentRenamed ? renameContent(data, size) : passToPatches(code, data, size);
    case kCodeSolo:
        recomputeSolo();
        return true;
    case kCodeAuxMode:
        // One byte; any other size applies nothing and says so.
        if (size != 1 || !data)
            return false;
        streamManager_->setAuxMode(*static_cast<const uint8_t*>(data) != 0);
        return true;
    case kCodeAuxOutput: {
        // Two int32: the host output channel and whether it is connected. A channel that is no
        // auxiliary output (inside the main bus or beyond the last auxiliary bus) is ignored.
        if (!data || size < int(2 * sizeof(int32_t)))
            return true;
        int32_t v[2];
        std::memcpy(v, data, sizeof v);
        streamManager_->setOutputChannelConnected(v[0], v[1] != 0);
        return true;
    }
    default:
        return kxDSP::setData(code, data, size);
    }
}

const void* ZxInstance::getData(uint32_t code, int* size) {
    if (code >= kCodeViewGroupName1 && code < kCodeViewGroupName1 + kViewGroups) {
        const char* name = viewGroupNames_[code - kCodeViewGroupName1].get();
        if (size)
            *size = name ? int(std::strlen(name)) + 1 : 0;
        return name;
    }
    switch (code) {
    case kCodeSettings:
        return writeSettings(size);
    case kCodeContentList:
    case kCodeMissingContent:
        return joinContentLists(code, size);
    default:
        return kxDSP::getData(code, size);
    }
}

// ---- MIDI

bool ZxInstance::takeSystemExclusive(const uint8_t* message) {
    // Universal messages to all devices: F0 7E 7F 09 m (General MIDI system on/off) and
    // F0 7F 7F 04 d lsb msb (device control). Bytes are read one by one and only while the
    // previous ones were data bytes, so a short message is never read beyond its end.
    uint8_t header[3];
    if (readSysexData(message, 1, 3, header) < 3 || header[1] != 0x7F)
        return false;
    if (header[0] == 0x7E && header[2] == 0x09) {
        uint8_t mode;
        if (readSysexData(message, 4, 1, &mode) < 1)
            return false;
        setGmMode(mode == 2 ? 0 : mode == 3 ? 2 : 1);
        return true;
    }
    if (header[0] != 0x7F || header[2] != 0x04)
        return false;
    uint8_t control[3]; // d, lsb, msb
    if (readSysexData(message, 4, 3, control) < 3)
        return false;
    const int value = control[2] * 128 + control[1];
    switch (control[0]) {
    case 1: // master volume
        applyPatchMasterValue(kMasterVolume, float(value) / 16383.0f);
        break;
    case 3: // master fine tuning
        applyPatchMasterValue(kMasterFineTune, float(value) / 16384.0f);
        break;
    case 4: // master coarse tuning: msb 64 is no transposition, 40 and 88 are -24 and +24
        applyPatchMasterValue(kMasterTranspose, std::clamp(float(control[2] - 40) / 48.0f, 0.0f, 1.0f));
        break;
    default:
        break;
    }
    return true;
}

bool ZxInstance::receiveMidi(const uint8_t* message, int port, bool flag) {
    // A host message is three bytes and starts with a status byte; below 0x80 its first byte
    // would read as an engine event type, whose records are longer.
    if (!message || message[0] < 0x80)
        return false;
    const uint8_t status = message[0];
    MidiChannelState& channel = midiChannels_[status & 0x0F];
    if (status >= 0xB0 && status <= 0xBF && (message[1] == 0 || message[1] == 32)) {
        // Bank select: controller 0 the high seven bits, controller 32 the low ones.
        const int32_t data = message[2] & 0x7F;
        channel.currentBank =
            message[1] == 0 ? data * 128 + channel.currentBank % 128 : (channel.currentBank & ~0x7F) + data;
        return true;
    }
    if (status >= 0xC0 && status <= 0xCF) {
        channel.pendingChange.store(channel.currentBank * 128 + (message[1] & 0x7F),
                                    std::memory_order_relaxed);
        programChangeCounter_.fetch_add(1, std::memory_order_release);
        return true;
    }
    if (status == 0xF0 && takeSystemExclusive(message))
        return true;
    if (status > 0xF0)
        return false;
    forEachPatch([&](ZxPatch* p) { p->receiveMidi(message, port, flag); });
    return true;
}

void ZxInstance::reportProgramChanges() {
    const int32_t counter = programChangeCounter_.load(std::memory_order_acquire);
    if (counter == reportedProgramChanges_)
        return;
    reportedProgramChanges_ = counter;
    for (int c = 0; c < kMidiChannels; ++c) {
        MidiChannelState& channel = midiChannels_[c];
        const int32_t change = channel.pendingChange.exchange(-1, std::memory_order_acquire);
        if (change < 0)
            continue;
        const int32_t bank = change / 128;
        const int32_t program = change % 128;
        const bool unchanged = program == channel.lastReportedProgram && bank == channel.lastReportedBank;
        programChange(c, bank, program, unchanged);
        channel.lastReportedBank = bank;
        channel.lastReportedProgram = program;
    }
}

} // namespace Orb::Zx
