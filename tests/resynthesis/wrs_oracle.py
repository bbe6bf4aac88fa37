#!/usr/bin/env python3
"""Oracle of the resynthesis tests.

snr ORIGINAL RESYNTHESIS: both files hold float64 values. Prints
"snr: X", the spectral signal-to-noise ratio in dB of the resynthesis
against the original: numpy's magnitude STFT of 2,048 points (Hann window,
hop 512) of both, 10 log10(sum |S|^2 / sum (|S| - |R|)^2), over the frames
of the shorter signal.
"""
import sys

import numpy as np


def magnitudes(x, size=2048, hop=512):
    window = np.hanning(size)
    frames = max(0, (len(x) - size) // hop + 1)
    if frames == 0:
        x = np.concatenate([x, np.zeros(size - len(x))])
        frames = 1
    columns = np.stack([x[i * hop:i * hop + size] * window for i in range(frames)])
    return np.abs(np.fft.rfft(columns, axis=1))


def snr(original_path, resynthesis_path):
    s = np.fromfile(original_path, dtype=np.float64)
    r = np.fromfile(resynthesis_path, dtype=np.float64)
    n = min(len(s), len(r))
    ms, mr = magnitudes(s[:n]), magnitudes(r[:n])
    noise = np.sum((ms - mr) ** 2)
    value = 10 * np.log10(np.sum(ms ** 2) / max(noise, 1e-300))
    print("snr:", value)
    return 0


if __name__ == "__main__":
    if len(sys.argv) == 4 and sys.argv[1] == "snr":
        sys.exit(snr(sys.argv[2], sys.argv[3]))
    print(__doc__)
    sys.exit(2)
