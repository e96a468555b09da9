"""End-to-end cases of the Brimholt window, run as a person uses it.

    e2e.py CASE --program PATH/brimholt --lab PATH/tests/lab/lab [--artifacts DIR]
           [--screenshots DIR]

Each case starts its own X server and buses, runs the real program in a
scratch working directory and ends everything again. Cases that press Start
run the program inside a closed namespace lab of their own, and press Start
only after seeing that the program is in there and the entry holds the lab's
segment. Screenshots and logs go to a folder of the run's own, made in
--artifacts (the temporary folder unless told; outside the source tree),
whose path is printed. The case "screenshots" also copies the pictures of
the window that README.md and the metainfo show to the folder given with
--screenshots (dist/screenshots/make does that). The window's
texts come from brimholt_texts, which the build puts next to the program.
Exit status: 0 pass, 1 fail, 77 skipped.
"""

import argparse
import functools
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
import harness  # noqa: E402
from harness import PATIENCE, Desktop, Failure, Lab, Program, check, report, wait_until  # noqa: E402

PROJECT_PAGE = "https://github.com/brimholt/brimholt"
CONFIG_NAME = "brimholt_config.json"
LAB_SEGMENT = "198.18.0"
LAB_LIVE = [1, 17, 42, 128, 254]
WORKERS = 50  # probes at once
# Locale settings of a run; the toolkit takes a CJK font for every text under
# a Chinese locale, in English too.
LOCALES = {"en": {"LANG": "C.UTF-8", "LC_ALL": "", "LC_CTYPE": "", "LANGUAGE": ""},
           "zh": {"LANG": "zh_CN.UTF-8", "LC_ALL": "", "LC_CTYPE": "", "LANGUAGE": ""}}

@functools.cache
def texts_of(program):
    """The window's texts by language and key, as brimholt_texts, built next
    to the program, prints them from the program's own table."""
    printer = os.path.join(os.path.dirname(program), "brimholt_texts")
    return json.loads(subprocess.run([printer], check=True, capture_output=True).stdout)


def config_bytes(language):
    return b'{"language": "%s"}' % language.encode()




class Window:
    """The widgets of one program run that the cases look at and press."""

    def __init__(self, program, language):
        import pyatspi
        self.program = program
        self.texts = texts_of(program.executable)[language]
        find = program.find
        self.start = find(pyatspi.ROLE_PUSH_BUTTON, self.texts["start_button"])
        self.stop = find(pyatspi.ROLE_PUSH_BUTTON, self.texts["stop_button"])
        self.language_button = find(pyatspi.ROLE_PUSH_BUTTON, "中文/English")
        self.network_label = find(pyatspi.ROLE_LABEL, self.texts["network_label"])
        self.link = find(pyatspi.ROLE_LINK, "GitHub: " + PROJECT_PAGE)
        self.progress = find(pyatspi.ROLE_PROGRESS_BAR)
        texts = program.find_all(pyatspi.ROLE_TEXT)
        lists = [node for node in texts if program.has_state(node, pyatspi.STATE_MULTI_LINE)]
        entries = [node for node in texts if node not in lists]
        check(len(entries) == 1 and len(lists) == 1,
              f"expected one entry and one result list, found {len(entries)} and {len(lists)}")
        self.entry, self.results = entries[0], lists[0]
        self.group = find(pyatspi.ROLE_PANEL, self.texts["result_frame"])
        # The status line is the one label that is neither a caption nor the link.
        others = [node for node in program.find_all(pyatspi.ROLE_LABEL)
                  if node.name not in (self.network_label.name, self.link.name)]
        check(len(others) == 1, f"expected one status label, found {[n.name for n in others]}")
        self.status = others[0]

    def state(self):
        p = self.program
        return {"start": p.enabled(self.start), "stop": p.enabled(self.stop),
                "status": self.status.name, "progress": round(p.percent(self.progress), 1),
                "results": p.text(self.results), "entry": p.text(self.entry)}

    def found_lines(self):
        return self.program.text(self.results).splitlines()

    def found_numbers(self):
        prefix = self.texts["found_ip"].replace("{ip}", LAB_SEGMENT + ".")
        numbers = []
        for line in self.found_lines():
            check(line.startswith(prefix) and line[len(prefix):].isdigit(),
                  f"unexpected result line {line!r}")
            numbers.append(int(line[len(prefix):]))
        return numbers

    def scanning_number(self):
        """The host number the status line names while sweeping, else None."""
        pattern = re.escape(self.texts["scanning"]).replace(re.escape("{ip}"),
                                                             re.escape(LAB_SEGMENT) + r"\.(\d+)")
        match = re.fullmatch(pattern, self.status.name)
        return int(match.group(1)) if match else None

    def completed(self):
        return self.status.name == self.texts["scan_complete"]

    def focusable(self):
        """The widgets Tab reaches, by name, in their order on the screen."""
        return {"entry": self.entry, "start": self.start, "stop": self.stop,
                "results": self.results, "language": self.language_button, "link": self.link}

    def focused(self):
        """The name of the widget that has the keyboard focus, if one of focusable() has."""
        import pyatspi
        names = [name for name, node in self.focusable().items()
                 if self.program.has_state(node, pyatspi.STATE_FOCUSED)]
        check(len(names) <= 1, f"focus on {names} at once")
        return names[0] if names else None


