"""How the real Brimholt ends, and what a language switch leaves, under Xvfb.

    signals.py CASE --program PATH/brimholt --fake-ping DIR [--artifacts DIR]

The program sweeps loopback's 127.0.0 with the fake ping (tests/fake_ping)
first on PATH, whose runs wait at a gate that never opens; each run holds a
lock while it lives, so the runs still alive are counted, not guessed.
Cases:
  signal       each signal whose default action ends the program, mid-sweep:
               the program ends as the signal ends it, with a core dump where
               the signal makes one, and no ping outlives it;
  close_then_signal  the window closed mid-sweep, then SIGTERM or SIGHUP while
               the queued probes still run: the same;
  x_connection the X server goes mid-sweep: the program ends with status 1,
               and no ping outlives it;
  failed_switch  in both languages, a directory or a FIFO where the settings
               file belongs and standard error a pipe nobody reads: the language
               button shows an error box in the window's language, and the
               program lives on in its window;
  failed_restart  in both languages, with and without a settings file before,
               the program's file replaced mid-sweep by one that cannot run:
               the language button shows the error box, the settings file is
               as it was, the pings are gone, and the sweep ends as stopped;
  name         after a switch the process keeps its id, name and arguments;
               a program whose file was removed still restarts in place.
Exit status: 0 pass, 1 fail, 77 skipped.
"""

import argparse
import errno
import os
import shutil
import signal
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
import harness  # noqa: E402
from harness import PATIENCE, Desktop, Failure, Program, check, report, wait_until  # noqa: E402
from e2e import CONFIG_NAME, LOCALES, WORKERS, Window, config_bytes, texts_of  # noqa: E402

SEGMENT = "127.0.0"


class GatedPing:
    """The fake ping first on PATH; its runs wait until they are killed."""

    def __init__(self, fake_dir, scratch):
        self.fake_dir = fake_dir
        self.folder = os.path.join(scratch, "fake-ping")
        for sub in ("gates", "log"):
            os.makedirs(os.path.join(self.folder, sub), exist_ok=True)
        with open(os.path.join(self.folder, "plan"), "w") as plan:
            plan.write("* gate=never say=reply exit=0\n")

    def environment(self):
        return {"PATH": self.fake_dir + os.pathsep + os.environ.get("PATH", ""),
                "FAKE_PING_PLAN": os.path.join(self.folder, "plan"),
                "FAKE_PING_GATES": os.path.join(self.folder, "gates"),
                "FAKE_PING_LOG": os.path.join(self.folder, "log")}

    def alive(self):
        return harness.fake_pings_alive(os.path.join(self.folder, "log"))


def start_program(desktop, options, workdir, ping, language, name, stderr=None,
                  executable=None):
    """The program in workdir, speaking `language`; stderr goes to the log unless given."""
    executable = executable or options.program
    config = os.path.join(workdir, CONFIG_NAME)
    if os.path.isfile(config) or not os.path.exists(config):
        with open(config, "wb") as file:
            file.write(config_bytes(language))
    program = Program(desktop, executable, workdir, env={**LOCALES[language],
                                                             **ping.environment()}, name=name)
    log = desktop.log(f"{name}.log")
    program.process = desktop.processes.start(
        [executable], cwd=workdir, env=desktop.environment(**program.env), stdout=log,
        stderr=subprocess.STDOUT if stderr is None else stderr)
    program.wait_for_window()
    return program, Window(program, language)


def sweep_with_pings_alive(program, window, ping):
    program.replace_text(window.entry, SEGMENT)
    check(program.text(window.entry) == SEGMENT, "the entry does not hold loopback; no Start")
    program.click(window.start)
    # A full pool: fifty gated runs at once, while the sweep has hosts to go.
    alive = wait_until("the gated pings", lambda: ping.alive() >= 10 and ping.alive(), PATIENCE)
    check(window.completed() is False, "the sweep ended before the test could end the program")
    return alive


def ended(program):
    try:
        return program.process.wait(timeout=PATIENCE)
    except subprocess.TimeoutExpired:
        raise Failure(f"the program did not end within {PATIENCE} s:\n{program.output()}")


# Every signal whose default action ends a process and that a handler can
# catch (SIGPIPE aside, which the program ignores); those marked dump core.
ENDING_SIGNALS = [
    (signal.SIGHUP, False), (signal.SIGINT, False), (signal.SIGQUIT, True),
    (signal.SIGILL, True), (signal.SIGTRAP, True), (signal.SIGABRT, True),
    (signal.SIGBUS, True), (signal.SIGFPE, True), (signal.SIGUSR1, False),
    (signal.SIGSEGV, True), (signal.SIGUSR2, False), (signal.SIGALRM, False),
    (signal.SIGTERM, False), (signal.SIGSTKFLT, False), (signal.SIGXCPU, True),
    (signal.SIGXFSZ, True), (signal.SIGVTALRM, False), (signal.SIGPROF, False),
    (signal.SIGIO, False), (signal.SIGPWR, False), (signal.SIGSYS, True),
    (signal.SIGRTMIN, False), (signal.SIGRTMAX, False)]


