// lumora: our host program. Loads the plug-in library through its entry points as a host does,
// and renders MIDI through the instrument into WAV files, lists its parameters or describes it.
#include <unistd.h>

#include <climits>
#include <csignal>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <QString>
#include <QtGlobal>

#include "framework/FourCC.h"
#include "tools/host/OutputFiles.h"
#include "tools/host/PluginHost.h"
#include "tools/host/RenderDriver.h"
#include "tools/lumora/EditWindow.h"

using namespace lumora::host;

namespace {

const char* const kRenderUsage =
    "  lumora render [FILE.mid] [-o OUT.wav] [--rate HZ] [--block FRAMES] [--stem stereo|mono]\n"
    "                [--preset FILE.qvs] [--load-state FILE] [--save-state FILE] [--set NAME=TEXT]...\n"
    "                [--tail SECONDS] [--seed N] [--bits 16|24|32] [--channel LIST]\n"
    "                [--max-length SECONDS]\n";
const char* const kRenderHelp =
    "Renders FILE.mid (without it, a built-in demo phrase into lumora-demo.wav) to OUT.wav (default:\n"
    "FILE.wav). After the last event the render goes on until the sound has stayed below -90 dBFS\n"
    "for half a second, at most 60 s (then it fades out); --tail SECONDS gives a fixed tail instead.\n"
    "--channel plays only the MIDI channels listed, for example 1-9,11-16 (default: all).\n"
    "A render longer than 24 hours, or with more than an hour without any MIDI event, is refused unless\n"
    "--max-length allows it. No output may be an input; links, devices and read-only files are kept.\n";
const char* const kParamsUsage =
    "  lumora params [--json] [--preset FILE.qvs] [--load-state FILE] [--set NAME=TEXT]...\n";
const char* const kInfoUsage = "  lumora info\n";
const char* const kEditUsage =
    "  lumora edit [--preset FILE.qvs] [--load-state FILE] [--save-state FILE] [--set NAME=TEXT]...\n"
    "                [--rate HZ] [--block FRAMES] [-o OUT.wav]\n";
const char* const kEditHelp =
    "Opens the editor in a window (an X11 display is needed) and plays what it is given at real-time\n"
    "pace: discarded, or written to OUT.wav. Closing the window ends it and writes --save-state.\n";
const char* const kScreenshotUsage =
    "  lumora screenshot --page NAME -o FILE.png [--scale 1|2] [--preset FILE.qvs] [--load-state FILE]\n"
    "                [--set NAME=TEXT]...\n";
const char* const kScreenshotHelp =
    "Renders the editor offscreen with the page NAME open into FILE.png, at 100 % or (--scale 2) 200 %.\n";
const char* const kCommonHelp =
    "common: --plugin PATH (default: $LUMORA_PLUGIN, else LumoraMax.so beside this program or above it)\n";

std::string usage() {
    return std::string("usage:\n") + kRenderUsage + kParamsUsage + kEditUsage + kScreenshotUsage + kInfoUsage +
           kCommonHelp + kRenderHelp;
}

std::string commandUsage(const std::string& command) {
    if (command == "render")
        return std::string("usage:\n") + kRenderUsage + kCommonHelp + kRenderHelp;
    if (command == "edit")
        return std::string("usage:\n") + kEditUsage + kCommonHelp + kEditHelp;
    if (command == "screenshot")
        return std::string("usage:\n") + kScreenshotUsage + kCommonHelp + kScreenshotHelp;
    if (command == "params")
        return std::string("usage:\n") + kParamsUsage + kCommonHelp +
               "Lists the parameters with their values after the settings given.\n";
    return std::string("usage:\n") + kInfoUsage + kCommonHelp + "Describes the plug-in as a host sees it.\n";
}

constexpr double kDefaultMaxSeconds = 24.0 * 3600.0;
// What --max-length takes (seconds).
constexpr double kShortestMaxSeconds = 1e-3, kLongestMaxSeconds = 1e9;

struct Options {
    std::string command;
    std::string midiPath;
    std::string outPath;
    std::string pluginPath;
    std::string presetPath, loadStatePath, saveStatePath;
    std::vector<std::pair<std::string, std::string>> sets;
    double rate = 48000.0;
    int block = 512;
    AAX_EStemFormat stem = AAX_eStemFormat_Stereo;
    double tail = 2.0;
    bool tailGiven = false; // without --tail the render goes on until the sound has died away
    uint32_t seed = 1;
    int bits = 32;
    bool json = false;
    uint16_t channelMask = 0xFFFF;
    double maxSeconds = kDefaultMaxSeconds;
    bool maxLengthGiven = false; // --max-length also allows long stretches without events
    std::string page;
    int scale = 1;
};

[[noreturn]] void fail(const std::string& message) {
    std::fprintf(stderr, "lumora: %s\n", message.c_str());
    std::exit(1);
}

bool parseNumber(const char* text, double lo, double hi, double* out) {
    char* end = nullptr;
    double v = std::strtod(text, &end);
    if (!text[0] || *end || !std::isfinite(v) || v < lo || v > hi)
        return false;
    *out = v;
    return true;
}

// "1-9,11-16": MIDI channels 1..16, single or as ranges; false for anything else.
bool parseChannels(const std::string& list, uint16_t* mask) {
    uint16_t m = 0;
    size_t at = 0;
    while (at <= list.size()) {
        const size_t comma = std::min(list.find(',', at), list.size());
        const std::string item = list.substr(at, comma - at);
        const size_t dash = item.find('-');
        auto channel = [](const std::string& t, int* c) {
            if (t.empty() || t.size() > 2 || t.find_first_not_of("0123456789") != std::string::npos)
                return false;
            *c = std::atoi(t.c_str());
            return *c >= 1 && *c <= 16;
        };
        int first = 0, last = 0;
        if (!channel(item.substr(0, dash), &first) ||
            !channel(dash == std::string::npos ? item : item.substr(dash + 1), &last) || last < first)
            return false;
        for (int c = first; c <= last; ++c)
            m = uint16_t(m | 1u << (c - 1));
        at = comma + 1;
    }
    *mask = m;
    return true;
}

// The render's output without -o: FILE.mid becomes FILE.wav; the demo goes to lumora-demo.wav.
std::string defaultOutputPath(const std::string& midiPath) {
    if (midiPath.empty())
        return "lumora-demo.wav";
    std::string out = midiPath;
    const size_t slash = out.find_last_of('/');
    const size_t dot = out.find_last_of('.');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash))
        out.erase(dot);
    return out + ".wav";
}

