"""End-to-end runs of the Brimholt window on Wayland, under weston.

    wayland.py CASE --program PATH/brimholt --fake-ping DIR [--artifacts DIR]
               [--runs N] [--late-wake PATH/liblate_wayland_wake.so] [--late-wake-runs N]

headless   weston's headless backend, the program on qt6-wayland: start, a
           sweep of 127.0.0 with the fake ping, the language switch, each
           pressed through AT-SPI (no input device there), screenshots.
nested     weston nested in Xvfb (its x11 backend), where xdotool's keys and
           pointer reach the program: the first run sweeps with keys; every
           run switches the language with Tab and Space, every second one
           while a sweep runs, and then closes the window with its close
           button; then a few runs switch and close with Qt's Wayland event
           threads made to wake late (--late-wake, a preloaded library), which
           would hang the toolkit's own teardown nearly every time. Each close
           must end the process with status 0; one that hangs is shown with
           gdb's backtraces.
xwayland   weston with XWayland, the program on Qt's xcb plugin: start, sweep,
           switch, and the close a window manager asks for.
compositor_gone  weston's headless backend, and weston ends mid-sweep: the
           program ends as the toolkit ends it, and no ping outlives it.

The fake ping (tests/fake_ping) comes first on PATH and only loopback is
swept. Screenshots and logs go to an artifacts folder of the run's own, whose
path is printed. Exit status: 0 pass, 1 fail, 77 skipped.
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
import harness  # noqa: E402
from e2e import LOCALES, Window, config_bytes, texts_of  # noqa: E402
from harness import (PATIENCE, Desktop, Program, Weston, check,  # noqa: E402
                     report, wait_until)

SEGMENT = "127.0.0"
LIVE = [1, 17]
GATE = "sweep"
# Qt's own window decoration on Wayland: the close button's centre, from the
# decoration's top right corner.
CLOSE_BUTTON_FROM_TOP_RIGHT = (18, 15)


class FakePing:
    """The fake ping first on PATH: hosts LIVE answer at once, every other one
    waits at a gate until the test opens it (or the probe's second is up)."""

    def __init__(self, folder, scratch):
        self.folder = folder
        self.gates = os.path.join(scratch, "gates")
        self.log = os.path.join(scratch, "log")
        os.makedirs(self.gates)
        os.makedirs(self.log)
        self.plan = os.path.join(scratch, "plan")
        with open(self.plan, "w") as plan:
            plan.writelines(f"{SEGMENT}.{number} exit=0\n" for number in LIVE)
            plan.write(f"* gate={GATE} exit=1\n")

    def environment(self):
        return {"PATH": self.folder + os.pathsep + os.environ.get("PATH", ""),
                "FAKE_PING_PLAN": self.plan, "FAKE_PING_GATES": self.gates,
                "FAKE_PING_LOG": self.log}

    def open_gate(self):
        open(os.path.join(self.gates, GATE), "w").close()

    def close_gate(self):
        if os.path.exists(os.path.join(self.gates, GATE)):
            os.remove(os.path.join(self.gates, GATE))

    def alive(self):
        return harness.fake_pings_alive(self.log)

    def probed(self):
        """The addresses the fake was asked to ping, one entry a run."""
        addresses = []
        for name in os.listdir(self.log):
            if name.endswith(".args"):
                with open(os.path.join(self.log, name), "rb") as args:
                    addresses.append(args.read().split(b"\0")[-2].decode())
        return addresses


def photograph(weston, name):
    """A screenshot that shows the whole window, as Qt draws it on Wayland; its
    path and the window's box."""
    shot = weston.screenshot(name)
    box = weston.find_window(shot)
    # The window's 400 x 500 and the decoration Qt draws round it on Wayland.
    check(box and box[2] >= 400 and box[3] >= 500, f"the window on {shot} is {box}")
    return shot, box


def start_program(run, desktop, client_env, name):
    with open(os.path.join(run.workdir, "brimholt_config.json"), "wb") as config:
        config.write(config_bytes("en"))
    env = {**LOCALES["en"], **client_env, **run.fake.environment()}
    return Program(desktop, run.options.program, run.workdir, env=env, name=name).start()


def check_platform(program, plugin):
    """The program really runs on the platform plugin it was given, with no fallback."""
    with open(f"/proc/{program.pid}/maps") as maps:
        loaded = maps.read()
    check(f"/platforms/{plugin}.so" in loaded,
          f"the program has not loaded the {plugin} platform plugin")


def press(node):
    """Presses a button through its accessible action, as where no input device is."""
    action = node.queryAction()
    check(action.nActions >= 1 and action.getName(0) == "Press",
          f"{node.name!r} offers no Press action")
    action.doAction(0)


def status_of(window):
    texts = window.texts
    prefix = texts["scanning"].split("{ip}")[0]
    if window.status.name == texts["scan_complete"]:
        return "complete"
    return "scanning" if window.status.name.startswith(prefix) else None


def sweep(run, window, shoot, start):
    """Starts a sweep with start(), photographs it running where the machine let
    it be seen so, lets the gated probes go and checks what the window found."""
    check(window.program.text(window.entry) == SEGMENT,
          f"the entry holds {window.program.text(window.entry)!r}; no Start")
    start()
    # The gated probes each take their whole second, so the sweep is seen
    # running but for a machine slower than that.
    if wait_until("the sweep to show", lambda: status_of(window)) == "scanning":
        report(f"sweep running: {shoot('sweep-running.png')}")
    run.fake.open_gate()
    wait_until("Scan complete", lambda: status_of(window) == "complete")
    prefix = window.texts["found_ip"].replace("{ip}", SEGMENT + ".")
    expected = [prefix + str(number) for number in LIVE]
    check(sorted(window.found_lines()) == expected, f"found {window.found_lines()}")
    check(window.state()["progress"] == 100, f"after the sweep: {window.state()}")
    probed = sorted(run.fake.probed())
    check(probed == sorted(f"{SEGMENT}.{n}" for n in range(1, 255)),
          f"{len(probed)} probes, not one per host 1 to 254")
    report(f"sweep complete, found {window.found_lines()}: {shoot('sweep-complete.png')}")


def switch_language(program, press_button):
    """Presses the language button with press_button(window); the window comes back in
    Chinese in the same process."""
    window = Window(program, "en")
    old_app = program.app
    press_button(window)
    caption = texts_of(program.executable)["zh"]["start_button"]
    program.wait_for_window(accept=lambda app: app != old_app and any(
        node.name == caption for node in program.descendants(app)))
    check(program.process.poll() is None, "the program ended at the switch")
    with open(os.path.join(program.workdir, "brimholt_config.json"), "rb") as config:
        check(config.read() == config_bytes("zh"), "the settings file does not hold zh")
    return Window(program, "zh")


def start_on_weston(run, desktop, weston):
    """The program as weston's own Wayland client, its window in English with
    SEGMENT typed into the entry."""
    program = start_program(run, desktop, weston.wayland_client(), "brimholt")
    check_platform(program, "libqwayland-generic")
    window = Window(program, "en")
    window.entry.queryEditableText().setTextContents(SEGMENT)
    wait_until("the entry to hold the segment", lambda: program.text(window.entry) == SEGMENT)
    return program, window


def case_headless(run):
    with Desktop(run.artifacts) as desktop, Weston(desktop) as weston:
        program, window = start_on_weston(run, desktop, weston)
        sweep(run, window, lambda name: photograph(weston, name), lambda: press(window.start))
        switch_language(program, lambda window: press(window.language_button))
        report(f"switched to Chinese: {photograph(weston, 'language-zh.png')}")


def focus_on(window, name):
    """Presses Tab until the widget name has the focus."""
    for _ in range(len(window.focusable())):
        if window.focused() == name:
            return
        before = window.focused()
        window.program.desktop.xdotool("key", "Tab")
        wait_until(f"the focus to leave {before}", lambda: window.focused() != before)
    check(window.focused() == name, f"Tab never reached {name}")


def backtraces(pid, path):
    """Every thread's backtrace of a process that hangs, into path."""
    if not shutil.which("gdb"):
        return "no gdb here for backtraces"
    with open(path, "w") as out:
        subprocess.run(["gdb", "-p", str(pid), "-batch", "-ex", "thread apply all bt"],
                       stdout=out, stderr=subprocess.STDOUT, timeout=PATIENCE)
    return path


def close_cleanly(run, desktop, weston, program, name):
    """Clicks the window's close button; True if the process then ends with status
    0, False, with gdb's backtraces kept, if it hangs once the window has gone."""
    _, (x, y, width, _) = photograph(weston, f"close-{name}.png")
    dx, dy = CLOSE_BUTTON_FROM_TOP_RIGHT
    desktop.xdotool("mousemove", str(x + width - dx), str(y + dy), "click", "1")
    try:
        status = program.process.wait(timeout=PATIENCE)
    except subprocess.TimeoutExpired:
        after = weston.screenshot(f"close-{name}-hung.png")
        check(weston.find_window(after) is None,
              f"{name}: the click missed the close button, see {after}")
        where = backtraces(program.pid, os.path.join(run.artifacts, f"hang-{name}.txt"))
        report(f"{name}: the window went but the process hangs: {where}")
        program.process.kill()
        program.process.wait()
        return False
    check(status == 0, f"{name}: exit status {status}:\n{program.output()}")
    return True


def case_nested(run):
    hangs = []
    with Desktop(run.artifacts) as desktop, Weston(desktop, nested=True) as weston:
        for number in range(1, run.options.runs + 1):
            program = start_program(run, desktop, weston.wayland_client(), f"brimholt-{number}")
            check_platform(program, "libqwayland-generic")
            window = Window(program, "en")
            during = False

            def start():
                focus_on(window, "start")
                desktop.xdotool("key", "space")
            # The first run sweeps to the end; every second one switches while
            # its gated probes run, and the switch ends them.
            if number == 1 or number % 2 == 0:
                wait_until("the focus in the entry", lambda: window.focused() == "entry")
                desktop.xdotool("key", "ctrl+a", "BackSpace")
                desktop.xdotool("type", "--delay", "20", SEGMENT)
                wait_until("the typed segment", lambda: program.text(window.entry) == SEGMENT)
            if number == 1:
                sweep(run, window, lambda name: photograph(weston, name), start)
            elif number % 2 == 0:
                run.fake.close_gate()
                start()
                during = wait_until("the sweep to show", lambda: status_of(window)) == "scanning"

            def press_language(window):
                focus_on(window, "language")
                desktop.xdotool("key", "space")
            switch_language(program, press_language)
            if close_cleanly(run, desktop, weston, program, f"run-{number}"):
                report(f"run-{number}: switched{' during a sweep' if during else ''} and "
                       "closed, status 0")
            else:
                hangs.append(f"run-{number}")
        # The same with Qt's Wayland event threads made to wake late, where
        # the toolkit's own teardown would hang in nearly every close.
        for number in range(1, run.options.late_wake_runs + 1):
            name = f"late-wake-{number}"
            program = start_program(run, desktop, {**weston.wayland_client(),
                                                   "LD_PRELOAD": run.options.late_wake},
                                    f"brimholt-late-wake-{number}")
            switch_language(program, lambda window: press(window.language_button))
            if close_cleanly(run, desktop, weston, program, name):
                report(f"{name}: switched and closed, status 0")
            else:
                hangs.append(name)
    closes = run.options.runs + run.options.late_wake_runs
    check(not hangs, f"{len(hangs)} of {closes} closes after a switch hung: {hangs}")


def case_xwayland(run):
    with Desktop(run.artifacts) as desktop, Weston(desktop, xwayland=True) as weston:
        program = start_program(run, desktop, weston.x_client(), "brimholt")
        check_platform(program, "libqxcb")
        window = Window(program, "en")
        window.entry.queryEditableText().setTextContents(SEGMENT)
        wait_until("the entry to hold the segment", lambda: program.text(window.entry) == SEGMENT)
        sweep(run, window, weston.screenshot, lambda: press(window.start))
        switch_language(program, lambda window: press(window.language_button))
        report(f"switched to Chinese: {weston.screenshot('language-zh.png')}")
        title, size = program.x_title_and_size()
        check((title, size) == ("Brimholt", (400, 500)), f"the X window: {title!r} {size}")
        program.request_close()
        status = program.process.wait(timeout=PATIENCE)
        check(status == 0, f"exit status {status}:\n{program.output()}")


def case_compositor_gone(run):
    with Desktop(run.artifacts) as desktop, Weston(desktop) as weston:
        program, window = start_on_weston(run, desktop, weston)
        press(window.start)
        # The gate stays shut: only the probes' kills end these pings.
        alive = wait_until("the gated pings", lambda: run.fake.alive() >= 10 and run.fake.alive())
        weston.process.kill()
        status = program.process.wait(timeout=PATIENCE)
        left = run.fake.alive()
        report(f"weston gone: {alive} pings alive then, status {status}, {left} alive after the end")
        check("The Wayland connection broke" in program.output(), f"output:\n{program.output()}")
        check(left == 0, f"{left} pings outlived the program")


CASES = {"headless": case_headless, "nested": case_nested, "xwayland": case_xwayland,
         "compositor_gone": case_compositor_gone}


class Run:
    def __init__(self, options, artifacts, workdir):
        self.options = options
        self.workdir = workdir
        self.artifacts = artifacts
        self.fake = FakePing(options.fake_ping, tempfile.mkdtemp(dir=workdir))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("case", choices=sorted(CASES))
    parser.add_argument("--program", required=True)
    parser.add_argument("--fake-ping", required=True, help="the folder of the fake ping")
    parser.add_argument("--artifacts", default=tempfile.gettempdir(),
                        help="where the run's own artifacts folder is made")
    parser.add_argument("--runs", type=int, default=20, help="closes after a switch (nested)")
    parser.add_argument("--late-wake", help="the library that makes Qt's Wayland event "
                        "threads wake late (nested)")
    parser.add_argument("--late-wake-runs", type=int, default=5,
                        help="closes after a switch with it preloaded (nested)")
    options = parser.parse_args()
    options.program = os.path.abspath(options.program)
    options.fake_ping = os.path.abspath(options.fake_ping)
    if options.late_wake:
        options.late_wake = os.path.abspath(options.late_wake)
    elif options.case == "nested":
        options.late_wake_runs = 0
    artifacts = harness.artifact_folder(options.artifacts, "wayland-" + options.case)

    def case():
        Weston.require()
        with tempfile.TemporaryDirectory(prefix="brimholt-e2e-work-") as workdir:
            CASES[options.case](Run(options, artifacts, workdir))
    return harness.run_case(options.case, artifacts, case)


if __name__ == "__main__":
    sys.exit(main())
