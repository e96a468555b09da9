"""Drives the real window under Xvfb and prints one JSON line of figures.

    window.py --lab NAMESPACE --program PATH sweep SEGMENT
    window.py --lab NAMESPACE --program PATH idle

Run it inside the lab's scanner namespace, under an X server and a D-Bus
session (bench/run starts it with xvfb-run and dbus-run-session).

sweep runs the program twice, one sweep each:
  1. With the accessibility bridge on: SEGMENT goes into the segment entry
     through AT-SPI and is read back; only then a synthetic X click presses
     Start. During this "probed" sweep an AT-SPI call asks the status line for
     its text every 10 ms; the GUI thread answers each one, so the slowest
     answer bounds the longest stall of the event loop from below (within the
     10 ms period), and the same probe before the click gives the floor of an
     idle loop. The pictures of the entry holding SEGMENT, and of the status
     line and progress bar of a completed sweep, are kept from this run.
  2. As a user runs it, with no accessibility bridge: SEGMENT is typed with
     synthetic keys, and Start is pressed only when the entry's pixels match
     the picture from run 1. Nothing asks the window anything during this
     "quiet" sweep; its end is when the status line and progress bar show the
     completed picture again. It gives the time from the click to "Scan
     complete" showing, the program's own CPU time and its children's (the
     pings) from /proc/PID/stat, the CPU time of its living threads (GUI
     thread, engine threads, toolkit threads) from schedstat, the longest
     time the GUI thread spent between two waits of its event loop (from
     `perf trace`, where perf exists), the context switches of every thread in the seconds after the sweep, and
     the peak resident memory (VmHWM).
idle: starts the program as a user does, and counts its threads' context
switches over 5 s with nothing to do.

Each launch also gives the start-up time, from exec to the window's MapNotify
on the X root. The window's texts come from brimholt_texts, which the build
puts next to the program."""

import argparse
import ctypes
import json
import os
import re
import select
import shutil
import signal
import subprocess
import tempfile
import time

import lab_guard

STALL_PERIOD = 0.010
IDLE_SECONDS = 5.0
AFTER_SWEEP_SECONDS = 3.0
SWEEP_TIMEOUT = 30.0


class XImage(ctypes.Structure):
    """The leading fields of Xlib's XImage."""

    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int),
                ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int),
                ("bitmap_pad", ctypes.c_int), ("depth", ctypes.c_int),
                ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int)]