def signal_name(number):
    return {signal.SIGRTMIN: "SIGRTMIN", signal.SIGRTMAX: "SIGRTMAX"}.get(
        number, signal.Signals(number).name)


def wait_status(program):
    """The program's raw wait status, core-dump flag included."""
    pid = program.process.pid

    def reaped():
        found, status = os.waitpid(pid, os.WNOHANG)
        return (status,) if found == pid else None
    (status,) = wait_until("the program's end", reaped, PATIENCE)
    program.process.returncode = (-os.WTERMSIG(status) if os.WIFSIGNALED(status)
                                  else os.WEXITSTATUS(status))
    return status


def cores_are_written():
    """Whether a core dump lands as a file here: the kernel's pattern names a
    file, and the hard limit lets this process allow one."""
    import resource
    with open("/proc/sys/kernel/core_pattern") as pattern:
        plain = not pattern.read().startswith("|")
    _, hard = resource.getrlimit(resource.RLIMIT_CORE)
    if plain and hard != 0:
        resource.setrlimit(resource.RLIMIT_CORE, (hard, hard))
        return True
    resource.setrlimit(resource.RLIMIT_CORE, (0, hard))
    return False


def case_signal(options, desktop, workdir):
    cores = cores_are_written()
    report("core dumps " + ("checked" if cores else "not checked: no core file can be written"))
    faults = []
    for number, dumps_core in ENDING_SIGNALS:
        name = signal_name(number)
        ping = GatedPing(options.fake_ping, os.path.join(workdir, name))
        program, window = start_program(desktop, options, workdir, ping, "en", name)
        # A core of headers and notes alone, written in no time.
        with open(f"/proc/{program.pid}/coredump_filter", "w") as dump_filter:
            dump_filter.write("0")
        alive = sweep_with_pings_alive(program, window, ping)
        os.kill(program.pid, number)
        status = wait_status(program)
        left = ping.alive()
        core = os.WCOREDUMP(status) if os.WIFSIGNALED(status) else False
        report(f"{name}: {alive} pings alive at the signal, status {program.process.returncode}"
               f"{', core dumped' if core else ''}, {left} alive after the end")
        if not (os.WIFSIGNALED(status) and os.WTERMSIG(status) == number):
            faults.append(f"{name}: status {program.process.returncode}, not death by the signal")
        if left:
            faults.append(f"{name}: {left} pings outlived the program")
        if cores and core != dumps_core:
            faults.append(f"{name}: core dumped {core}, expected {dumps_core}")
    # Every signal is tried, so that the report shows each.
    check(not faults, "; ".join(faults))


def case_close_then_signal(options, desktop, workdir):
    """A logout right after the window's close: the probes still queued run on
    without the window, and the signal ends them with the program."""
    for number in (signal.SIGTERM, signal.SIGHUP):
        ping = GatedPing(options.fake_ping, os.path.join(workdir, number.name))
        program, window = start_program(desktop, options, workdir, ping, "en", number.name)
        sweep_with_pings_alive(program, window, ping)
        program.request_close()
        wait_until("the window to go", lambda: not program.x_windows(), interval=0.01)
        # Held where it is, the program cannot end its queued probes before
        # the signal: each takes its second, five waves of them.
        program.process.send_signal(signal.SIGSTOP)
        check(program.process.poll() is None,
              f"the program ended before the signal, status {program.process.returncode}")
        alive = ping.alive()
        check(alive > 0, "no ping ran once the window had gone")
        program.process.send_signal(number)
        program.process.send_signal(signal.SIGCONT)
        status = ended(program)
        left = ping.alive()
        report(f"closed, then {number.name}: {alive} pings alive at the signal, status {status}, "
               f"{left} alive after the end")
        check(status == -number, f"{number.name}: status {status}, not death by the signal")
        check(left == 0, f"{number.name}: {left} pings outlived the program")


