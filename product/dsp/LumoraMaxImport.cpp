/*
 * Turns patch files of the older edition into values that the current parameters accept. The
 * folder comes from an override, a stored setting or a fixed default; listing it fills the name
 * slots that selection then steps through. Reading a file yields floats clamped to 0..1,
 * conversion rescales some of them in place, and the assignment table says which parameter takes
 * which value. Conversion must run exactly once per read, since a second pass would halve and
 * remap values again. The folder override is shared by all instances and guarded by a mutex.
 */
#include "product/dsp/LumoraMaxImport.h"

#include "product/dsp/LumoraMaxMapping.h"
#include "product/dsp/LumoraMaxState.h"

#include <QSettings>
#include <QString>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>
#include <strings.h>

namespace fs = std::filesystem;

namespace {

// Where the older edition installed its patches, in the form of this platform.
constexpr const char* kDefaultLegacyFolder = "/usr/lib/vst/Lumora8000/patchesV2/";
constexpr const char* kLegacyFolderKey = "LegacyPatchFolder";

std::mutex g_folderMutex;
std::string g_folderOverride;

std::string withSlash(std::string folder) {
    // An empty text stays empty, because a lone "/" would count as an override and clearing it
    // would no longer work.
    if (!folder.empty() && folder.back() != '/')
        folder.push_back('/');
    return folder;
}

// Name order without regard to case; names equal but for case keep their byte order.
struct CaseInsensitiveLess {
    bool operator()(const std::string& a, const std::string& b) const {
        const int c = strcasecmp(a.c_str(), b.c_str());
        // The byte-order tie-break keeps "Pad" and "pad" distinct; without it the set in list()
        // would drop one of them.
        return c != 0 ? c < 0 : a < b;
    }
};

// Replaces a legacy list value by the current list position of the item it named.
template <size_t N> void remapList(float& value, const int (&items)[N], int currentSteps) {
    constexpr int legacySteps = int(N) - 1;
    // Rounds to the nearest legacy step. With the 7 items of kModDestItems, 0.5 gives j = int(3.5)
    // = 3, item 5, and with 9 current steps the result is 5/9.
    const int j = std::min(legacySteps, int(float(legacySteps) * value + 0.5f));
    value = float(items[std::max(j, 0)]) / float(currentSteps);
}

constexpr int kModDestItems[] = {0, 1, 4, 5, 6, 7, 3};
constexpr int kEnvDestItems[] = {1, 3, 4, 5, 6, 7, 8, 9, 10, 11};
constexpr int kSyncItems[] = {0, 2};

std::vector<LumoraMaxImport::Assignment> buildAssignments() {
    std::vector<LumoraMaxImport::Assignment> a;
    a.push_back({0, 0}); // the first value is applied twice
    for (int k = 0; k <= 35; ++k)
        a.push_back({k, k});
    a.push_back({37, 37});
    a.push_back({38, 38});
    for (int k = 40; k <= 53; ++k)
        a.push_back({k, k});
    a.push_back({54, 56});
    a.push_back({55, 57});
    // From here legacy and current numbering differ: legacy 56 sets parameter 60, and for part B
    // value 152 sets parameter 154. Parameters that no entry names, such as 36, 39, 54 and 55, are
    // not set from the patch.
    for (int k = 56; k <= 65; ++k)
        a.push_back({k, k + 4});
    a.push_back({67, 71});
    for (int k = 71; k <= 73; ++k)
        a.push_back({k, k + 1});
    for (int k = 77; k <= 88; ++k)
        a.push_back({k, k - 2});
    return a;
}

} // namespace

std::string LumoraMaxImport::legacyFolder() {
    {
        std::lock_guard<std::mutex> lock(g_folderMutex);
        if (!g_folderOverride.empty())
            return g_folderOverride;
    }
    const QSettings settings("Orbisonic", "LumoraMax");
    const QString folder = settings.value(kLegacyFolderKey).toString();
    if (!folder.isEmpty())
        return withSlash(folder.toStdString());
    return kDefaultLegacyFolder;
}

