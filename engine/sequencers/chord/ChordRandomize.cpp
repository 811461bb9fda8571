/*
 * Replaces or blends the notes of a chord pattern with randomly drawn ones, and varies velocities
 * and strum types. Start and end events are first paired into notes with a length, sorted into
 * groups by command; new notes are drawn on a grid in lanes, mixed with the groups, and finally
 * split into event pairs again and sorted by time. The caller's random function is the only source
 * of chance, so the number and order of draws decide the result, and moving a draw changes
 * everything after it.
 */
#include "engine/sequencers/chord/ChordRandomize.h"

#include <algorithm>
#include <cmath>

namespace Orb::Zx::chords {

namespace {

constexpr float kStraightSteps[8] = {0.25f, 0.25f, 0.25f, 0.5f, 0.5f, 0.75f, 1.0f, 1.5f};
constexpr float kTripletSteps[6] = {1.0f / 6.0f, 1.0f / 6.0f, 1.0f / 3.0f, 1.0f / 3.0f, 2.0f / 3.0f, 1.0f};
constexpr int kStrumDivisors[5] = {2, 3, 4, 6, 8};
constexpr int kDivisors[5] = {1, 2, 3, 4, 8};
// Lanes 4 to 6 repeat the commands of lanes 0 to 2, so a note adopted from lane l + 4 keeps the
// command of lane l.
constexpr int kLaneCommands[ChordRandomize::kLanes] = {8, 10, 12, 14, 8, 10, 12};

// trunc(r x span / 32767 + 0.5): an index 0..span.
int drawIndex(int r, int span) { return int(float(r) * float(span) / 32767.0f + 0.5f); }
float unit(int r) { return float(r) / 32767.0f; }

// The note of source whose start is nearest to start (the first on a tie); -1 when empty.
int nearest(const ChordRandomize::Notes& source, float start) {
    int best = -1;
    float distance = 0.0f;
    for (size_t i = 0; i < source.size(); ++i) {
        const float d = std::fabs(source[i].start - start);
        if (best < 0 || d < distance) {
            best = int(i);
            distance = d;
        }
    }
    return best;
}

} // namespace

int commandGroup(int command) {
    if (command == 8 || command == 9)
        return 0;
    if (command == 10 || command == 11)
        return 1;
    if (command == 12 || command == 13)
        return 2;
    if (command >= 0 && command <= 7)
        return 3;
    if (command >= 14 && command <= 22)
        return 4;
    return -1;
}

void ChordRandomize::setDepthValue(float value) { depth = value < 0.33f ? 0.1f : value < 0.66f ? 0.5f : 1.0f; }

void ChordRandomize::removeDuplicates(Notes& notes) {
    for (size_t a = 0; a < notes.size(); ++a)
        for (size_t b = 0; b < notes.size();) {
            const Note& x = notes[a];
            const Note& y = notes[b];
            if (b != a && y.command == x.command &&
                (std::fabs(y.start - x.start) < 0.0001f || (x.start <= y.start && y.start < x.start + x.length))) {
                notes.erase(notes.begin() + long(b));
                // Erasing an element in front of a moves a's note down by one, so a follows it. b
                // stays where it is, as it now names the next note.
                if (b < a)
                    --a;
                continue;
            }
            ++b;
        }
}

void ChordRandomize::adoptNearest(Notes& target, const Notes& source, Random random) {
    random(); // drawn and not used
    // k is 0..5, and 0 and 5 both pick notes 0, 5, 10; being the half-likely ends, together they
    // weigh as much as one inner offset. With k = 2, notes 3, 8 and 13 change. Both draws happen
    // before the empty test, so an empty source uses up as many random values as a full one.
    const int k = drawIndex(random(), 5);
    if (source.empty())
        return;
    for (size_t j = 0; j < target.size(); ++j)
        if ((k + int(j)) % 5 == 0)
            target[j] = source[size_t(nearest(source, target[j].start))];
}

void ChordRandomize::mixLanes(Notes& group, const Notes& lane, float amount, Random random) {
    // An amount of 0.7 needs a draw above about 0.714 to copy the lane. At 0.5 or less the copy
    // cannot happen, which leaves the note by note exchange below.
    if (unit(random()) * amount > 0.5f) {
        group = lane;
        return;
    }
    if (amount > 0.5f)
        return; // the copy was not drawn: the group stays as it was
    for (Note& note : group) {
        const int r = random();
        if (amount > unit(r) && !lane.empty())
            note = lane[size_t(nearest(lane, note.start))];
    }
}

void ChordRandomize::generate(ChordPattern& pattern, Random random) {
    const int count = std::clamp(pattern.count, 0, ChordPattern::kMaxEvents);
    // 1. The range: whole bars up to the last event, at most four.
    float rangeEnd = pattern.loopEnd;
    if (count > 0) {
        // A last event at 5.0 gives b = 4 and a range of 8 beats. Reading only the last event
        // relies on the pattern being in time order.
        const float b = std::trunc(pattern.events[count - 1].time / 4.0f) * 4.0f;
        rangeEnd = b > 12.0f ? 16.0f : b < 0.0f ? 4.0f : b + 4.0f;
    }
    // 2, 3. Velocity statistics, the groups and the feel (straight or triplet).
    Notes groups[kGroups];
    int sum = 0, notes = 0, feel = 0;
    for (int i = 0; i < count; ++i) {
        const ChordEvent& e = pattern.events[i];
        if (e.status != 0x90 || e.command == 0)
            continue;
        sum += e.velocity;
        ++notes;
    }
    const int mean = notes > 0 ? sum / notes : 100;
    // A second pass, since the deviations need the finished mean. Velocities 80, 100 and 120 give
    // mean 100 and, in whole numbers, spread 40 / 3 = 13.
    int spreadSum = 0;
    for (int i = 0; i < count; ++i) {
        const ChordEvent& e = pattern.events[i];
        if (e.status != 0x90 || e.command == 0)
            continue;
        spreadSum += std::abs(int(e.velocity) - mean);
        const int end = findChordNoteOff(pattern, i);
        const int g = commandGroup(e.command);
        if (end >= 0 && g >= 0 && int(groups[g].size()) < kMaxNotes)
            groups[g].push_back({e.time, pattern.events[end].time - e.time, e.command, e.velocity, e.strum, e.flags});
        // Each start casts one vote, even one that has no end or group. Equal remainders, as at
        // time 0, vote straight, and a tied or empty pattern is straight as well because feel must
        // reach 1 for triplets.
        feel += std::fmod(e.time, 0.25f) > std::fmod(e.time, 0.166667f) ? 1 : -1;
    }
    const int spread = notes > 0 ? spreadSum / notes : 0;
    // 4. Lane parameters (an eighth set is drawn and not used).
    struct Lane {
        float step, length;
        int divisor, offset;
    } lanes[kLanes + 1];
    for (int l = 0; l <= kLanes; ++l) {
        Lane& lane = lanes[l];
        lane.step = feel < 1 ? kStraightSteps[drawIndex(random(), 7)] : kTripletSteps[drawIndex(random(), 5)];
        lane.divisor = (l == 3 || l == 4 ? kStrumDivisors : kDivisors)[drawIndex(random(), 4)];
        lane.offset = drawIndex(random(), 3);
        const int halvings = drawIndex(random(), 4);
        float u = lane.step;
        if (unit(random()) > 0.5f)
            for (int h = 0; h < halvings && u > 0.3f; ++h)
                u *= 0.5f;
        lane.length = u - 0.0001f;
    }
    // 5. The lanes' notes.
    Notes generated[kLanes];
    for (int l = 0; l < kLanes; ++l) {
        const Lane& lane = lanes[l];
        int counter = lane.offset;
        for (int k = 0;; ++k) {
            // Multiplied from k rather than summed up, so rounding errors do not build up along
            // the lane.
            const float x = float(k) * lane.step;
            if (k > 0 && !(x < 16.0f - lane.step))
                break;
            // The offset shifts which grid points sound: divisor 4 with offset 3 places notes at k
            // = 1, 5, 9.
            if (counter % lane.divisor == 0 && int(generated[l].size()) < kMaxNotes) {
                int command = kLaneCommands[l];
                if (l == 3)
                    command = unit(random()) <= 0.5f ? 14 : 5;
                const int velocity =
                    std::clamp(mean - int((0.25f - float(random()) / 65534.0f) * float(spread)), 1, 127);
                generated[l].push_back({x, lane.length, command, velocity, 0, 0});
            }
            ++counter;
        }
    }
    // 6, 7. Cross-breeding, then no doubled notes.
    for (int l = 0; l < 3; ++l)
        if (unit(random()) > 0.5f)
            adoptNearest(generated[l], generated[l + 4], random);
    for (int l = 0; l < kGroups; ++l)
        removeDuplicates(generated[l]);
    // 8. Mixed into the groups, or in their place.
    for (int g = 0; g < kGroups; ++g) {
        if (count > 0 && depth < 1.0f) {
            // Depth 0.1 gives amounts from 0.4 to 0.54, depth 0.5 from 0.4 to 0.7, so a whole lane
            // is taken over more often at the greater depth.
            const float amount = 0.4f + (0.4f * depth + 0.1f) * unit(random());
            mixLanes(groups[g], generated[g], amount, random);
            // Needed again after mixing, because several notes of a group may have taken the same
            // lane note.
            removeDuplicates(groups[g]);
        } else {
            groups[g] = generated[g];
        }
    }
    // 9. Written back in group order, then in time order.
    int written = 0;
    for (const Notes& group : groups)
        for (const Note& n : group) {
            // A note needs room for both its events, so no start is written without its end. Five
            // groups of 150 notes could exceed the 256 that fit; the later groups then lose
            // theirs.
            if (!(n.start < rangeEnd) || written + 2 > ChordPattern::kMaxEvents)
                continue;
            pattern.events[written++] = {0x90, uint8_t(n.command), uint8_t(std::clamp(n.velocity, 1, 127)),
                                         uint8_t(n.strum), n.start, n.flags};
            pattern.events[written++] = {0x80, uint8_t(n.command), 0, 0, n.start + n.length, 0};
        }
    pattern.count = written;
    // The stable sort keeps a start ahead of its own end even when the note has no length.
    sortChordEvents(pattern, -1);
}

void ChordRandomize::apply(ChordPattern& pattern, Random random) {
    if (generateOn)
        generate(pattern, random);
    if (!velocitiesOn && !strumTypesOn)
        return;
    const int count = std::clamp(pattern.count, 0, ChordPattern::kMaxEvents);
    for (int i = 0; i < count; ++i) {
        ChordEvent& e = pattern.events[i];
        if (e.status != 0x90 || e.command == 0)
            continue;
        if (velocitiesOn) {
            const float x = (unit(random()) - 0.5f) * depth;
            const float v = float(e.velocity);
            // Upward changes scale the room left to 127 and downward ones the velocity itself, so
            // neither passes its limit. At velocity 100, x = 0.25 gives 106 and x = -0.25 gives
            // 75.
            const float varied = x >= 0.0f ? v + (127.0f - v) * x : v * (1.0f + x);
            e.velocity = uint8_t(std::clamp(int(varied), 1, 127));
        }
        if (strumTypesOn && depth > 0.2f) {
            const int g = commandGroup(e.command);
            // Type 1 comes up about half the time, types 0 and 2 about a quarter each.
            if (g == 3 || g == 4)
                e.strum = uint8_t(int(unit(random()) * 2.0f + 0.5f));
        }
    }
}

} // namespace Orb::Zx::chords
