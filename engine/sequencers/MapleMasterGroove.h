#pragma once
// "MapleMasterGroove": one groove of 16 timing offsets per 4-beat bar (one per sixteenth, in
// beats), filled from five built-in templates, from a stored groove template or by editing
// single steps, scaled by GrooveDepth and announced with 'nwgr' to the node above the patch on
// every change. It has no audio or MIDI work of its own: as every MIDI part, it hands the MIDI it
// gets on to its children and renders them, so that instruments placed below it still play.
// Its own messages arrive on the main thread.
//
// The groove reaches sequencers through their patch: the patch answers their 'mgrv' query with
// getData 10 of its first master groove part (the scaled groove) and passes 'nwgr' on to its
// parts when that groove changes.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/ZxMidiPart.h"
#include "framework/FourCC.h"

namespace Orb::Zx {

// A stored groove template, decoded. Stored times are 32-bit integers in 1/960000 beat, in one
// of two byte orders told apart by byte 68:
//   byte 68 != 0: big-endian; step count = byte 68; length at offset 57;
//                 step fields: range start +4, range end +12, actual time +20, velocity +33.
//   byte 68 == 0: little-endian; step count = byte 61; length at offset 53;
//                 step fields: range start +0, range end +8, actual time +16, velocity +32.
// Steps begin at offset 86 + byte 72 and are 43 bytes apart.
struct ZxGrooveTemplate {
    static constexpr double kTimeUnit = 960000.0; // stored time units per beat
    static constexpr int kHeaderBytes = 73;       // the header fields reach byte 72
    static constexpr int kStepsOffset = 86;
    static constexpr int kStepStride = 43;
    static constexpr int kOrderByte = 68;
    static constexpr int kSkipByte = 72;

    struct Step {
        double rangeStart = 0.0; // beats
        double actual = 0.0;     // beats
        double rangeEnd = 0.0;   // beats
        double velocity = 0.0;   // 0..1 (stored velocity / 127)
    };
    uint8_t tag[2] = {};   // bytes 39 and 40, kept as they were
    double length = 0.0;   // beats
    std::vector<Step> steps;

    // [main thread] Decodes size bytes. False (and `out` untouched) when the bytes are shorter
    // than their header or their steps, the step count is 0 or the length is not above 0.
    static bool decode(const uint8_t* bytes, int size, ZxGrooveTemplate& out);
};

class MapleMasterGroove : public ZxMidiPart {
public:
    static constexpr int kSteps = 16;
    static constexpr int kGrooveBytes = kSteps * 4;
    static constexpr int kBuiltinTemplates = 5;
    // The largest offset a template gives; larger ones become 0.
    static constexpr float kTemplateLimit = 0.24f;
    // Op 1 keeps steps within this many beats; op 0 and setData 5 within kStepLimit.
    static constexpr float kEditLimit = 1.0f / 3.0f;
    static constexpr float kStepLimit = 1.0f;

    enum Parameter {
        kAccentDepth,
        kGrooveDepth,
        kDummy1,
        kDummy2,
        kAccentPattern,
        kGroovePattern,
        kAccentName,
        kGrooveName,
        kParameterCount
    };
    static constexpr int kPublicCount = 2;

    enum Code : uint32_t {
        kCodeGroove = 5,        // 64 bytes: the groove before depth
        kCodeAccentName = 6,    // text
        kCodeGrooveName = 7,    // text
        kCodeGrooveSteps = 9,   // 64 bytes, read only
        kCodeScaledGroove = 10, // 64 bytes, read only
        kCodeTemplate = 11,     // stored template bytes, write only
        kCodeBuiltin = 12,      // int 0..4, write only
        kCodeSixteenth = 13,    // int, read only
        kCodeEdit = 14,         // 20-byte edit, write only
    };
    static constexpr uint32_t kCodeUpdate = orb::fourCC("updt");
    static constexpr uint32_t kCodeNewGroove = orb::fourCC("nwgr");
    static constexpr uint32_t kCodeRunning = orb::fourCC("carp");

    // Edit (setData 14): {int32 op, int32 step, uint32 flags, float value, 4 spare bytes}.
    static constexpr int kEditBytes = 20;
    static constexpr uint32_t kEditAllSteps = 1u, kEditFine = 2u, kEditZero = 4u;

    // [main thread]
    MapleMasterGroove(kxDSP_Parent* parent, kxStreamInfo* streamInfo);

    // [any thread] Stores and notifies; GrooveDepth re-scales the groove and announces it.
    void setParameter(int index, float value) override;
    // [main thread] The messages above; true when the message was taken, false when it was refused
    // or changed nothing (a wrong size, a template index or step out of range, a template that does
    // not decode, a groove not within -1..1 in either byte order, an unknown code).
    bool setData(uint32_t code, const void* data, int size) override;
    // [main thread] The answers above; null with size 0 for a name not set and unknown codes.
    const void* getData(uint32_t code, int* size) override;

    const float* grooveSteps() const { return grooveSteps_; }
    const float* scaledGroove() const { return scaledGroove_; }
    const std::string& grooveName() const { return grooveName_; }
    bool edited() const { return edited_; }

private:
    bool applyBuiltin(int index);
    void applyTemplate(const ZxGrooveTemplate& t);
    bool edit(const uint8_t* bytes);
    // Raises (lowers) the steps after (before) each positive (negative) offset so that no
    // sixteenth moves past a neighbour within a beat; the fixed step (or -1) is left alone.
    void keepStepOrder(int fixed);
    // [main thread] scaledGroove_ = the steps scaled by the depth parameter.
    void scaleGroove();
    // Re-scales the groove by the depth (on the main thread only), tells the observers 'updt'
    // and the node above the patch 'nwgr'.
    void applyDepth();
    void grooveReplaced();

    float grooveSteps_[kSteps] = {};
    float scaledGroove_[kSteps] = {};
    float editOrigin_[kSteps] = {};
    float answer_[kSteps] = {};
    int32_t sixteenth_ = 0;
    std::string grooveName_;
    std::string accentName_;
    bool grooveNameSet_ = true;
    bool accentNameSet_ = false;
    bool edited_ = false;
};

kxDSP* createMapleMasterGroove(kxDSP_Parent* parent, kxStreamInfo* streamInfo);

} // namespace Orb::Zx