Options parseArguments(int argc, char** argv) {
    if (argc < 2)
        fail("missing command\n" + usage());
    Options o;
    o.command = argv[1];
    if (o.command == "-h" || o.command == "--help" || o.command == "help") {
        std::fputs(usage().c_str(), stdout);
        std::exit(0);
    }
    if (o.command != "render" && o.command != "params" && o.command != "info" && o.command != "screenshot" &&
        o.command != "edit")
        fail("unknown command \"" + o.command + "\"\n" + usage());
    auto value = [&](int& i) -> const char* {
        if (i + 1 >= argc)
            fail(std::string("option ") + argv[i] + " needs a value");
        return argv[++i];
    };
    // A file name: an empty one is refused rather than read as "the default".
    auto fileName = [&](int& i) -> const char* {
        const char* option = argv[i];
        const char* name = value(i);
        if (!*name)
            fail(std::string("option ") + option + " needs a file name, not an empty text");
        return name;
    };
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        double v = 0.0;
        if (a == "-h" || a == "--help") {
            std::fputs(commandUsage(o.command).c_str(), stdout);
            std::exit(0);
        }
        if (a == "-o" || a == "--output")
            o.outPath = fileName(i);
        else if (a == "--plugin")
            o.pluginPath = fileName(i);
        else if (a == "--rate") {
            // The WAV header holds a whole number of frames a second.
            if (!parseNumber(value(i), 8000, 384000, &v) || v != std::floor(v))
                fail("--rate takes a whole number of Hz from 8000 to 384000");
            o.rate = v;
        } else if (a == "--block") {
            if (!parseNumber(value(i), 1, 65536, &v) || v != std::floor(v))
                fail("--block takes a whole number of frames from 1 to 65536");
            o.block = int(v);
        } else if (a == "--stem") {
            const std::string s = value(i);
            if (s == "stereo")
                o.stem = AAX_eStemFormat_Stereo;
            else if (s == "mono")
                o.stem = AAX_eStemFormat_Mono;
            else
                fail("--stem takes stereo or mono");
        } else if (a == "--preset")
            o.presetPath = fileName(i);
        else if (a == "--load-state")
            o.loadStatePath = fileName(i);
        else if (a == "--save-state")
            o.saveStatePath = fileName(i);
        else if (a == "--set") {
            const std::string s = value(i);
            const size_t eq = s.find('=');
            if (eq == std::string::npos || eq == 0)
                fail("--set takes NAME=TEXT, got \"" + s + "\"");
            o.sets.emplace_back(s.substr(0, eq), s.substr(eq + 1));
        } else if (a == "--tail") {
            if (!parseNumber(value(i), 0, 600, &v))
                fail("--tail takes seconds from 0 to 600");
            o.tail = v;
            o.tailGiven = true;
        } else if (a == "--seed") {
            if (!parseNumber(value(i), 0, 4294967295.0, &v) || v != std::floor(v))
                fail("--seed takes a whole number from 0 to 4294967295");
            o.seed = uint32_t(v);
        } else if (a == "--bits") {
            if (!parseNumber(value(i), 16, 32, &v) || (v != 16 && v != 24 && v != 32))
                fail("--bits takes 16, 24 or 32");
            o.bits = int(v);
        } else if (a == "--channel") {
            if (!parseChannels(value(i), &o.channelMask))
                fail("--channel takes MIDI channels from 1 to 16, as a list such as 1-9,11-16");
        } else if (a == "--max-length") {
            if (!parseNumber(value(i), kShortestMaxSeconds, kLongestMaxSeconds, &v))
                fail("--max-length takes seconds from 0.001 to 1000000000 (about 31 years)");
            o.maxSeconds = v;
            o.maxLengthGiven = true;
        } else if (a == "--page" && o.command == "screenshot")
            o.page = value(i);
        else if (a == "--scale" && o.command == "screenshot") {
            if (!parseNumber(value(i), 1, 2, &v) || v != std::floor(v))
                fail("--scale takes 1 or 2");
            o.scale = int(v);
        } else if (a == "--json")
            o.json = true;
        else if (!a.empty() && a[0] == '-')
            fail("unknown option " + a);
        else if (o.command == "render" && o.midiPath.empty() && !a.empty())
            o.midiPath = a;
        else
            fail("unexpected argument \"" + a + "\"");
    }
    if (o.command == "edit") {
        // The editor goes into an X11 window: fail at once without a display, before anything
        // starts; the toolkit embeds through its X11 platform.
        const char* display = std::getenv("DISPLAY");
        if (!display || !*display)
            fail("edit needs an X11 display, and DISPLAY is not set");
        setenv("QT_QPA_PLATFORM", "xcb", 1);
    }
    if (o.command == "screenshot") {
        if (o.page.empty())
            fail("screenshot needs --page NAME\n" + commandUsage(o.command));
        if (o.outPath.empty())
            fail("screenshot needs -o FILE.png\n" + commandUsage(o.command));
    }
    if (o.command == "render" && o.outPath.empty())
        o.outPath = defaultOutputPath(o.midiPath);
    return o;
}

