#!/usr/bin/env python3
"""Loudness envelopes of a module from the two reference players.

    envelope_oracle.py compare FILE OURS.f32 [SKIP]

OURS.f32 holds our render of FILE at 44,100 Hz, interleaved float stereo.
The script renders FILE with libopenmpt (its default interpolation) and with
libxmp, over the length of the shortest of the three renders, and prints

    agreement openmpt-xmp C
    agreement ours-openmpt C
    agreement ours-xmp C
    peak ours|openmpt|xmp DBFS
    silent references N
    silence openmpt-xmp M
    silence ours-references M

where C is the correlation of the RMS envelopes (2,048-frame windows, both
sides together) and DBFS the highest absolute sample value. SKIP seconds at
the start are left out of the agreement (a note's attack, which the players
ramp differently). "silent references" counts the windows in which both
references are silent (below -90 dBFS) and stay so in the windows on either
side; "silence openmpt-xmp" the windows in which one reference is so silent
where the other steadily sounds (above -60 dBFS); "silence ours-references"
the windows in which ours is not silent where both references are so
silent, or silent where one of them steadily sounds.
"""
import ctypes
import sys

try:
    import numpy as np
except ImportError:
    sys.exit(2)

from reference_players import RATE, FrameInfo, load, openmpt_open, xmp_close, xmp_open

WINDOW = 2048


def render_openmpt(path, frames):
    lib = load("libopenmpt.so.0")
    module = openmpt_open(lib, path)
    if not module:
        sys.exit(3)
    read = lib.openmpt_module_read_interleaved_float_stereo
    out = np.zeros((frames, 2), dtype=np.float32)
    chunk = 4096
    buffer = (ctypes.c_float * (2 * chunk))()
    at = 0
    while at < frames:
        got = read(module, RATE, min(chunk, frames - at), buffer)
        if got == 0:
            break
        out[at:at + got] = np.frombuffer(buffer, dtype=np.float32, count=2 * got).reshape(got, 2)
        at += got
    lib.openmpt_module_destroy(module)
    return out[:at]


def render_xmp(path, frames):
    lib = load("libxmp.so.4")
    context = xmp_open(lib, path)
    if context is None:
        sys.exit(3)
    info = FrameInfo()
    parts = []
    at = 0
    while at < frames and lib.xmp_play_frame(context) == 0:
        lib.xmp_get_frame_info(context, ctypes.byref(info))
        if info.loop_count > 0:
            break
        count = info.buffer_size // 4  # 16-bit stereo
        raw = ctypes.string_at(info.buffer, 4 * count)
        parts.append(np.frombuffer(raw, dtype=np.int16).reshape(count, 2).astype(np.float32) / 32768)
        at += count
    xmp_close(lib, context)
    return np.concatenate(parts)[:frames] if parts else np.zeros((0, 2), dtype=np.float32)


def envelope(x):
    # Both sides' power together: the players' panning laws differ, and a
    # per-side envelope would weigh the sides by them.
    windows = len(x) // WINDOW
    blocks = x[:windows * WINDOW].astype(np.float64).reshape(windows, WINDOW * 2)
    return np.sqrt(np.mean(blocks ** 2, axis=1))


def agreement(a, b):
    a, b = a - a.mean(), b - b.mean()
    norm = np.sqrt(np.sum(a * a) * np.sum(b * b))
    return float(np.sum(a * b) / norm) if norm > 0 else 0.0


SILENT_DBFS = -90
SOUNDING_DBFS = -60


def steady(levels, test):
    """Per window: the test holds for it and for the windows on either side
    (so a stop a few milliseconds early or late does not count)."""
    held = test(levels)
    held[1:-1] &= held[:-2] & held[2:]
    held[[0, -1]] = False
    return held


def dbfs(envelope):
    return 20 * np.log10(np.maximum(envelope, 1e-30))


def silence_figures(env):
    silent = {n: steady(dbfs(e), lambda x: x < SILENT_DBFS) for n, e in env.items()}
    sounding = {n: steady(dbfs(e), lambda x: x > SOUNDING_DBFS) for n, e in env.items()}
    both_silent = silent["openmpt"] & silent["xmp"]
    print("silent references %d" % np.sum(both_silent))
    one_silent = (silent["openmpt"] & sounding["xmp"]) | (silent["xmp"] & sounding["openmpt"])
    print("silence openmpt-xmp %d" % np.sum(one_silent))
    ours_silent = dbfs(env["ours"]) < SILENT_DBFS
    print("silence ours-references %d" % np.sum((both_silent & ~ours_silent) |
                                                 (ours_silent & (sounding["openmpt"] | sounding["xmp"]))))


def peak_dbfs(x):
    top = float(np.max(np.abs(x))) if len(x) else 0.0
    return 20 * np.log10(top) if top > 0 else -999.0


def compare(path, ours_path, skip=0.0):
    ours = np.fromfile(ours_path, dtype=np.float32).reshape(-1, 2)
    renders = {"ours": ours, "openmpt": render_openmpt(path, len(ours)), "xmp": render_xmp(path, len(ours))}
    frames = min(len(r) for r in renders.values())
    first = int(skip * RATE)
    env = {name: envelope(r[first:frames]) for name, r in renders.items()}
    for a, b in (("openmpt", "xmp"), ("ours", "openmpt"), ("ours", "xmp")):
        print("agreement %s-%s %.6f" % (a, b, agreement(env[a], env[b])))
    for name, r in renders.items():
        print("peak %s %.2f" % (name, peak_dbfs(r[:frames])))
    silence_figures(env)
    return 0


if __name__ == "__main__":
    if len(sys.argv) in (4, 5) and sys.argv[1] == "compare":
        sys.exit(compare(sys.argv[2], sys.argv[3], float(sys.argv[4]) if len(sys.argv) == 5 else 0.0))
    sys.stderr.write(__doc__)
    sys.exit(1)