def check_layout(window, where):
    """The window is 400 x 500 and its widgets stand as the layout rules say."""
    program = window.program
    title, size = program.x_title_and_size()
    check(size == (400, 500), f"{where}: window size {size}")
    origin_x, origin_y, width, height = program.extents(program.window)
    check((width, height) == size, f"{where}: accessible window size {(width, height)}")

    def box(node):
        x, y, w, h = program.extents(node)
        return x - origin_x, y - origin_y, w, h

    label, entry, start, stop = (box(node) for node in (window.network_label, window.entry,
                                                        window.start, window.stop))
    row = [label, entry, start, stop]
    # The row of controls, side by side from its left end, all of it inside.
    check(label[0] == 15 and entry[0] == label[0] + label[2]
          and start[0] == entry[0] + entry[2] + 10 and stop[0] == start[0] + start[2] + 10,
          f"{where}: row of controls {row}")
    check(stop[0] + stop[2] <= width - 15, f"{where}: the Stop button {stop} is cut off")
    check(min(y for _, y, _, _ in row) == 10, f"{where}: the row starts at {row}")
    # Across the width, 10 px in from each side.
    for name, node in (("progress bar", window.progress), ("results group", window.group)):
        x, _, w, _ = box(node)
        check(x == 10 and x + w == width - 10, f"{where}: {name} at {box(node)}")
    # Centred; the footer at the bottom edge.
    status = box(window.status)
    check(abs(2 * status[0] + status[2] - width) <= 1, f"{where}: status line at {status}")
    language, link = box(window.language_button), box(window.link)
    check(link[0] == language[0] + language[2] + 10, f"{where}: footer {language} {link}")
    check(abs((language[0] - 5) + (link[0] + link[2] + 5) - width) <= 1,
          f"{where}: the footer {language} {link} is not centred")
    check(language[1] + language[3] + 5 == height, f"{where}: language button at {language}")


class Run:
    """A scratch working directory, a desktop and the artifacts of one case."""

    def __init__(self, options, artifacts, workdir):
        self.options = options
        self.artifacts = artifacts
        self.workdir = workdir

    def config_path(self):
        return os.path.join(self.workdir, CONFIG_NAME)

    def program(self, desktop, language, lab=None, env=None, name="brimholt"):
        with open(self.config_path(), "wb") as config:
            config.write(config_bytes(language))
        program = Program(desktop, self.options.program, self.workdir,
                          wrapper=lab.wrapper if lab else (), env=env, name=name)
        return program.start()