class XDisplay:
    """The few Xlib and XTest calls needed: watching top-level windows map,
    reading pixels off the screen, and synthetic clicks and keys."""

    SUBSTRUCTURE_NOTIFY_MASK = 1 << 19
    MAP_NOTIFY = 19
    Z_PIXMAP = 2

    def __init__(self):
        self.xlib = ctypes.CDLL("libX11.so.6")
        self.xtst = ctypes.CDLL("libXtst.so.6")
        self.xlib.XOpenDisplay.restype = ctypes.c_void_p
        self.xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.display = self.xlib.XOpenDisplay(None)
        if not self.display:
            raise SystemExit("window: cannot open the X display")
        for name in ("XDefaultRootWindow", "XConnectionNumber", "XPending", "XFlush"):
            getattr(self.xlib, name).argtypes = [ctypes.c_void_p]
        self.xlib.XDefaultRootWindow.restype = ctypes.c_ulong
        self.xlib.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
        self.xlib.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        self.xlib.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
        self.xlib.XGetImage.restype = ctypes.POINTER(XImage)
        self.xlib.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                                        ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        self.xlib.XDestroyImage.argtypes = [ctypes.POINTER(XImage)]
        self.xlib.XStringToKeysym.restype = ctypes.c_ulong
        self.xlib.XStringToKeysym.argtypes = [ctypes.c_char_p]
        self.xlib.XKeysymToKeycode.restype = ctypes.c_ubyte
        self.xlib.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        self.xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int,
                                                   ctypes.c_int, ctypes.c_ulong]
        self.xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int,
                                                   ctypes.c_ulong]
        self.xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int,
                                                ctypes.c_ulong]
        self.root = self.xlib.XDefaultRootWindow(self.display)

    def watch_maps(self):
        self.xlib.XSelectInput(self.display, self.root, self.SUBSTRUCTURE_NOTIFY_MASK)
        self.xlib.XSync(self.display, 0)

    def wait_for_map(self, timeout):
        """perf_counter time of the first top-level MapNotify."""
        event = ctypes.create_string_buffer(192)  # sizeof(XEvent) is 24 longs
        fd = self.xlib.XConnectionNumber(self.display)
        deadline = time.perf_counter() + timeout
        while True:
            while self.xlib.XPending(self.display):
                self.xlib.XNextEvent(self.display, event)
                if ctypes.c_int.from_buffer(event).value == self.MAP_NOTIFY:
                    return time.perf_counter()
            left = deadline - time.perf_counter()
            if left <= 0:
                raise SystemExit("window: the program's window never mapped")
            select.select([fd], [], [], left)

    def capture(self, box):
        """The pixels of a region of the screen as the X server holds them;
        asks nothing of the program."""
        x, y, width, height = box
        image = self.xlib.XGetImage(self.display, self.root, x, y, width, height,
                                    ctypes.c_ulong(~0).value, self.Z_PIXMAP)
        if not image:
            raise SystemExit("window: XGetImage failed")
        try:
            fields = image.contents
            return ctypes.string_at(fields.data, fields.bytes_per_line * fields.height)
        finally:
            self.xlib.XDestroyImage(image)

    def click(self, box):
        """Clicks the middle of a box; gives the perf_counter time just before
        the click goes to the server."""
        x, y, width, height = box
        self.xtst.XTestFakeMotionEvent(self.display, -1, x + width // 2, y + height // 2, 0)
        self.xlib.XSync(self.display, 0)
        time.sleep(0.05)
        self.xtst.XTestFakeButtonEvent(self.display, 1, 1, 0)
        self.xtst.XTestFakeButtonEvent(self.display, 1, 0, 0)
        clicked = time.perf_counter()
        self.xlib.XFlush(self.display)
        return clicked

    def keys(self, *names, held=()):
        """Presses and releases each named key (X keysym names) while the
        `held` keys are down."""
        codes = [self.keycode(name) for name in held]
        for code in codes:
            self.xtst.XTestFakeKeyEvent(self.display, code, 1, 0)
        for name in names:
            code = self.keycode(name)
            self.xtst.XTestFakeKeyEvent(self.display, code, 1, 0)
            self.xtst.XTestFakeKeyEvent(self.display, code, 0, 0)
        for code in reversed(codes):
            self.xtst.XTestFakeKeyEvent(self.display, code, 0, 0)
        self.xlib.XSync(self.display, 0)

    def keycode(self, name):
        code = self.xlib.XKeysymToKeycode(self.display, self.xlib.XStringToKeysym(name.encode()))
        if not code:
            raise SystemExit(f"window: no key for {name}")
        return code


class Process:
    """Figures read from /proc for the program."""

    TICK = os.sysconf("SC_CLK_TCK")

    def __init__(self, pid):
        self.pid = pid

    def cpu(self):
        """(own user+sys, children's user+sys) in seconds."""
        with open(f"/proc/{self.pid}/stat") as stat:
            fields = stat.read().rsplit(")", 1)[1].split()
        utime, stime, cutime, cstime = (int(value) for value in fields[11:15])
        return (utime + stime) / self.TICK, (cutime + cstime) / self.TICK

    def per_thread(self, read):
        """(name, read(thread's /proc folder)) of each living thread, by
        thread id."""
        values = {}
        for task in os.listdir(f"/proc/{self.pid}/task"):
            folder = f"/proc/{self.pid}/task/{task}"
            try:
                with open(f"{folder}/comm") as comm:
                    name = comm.read().strip()
                values[task] = (name, read(folder))
            except FileNotFoundError:
                continue
        return values

    def switches(self):
        """Context switches of each thread, by thread id and name."""
        def count(folder):
            with open(f"{folder}/status") as status:
                return sum(int(line.split()[1]) for line in status
                           if line.startswith(("voluntary_ctxt_switches",
                                               "nonvoluntary_ctxt_switches")))
        return self.per_thread(count)

    def wakeups(self, seconds):
        """Context switches over `seconds`: the total, those of the GUI thread
        (whose id is the process's), and the threads that had any, by name."""
        before = self.switches()
        time.sleep(seconds)
        after = self.switches()
        by_thread = {task: (name, total - before.get(task, (name, 0))[1])
                     for task, (name, total) in after.items()}
        by_name = {}
        for name, count in by_thread.values():
            if count:
                by_name[name] = by_name.get(name, 0) + count
        return {"total": sum(count for _, count in by_thread.values()),
                "gui_thread": by_thread.get(str(self.pid), ("", 0))[1],
                "by_thread_name": by_name, "threads": len(after), "seconds": seconds}

    def thread_cpu(self):
        """CPU time of each living thread in ns (schedstat), by thread id and
        name."""
        def cpu(folder):
            with open(f"{folder}/schedstat") as schedstat:
                return int(schedstat.read().split()[0])
        return self.per_thread(cpu)

    def cpu_by_thread_ms(self, before, after):
        """Where the CPU time between two thread_cpu() snapshots went: the GUI
        thread, the engine's threads (which keep the program's name), and the
        toolkit's named threads."""
        spent = {"gui_thread": 0.0, "engine_threads": 0.0}
        for task, (name, ns) in after.items():
            delta = (ns - before.get(task, (name, 0))[1]) / 1e6
            if task == str(self.pid):
                spent["gui_thread"] += delta
            elif name == after[str(self.pid)][0]:
                spent["engine_threads"] += delta
            elif delta:
                spent[name] = spent.get(name, 0.0) + delta
        return {name: round(ms, 2) for name, ms in spent.items()}

    def resources(self):
        """What a leak would pile up: open descriptors, threads (and how
        many of them carry the program's name: the GUI thread, the engine's
        and the scan threads, not the toolkit's), zombie and living
        children, and memory (resident, address space, resident peak) in
        kB."""
        with open(f"/proc/{self.pid}/status") as status:
            fields = dict(line.split(":", 1) for line in status)
        names = [name for name, _ in self.per_thread(lambda folder: None).values()]
        zombies = children = 0
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                with open(f"/proc/{entry}/stat") as stat:
                    state, parent = stat.read().rsplit(")", 1)[1].split()[:2]
            except (FileNotFoundError, ProcessLookupError):
                continue
            if int(parent) == self.pid:
                zombies += state == "Z"
                children += state != "Z"
        return {"fds": len(os.listdir(f"/proc/{self.pid}/fd")),
                "threads": int(fields["Threads"]),
                "own_threads": names.count(fields["Name"].strip()), "zombies": zombies,
                "children": children, "rss_kb": int(fields["VmRSS"].split()[0]),
                "vm_size_kb": int(fields["VmSize"].split()[0]),
                "peak_rss_kb": int(fields["VmHWM"].split()[0])}

    def peak_rss_kb(self):
        with open(f"/proc/{self.pid}/status") as status:
            for line in status:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
        raise SystemExit("window: no VmHWM in /proc status")


class Launch:
    """The program started in English in a working directory of its own, its
    start-up time, and the X connection that watched it map."""

    def __init__(self, program, accessible):
        self.workdir = tempfile.mkdtemp(prefix="brimholt-bench-")
        with open(os.path.join(self.workdir, "brimholt_config.json"), "w") as config:
            config.write('{"language": "en"}\n')
        env = dict(os.environ, LANG="en_US.UTF-8", LC_ALL="en_US.UTF-8")
        for name in ("QT_ACCESSIBILITY", "QT_LINUX_ACCESSIBILITY_ALWAYS_ON"):
            if accessible:
                env[name] = "1"
            else:
                env.pop(name, None)
        self.x = XDisplay()
        self.x.watch_maps()
        started = time.perf_counter()
        self.process = subprocess.Popen([program], cwd=self.workdir, env=env,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.startup_s = self.x.wait_for_map(10.0) - started
        self.proc = Process(self.process.pid)

    def __enter__(self):
        return self

    def __exit__(self, *exception):
        self.process.kill()
        self.process.wait()
        shutil.rmtree(self.workdir, ignore_errors=True)


def english_texts(program):
    """The texts of the window as Launch opens it, in English, as
    brimholt_texts prints them from the program's own table."""
    printer = os.path.join(os.path.dirname(program), "brimholt_texts")
    return json.loads(subprocess.run([printer], check=True, capture_output=True).stdout)["en"]


def find_widgets(pyatspi, texts):
    """The application's segment entry, Start button, status line, progress
    bar and result list, found by role and by the texts the window opens with."""
    deadline = time.perf_counter() + 10.0
    while time.perf_counter() < deadline:
        for app in pyatspi.Registry.getDesktop(0):
            if app is None or app.name != "brimholt":
                continue
            found = {}

            def visit(node):
                role, name = node.getRoleName(), node.name
                if role == "text" and "EditableText" in pyatspi.listInterfaces(node):
                    found["results" if name == texts["result_frame"] else "entry"] = node
                elif role == "push button" and name == texts["start_button"]:
                    found["start"] = node
                elif role == "label" and name == texts["status_ready"]:
                    found["status"] = node
                elif role == "progress bar":
                    found["progress"] = node
                for child in node:
                    visit(child)

            visit(app)
            if len(found) == 5:
                return app, found
        time.sleep(0.05)
    raise SystemExit("window: the window's widgets did not show up on the accessibility bus")


def extents(*nodes):
    """The smallest box (x, y, width, height) around the widgets."""
    boxes = [node.queryComponent().getExtents(0) for node in nodes]  # 0: desktop coordinates
    left, top = min(box.x for box in boxes), min(box.y for box in boxes)
    right = max(box.x + box.width for box in boxes)
    bottom = max(box.y + box.height for box in boxes)
    return left, top, right - left, bottom - top


def probe_round_trips(status, until):
    """Asks the status line for its text every STALL_PERIOD until `until`
    says stop; gives the slowest answer in seconds and the time of the last."""
    slowest = 0.0
    next_probe = time.perf_counter()
    while True:
        asked = time.perf_counter()
        text = status.name
        answered = time.perf_counter()
        slowest = max(slowest, answered - asked)
        if until(text, answered):
            return slowest, answered
        next_probe += STALL_PERIOD
        pause = next_probe - time.perf_counter()
        if pause > 0:
            time.sleep(pause)
        else:
            next_probe = time.perf_counter()


def probed_run(program, segment):
    """Run 1: figures of the probed sweep, the boxes of the widgets and the
    pictures that run 2 checks against."""
    import pyatspi
    from gi.repository import Atspi

    texts = english_texts(program)
    complete = texts["scan_complete"]
    # Each result line begins with the text in front of the address.
    found_prefix = texts["found_ip"].split("{ip}")[0]
    with Launch(program, accessible=True) as launch:
        app, widgets = find_widgets(pyatspi, texts)
        # Every read must reach the window, never a cache on this side.
        app.set_cache_mask(Atspi.Cache.NONE)
        entry = widgets["entry"]
        entry.queryEditableText().setTextContents(segment)
        shown = entry.queryText().getText(0, -1)
        if shown != segment:
            raise SystemExit(f"window: the segment entry shows {shown!r}, not {segment!r}; not starting")
        boxes = {"entry": extents(entry), "start": extents(widgets["start"]),
                 "state": extents(widgets["status"], widgets["progress"])}
        entry_picture = launch.x.capture(boxes["entry"])

        status = widgets["status"]
        idle_start = time.perf_counter()
        floor, _ = probe_round_trips(status, lambda text, now: now - idle_start >= 1.0)
        clicked = launch.x.click(boxes["start"])
        stall, done = probe_round_trips(
            status, lambda text, now: text == complete or now - clicked > SWEEP_TIMEOUT)
        if status.name != complete:
            raise SystemExit("window: the probed sweep never reached Scan complete")
        time.sleep(0.2)  # the completed picture is on the screen by now
        complete_picture = launch.x.capture(boxes["state"])
        figures = {"startup_s": round(launch.startup_s, 4), "wall_s": round(done - clicked, 4),
                   "max_round_trip_ms": round(stall * 1000, 2),
                   "idle_round_trip_ms": round(floor * 1000, 2),
                   "found": widgets["results"].queryText().getText(0, -1).count(found_prefix)}
        return figures, boxes, entry_picture, complete_picture


def stack_range(pid):
    """The main thread's stack, from /proc/PID/maps."""
    with open(f"/proc/{pid}/maps") as maps:
        for line in maps:
            if line.rstrip().endswith("[stack]"):
                low, high = line.split()[0].split("-")
                return int(low, 16), int(high, 16)
    raise SystemExit("window: no [stack] in /proc maps")


def longest_outside_poll(trace_file, stack):
    """From `perf trace` of the GUI thread: the longest time in ms between
    the end of one wait of the event loop and the start of the next; None
    without two.

    The event loop (GLib's) polls an array on the heap. A poll on a pollfd on
    the thread's stack is Xlib/xcb waiting for the X server's reply inside a
    handler, such as a synchronous repaint: that is part of a stall, not a
    wait for events. A signal can cut a poll short; the kernel then carries
    on waiting in restart_syscall, which counts as the same wait."""
    waits = []
    in_loop = False
    with open(trace_file) as trace:
        for line in trace:
            match = re.match(r"\s*([\d.]+) \(\s*([\d.]+) ms\): "
                             r"(?:(?:poll|ppoll)\(ufds: (0x[0-9a-f]+)|restart_syscall\()", line)
            if not match:
                continue
            if match[3]:
                in_loop = not stack[0] <= int(match[3], 16) < stack[1]
            if in_loop:
                waits.append((float(match[1]), float(match[2])))
    gaps = [waits[i + 1][0] - (waits[i][0] + waits[i][1]) for i in range(len(waits) - 1)]
    return round(max(gaps), 2) if gaps else None


def start_trace(pid, trace_file):
    """`perf trace` of the GUI thread's poll calls, or None without perf."""
    if not shutil.which("perf"):
        return None
    tracer = subprocess.Popen(["perf", "trace", "--tid", str(pid), "-e",
                               "poll,ppoll,restart_syscall",
                               "-o", trace_file], stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)
    time.sleep(1.0)  # perf needs a moment to attach
    return tracer


def quiet_run(program, segment, boxes, entry_picture, complete_picture):
    """Run 2: the program as a user runs it, and one sweep that nothing asks
    the window about."""
    with Launch(program, accessible=False) as launch:
        x = launch.x
        time.sleep(0.5)
        x.click(boxes["entry"])
        x.keys("a", held=["Control_L"])
        x.keys(*[{".": "period"}.get(char, char) for char in segment])
        x.keys("Tab")  # the entry gives up its focus, and with it the cursor
        time.sleep(0.2)
        if x.capture(boxes["entry"]) != entry_picture:
            raise SystemExit(f"window: the segment entry does not show {segment!r}; not starting")

        trace_file = os.path.join(launch.workdir, "gui-thread.trace")
        tracer = start_trace(launch.process.pid, trace_file)
        own_before, children_before = launch.proc.cpu()
        threads_before = launch.proc.thread_cpu()
        clicked = x.click(boxes["start"])
        deadline = clicked + SWEEP_TIMEOUT
        while True:
            seen = x.capture(boxes["state"])
            now = time.perf_counter()
            if seen == complete_picture:
                break
            if now > deadline:
                raise SystemExit("window: the quiet sweep never showed Scan complete")
            time.sleep(0.002)
        own_after, children_after = launch.proc.cpu()
        threads_after = launch.proc.thread_cpu()
        wakeups = launch.proc.wakeups(AFTER_SWEEP_SECONDS)
        stall = None
        if tracer:
            # The trace spans the second before the click, the sweep and the
            # idle seconds after it.
            tracer.send_signal(signal.SIGINT)
            tracer.wait()
            stall = longest_outside_poll(trace_file, stack_range(launch.process.pid))
        return {"startup_s": round(launch.startup_s, 4), "wall_s": round(now - clicked, 4),
                "own_cpu_s": round(own_after - own_before, 3),
                "children_cpu_s": round(children_after - children_before, 3),
                "cpu_by_thread_ms": launch.proc.cpu_by_thread_ms(threads_before, threads_after),
                "max_outside_poll_ms": stall, "wakeups_after_sweep": wakeups,
                "peak_rss_kb": launch.proc.peak_rss_kb()}


def sweep(program, segment):
    probed, boxes, entry_picture, complete_picture = probed_run(program, segment)
    quiet = quiet_run(program, segment, boxes, entry_picture, complete_picture)
    return {"probed": probed, "quiet": quiet}


def idle(program):
    with Launch(program, accessible=False) as launch:
        time.sleep(1.0)  # let the first paint and the toolkit's start-up settle
        return {"startup_s": round(launch.startup_s, 4),
                "idle_wakeups": launch.proc.wakeups(IDLE_SECONDS),
                "peak_rss_kb": launch.proc.peak_rss_kb()}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--lab", required=True, help="scanner namespace this must run in")
    parser.add_argument("--program", required=True, help="path of the brimholt executable")
    parser.add_argument("mode", choices=["sweep", "idle"])
    parser.add_argument("segment", nargs="?")
    args = parser.parse_args()

    program = os.path.abspath(args.program)
    if args.mode == "sweep":
        if not args.segment:
            parser.error("sweep needs a SEGMENT")
        lab_guard.check_target(args.segment, args.lab)
        figures = sweep(program, args.segment)
        figures.update(tool="window", segment=args.segment)
    else:
        lab_guard.check_target(lab_guard.LAB_SEGMENT, args.lab)
        figures = idle(program)
        figures.update(tool="window-idle")
    print(json.dumps(figures))


if __name__ == "__main__":
    main()