void LumoraMaxImport::setLegacyFolderOverride(const std::string& folder) {
    std::lock_guard<std::mutex> lock(g_folderMutex);
    g_folderOverride = withSlash(folder);
}

void LumoraMaxImport::list(const std::string& folder) {
    count_ = 0;
    index_ = 0;
    names_.clear();
    // Keep only the first kMaxPatches names in order, whatever the size of the folder.
    std::set<std::string, CaseInsensitiveLess> sorted;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec)
        return;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec)
            break;
        // A separate error code lets one unreadable entry be skipped without ending the whole
        // listing.
        std::error_code typeError;
        if (!it->is_regular_file(typeError) || typeError)
            continue;
        std::string name = it->path().filename().string();
        if (name.empty() || name.size() >= size_t(kNameSize))
            continue;
        sorted.insert(std::move(name));
        // Dropping the last name after each insertion keeps memory bounded and leaves the first
        // names in order.
        if (sorted.size() > size_t(kMaxPatches))
            sorted.erase(std::prev(sorted.end()));
    }
    names_.reserve(sorted.size());
    for (const std::string& name : sorted) {
        // Zero-filled, so the copied name, at most 63 bytes, stays terminated.
        std::array<char, kNameSize> slot{};
        std::memcpy(slot.data(), name.data(), name.size());
        names_.push_back(slot);
    }
    count_ = int(names_.size());
}

const char* LumoraMaxImport::name(int i) const {
    return i >= 0 && i < count_ ? names_[size_t(i)].data() : nullptr;
}

bool LumoraMaxImport::select(bool next) {
    if (count_ <= 0)
        return false;
    if (next)
        index_ = (index_ + 1) % count_;
    return true;
}

bool LumoraMaxImport::readPatch(const std::string& path, Values& out) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr)
        return false;
    // The spare byte exposes longer files: they read 837 bytes and fail the size check.
    uint8_t bytes[kFileSize + 1];
    const size_t got = std::fread(bytes, 1, sizeof bytes, f);
    std::fclose(f);
    if (got != size_t(kFileSize))
        return false;
    Values values;
    for (int i = 0; i < kFloatCount; ++i) {
        const float v = LumoraMaxState::readFloat(bytes + 4 * i);
        // Must precede the clamp, which would let a NaN through.
        if (!std::isfinite(v))
            return false;
        values[size_t(i)] = std::clamp(v, 0.0f, 1.0f);
    }
    out = values;
    return true;
}

float LumoraMaxImport::convertLegacyFineTune(float value) {
    // The square keeps its sign through fabs. For 0.75, y is 0.5, giving 1.75 semitones and a
    // position of about 0.69.
    const float y = 2.0f * value - 1.0f;
    return LumoraMaxMapping::finetunePosition(7.0f * y * std::fabs(y));
}

void LumoraMaxImport::convert(Values& values) {
    for (int base : {0, kPartOffset}) {
        float* v = values.data() + base;
        remapList(v[61], kModDestItems, 9);
        remapList(v[62], kModDestItems, 9);
        remapList(v[82], kEnvDestItems, 16);
        remapList(v[67], kSyncItems, 2);
        v[7] *= 0.5f;
        v[15] *= 0.5f;
        // The finetune is rescaled only when the oscillator's range value is above 0.01; at the
        // lowest range it passes unchanged.
        if (v[1] > 0.01f)
            v[3] = convertLegacyFineTune(v[3]);
        if (v[9] > 0.01f)
            v[11] = convertLegacyFineTune(v[11]);
    }
}

const std::vector<LumoraMaxImport::Assignment>& LumoraMaxImport::assignments() {
    // Built once on first use; the language makes this initialization thread-safe, and the
    // returned reference stays valid afterwards.
    static const std::vector<Assignment> kAssignments = buildAssignments();
    return kAssignments;
}

std::string LumoraMaxImport::patchName(const std::string& fileName) {
    if (fileName.size() <= 10)
        return {};
    return fileName.substr(6, fileName.size() - 10);
}