// Before anything is loaded or rendered: no output may be an input or the other output, and
// every output must be a file that may be replaced.
void checkOutputs(const Options& o, const std::string& pluginPath) {
    const std::vector<NamedFile> inputs = {{"the MIDI file", o.midiPath},
                                           {"the preset", o.presetPath},
                                           {"the --load-state file", o.loadStatePath},
                                           {"the plug-in library", pluginPath}};
    const std::vector<NamedFile> outputs = {{"-o", o.outPath}, {"--save-state", o.saveStatePath}};
    const std::string clash = clashingOutput(inputs, outputs);
    if (!clash.empty())
        fail(clash);
    for (const NamedFile& out : outputs) {
        int mode = -1;
        std::string why;
        if (!out.path.empty() && !checkOutputTarget(out.path, &mode, &why))
            fail("cannot write " + out.path + " (" + out.what + "): " + why);
    }
}

// The plug-in library: $LUMORA_PLUGIN, else LumoraMax.so beside this program or one folder up
// (the build tree keeps the program in tools/ and the library at its top).
std::string defaultPluginPath() {
    if (const char* env = std::getenv("LUMORA_PLUGIN"); env && *env)
        return env;
    char self[PATH_MAX] = {};
    ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
    std::string dir = n > 0 ? std::string(self, size_t(n)) : std::string("./lumora");
    dir = dir.substr(0, dir.find_last_of('/') + 1);
    for (const char* candidate : {"LumoraMax.so", "../LumoraMax.so"})
        if (access((dir + candidate).c_str(), R_OK) == 0)
            return dir + candidate;
    return dir + "LumoraMax.so";
}

