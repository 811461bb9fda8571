/*
 * Holds a table of drum sound designs and writes each one out as two text files. A Design starts
 * from an instrument and a model name, and its chained calls fill one Kit: values by absolute
 * index, macros and a single pitch index. designs() builds the table, makeDrumKits() takes the
 * kits out of it, parameterFile() and mapFile() turn one kit into text, and writeDrumKits() puts
 * the texts on disk. Order matters in a chain: a later set() on an index replaces the earlier
 * value, and a later pitch() the earlier choice.
 */
#include "tools/drums/DrumKitGenerator.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>

namespace lumora::drumkit {

namespace {

// The first absolute index of each block.
constexpr int kKick = 16, kModal1 = 44, kNoise1 = 79, kModal2 = 109, kNoise2 = 144, kSample1 = 174, kSample2 = 193,
              kMetal = 231, kKick9 = 253;

// Normalised values of the plain units the designs think in.
float kickHz(float f) { return (f - 30.0f) / 50.0f; }
// 30 to 1000 Hz spans 0 to 1, so 180 Hz gives 150 / 970 = 0.155. Higher tones need the second
// range in modal().
float modalHz(float f) { return (f - 30.0f) / 970.0f; }
float metalHz(float f) { return (f - 100.0f) / 3900.0f; }
// Ratios of 1 to 20 span 0 to 1: 1.48 gives 0.48 / 19 = 0.025.
float ratio(float r) { return (r - 1.0f) / 19.0f; }
// Logarithmic, from 2 Hz at 0 to 1000 Hz at 1, so equal steps are equal frequency ratios: 30 Hz
// gives ln 15 / ln 500 = 0.436. f must be above 0.
float grainHz(float f) { return std::log(f / 2.0f) / std::log(500.0f); }
// The place of entry i in a list, the first at 0 and the last at 1: entry 5 of 16 gives 5 / 15 =
// 0.333. count must be at least 2, or this divides by zero.
float item(int i, int count) { return float(i) / float(count - 1); }

// One design, built up block by block.
struct Design {
    Kit kit;
    Design(const char* instrument, const char* model) {
        kit.instrument = instrument;
        kit.model = model;
    }
    // A value set again replaces the earlier one: the file states it once, where the loader
    // took it from before (it applies the lines in order, so the last of two won).
    Design& set(int index, float x) {
        // The new value goes to the end, so the list follows the order of the last set() of each
        // index and is not sorted.
        std::erase_if(kit.values, [index](const std::pair<int, float>& v) { return v.first == index; });
        kit.values.push_back({index, x});
        return *this;
    }
    // Unlike set(), this appends without looking for an earlier macro k, so a chain must use each
    // number once. def need not lie between lo and hi: the first snare's Tune runs from 0.10 to
    // 0.23 with a def of 0.5.
    Design& macro(int k, int parameter, float lo, float hi, float def, const char* name, int curve = 0) {
        kit.macros.push_back({k, parameter, lo, hi, curve, def, name});
        return *this;
    }
    // A kit has one pitch index, so the last call in a chain decides.
    Design& pitch(int index) {
        kit.pitch = index;
        return *this;
    }

