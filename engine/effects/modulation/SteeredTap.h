#pragma once
// A read tap of a delay line that counts its write index down, steered rather than set: every
// control period its read speed is chosen so that its delay reaches the target by the end of the
// period (a speed of -1 keeps the delay; the speed is capped at 0, so the delay grows by at most
// one sample per sample). The choruses use it to move their voices smoothly without evaluating
// their LFOs per sample.
#include <algorithm>

namespace Orb::Zx {

struct SteeredTap {
    int index = 0;        // the cell read
    float fraction = 0.0f; // towards the next (older) cell
    float speed = -1.0f;   // added to the fraction every sample

    // Starts at `start` cells from cell 0 (clamped to the line), still. [main thread]
    void reset(int start, int lastCell) {
        index = std::clamp(start, 0, lastCell);
        fraction = 0.0f;
        speed = -1.0f;
    }
    // The delay in samples behind the write index in a line of `cells` cells. An index equal to
    // the write index is a whole line behind when `equalIsFull` (the line was written before the
    // tap reads), else none. [audio thread]
    float delay(int write, int cells, bool equalIsFull) const {
        int d = index - write;
        if (d < 0 || (equalIsFull && d == 0))
            d += cells;
        return float(d) + fraction;
    }
    // Aims at `target` samples of delay over the next `period` samples. [audio thread]
    void steer(float target, int write, int cells, bool equalIsFull, float period) {
        speed = std::min(0.0f, (target - delay(write, cells, equalIsFull)) / period - 1.0f);
    }
    // One sample on: the read moves by the speed, wrapping from cell 0 to lastCell. [audio thread]
    void advance(int lastCell) {
        fraction += speed;
        while (fraction < 0.0f) {
            fraction += 1.0f;
            if (--index < 0)
                index = lastCell;
        }
    }
};

} // namespace Orb::Zx
