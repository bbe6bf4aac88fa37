#!/usr/bin/env python3
"""What the running tracker costs: the real executable under Xvfb with Mesa's
software renderer, playing a fixed song through SDL's disk driver (which
sleeps one buffer's worth per buffer, like a device).

Measured, each over the same wall time:
  - CPU seconds per wall second, stopped: on the main page (the pattern
    editor focused), with the song name field focused (its cursor blinks),
    and on each visualizer page;
  - the same while playing, and just after Stop (from 2 s after it);
  - resident memory after start-up and after every page was shown;
  - start-up to the first shown window (median of three starts).
Each playing state is checked for sound in the captured output (read from
a named pipe, so no file system work is measured): a figure of a program
that is not heard would be that of a silent program.

When Debian's milkytracker is installed, it plays the same song under the
same display and driver, stopped and playing on its main screen, at the
window size of ours (written into its configuration in the run's own HOME;
both sizes are reported), and the ratios are reported. Pages are switched
with the window's own keys through xdotool; the song is opened through the
window's own Open dialog.

--reference-app measures a second build of ours (an earlier one) in the
same run, interleaved with the first, so before and after share the
conditions; --repeat runs everything several times and reports medians;
--cpus pins the measured programs (ours and the peer alike, not Xvfb) to
those processors.

Goals: stopped, any page, also with a text field focused and from 2 s after
Stop, at most 2 % of a core; playing at most 1.5x the peer on the main and
spectrum pages and at most 2x on every visualizer page; memory after every
page within 20 MB of the memory after start-up; start-up at most 1.5x the
peer's.
"""
import argparse
import ctypes
import ctypes.util
import os
import shutil
import signal
import statistics
import struct
import subprocess
import sys
import tempfile
import threading
import time

PAGES = [("channel oscilloscopes", "shift+F1"), ("master oscilloscope", "shift+F2"),
         ("spectrum analyzer", "shift+F3"), ("signal analyzer", "shift+F4"),
         ("spectrogram", "shift+F5")]
# The main page: the global settings below the pattern editor, which has the
# focus (F12 alone leaves it in the song name field).
MAIN_KEYS = ("F12", "F2")
TICKS = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS


def rss_mb(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024.0
    return 0.0


class Load:
    """The machine's load average, sampled at every measurement."""

    def __init__(self):
        self.samples = []

    def sample(self):
        self.samples.append(os.getloadavg()[0])

    def text(self):
        if not self.samples:
            return "not sampled"
        return (f"{min(self.samples):.2f} to {max(self.samples):.2f} "
                f"(mean {statistics.mean(self.samples):.2f}, {len(self.samples)} samples, 1-minute average)")


LOAD = Load()


def cpu_share(pid, seconds):
    LOAD.sample()
    c0, t0 = cpu_seconds(pid), time.monotonic()
    time.sleep(seconds)
    c1, t1 = cpu_seconds(pid), time.monotonic()
    LOAD.sample()
    return (c1 - c0) / (t1 - t0)


class Display:
    def __init__(self):
        r, w = os.pipe()
        self.proc = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", "1280x1024x24", "-nolisten",
                                      "tcp"], pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(w)
        number = b""
        while not number.endswith(b"\n"):
            chunk = os.read(r, 16)
            if not chunk:
                raise RuntimeError("Xvfb did not start")
            number += chunk
        os.close(r)
        self.name = ":" + number.decode().strip()

    def close(self):
        self.proc.terminate()
        self.proc.wait()


def xdotool(env, *args, check=False):
    r = subprocess.run(["xdotool", *args], env=env, capture_output=True, text=True)
    if check and r.returncode != 0:
        raise RuntimeError("xdotool " + " ".join(args) + ": " + r.stderr)
    return r.stdout.strip()


