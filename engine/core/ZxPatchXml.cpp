// Patch XML: building a patch from its document, writing it back, and reading and writing one
// part alone. Everything here runs on the main thread; the audio thread only ever sees the
// finished slot array.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/ZxInstance.h"
#include "engine/core/ZxLog.h"
#include "engine/core/ZxModuleRegistry.h"
#include "engine/core/ZxPatch.h"
#include "engine/core/ZxPatchXmlText.h"
#include "engine/core/ZxXml.h"
#include "framework/CLocale.h"
#include "framework/kxParameterType.h"

namespace Orb::Zx {

namespace {

// Untyped parameters in this section hold plain text; those in other sections are written and read
// as hex digits.
constexpr int32_t kSectionText = int32_t(orb::fourCC("text"));
// Caps hex data at 16,777,216 bytes, so the digit count stops at 33,554,432 however long the text
// is.
constexpr int kMaxHexBytes = 1 << 24;

using XmlTree = std::unique_ptr<ZxXmlNode>;

const char* orEmpty(const char* s) { return s ? s : ""; }

// The prefix of a source text per table, and what the reader skips before the number.
struct SourceTable {
    const char* format;
    int skip;
    int size;
    int offset; // written index = slot + offset
};
// Rows are picked by the kTable constants, so their order must follow those values. "Edit1" skips
// 4 characters, reads 1 and subtracts the offset 1 to give slot 0, while "CC1" has offset 0 and
// gives slot 1.
const SourceTable kSourceTables[ZxPatch::kTables] = {
    {"CC%d", 2, ZxPatch::kControllerSources, 0},
    {"Edit%d", 4, ZxPatch::kKnobs, 1},
    {"Keyswitch%d", 9, ZxPatch::kKeyswitches, 1},
    {"DrumPad%d", 7, ZxPatch::kDrumPads, 1},
    {"AutoLane%d", 8, ZxPatch::kLanes, 1},
};

// Reads "%d" after `skip` characters; false when the text is shorter or holds no number.
bool numberAfter(const char* text, int skip, int* out) {
    // strnlen keeps text + skip from passing the terminator. A text that is just the prefix gets
    // through this test, but then leaves scanC nothing to read as a number.
    if (!text || int(strnlen(text, size_t(skip))) < skip)
        return false;
    return orb::scanC(text + skip, "%d", out) == 1;
}

// Upper-case hexadecimal digit pairs; any other character reads as 0.
int hexNibble(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return 0;
}

} // namespace

// ---- shared text helpers

bool zxSameName(const char* a, const char* b) {
    // Null matches nothing, not even another null, so callers can pass an absent name or value and
    // simply get false.
    if (!a || !b)
        return false;
    // Folds A to Z alone, whatever the locale. The inequality test comes before the end test, so a
    // shorter text fails at its own terminator and the loop stays inside both strings.
    for (;; ++a, ++b) {
        char x = *a, y = *b;
        if (x >= 'A' && x <= 'Z')
            x = char(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = char(y - 'A' + 'a');
        if (x != y)
            return false;
        if (!x)
            return true;
    }
}

void zxTrimmedFloat(char* out, int size, float v) {
    orb::formatC(out, size, "%.8f", double(v));
    int n = int(strnlen(out, size_t(size)));
    while (n > 3 && out[n - 1] == '0')
        out[--n] = 0;
}

ZxXmlNode* zxAddFloat(ZxXmlNode* parent, int flags, const char* name, float v) {
    // The largest float needs 39 digits, a point, 8 decimals, a sign and the terminator, 50
    // characters in all.
    char text[64];
    zxTrimmedFloat(text, int(sizeof text), v);
    return parent->addChild(flags | kZxXmlAppend, name, "%s", text);
}

// ---- reading

void ZxPatch::setKeyswitchStartNote(int note) {
    const kxParameterInfo* info = zxPatchParameterTable() + kPatchKeyswitchStartNote;
    // Notes at or beyond the ends map to exactly 0 and 1. Without a parameter type, note 60
    // becomes 60 / 127, about 0.472; with one, its fromIndex decides the value between the ends.
    float v = note <= 0 ? 0.0f : note >= 127 ? 1.0f : float(note) / 127.0f;
    if (info->type)
        v = note <= 0 ? 0.0f : note >= 127 ? 1.0f : info->type->fromIndex(note);
    setParameter(kPatchKeyswitchStartNote, v);
}

// Finds the parameter named by the node and sets it from the node's text. The hint holds the last
// index found and the search starts one past it, which suits documents written in index order: -1
// starts at 0, and a match at 4 makes the next search start at 5. False means the name was not
// found or the data was refused; callers log such elements as ignored.
bool ZxPatch::setParameterByName(ZxPartEntry* entry, const ZxXmlNode* node, int* hint, kxDSP* part) {
    if (!node || !part || !node->name)
        return false;
    const int start = hint ? *hint + 1 : 0;
    const int index = part->findParameterIndex(node->name, start);
    if (index < 0)
        return false;
    if (hint)
        *hint = index;
    const kxParameterInfo* info = part->getParameterInfo(index);
    if (!info)
        return false;
    const char* text = node->value;
    // A typed parameter takes a normalised number; one without a type takes raw data through
    // setData further down.
    if (const kxParameterType* type = info->type) {
        float v = info->defaultValue;
        int32_t count = 0;
        // Three text forms, the same three that writeParameters produces: a value's name when the
        // type lists its values, an integer index when it has steps but no list, and otherwise a
        // decimal number.
        if (type->getStepCount() != 0 && type->getValueList(&count) && count > 0) {
            v = type->fromText(text, v);
        } else if (type->getStepCount() != 0) {
            // Missing or non-numeric text selects index 0 here, not the parameter's default.
            int i = 0;
            if (!text || orb::scanC(text, "%d", &i) != 1)
                i = 0;
            v = type->fromIndex(i);
        } else {
            ZxXmlNode::parseFloat(text, &v);
        }
        // Values from outside stay inside the normalised range every type expects.
        v = std::clamp(v, 0.0f, 1.0f);
        if (part == this) {
            setParameter(index, v); // keeps the base value and adds the Relative offsets itself
        } else if (entry && entry->node == part) {
            // The base is what writeParameters saves while Relative assignments are attached, so
            // it has to follow the value just read. The checks keep the index within the public
            // parameters and within the entry's own array.
            if (index < part->getParameterCount(false) && entry->values && index < entry->partParameterCount)
                entry->values[index].base = v;
            setPartEntryParameter(entry, uint32_t(index), v);
        } else {
            part->setParameter(index, v);
        }
        zxLog(kZxLogParameters, "  %s = %s (%.4f)", node->name, orEmpty(text), double(v));
        return true;
    }
    bool accepted;
    if (info->section == kSectionText) {
        // The length passed on counts the terminator, so an empty text arrives as one zero byte.
        const char* t = orEmpty(text);
        accepted = part->setData(uint32_t(index), t, int(std::strlen(t)) + 1);
    } else {
        // Two digits make one byte and an odd last digit is dropped: "7F" gives 7 << 4 | 15 = 127,
        // and "7F0" gives that same single byte. No text at all gives a size of 0.
        const size_t digits = text ? strnlen(text, size_t(kMaxHexBytes) * 2) : 0;
        std::vector<uint8_t> bytes(digits / 2);
        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = uint8_t(hexNibble(text[2 * i]) << 4 | hexNibble(text[2 * i + 1]));
        accepted = part->setData(uint32_t(index), bytes.data(), int(bytes.size()));
    }
    if (!accepted)
        return false;
    zxLog(kZxLogParameters, "  %s = %s", node->name, orEmpty(text));
    return true;
}

// Reads one ZxAssign element aimed at entry. The children are collected first and judged after the
// loop, so their order does not matter. The result is an assignment added to a source's chain, a
// name given to a source, or a logged failure; the unique_ptr frees the object in the last two
// cases.
void ZxPatch::readAssignment(const ZxXmlNode* element, ZxPartEntry* entry, bool markInactive) {
    if (!element || !entry || !entry->node)
        return;
    auto a = std::make_unique<ZxAssignment>();
    a->destination = entry;
    a->destinationId = ZxAssignment::kNoDestination;
    int table = -1, slot = -1;
    const char* name = nullptr;
    const char* sourceText = "";
    const char* destText = "";
    // The patch's own entry resolves "Mute" differently from a part's entry and is logged without
    // indentation.
    const bool ownEntry = entry == &ownEntry_;
    for (const ZxXmlNode* c = element->firstChild; c; c = c->nextSibling) {
        const char* v = c->value;
        if (zxSameName(c->name, "Source")) {
            sourceText = orEmpty(v);
            // Cleared first, so that a repeated Source with bad text does not leave the earlier
            // one in force.
            table = slot = -1;
            int t = -1;
            if (v && v[0]) {
                // The second letter alone tells the prefixes apart: CC, Edit, Keyswitch, DrumPad,
                // AutoLane. It is compared case-sensitively, and the test of v[0] ensures that
                // v[1] is at worst the terminator.
                switch (v[1]) {
                case 'C': t = kTableControllers; break;
                case 'd': t = kTableKnobs; break;
                case 'e': t = kTableKeyswitches; break;
                case 'r': t = kTableDrumPads; break;
                case 'u': t = kTableLanes; break;
                default: break;
                }
            }
            int n = 0;
            if (t >= 0 && numberAfter(v, kSourceTables[t].skip, &n)) {
                // Turns the written number into a slot: "Edit1" gives 0, while "Edit0" gives -1
                // and leaves the table unset, so the element cannot become an assignment.
                n -= kSourceTables[t].offset;
                if (n >= 0 && n < kSourceTables[t].size)
                    table = t, slot = n;
            }
        } else if (zxSameName(c->name, "Dest")) {
            destText = orEmpty(v);
            int index = -1;
            // For a part, "Mute" means the entry's mute before any parameter of that name. For the
            // patch, its own parameter is looked up first and kMuteId is just the fallback. "Solo"
            // comes after the parameter lookup in both cases.
            if (!ownEntry && zxSameName(v, "Mute")) {
                a->destinationId = kMuteId;
            } else if (v && (index = entry->node->findParameterIndex(v, 0)) >= 0) {
                a->destinationId = uint32_t(index);
            } else if (zxSameName(v, "Mute")) {
                a->destinationId = kMuteId;
            } else if (zxSameName(v, "Solo")) {
                a->destinationId = kSoloId;
            } else {
                a->destinationId = ZxAssignment::kNoDestination;
            }
        } else if (zxSameName(c->name, "Name")) {
            name = v;
        } else if (zxSameName(c->name, "Mode")) {
            // The first letter decides the mode, except for T, where "Tr" is the trigger and
            // anything else the toggle. Missing or unknown text gives linear, so a new mode name
            // needs a distinct letter or a similar second test.
            int mode = ZxAssignment::kLinear;
            switch (v ? v[0] : 0) {
            case 'C': mode = ZxAssignment::kCurrent; break;
            case 'D': mode = ZxAssignment::kDrumPad; break;
            case 'G': mode = ZxAssignment::kGlide; break;
            case 'H': mode = ZxAssignment::kHeld; break;
            case 'P': mode = ZxAssignment::kProportional; break;
            case 'R': mode = ZxAssignment::kRelative; break;
            case 'S': mode = ZxAssignment::kSwitch; break;
            case 'T': mode = v[1] == 'r' ? ZxAssignment::kTrigger : ZxAssignment::kToggle; break;
            case 'V': mode = ZxAssignment::kVelocity; break;
            default: break;
            }
            a->mode = mode;
        } else if (zxSameName(c->name, "Min")) {
            ZxXmlNode::parseFloat(v, &a->min);
        } else if (zxSameName(c->name, "Max")) {
            ZxXmlNode::parseFloat(v, &a->max);
        } else if (zxSameName(c->name, "SourceValue")) {
            float source = a->sourceValue;
            ZxXmlNode::parseFloat(v, &source);
            a->sourceValue = source;
        } else if (zxSameName(c->name, "Active")) {
            a->active = c->boolValue() ? 1 : 0;
        }
    }
    // Lane assignments get 0.5 whatever SourceValue the element held, which is why this stands
    // after the loop.
    if (table == kTableLanes)
        a->sourceValue = 0.5f;
    // Drum pad elements are written without a Dest. Setting the destination here gives them a
    // valid one, so they pass the test below instead of being taken for a name or a failure.
    if (table == kTableDrumPads) {
        a->mode = ZxAssignment::kDrumPad;
        a->destinationId = 0;
    }
    const char* prefix = ownEntry ? "" : "  ";
    if (a->destinationId != ZxAssignment::kNoDestination && table >= 0) {
        // With markInactive, an assignment arrives switched off, unless its source is a controller
        // whose chain is still empty: that one keeps the state it was read with.
        if (markInactive && (table != kTableControllers || assignmentChain(table, slot)))
            a->active = 0;
        // The chain owns the assignment once addAssignment accepts it, so the unique_ptr must let
        // go first. On refusal it is still ours to delete.
        ZxAssignment* raw = a.release();
        if (!addAssignment(table, slot, raw))
            delete raw;
        zxLog(kZxLogParameters, "%s  Assign %s to %s%s", prefix, sourceText, destText, "");
        return;
    }
    // A Source with a Name but no usable destination just names that source; getState writes such
    // elements for named sources. Lanes and drum pads have no name arrays, so they fall through to
    // the failure log.
    if (a->destinationId == ZxAssignment::kNoDestination && name && table >= 0 &&
        (table == kTableControllers || table == kTableKnobs || table == kTableKeyswitches)) {
        ZxAssignment** head = table == kTableControllers ? &controllers_[slot]
                              : table == kTableKnobs     ? &knobs_[slot]
                                                         : &keyswitches_[slot];
        // Naming a source drops the default assignment it started with. The head is unlinked
        // before the chain is retired, so a new walk from the head no longer finds it; it is
        // retired and not deleted here because an earlier walk may still be on it.
        if (*head && (*head)->isUntouchedDefault()) {
            ZxAssignment* defaults = *head;
            zxPublishLink(*head, nullptr);
            retireChain(defaults);
        }
        ZxOwnedString& names = table == kTableControllers ? controllerNames_[slot]
                               : table == kTableKnobs     ? knobNames_[slot]
                                                          : keyNames_[slot];
        names.assign(name, 0);
        zxLog(kZxLogParameters, "  %s name = %s", sourceText, name);
        return;
    }
    zxLog(kZxLogAlways, "%s  Assign %s to %s%s", prefix, sourceText, destText, " - failed!");
}

// Sets the current keyswitch parameter back to 0 when the selected keyswitch has neither an
// assignment nor a name. The range test must come first, since the setting is used as an array
// index.
void ZxPatch::clearKeyswitchWithoutName() {
    const int k = settings_.currentKeyswitch;
    if (k >= 0 && k < kKeyswitches && !keyswitches_[k] && !keyNames_[k].data())
        setParameter(kPatchCurrentKeyswitch, 0.0f);
}

// Loads a whole patch, or with parametersOnly just the patch's own parameters, names and
// assignments while its parts stay as they are. The document is parsed and its root name checked
// before anything changes, so a text that fails there leaves the patch as it was.
bool ZxPatch::setState(const char* xml, int length, bool parametersOnly, bool skipAssignments) {
    zxLog(kZxLogParameters, "patch setState:");
    if (!xml)
        return false;
    if (!parametersOnly && slots_.newest()) {
        zxLog(kZxLogAlways, "ZxPatch::setState should not be called if parts already exist!");
        return false;
    }
    XmlTree root(ZxXmlNode::parse(xml, length));
    if (!root || !zxSameName(root->name, "ZxPatch"))
        return false;

    // These eight values survive a parametersOnly load: they are read before the document and set
    // again after it, whatever the document says about them.
    static constexpr int kKept[] = {kPatchMute,   kPatchSolo,        kPatchLevel,   kPatchPan,
                                    kPatchOutputBus, kPatchMidiChannel, kPatchMidiBus, kPatchAutomationChannel};
    float kept[std::size(kKept)] = {};
    ZxPartSlot* array = nullptr;
    int capacity = 0, filled = 0;
    if (parametersOnly) {
        for (size_t i = 0; i < std::size(kKept); ++i)
            kept[i] = getParameter(kKept[i]);
        // Saved documents leave out public parameters that stand at their default. Without this
        // reset, such a parameter would keep its old value after the load.
        for (int i = 0; i <= kPatchSoloSafe; ++i)
            if (std::find(std::begin(kKept), std::end(kKept), i) == std::end(kKept))
                setParameter(i, zxPatchParameterTable()[i].defaultValue);
    } else {
        // Counting first fixes the array's size, so slot addresses given to parts in the loop
        // below do not move while it runs. The count is an upper bound, as some parts may fail to
        // be created.
        for (const ZxXmlNode* c = root->firstChild; c; c = c->nextSibling)
            if (!c->isAttribute && zxSameName(c->name, "ZxPart"))
                ++capacity;
        array = allocateSlotArray(capacity);
    }

    int hint = -1;
    for (const ZxXmlNode* c = root->firstChild; c; c = c->nextSibling) {
        const char* name = c->name ? c->name : "";
        if (!c->isAttribute && zxSameName(name, "ZxPart")) {
            if (parametersOnly || filled >= capacity)
                continue;
            ZxPartEntry* entry = nullptr;
            // filled advances only after a part was made, so a failed element's slot is used again
            // by the next one.
            ZxPartSlot& slot = array[filled];
            std::string id;
            bool haveId = false;
            const char* type = nullptr;
            const char* displayName = nullptr;
            const ZxXmlNode* a = c->firstChild;
            // Walks the leading attributes and stops at the first child element or attribute
            // without a value. The loop over parameters and assignments below carries on from the
            // same node.
            for (; a && a->isAttribute && a->value; a = a->nextSibling) {
                if (zxSameName(a->name, "Name")) {
                    displayName = a->value;
                } else if (zxSameName(a->name, "Type")) {
                    if (entry || type)
                        continue; // one part per element
                    type = a->value;
                    entry = newEntry(type);
                    if (!entry)
                        continue;
                    // The id may stand before or after Type. Before it there is no node to name
                    // yet, so the text waits in a string.
                    if (haveId)
                        entry->node->setName(id);
                    slot.entry = entry;
                    slot.owns = 1;
                    entry->node->setData(kCodeSlots, &slot, int(sizeof slot));
                    entry->node->setData(kCodeSettings, &settings_, int(sizeof settings_));
                } else if (zxSameName(a->name, "id")) {
                    if (entry)
                        entry->node->setName(a->value);
                    id = a->value;
                    haveId = true;
                } else if (zxSameName(a->name, "Mute") || zxSameName(a->name, "Solo")) {
                    // Ignored while no entry exists, so Mute and Solo count only after Type;
                    // buildPartElement writes them in that order.
                    if (entry)
                        setPartEntryParameter(entry, zxSameName(a->name, "Mute") ? kMuteId : kSoloId,
                                              a->boolValue() ? 1.0f : 0.0f);
                } else if (zxSameName(a->name, "Children")) {
                    int n = 0;
                    // Negative counts become 0 here. Counts that are too large are cut later by
                    // zxClampDescendants, when the number of parts made is known.
                    if (orb::scanC(a->value, "%d", &n) == 1)
                        slot.descendants = std::max(0, n);
                } else {
                    zxLog(kZxLogParameters, "  ignored attribute: %s = %s", orEmpty(a->name), a->value);
                }
            }
            if (!entry) {
                zxLog(kZxLogAlways, "  failed to create %s \"%s\"", orEmpty(type), orEmpty(displayName));
                zxLog(kZxLogAlways, " ");
                // A Children attribute may already have set the descendant count, which must not
                // leak into the next part that uses this slot.
                slot = ZxPartSlot{};
                continue;
            }
            if (displayName) {
                // The entry owns its name as a new[] array, so the old one is freed first;
                // delete[] accepts null.
                delete[] entry->name;
                entry->name = new char[std::strlen(displayName) + 1];
                std::strcpy(entry->name, displayName);
            }
            zxLog(kZxLogParameters, "  created %s \"%s\"", orEmpty(type), orEmpty(displayName));
            ++filled;
            // Each part counts its own parameters, so its search position starts afresh, apart
            // from the patch's hint.
            int partHint = -1;
            for (; a; a = a->nextSibling) {
                if (!a->isAttribute && zxSameName(a->name, "ZxAssign")) {
                    if (!skipAssignments)
                        readAssignment(a, entry, false);
                } else if (!setParameterByName(entry, a, &partHint, entry->node)) {
                    zxLog(kZxLogParameters, "  ignored: %s = %s", orEmpty(a->name), orEmpty(a->value));
                }
            }
            zxLog(kZxLogParameters, " ");
        } else if (zxSameName(name, "id")) {
            setName(orEmpty(c->value));
        } else if (!c->isAttribute && zxSameName(name, "ZxAssign")) {
            if (!skipAssignments)
                readAssignment(c, &ownEntry_, false);
        } else if (!c->isAttribute && zxSameName(name, "ZxSystem")) {
            for (const ZxXmlNode* s = c->firstChild; s; s = s->nextSibling) {
                int n = 0;
                if (zxSameName(s->name, "Debug")) {
                    // No value gives 0, a number gives that number, and text that is not a number
                    // gives 0xFFFF, which sets the low 16 bits of the mask.
                    n = !s->value ? 0 : orb::scanC(s->value, "%d", &n) == 1 ? n : 0xFFFF;
                    zxLogMask.store(n);
                    zxLog(kZxLogAlways, "  Enabled Zx debug text output (level %d)", n);
                } else if (zxSameName(s->name, "FactoryPatch") && s->value && orb::scanC(s->value, "%d", &n) == 1) {
                    const int setting = n == 1 ? ZxInstance::kKeyswitchStart : n == 2 ? ZxInstance::kKeyswitchDrums : -1;
                    // The master parameter is scaled to a note and rounded: 0.25 * 127 + 0.5 =
                    // 32.25, which becomes note 32. Numbers other than 1 and 2 select no setting
                    // and leave the start note alone.
                    if (setting >= 0 && instance_)
                        setKeyswitchStartNote(int(instance_->masterParameter(setting) * 127.0f + 0.5f));
                }
            }
        } else if (!std::strncmp(name, "CCName", 6) || !std::strncmp(name, "KnobName", 8) ||
                   !std::strncmp(name, "KeyName", 7)) {
            // The second letter separates the three prefixes: C in CCName, n in KnobName, e in
            // KeyName. Then "KnobName3" skips 8 characters, reads 3 and subtracts the offset to
            // give slot 2.
            const int table = name[1] == 'C' ? kTableControllers : name[1] == 'n' ? kTableKnobs : kTableKeyswitches;
            const int skip = table == kTableControllers ? 6 : table == kTableKnobs ? 8 : 7;
            int n = 0;
            if (!numberAfter(name, skip, &n))
                continue;
            n -= kSourceTables[table].offset;
            if (n < 0 || n >= kSourceTables[table].size)
                continue;
            const bool empty = !c->value || !c->value[0];
            // An empty key name stores nothing. It resets the current keyswitch when that is the
            // one named and no assignment read so far uses it, so the order of elements matters
            // here.
            if (table == kTableKeyswitches && empty) {
                if (!keyswitches_[n] && settings_.currentKeyswitch == n)
                    setParameter(kPatchCurrentKeyswitch, 0.0f);
                continue;
            }
            if (empty)
                continue;
            ZxOwnedString& names = table == kTableControllers ? controllerNames_[n]
                                   : table == kTableKnobs     ? knobNames_[n]
                                                              : keyNames_[n];
            names.assign(c->value, 0);
        } else if (!setParameterByName(&ownEntry_, c, &hint, this)) {
            zxLog(kZxLogParameters, "  ignored: %s = %s", name, orEmpty(c->value));
        }
    }

    if (parametersOnly) {
        for (size_t i = 0; i < std::size(kKept); ++i)
            setParameter(kKept[i], kept[i]);
        return true;
    }
    // The final array holds the parts that were made; each subtree stays inside its parent's.
    ZxPartSlot* fresh = allocateSlotArray(filled);
    // Moves the entries over. Both arrays point at the same entries for a moment, so ownership is
    // taken from the old slots before that array is freed, which then deletes no entry and needs
    // no deleter.
    for (int i = 0; i < filled; ++i) {
        fresh[i].entry = array[i].entry;
        fresh[i].descendants = array[i].descendants;
        array[i].owns = 0;
    }
    freeSlotArray(array, nullptr);
    zxClampDescendants(fresh, filled);
    // The parts were told of slots in the working array, which is gone now. They must learn their
    // final slots before publishSlots lets the audio thread reach them.
    for (int i = 0; i < filled; ++i)
        fresh[i].entry->node->setData(kCodeSlots, &fresh[i], int(sizeof(ZxPartSlot)));
    partCount_ = filled;
    // A patch without parts publishes nothing, so newest() stays null and a later full load is
    // still accepted.
    if (filled > 0)
        publishSlots(fresh);
    else
        freeSlotArray(fresh, nullptr);
    tuningChanged();
    return true;
}

// ---- writing

void ZxPatch::writeParameters(ZxXmlNode* element, ZxPartEntry* entry, bool all) {
    kxDSP* node = entry->node;
    const int total = node->getParameterCount(true);
    const int publicCount = node->getParameterCount(false);
    for (int i = 0; i < total; ++i) {
        const kxParameterInfo* info = node->getParameterInfo(i);
        if (!info || !info->id)
            continue;
        // With Relative assignments attached, the node's value includes their offsets. Saving the
        // base keeps those offsets out of the document, where they would be added again after
        // loading. Such a parameter is written even when its base equals the default.
        const bool relative = i < entry->partParameterCount && entry->values && entry->values[i].relatives;
        const float value = relative ? float(entry->values[i].base) : node->getParameter(i);
        if (i < publicCount && !relative && !all && value == info->defaultValue)
            continue;
        const kxParameterType* type = info->type;
        if (type) {
            int32_t count = 0;
            char text[kxParameterTextSize + 8];
            if (type->getStepCount() != 0 && type->getValueList(&count) && count > 0) {
                type->toText(text, int(sizeof text), value);
                element->addChild(kZxXmlAppend, info->id, "%s", text);
            } else if (type->getStepCount() != 0) {
                element->addChild(kZxXmlAppend, info->id, "%d", int(type->toIndex(value)));
            } else {
                zxAddFloat(element, 0, info->id, value);
            }
            continue;
        }
        int size = 0;
        const auto* data = static_cast<const char*>(node->getData(uint32_t(i), &size));
        // Absent data normally leaves no trace; with all, an element without a value still shows
        // that the parameter exists.
        if (!data || size <= 0) {
            if (all)
                element->addChild(kZxXmlAppend, info->id, nullptr);
            continue;
        }
        if (info->section == kSectionText) {
            // The data may fill its size without a terminator, so the length is bounded before a
            // string is made.
            const std::string text(data, strnlen(data, size_t(size)));
            element->addChild(kZxXmlAppend, info->id, "%s", text.c_str());
        } else {
            static constexpr char kDigits[] = "0123456789ABCDEF";
            std::string hex(size_t(size) * 2, '0');
            for (int b = 0; b < size; ++b) {
                // The cast to uint8_t matters where char is signed: byte 0xF0 would otherwise
                // shift to a negative index. The digits are upper case because hexNibble reads
                // lower-case letters as 0.
                hex[size_t(b) * 2] = kDigits[uint8_t(data[b]) >> 4];
                hex[size_t(b) * 2 + 1] = kDigits[uint8_t(data[b]) & 15];
            }
            element->addChild(kZxXmlAppend, info->id, "%s", hex.c_str());
        }
    }
}

// Searches the chains of all source tables for assignments aimed at this entry, so each part's
// element carries its own. Untouched defaults are left out.
void ZxPatch::writeAssignments(ZxXmlNode* element, const ZxPartEntry* entry) {
    for (int t = 0; t < kTables; ++t) {
        for (int s = 0; s < kSourceTables[t].size; ++s) {
            for (const ZxAssignment* a = assignmentChain(t, s); a; a = a->next) {
                if (a->destination != entry || a->isUntouchedDefault())
                    continue;
                ZxXmlNode* x = element->addChild(kZxXmlAppend, "ZxAssign", nullptr);
                x->addChild(kZxXmlAttribute | kZxXmlAppend, "Source", kSourceTables[t].format,
                            s + kSourceTables[t].offset);
                if (t != kTableDrumPads) {
                    const char* dest = nullptr;
                    // The mute and solo ids are tested first because they stand for the entry's
                    // switches and not for a parameter index.
                    if (a->destinationId == kMuteId)
                        dest = "Mute";
                    else if (a->destinationId == kSoloId)
                        dest = "Solo";
                    else if (const kxParameterInfo* info =
                                 entry->node ? entry->node->getParameterInfo(int(a->destinationId)) : nullptr)
                        dest = info->id;
                    if (dest)
                        x->addChild(kZxXmlAttribute | kZxXmlAppend, "Dest", "%s", dest);
                }
                // Values left out from here on are those a new ZxAssignment must start with,
                // because readAssignment changes a field only when its element is present.
                if (a->min != 0.0f)
                    zxAddFloat(x, kZxXmlAttribute, "Min", a->min);
                if (a->max != 1.0f)
                    zxAddFloat(x, kZxXmlAttribute, "Max", a->max);
                if (!a->active)
                    x->addChild(kZxXmlAttribute | kZxXmlAppend, "Active", "0");
                if (a->mode != ZxAssignment::kLinear)
                    x->addChild(kZxXmlAttribute | kZxXmlAppend, "Mode", "%s", ZxAssignment::modeName(a->mode));
                // The comparison covers kCurrent and all modes numbered after it, so where a new
                // mode is placed in the enumeration decides whether its source value is saved.
                if (a->mode == ZxAssignment::kRelative || a->mode >= ZxAssignment::kCurrent)
                    zxAddFloat(x, kZxXmlAttribute, "SourceValue", a->sourceValue);
            }
        }
    }
}

// Builds a part's element in two forms. Under a parent it belongs to a patch and carries Mute,
// Solo and Children; without one it is a document root with a Version, and the caller owns it.
ZxXmlNode* ZxPatch::buildPartElement(ZxXmlNode* parent, int, const ZxPartSlot& s, bool all) {
    ZxPartEntry* e = s.entry;
    ZxXmlNode* x = parent ? parent->addChild(kZxXmlAppend, "ZxPart", nullptr) : new ZxXmlNode;
    if (!parent) {
        x->init("ZxPart", nullptr, 0);
        x->addChild(kZxXmlAttribute | kZxXmlAppend, "Version", "1.0");
    }
    x->addChild(kZxXmlAttribute | kZxXmlAppend, "Type", "%s", orEmpty(e->typeName));
    if (e->name)
        x->addChild(kZxXmlAttribute | kZxXmlAppend, "Name", "%s", e->name);
    if (parent) {
        // Read from the base value, so a Relative offset on mute or solo is not saved as a switch
        // setting.
        if (e->values && e->values[e->muteIndex()].base >= 0.5f)
            x->addChild(kZxXmlAttribute | kZxXmlAppend, "Mute", "On");
        if (e->values && e->values[e->soloIndex()].base >= 0.5f)
            x->addChild(kZxXmlAttribute | kZxXmlAppend, "Solo", "On");
        if (s.descendants > 0)
            x->addChild(kZxXmlAttribute | kZxXmlAppend, "Children", "%d", int(s.descendants));
    }
    // The attributes have to be complete before parameters are added, since setState stops looking
    // for attributes at the first child element.
    const std::string id = e->node->getName();
    if (!id.empty())
        x->addChild(kZxXmlAttribute | kZxXmlAppend, "id", "%s", id.c_str());
    writeParameters(x, e, all);
    writeAssignments(x, e);
    return x;
}

// The text returned belongs to the patch and lasts until the next call, which frees it at once.
const char* ZxPatch::getState(int* length) {
    stateText_.reset();
    ZxXmlNode root;
    root.init("ZxPatch", nullptr, 0);
    root.addChild(kZxXmlAttribute | kZxXmlAppend, "Version", "1.0");
    const std::string id = getName();
    if (!id.empty())
        root.addChild(kZxXmlAttribute | kZxXmlAppend, "id", "%s", id.c_str());
    // Uses the newest array, so an edit the audio thread has not adopted yet is already saved.
    if (ZxPartSlot* a = slots_.newest())
        for (int i = 0; i < partCount_ && a[i].entry; ++i)
            buildPartElement(&root, i, a[i], false);
    writeParameters(&root, &ownEntry_, false);
    writeAssignments(&root, &ownEntry_);
    // Writes a source's name as a ZxAssign without a Dest, the form readAssignment takes for
    // naming. These follow the real assignments, so on reading, the source's chain is already
    // filled when its name arrives.
    auto nameOnly = [&](const char* format, int index, const ZxOwnedString& name) {
        if (!name.data() || name.length() <= 0)
            return;
        const std::string text(name.data(), strnlen(name.data(), size_t(name.length())));
        ZxXmlNode* x = root.addChild(kZxXmlAppend, "ZxAssign", nullptr);
        x->addChild(kZxXmlAttribute | kZxXmlAppend, "Source", format, index);
        x->addChild(kZxXmlAttribute | kZxXmlAppend, "Name", "%s", text.c_str());
    };
    for (int i = 0; i < kControllerSources; ++i)
        nameOnly("CC%d", i, controllerNames_[i]);
    for (int i = 0; i < kKnobs; ++i)
        nameOnly("Edit%d", i + 1, knobNames_[i]);
    for (int i = 0; i < kKeyswitches; ++i)
        nameOnly("Keyswitch%d", i + 1, keyNames_[i]);
    int n = 0;
    stateText_.reset(ZxXmlNode::write(&root, &n, "UTF-8"));
    if (length)
        *length = n;
    return stateText_.get();
}

// The caller owns the returned text. The length is zeroed first, so a bad slot gives null and 0.
char* ZxPatch::getPartState(int slot, int* length, bool all) {
    if (length)
        *length = 0;
    ZxPartSlot* s = slotFor(slot);
    if (!s)
        return nullptr;
    XmlTree root(buildPartElement(nullptr, slot, *s, all));
    return ZxXmlNode::write(root.get(), length, "UTF-8");
}

// ---- one part

ZxPartSlot* ZxPatch::slotFor(int slot) const {
    // The pointer leads into the newest array, which the next published edit replaces, so it must
    // not be kept across edits.
    ZxPartSlot* a = slots_.newest();
    if (!a || slot < 0 || slot >= partCount_ || !a[slot].entry || !a[slot].entry->node)
        return nullptr;
    return &a[slot];
}

void ZxPatch::resetPartEntry(ZxPartEntry* entry) {
    kxDSP* node = entry->node;
    node->resetParameters();
    // The node has reset itself; passing each typed value through setPartEntryParameter takes the
    // reset along the same route as a value read from a document. Untyped data has no such value
    // and is skipped.
    for (int i = 0; i < entry->partParameterCount; ++i) {
        const kxParameterInfo* info = node->getParameterInfo(i);
        if (info && info->type)
            setPartEntryParameter(entry, uint32_t(i), node->getParameter(i));
    }
}

void ZxPatch::applyPartXml(ZxPartEntry* entry, const ZxXmlNode* root, bool applyId, bool readAssignments,
                           bool markInactive) {
    // A part document leaves out public parameters at their default, so the reset comes first and
    // a missing element then means the default.
    resetPartEntry(entry);
    int hint = -1;
    for (const ZxXmlNode* c = root->firstChild; c; c = c->nextSibling) {
        if (c->isAttribute) {
            if (applyId && zxSameName(c->name, "id"))
                entry->node->setName(orEmpty(c->value));
            zxLog(kZxLogParameters, "  %s = %s", orEmpty(c->name), orEmpty(c->value));
        } else if (zxSameName(c->name, "ZxAssign")) {
            if (readAssignments)
                readAssignment(c, entry, markInactive);
        } else if (!setParameterByName(entry, c, &hint, entry->node)) {
            zxLog(kZxLogParameters, "  ignored: %s = %s", orEmpty(c->name), orEmpty(c->value));
        }
    }
}

namespace {
// The Type and Name attributes among the root's leading attributes.
void leadingTypeAndName(const ZxXmlNode* root, const char** type, const char** name) {
    *type = *name = nullptr;
    // The first of each attribute wins. Both results point into the tree and are valid only as
    // long as root lives.
    for (const ZxXmlNode* a = root->firstChild; a && a->isAttribute && a->value; a = a->nextSibling) {
        if (!*type && zxSameName(a->name, "Type"))
            *type = a->value;
        else if (!*name && zxSameName(a->name, "Name"))
            *name = a->value;
    }
}
} // namespace

// Returns the parsed tree, which the caller must delete, or null with both texts null when parsing
// fails or the root is not a ZxPart.
ZxXmlNode* zxParsePartDocument(const char* xml, int length, const char** type, const char** name) {
    *type = *name = nullptr;
    if (!xml)
        return nullptr;
    ZxXmlNode* root = ZxXmlNode::parse(xml, length);
    if (!root || !zxSameName(root->name, "ZxPart")) {
        delete root;
        return nullptr;
    }
    leadingTypeAndName(root, type, name);
    return root;
}

ZxPartSlot* ZxPatch::matchPartDocument(int slot, const char* xml, int length, bool rename,
                                        std::unique_ptr<ZxXmlNode>& root) {
    ZxPartSlot* s = slotFor(slot);
    const char *type, *name;
    root.reset(zxParsePartDocument(xml, length, &type, &name));
    // All checks come before the rename, so a document for another type of part changes nothing.
    // Types are compared with strcmp and must match in case, unlike element names.
    if (!s || !root || !type || std::strcmp(type, orEmpty(s->entry->typeName)) != 0)
        return nullptr;
    if (rename && name)
        setPartName(slot, name);
    return s;
}

// Parameters missing from the document go to their defaults, because applyPartXml resets the part
// first. setPartState below leaves them as they are.
bool ZxPatch::mergePartState(int slot, const char* xml, int length, bool rename, bool applyId, bool readAssignments) {
    XmlTree root;
    ZxPartSlot* s = matchPartDocument(slot, xml, length, rename, root);
    if (!s)
        return false;
    applyPartXml(s->entry, root.get(), applyId, readAssignments, false);
    return true;
}

// Sets just the parameters the document holds, without a reset, and passes over its assignments.
// The id is applied together with the name, under rename.
bool ZxPatch::setPartState(int slot, const char* xml, int length, bool rename) {
    XmlTree root;
    ZxPartSlot* s = matchPartDocument(slot, xml, length, rename, root);
    if (!s)
        return false;
    ZxPartEntry* entry = s->entry;
    int hint = -1;
    for (const ZxXmlNode* c = root->firstChild; c; c = c->nextSibling) {
        if (c->isAttribute) {
            // Testing for ZxAssign first keeps assignments from being looked up as parameters and
            // logged as ignored.
            if (rename && zxSameName(c->name, "id"))
                entry->node->setName(orEmpty(c->value));
        } else if (!zxSameName(c->name, "ZxAssign") && !setParameterByName(entry, c, &hint, entry->node)) {
            zxLog(kZxLogParameters, "  ignored: %s = %s", orEmpty(c->name), orEmpty(c->value));
        }
    }
    return true;
}

} // namespace Orb::Zx
