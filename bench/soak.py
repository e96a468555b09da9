"""Soaks the engine and the real window with the fake ping and reports what
they leave behind: open descriptors, threads, zombie and living children,
resident memory and address space, read from /proc.

    soak.py engine --lab NAMESPACE --fake-ping DIR --soak PATH --sweeps N --seed S
    soak.py window --lab NAMESPACE --fake-ping DIR --program PATH --cycles N --switches K --seed S
    soak.py report ENGINE_JSON WINDOW_JSON --results DIR

engine and window run inside the lab's scanner namespace (the window under an
X server and a D-Bus session, as bench/soak starts it) and print one JSON
line each. Every sweep is of loopback, 127.0.0, with the fake ping from
tests/fake_ping first on PATH, so no probe leaves the machine, let alone the
lab; they refuse to start when `ping` on PATH is not that fake.

engine: engine_soak sweeps N times, about half of them stopped at a random
moment and followed at once by the next, and stops after each sweep that ran
to its end so that its figures can be read with nothing running.

window: the program, with the accessibility bridge on, is driven with
synthetic clicks on its buttons (located over AT-SPI). N Start/Stop cycles:
Start, a random wait within one sweep's length, Stop, and at once the next
Start; every tenth cycle, and the last, runs to its end and is sampled. Then K
language switches, each pressed in the middle of a sweep whose probes take
half a second, as a silent host's do (the program starts itself afresh in the
other language with its pings still running), and one more whole sweep.
Before every Start the segment entry is read back; a window that has just
started shows its default segment, so ours is put in again and checked
first.

report: prints the two tables and writes DIR/soak.md."""

import argparse
import json
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time

import lab_guard
from window import Launch, Process, extents

FIGURES = [("fds", "open descriptors", 1), ("threads", "threads", 1),
           ("own_threads", "of them named after the program", 1),
           ("zombies", "zombie children", 1), ("children", "living children", 1),
           ("rss_kb", "resident memory VmRSS (MB)", 1024),
           ("vm_size_kb", "address space VmSize (MB)", 1024),
           ("peak_rss_kb", "peak resident VmHWM (MB)", 1024)]
WINDOW_PROBE_MS = 20
SWITCH_PROBE_MS = 500


def write_plan(plan, delay_ms):
    """The fake's plan: one host in four silent, every probe delay_ms long.
    The fake reads it afresh at each run."""
    with open(plan, "w") as out:
        for host in range(4, 255, 4):
            out.write(f"{lab_guard.LOOPBACK}.{host} exit=1 delay={delay_ms}\n")
        out.write(f"* exit=0 delay={delay_ms}\n")


def use_fake_ping(folder, scratch):
    """Puts the fake ping first on PATH, with its plan in `scratch`, and
    gives the plan's path; stops unless `ping` then is that fake."""
    plan = os.path.join(scratch, "plan")
    write_plan(plan, 0)
    folder = os.path.abspath(folder)
    os.environ["PATH"] = folder + os.pathsep + os.environ.get("PATH", "")
    os.environ["FAKE_PING_PLAN"] = plan
    os.environ.pop("FAKE_PING_LOG", None)  # thousands of runs: no log of each
    found = shutil.which("ping")
    if found != os.path.join(folder, "ping"):
        raise SystemExit(f"soak: `ping` on PATH is {found}, not the fake in {folder}; not sweeping")
    return plan


def peaks(samples):
    return {key: max(sample[key] for sample in samples) for key in samples[0]}


