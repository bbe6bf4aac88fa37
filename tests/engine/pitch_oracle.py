#!/usr/bin/env python3
"""The pitch of a one-voice sine module over time, ours against libopenmpt.

    pitch_oracle.py FILE OURS.f32 [FILE OURS.f32 ...]

OURS.f32 holds our render of FILE at 44,100 Hz, interleaved float stereo.
The script renders each FILE with libopenmpt over the same length and
measures the frequency of both renders in windows of 1,024 frames (hop 512)
from the upward zero crossings of the left side. For each file it prints

    file N worst S sounding W silence M

where S is the largest difference in semitones over the windows in which
both renders sound (above -50 dBFS), W the count of those windows and M the
count of windows in which one sounds and the other is silent (below -70
dBFS). Exit status 2 when numpy or libopenmpt is missing.
"""
import sys

try:
    import numpy as np
except ImportError:
    sys.exit(2)

from envelope_oracle import render_openmpt

WINDOW = 1024
HOP = 512


def windows(x):
    """(frequency or nan, dBFS) of each window of a mono signal."""
    x = x.astype(np.float64)
    negative = np.signbit(x)
    at = np.nonzero(negative[:-1] & ~negative[1:])[0]
    crossings = at + x[at] / (x[at] - x[at + 1])
    out = []
    for start in range(0, len(x) - WINDOW, HOP):
        level = 10 * np.log10(np.mean(x[start:start + WINDOW] ** 2) + 1e-20)
        inside = crossings[(crossings >= start) & (crossings < start + WINDOW)]
        frequency = 44100 * (len(inside) - 1) / (inside[-1] - inside[0]) if len(inside) >= 3 else np.nan
        out.append((frequency, level))
    return np.array(out)


def main(args):
    if len(args) % 2 or not args:
        sys.exit("usage: pitch_oracle.py FILE OURS.f32 [FILE OURS.f32 ...]")
    for n in range(0, len(args), 2):
        ours = np.fromfile(args[n + 1], dtype=np.float32).reshape(-1, 2)[:, 0]
        theirs = render_openmpt(args[n], len(ours))[:, 0]
        length = min(len(ours), len(theirs))
        a, b = windows(ours[:length]), windows(theirs[:length])
        sounding = (a[:, 1] > -50) & (b[:, 1] > -50)
        silence = ((a[:, 1] > -50) & (b[:, 1] < -70)) | ((b[:, 1] > -50) & (a[:, 1] < -70))
        differences = np.abs(12 * np.log2(a[sounding, 0] / b[sounding, 0]))
        worst = float(np.nanmax(differences)) if len(differences) else 0.0
        print(f"file {n // 2} worst {worst:.4f} sounding {int(sounding.sum())} silence {int(silence.sum())}")


if __name__ == "__main__":
    main(sys.argv[1:])