void warn(const std::string& message) {
    std::fprintf(stderr, "lumora: warning: %s\n", message.c_str());
}

// A preset goes through the plug-in's own preset load, as its preset menu loads one. The menu
// keeps what it could load of a damaged preset; a render from a preset only part of which was
// applied would not be the preset's sound, so here it fails with what was skipped.
void applyPreset(PluginInstance& instance, const std::string& path) {
    std::string warning, error;
    // The plug-in's own reasons come first; a preset it took without values of this product
    // fails here too, though its menu would keep the defaults without a word.
    if (!instance.loadPresetFile(path, &warning, &error) || !instance.presetCarriesValues(path, &error))
        fail(error);
    if (!warning.empty())
        fail(warning + " (a preset applies whole or not at all here)");
}

void applySettings(PluginInstance& instance, const Options& o) {
    std::string error;
    if (!o.presetPath.empty())
        applyPreset(instance, o.presetPath);
    if (!o.loadStatePath.empty()) {
        std::vector<PluginInstance::Chunk> chunks;
        if (!readStateFile(o.loadStatePath, &chunks, &error))
            fail(error);
        // A state without the values would leave every parameter at its default.
        if (!chunksCarryValues(chunks))
            fail("the state file " + o.loadStatePath + " holds no parameter values (no 'elck' chunk)");
        if (!instance.restoreChunks(chunks, &error))
            fail(error);
    }
    for (const auto& [name, text] : o.sets) {
        std::string warning;
        if (!instance.setParameterText(name, text, &error, &warning))
            fail(error);
        if (!warning.empty())
            warn(warning);
    }
}

// --save-state: every chunk the host would store.
void saveStateIfAsked(PluginInstance& instance, const Options& o) {
    if (o.saveStatePath.empty())
        return;
    std::string error;
    std::vector<PluginInstance::Chunk> chunks;
    if (!instance.saveChunks(&chunks, &error) || !writeStateFile(o.saveStatePath, chunks, &error))
        fail(error);
}

std::string jsonText(const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\')
            out += '\\', out += char(c);
        else if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof(buf), "\\u%04x", c);
            out += buf;
        } else
            out += char(c);
    }
    return out + "\"";
}

int listParameters(PluginInstance& instance, bool json) {
    const auto list = instance.listParameters();
    if (json) {
        std::printf("[\n");
        for (size_t i = 0; i < list.size(); ++i) {
            const auto& p = list[i];
            std::printf("  {\"index\": %d, \"id\": %s, \"name\": %s, \"default\": %.6g, \"value\": %.6g, "
                        "\"text\": %s, \"steps\": %d, \"automatable\": %s}%s\n",
                        p.index, jsonText(p.id).c_str(), jsonText(p.name).c_str(), p.defaultValue, p.value,
                        jsonText(p.text).c_str(), p.steps, p.automatable ? "true" : "false",
                        i + 1 < list.size() ? "," : "");
        }
        std::printf("]\n");
    } else {
        std::printf("%5s  %-28s %8s  %s\n", "index", "name", "default", "value");
        for (const auto& p : list)
            std::printf("%5d  %-28s %8.4f  %s\n", p.index, p.name.c_str(), p.defaultValue, p.text.c_str());
    }
    return 0;
}

