/*
 * Loads a plug-in library, creates an instance of its first effect and drives it: parameters as
 * text, chunks, presets, rendering, timer ticks and the editor. PluginLibrary holds the entry
 * points and the effect description; an instance keeps plain pointers into it, so the library must
 * outlive its instances. State travels from saveChunks to writeStateFile, and back from
 * readStateFile to restoreChunks. Failures are reported by the return value, with a reason in an
 * error string that may be null.
 */
#include "tools/host/PluginHost.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <cerrno>
#include <memory>

#include "engine/content/ZxFile.h"
#include "framework/FourCC.h"
#include "tools/host/OutputFiles.h"

namespace lumora::host {

// ---- library ----

PluginLibrary::~PluginLibrary() {
    // The collection's descriptors hold pointers into the library: drop them first.
    collection_ = AAX_CCollection();
    // The shutdown function lives in the library's code, so it must run before dlclose. load
    // clears the pointer when startup did not succeed, so shutdown runs only after a successful
    // start.
    if (shutdown_)
        shutdown_();
    if (handle_)
        dlclose(handle_);
}

std::unique_ptr<PluginLibrary> PluginLibrary::load(const std::string& path, std::string* error) {
    // dlopen answers "No such file or directory" for a FIFO or a device, and would read a FIFO
    // until its writer closes: anything but a regular file (or a link to one) is named as it is.
    struct stat st {};
    // stat follows links, so a link to a regular file passes. When stat fails, dlopen still gets
    // its try and words the error, as a bare name may be found on the loader's search path.
    if (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        if (error)
            *error = "cannot load the plug-in library " + path + ": it is " + fileKind(st.st_mode) +
                     ", not a regular file";
        return nullptr;
    }
    // From here the object owns the handle: each early return destroys it, which closes the
    // library.
    std::unique_ptr<PluginLibrary> lib(new PluginLibrary);
    // Lazy binding: the toolkit libraries the plug-in brings bind only the functions that are
    // called, not their thousands of others at every start. The plug-in library itself is
    // linked to bind everything at load (BIND_NOW), so its render path never enters the
    // dynamic linker and a symbol it lacks still fails the load here.
    lib->handle_ = dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (!lib->handle_) {
        if (error)
            *error = std::string("cannot load the plug-in library: ") + dlerror();
        return nullptr;
    }
    auto startup = reinterpret_cast<ACFStartupProc>(dlsym(lib->handle_, "ACFStartup"));
    lib->shutdown_ = reinterpret_cast<ACFShutdownProc>(dlsym(lib->handle_, "ACFShutdown"));
    lib->describe_ =
        reinterpret_cast<AAXGetEffectDescriptionsProc>(dlsym(lib->handle_, "AAXGetEffectDescriptions"));
    lib->tick_ = reinterpret_cast<AAXTimerTickProc>(dlsym(lib->handle_, "AAXTimerTick"));
    lib->seed_ = reinterpret_cast<AAXHostSeedRandomProc>(dlsym(lib->handle_, "AAXHostSeedRandom"));
    // The seed function is not required; seedRandom does nothing without it.
    if (!startup || !lib->shutdown_ || !lib->describe_ || !lib->tick_) {
        if (error)
            *error = "the plug-in library lacks its entry points: " + path;
        // Nothing was started, so the destructor must not call shutdown.
        lib->shutdown_ = nullptr;
        return nullptr;
    }
    if (startup() != AAX_SUCCESS) {
        if (error)
            *error = "the plug-in library failed to start";
        lib->shutdown_ = nullptr;
        return nullptr;
    }
    // Startup has succeeded by now, so on failure the destructor both shuts the library down and
    // closes it.
    if (!lib->describe(error))
        return nullptr;
    return lib;
}

// Builds a library from functions already present in the process: nothing is opened or started, so
// the destructor has nothing to shut down or close. The object is returned even when no effect was
// described; effect() is then null.
std::unique_ptr<PluginLibrary> PluginLibrary::fromEntryPoints(AAXGetEffectDescriptionsProc describe,
                                                              AAXTimerTickProc tick,
                                                              AAXHostSeedRandomProc seed) {
    std::unique_ptr<PluginLibrary> lib(new PluginLibrary);
    lib->seed_ = seed;
    lib->describe_ = describe;
    lib->tick_ = tick;
    std::string ignored;
    lib->describe(&ignored);
    return lib;
}

// Success is judged by whether an effect was registered, not by the result code, which is kept and
// shown in the message.
bool PluginLibrary::describe(std::string* error) {
    describeResult_ = describe_ ? describe_(&collection_) : AAX_ERROR_NULL_OBJECT;
    if (!effect()) {
        if (error)
            *error =
                "the plug-in library describes no effect (result " + std::to_string(describeResult_) + ")";
        return false;
    }
    return true;
}

const AAX_CEffectDescriptor* PluginLibrary::effect() const {
    return collection_.effects.empty() ? nullptr : collection_.effects.front().second;
}

// Returns a reference, so the empty case needs a string that outlives the call.
const std::string& PluginLibrary::effectId() const {
    static const std::string none;
    return collection_.effects.empty() ? none : collection_.effects.front().first;
}

// The first component with this output format wins. The pointer stays owned by the descriptor and
// is valid only as long as the library's collection.
const AAX_CComponentDescription* PluginLibrary::component(AAX_EStemFormat format) const {
    if (const AAX_CEffectDescriptor* e = effect())
        for (const auto& c : e->components)
            if (c->setup.mOutputStemFormat == format)
                return c.get();
    return nullptr;
}

void PluginLibrary::seedRandom(uint32_t seed) const {
    if (seed_)
        seed_(seed);
}

void PluginLibrary::tick(uint32_t ms) const {
    if (tick_)
        tick_(ms);
}

// ---- instance ----

PluginInstance::~PluginInstance() {
    // The GUI was initialized with params_, so it must be detached and deleted while the
    // parameters still exist.
    if (gui_) {
        closeEditor();
        gui_->SetViewContainer(nullptr);
        delete gui_;
    }
    if (params_) {
        // This also runs when create gives up because Initialize failed, since params_ is already
        // set then.
        params_->Uninitialize();
        delete params_;
    }
}

std::unique_ptr<PluginInstance> PluginInstance::create(const PluginLibrary& library, AAX_EStemFormat format,
                                                       double sampleRate, std::string* error) {
    std::unique_ptr<PluginInstance> inst(new PluginInstance);
    inst->library_ = &library;
    inst->component_ = library.component(format);
    const AAX_CEffectDescriptor* effect = library.effect();
    if (!inst->component_ || !effect || !effect->createParameters) {
        if (error)
            *error = std::string("the plug-in has no ") + AAX_StemFormatName(format) + " component";
        return nullptr;
    }
    // The controller must hold the format and rate before Initialize, which may ask for them.
    inst->controller_.stemFormat = format;
    inst->controller_.sampleRate = sampleRate;
    // The render call's buffers are made here, so that blocks up to this size allocate nothing.
    inst->silentInput_.assign(kPreparedFrames, 0.0f);
    // Room for eight input pointers, so that the assign in render allocates nothing for up to
    // eight channels.
    inst->inputs_.reserve(8);
    inst->params_ = effect->createParameters();
    if (!inst->params_) {
        if (error)
            *error = "the plug-in could not create an instance";
        return nullptr;
    }
    AAX_Result r = inst->params_->Initialize(&inst->controller_, &inst->automation_);
    if (r != AAX_SUCCESS) {
        if (error)
            *error = "the plug-in instance failed to start (result " + std::to_string(r) + ")";
        return nullptr;
    }
    // A missing editor is no failure: gui_ stays null, and the editor methods report that
    // themselves.
    if (effect->createGUI && (inst->gui_ = effect->createGUI()))
        inst->gui_->Initialize(inst->params_);
    return inst;
}

// Each auxiliary stem counts as two channels: a stereo main output with 3 auxiliary stems gives 2
// + 2 * 3 = 8. The caller of render needs that many output buffers.
int PluginInstance::outputChannels() const {
    return AAX_StemChannelCount(component_->setup.mOutputStemFormat) +
           2 * component_->setup.mNumAuxOutputStems;
}

std::vector<ParameterView> PluginInstance::listParameters() const {
    std::vector<ParameterView> list;
    int32_t count = 0;
    params_->GetNumberOfParameters(&count);
    for (int32_t i = 0; i < count; ++i) {
        ParameterView v;
        v.index = i;
        AAX_CString s;
        // A parameter without an ID is left out, so v.index is the plug-in's index and may differ
        // from the position in the list.
        if (params_->GetParameterIDFromIndex(i, &s) != AAX_SUCCESS)
            continue;
        v.id = s.StdString();
        const char* id = v.id.c_str();
        params_->GetParameterName(id, &s);
        v.name = s.StdString();
        params_->GetParameterNormalizedValue(id, &v.value);
        params_->GetParameterDefaultNormalizedValue(id, &v.defaultValue);
        int32_t steps = 0;
        params_->GetParameterNumberOfSteps(id, &steps);
        v.steps = steps;
        params_->GetParameterIsAutomatable(id, &v.automatable);
        if (params_->GetParameterValueString(id, &s, 64) == AAX_SUCCESS)
            v.text = s.StdString();
        list.push_back(std::move(v));
    }
    return list;
}

namespace {

// A text as a message quotes it: long texts are cut, so that the message stays one short line.
std::string quoted(const std::string& text) {
    // The limit counts bytes: a text of 45 shows its first 40 and then "...", while one of exactly
    // 40 is shown whole.
    constexpr size_t kShown = 40;
    return "\"" + (text.size() > kShown ? text.substr(0, kShown) + "..." : text) + "\"";
}

} // namespace

// Asks the plug-in for the text of each step without changing the parameter. *complete turns false
// when a step has no text; a parameter outside the step limits gives an empty list that still
// counts as complete.
std::vector<std::string> PluginInstance::stepTexts(const ParameterView& v, bool* complete) const {
    // A list shows one text per step; continuous parameters report many steps and no list.
    constexpr int kMaxListSteps = 64;
    std::vector<std::string> texts;
    *complete = true;
    // Fewer than two steps would also make the divisor below zero or negative.
    if (v.steps < 2 || v.steps > kMaxListSteps)
        return texts;
    for (int i = 0; i < v.steps; ++i) {
        AAX_CString s;
        // Steps are spread evenly over 0 to 1: with 5 steps, i = 1 asks for 1 / 4 = 0.25 and i = 4
        // for 1.0.
        if (params_->GetParameterStringFromValue(v.id.c_str(), double(i) / double(v.steps - 1), &s, 64) !=
            AAX_SUCCESS) {
            *complete = false;
            // The failed step is skipped, so positions in the result no longer match step numbers.
            continue;
        }
        std::string t = s.StdString();
        while (!t.empty() && t.back() == ' ')
            t.pop_back();
        texts.push_back(t);
    }
    return texts;
}

namespace {
// The list that the texts of every step make (each text once where neighbours repeat it); empty
// when every step shows a number.
std::vector<std::string> listOf(const std::vector<std::string>& steps) {
    bool numbers = true;
    std::vector<std::string> texts;
    for (const std::string& t : steps) {
        // One text that is empty or starts with neither a digit nor a sign makes the whole set a
        // list: "Off", "1", "2" is a list, while "-1", "0", "+1" is not.
        if (t.empty() || !(std::isdigit(static_cast<unsigned char>(t[0])) || t[0] == '-' || t[0] == '+'))
            numbers = false;
        // Only neighbours are merged: "Low", "Low", "High" becomes "Low", "High", but a text that
        // returns later is kept again.
        if (texts.empty() || texts.back() != t)
            texts.push_back(t);
    }
    return numbers ? std::vector<std::string>{} : texts;
}
} // namespace

std::vector<std::string> PluginInstance::listTexts(const ParameterView& v) const {
    bool complete = false;
    const std::vector<std::string> steps = stepTexts(v, &complete);
    // With a step missing, the list could not be offered as the full choice, so none is given.
    return complete ? listOf(steps) : std::vector<std::string>{};
}

namespace {
// The number a text starts with, when it starts with one.
bool leadingNumber(const std::string& text, double* number) {
    // strtod skips leading white space and also reads "inf" and "nan"; an end pointer that has not
    // moved means no number was found.
    const char* begin = text.c_str();
    char* end = nullptr;
    *number = std::strtod(begin, &end);
    return end != begin;
}

// "0x10", "-0X1p3": a number the C reader takes in hexadecimal.
bool hexadecimal(const std::string& text) {
    // Skips blanks and signs to reach the first digit. The length test keeps text[at + 1] inside
    // the text when "0" is the last character.
    const size_t at = text.find_first_not_of(" \t+-");
    return at != std::string::npos && at + 1 < text.size() && text[at] == '0' &&
           (text[at + 1] == 'x' || text[at + 1] == 'X');
}
} // namespace

// Explains a number that was accepted but not set as typed; empty means nothing to say. It reads
// the current value back from the plug-in, so it must be called after the value was set.
std::string PluginInstance::numberNotTaken(const ParameterView& v, const std::string& text) const {
    double given = 0.0;
    if (!leadingNumber(text, &given))
        return ""; // a list's text, or one the display type reads in its own way
    AAX_CString now;
    params_->GetParameterValueString(v.id.c_str(), &now, 64);
    const std::string set = now.StdString();
    if (hexadecimal(text))
        return "parameter \"" + v.name + "\": " + quoted(text) + " is not a decimal number; it was read as " +
               quoted(set);
    // The range as the display shows its ends; a number beyond it by more than the display's
    // rounding was clamped.
    AAX_CString lowText, highText;
    double low = 0.0, high = 0.0;
    if (params_->GetParameterStringFromValue(v.id.c_str(), 0.0, &lowText, 64) != AAX_SUCCESS ||
        params_->GetParameterStringFromValue(v.id.c_str(), 1.0, &highText, 64) != AAX_SUCCESS ||
        !leadingNumber(lowText.StdString(), &low) || !leadingNumber(highText.StdString(), &high))
        return "";
    // Some displays count down as the normalized value goes up.
    if (low > high)
        std::swap(low, high);
    // An end shown as "-inf" makes the width infinite, so the size of the finite end stands in for
    // it, but at least 1. For "-inf" to "12" the span is 12 and the slack 0.12: 12.1 passes
    // silently and 12.5 is reported.
    const double span = std::isfinite(high - low) ? high - low
                                                  : std::max(1.0, std::fabs(std::isfinite(low) ? low : high));
    const double slack = 0.01 * span;
    if (given >= low - slack && given <= high + slack)
        return "";
    return "parameter \"" + v.name + "\": " + quoted(text) + " is beyond its range (" + lowText.StdString() +
           " to " + highText.StdString() + "); it was set to " + quoted(set);
}

namespace {
// A text compared as a person reads it: letters in lower case, without spaces.
std::string folded(const std::string& text) {
    // "-Inf dB" becomes "-infdb". The characters are taken as unsigned char because isspace and
    // tolower are undefined for negative values other than EOF.
    std::string out;
    for (unsigned char c : text)
        if (!std::isspace(c))
            out += char(std::tolower(c));
    return out;
}

// The units a number may carry when typed, in lower case.
bool knownUnit(const std::string& unit) {
    // Compared with folded text, so an entry with a capital or a space would never match.
    static const char* const kUnits[] = {"db",  "ms",    "s",  "sec", "hz", "khz",  "%",   "ct",
                                         "cent", "cents", "st", "semi", "bpm", "x",  "deg", "oct"};
    for (const char* u : kUnits)
        if (unit == u)
            return true;
    return false;
}
} // namespace

// Judges whether the plug-in's reading covers all of the typed text, not just its beginning. It
// tries the step texts first, then a number with a unit, then a word that the display shows again.
bool PluginInstance::takesWholeText(const ParameterView& v, const std::string& text) const {
    const std::string typed = folded(text);
    // A list's text, or the text any step of a stepped parameter shows ("Off", "1/16", "-Inf").
    bool complete = false;
    const std::vector<std::string> steps = stepTexts(v, &complete);
    for (const std::string& s : steps)
        if (folded(s) == typed)
            return true;
    // This holds only for a complete list; if a step gave no text, the typed text may still pass
    // as a number or a word.
    if (complete && !listOf(steps).empty())
        return false; // a list takes its texts alone
    // The units the parameter shows after its numbers, at its ends and between them.
    std::vector<std::string> shownUnits;
    // Several points are sampled because a display may change its unit along the range, for
    // example from "ms" to "s".
    for (double at : {0.0, 0.25, 0.5, 0.75, 1.0}) {
        AAX_CString s;
        if (params_->GetParameterStringFromValue(v.id.c_str(), at, &s, 64) != AAX_SUCCESS)
            continue;
        const std::string shown = s.StdString();
        const char* begin = shown.c_str();
        char* end = nullptr;
        std::strtod(begin, &end);
        // What follows the number is the unit. A text with no number in front, such as "Off", adds
        // none.
        if (end != begin)
            shownUnits.push_back(folded(end));
    }
    const char* begin = text.c_str();
    char* end = nullptr;
    const double number = std::strtod(begin, &end);
    // "inf" and "nan" are numbers to strtod, so the finite test sends them to the word check
    // below. "-6 dB" leaves "db" and is taken; "-6 dB x2" leaves "dbx2" and is refused unless the
    // display itself shows that.
    if (end != begin && std::isfinite(number)) {
        // A number, and after it nothing but a unit.
        const std::string unit = folded(end);
        return unit.empty() || knownUnit(unit) ||
               std::find(shownUnits.begin(), shownUnits.end(), unit) != shownUnits.end();
    }
    // A word ("Off", "-Inf dB"): taken when the value it gives shows that word again, with or
    // without a unit after it.
    double value = 0.0;
    AAX_CString shown;
    // The text goes to a value and back to a text, without setting the parameter.
    if (params_->GetParameterValueFromString(v.id.c_str(), &value, AAX_CString(text)) != AAX_SUCCESS ||
        params_->GetParameterStringFromValue(v.id.c_str(), value, &shown, 64) != AAX_SUCCESS)
        return false;
    const std::string word = folded(shown.StdString());
    // An empty word would match the start of every text. If the display shows "-Inf", typing "-inf
    // dB" matches "-inf" and leaves "db" as the unit.
    if (word.empty() || typed.compare(0, word.size(), word) != 0)
        return false;
    const std::string unit = typed.substr(word.size());
    return unit.empty() || knownUnit(unit) ||
           std::find(shownUnits.begin(), shownUnits.end(), unit) != shownUnits.end();
}

// Finds the parameter by its displayed name, not its ID, and the first match decides. A refused
// text leaves the value as it was, since all checks come before the set.
bool PluginInstance::setParameterText(const std::string& name, const std::string& text, std::string* error,
                                      std::string* warning) {
    for (const ParameterView& v : listParameters()) {
        if (v.name != name)
            continue;
        double value = 0.0;
        if (text.empty() ||
            params_->GetParameterValueFromString(v.id.c_str(), &value, AAX_CString(text)) != AAX_SUCCESS ||
            !takesWholeText(v, text)) {
            if (error) {
                *error = "parameter \"" + name + "\" cannot take the text " + quoted(text);
                // A list is shown by its texts, anything else by the texts at its two ends, if the
                // plug-in gives both.
                const auto texts = listTexts(v);
                for (size_t i = 0; i < texts.size(); ++i)
                    *error += (i ? ", " : "; it takes ") + quoted(texts[i]);
                AAX_CString low, high;
                if (texts.empty() &&
                    params_->GetParameterStringFromValue(v.id.c_str(), 0.0, &low, 64) == AAX_SUCCESS &&
                    params_->GetParameterStringFromValue(v.id.c_str(), 1.0, &high, 64) == AAX_SUCCESS)
                    *error += "; it takes a number from " + low.StdString() + " to " + high.StdString();
            }
            return false;
        }
        params_->SetParameterNormalizedValue(v.id.c_str(), value);
        // Comes after the set because numberNotTaken quotes the value now in force.
        if (warning)
            *warning = numberNotTaken(v, text);
        return true;
    }
    if (error)
        *error = "unknown parameter \"" + name + "\" (see: lumora params)";
    return false;
}

namespace {
std::string idText(AAX_CTypeID id) {
    char t[5];
    return orb::fourCCToText(id, t);
}
} // namespace

// Asks for each chunk's size first, then has the plug-in fill a buffer of that size. On failure
// *chunks still holds those gathered before it, so use it only when the result is true.
bool PluginInstance::saveChunks(std::vector<Chunk>* chunks, std::string* error) const {
    chunks->clear();
    int32_t count = 0;
    params_->GetNumberOfChunks(&count);
    for (int32_t i = 0; i < count; ++i) {
        Chunk c;
        if (params_->GetChunkIDFromIndex(i, &c.id) != AAX_SUCCESS)
            continue;
        uint32_t size = 0;
        if (params_->GetChunkSize(c.id, &size) != AAX_SUCCESS)
            continue; // nothing to store under this id now
        AAX_ChunkBuffer buffer{int32_t(size)};
        buffer.chunk()->fChunkID = c.id;
        if (params_->GetChunk(c.id, buffer.chunk()) != AAX_SUCCESS) {
            if (error)
                *error = "the plug-in did not hand out its '" + idText(c.id) + "' chunk";
            return false;
        }
        c.header = *buffer.chunk();
        // The size in the filled header is held within the buffer that was allocated: for a buffer
        // of 100 bytes, 120 becomes 100, 60 stays 60, and a negative size becomes 0.
        const int32_t n = std::min<int32_t>(buffer.chunk()->fSize, int32_t(size));
        c.header.fSize = n < 0 ? 0 : n;
        c.payload.assign(buffer.chunk()->Data(), buffer.chunk()->Data() + c.header.fSize);
        chunks->push_back(std::move(c));
    }
    return true;
}

// Offers every chunk even after a refusal, so one bad chunk does not hold back the others. The
// error names the first one refused.
bool PluginInstance::restoreChunks(const std::vector<Chunk>& chunks, std::string* error) {
    bool ok = true;
    for (const Chunk& c : chunks) {
        AAX_ChunkBuffer buffer{int32_t(c.payload.size())};
        AAX_SPlugInChunkHeader& h = *buffer.chunk();
        h = c.header;
        // The ID and size come from the Chunk and its payload, so they hold whatever the copied
        // header says.
        h.fChunkID = c.id;
        h.fSize = int32_t(c.payload.size());
        // An empty vector's data() may be null, which memcpy must not be given even for zero
        // bytes.
        if (!c.payload.empty())
            std::memcpy(buffer.chunk()->Data(), c.payload.data(), c.payload.size());
        AAX_Result r = params_->SetChunk(c.id, buffer.chunk());
        if (r != AAX_SUCCESS && ok) {
            ok = false;
            if (error)
                *error =
                    "the plug-in refused the '" + idText(c.id) + "' chunk (result " + std::to_string(r) + ")";
        }
    }
    return ok;
}

namespace {
constexpr AAX_CTypeID kValuesChunk = orb::fourCC("elck");
uint32_t bigEndian32(const uint8_t* p) {
    // Widening before the shift keeps a top byte of 128 or more out of an int's sign bit. The
    // bytes 00 00 01 2C give 256 + 44 = 300.
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
} // namespace

bool PluginInstance::presetCarriesValues(const std::string& path, std::string* error) const {
    // A settings file is a run of chunks, each a 56-byte big-endian header (size with the
    // header, version, manufacturer, product, product, chunk id, name) and its payload. Only the
    // headers are read.
    constexpr uint32_t kHeaderBytes = 56;
    std::unique_ptr<Orb::Zx::ZxFile_stdio> in(Orb::Zx::openStdioFile(path.c_str(), false));
    if (!in) {
        if (error)
            *error = "cannot read the preset " + path + ": " + Orb::Zx::lastOpenFailure();
        return false;
    }
    const int64_t total = in->size();
    const uint32_t manufacturer = component_->setup.mManufacturerID, product = component_->setup.mProductID;
    // Each accepted size is at least 56, so the position always moves forward. A chunk of size 100
    // at 0 puts the next header at 100; a tail shorter than a header ends the loop.
    for (int64_t at = 0; total - at >= int64_t(kHeaderBytes);) {
        uint8_t h[kHeaderBytes];
        if (!in->seek(at) || in->read(h, int32_t(kHeaderBytes)) != int32_t(kHeaderBytes))
            break;
        const uint32_t size = bigEndian32(h);
        if (size < kHeaderBytes || int64_t(size) > total - at)
            break; // the plug-in's reader stops at a malformed chunk too
        // The offsets 8, 12 and 20 are manufacturer, first product field and chunk ID. A values
        // chunk that is only a header carries nothing and does not count.
        if (bigEndian32(h + 8) == manufacturer && bigEndian32(h + 12) == product &&
            bigEndian32(h + 20) == kValuesChunk && size > kHeaderBytes)
            return true;
        at += size;
    }
    if (error) {
        char m[5], p[5];
        *error = "the preset " + path + " holds no values of this plug-in (no 'elck' chunk of '" +
                 orb::fourCCToText(manufacturer, m) + "' '" + orb::fourCCToText(product, p) + "')";
    }
    return false;
}

// The test for chunks already in memory: the ID and a non-empty payload decide, without a look at
// manufacturer or product.
bool chunksCarryValues(const std::vector<PluginInstance::Chunk>& chunks) {
    for (const PluginInstance::Chunk& c : chunks)
        if (c.id == kValuesChunk && !c.payload.empty())
            return true;
    return false;
}

bool PluginInstance::loadPresetFile(const std::string& path, std::string* warning, std::string* error) {
    AAX_CString message;
    // The plug-in fills one message for both outcomes: it becomes the error on failure and the
    // warning on success, where an empty text means there is none.
    const AAX_Result r = params_->LoadPresetFile(path.c_str(), &message);
    if (r != AAX_SUCCESS) {
        if (error)
            *error = message.StdString().empty() ? "cannot load the preset " + path : message.StdString();
        return false;
    }
    if (warning)
        *warning = message.StdString();
    return true;
}

// Renders one block into the caller's buffers, which must match outputChannels() in number and
// hold at least frames samples each. The block starts at transport_.sampleLocation; this method
// does not move the transport on.
void PluginInstance::render(float* const* outputs, int frames) LUMORA_NONBLOCKING {
    const int inChannels = std::max(1, AAX_StemChannelCount(component_->setup.mInputStemFormat));
    // Only a block longer than any before it, and than the prepared size, gets here and allocates.
    if (int(silentInput_.size()) < frames)
        silentInput_.assign(size_t(frames), 0.0f);
    // All input channels share one silent buffer. The pointers are set after the resize above,
    // which may have moved it.
    inputs_.assign(size_t(inChannels), silentInput_.data());
    int32_t n = frames;
    int64_t clock = transport_.sampleLocation;
    AAX_SInstrumentRenderInfo info;
    // The struct points at locals and members, so it is good only for this one call.
    info.mAudioInputs = inputs_.data();
    info.mAudioOutputs = outputs;
    info.mNumSamples = &n;
    info.mClock = &clock;
    info.mInputNode = &midi_;
    info.mTransportNode = &transportNode_;
    component_->render(params_, &info);
}

void PluginInstance::tick(uint32_t ms) {
    library_->tick(ms);
    if (gui_)
        gui_->TimerWakeup();
}

// Runs the ticks back to back without waiting. At least one tick is made, even for 0, and the time
// is rounded up: with ticks of 30 ms, 100 ms would take 4 ticks.
void PluginInstance::idleFor(uint32_t ms) {
    uint32_t done = 0;
    do {
        tick(kIdleTickMs);
        done += kIdleTickMs;
    } while (done < ms);
}

bool PluginInstance::openEditor(uintptr_t nativeWindow, std::string* error) {
    if (!gui_) {
        if (error)
            *error = "the plug-in has no editor";
        return false;
    }
    // An editor that is already open is detached first, so the plug-in lets go of the old window
    // before it is given the new one.
    closeEditor();
    view_.type = AAX_eViewContainer_Type_HWND;
    view_.window = reinterpret_cast<void*>(nativeWindow);
    gui_->SetViewContainer(&view_);
    AAX_Point size;
    // The size is only recorded in the container; a plug-in that gives none still gets its editor
    // opened.
    if (gui_->GetViewSize(&size) == AAX_SUCCESS)
        view_.SetViewSize(size);
    editorOpen_ = true;
    return true;
}

void PluginInstance::closeEditor() {
    if (!gui_ || !editorOpen_)
        return;
    // The plug-in is detached while the container still holds the window. The test above makes a
    // second call do nothing.
    gui_->SetViewContainer(nullptr);
    view_.window = nullptr;
    editorOpen_ = false;
}

bool PluginInstance::editorImage(const std::string& page, std::vector<uint8_t>* png, int* width, int* height,
                                 std::string* error) {
    if (!gui_ || !editorOpen_) {
        if (error)
            *error = "the editor is not open";
        return false;
    }
    AAX_Point size;
    std::string why;
    // The plug-in's own reason is preferred; the general text is used only when it gave none.
    if (gui_->GetViewImage(page.c_str(), png, &size, &why) != AAX_SUCCESS) {
        if (error)
            *error = why.empty() ? "the plug-in rendered no image" : why;
        return false;
    }
    if (width)
        *width = int(size.horz);
    if (height)
        *height = int(size.vert);
    return true;
}

// Unlike editorImage, this asks the GUI without needing the editor to be open.
bool PluginInstance::editorSize(int* width, int* height) const {
    AAX_Point size;
    if (!gui_ || gui_->GetViewSize(&size) != AAX_SUCCESS)
        return false;
    if (width)
        *width = int(size.horz);
    if (height)
        *height = int(size.vert);
    return true;
}

// ---- state file ----
// "LMST", version 1, chunk count, then per chunk: the 56-byte header (fSize = payload bytes)
// and the payload. Integers little-endian.

namespace {
const char kStateMagic[4] = {'L', 'M', 'S', 'T'};
constexpr uint32_t kStateVersion = 1;
constexpr uint32_t kMaxStateChunks = 1024;
// 64u << 20 is 67108864 bytes (64 MiB), the largest payload the reader accepts for one chunk.
constexpr uint32_t kMaxChunkBytes = 64u << 20;
} // namespace

// Writes into a replacement file, which takes the target's place only at commit.
bool writeStateFile(const std::string& path, const std::vector<PluginInstance::Chunk>& chunks,
                    std::string* error) {
    Orb::Zx::ZxReplacingFile file;
    std::string why;
    if (!openReplacement(file, path, &why)) {
        if (error)
            *error = "cannot write the state file " + path + ": " + why;
        return false;
    }
    std::FILE* f = file.file();
    bool ok = std::fwrite(kStateMagic, 1, 4, f) == 4;
    // With the magic this makes 4 + 8 = 12 bytes, the offset at which readStateFile expects the
    // first chunk.
    const uint32_t head[2] = {kStateVersion, uint32_t(chunks.size())};
    ok = ok && std::fwrite(head, 4, 2, f) == 2;
    for (const auto& c : chunks) {
        // The size is taken from the payload, not from the stored header, because the reader uses
        // it to find the next chunk.
        AAX_SPlugInChunkHeader h = c.header;
        h.fChunkID = c.id;
        h.fSize = int32_t(c.payload.size());
        ok = ok && std::fwrite(&h, sizeof(h), 1, f) == 1;
        ok = ok &&
             (c.payload.empty() || std::fwrite(c.payload.data(), 1, c.payload.size(), f) == c.payload.size());
    }
    // errno is read before any further call can change it.
    if (!ok)
        why = std::strerror(errno);
    // After a failed write the commit is not tried, so a partial file never replaces the target.
    if (!ok || !file.commit(&why)) {
        if (error)
            *error = "cannot write the state file " + path + ": " + why;
        return false;
    }
    return true;
}

// Reads the whole file into memory and checks each size before using it. Chunks are gathered in a
// local list, so the caller's list changes only when the whole file was accepted.
bool readStateFile(const std::string& path, std::vector<PluginInstance::Chunk>* chunks, std::string* error) {
    std::unique_ptr<Orb::Zx::ZxFile_stdio> in(Orb::Zx::openStdioFile(path.c_str(), false));
    std::vector<uint8_t> bytes(in ? size_t(in->size()) : 0);
    if (!in || in->read(bytes.data(), int32_t(bytes.size())) != int32_t(bytes.size())) {
        if (error)
            *error = "cannot read the state file " + path + ": " + Orb::Zx::lastOpenFailure();
        return false;
    }
    auto fail = [&](const char* why) {
        if (error)
            *error = "malformed state file " + path + ": " + why;
        return false;
    };
    // The length test comes first, so that the magic and the two header words can be read without
    // running past the end.
    if (bytes.size() < 12 || std::memcmp(bytes.data(), kStateMagic, 4) != 0)
        return fail("not a state file");
    uint32_t head[2];
    std::memcpy(head, bytes.data() + 4, 8);
    if (head[0] != kStateVersion)
        return fail("unsupported version");
    if (head[1] > kMaxStateChunks)
        return fail("too many chunks");
    std::vector<PluginInstance::Chunk> read;
    size_t at = 12;
    for (uint32_t i = 0; i < head[1]; ++i) {
        PluginInstance::Chunk c;
        // The position never exceeds the file's size, so this unsigned subtraction cannot wrap.
        if (bytes.size() - at < sizeof(AAX_SPlugInChunkHeader))
            return fail("truncated chunk header");
        std::memcpy(&c.header, bytes.data() + at, sizeof(c.header));
        at += sizeof(c.header);
        // The negative test must come before the casts, which would turn -1 into a huge size. In a
        // file of 100 bytes the first payload starts at 12 + 56 = 68, so 32 bytes fit and 33 are
        // refused.
        if (c.header.fSize < 0 || uint32_t(c.header.fSize) > kMaxChunkBytes ||
            size_t(c.header.fSize) > bytes.size() - at)
            return fail("chunk size beyond the file");
        c.id = c.header.fChunkID;
        c.payload.assign(bytes.begin() + long(at), bytes.begin() + long(at) + c.header.fSize);
        at += size_t(c.header.fSize);
        read.push_back(std::move(c));
    }
    *chunks = std::move(read);
    return true;
}

} // namespace lumora::host
