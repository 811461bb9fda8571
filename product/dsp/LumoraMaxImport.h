#pragma once
// Patches of the older edition of the instrument: 836-byte files of 209 little-endian floats in
// one folder. This class lists the folder, reads and validates a file and converts its values to
// the current parameters; LumoraMax applies them.
#include <array>
#include <string>
#include <vector>

class LumoraMaxImport {
public:
    static constexpr int kMaxPatches = 1000;
    static constexpr int kNameSize = 64; // bytes per name, terminator included
    static constexpr int kFloatCount = 209;
    static constexpr int kFileSize = kFloatCount * 4; // 836
    static constexpr int kPartOffset = 96;            // legacy index of part B's first value
    static constexpr int kDoublingValue = 192;
    static constexpr int kPolyphonyValue = 193;

    using Values = std::array<float, kFloatCount>;

    // One step of applying a converted patch: parameter P of part A gets values[legacyIndex],
    // P + 94 gets values[96 + legacyIndex].
    struct Assignment {
        int legacyIndex;
        int parameter;
    };

    // The folder of older patches: the settings key "LegacyPatchFolder" when set, else the
    // installed default. Ends with '/'.
    // [main thread]
    static std::string legacyFolder();
    // Overrides the folder for this process (tests, hosts with another layout); an empty text
    // returns to the setting.
    // [main thread]
    static void setLegacyFolderOverride(const std::string& folder);

    // Lists the regular files of `folder` in name order without regard to case. Names that do not
    // fit a 64-byte slot are skipped; at most 1000 names are kept (the first 1000 in order).
    // A missing folder gives an empty list. Count and index become 0 first.
    // [main thread]
    void list(const std::string& folder);
    int count() const { return count_; }
    int index() const { return index_; }
    // [main thread] Name in slot i (0..count-1), null outside.
    const char* name(int i) const;
    // [main thread] Moves to the next name (wrapping) when `next`; false with an empty list.
    bool select(bool next);

    // Reads a file into `out`: false (out untouched) when it cannot be opened, is not exactly
    // 836 bytes or holds a value that is not a finite number. Values are clamped into 0..1.
    // [main thread]
    static bool readPatch(const std::string& path, Values& out);

    // Converts list values, quad detunes and finetunes of both parts in place.
    // [any thread]
    static void convert(Values& values);

    // The parameters a converted patch sets, in order of application.
    // [any thread]
    static const std::vector<Assignment>& assignments();

    // The patch name a file name gives: without its first 6 and last 4 characters; empty for a
    // name of 10 characters or fewer.
    // [any thread]
    static std::string patchName(const std::string& fileName);

    // The finetune of the older +-7 semitone squared scale on the current +-12 semitone scale.
    // [any thread]
    static float convertLegacyFineTune(float value);

private:
    int count_ = 0;
    int index_ = 0;
    std::vector<std::array<char, kNameSize>> names_;
};
