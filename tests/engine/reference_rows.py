#!/usr/bin/env python3
"""Per-row traces of an S3M file from the two reference players.

    reference_rows.py openmpt|xmp FILE...

prints for each file a line "file FILE", or "refused FILE" when the player
cannot load it, then one line per row start, "order pattern row frame"
(frame = first frame of the row at 44,100 Hz), the format of "songprobe
rows". Consecutive visits of the same row are printed once, as a chunked
render cannot tell them apart. Exit status 2 when the player's library is
missing. One process reads many files: loading libopenmpt costs more than
tracing a short song.
"""
import ctypes
import sys

from reference_players import RATE, FrameInfo, load, openmpt_open, xmp_close, xmp_open


def openmpt_rows(lib, path):
    module = openmpt_open(lib, path)
    if not module:
        return None
    for name in ("openmpt_module_get_current_order", "openmpt_module_get_current_row",
                 "openmpt_module_get_current_pattern"):
        getattr(lib, name).argtypes = [ctypes.c_void_p]
        getattr(lib, name).restype = ctypes.c_int32
    lib.openmpt_module_set_render_param.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int32]
    lib.openmpt_module_set_render_param(module, 3, 1)  # nearest-neighbour: faster, same timing
    read = lib.openmpt_module_read_interleaved_float_stereo
    # Small chunks: a row change seen after a chunk is dated at the chunk's
    # start, at most 64 frames early.
    chunk = 64
    buffer = (ctypes.c_float * (2 * chunk))()
    frame = 0
    last = None
    rows = []
    while True:
        got = read(module, RATE, chunk, buffer)
        if got == 0:
            break
        here = (lib.openmpt_module_get_current_order(module), lib.openmpt_module_get_current_pattern(module),
                lib.openmpt_module_get_current_row(module))
        if here != last:
            rows.append((*here, frame))
            last = here
        frame += got
    lib.openmpt_module_get_duration_seconds.argtypes = [ctypes.c_void_p]
    lib.openmpt_module_get_duration_seconds.restype = ctypes.c_double
    end = lib.openmpt_module_get_duration_seconds(module) * RATE
    lib.openmpt_module_destroy(module)
    # Past the song's end the player renders on a little while, reporting the
    # position it would restart from. No row is shorter than a tick (hundreds
    # of frames), so a row that starts within 256 frames of the end is that;
    # so is a last row equal to the first (no song plays its first row again
    # before it ends).
    if len(rows) > 1 and (rows[-1][3] >= end - 256 or rows[-1][:3] == rows[0][:3]):
        rows.pop()
    return rows


def xmp_rows(lib, path):
    context = xmp_open(lib, path)
    if context is None:
        return None
    info = FrameInfo()
    frame = 0
    last = None
    rows = []
    while lib.xmp_play_frame(context) == 0:
        lib.xmp_get_frame_info(context, ctypes.byref(info))
        if info.loop_count > 0:
            break
        here = (info.pos, info.pattern, info.row)
        if here != last:
            rows.append((*here, frame))
            last = here
        frame += info.buffer_size // 4  # 16-bit stereo
    xmp_close(lib, context)
    return rows


def main():
    if len(sys.argv) < 3 or sys.argv[1] not in ("openmpt", "xmp"):
        sys.stderr.write("usage: reference_rows.py openmpt|xmp FILE...\n")
        sys.exit(1)
    if sys.argv[1] == "openmpt":
        lib, trace = load("libopenmpt.so.0"), openmpt_rows
    else:
        lib, trace = load("libxmp.so.4"), xmp_rows
    for path in sys.argv[2:]:
        rows = trace(lib, path)
        if rows is None:
            sys.stdout.write("refused %s\n" % path)
        else:
            sys.stdout.write("file %s\n" % path + "".join("%d %d %d %d\n" % r for r in rows))


main()