def soak_engine(args):
    began = time.perf_counter()
    process = subprocess.Popen([args.soak, lab_guard.LOOPBACK, str(args.sweeps), str(args.seed)],
                               stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    watch = Process(process.pid)
    samples, summary = [], None
    for line in process.stdout:
        if line.startswith("quiet "):
            samples.append(watch.resources())
            process.stdin.write("\n")
            process.stdin.flush()
        else:
            summary = json.loads(line)
    if process.wait() != 0 or summary is None:
        raise SystemExit(f"soak: engine_soak ended with status {process.returncode}")
    summary.update(tool="engine", wall_seconds=round(time.perf_counter() - began, 1),
                   samples=len(samples), before=samples[0], start=samples[1],
                   peak=peaks(samples[1:]), end=samples[-1])
    return summary


class Window:
    """The running window's segment entry and buttons, found by role in the
    order the window lays them out, whatever language it shows."""

    def __init__(self, x, segment, fresh):
        import pyatspi
        from gi.repository import Atspi

        self.x, self.segment, self.pyatspi = x, segment, pyatspi
        deadline = time.perf_counter() + 20.0
        while True:
            found = self.find(Atspi, fresh)
            if found:
                self.entry, self.start, self.stop, self.language = found
                break
            if time.perf_counter() > deadline:
                raise SystemExit("soak: the window's widgets never showed up over AT-SPI")
            time.sleep(0.05)
        self.entry.queryEditableText().setTextContents(segment)
        self.check_entry()
        self.boxes = {name: extents(getattr(self, name)) for name in ("start", "stop", "language")}

    def find(self, Atspi, fresh):
        """(entry, start, stop, language) of the program's window, or None.
        With `fresh`, only a window whose entry does not hold our segment:
        the one that has just replaced the last."""
        for app in self.pyatspi.Registry.getDesktop(0):
            try:
                if app is None or app.name != "brimholt":
                    continue
                # Every read must reach the window, never a cache on this side.
                app.set_cache_mask(Atspi.Cache.NONE)
                buttons, texts = [], []

                def visit(node):
                    role = node.getRoleName()
                    if role == "push button":
                        buttons.append(node)
                    elif role == "text" and "EditableText" in self.pyatspi.listInterfaces(node):
                        texts.append(node)
                    for child in node:
                        visit(child)

                visit(app)
                if len(buttons) != 3 or len(texts) != 2:
                    continue
                if fresh and texts[0].queryText().getText(0, -1) == self.segment:
                    continue
                return texts[0], buttons[0], buttons[1], buttons[2]
            except Exception:  # an application that has just gone away
                continue
        return None

    def check_entry(self):
        shown = self.entry.queryText().getText(0, -1)
        if shown != self.segment:
            raise SystemExit(f"soak: the segment entry shows {shown!r}, not {self.segment!r}; "
                             "not starting")

    def enabled(self, button):
        return button.getState().contains(self.pyatspi.STATE_ENABLED)

    def stop_enabled(self):
        return self.enabled(self.stop)

    def press_start(self):
        self.check_entry()
        # After a Stop, Start is pressed once the window has taken the Stop,
        # so that Stop being enabled afterwards means this Start.
        wait_until(lambda: self.enabled(self.start), 10.0, "Start never came back")
        self.x.click(self.boxes["start"])
        wait_until(self.stop_enabled, 10.0, "Start did not start a sweep")

    def whole_sweep(self):
        """One sweep to its end; gives its length in seconds. Stop goes
        back to disabled on its own only when the sweep's thread is done."""
        began = time.perf_counter()
        self.press_start()
        wait_until(lambda: not self.stop_enabled(), 60.0, "the sweep never completed")
        return time.perf_counter() - began


def wait_until(probe, timeout, what):
    deadline = time.perf_counter() + timeout
    while not probe():
        if time.perf_counter() > deadline:
            raise SystemExit(f"soak: {what}")
        time.sleep(0.005)


def soak_window(args, plan):
    # The engine's probes cost only their start-up; the window's take a
    # little longer, so that a Stop finds pings running.
    write_plan(plan, WINDOW_PROBE_MS)
    chance = random.Random(args.seed)
    began = time.perf_counter()
    with Launch(os.path.abspath(args.program), accessible=True) as launch:
        watch = launch.proc
        window = Window(launch.x, lab_guard.LOOPBACK, fresh=False)
        before = watch.resources()
        sweep_seconds = window.whole_sweep()
        samples = [watch.resources()]
        stops = 0
        for cycle in range(1, args.cycles):
            if cycle % 10 == 0 or cycle == args.cycles - 1:
                window.whole_sweep()
                samples.append(watch.resources())
                continue
            window.press_start()
            time.sleep(chance.uniform(0, sweep_seconds))
            stops += window.stop_enabled()
            window.x.click(window.boxes["stop"])
        # Probes as long as a silent host's, so that the program starts
        # itself afresh while its pings run on.
        write_plan(plan, SWITCH_PROBE_MS)
        for _ in range(args.switches):
            window.press_start()
            wait_until(lambda: watch.resources()["children"] >= 10, 10.0, "no pings running")
            window.x.click(window.boxes["language"])
            window = Window(launch.x, lab_guard.LOOPBACK, fresh=True)
        write_plan(plan, WINDOW_PROBE_MS)
        window.whole_sweep()
        # The last switch's pings end within their half second: a child
        # still there after that is one that nothing collects.
        time.sleep(SWITCH_PROBE_MS / 1000 + 0.5)
        after_switches = watch.resources()
    return {"tool": "window", "cycles": args.cycles, "stopped": stops, "switches": args.switches,
            "sweep_seconds": round(sweep_seconds, 3),
            "wall_seconds": round(time.perf_counter() - began, 1), "samples": len(samples),
            "before": before, "start": samples[0], "peak": peaks(samples),
            "end": samples[-1], "after_switches": after_switches}


def table(columns, results):
    """Markdown rows: one figure per line, one column per (title, key)."""
    lines = ["| | " + " | ".join(title for title, _ in columns) + " |",
             "|---|" + "---:|" * len(columns)]
    for key, name, scale in FIGURES:
        cells = []
        for _, column in columns:
            value = results[column][key] / scale
            cells.append(f"{value:.1f}" if scale != 1 else str(int(value)))
        lines.append(f"| {name} | " + " | ".join(cells) + " |")
    return lines


def report(args):
    with open(args.engine) as file:
        engine = json.loads(file.read().splitlines()[-1])
    with open(args.window) as file:
        window = json.loads(file.read().splitlines()[-1])
    commit = subprocess.run(["git", "-C", os.path.dirname(os.path.abspath(__file__)), "describe",
                             "--always", "--dirty"], capture_output=True, text=True).stdout.strip()
    lines = [
        "# Soak", "",
        f"{time.strftime('%Y-%m-%d %H:%M UTC', time.gmtime())}, commit {commit or 'unknown'}, "
        f"{os.cpu_count()} logical CPUs, `bench/soak`. The fake ping, loopback 127.0.0, "
        "inside a lab namespace.", "",
        f"**Engine** (`engine_soak`): {engine['sweeps']} sweeps, {engine['stopped']} of them "
        f"stopped at a random moment and followed at once by the next; {engine['failed']} failed; "
        f"{engine['seconds']:.0f} s. Read with nothing running: before any sweep, after the "
        f"first, the largest of {engine['samples'] - 1} samples after whole sweeps, and at "
        "the end.", ""]
    lines += table([("before any sweep", "before"), ("after the first", "start"),
                    ("peak", "peak"), ("end", "end")], engine)
    lines += [
        "", f"**Window** (`brimholt` under Xvfb, accessibility on, synthetic clicks): "
        f"{window['cycles']} Start/Stop cycles ({window['stopped']} stopped mid-sweep, the "
        f"others ran to their end first; a whole sweep takes {window['sweep_seconds']:.2f} s "
        f"with {WINDOW_PROBE_MS} ms per probe), then {window['switches']} language switches, "
        f"each in the middle of a sweep with probes of {SWITCH_PROBE_MS} ms and at least 10 "
        f"pings running; {window['wall_seconds']:.0f} s in all. Read after whole sweeps "
        "only: before any sweep, after the first, the largest of "
        f"{window['samples']} samples over the cycles, after the last cycle, and after the "
        "language switches and one more sweep.", ""]
    lines += table([("before any sweep", "before"), ("after the first", "start"),
                    ("peak", "peak"), (f"after {window['cycles']} cycles", "end"),
                    (f"after {window['switches']} switches", "after_switches")], window)
    text = "\n".join(lines) + "\n"
    print(text)
    with open(os.path.join(args.results, "soak.md"), "w") as out:
        out.write(text)


def main():
    parser = argparse.ArgumentParser()
    modes = parser.add_subparsers(dest="mode", required=True)
    engine = modes.add_parser("engine")
    engine.add_argument("--soak", required=True, help="path of engine_soak")
    engine.add_argument("--sweeps", type=int, required=True)
    window = modes.add_parser("window")
    window.add_argument("--program", required=True, help="path of the brimholt executable")
    window.add_argument("--cycles", type=int, required=True)
    window.add_argument("--switches", type=int, required=True)
    for mode in (engine, window):
        mode.add_argument("--lab", required=True, help="scanner namespace this must run in")
        mode.add_argument("--fake-ping", required=True, help="folder that holds the fake ping")
        mode.add_argument("--seed", type=int, default=1)
    summary = modes.add_parser("report")
    summary.add_argument("engine")
    summary.add_argument("window")
    summary.add_argument("--results", required=True)
    args = parser.parse_args()

    if args.mode == "report":
        report(args)
        return
    lab_guard.check_target(lab_guard.LOOPBACK, args.lab)
    with tempfile.TemporaryDirectory(prefix="brimholt-soak-") as scratch:
        plan = use_fake_ping(args.fake_ping, scratch)
        figures = soak_engine(args) if args.mode == "engine" else soak_window(args, plan)
    print(json.dumps(figures))
    sys.stdout.flush()


if __name__ == "__main__":
    main()
