/*
 * Derives the beats-per-sample factor and its inverse from tempo and sample rate, and advances the
 * song position in beats.
 */
#include "framework/kxStreamInfo.h"

kxStreamInfo::kxStreamInfo() : orb::CInterfaceComponent(kInterfaceId) {}

kxStreamInfo::~kxStreamInfo() {
    delete[] firstArray_;
    delete[] secondArray_;
}

bool kxStreamInfo::setTempo(double bpm) {
    const bool changed = bpm != tempo_;
    tempo_ = bpm;
    beatsPerSample_ = (1.0 / 60.0) / double(sampleRate_) * bpm;
    samplesPerBeat_ = 1.0 / beatsPerSample_;
    return changed;
}

double kxStreamInfo::advancePosition(int frames) {
    songPosition_ += double(frames) * beatsPerSample_;
    return songPosition_;
}

float kxStreamInfo::setSampleRate(const float* rate) {
    sampleRate_ = *rate;
    // Recomputes both factors for the new rate with the tempo unchanged.
    setTempo(tempo_);
    return sampleRate_;
}
