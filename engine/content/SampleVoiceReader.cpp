/*
 * Prepares a voice's read head: every check comes before the first field is written, so a refused
 * start leaves the reader as it was.
 */
#include "engine/content/SampleVoiceReader.h"

#include <algorithm>
#include <cmath>

namespace Orb::Zx {

bool SampleVoiceReader::start(const Sample* s, float semitones, float rateFactor) {
    if (!s || !s->data || s->frames < 1 || s->channels < 1)
        return false;
    if (s->depth != Sample::kDepth16 && s->depth != Sample::kDepth24 && s->depth != Sample::kDepthFloat)
        return false;
    const uint64_t bytes = uint64_t(s->frames) * uint64_t(s->channels) * uint64_t(s->bytesPerValue());
    if (bytes > s->size)
        return false;
    if (s->loopLength < 0 || s->loopLength > s->loopEnd || s->loopEnd > s->frames)
        return false;
    // 12 semitones, a 48000 Hz sample and a factor of 1/48000 give a step of 2.
    const double rate = std::exp2(double(semitones) / 12.0) * double(s->rate) * double(rateFactor);
    const float stepped = float(std::min(rate, double(kMaxStep)));
    if (!(rate > 0.0) || !std::isfinite(rate) || !(stepped > 0.0f)) // too slow to ever advance
        return false;
    sample = s;
    data_ = s->data;
    channels_ = s->channels;
    depth_ = s->depth;
    // With step 1 the first advance brings fraction to 2 and passes two frames, leaving frame 0 as
    // the previous one and fraction 0, so frame 0 is heard first.
    position = -1;
    fraction = 1.0f;
    loopLength = s->loopLength;
    end = loopLength != 0 ? s->loopEnd : s->frames;
    step = stepped;
    previousLeft = currentLeft = value(0);
    previousRight = currentRight = channels_ == 2 ? value(1) : 0.0f;
    return true;
}

} // namespace Orb::Zx