std::string code(AAX_CTypeID id) {
    char t[5];
    return std::string("'") + orb::fourCCToText(id, t) + "'";
}

int describe(const PluginLibrary& library) {
    const AAX_CEffectDescriptor* e = library.effect();
    const auto& c = library.collection();
    std::printf("effect id:      %s\n", library.effectId().c_str());
    std::printf("names:          ");
    for (size_t i = 0; i < e->names.size(); ++i)
        std::printf("%s%s", i ? ", " : "", e->names[i].c_str());
    std::printf("\nmanufacturer:   %s\n", c.manufacturerName.c_str());
    std::printf("package:        ");
    for (size_t i = 0; i < c.packageNames.size(); ++i)
        std::printf("%s%s", i ? ", " : "", c.packageNames[i].c_str());
    std::printf(" (version %u)\n", c.packageVersion);
    std::printf("category:       %u%s\n", e->category, e->category & 2048 ? " (software instrument)" : "");
    for (const auto& [type, file] : e->resources)
        std::printf("page table:     %s%s\n", file.c_str(),
                    type == AAX_eResourceType_PageTable ? "" : " (other)");
    for (const auto& comp : e->components) {
        const auto& s = comp->setup;
        std::printf("component:      %-7s manufacturer %s product %s plug-in %s\n",
                    AAX_StemFormatName(s.mOutputStemFormat), code(s.mManufacturerID).c_str(),
                    code(s.mProductID).c_str(), code(s.mPluginID).c_str());
        std::printf("  MIDI:         input \"%s\" (channels 0x%X)%s, transport \"%s\", global \"%s\"%s\n",
                    s.mInputMIDINodeName, s.mInputMIDIChannelMask, s.mNeedsInputMIDI ? "" : " unused",
                    s.mTransportMIDINodeName, s.mGlobalMIDINodeName, s.mNeedsGlobalMIDI ? "" : " (unused)");
        if (s.mNumAdditionalInputMIDINodes)
            std::printf("  extra MIDI:   %d nodes\n", s.mNumAdditionalInputMIDINodes);
        for (int i = 0; i < s.mNumAuxOutputStems; ++i)
            std::printf("  aux output:   %s\n", s.mAuxOutputStemNames[i]);
    }
    return 0;
}

class ProgressBar {
public:
    explicit ProgressBar(bool on) : on_(on) {}
    void show(double fraction) {
        const int width = 40;
        const int filled = int(fraction * width + 0.5);
        if (!on_ || filled == last_)
            return;
        last_ = filled;
        std::fprintf(stderr, "\r[%.*s%.*s] %3d%%", filled, "########################################",
                     width - filled, "                                        ", int(fraction * 100 + 0.5));
        std::fflush(stderr);
    }
    void done() {
        if (on_ && last_ >= 0)
            std::fprintf(stderr, "\r%60s\r", "");
    }

private:
    bool on_;
    int last_ = -1;
};

// The temporary output file of the render in progress: a program ended by a signal removes it
// and says which signal ended it, so that nothing but finished files is left beside the output.
char temporaryOutput[PATH_MAX + 64] = {};

// Every signal whose default action ends the process and that can be caught, apart from the
// faults of the program itself (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGABRT: the
// sanitizers and a debugger want them as they are) and SIGPIPE, which is ignored. The real-time
// signals are added to the set where it is made.
const int kStopSignals[] = {SIGINT,  SIGTERM,   SIGHUP,  SIGQUIT, SIGUSR1, SIGUSR2,  SIGXFSZ,
                            SIGXCPU, SIGALRM, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR, SIGSTKFLT};

