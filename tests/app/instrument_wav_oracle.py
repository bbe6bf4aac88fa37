#!/usr/bin/env python3
"""libsndfile's reading of a WAV file (python3-soundfile), for the instrument
panel's WAV oracle.

read WAV OUT: OUT gets rate, frame count and channel count (three int64)
  and then the values of every frame, interleaved (float64). Exit status 3
  when libsndfile refuses the file.
"""
import struct
import sys


def read(path, out):
    import soundfile
    try:
        data, rate = soundfile.read(path, dtype="float64", always_2d=True)
    except Exception as error:  # libsndfile refuses the file
        print("refused:", error)
        return 3
    with open(out, "wb") as f:
        f.write(struct.pack("<qqq", rate, data.shape[0], data.shape[1]))
        f.write(data.astype("<f8").tobytes())
    return 0


if __name__ == "__main__":
    if sys.argv[1] == "read":
        sys.exit(read(sys.argv[2], sys.argv[3]))
    sys.exit(2)