def lab_pings(lab):
    """The pings running in the lab now: their process ids and the addresses they ping."""
    pings = {}
    for pid in lab.pids():
        if harness.command_name(pid) == "ping":
            try:
                with open(f"/proc/{pid}/cmdline", "rb") as cmdline:
                    arguments = cmdline.read().split(b"\0")
            except OSError:
                continue  # it has ended
            # An ending process shows no arguments any more.
            if len(arguments) > 1:
                pings[pid] = arguments[-2].decode()
    return pings


def press_start_in_lab(window, lab):
    """Presses Start only when no probe of the sweep can leave the lab."""
    check(lab.holds(window.program.pid), "the program is not in the lab's namespace; no Start")
    check(window.program.text(window.entry) == LAB_SEGMENT,
          f"the entry holds {window.program.text(window.entry)!r}, not the lab's segment; no Start")
    window.program.click(window.start)


def case_startup(run):
    """Both languages under both locales: title, size, layout, captions, names, state."""
    import pyatspi
    with Desktop(run.artifacts) as desktop:
        for locale, language in ((locale, language) for locale in LOCALES
                                 for language in ("en", "zh")):
            where = f"{language} under the {locale} locale"
            program = run.program(desktop, language, env=LOCALES[locale],
                                  name=f"brimholt-{language}-{locale}")
            window = Window(program, language)
            texts = window.texts
            title, _ = program.x_title_and_size()
            check(title == texts["title"], f"{where}: window title {title!r}")
            check(program.window.name == texts["title"], f"{where}: accessible title")
            check_layout(window, where)
            check(program.extents(window.results)[1] > program.extents(window.group)[1],
                  f"{where}: the result list is not inside its group")
            entry_labels = [relation.getTarget(0).name for relation in window.entry.getRelationSet()
                            if relation.getRelationType() == pyatspi.RELATION_LABELLED_BY]
            check(entry_labels == [texts["network_label"]],
                  f"{where}: the entry is labelled by {entry_labels}")
            names = {"progress": window.progress.name, "results": window.results.name,
                     "link": window.link.description}
            expected = {"progress": texts["status_ready"], "results": texts["result_frame"],
                        "link": PROJECT_PAGE}
            check(names == expected, f"{where}: accessible names {names} != {expected}")
            expected = {"start": True, "stop": False, "status": texts["status_ready"],
                        "progress": 0, "results": "", "entry": "192.168.2"}
            check(window.state() == expected, f"{where}: {window.state()} != {expected}")
            shot = program.screenshot(f"startup-{language}-{locale}.png")
            report(f"{where}: screenshot {shot}")
            program.request_close()
            check(program.process.wait(timeout=PATIENCE) == 0, f"{where}: exit status")