sigset_t stopSignalSet() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : kStopSignals)
        sigaddset(&set, s);
    for (int s = SIGRTMIN; s <= SIGRTMAX; ++s)
        sigaddset(&set, s);
    return set;
}

// Async-signal-safe: write(2) and unlink(2) only.
void writeText(const char* text) {
    if (write(STDERR_FILENO, text, std::strlen(text)) < 0) {
        // nowhere left to say it
    }
}

void removeTemporaryAndStop(int signal) {
    char number[16];
    int n = 0;
    for (int v = signal; v > 0 && n < 15; v /= 10)
        number[n++] = char('0' + v % 10);
    char digits[16];
    for (int i = 0; i < n; ++i)
        digits[i] = number[n - 1 - i];
    digits[n] = 0;
    const char* name = sigabbrev_np(signal);
    writeText("lumora: stopped by signal ");
    writeText(digits);
    if (name) {
        writeText(" (SIG");
        writeText(name);
        writeText(")");
    }
    if (temporaryOutput[0] && unlink(temporaryOutput) == 0)
        writeText("; the unfinished output was removed");
    writeText("\n");
    std::signal(signal, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    std::raise(signal);
}

// Installs the handler for every stop signal, except those that were ignored when the program
// started (a caller that ignores SIGXFSZ wants the write to fail with its error instead).
void catchStopSignals() {
    struct sigaction action {};
    action.sa_handler = removeTemporaryAndStop;
    action.sa_mask = stopSignalSet();
    const sigset_t all = stopSignalSet();
    for (int s = 1; s < NSIG; ++s) {
        if (sigismember(&all, s) != 1)
            continue;
        struct sigaction previous {};
        if (sigaction(s, nullptr, &previous) == 0 && previous.sa_handler != SIG_IGN)
            sigaction(s, &action, nullptr);
    }
}

void noteTemporaryOutput(const std::string& path) {
    const sigset_t stops = stopSignalSet();
    sigset_t previous;
    sigprocmask(SIG_BLOCK, &stops, &previous);
    std::snprintf(temporaryOutput, sizeof(temporaryOutput), "%s", path.size() < PATH_MAX ? path.c_str() : "");
    sigprocmask(SIG_SETMASK, &previous, nullptr);
}

std::string clockText(double seconds) {
    const int64_t whole = int64_t(seconds);
    char b[48];
    std::snprintf(b, sizeof(b), "%lld:%02lld:%02lld", (long long)(whole / 3600), (long long)(whole / 60 % 60),
                  (long long)(whole % 60));
    return b;
}

int render(PluginLibrary& library, PluginInstance& instance, const Options& o) {
    MidiSequence sequence;
    std::string error, warning;
    const std::string& out = o.outPath;
    if (o.midiPath.empty()) {
        if (!sequenceFromFile(demoPhraseFile(), &sequence, &error, &warning))
            fail("the built-in demo phrase is broken: " + error);
    } else {
        if (!loadMidiFile(o.midiPath, &sequence, &error, &warning))
            fail(error);
        if (!warning.empty())
            warn(warning);
    }
    // Without --tail the tail is automatic: the length checked is the music's, and the tail may
    // take what --max-length leaves, up to kLongestTailSeconds.
    constexpr double kLongestTailSeconds = 60.0;
    const double seconds = double(renderFrames(sequence, o.rate, o.tailGiven ? o.tail : 0.0)) / o.rate;
    if (seconds > o.maxSeconds) {
        char limit[64];
        std::snprintf(limit, sizeof(limit), "%g s", o.maxSeconds);
        fail("the render would last " + clockText(seconds) + " (" + std::to_string(int64_t(seconds)) +
             " s), beyond the limit of " + (o.maxSeconds == kDefaultMaxSeconds ? "24 hours" : limit) +
             "; --max-length SECONDS allows longer renders");
    }
    RenderOptions ro;
    ro.sampleRate = o.rate;
    ro.blockFrames = o.block;
    ro.tailSeconds = o.tail;
    ro.automaticTail = !o.tailGiven;
    ro.maxTailSeconds = std::max(0.0, std::min(kLongestTailSeconds, o.maxSeconds - seconds));
    ro.bits = o.bits;
    ro.seed = o.seed;
    ro.channelMask = o.channelMask;
    ro.outputPath = out;
    ro.temporaryFile = noteTemporaryOutput;
    const SequenceSurvey survey = surveySequence(sequence, ro);
    // A file whose music is far apart (a note hours away, an end marker long after the last note)
    // would write hours of silence: refused unless --max-length says the length is wanted.
    constexpr double kLongestQuietSeconds = 3600.0;
    if (!o.maxLengthGiven && survey.longestQuietSeconds > kLongestQuietSeconds)
        fail("the render would hold " + clockText(survey.longestQuietSeconds) + " without any MIDI event from " +
             clockText(survey.quietFrom) + ", more than an hour of silence; --max-length SECONDS allows it");
    if (survey.busiestBlockEvents > kMaxEventsPerBlock)
        fail(std::to_string(survey.busiestBlockEvents) + " MIDI events fall into the block at " +
             clockText(survey.busiestBlockSeconds) + ", beyond the " + std::to_string(kMaxEventsPerBlock) +
             " one block can take");
    saveStateIfAsked(instance, o);
    if (o.tailGiven)
        std::fprintf(stderr, "lumora: rendering %s (%.2f s) to %s\n", clockText(seconds).c_str(), seconds, out.c_str());
    else
        std::fprintf(stderr, "lumora: rendering %s (%.2f s) and the tail until the sound has died away (at most %g s) to %s\n",
                     clockText(seconds).c_str(), seconds, ro.maxTailSeconds, out.c_str());
    catchStopSignals();
    ProgressBar bar(isatty(STDERR_FILENO));
    ro.progress = [&](double f) { bar.show(f); };
    library.seedRandom(o.seed);
    RenderStats stats;
    const bool ok = renderToWav(instance, sequence, ro, &stats, &error);
    bar.done();
    if (!ok)
        fail(error);
    std::string peaks;
    for (size_t c = 0; c < stats.peakDb.size(); ++c) {
        char b[32];
        std::snprintf(b, sizeof(b), "%s%.1f", c ? "/" : "", stats.peakDb[c]);
        peaks += b;
    }
    const char* tailEnd = o.tailGiven      ? "--tail"
                          : stats.tailCut ? "cut at its bound with a fade, the sound still on"
                                          : "until the sound had died away";
    std::fprintf(stderr, "lumora: rendered %.2f s (%g Hz, %s, block %d) to %s: peak %s dBFS, RMS %.1f dBFS, "
                "%.1fx real time (wall clock), %.1fx real time (CPU %.3f s), tail %.2f s (%s)\n",
                stats.seconds, o.rate, AAX_StemFormatName(o.stem), o.block, out.c_str(), peaks.c_str(),
                stats.rmsDb, stats.realTimeFactor, stats.cpuRealTimeFactor, stats.cpuSeconds, stats.tailSeconds,
                tailEnd);
    if (o.channelMask != 0xFFFF)
        std::fprintf(stderr, "lumora: skipped %lld notes on channels outside --channel\n", (long long)stats.skippedNotes);
    if (stats.clippedSamples > 0)
        std::fprintf(stderr, "lumora: %lld samples above full scale were clipped at %d bits (--bits 32 keeps them)\n",
                    (long long)stats.clippedSamples, o.bits);
    return 0;
}

// The editor, opened as a top-level window of the offscreen platform, after the idle ticks that
// bring it the engine's values and notifications. Values set from the command line reach the
// engine at the start of its next block: one block of silence is rendered first, so that the
// editor shows them.
int screenshot(PluginInstance& instance, const Options& o) {
    std::string error;
    {
        std::vector<std::vector<float>> buffers(size_t(instance.outputChannels()), std::vector<float>(size_t(o.block)));
        std::vector<float*> outputs;
        for (auto& b : buffers)
            outputs.push_back(b.data());
        instance.render(outputs.data(), o.block);
    }
    if (!instance.openEditor(0, &error))
        fail(error);
    constexpr uint32_t kSettleMs = 500;
    instance.idleFor(kSettleMs);
    std::vector<uint8_t> png;
    int width = 0, height = 0;
    if (!instance.editorImage(o.page, &png, &width, &height, &error))
        fail(error);
    instance.closeEditor();
    FILE* f = std::fopen(o.outPath.c_str(), "wb");
    if (!f)
        fail("cannot write " + o.outPath + ": " + std::strerror(errno));
    const bool written = std::fwrite(png.data(), 1, png.size(), f) == png.size();
    if (std::fclose(f) != 0 || !written)
        fail("cannot write " + o.outPath);
    std::fprintf(stderr, "lumora: %s (%dx%d) written to %s\n", o.page.c_str(), width, height, o.outPath.c_str());
    return 0;
}

int editInWindow(PluginInstance& instance, const Options& o) {
    EditOptions eo;
    eo.sampleRate = o.rate;
    eo.blockFrames = o.block;
    eo.outputPath = o.outPath;
    eo.bits = o.bits;
    eo.seed = o.seed;
    std::string error;
    if (!runEditWindow(instance, eo, &error))
        fail(error);
    saveStateIfAsked(instance, o);
    return 0;
}

// Qt warns on every run where XDG_RUNTIME_DIR is unset, although it then uses a folder of its
// own; that line is not ours to print. Every other message goes on as before.
QtMessageHandler previousHandler = nullptr;
void filterQtMessages(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type == QtWarningMsg && message.startsWith("QStandardPaths: XDG_RUNTIME_DIR not set"))
        return;
    if (previousHandler)
        previousHandler(type, context, message);
    else
        std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
}

} // namespace

