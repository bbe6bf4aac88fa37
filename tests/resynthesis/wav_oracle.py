#!/usr/bin/env python3
"""Oracles of the sample unit's tests.

read WAV OUT: libsndfile's reading of WAV (python3-soundfile): OUT gets the
  rate and frame count (two int64) and the mean of the channels of every frame
  (float64). Exit status 3 when libsndfile refuses the file.
Both print "seconds: S", the time of the reading or computing alone.

spectrogram IN OUT HOP SIZE: numpy's power spectrogram of the float64 frames
  in IN, in the wave editor's layout (Hamming window, two frames half a
  window apart averaged, SIZE values a column of which SIZE/2 are used).
"""
import struct
import sys
import time

import numpy as np


def read(path, out):
    import soundfile
    try:
        start = time.perf_counter()
        data, rate = soundfile.read(path, dtype="float64", always_2d=True)
        print("seconds:", time.perf_counter() - start)
    except Exception as error:  # libsndfile refuses the file
        print("refused:", error)
        return 3
    mean = data.mean(axis=1) if data.shape[1] else np.zeros(0)
    with open(out, "wb") as f:
        f.write(struct.pack("<qq", rate, len(mean)))
        f.write(mean.astype("<f8").tobytes())
    return 0


def spectrogram(src, out, hop, size):
    x = np.fromfile(src, dtype="<f8")
    start = time.perf_counter()
    n = len(x)
    window = 0.54 - 0.46 * np.cos(2 * np.pi * np.arange(size) / size)
    columns = (size * n // hop + size - 1) // size
    padded = np.concatenate([x, np.zeros(size * 2 + hop * columns)])
    result = np.zeros((columns, size))
    for c in range(columns):
        p = c * hop
        acc = np.zeros(size // 2)
        for s in (p, p + size // 2):
            spectrum = np.fft.rfft(window * padded[s:s + size])
            acc += np.abs(spectrum[: size // 2]) ** 2
        result[c, : size // 2] = acc * 0.5
    print("seconds:", time.perf_counter() - start)
    result.astype("<f8").tofile(out)
    return 0


if __name__ == "__main__":
    if sys.argv[1] == "read":
        sys.exit(read(sys.argv[2], sys.argv[3]))
    if sys.argv[1] == "spectrogram":
        sys.exit(spectrogram(sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5])))
    sys.exit(2)
