#!/usr/bin/env python3
"""Writes engine/effects/ReverbTables.cpp, the data of the reverbs that is ours to author:

1. The surround room patterns of types 2-15 (five channels x eight taps, time and signed gain).
   Each type is a rectangular room (dimensions below) with the listener in its middle and a
   source on the stage ahead, a little to the right. Image sources up to order 5 give the reflections; each reaches
   the channel whose speaker (ITU positions: L -30, R +30, C 0, Ls -110, Rs +110 degrees) is
   nearest its direction of arrival, and every channel keeps its eight earliest. A reflection's
   gain is the walls' reflectance to the power of its order over its path length; floor and
   ceiling reflections invert it. The times are then mapped linearly onto the type's span and
   the gains scaled to its largest magnitude (both from the type table). Rows that share their
   times with the stereo table take those times. Type 1 is the given row as it stands.
2. The two spring responses (244 taps at 14.7 kHz, 266 at 16 kHz): one spring, sampled at the two
   rates. An impulse through a cascade of identical first-order all-passes (the dispersion of a
   spring: the highs arrive first, the lows later) with a few decaying round-trip echoes, which
   pass the cascade again. The given four leading values stand in front; the rest is scaled so
   its negative peak is -0.95. At 14.7 kHz the cascade is chosen so the positive peak comes
   nearest 0.51. At 16 kHz the same cascade plays: each all-pass keeps its analogue pole (the
   bilinear map of its coefficient) and the echoes keep their spacing in seconds, so both tables
   give the same response in Hz (the wide body's scale lands 0.15 dB below the narrow one's, its
   positive peak, another sampling of the same chirp, at 0.57). A slow raised-cosine bump over
   the body sets each table's sum.

Pure Python, deterministic. Usage: make_reverb_tables.py REPO_ROOT
"""
import math
import sys

root = sys.argv[1] if len(sys.argv) > 1 else "."

# ---------------------------------------------------------------- surround rooms

# Stereo room pattern times (ms) of the rows that the surround types share.
STEREO_TIMES = {
    (4, 0): [22.063, 30.354, 30.417, 32.813, 39.563, 43.646, 43.729, 44.625],
    (4, 1): [26.125, 28.792, 29.375, 30.938, 32.083, 39.563, 42.750, 42.813],
    (11, 0): [29.833, 33.479, 33.813, 37.375, 41.104, 47.500, 49.896, 56.708],
    (11, 1): [28.396, 31.042, 32.625, 33.104, 36.083, 38.667, 49.896, 56.688],
    (9, 0): [23.688, 25.667, 27.042, 27.500, 34.479, 37.729, 40.063, 42.354],
    (12, 0): [27.042, 30.521, 40.667, 43.021, 46.375, 50.896, 52.896, 57.271],
    (13, 1): [20.104, 32.979, 43.063, 44.729, 60.042, 61.667, 82.188, 109.583],
}
# Type: (span start ms, span end ms, largest magnitude).
SPANS = {
    1: (7.833, 34.708, 0.996), 2: (17.771, 49.021, 0.772), 3: (10.729, 42.000, 1.302),
    4: (22.063, 45.000, 1.231), 5: (19.021, 46.917, 0.730), 6: (19.333, 53.396, 0.736),
    7: (13.417, 57.896, 0.821), 8: (24.229, 57.688, 1.388), 9: (23.021, 45.125, 0.596),
    10: (19.708, 51.875, 0.683), 11: (28.396, 56.938, 0.950), 12: (26.021, 59.125, 0.995),
    13: (20.083, 109.771, 0.720), 14: (23.625, 50.708, 0.766), 15: (18.375, 51.125, 0.782),
}
# Type: room width (x), length (y), height (z) in metres, wall reflectance.
ROOMS = {
    2: (10.0, 8.0, 3.5, 0.80), 3: (5.0, 4.2, 2.7, 0.75), 4: (7.0, 5.5, 4.0, 0.85),
    5: (10.0, 7.5, 5.0, 0.85), 6: (14.0, 10.0, 7.0, 0.85), 7: (6.0, 5.0, 3.0, 0.70),
    8: (12.0, 9.0, 5.0, 0.75), 9: (20.0, 15.0, 9.0, 0.80), 10: (30.0, 22.0, 14.0, 0.85),
    11: (40.0, 25.0, 16.0, 0.85), 12: (45.0, 20.0, 20.0, 0.90), 13: (35.0, 28.0, 18.0, 0.80),
    14: (18.0, 12.0, 9.0, 0.75), 15: (22.0, 10.0, 10.0, 0.85),
}
BOOTH = [  # type 1, internal channel order L, R, C, Ls, Rs: times (ms), gains
    ([8.271, 11.667, 12.104, 14.188, 16.604, 22.958, 24.542, 29.354],
     [0.939279, 0.513795, 0.428344, 0.272138, 0.273394, 0.257804, -0.317535, -0.209788]),
    ([7.833, 10.333, 10.604, 12.792, 13.875, 17.479, 20.604, 34.708],
     [0.345774, 0.425883, 0.456866, 0.366683, 0.287597, 0.180838, 0.338676, -0.262899]),
    ([9.458, 11.771, 12.917, 13.813, 14.604, 17.458, 24.771, 30.542],
     [0.468196, 0.470902, 0.266949, 0.30114, 0.259671, 0.19095, -0.235192, 0.152027]),
    ([8.452, 10.500, 12.375, 12.583, 15.542, 20.313, 23.438, 32.167],
     [0.927745, 0.624343, -0.36511, 0.496506, 0.411546, 0.231697, -0.190949, -0.198801]),
    ([8.333, 9.875, 10.417, 12.313, 12.646, 13.500, 19.792, 32.354],
     [0.311831, 0.996382, -0.383639, 0.472521, 0.264499, 0.268791, 0.218485, 0.213262]),
]
SPEAKERS = [-30.0, 30.0, 0.0, -110.0, 110.0]  # azimuth, degrees (0 ahead, positive to the right)
SOUND = 343.0