int main(int argc, char** argv) {
    std::setlocale(LC_ALL, "C");
    previousHandler = qInstallMessageHandler(filterQtMessages);
    // A reader that went away (a closed pipe) never stops the program: writes to it fail instead.
    std::signal(SIGPIPE, SIG_IGN);
    const Options o = parseArguments(argc, argv);
    if (o.command == "screenshot")
        setenv("QT_SCALE_FACTOR", std::to_string(o.scale).c_str(), 1); // read when the toolkit starts
    if (o.command == "screenshot") {
        setenv("QT_QPA_PLATFORM", "offscreen", 1); // draws the editor, with or without a display
    } else if (o.command != "edit") {
        // The other commands are headless and show no window: Qt's minimal platform, whose font
        // database is made when text is first laid out (a state restore that builds the editor
        // gets the same fonts), where the offscreen platform's reads the whole font
        // configuration when the program ends, only to free it.
        setenv("QT_QPA_PLATFORM", "minimal:enable_fonts", 1);
    }
    std::string error;
    const std::string pluginPath = o.pluginPath.empty() ? defaultPluginPath() : o.pluginPath;
    checkOutputs(o, pluginPath);
    std::unique_ptr<PluginLibrary> library = PluginLibrary::load(pluginPath, &error);
    if (!library)
        fail(error);
    if (o.command == "info")
        return describe(*library);
    library->seedRandom(o.seed);
    std::unique_ptr<PluginInstance> instance = PluginInstance::create(*library, o.stem, o.rate, &error);
    if (!instance)
        fail(error);
    // The program writes no automation lanes: a song whose controllers move parameters at every
    // tick would otherwise be held in memory event by event.
    instance->automation().recording = false;
    applySettings(*instance, o);
    int result = o.command == "params"       ? listParameters(*instance, o.json)
                 : o.command == "screenshot" ? screenshot(*instance, o)
                 : o.command == "edit"       ? editInWindow(*instance, o)
                                             : render(*library, *instance, o);
    instance.reset(); // before the library goes
    return result;
}

// The GUI toolkit's platform objects that the plug-in's application object creates live until
// exit; they are not ours to free (sanitizer builds only read this).
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libQt5Gui.so\nleak:libqoffscreen.so\nleak:libqminimal.so\nleak:libfontconfig.so\nleak:libdbus-1.so\n";
}