def case_sweep(run):
    """A whole sweep finds exactly the lab's live hosts; a stopped one ends early."""
    with Lab(run.options.lab, LAB_LIVE) as lab, Desktop(run.artifacts) as desktop:
        program = run.program(desktop, "en", lab=lab)
        window = Window(program, "en")
        program.replace_text(window.entry, LAB_SEGMENT)
        started = time.monotonic()
        press_start_in_lab(window, lab)
        number = wait_until("a Scanning status", window.scanning_number, interval=0.02)
        check(1 <= number <= 254, f"status names host {number}")
        check(not program.enabled(window.start) and program.enabled(window.stop),
              f"buttons while sweeping: {window.state()}")
        pings = lab_pings(lab)
        check(pings, "no ping runs in the lab's namespace while sweeping")
        report(f"sweep: program {program.pid} in {lab.namespace}, seen over AT-SPI; "
               f"status {window.status.name!r}, {len(pings)} pings in the lab")
        program.screenshot("sweep-running.png")
        wait_until("Scan complete", window.completed)
        report(f"sweep: complete after {time.monotonic() - started:.2f} s")
        check(sorted(window.found_numbers()) == LAB_LIVE,
              f"found {window.found_lines()}, live hosts are {LAB_LIVE}")
        state = window.state()
        check(state["start"] and not state["stop"] and state["progress"] == 100,
              f"after the sweep: {state}")
        check(window.progress.name == window.status.name,
              f"the progress bar is named {window.progress.name!r}")
        program.screenshot("sweep-complete.png")

        # Again, and Stop while it runs.
        press_start_in_lab(window, lab)
        wait_until("a Scanning status", window.scanning_number, interval=0.02)
        # Host 254 is probed last: while the status, read after the list, still
        # names a host before it, a line for it is a left-over of the last sweep.
        found = window.found_numbers()
        number = window.scanning_number()
        if number is not None and number < 254:
            check(254 not in found, f"Start kept {window.found_lines()}")
        program.click(window.stop)
        wait_until("Start enabled after Stop", lambda: program.enabled(window.start),
                   interval=0.01)
        check(not program.enabled(window.stop), "Stop still enabled after Stop")
        # The stopped sweep may finish the probes its workers had begun, at
        # most one for each of the 50, but begins no other; going on, it
        # would run every host still to come. A silent host's ping lives its
        # whole second, so every ping from here to the end is seen.
        seen = {}

        def completed_after_stop():
            seen.update(lab_pings(lab))
            return window.completed()
        wait_until("Scan complete after Stop", completed_after_stop, interval=0.02)
        report(f"stop: {len(seen)} pings ran after Stop")
        check(len(seen) <= WORKERS, f"{len(seen)} pings ran after Stop: {sorted(seen.values())}")
        found = window.found_numbers()
        check(len(found) == len(set(found)) and set(found) <= set(LAB_LIVE),
              f"found after Stop: {window.found_lines()}")
        check(window.state()["progress"] == 100, "progress after the stopped sweep")
        program.request_close()
        check(program.process.wait(timeout=PATIENCE) == 0, "exit status")


def case_close(run):
    """Closing during a sweep: the window goes at once, the process after the probes."""
    with Lab(run.options.lab, LAB_LIVE) as lab, Desktop(run.artifacts) as desktop:
        program = run.program(desktop, "en", lab=lab)
        window = Window(program, "en")
        program.replace_text(window.entry, LAB_SEGMENT)
        press_start_in_lab(window, lab)
        wait_until("a Scanning status", window.scanning_number, interval=0.02)
        program.request_close()
        wait_until("the window to go", lambda: not program.x_windows(), interval=0.01)
        # The sweep goes on without its window: its probes still run.
        pings = lab_pings(lab)
        check(pings, "no probe ran on once the window had gone")
        status = program.process.wait(timeout=PATIENCE)
        report(f"close: window gone with {len(pings)} pings still running, "
               f"process ended with status {status}")
        check(status == 0, f"exit status {status}:\n{program.output()}")
        left = {pid: harness.command_name(pid) for pid in lab.pids()}
        check(not left, f"processes left in the lab after the exit: {left}")


def case_language(run):
    """The language button restarts the same process in the other language.

    Under a Chinese locale, where the window once came back wider after the
    switch to English.
    """
    with Desktop(run.artifacts) as desktop:
        program = run.program(desktop, "en", env=LOCALES["zh"])
        pid = program.pid
        for language, other in (("en", "zh"), ("zh", "en")):
            window = Window(program, language)
            old_app = program.app
            program.click(window.language_button)
            start_caption = texts_of(program.executable)[other]["start_button"]

            def restarted(app):
                return app != old_app and any(node.name == start_caption
                                              for node in program.descendants(app))
            program.wait_for_window(accept=restarted)
            check(program.process.poll() is None and program.pid == pid,
                  "the program did not restart in place")
            check(program.app.get_process_id() == pid,
                  f"the {other} window belongs to process {program.app.get_process_id()}")
            check_layout(Window(program, other), f"{other} after the switch")
            with open(run.config_path(), "rb") as config:
                saved = config.read()
            check(saved == config_bytes(other), f"settings file holds {saved!r}")
            report(f"language: {language} -> {other}, process {pid}, settings {saved.decode()}")
            program.screenshot(f"language-{other}.png")
        program.request_close()
        check(program.process.wait(timeout=PATIENCE) == 0, "exit status")