def case_x_connection(options, desktop, workdir):
    ping = GatedPing(options.fake_ping, workdir)
    program, window = start_program(desktop, options, workdir, ping, "en", "brimholt")
    alive = sweep_with_pings_alive(program, window, ping)
    xvfb = desktop.processes.started[0]
    check(os.path.basename(xvfb.args[0]) == "Xvfb", f"the first helper is {xvfb.args}")
    xvfb.kill()
    status = ended(program)
    left = ping.alive()
    report(f"X server gone: {alive} pings alive then, status {status}, {left} alive after the end")
    check(status == 1, f"status {status}:\n{program.output()}")
    check("X11 connection broke" in program.output(), f"output:\n{program.output()}")
    check(left == 0, f"{left} pings outlived the program")


def case_failed_switch(options, desktop, workdir):
    import pyatspi
    # A FIFO at the name would make a writer that waits hang the window.
    for language, unwritable in (("en", os.mkdir), ("zh", os.mkfifo)):
        ping = GatedPing(options.fake_ping, os.path.join(workdir, language))
        config = os.path.join(workdir, CONFIG_NAME)
        if os.path.lexists(config):
            (os.rmdir if os.path.isdir(config) else os.remove)(config)
        reader, writer = os.pipe()
        os.close(reader)
        try:
            program, window = start_program(desktop, options, workdir, ping, language,
                                            f"brimholt-{language}", stderr=writer)
        finally:
            os.close(writer)
        os.remove(config)
        unwritable(config)
        texts = window.texts
        before = window.state()
        program.click(window.language_button)

        def error_box():
            check(program.process.poll() is None,
                  f"{language}: the program ended with status {program.process.returncode}")
            try:
                boxes = [node for node in program.top_levels()
                         if node.getRole() in (pyatspi.ROLE_ALERT, pyatspi.ROLE_DIALOG)]
            except Exception:  # the application is going away: the next look tells
                return None
            return boxes[0] if boxes else None
        box = wait_until("the error box", error_box, PATIENCE)
        check(box.name == texts["title"], f"{language}: error box titled {box.name!r}")
        messages = [node.name for node in program.find_all(pyatspi.ROLE_LABEL, root=box)]
        # In the window's language, with the file's full path.
        told = texts["error_switch"].replace("{reason}", texts["reason_settings_unwritable"])
        told = told.replace("{path}", os.path.abspath(config))
        check(any(message.startswith(told) for message in messages),
              f"{language}: error box says {messages}")
        shot = program.screenshot(f"failed-switch-{language}.png", whole_screen=True)
        report(f"{language}, {unwritable.__name__} at the settings name: error box {messages}, "
               f"screenshot {shot}")
        buttons = program.find_all(pyatspi.ROLE_PUSH_BUTTON, root=box)
        check(len(buttons) == 1, f"error box buttons: {[b.name for b in buttons]}")
        program.click(buttons[0])
        wait_until("the error box to go", lambda: not error_box(), PATIENCE)
        check(program.process.poll() is None,
              f"{language}: the program ended with status {program.process.returncode}")
        check(window.state() == before, f"{language}: {window.state()} != {before}")
        program.request_close()
        check(ended(program) == 0, f"{language}: exit status")


def case_failed_restart(options, desktop, workdir):
    import pyatspi
    folder = os.path.join(workdir, "program")
    os.mkdir(folder)
    copy = os.path.join(folder, "brimholt")
    # The window's texts are looked up next to the program.
    shutil.copy2(os.path.join(os.path.dirname(options.program), "brimholt_texts"), folder)
    config = os.path.join(workdir, CONFIG_NAME)
    for language, settings in (("en", config_bytes("en")), ("zh", None)):
        where = f"{language}, {'a' if settings else 'no'} settings file before"
        shutil.copy2(options.program, copy)
        ping = GatedPing(options.fake_ping, os.path.join(workdir, language))
        program, window = start_program(desktop, options, workdir, ping, language,
                                        f"brimholt-{language}", executable=copy)
        # Without a file the locale chooses the same language.
        if settings is None:
            os.remove(config)
        program.replace_text(window.entry, SEGMENT)
        check(program.text(window.entry) == SEGMENT, "the entry does not hold loopback; no Start")
        program.click(window.start)
        wait_until("a gated ping on each worker", lambda: ping.alive() == WORKERS, PATIENCE)
        # As a broken upgrade leaves it: a file in the program's place that cannot run.
        broken = copy + ".new"
        with open(broken, "w") as file:
            file.write("not a program\n")
        os.chmod(broken, 0o755)
        os.replace(broken, copy)
        program.click(window.language_button)

        def error_box():
            check(program.process.poll() is None,
                  f"{where}: the program ended with status {program.process.returncode}")
            boxes = [node for node in program.top_levels()
                     if node.getRole() in (pyatspi.ROLE_ALERT, pyatspi.ROLE_DIALOG)]
            return boxes[0] if boxes else None
        box = wait_until("the error box", error_box, PATIENCE)
        messages = [node.name for node in program.find_all(pyatspi.ROLE_LABEL, root=box)]
        # The system's reason, in its own words: in the window's language where
        # the system has it (Debian 13's Chinese), else as this test reads it.
        start = window.texts["error_switch"].split("{reason}")[0]
        told = [m for m in messages if m.startswith(start) and len(m) > len(start)]
        check(told and (language == "zh" or told[0] == start + os.strerror(errno.ENOEXEC)),
              f"{where}: error box says {messages}")
        buttons = program.find_all(pyatspi.ROLE_PUSH_BUTTON, root=box)
        program.click(buttons[0])
        wait_until("the error box to go", lambda: not error_box(), PATIENCE)
        now = open(config, "rb").read() if os.path.exists(config) else None
        check(now == settings, f"{where}: the settings file holds {now!r}, not {settings!r}")
        wait_until("Scan complete", window.completed, PATIENCE)
        check(ping.alive() == 0, f"{where}: {ping.alive()} pings alive after the switch")
        notice = window.texts["scan_stopped_found"].replace("{probed}", str(WORKERS)).replace(
            "{count}", "0")
        # Before Qt 6.8 the notice is a notification in the tree; from 6.8 on an
        # announcement, which leaves nothing there to read back.
        version = tuple(int(part) for part in program.app.toolkitVersion.split(".")[:2])
        if version < (6, 8):
            check(window.notices() == [notice],
                  f"{where}: the window's notices {window.notices()}")
        report(f"{where}: error box {messages}, settings file {now!r}, notice {notice!r}")
        program.request_close()
        check(ended(program) == 0, f"{where}: exit status")