    // The swept kick: end frequency, decay, click and punch.
    Design& kick(float hz, float decay, float attack, float punch, float startSpeed = 0.5f) {
        // The end frequency doubles as the pitch parameter, which later tells this kick from
        // kick9().
        return set(kKick, 1).set(kKick + 5, kickHz(hz)).set(kKick + 3, decay).set(kKick + 9, attack)
            .set(kKick + 10, punch).set(kKick + 7, startSpeed).pitch(kKick + 5);
    }
    // The analogue kick in a flavour (0 "80old" .. 3 "90old").
    Design& kick9(int flavour, float hz, float decay, float sat) {
        return set(kKick9, 1).set(kKick9 + 26, item(flavour, 4)).set(kKick9 + 5, kickHz(hz)).set(kKick9 + 4, decay)
            .set(kKick9 + 12, sat).pitch(kKick9 + 5);
    }
    // A modal tone: frequency, decay, overtones, spectrum (0 "Kettle", 1 "Conga"), pitch drop.
    Design& modal(int base, float hz, float decay, float harm, int spectrum, float drop) {
        set(base, 1);
        // Above 1000 Hz modalHz() would pass 1, so base + 3 is set and the frequency is scaled
        // over 300 to 10000 Hz instead: 1700 Hz gives 1400 / 9700 = 0.144. Exactly 1000 Hz stays
        // in the low range, at 1.
        if (hz > 1000.0f)
            set(base + 3, 1).set(base + 2, (hz - 300.0f) / 9700.0f);
        else
            set(base + 2, modalHz(hz));
        // The pitch is left alone, so a tone layered on a kick or on another body does not take it
        // over; a chain that wants it adds pitch().
        return set(base + 4, decay).set(base + 9, harm).set(base + 13, float(spectrum)).set(base + 15, drop);
    }
    // A noise generator: group, layout, band centre and width, decay, grain mode.
    Design& noise(int base, int group, int layout, float mid, float width, float decay, int mode = 2) {
        // group and layout pick from six entries and mode from three, so the default mode 2 is
        // stored as 1.
        return set(base, 1).set(base + 25, item(group, 6)).set(base + 27, item(layout, 6)).set(base + 6, mid)
            .set(base + 7, width).set(base + 4, decay).set(base + 29, item(mode, 3));
    }
    // A sample player: sample, tune, decay, treatment (0 clean, 1 clip, 2 swing), high-pass.
    Design& sample(int base, int which, float tune, float decay, int treatment, float highPass) {
        return set(base, 1).set(base + 1, item(which, 16)).set(base + 2, tune).set(base + 8, decay)
            .set(base + 15, float(treatment) / 2.0f).set(base + 12, highPass).set(base + 17, item(3, 4));
    }
    // The metal resonator: first partial and two ratios, decays.
    Design& metal(float hz, float r2, float r3, float decay) {
        // The two upper partials get shorter decays, 0.18 and 0.12 for a decay of 0.2. This also
        // claims the pitch, so adding metal() to a design moves its pitch here.
        return set(kMetal, 1).set(kMetal + 1, metalHz(hz)).set(kMetal + 2, ratio(r2)).set(kMetal + 3, ratio(r3))
            .set(kMetal + 8, decay).set(kMetal + 9, decay * 0.9f).set(kMetal + 10, decay * 0.6f).pitch(kMetal + 1);
    }
};

// The order of the pushes is the order of the kits. The helpers below return a pointer to the
// newest element, which the next push_back may invalidate, so it is used only within the same
// statement.
std::vector<Design> designs() {
    std::vector<Design> d;
    // Kick: energy in the low end, a click or punch on top.
    const char* kicks[] = {"Alder", "Trancy", "Eightish", "Ninish", "Hard 1", "Hard 2", "Clipped", "Driven 8",
                           "Realish A", "Realish B"};
    d.push_back(Design("Kick", kicks[0]).kick(50, 0.5f, 0.5f, 0.6f));
    d.push_back(Design("Kick", kicks[1]).kick(55, 0.35f, 0.8f, 0.9f, 0.7f).set(kKick + 13, 1).set(kKick + 12, 0.3f));
    d.push_back(Design("Kick", kicks[2]).kick9(1, 45, 0.75f, 0.3f));
    d.push_back(Design("Kick", kicks[3]).kick9(2, 52, 0.5f, 0.55f));
    d.push_back(Design("Kick", kicks[4]).kick9(3, 55, 0.45f, 0.8f).set(kKick9 + 17, 0.4f));
    d.push_back(Design("Kick", kicks[5]).kick9(0, 50, 0.5f, 0.9f).set(kKick9 + 17, 0.6f));
    d.push_back(Design("Kick", kicks[6]).kick(48, 0.45f, 0.7f, 0.8f).set(kKick + 12, 0.8f));
    d.push_back(Design("Kick", kicks[7]).kick9(1, 42, 0.7f, 0.75f).set(kKick9 + 17, 0.3f));
    d.push_back(Design("Kick", kicks[8]).kick(60, 0.3f, 0.4f, 0.5f).modal(kModal1, 70, 0.2f, 0.2f, 0, 0.2f)
                    .set(kModal1 + 1, 0.4f));
    d.push_back(Design("Kick", kicks[9]).kick(65, 0.25f, 0.6f, 0.4f).noise(kNoise1, 0, 0, 0.3f, 0.3f, 0.1f)
                    .set(kNoise1 + 1, 0.4f));
    // This has to run while d holds nothing but kicks, before the other instruments are added.
    for (Design& k : d) {
        // The pitch index tells the two kick types apart. It works for the layered kicks too,
        // because modal() and noise() do not change the pitch.
        const bool nine = k.kit.pitch == kKick9 + 5;
        const int base = nine ? kKick9 : kKick;
        // The decay is at offset 4 in the kKick9 block (257) but at 3 in the kKick block (19); the
        // tune is at 5 in both.
        k.macro(0, base + 4 - (nine ? 0 : 1), 0.1f, 0.9f, 0.5f, "Decay")
            .macro(1, base + 5, 0.0f, 1.0f, 0.4f, "Tune")
            .macro(2, nine ? kKick9 + 10 : kKick + 9, 0.0f, 1.0f, 0.5f, "Click");
    }
    // Snare: a tuned body and a noise band.
    auto snare = [&](const char* model, float body, float decay, int layout, float mid, float width) {
        Design s("Snare", model);
        // pitch() is needed because modal() sets none. Tune reaches from 0.7 to 1.4 times the
        // body, 126 to 252 Hz for a body of 180 Hz.
        s.modal(kModal1, body, decay, 0.5f, 0, 0.2f).noise(kNoise1, 0, layout, mid, width, 0.35f)
            .set(kNoise1 + 1, 0.7f).pitch(kModal1 + 2)
            .macro(0, kNoise1 + 4, 0.1f, 0.8f, 0.4f, "Snappy")
            .macro(1, kModal1 + 2, modalHz(body * 0.7f), modalHz(body * 1.4f), 0.5f, "Tune")
            .macro(2, kModal1 + 4, 0.1f, 0.7f, 0.4f, "Body");
        d.push_back(s);
        return &d.back();
    };
    snare("Eightish", 180, 0.3f, 1, 0.6f, 0.8f);
    // The second body uses the other modal block, so the first keeps its values and the pitch.
    snare("Ninish", 200, 0.35f, 0, 0.65f, 0.9f)->modal(kModal2, 330, 0.25f, 0.3f, 0, 0.1f);
    snare("Realish", 190, 0.4f, 0, 0.55f, 1.0f)->set(kNoise1 + 17, 0.6f).set(kNoise1 + 18, 0.6f);
    snare("Ringy", 240, 0.6f, 1, 0.6f, 0.8f)->set(kModal1 + 9, 0.9f).set(kModal1 + 10, 0.9f);
    snare("Comp A", 185, 0.35f, 0, 0.6f, 0.9f)->set(kNoise1 + 28, 0.7f).set(kNoise1 + 21, 0.0f);
    snare("Comp B", 210, 0.3f, 2, 0.65f, 0.8f)->set(kNoise1 + 28, 0.75f);
    snare("Bandpass", 220, 0.25f, 5, 0.6f, 0.5f)->set(kNoise1 + 8, 0.5f);
    // Clap: bursts of noise through the clap filters.
    auto clap = [&](const char* model, int bursts, float rate, float decay) {
        Design c("Clap", model);
        // The burst count is stored as ninths plus a small offset: 3 bursts give 2 / 9 + 0.01 =
        // 0.232. Spread goes from half to twice the rate, and as grainHz() is logarithmic, the
        // middle of that range is the rate itself: 90 Hz lies halfway between 45 and 180 Hz.
        c.noise(kNoise1, 0, 3, 0.55f, 0.7f, decay, 0).set(kNoise1 + 15, float(bursts - 1) / 9.0f + 0.01f)
            .set(kNoise1 + 13, grainHz(rate)).set(kNoise1 + 14, 0.2f).set(kNoise1 + 12, 0.3f).set(kNoise1 + 1, 0.8f)
            .macro(0, kNoise1 + 4, 0.1f, 0.8f, 0.4f, "Decay").macro(1, kNoise1 + 6, 0.3f, 0.9f, 0.5f, "Tone")
            .macro(2, kNoise1 + 13, grainHz(rate * 0.5f), grainHz(rate * 2.0f), 0.5f, "Spread");
        d.push_back(c);
    };
    clap("Noisy", 3, 90, 0.45f);
    clap("Clappy", 4, 70, 0.4f);
    clap("Clicky", 5, 120, 0.3f);
    // Hi-hat: metallic layers, high-passed.
    auto hat = [&](const char* model, int group, float decay) {
        Design h("Hi-Hat", model);
        // No pitch is set here, so a hat has one only if metal() is added to it.
        h.noise(kNoise1, group, 1, 0.9f, 0.2f, decay).set(kNoise1 + 1, 0.8f)
            .macro(0, kNoise1 + 4, 0.05f, 0.6f, 0.4f, "Decay").macro(1, kNoise1 + 6, 0.75f, 1.0f, 0.5f, "Tone")
            .macro(2, kNoise1 + 20, 0.3f, 0.8f, 0.5f, "Tune");
        d.push_back(h);
        return &d.back();
    };
    hat("Eightish", 1, 0.2f)->metal(800, 1.48f, 2.17f, 0.2f).set(kMetal + 14, 0.95f);
    hat("Noisy", 0, 0.25f);
    hat("Ninish", 1, 0.25f);
    hat("Ninish 2", 1, 0.35f)->set(kNoise1 + 20, 0.65f);
    hat("Electric", 1, 0.2f)->sample(kSample1, 5, 0.7f, 0.2f, 0, 0.8f).set(kSample1 + 3, 0.3f);
    hat("Complex", 1, 0.3f)->metal(1200, 1.33f, 1.91f, 0.25f).set(kMetal + 14, 0.95f).set(kMetal + 15, 0.4f);
    // Both calls replace values that hat() has just set: the layout goes from 1 to 5 and the band
    // centre from 0.9 to 0.95.
    hat("Bandpass", 0, 0.2f)->set(kNoise1 + 27, item(5, 6)).set(kNoise1 + 6, 0.95f);
    // Ride: long metallic layers and a bell.
    auto ride = [&](const char* model, float bell, float decay) {
        Design r("Ride", model);
        // The bell carries the pitch, through metal(). Tune spans 0.8 to 1.25 times the bell, 336
        // to 525 Hz for 420 Hz; even the lowest bell, 380 Hz, stays above the 100 Hz where
        // metalHz() reaches 0.
        r.noise(kNoise1, 2, 1, 0.85f, 0.3f, decay).set(kNoise1 + 1, 0.7f).metal(bell, 2.27f, 4.54f, 0.5f)
            .set(kMetal + 14, 0.9f)
            .macro(0, kNoise1 + 4, 0.3f, 0.9f, 0.5f, "Decay").macro(1, kMetal + 5, 0.0f, 0.8f, 0.4f, "Bell")
            .macro(2, kMetal + 1, metalHz(bell * 0.8f), metalHz(bell * 1.25f), 0.5f, "Tune");
        d.push_back(r);
        return &d.back();
    };
    ride("Ninish", 420, 0.7f);
    ride("Eightish", 380, 0.6f)->set(kNoise1 + 25, item(1, 6));
    ride("Complex", 520, 0.75f)->sample(kSample1, 2, 0.6f, 0.7f, 0, 0.7f).set(kSample1 + 3, 0.25f);
    ride("Bandpass", 460, 0.65f)->set(kNoise1 + 27, item(5, 6)).set(kNoise1 + 6, 0.9f);
    // Crash: long washy samples and noise.
    auto crash = [&](const char* model, int which, float decay) {
        Design c("Crash", model);
        // decay goes to both the sample and the noise, but the Decay macro moves only the
        // sample's.
        c.sample(kSample1, which, 0.5f, decay, 0, 0.6f).set(kSample1 + 3, 0.35f)
            .noise(kNoise1, 2, 1, 0.85f, 0.3f, decay).set(kNoise1 + 1, 0.5f)
            .macro(0, kSample1 + 8, 0.4f, 0.95f, 0.6f, "Decay").macro(1, kSample1 + 2, 0.3f, 0.8f, 0.5f, "Tune")
            .macro(2, kNoise1 + 1, 0.0f, 0.8f, 0.5f, "Wash");
        d.push_back(c);
        return &d.back();
    };
    crash("Eightish", 0, 0.7f);
    crash("Ninish", 6, 0.75f);
    crash("Noisy", 1, 0.7f)->set(kNoise1 + 1, 0.8f);
    // The metal layer makes this the one crash with a pitch parameter.
    crash("Complex", 3, 0.8f)->metal(610, 1.71f, 2.93f, 0.55f).set(kMetal + 14, 0.9f);
    crash("Bandpass", 4, 0.7f)->set(kNoise1 + 27, item(5, 6));
    // Tom: a falling modal tone.
    auto tom = [&](const char* model, float hz, float drop, int spectrum) {
        Design t("Tom", model);
        // Tune spans 0.6 to 1.6 times hz, 72 to 192 Hz for 120 Hz. A tom below 50 Hz would push
        // its lower end under the 30 Hz where modalHz() reaches 0.
        t.modal(kModal1, hz, 0.55f, 0.4f, spectrum, drop).set(kModal1 + 1, 0.7f).pitch(kModal1 + 2)
            .macro(0, kModal1 + 4, 0.3f, 0.8f, 0.5f, "Decay")
            .macro(1, kModal1 + 2, modalHz(hz * 0.6f), modalHz(hz * 1.6f), 0.5f, "Tune")
            .macro(2, kModal1 + 15, 0.0f, 0.5f, 0.3f, "Drop");
        d.push_back(t);
        return &d.back();
    };
    tom("Ninish", 120, 0.2f, 0)->noise(kNoise1, 0, 0, 0.4f, 0.4f, 0.15f).set(kNoise1 + 1, 0.3f);
    tom("Realish", 110, 0.1f, 0);
    tom("Eightish", 100, 0.05f, 0);
    tom("Pitchy", 140, 0.45f, 0);
    // Percussion.
    auto perc = [&](const char* model) {
        // Starts with no blocks, macros or pitch; tone() or the chain has to add them.
        d.push_back(Design("Percussion", model));
        return &d.back();
    };
    auto tone = [&](Design* p, float hz, float decay, int spectrum) {
        // Above 1000 Hz modal() has switched ranges and modalHz() no longer fits, so Tune covers
        // the full 0 to 1. Below that its top is capped at 1000 Hz: for 900 Hz, 1440 becomes 1000,
        // which is 1.
        p->modal(kModal1, hz, decay, 0.5f, spectrum, 0.1f).set(kModal1 + 1, 0.7f).pitch(kModal1 + 2)
            .macro(0, kModal1 + 4, 0.05f, 0.8f, decay, "Decay")
            .macro(1, kModal1 + 2, hz > 1000.0f ? 0.0f : modalHz(hz * 0.6f),
                   hz > 1000.0f ? 1.0f : modalHz(std::min(hz * 1.6f, 1000.0f)), 0.5f, "Tune");
        return p;
    };
    tone(perc("Rim-9"), 1700, 0.1f, 1)->noise(kNoise1, 0, 5, 0.8f, 0.3f, 0.05f).set(kNoise1 + 1, 0.5f);
    tone(perc("Stick-8"), 900, 0.1f, 1);
    tone(perc("Rim"), 1200, 0.12f, 0)->noise(kNoise1, 0, 1, 0.85f, 0.3f, 0.08f).set(kNoise1 + 1, 0.4f);
    // Made without tone(), so it brings its own macros; the pitch comes from metal().
    perc("Cowbell")->metal(540, 1.48f, 2.0f, 0.35f).set(kMetal + 11, 0.3f)
        .macro(0, kMetal + 8, 0.2f, 0.6f, 0.5f, "Decay").macro(1, kMetal + 1, metalHz(400), metalHz(700), 0.5f, "Tune");
    tone(perc("Clave-8"), 2500, 0.1f, 0);
    tone(perc("Conga-8"), 330, 0.3f, 1);
    tone(perc("Conga"), 280, 0.4f, 1)->set(kModal1 + 14, 0.3f);
    tone(perc("Bongo"), 420, 0.3f, 1);
    perc("Tambourine")->noise(kNoise1, 1, 1, 0.9f, 0.2f, 0.35f, 2).set(kNoise1 + 13, grainHz(30)).set(kNoise1 + 1, 0.8f)
        .metal(2600, 1.21f, 1.57f, 0.2f).set(kMetal + 14, 0.95f)
        .macro(0, kNoise1 + 4, 0.1f, 0.7f, 0.4f, "Decay").macro(1, kNoise1 + 13, grainHz(10), grainHz(60), 0.5f, "Jingle");
    // With neither metal() nor pitch(), this kit gets no pitch line in its map file.
    perc("Shaker")->noise(kNoise1, 0, 1, 0.9f, 0.3f, 0.2f, 2).set(kNoise1 + 13, grainHz(40)).set(kNoise1 + 1, 0.8f)
        .macro(0, kNoise1 + 4, 0.1f, 0.6f, 0.4f, "Decay").macro(1, kNoise1 + 13, grainHz(15), grainHz(80), 0.5f, "Speed");
    tone(perc("Darbuka"), 360, 0.35f, 1)->noise(kNoise1, 0, 5, 0.7f, 0.4f, 0.1f).set(kNoise1 + 1, 0.4f);
    tone(perc("Timpani"), 95, 0.85f, 0)->set(kModal1 + 10, 0.8f);
    // The 0.05 replaces the drop of 0.1 that tone() passes to modal().
    tone(perc("Tabla"), 300, 0.5f, 1)->set(kModal1 + 15, 0.05f).set(kModal1 + 14, 0.6f);
    // Macro 2 is free here, as tone() uses 0 and 1.
    tone(perc("FM-Synth"), 220, 0.5f, 0)->set(kModal1 + 17, 0.3f).set(kModal1 + 18, 0.45f)
        .macro(2, kModal1 + 17, 0.0f, 0.6f, 0.3f, "FM");
    return d;
}

} // namespace

std::vector<Kit> makeDrumKits() {
    std::vector<Kit> kits;
    // The temporary vector lives until the loop ends, so its kits can be moved out rather than
    // copied.
    for (Design& d : designs())
        kits.push_back(std::move(d.kit));
    return kits;
}

std::string parameterFile(const Kit& kit) {
    std::string out;
    char line[64];
    for (const auto& [index, value] : kit.values) {
        // Indices here count from 16, the start of the first block: the kick decay at 19 becomes
        // "Param 3". mapFile() writes them unshifted.
        std::snprintf(line, sizeof line, "Param %d: %f\n", index - 16, double(value));
        out += line;
    }
    return out;
}

std::string mapFile(const Kit& kit) {
    std::string out = "ParamOffset\t0\n";
    char line[160];
    for (const Macro& m : kit.macros) {
        // The curve comes before the default, and the name is last. snprintf cuts what does not
        // fit, newline included, so a name must leave room in the 160 characters.
        std::snprintf(line, sizeof line, "Macro\t%d\tParam\t%d\t%f\t%f\t%d\tDef\t%f\t%s\n", m.macro, m.parameter,
                      double(m.minimum), double(m.maximum), m.curve, double(m.def), m.name.c_str());
        out += line;
    }
    // 0 can stand for "none" because the blocks start at 16.
    if (kit.pitch > 0) {
        std::snprintf(line, sizeof line, "Pitch\t%d\n", kit.pitch);
        out += line;
    }
    return out;
}

bool writeDrumKits(const std::string& folder, std::string& error) {
    namespace fs = std::filesystem;
    for (const Kit& kit : makeDrumKits()) {
        const fs::path dir = fs::path(folder) / "Content" / kit.instrument;
        std::error_code ec;
        // ec is not tested here: without the folder, the stream below cannot open and that is what
        // gets reported.
        fs::create_directories(dir, ec);
        for (const auto& [suffix, text] : {std::pair{".odss", parameterFile(kit)}, std::pair{".odsm", mapFile(kit)}}) {
            const fs::path path = dir / (kit.model + suffix);
            // Next to the target, so the rename stays within one file system.
            const fs::path temporary = path.string() + ".tmp";
            {
                // The inner scope closes the stream before the rename, which flushes it and lets
                // Windows rename the file. Binary mode keeps the line ends as "\n" on each
                // platform.
                std::ofstream out(temporary, std::ios::binary);
                out << text;
                if (!out) {
                    error = "cannot write " + temporary.string();
                    return false;
                }
            }
            // Replaces a file left by an earlier run. After a failure the files already renamed
            // stay in place.
            fs::rename(temporary, path, ec);
            if (ec) {
                error = "cannot rename " + temporary.string() + ": " + ec.message();
                return false;
            }
        }
    }
    return true;
}

} // namespace lumora::drumkit