def walk_focus(window, keys, steps, picture=None):
    """Presses keys (an xdotool key name) steps times; the widgets the focus went to, by name."""
    program = window.program
    reached = []
    for step in range(steps):
        before = window.focused()

        def moved():
            now = window.focused()
            return now if now not in (None, before) else None
        program.desktop.xdotool("key", keys)
        reached.append(wait_until(f"the focus to leave {before} on {keys}", moved, interval=0.02))
        if picture:
            program.screenshot(f"{picture}-{step + 1}-{reached[-1]}.png")
    return reached


def case_focus(run):
    """Tab and Shift+Tab take the focus round the window, Stop included while it is enabled."""
    idle = ["start", "results", "language", "link", "entry"]
    with Lab(run.options.lab, LAB_LIVE) as lab, Desktop(run.artifacts) as desktop:
        for language in ("en", "zh"):
            program = run.program(desktop, language, lab=lab, env=LOCALES[language],
                                  name=f"brimholt-{language}")
            window = Window(program, language)
            program.replace_text(window.entry, LAB_SEGMENT)
            wait_until("the focus in the entry", lambda: window.focused() == "entry")
            forth = walk_focus(window, "Tab", len(idle), picture=f"focus-{language}")
            check(forth == idle, f"{language}: Tab went {forth}, not {idle}")
            back = walk_focus(window, "shift+Tab", len(idle))
            check(back == idle[-2::-1] + ["entry"], f"{language}: Shift+Tab went {back}")
            # In the result list neither Tab nor Ctrl+Tab types anything; the
            # Tab after Ctrl+Tab shows that the window has had both.
            walk_focus(window, "Tab", 2)
            program.desktop.xdotool("key", "ctrl+Tab")
            walk_focus(window, "Tab", 1)
            check(program.text(window.results) == "", f"{language}: the list holds "
                  f"{program.text(window.results)!r}")
            report(f"{language}: Tab {forth}, Shift+Tab {back}")

            # While a sweep runs, Stop takes Start's place; the click gave
            # Start the focus, which passes to Stop.
            press_start_in_lab(window, lab)
            wait_until("the focus on Stop", lambda: window.focused() == "stop")
            sweeping = ["results", "language", "link", "entry", "stop"]
            forth = walk_focus(window, "Tab", len(sweeping), picture=f"focus-{language}-sweep")
            # A slow machine may have ended the sweep before the round was
            # through; the order is then not one of a sweep.
            if program.enabled(window.stop):
                check(forth == sweeping, f"{language}: while sweeping Tab went {forth}")
                report(f"{language}: while sweeping Tab {forth}")
                program.click(window.stop)
            else:
                report(f"{language}: the sweep ended before the round with Tab was through")
            wait_until("Scan complete", window.completed)
            program.request_close()
            check(program.process.wait(timeout=PATIENCE) == 0, f"{language}: exit status")


def case_screenshots(run):
    """The window after a sweep of the lab, in each language, as README.md shows it."""
    with Lab(run.options.lab, LAB_LIVE) as lab, Desktop(run.artifacts) as desktop:
        for language in ("en", "zh"):
            program = run.program(desktop, language, lab=lab, env=LOCALES[language],
                                  name=f"brimholt-{language}")
            window = Window(program, language)
            program.replace_text(window.entry, LAB_SEGMENT)
            press_start_in_lab(window, lab)
            wait_until("Scan complete", window.completed)
            check(sorted(window.found_numbers()) == LAB_LIVE,
                  f"{language}: found {window.found_lines()}")
            # No pointer over a button in the picture.
            program.desktop.xdotool("mousemove", "1000", "750")
            shot = program.screenshot(f"brimholt-{language}.png")
            if run.options.screenshots:
                shutil.copy(shot, run.options.screenshots)
            report(f"{language}: {shot}")
            program.request_close()
            check(program.process.wait(timeout=PATIENCE) == 0, f"{language}: exit status")