def close_gracefully(display, window):
    """Sends WM_DELETE_WINDOW, as a window manager's close button does (the
    peer writes its configuration only when it is closed so)."""
    x = ctypes.cdll.LoadLibrary(ctypes.util.find_library("X11") or "libX11.so.6")
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x.XInternAtom.restype = ctypes.c_ulong
    x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
    x.XFlush.argtypes = [ctypes.c_void_p]
    x.XCloseDisplay.argtypes = [ctypes.c_void_p]

    class ClientMessage(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                    ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                    ("format", ctypes.c_int), ("l", ctypes.c_long * 5)]

    class Event(ctypes.Union):
        _fields_ = [("xclient", ClientMessage), ("pad", ctypes.c_long * 24)]

    d = x.XOpenDisplay(display.encode())
    if not d:
        return False
    e = Event()
    e.xclient.type = 33  # ClientMessage
    e.xclient.window = int(window)
    e.xclient.message_type = x.XInternAtom(d, b"WM_PROTOCOLS", 0)
    e.xclient.format = 32
    e.xclient.l[0] = x.XInternAtom(d, b"WM_DELETE_WINDOW", 0)
    x.XSendEvent(d, int(window), 0, 0, ctypes.byref(e))
    x.XFlush(d)
    x.XCloseDisplay(d)
    return True


class Capture:
    """What SDL's disk driver writes, read from a named pipe and dropped: a
    file would add the file system's cost to the measured program. Knows
    when it last got sound."""

    def __init__(self, path):
        self.path = path
        self.last_sound = None
        if os.path.exists(path):
            os.remove(path)
        os.mkfifo(path)
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()

    def _read(self):
        try:
            with open(self.path, "rb", buffering=0) as f:
                while True:
                    data = f.read(65536)
                    if not data:
                        return
                    # 16-bit samples: sound is anything but (near) zeros.
                    if data.strip(b"\x00\xff\x01\xfe"):
                        self.last_sound = time.monotonic()
        except OSError:
            pass

    def heard(self, within=1.0):
        return self.last_sound is not None and time.monotonic() - self.last_sound < within

    def close(self):
        try:
            os.remove(self.path)
        except OSError:
            pass


class Program:
    """One run of a program under the display, with its first shown window;
    its sound goes to a capture of its own."""

    def __init__(self, argv, env, capture, cpus=None, deadline=60.0):
        self.sound = Capture(capture)
        self.env = dict(env, SDL_DISKAUDIOFILE=capture)
        self.capture = capture
        self.log = tempfile.TemporaryFile()
        pin = (lambda: os.sched_setaffinity(0, cpus)) if cpus else None
        start = time.monotonic()
        self.proc = subprocess.Popen(argv, env=self.env, stdout=self.log, stderr=subprocess.STDOUT,
                                     start_new_session=True, preexec_fn=pin)
        self.window = None
        while time.monotonic() - start < deadline:
            if self.proc.poll() is not None:
                self.log.seek(0)
                tail = self.log.read().decode(errors="replace").splitlines()[-8:]
                raise RuntimeError(f"{argv[0]} ended with {self.proc.returncode} before showing a window:\n  "
                                   + "\n  ".join(tail))
            found = xdotool(self.env, "search", "--onlyvisible", "--pid", str(self.proc.pid))
            if found:
                self.window = found.split()[0]
                break
            time.sleep(0.005)
        if self.window is None:
            self.close()
            raise RuntimeError(f"{argv[0]} showed no window within {deadline} s")
        self.startup = time.monotonic() - start

    @property
    def pid(self):
        return self.proc.pid

    def keys(self, *keys, delay=0.3):
        xdotool(self.env, "windowfocus", "--sync", self.window)
        for k in keys:
            xdotool(self.env, "key", "--clearmodifiers", k, check=True)
            time.sleep(delay)

    def title(self):
        return xdotool(self.env, "getwindowname", self.window)

    def size(self):
        for line in xdotool(self.env, "getwindowgeometry", self.window).splitlines():
            if "Geometry:" in line:
                w, h = line.split()[-1].split("x")
                return int(w), int(h)
        return None

    def heard(self):
        """Whether the program's output held sound within the last second."""
        return self.sound.heard()

    def close(self, gracefully=False):
        if self.proc.poll() is None and gracefully and close_gracefully(self.env["DISPLAY"], self.window):
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                pass
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.sound.close()


def environment(display, home, cache):
    env = dict(os.environ)
    env.update(DISPLAY=display, HOME=home, XDG_CACHE_HOME=cache, XDG_CONFIG_HOME=os.path.join(home, ".config"),
               XDG_RUNTIME_DIR=home, LIBGL_ALWAYS_SOFTWARE="1", QT_QPA_PLATFORM="xcb", SDL_AUDIODRIVER="disk",
               SDL_DISKAUDIOFILE="/dev/null")
    for k in ("WAYLAND_DISPLAY", "QT_QPA_PLATFORMTHEME"):
        env.pop(k, None)
    return env