def reflections(width, length, height, reflectance):
    listener = (0.0, 0.0, 1.2)
    source = (0.1 * width, 0.3 * length, 1.5)  # on the stage ahead, a little to the right
    # Room from -w/2..w/2, -l/2..l/2, 0..h. Image of coordinate s along an axis of extent
    # [lo, hi] with index n: n even -> n*(hi-lo) + s, odd -> n*(hi-lo) + (lo + hi - s).
    def image(s, lo, hi, n):
        size = hi - lo
        return n * size + (s if n % 2 == 0 else lo + hi - s)
    found = []
    order = 5
    for nx in range(-order, order + 1):
        for ny in range(-order, order + 1):
            for nz in range(-order, order + 1):
                k = abs(nx) + abs(ny) + abs(nz)
                if k == 0 or k > order:
                    continue
                x = image(source[0], -width / 2, width / 2, nx)
                y = image(source[1], -length / 2, length / 2, ny)
                z = image(source[2], 0.0, height, nz)
                dx, dy, dz = x - listener[0], y - listener[1], z - listener[2]
                distance = math.sqrt(dx * dx + dy * dy + dz * dz)
                azimuth = math.degrees(math.atan2(dx, dy))
                sign = -1.0 if abs(nz) % 2 == 1 else 1.0
                found.append((distance / SOUND, sign * reflectance ** k / distance, azimuth))
    found.sort()
    return found


def nearest_speaker(azimuth):
    def gap(a, b):
        d = abs(a - b) % 360.0
        return min(d, 360.0 - d)
    return min(range(5), key=lambda c: gap(azimuth, SPEAKERS[c]))


def surround_type(t):
    if t == 1:
        return [(list(times), list(gains)) for times, gains in BOOTH]
    width, length, height, reflectance = ROOMS[t]
    rows = [[] for _ in range(5)]
    for time, gain, azimuth in reflections(width, length, height, reflectance):
        c = nearest_speaker(azimuth)
        if len(rows[c]) < 8:
            rows[c].append((time, gain))
    assert all(len(r) == 8 for r in rows), (t, [len(r) for r in rows])
    start, end, largest = SPANS[t]
    fixed = {c for (tt, c) in STEREO_TIMES if tt == t}
    free = [time for c in range(5) if c not in fixed for time, _ in rows[c]]
    lo, hi = min(free), max(free)
    out = []
    for c in range(5):
        if c in fixed:
            times = list(STEREO_TIMES[(t, c)])
        else:
            times = [start + (time - lo) * (end - start) / (hi - lo) for time, _ in rows[c]]
        out.append((times, [g for _, g in rows[c]]))
    scale = largest / max(abs(g) for _, gains in out for g in gains)
    return [(times, [g * scale for g in gains]) for times, gains in out]


# ---------------------------------------------------------------- spring responses

