#!/usr/bin/env python3
"""What the running tracker costs: the real executable under Xvfb with Mesa's
software renderer, playing a fixed song through SDL's disk driver (which
sleeps one buffer's worth per buffer, like a device).

Measured, each over the same wall time:
  - CPU seconds per wall second, stopped, on the main page and on each
    visualizer page;
  - the same while playing;
  - resident memory after start-up and after every page was shown;
  - start-up to the first shown window (median of three starts).
When Debian's milkytracker is installed, it plays the same song under the
same display and driver, stopped and playing on its main screen, and the
ratios are reported. Pages are switched with the window's own keys through
xdotool; the song is opened through the window's own Open dialog.

Goals: stopped, any page, at most 2 % of a core; playing at most 1.5x the peer
on the main and spectrum pages; memory after every page within 20 MB of the
memory after start-up; start-up no slower than the peer.
"""
import argparse
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

PAGES = [("channel oscilloscopes", "shift+F1"), ("master oscilloscope", "shift+F2"),
         ("spectrum analyzer", "shift+F3"), ("signal analyzer", "shift+F4"),
         ("spectrogram", "shift+F5")]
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


def cpu_share(pid, seconds):
    c0, t0 = cpu_seconds(pid), time.monotonic()
    time.sleep(seconds)
    c1, t1 = cpu_seconds(pid), time.monotonic()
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


class Program:
    """One run of a program under the display, with its first shown window."""

    def __init__(self, argv, env, deadline=60.0):
        self.env = env
        self.log = tempfile.TemporaryFile()
        start = time.monotonic()
        self.proc = subprocess.Popen(argv, env=env, stdout=self.log, stderr=subprocess.STDOUT,
                                     start_new_session=True)
        self.window = None
        while time.monotonic() - start < deadline:
            if self.proc.poll() is not None:
                self.log.seek(0)
                tail = self.log.read().decode(errors="replace").splitlines()[-8:]
                raise RuntimeError(f"{argv[0]} ended with {self.proc.returncode} before showing a window:\n  "
                                   + "\n  ".join(tail))
            found = xdotool(env, "search", "--onlyvisible", "--pid", str(self.proc.pid))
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

    def close(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


def environment(display, home, cache):
    env = dict(os.environ)
    env.update(DISPLAY=display, HOME=home, XDG_CACHE_HOME=cache, XDG_CONFIG_HOME=os.path.join(home, ".config"),
               XDG_RUNTIME_DIR=home, LIBGL_ALWAYS_SOFTWARE="1", QT_QPA_PLATFORM="xcb", SDL_AUDIODRIVER="disk",
               SDL_DISKAUDIOFILE="/dev/null")
    for k in ("WAYLAND_DISPLAY", "QT_QPA_PLATFORMTHEME"):
        env.pop(k, None)
    return env


def startup_median(argv, env, runs=3):
    times = []
    for _ in range(runs):
        p = Program(argv, env)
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


def measure_tracker(app, song, env, seconds, settle, out):
    figures = {"startup": startup_median([app], env)}
    p = Program([app], env)
    try:
        time.sleep(settle)
        figures["rss start"] = rss_mb(p.pid)
        open_song(p, song)
        p.keys("F12")
        time.sleep(settle)
        figures["stopped main"] = cpu_share(p.pid, seconds)
        out(f"  stopped, main page: {figures['stopped main'] * 100:.1f} % of a core")
        for page, key in PAGES:
            p.keys(key)
            time.sleep(settle)
            figures["stopped " + page] = cpu_share(p.pid, seconds)
            out(f"  stopped, {page}: {figures['stopped ' + page] * 100:.1f} %")
        figures["rss pages"] = rss_mb(p.pid)
        for page, key in [("main", "F12")] + PAGES:
            p.keys(key, "F5")
            time.sleep(settle)
            figures["playing " + page] = cpu_share(p.pid, seconds)
            out(f"  playing, {page}: {figures['playing ' + page] * 100:.1f} %")
            p.keys("F8")
        if p.proc.poll() is not None:
            raise RuntimeError("the tracker ended during the measurement")
    finally:
        p.close()
    return figures


def measure_peer(peer, song, env, seconds, settle, out):
    figures = {"startup": startup_median([peer], env)}
    p = Program([peer, song], env)
    try:
        time.sleep(settle)
        figures["stopped main"] = cpu_share(p.pid, seconds)
        out(f"  stopped: {figures['stopped main'] * 100:.1f} % of a core")
        # The peer's "play song" key in its default (MilkyTracker) layout.
        p.keys("ctrl+F9")
        time.sleep(settle)
        figures["playing main"] = cpu_share(p.pid, seconds)
        out(f"  playing: {figures['playing main'] * 100:.1f} %")
    finally:
        p.close()
    return figures


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--app", required=True)
    ap.add_argument("--song", required=True)
    ap.add_argument("--build-type", default="")
    ap.add_argument("--seconds", type=float, default=20.0)
    ap.add_argument("--settle", type=float, default=3.0)
    ap.add_argument("--peer", default=shutil.which("milkytracker") or "")
    args = ap.parse_args()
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

    display = Display()
    home = tempfile.mkdtemp(prefix="window-cost-")
    try:
        env = environment(display.name, home, os.path.join(home, "cache"))
        # A first start fills the caches (the sinc table, fonts) for both.
        Program([args.app], env).close()
        out(f"morvandelisk ({args.app}):")
        ours = measure_tracker(args.app, args.song, env, args.seconds, args.settle, out)
        peer = None
        if args.peer:
            out(f"peer ({args.peer}):")
            try:
                Program([args.peer], env).close()
                peer = measure_peer(args.peer, args.song, env, args.seconds, args.settle, out)
            except RuntimeError as e:
                out(f"  peer not measured: {e}")
    finally:
        display.close()
        shutil.rmtree(home, ignore_errors=True)

    misses = []
    out("summary:")
    worst_stopped = max(v for k, v in ours.items() if k.startswith("stopped"))
    out(f"  stopped, worst page: {worst_stopped * 100:.2f} % of a core (goal at most 2 %)")
    if worst_stopped > 0.02:
        misses.append("stopped")
    growth = ours["rss pages"] - ours["rss start"]
    out(f"  memory: {ours['rss start']:.1f} MB after start-up, {ours['rss pages']:.1f} MB after every page "
        f"(+{growth:.1f} MB, goal at most 20)")
    if growth > 20:
        misses.append("memory")
    out(f"  start-up to the shown window: {ours['startup'] * 1000:.0f} ms")
    if peer:
        out(f"  peer start-up: {peer['startup'] * 1000:.0f} ms, ratio {ours['startup'] / peer['startup']:.2f} "
            "(goal at most 1)")
        if ours["startup"] > peer["startup"]:
            misses.append("start-up")
        out(f"  peer stopped: {peer['stopped main'] * 100:.1f} %, peer playing: {peer['playing main'] * 100:.1f} %")
        for page in ["main"] + [p for p, _ in PAGES]:
            ratio = ours["playing " + page] / max(peer["playing main"], 1e-6)
            goal = page in ("main", "spectrum analyzer")
            out(f"  playing, {page}: {ours['playing ' + page] * 100:.1f} %, {ratio:.2f}x the peer"
                + (" (goal at most 1.5x)" if goal else ""))
            if goal and ratio > 1.5:
                misses.append("playing " + page)
    else:
        out("  no peer tracker installed: no ratios")
    out("goals missed: " + (", ".join(misses) if misses else "none"))
    # A benchmark reports; it fails only when it could not measure.
    return 0


if __name__ == "__main__":
    sys.exit(main())