RECORDER = """#!/bin/sh
# Stands in for the browser opener: records what it was asked to open.
printf '%s %s\\n' "$(basename "$0")" "$*" >> "{log}"
"""


def case_link(run):
    """A left press on the link label opens the project page, once per press, and so does
    Enter or Space while it has the focus."""
    stand_ins = os.path.join(run.workdir, "stand-ins")
    os.makedirs(stand_ins)
    log = os.path.join(run.artifacts, "opened.txt")
    if os.path.exists(log):
        os.remove(log)
    # Qt tries xdg-open first and falls back on $BROWSER; both record.
    for name in ("xdg-open", "browser-fallback"):
        path = os.path.join(stand_ins, name)
        with open(path, "w") as script:
            script.write(RECORDER.replace("{log}", log))
        os.chmod(path, 0o755)
    env = {"PATH": stand_ins + os.pathsep + os.environ.get("PATH", ""),
           "BROWSER": os.path.join(stand_ins, "browser-fallback")}

    def opened():
        if not os.path.exists(log):
            return []
        with open(log) as records:
            return records.read().splitlines()

    with Desktop(run.artifacts) as desktop:
        program = run.program(desktop, "en", env=env)
        window = Window(program, "en")
        # Press the text itself, as a person aims at a link.
        for button in (3, 2):
            program.click(window.link, button=button, at=(20, 10))
        for count in (1, 2):
            program.click(window.link, at=(20, 10))
            wait_until(f"open request {count}", lambda: len(opened()) >= count)
        # From the entry, where the focus starts, Shift+Tab goes to the link.
        wait_until("the focus in the entry", lambda: window.focused() == "entry")
        walk_focus(window, "shift+Tab", 1)
        check(window.focused() == "link", f"the focus went to {window.focused()}")
        for count, key in enumerate(("Return", "KP_Enter", "space"), start=3):
            program.desktop.xdotool("key", key)
            wait_until(f"open request {count} ({key})", lambda: len(opened()) >= count)
        # A late or repeated request: typing reaches the entry only once the
        # program has handled every press before, and so started every opener
        # it would; those have all written once none runs.
        program.replace_text(window.entry, "10.0.0")

        def openers():
            return [pid for pid in harness.descendants(os.getpid())
                    if harness.command_name(pid) in ("xdg-open", "browser-fallbac")]
        wait_until("the openers to end", lambda: not openers())
        check(opened() == ["xdg-open " + PROJECT_PAGE] * 5, f"opened: {opened()}")
        report(f"link: {opened()}")
        check(program.process.poll() is None, "the program ended after opening the link")
        program.request_close()
        check(program.process.wait(timeout=PATIENCE) == 0, "exit status")


def case_empty_segment(run):
    """Start with nothing but white space in the entry: an error box, nothing else."""
    import pyatspi
    with Lab(run.options.lab, LAB_LIVE) as lab, Desktop(run.artifacts) as desktop:
        program = run.program(desktop, "en", lab=lab)
        window = Window(program, "en")
        for typed in ("", "   "):
            program.replace_text(window.entry, typed)
            before = window.state()
            program.click(window.start)

            def error_box():
                boxes = [node for node in program.top_levels()
                         if node.getRole() in (pyatspi.ROLE_ALERT, pyatspi.ROLE_DIALOG)]
                return boxes[0] if boxes else None
            box = wait_until("the error box", error_box)
            title = box.name
            check(title == window.texts["title"], f"error box titled {title!r}")
            messages = [node.name for node in program.find_all(pyatspi.ROLE_LABEL, root=box)]
            check(window.texts["error_empty"] in messages, f"error box says {messages}")
            program.screenshot(f"empty-{len(typed)}.png", whole_screen=True)
            buttons = program.find_all(pyatspi.ROLE_PUSH_BUTTON, root=box)
            check(len(buttons) == 1, f"error box buttons: {[b.name for b in buttons]}")
            program.click(buttons[0])
            wait_until("the error box to go", lambda: not error_box())
            # Typing reaches the entry only once the press of Start has been
            # handled to its end, whatever it did beside the box.
            program.replace_text(window.entry, "x")
            program.replace_text(window.entry, typed)
            check(window.state() == before, f"{window.state()} != {before}")
            check(lab.pids() == [program.pid], f"processes in the lab: {lab.pids()}")
            report(f"empty segment {typed!r}: error box {title!r} {messages}, state kept")
        program.request_close()
        check(program.process.wait(timeout=PATIENCE) == 0, "exit status")


