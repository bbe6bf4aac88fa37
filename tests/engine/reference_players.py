"""The two reference players through ctypes, shared by the oracle scripts
beside this file: loading their libraries, opening a module with each, and
libxmp's frame record."""
import ctypes
import sys

RATE = 44100


def load(name):
    """The library, or exit status 2 when it is missing."""
    try:
        return ctypes.CDLL(name)
    except OSError:
        sys.exit(2)


def openmpt_open(lib, path):
    """A libopenmpt module of the file, or None when the player refuses it."""
    data = open(path, "rb").read()
    lib.openmpt_module_create_from_memory2.restype = ctypes.c_void_p
    lib.openmpt_module_create_from_memory2.argtypes = [
        ctypes.c_char_p, ctypes.c_size_t, ctypes.c_void_p, ctypes.c_void_p,
        ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p,
        ctypes.c_void_p]
    module = lib.openmpt_module_create_from_memory2(data, len(data), None, None,
                                                     None, None, None, None, None)
    lib.openmpt_module_read_interleaved_float_stereo.argtypes = [
        ctypes.c_void_p, ctypes.c_int32, ctypes.c_size_t, ctypes.c_void_p]
    lib.openmpt_module_read_interleaved_float_stereo.restype = ctypes.c_size_t
    lib.openmpt_module_destroy.argtypes = [ctypes.c_void_p]
    return module or None


class FrameInfo(ctypes.Structure):
    _fields_ = [(name, ctypes.c_int) for name in
                ("pos", "pattern", "row", "num_rows", "frame", "speed", "bpm", "time",
                 "total_time", "frame_time")] + [
        ("buffer", ctypes.c_void_p), ("buffer_size", ctypes.c_int), ("total_size", ctypes.c_int),
        ("volume", ctypes.c_int), ("loop_count", ctypes.c_int), ("virt_channels", ctypes.c_int),
        ("virt_used", ctypes.c_int), ("sequence", ctypes.c_int),
        # 64 channel records of 24 bytes plus their event (8 bytes): room to spare.
        ("channel_info", ctypes.c_ubyte * (64 * 64))]


def xmp_open(lib, path):
    """A libxmp context playing the file at RATE, or None when the player
    refuses it."""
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
    return context


def xmp_close(lib, context):
    lib.xmp_end_player(context)
    lib.xmp_release_module(context)
    lib.xmp_free_context(context)
