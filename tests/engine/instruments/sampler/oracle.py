#!/usr/bin/python3
"""Numpy references for the sample-playing instrument tests.

  oracle.py resample OUT.f32 SOURCE.f32 STEP LOOP_START LOOP_END
      Reads our rendered mono output and the source frames (float32), plays the source at STEP
      frames per output sample with linear interpolation, wrapping inside [LOOP_START, LOOP_END),
      fits our output as gain x reference + slope x its derivative (which absorbs a filter's
      gain and phase on a tone) and prints the residual in dB against our output, and both
      frequencies (Hz at rate 1) from a zero-padded spectrum peak.
  oracle.py string RATE KEY DAMPING EXCITER.f32 SECONDS
      Runs the waveguide string (delay line, first-order all-pass, damping low-pass) on the
      exciter with its mean excitation factor, its DC blocked at 3 Hz, and prints the fundamental in Hz and the decay of
      the output in dB per second between 0.1 s and the end.
"""
import sys
import numpy as np


def peak_hz(x, rate, low):
    """The strongest spectral peak above low (the string keeps a DC part: its loop passes DC)."""
    n = 1 << 20
    w = np.hanning(len(x))
    s = np.abs(np.fft.rfft((x - np.mean(x)) * w, n))
    first = max(2, int(low * n / rate))
    k = int(np.argmax(s[first:])) + first
    a, b, c = s[k - 1], s[k], s[k + 1]
    return (k + 0.5 * (a - c) / (a - 2 * b + c)) * rate / n


def resample(out_path, source_path, step, loop_start, loop_end):
    ours = np.fromfile(out_path, dtype=np.float32).astype(np.float64)
    src = np.fromfile(source_path, dtype=np.float32).astype(np.float64)
    n = len(ours)
    # The head plays frame k at output sample k / step (the reader's output lags one frame).
    pos = np.arange(n) * step
    span = loop_end - loop_start
    wrapped = np.where(pos >= loop_start, loop_start + np.mod(pos - loop_start, span), pos)
    idx = np.floor(wrapped).astype(np.int64)
    frac = wrapped - idx
    nxt = np.where(idx + 1 >= loop_end, loop_start, idx + 1)
    ref = src[idx] + (src[nxt] - src[idx]) * frac
    skip = n // 10
    a = np.vstack([ref[skip:], np.gradient(ref)[skip:]]).T
    coef, *_ = np.linalg.lstsq(a, ours[skip:], rcond=None)
    res = ours[skip:] - a @ coef
    print("%.3f %.9f %.9f" % (20 * np.log10(np.sqrt(np.mean(res ** 2)) / np.sqrt(np.mean(ours[skip:] ** 2))),
                              peak_hz(ours[skip:], 1.0, 1e-3), peak_hz(ref[skip:], 1.0, 1e-3)))


def string(rate, key, damping, exciter_path, seconds):
    exc = np.fromfile(exciter_path, dtype=np.float32).astype(np.float64)
    f = 440.0 * 2 ** ((key - 69) / 12.0) / rate
    a = damping * 0.9 + 0.1
    period = 1 / f
    d = period + 1 - 1 / a
    n_delay = max(1, int(d - 0.5))
    theta = (d - n_delay - 1) * np.pi * f
    omega = 2 * np.pi * f
    coef = -np.tan(theta) / (np.cos(omega) * np.tan(theta) + np.sin(omega))
    length = int(0.05 * rate)
    line = np.zeros(length)
    total = int(seconds * rate)
    out = np.zeros(total)
    w, r = 0, (-n_delay) % length
    ap_in = ap_out = lp = 0.0
    pole = 1 - 2 * np.pi * 3.0 / rate
    block_in = block_out = 0.0
    level = 0.32512
    for i in range(total):
        e = exc[i] if i < len(exc) else 0.0
        block_out = 2.5 * e - block_in + pole * block_out
        block_in = 2.5 * e
        x = block_out + line[r]
        r = (r + 1) % length
        y = coef * (x - ap_out) + ap_in
        ap_in, ap_out = x, y
        lp += a * (y - lp)
        line[w] = lp
        w = (w + 1) % length
        out[i] = (level * e + lp) * level
        level *= 0.99999
    start = int(0.1 * rate)
    hop = int(0.05 * rate)
    env = [np.sqrt(np.mean(out[k:k + hop] ** 2)) for k in range(start, total - hop, hop)]
    t = np.arange(len(env)) * hop / rate
    slope = np.polyfit(t, 20 * np.log10(np.array(env) + 1e-30), 1)[0]
    print("%.6f %.4f" % (peak_hz(out[start:], rate, 20.0), slope))


if __name__ == "__main__":
    if sys.argv[1] == "resample":
        resample(sys.argv[2], sys.argv[3], float(sys.argv[4]), int(sys.argv[5]), int(sys.argv[6]))
    else:
        string(float(sys.argv[2]), int(sys.argv[3]), float(sys.argv[4]), sys.argv[5], float(sys.argv[6]))