# Texts whose word and sentence queries Qt 6.4 to 6.8 never return from, at
# their start or their end, and texts next to them.
QUERY_TEXTS = [" 198.18.0", "..", "\U0001F642" "1", "198.18.0 .", "", "\u3002\uff11\uff19\uff12",
               "192.168.2"]


def case_entry_text(run):
    """Every text query a screen reader can make, at every offset and boundary, on the entry
    and the result list, comes back, and the window goes on answering."""
    import pyatspi
    with Desktop(run.artifacts) as desktop:
        program = run.program(desktop, "en")
        window = Window(program, "en")
        boundaries = [pyatspi.TEXT_BOUNDARY_CHAR, pyatspi.TEXT_BOUNDARY_WORD_START,
                      pyatspi.TEXT_BOUNDARY_WORD_END, pyatspi.TEXT_BOUNDARY_SENTENCE_START,
                      pyatspi.TEXT_BOUNDARY_SENTENCE_END, pyatspi.TEXT_BOUNDARY_LINE_START,
                      pyatspi.TEXT_BOUNDARY_LINE_END]
        asked = 0
        for name, node in (("entry", window.entry), ("result list", window.results)):
            text = node.queryText()
            for content in QUERY_TEXTS:
                check(node.queryEditableText().setTextContents(content),
                      f"{name}: setting {content!r}")
                wait_until(f"the {name} to hold {content!r}",
                           lambda: text.getText(0, -1) == content, PATIENCE)
                for offset in range(-2, text.characterCount + 3):
                    for boundary in boundaries:
                        for query in (text.getTextAtOffset, text.getTextBeforeOffset,
                                      text.getTextAfterOffset):
                            # A query that never returns leaves the D-Bus call without
                            # an answer in its time; ctest's time limit ends the rest.
                            try:
                                query(offset, boundary)
                            except Exception as error:  # GLib.GError: no reply in time
                                raise Failure(f"{name} {content!r}: {query.__name__}"
                                              f"({offset}, {boundary}) no answer ({error})") \
                                    from None
                            asked += 1
        check(window.entry.queryText().getText(0, -1) == QUERY_TEXTS[-1],
              "the entry's text after the queries")
        report(f"entry and result list: {asked} text queries answered")
        program.request_close()
        check(program.process.wait(timeout=PATIENCE) == 0, "exit status")


CASES = {"startup": case_startup, "sweep": case_sweep, "close": case_close,
         "language": case_language, "link": case_link, "entry_text": case_entry_text,
         "empty_segment": case_empty_segment,
         "focus": case_focus, "screenshots": case_screenshots}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("case", choices=sorted(CASES))
    parser.add_argument("--program", required=True)
    parser.add_argument("--lab", required=True)
    parser.add_argument("--artifacts", default=tempfile.gettempdir(),
                        help="where the run's own artifacts folder is made")
    parser.add_argument("--screenshots", help="where the case screenshots copies its pictures")
    options = parser.parse_args()
    # The program runs in a scratch directory: relative paths would not reach it.
    options.program = os.path.abspath(options.program)
    options.lab = os.path.abspath(options.lab)
    artifacts = harness.artifact_folder(options.artifacts, options.case)

    def case():
        with tempfile.TemporaryDirectory(prefix="brimholt-e2e-work-") as workdir:
            CASES[options.case](Run(options, artifacts, workdir))
    return harness.run_case(options.case, artifacts, case)


if __name__ == "__main__":
    sys.exit(main())
