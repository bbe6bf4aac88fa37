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
import ctypes.util
import sys

RATE = 44100


def load(name):
    try:
        return ctypes.CDLL(name)
    except OSError:
        sys.exit(2)


def openmpt_rows(lib, path):
    data = open(path, "rb").read()
    lib.openmpt_module_create_from_memory2.restype = ctypes.c_void_p
    lib.openmpt_module_create_from_memory2.argtypes = [
        ctypes.c_char_p, ctypes.c_size_t, ctypes.c_void_p, ctypes.c_void_p,
        ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p,
        ctypes.c_void_p]
    module = lib.openmpt_module_create_from_memory2(data, len(data), None, None,
                                                     None, None, None, None, None)
    if not module:
        return None
    for name in ("openmpt_module_get_current_order", "openmpt_module_get_current_row",
                 "openmpt_module_get_current_pattern"):
        getattr(lib, name).argtypes = [ctypes.c_void_p]
        getattr(lib, name).restype = ctypes.c_int32
    lib.openmpt_module_set_render_param.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int32]
    lib.openmpt_module_set_render_param(module, 3, 1)  # nearest-neighbour: faster, same timing
    read = lib.openmpt_module_read_interleaved_float_stereo
    read.argtypes = [ctypes.c_void_p, ctypes.c_int32, ctypes.c_size_t, ctypes.c_void_p]
    read.restype = ctypes.c_size_t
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
    lib.openmpt_module_destroy.argtypes = [ctypes.c_void_p]
    lib.openmpt_module_destroy(module)
    # Past the song's end the player renders on a little while, reporting the
    # position it would restart from. No row is shorter than a tick (hundreds
    # of frames), so a row that starts within 256 frames of the end is that;
    # so is a last row equal to the first (no song plays its first row again
    # before it ends).
    if len(rows) > 1 and (rows[-1][3] >= end - 256 or rows[-1][:3] == rows[0][:3]):
        rows.pop()
    return rows


class FrameInfo(ctypes.Structure):
    _fields_ = [(name, ctypes.c_int) for name in
                ("pos", "pattern", "row", "num_rows", "frame", "speed", "bpm", "time",
                 "total_time", "frame_time")] + [
        ("buffer", ctypes.c_void_p), ("buffer_size", ctypes.c_int), ("total_size", ctypes.c_int),
        ("volume", ctypes.c_int), ("loop_count", ctypes.c_int), ("virt_channels", ctypes.c_int),
        ("virt_used", ctypes.c_int), ("sequence", ctypes.c_int),
        # 64 channel records of 24 bytes plus their event (8 bytes): room to spare.
        ("channel_info", ctypes.c_ubyte * (64 * 64))]


def xmp_rows(lib, path):
    lib.xmp_create_context.restype = ctypes.c_void_p
    for name in ("xmp_load_module", "xmp_start_player", "xmp_play_frame", "xmp_get_frame_info",
                 "xmp_end_player", "xmp_release_module", "xmp_free_context"):
        getattr(lib, name).argtypes = [ctypes.c_void_p] + {
            "xmp_load_module": [ctypes.c_char_p], "xmp_start_player": [ctypes.c_int, ctypes.c_int],
            "xmp_get_frame_info": [ctypes.POINTER(FrameInfo)]}.get(name, [])
    context = lib.xmp_create_context()
    if lib.xmp_load_module(context, path.encode()) != 0:
        lib.xmp_free_context(context)
        return None
    lib.xmp_start_player(context, RATE, 0)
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
    lib.xmp_end_player(context)
    lib.xmp_release_module(context)
    lib.xmp_free_context(context)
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