def startup_median(argv, env, capture, cpus, runs=3):
    times = []
    for _ in range(runs):
        p = Program(argv, env, capture, cpus)
        times.append(p.startup)
        time.sleep(1.0)
        p.close()
    times.sort()
    return times[len(times) // 2]


def open_song(p, song, deadline=20.0):
    name = os.path.basename(song)
    p.keys("ctrl+o", delay=1.0)
    xdotool(p.env, "type", "--delay", "5", song)
    xdotool(p.env, "key", "Return")
    start = time.monotonic()
    while time.monotonic() - start < deadline:
        if name.lower() in p.title().lower():
            return
        time.sleep(0.1)
    raise RuntimeError("the song did not open (window title: %r)" % p.title())


SINC_CACHE_BYTES = 268436484


def warm_up(app, song, env, capture, out, deadline=600.0):
    p = Program([app], env, capture)
    try:
        cache = os.path.join(env["XDG_CACHE_HOME"], "morvandelisk", "morvandelisk.sinc")
        if os.path.exists(cache) and os.path.getsize(cache) == SINC_CACHE_BYTES:
            return
        time.sleep(1.0)
        open_song(p, song)
        p.keys("F5")
        start = time.monotonic()
        while time.monotonic() - start < deadline:
            if os.path.exists(cache) and os.path.getsize(cache) == SINC_CACHE_BYTES:
                break
            time.sleep(0.5)
        else:
            out("  note: the sinc table cache was not written; playing figures include building it")
        p.keys("F8")
    finally:
        p.close()


def measure_tracker(app, song, env, capture, args, out):
    figures = {"startup": startup_median([app], env, capture, args.cpus)}
    p = Program([app], env, capture, args.cpus)
    try:
        time.sleep(args.settle)
        figures["rss start"] = rss_mb(p.pid)
        figures["size"] = p.size()
        open_song(p, song)
        p.keys(*MAIN_KEYS)
        time.sleep(args.settle)
        figures["rss opened"] = rss_mb(p.pid)
        figures["stopped main"] = cpu_share(p.pid, args.seconds)
        out(f"  stopped, main page: {figures['stopped main'] * 100:.2f} % of a core")
        # F12 puts the focus into the song name field: its cursor blinks.
        p.keys("F12")
        time.sleep(args.settle)
        figures["stopped text field focused"] = cpu_share(p.pid, args.seconds)
        out(f"  stopped, song name focused: {figures['stopped text field focused'] * 100:.2f} %")
        p.keys("F2")
        for page, key in PAGES:
            p.keys(key)
            time.sleep(args.settle)
            figures["stopped " + page] = cpu_share(p.pid, args.seconds)
            out(f"  stopped, {page}: {figures['stopped ' + page] * 100:.2f} %")
        figures["rss pages"] = rss_mb(p.pid)
        for page, keys in [("main", MAIN_KEYS)] + [(page, (key,)) for page, key in PAGES]:
            p.keys(*keys, "F5")
            time.sleep(args.settle)
            figures["playing " + page] = cpu_share(p.pid, args.seconds)
            heard = p.heard()
            out(f"  playing, {page}: {figures['playing ' + page] * 100:.1f} %" + ("" if heard else " (NOT HEARD)"))
            figures.setdefault("silent", []).extend([] if heard else [page])
            p.keys("F8", delay=0.0)
            time.sleep(args.after_stop)
            figures["after stop " + page] = cpu_share(p.pid, args.seconds)
            out(f"  from {args.after_stop:g} s after Stop, {page}: {figures['after stop ' + page] * 100:.2f} %")
        if p.proc.poll() is not None:
            raise RuntimeError("the tracker ended during the measurement")
    finally:
        p.close()
    return figures


def peer_configuration(peer, env, capture, size, out):
    """Runs the peer once and closes it as a window manager would, so that
    it writes its configuration; then sets its resolution to ours."""
    p = Program([peer], env, capture)
    time.sleep(2.0)
    p.close(gracefully=True)
    path = os.path.join(env["XDG_CONFIG_HOME"], "milkytracker", "config")
    if not size or not os.path.exists(path):
        out("  the peer wrote no configuration: it runs at its own size")
        return False
    data = open(path, "rb").read()
    count, = struct.unpack_from("<I", data, 0)
    offset, items = 4, []
    for _ in range(count):
        n, = struct.unpack_from("<I", data, offset)
        key = data[offset + 4:offset + 4 + n]
        offset += 4 + n
        n, = struct.unpack_from("<I", data, offset)
        value = data[offset + 4:offset + 4 + n]
        offset += 4 + n
        if key == b"XRESOLUTION":
            value = str(size[0]).encode()
        elif key == b"YRESOLUTION":
            value = str(size[1]).encode()
        items.append((key, value))
    written = struct.pack("<I", len(items)) + b"".join(
        struct.pack("<I", len(k)) + k + struct.pack("<I", len(v)) + v for k, v in items) + data[offset:]
    with open(path, "wb") as f:
        f.write(written)
    return True


def measure_peer(peer, song, env, capture, args, out):
    figures = {"startup": startup_median([peer], env, capture, args.cpus)}
    p = Program([peer, song], env, capture, args.cpus)
    try:
        time.sleep(args.settle)
        figures["size"] = p.size()
        figures["stopped main"] = cpu_share(p.pid, args.seconds)
        out(f"  stopped: {figures['stopped main'] * 100:.2f} % of a core")
        # The peer's "play song" key in its default (MilkyTracker) layout;
        # Enter plays too.
        for key in ("ctrl+F9", "Return"):
            p.keys(key)
            time.sleep(args.settle)
            if p.heard():
                break
        figures["playing main"] = cpu_share(p.pid, args.seconds)
        heard = p.heard()
        figures["silent"] = [] if heard else ["main"]
        out(f"  playing: {figures['playing main'] * 100:.1f} %" + ("" if heard else " (NOT HEARD)"))
        p.keys("Escape", delay=0.0)
        time.sleep(args.after_stop)
        figures["after stop main"] = cpu_share(p.pid, args.seconds)
        out(f"  from {args.after_stop:g} s after Stop: {figures['after stop main'] * 100:.2f} %")
    finally:
        p.close()
    return figures


def median(runs, key):
    values = [r[key] for r in runs if key in r]
    return statistics.median(values) if values else None


def spread(runs, key, scale=1.0, digits=1):
    values = [r[key] * scale for r in runs if key in r]
    return ", ".join(f"{v:.{digits}f}" for v in values)


def summarize(name, runs, peer_runs, out):
    """The medians of one build's runs against the goals; returns the goals
    missed."""
    misses = []
    m = lambda key: median(runs, key)
    out(f"{name}: medians of {len(runs)} run(s), each figure's runs in brackets")
    stopped = [k for k in runs[0] if k.startswith("stopped") or k.startswith("after stop")]
    for key in stopped:
        out(f"  {key}: {m(key) * 100:.2f} % of a core [{spread(runs, key, 100, 2)}]"
            + ("  > 2 %" if m(key) > 0.02 else ""))
        if m(key) > 0.02:
            misses.append(key)
    growth = [r["rss pages"] - r["rss start"] for r in runs]
    out(f"  memory: {m('rss start'):.1f} MB after start-up, {m('rss pages'):.1f} MB after every page, "
        f"+{statistics.median(growth):.1f} MB [{', '.join(f'{g:+.1f}' for g in growth)}] (goal at most +20); "
        f"of it +{m('rss opened') - m('rss start'):.1f} MB from opening the song through the Open dialog")
    if statistics.median(growth) > 20:
        misses.append("memory")
    out(f"  start-up to the shown window: {m('startup') * 1000:.0f} ms [{spread(runs, 'startup', 1000, 0)}]")
    silent = sorted({page for r in runs for page in r.get("silent", [])})
    if silent:
        out("  NOT HEARD while playing: " + ", ".join(silent))
    if peer_runs:
        peer_start, peer_playing = median(peer_runs, "startup"), median(peer_runs, "playing main")
        ratio = m("startup") / peer_start
        out(f"  start-up ratio to the peer: {ratio:.2f} (goal at most 1.5)")
        if ratio > 1.5:
            misses.append("start-up")
    for page in ["main"] + [p for p, _ in PAGES]:
        key = "playing " + page
        line = f"  {key}: {m(key) * 100:.1f} % [{spread(runs, key, 100)}]"
        if peer_runs:
            ratio = m(key) / max(peer_playing, 1e-6)
            goal = 1.5 if page in ("main", "spectrum analyzer") else 2.0
            line += f", {ratio:.2f}x the peer (goal at most {goal:g}x)"
            if ratio > goal:
                misses.append(key)
        out(line)
    return misses


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--app", required=True)
    ap.add_argument("--reference-app", default="", help="an earlier build of ours, measured in the same run")
    ap.add_argument("--song", required=True)
    ap.add_argument("--build-type", default="")
    ap.add_argument("--seconds", type=float, default=10.0)
    ap.add_argument("--settle", type=float, default=3.0)
    ap.add_argument("--after-stop", type=float, default=2.0)
    ap.add_argument("--repeat", type=int, default=1)
    ap.add_argument("--cpus", default="", help="processors for the measured programs, e.g. 6,7")
    ap.add_argument("--peer", default=shutil.which("milkytracker") or "")
    args = ap.parse_args()
    args.cpus = {int(c) for c in args.cpus.split(",")} if args.cpus else None
    out = lambda s: print(s, flush=True)
    for tool in ("Xvfb", "xdotool"):
        if shutil.which(tool) is None:
            out(f"SKIP: {tool} is not installed")
            return 0
    if not os.path.exists(args.song):
        out(f"SKIP: {args.song} is absent (no shared corpus)")
        return 0
    if args.build_type and args.build_type != "Release":
        out(f"note: a {args.build_type} build; the goals are for a Release build")
    out(f"load average before the run: {os.getloadavg()[0]:.2f}; measured programs on processors "
        f"{sorted(args.cpus) if args.cpus else 'any'}; {args.seconds:g} s a figure, {args.repeat} run(s)")

    builds = [("morvandelisk", args.app)] + ([("reference", args.reference_app)] if args.reference_app else [])
    runs = {name: [] for name, _ in builds}
    peer_runs = []
    display = Display()
    home = tempfile.mkdtemp(prefix="window-cost-")
    try:
        env = environment(display.name, home, os.path.join(home, "cache"))
        capture = os.path.join(home, "capture.raw")
        # A first start fills the caches (fonts; the sinc table, which is
        # written once a song has played) for all: building the table would
        # be counted in the first playing figure.
        for _, app in builds:
            warm_up(app, args.song, env, capture, out)
        peer_ok = bool(args.peer)
        configured = False
        for r in range(args.repeat):
            for name, app in builds:
                out(f"{name} ({app}), run {r + 1}:")
                runs[name].append(measure_tracker(app, args.song, env, capture, args, out))
            if peer_ok:
                out(f"peer ({args.peer}), run {r + 1}:")
                try:
                    if not configured:
                        configured = peer_configuration(args.peer, env, capture, runs["morvandelisk"][0]["size"], out)
                    peer_runs.append(measure_peer(args.peer, args.song, env, capture, args, out))
                except RuntimeError as e:
                    out(f"  peer not measured: {e}")
                    peer_ok = False
    finally:
        display.close()
        shutil.rmtree(home, ignore_errors=True)

    out("summary:")
    out(f"  load average during the run: {LOAD.text()}")
    ours_size = runs["morvandelisk"][0].get("size")
    out(f"  window size: ours {ours_size[0]}x{ours_size[1]}" if ours_size else "  window size: ours unknown")
    if peer_runs:
        size = peer_runs[0].get("size")
        out(f"  window size: peer {size[0]}x{size[1]}" if size else "  window size: peer unknown")
        out(f"  peer: start-up {median(peer_runs, 'startup') * 1000:.0f} ms [{spread(peer_runs, 'startup', 1000, 0)}], "
            f"stopped {median(peer_runs, 'stopped main') * 100:.2f} %, "
            f"playing {median(peer_runs, 'playing main') * 100:.1f} % [{spread(peer_runs, 'playing main', 100)}], "
            f"from {args.after_stop:g} s after Stop {median(peer_runs, 'after stop main') * 100:.2f} %")
        if any(r.get("silent") for r in peer_runs):
            out("  the peer was NOT HEARD playing: its figures are those of a silent program")
    else:
        out("  no peer measured: no ratios")
    misses = []
    for name, _ in builds:
        missed = summarize(name, runs[name], peer_runs, out)
        if name == "morvandelisk":
            misses = missed
        elif args.reference_app:
            out(f"  {name}: goals missed: " + (", ".join(missed) if missed else "none"))
    out("goals missed: " + (", ".join(misses) if misses else "none"))
    # A benchmark reports; it fails only when it could not measure.
    return 0


if __name__ == "__main__":
    sys.exit(main())