LEADS = {244: [-0.0526733, -0.0997300, -0.1118500, -0.0559700],
         266: [-0.0375366, -0.0834656, -0.1132510, -0.0956726]}
SUMS = {244: 0.1265, 266: 0.1309}


def spring_chirp(taps, stages, coef, trip, decay):
    # Impulse through `stages` first-order all-passes y = a x + x1 - a y1; every `trip` samples
    # a round-trip echo (scaled by -decay each time) passes the cascade again.
    n = taps + 4 * trip
    x = [0.0] * n
    x[0] = 1.0
    for stage in range(stages):
        y = [0.0] * n
        x1 = y1 = 0.0
        for i in range(n):
            y[i] = coef * x[i] + x1 - coef * y1
            x1, y1 = x[i], y[i]
        x = y
    out = [0.0] * taps
    gain = 1.0
    for echo in range(4):
        for i in range(taps):
            j = i - echo * trip
            if 0 <= j < n:
                out[i] += gain * x[j]
        gain *= -decay
    return out


NARROW_RATE, WIDE_RATE = 14700.0, 16000.0


def spring_body(body_len, stages, coef):
    return spring_chirp(body_len, stages, coef, body_len // 3, 0.55)


def fit_narrow_cascade(body_len):
    best = None
    for stages in range(8, 25):
        for coef10 in range(-9, 0):
            coef = coef10 / 10.0
            raw = spring_body(body_len, stages, coef)
            neg = min(raw)
            if neg >= 0.0:
                continue
            miss = abs(max(raw) * (-0.95 / neg) - 0.51)
            if best is None or miss < best[0]:
                best = (miss, stages, coef)
    return best[1:]


def coefficient_at(coef, from_rate, to_rate):
    # a = (w - 2 fs) / (w + 2 fs) for the analogue pole w: keep w, change fs.
    pole = (1.0 + coef) / (1.0 - coef) * from_rate
    r = pole / to_rate
    return (r - 1.0) / (r + 1.0)


def spring_table(taps):
    leads = LEADS[taps]
    body_len = taps - len(leads)
    stages, coef = fit_narrow_cascade(244 - len(LEADS[244]))
    if taps == 266:
        coef = coefficient_at(coef, NARROW_RATE, WIDE_RATE)
    raw = spring_body(body_len, stages, coef)
    body = [v * (-0.95 / min(raw)) for v in raw]
    table = leads + body
    # A raised-cosine bump over the body sets the sum without moving the peaks far.
    bump = [0.5 - 0.5 * math.cos(2.0 * math.pi * (i + 0.5) / body_len) for i in range(body_len)]
    shift = (SUMS[taps] - sum(table)) / sum(bump)
    for i in range(body_len):
        table[len(leads) + i] += shift * bump[i]
    assert abs(sum(table) - SUMS[taps]) < 1e-6
    return table, stages, round(coef, 4)


# ---------------------------------------------------------------- output

def fmt(v):
    return f"{v:.7g}f" if "." in f"{v:.7g}" or "e" in f"{v:.7g}" else f"{v:.7g}.0f"


lines = ["// Generated by tools/reverb/make_reverb_tables.py (see there for how); do not edit.",
         '#include "engine/effects/ReverbCore.h"', "", "namespace Orb::Zx {", "",
         "// Surround room patterns: per type, channels L, R, C, Ls, Rs; times in seconds at length",
         "// factor 1, gains as applied.",
         "const ReverbRoomRow kSurroundRoomPatterns[kReverbRoomTypes][5] = {"]
for t in range(1, 16):
    lines.append(f"    {{ // type {t}")
    for times, gains in surround_type(t):
        lines.append("        {{" + ", ".join(fmt(v / 1000.0) for v in times) + "},")
        lines.append("         {" + ", ".join(fmt(v) for v in gains) + "}},")
    lines.append("    },")
lines.append("};")
for taps in (244, 266):
    table, stages, coef = spring_table(taps)
    lines += ["", f"// Spring response at the reduced rate: {stages} all-passes of coefficient {coef}.",
              f"const float kSpringResponse{taps}[{taps}] = {{"]
    for i in range(0, taps, 8):
        lines.append("    " + ", ".join(fmt(v) for v in table[i:i + 8]) + ",")
    lines.append("};")
lines += ["", "} // namespace Orb::Zx", ""]
with open(f"{root}/engine/effects/ReverbTables.cpp", "w", encoding="utf-8") as f:
    f.write("\n".join(lines))