def identity(pid):
    with open(f"/proc/{pid}/comm") as comm, open(f"/proc/{pid}/cmdline", "rb") as cmdline:
        return comm.read().strip(), cmdline.read().split(b"\0")[:-1]


def switch_to_chinese(options, program, window):
    old_app = program.app
    program.click(window.language_button)
    start_caption = texts_of(options.program)["zh"]["start_button"]
    program.wait_for_window(accept=lambda app: app != old_app and any(
        node.name == start_caption for node in program.descendants(app)))


def case_name(options, desktop, workdir):
    ping = GatedPing(options.fake_ping, workdir)
    program, window = start_program(desktop, options, workdir, ping, "en", "brimholt")
    pid = program.pid
    before = identity(pid)
    check(before[0] == "brimholt", f"started as {before}")
    switch_to_chinese(options, program, window)
    after = identity(program.pid)
    report(f"before the switch {before}, after it {after}")
    check(program.pid == pid and after == before,
          f"after the switch the process is {program.pid} {after}, was {pid} {before}")
    program.request_close()
    check(ended(program) == 0, "exit status")

    # A program whose file has gone since its start still restarts, from the
    # file it runs.
    folder = os.path.join(workdir, "gone")
    os.mkdir(folder)
    copy = os.path.join(folder, "brimholt")
    shutil.copy2(options.program, copy)
    # The window's texts are looked up next to the program.
    shutil.copy2(os.path.join(os.path.dirname(options.program), "brimholt_texts"), folder)
    program, window = start_program(desktop, options, workdir, ping, "en", "brimholt-gone",
                                    executable=copy)
    pid = program.pid
    os.remove(copy)
    switch_to_chinese(options, program, window)
    check(program.pid == pid, f"the restart of a removed file runs as {program.pid}, not {pid}")
    report(f"file removed before the switch: restarted in place as {identity(pid)}")
    program.request_close()
    check(ended(program) == 0, "exit status after the removed file's restart")


CASES = {"signal": case_signal, "close_then_signal": case_close_then_signal,
         "x_connection": case_x_connection, "failed_switch": case_failed_switch,
         "failed_restart": case_failed_restart, "name": case_name}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("case", choices=sorted(CASES))
    parser.add_argument("--program", required=True)
    parser.add_argument("--fake-ping", required=True, help="folder of the fake ping")
    parser.add_argument("--artifacts", default=tempfile.gettempdir(),
                        help="where the run's own artifacts folder is made")
    options = parser.parse_args()
    options.program = os.path.abspath(options.program)
    options.fake_ping = os.path.abspath(options.fake_ping)
    artifacts = harness.artifact_folder(options.artifacts, "signals-" + options.case)

    def case():
        with tempfile.TemporaryDirectory(prefix="brimholt-signals-") as workdir, \
                Desktop(artifacts) as desktop:
            CASES[options.case](options, desktop, workdir)
    return harness.run_case(options.case, artifacts, case)


if __name__ == "__main__":
    sys.exit(main())
