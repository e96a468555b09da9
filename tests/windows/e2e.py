#!/usr/bin/env python3
"""The Windows installer and the installed program, end to end under Wine.

Run by tests/windows/window inside its Wine prefix (WINEPREFIX, DISPLAY of its
Xvfb), whose System32 holds the fake ping.exe. Installs silently, starts the
installed brimholt.exe, and drives its window with xdotool (AT-SPI does not
reach Wine's windows): a sweep of 127.0.0 that finds the planned hosts, Stop,
the link label, a close during a sweep, the language switch and its restart,
the Start-menu entry, the first start's language where no locale variable is
set, a language switch that cannot write the settings file; then uninstalls
silently. Around it, the installations as a packager meets them: both scopes
side by side, each uninstaller started each way, the exit statuses of
uninstalls that remove nothing and of installs that are refused, /D=. The result list is read through the clipboard;
the window's texts come from brimholt_texts (--texts); screenshots go to
--artifacts. Exits 0 when every check holds, 1 otherwise.

Wine takes the user's display language from the Unix LC_MESSAGES of each
program it starts, which is none of the four locale variables the program
reads: the test compiles the locales it names into a folder of its own
(LOCPATH), leaving the machine's locales as they are.
"""

import argparse
import json
import os
import pathlib
import re
import shutil
import subprocess
import sys
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "e2e"))
from harness import Failure, check, wait_until  # noqa: E402

TITLE = "Brimholt"
UNINSTALL_KEY = r"Software\Microsoft\Windows\CurrentVersion\Uninstall\Brimholt"
VENDOR_KEY = r"Software\The Brimholt developers"
PROJECT_PAGE = "https://github.com/brimholt/brimholt"
ENGLISH = b'{"language": "en"}'
CHINESE = b'{"language": "zh"}'

# Where things sit in the 400 x 500 window: the segment entry, Start and Stop
# in the top row, the result list in the middle, the language button and the
# link label in the footer (see the screenshots).
ENTRY = (128, 21)
START = (243, 21)
STOP = (328, 21)
RESULTS = (200, 250)
# Near the right end of the progress bar, which fills up only when a sweep
# is complete (a stopped sweep's bar stays where it was until then).
BAR_END = (345, 86)
LANGUAGE_BUTTON = (80, 483)
LINK = (261, 483)

# The upper bound for things that happen anyway, never a measure of speed:
# under Wine on two busy cores 254 fake pings alone may take minutes.
PATIENCE = 300
CLIPBOARD_MARKER = "nothing copied from the window yet"
LOCALE_LANGUAGES = ("zh_CN", "en_US")
LOCALE_VARIABLES = ("LC_ALL", "LC_CTYPE", "LANG", "LANGUAGE")


def wait_for(what, condition, timeout=PATIENCE):
    return wait_until(what, condition, timeout, interval=0.2)


def wine_path(path):
    """A path of this machine as Wine's programs see it (drive Z: is the root)."""
    return "Z:" + str(path)


def xdotool(*args):
    return subprocess.run(["xdotool", *map(str, args)], capture_output=True, text=True).stdout


def brimholt_windows():
    """The shown windows titled Brimholt, as (window, process) pairs: the X
    server hands the window id of an ended program on to the next one."""
    windows = xdotool("search", "--onlyvisible", "--name", f"^{TITLE}$").split()
    return {(window, xdotool("getwindowpid", window).strip()) for window in windows}


def size_of(window):
    """The window's size, or None once it has gone."""
    fields = dict(line.split("=", 1) for line in xdotool("getwindowgeometry", "--shell", window).split())
    return (int(fields["WIDTH"]), int(fields["HEIGHT"])) if "WIDTH" in fields else None


def check_start_folder(shortcut):
    """The entry starts the program in the user's own %APPDATA%, which
    Windows expands for whoever starts it."""
    check("%APPDATA%".encode("utf-16-le") in shortcut or b"%APPDATA%" in shortcut,
          "the Start-menu entry does not start in %APPDATA%")


def program_processes():
    """The running brimholt.exe processes of this Wine prefix."""
    found = subprocess.run(["pgrep", "-f", r"brimholt\.exe"], capture_output=True, text=True).stdout.split()
    ours = f"WINEPREFIX={os.environ['WINEPREFIX']}".encode()
    processes = []
    for pid in found:
        try:
            if ours in pathlib.Path(f"/proc/{pid}/environ").read_bytes().split(b"\0"):
                processes.append(pid)
        except OSError:
            pass
    return processes


class Session:
    def __init__(self, args):
        self.scratch = pathlib.Path(args.scratch)
        self.artifacts = pathlib.Path(args.artifacts)
        self.installer = args.installer
        self.prefix = pathlib.Path(os.environ["WINEPREFIX"])
        self.install_dir = self.prefix / "drive_c/Program Files/Brimholt"
        self.menu_dir = self.prefix / "drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Brimholt"
        self.user = next(path.name for path in (self.prefix / "drive_c/users").iterdir() if path.name != "Public")
        self.home = self.prefix / "drive_c/users" / self.user
        # For each scope: the installer's switch, the registry root, the folder
        # and the Start-menu folder.
        self.scopes = {
            "all users": ("/AllUsers", "HKLM", self.install_dir, self.menu_dir),
            "this user": ("/CurrentUser", "HKCU", self.home / "AppData/Local/Programs/Brimholt",
                          self.home / "AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Brimholt"),
        }
        self.steps = args.steps
        self.plan_file = self.scratch / "e2e-plan"
        self.log = self.scratch / "e2e-log"
        self.gates = self.scratch / "e2e-gates"
        self.opened = self.scratch / "e2e-opened"
        self.shots = 0
        self.texts = json.loads(pathlib.Path(args.texts).read_text(encoding="utf-8"))
        self.locales = self.scratch / "locales"

    # Tools.

    def wine(self, *args, check=False, **kwargs):
        """Runs a Wine program; with check, one that fails is a failure of
        this test's own, told with what Wine said."""
        result = subprocess.run(["wine", *args], capture_output=True, **kwargs)
        if check and result.returncode != 0:
            said = b"\n".join(part for part in (result.stdout, result.stderr) if part)
            raise Failure(f"wine {' '.join(map(str, args))}: exit status {result.returncode}\n"
                          + said.decode(errors="replace"))
        return result

    def screenshot(self, name):
        self.shots += 1
        path = self.artifacts / f"windows-{self.shots:02d}-{name}.png"
        subprocess.run(["import", "-window", "root", str(path)], check=True)
        print(f"screenshot: {path}")

    def plan(self, lines):
        self.plan_file.write_text(lines)
        for folder in (self.log, self.gates):
            shutil.rmtree(folder, ignore_errors=True)
            folder.mkdir()

    def release(self, gate):
        """Lets every fake ping waiting at the gate go on."""
        (self.gates / gate).touch()

    def runs(self):
        return [entry for entry in self.log.iterdir() if entry.suffix == ".args"]

    def make_locales(self):
        self.locales.mkdir(exist_ok=True)
        for name in LOCALE_LANGUAGES:
            subprocess.run(["localedef", "-i", name, "-f", "UTF-8", str(self.locales / f"{name}.UTF-8")],
                           check=True, capture_output=True)

    def environment(self, display_language, **variables):
        """This environment with the user's display language (as Wine takes
        it) and only the given locale variables."""
        env = dict(os.environ, LOCPATH=str(self.locales), LC_MESSAGES=f"{display_language}.UTF-8")
        for name in LOCALE_VARIABLES:
            env.pop(name, None)
        return dict(env, **variables)

    def start(self, folder, env=None):
        """Starts the installed program in a new folder; by default with LANG
        set to English under a Chinese display language, which LANG outweighs."""
        folder.mkdir()
        env = dict(env or self.environment("zh_CN", LANG="en_US.UTF-8"),
                   FAKE_PING_PLAN=wine_path(self.plan_file), FAKE_PING_LOG=wine_path(self.log),
                   FAKE_PING_GATES=wine_path(self.gates))
        before = brimholt_windows()
        program = subprocess.Popen(["wine", str(self.install_dir / "brimholt.exe")], cwd=folder, env=env,
                                   stdout=subprocess.DEVNULL, stderr=open(self.artifacts / "windows-program.log", "ab"))
        window = self.new_window(before)
        return program, window

    def new_window(self, before):
        # Wine maps the window before Qt has laid it out and painted it, and a
        # window of the run that restarts may still come and go meanwhile.
        def laid_out():
            return [window for window, _ in brimholt_windows() - before if size_of(window) == (400, 500)]
        found = wait_for("a new 400 x 500 window titled Brimholt", laid_out)
        check(len(found) == 1, f"more than one new window: {found}")
        return found[0]

    def click(self, window, point):
        x, y = point
        xdotool("mousemove", "--window", window, x, y, "click", "1")

    def type_segment(self, window, segment):
        # Read back before any Start: only loopback is ever swept. Typed again
        # until it reads back, since Wine hands the clipboard over in its own
        # time and may take the first keys while the window still gets focus.
        def typed():
            self.click(window, ENTRY)
            xdotool("key", "ctrl+a")
            xdotool("type", "--delay", "30", segment)
            xdotool("key", "ctrl+a")
            xdotool("key", "ctrl+c")
            return self.clipboard() == segment
        wait_for(f"the segment entry to hold {segment!r}", typed)

    def results(self, window):
        """The result list's lines, copied through the clipboard; [] until a copy arrives.

        Wine hands a copy over to X in its own time, so the clipboard first
        holds a marker, and what is read is taken only once the marker is gone.
        """
        subprocess.run(["xclip", "-i", "-selection", "clipboard"], input=CLIPBOARD_MARKER, text=True)
        self.click(window, RESULTS)
        xdotool("key", "ctrl+a")
        xdotool("key", "ctrl+c")
        copied = self.clipboard()
        if copied == CLIPBOARD_MARKER:
            return []
        return sorted(line.strip() for line in copied.splitlines() if line.strip())

    def clipboard(self):
        copied = subprocess.run(["xclip", "-o", "-selection", "clipboard"], capture_output=True, text=True)
        return copied.stdout.replace("\r", "")

    def bar_full(self, window):
        x, y = BAR_END
        shot = subprocess.run(["import", "-window", window, "-crop", f"1x1+{x}+{y}", "-depth", "8", "txt:-"],
                              capture_output=True, text=True).stdout
        # "0,0: (48,150,250)  #3096FA  srgb(48,150,250)": the highlight's blue, not white.
        colour = re.search(r"\((\d+),(\d+),(\d+)", shot)
        return bool(colour) and int(colour[3]) > 180 and int(colour[1]) < 150

    def close(self, window):
        self.click(window, RESULTS)
        xdotool("key", "alt+F4")

    # The steps.

    def install(self):
        result = self.wine(self.installer, "/S")
        check(result.returncode == 0, f"installer exit status {result.returncode}")
        subprocess.run(["wineserver", "-w"], check=True)
        for name in ("brimholt.exe", "Uninstall.exe", "LICENSE.txt"):
            check((self.install_dir / name).is_file(), f"installed files lack {name}")
        shortcut = self.menu_dir / "Brimholt.lnk"
        check(shortcut.is_file(), "no Start-menu entry")
        target = shortcut.read_bytes()
        check("brimholt.exe".encode("utf-16-le") in target or b"brimholt.exe" in target,
              "the Start-menu entry does not start brimholt.exe")
        check_start_folder(target)
        self.check_uninstall_entry("HKLM", r"C:\Program Files\Brimholt")
        print("installed:", sorted(path.name for path in self.install_dir.iterdir()))

    def registry_values(self, key):
        """The values of a registry key by name, or None where it is missing."""
        result = self.wine("reg", "query", key, text=True)
        if result.returncode != 0:
            return None
        values = {}
        for line in result.stdout.splitlines():
            fields = line.strip().split(None, 2)
            if len(fields) >= 2 and fields[1].startswith("REG_"):
                values[fields[0]] = fields[2] if len(fields) == 3 else ""
        return values

    def check_uninstall_entry(self, root, location):
        values = self.registry_values(f"{root}\\{UNINSTALL_KEY}")
        check(values is not None, f"no uninstall entry under {root}")
        check(values.get("InstallLocation") == location, f"InstallLocation {values.get('InstallLocation')!r}")
        size = int(values.get("EstimatedSize", "0"), 0)
        check(size > 1000, f"EstimatedSize {size} KB")
        check(values.get("DisplayVersion") == self.version(), f"DisplayVersion {values.get('DisplayVersion')!r}")

    def version(self):
        return re.search(r"brimholt-([0-9.]+)-win64", self.installer)[1]

    def check_nothing_of_ours_in_registry(self):
        for root in ("HKLM", "HKCU"):
            for key in (UNINSTALL_KEY, VENDOR_KEY):
                check(self.registry_values(f"{root}\\{key}") is None, f"{root}\\{key} is left")

    def installed_state(self, folder, menu, root="HKLM"):
        """What a reinstall must not touch: the files, the entries."""
        files = {path.name: path.read_bytes() for path in folder.iterdir()} if folder.exists() else {}
        shortcut = (menu / "Brimholt.lnk").exists()
        return files, shortcut, self.registry_values(f"{root}\\{UNINSTALL_KEY}")

    def scope_state(self, scope):
        _, root, folder, menu = self.scopes[scope]
        return self.installed_state(folder, menu, root)

    def run_batch(self, name, line, wait=True, settle=True):
        """Runs one command line as a packager's script would, through cmd,
        whose exit status is the command's; Popen when not waiting. Settled,
        it returns once every program of the prefix has ended (an in-place
        uninstaller's copy that removes its file), which a running Brimholt
        never does."""
        batch = self.scratch / f"{name}.bat"
        batch.write_text(f"{line}\r\nexit %ERRORLEVEL%\r\n", encoding="utf-8")
        if not wait:
            return subprocess.Popen(["wine", "cmd", "/c", wine_path(batch)],
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        status = self.wine("cmd", "/c", wine_path(batch)).returncode
        if settle:
            subprocess.run(["wineserver", "-w"], check=True)
        return status

    def install_silently(self, scope, *args, expected=0):
        switch = self.scopes[scope][0]
        status = self.run_batch("install", " ".join([f'"{wine_path(self.installer)}"', "/S", switch, *args]))
        check(status == expected, f"installer {switch} {' '.join(args)}: exit status {status}, not {expected}")

    def uninstall_string(self, scope, name="QuietUninstallString"):
        return self.registry_values(f"{self.scopes[scope][1]}\\{UNINSTALL_KEY}")[name]

    def reinstall_while_running(self):
        """The installer and the uninstaller leave a running installation
        whole, silently (exit status 2) and with their question answered
        Cancel; once the program is closed, the installer replaces it."""
        program, window = self.start(self.scratch / "e2e-run-reinstall")
        before = self.installed_state(self.install_dir, self.menu_dir)
        result = self.wine(self.installer, "/S")
        check(result.returncode == 2, f"installer exit status {result.returncode} while the program runs")
        check(self.installed_state(self.install_dir, self.menu_dir) == before,
              "the installer touched the installation of the running program")
        # As the registry's QuietUninstallString runs it: in place (_?=,
        # unquoted and last), so that its exit status is its own.
        status = self.run_batch("uninstall", self.uninstall_string("all users"), settle=False)
        check(status == 2, f"uninstaller exit status {status} while the program runs")
        check(self.installed_state(self.install_dir, self.menu_dir) == before,
              "the uninstaller touched the installation of the running program")

        # With its pages: the question, answered Cancel, in the installer's language.
        status = self.answer_installer_question("reinstall-asks-to-close", "Escape")
        check(status == 2, f"installer exit status {status} after Cancel")
        check(self.installed_state(self.install_dir, self.menu_dir) == before,
              "a cancelled installer touched the installation")

        self.close(window)
        wait_for("the program to end", lambda: program.poll() is not None)
        self.install()
        print("reinstall: refused while running, old installation whole; done once closed")

    def dialog_with_title(self, title, pattern=None):
        """A shown window whose title is exactly `title` (or matches the regular
        expression `pattern`) but no window of the program."""
        programs = {shown for shown, _ in brimholt_windows()}
        found = [w for w in xdotool("search", "--onlyvisible", "--name", pattern or f"^{re.escape(title)}$").split()
                 if w not in programs]
        return found[0] if found else None

    def image_of(self, window, crop=None):
        command = ["import", "-window", window] + (["-crop", crop] if crop else []) + ["rgb:-"]
        return subprocess.run(command, capture_output=True).stdout

    def next_page(self, wizard, what):
        """Presses the default button and waits until the page has changed and
        is drawn whole (two grabs alike)."""
        before = self.image_of(wizard)
        xdotool("windowactivate", "--sync", wizard)
        xdotool("key", "--window", wizard, "Return")
        wait_for(what, lambda: self.image_of(wizard) != before)
        self.settled(wizard)

    def settled(self, wizard):
        previous = [self.image_of(wizard)]

        def alike():
            now = self.image_of(wizard)
            same, previous[0] = now == previous[0], now
            return same
        wait_for("the page to be drawn", alike)

    def chinese_installer_pages(self):
        """The installer with its pages, as a Chinese user meets it: the
        language page offers Chinese, every page speaks it (screenshots), and
        the last page's "Run Brimholt" starts the program; then the
        uninstaller's pages, which say the settings files stay, in the
        installer's language even where the display language is English."""
        installer = self.start_installer("zh_CN")
        self.answer_dialog("Installer Language", "Return")
        wizard = wait_for("the installer's window", lambda: self.dialog_with_title(None, "^Brimholt .+"))
        self.settled(wizard)
        # The welcome and the finish page share the tall picture on the left.
        picture = "120x200+10+60"
        welcome_picture = self.image_of(wizard, picture)
        for page in ("welcome", "licence", "install-mode", "folder"):
            self.screenshot(f"installer-zh-{page}")
            self.next_page(wizard, f"the page after {page}")
        wait_for("the installation", lambda: self.registry_values(f"HKLM\\{UNINSTALL_KEY}"))
        wait_for("the finish page", lambda: self.image_of(wizard, picture) == welcome_picture)
        self.settled(wizard)
        self.screenshot("installer-zh-finish")
        before = brimholt_windows()
        xdotool("windowactivate", "--sync", wizard)
        xdotool("key", "--window", wizard, "Return")
        window = self.new_window(before)
        self.screenshot("installer-zh-ran-brimholt")
        wait_for("the installer to end", lambda: installer.poll() is not None)
        check(installer.returncode == 0, f"installer exit status {installer.returncode}")
        self.close(window)
        wait_for("the program to end", lambda: not program_processes())

        uninstaller = subprocess.Popen(["wine", str(self.install_dir / "Uninstall.exe")],
                                       env=self.environment("en_US"),
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wizard = wait_for("the uninstaller's window", lambda: self.dialog_with_title(None, "^Brimholt .+"))
        self.settled(wizard)
        self.screenshot("uninstaller-zh-confirm")
        title = xdotool("getwindowname", wizard).strip()
        check(any("\u4e00" <= c <= "\u9fff" for c in title), f"the uninstaller's title {title!r} is not Chinese")
        self.next_page(wizard, "the uninstall")
        wait_for("the installation folder to go", lambda: not self.install_dir.exists())
        self.settled(wizard)
        self.screenshot("uninstaller-zh-done")
        xdotool("windowactivate", "--sync", wizard)
        xdotool("key", "--window", wizard, "Return")
        uninstaller.wait()
        subprocess.run(["wineserver", "-w"], check=True)
        self.check_nothing_of_ours_in_registry()
        print("Chinese installer: every page shown, Run Brimholt started it, uninstalled with its pages")

    def answer_dialog(self, title, key, shot=None):
        dialog = wait_for(f"the dialog {title!r}", lambda: self.dialog_with_title(title))
        self.screenshot(shot or re.sub(r"\W+", "-", title.lower()))
        xdotool("windowactivate", "--sync", dialog)
        xdotool("key", "--window", dialog, key)

    def start_installer(self, language):
        """Starts the installer's wizard in the locale of `language` and waits
        for its language dialog. An installer that ends before it shows that
        dialog, as a Wine program's start now and then fails on a busy
        machine, is started once more, saying so with its exit status and
        what Wine said."""
        for attempt in (1, 2):
            said = self.scratch / f"installer-{attempt}.stderr"
            with said.open("wb") as stderr:
                installer = subprocess.Popen(["wine", self.installer], env=self.environment(language),
                                             stdout=subprocess.DEVNULL, stderr=stderr)
            shown = wait_for("the dialog 'Installer Language'",
                             lambda: self.dialog_with_title("Installer Language") or installer.poll() is not None)
            if shown is not True:
                return installer
            ended = f"the installer ended with exit status {installer.returncode} before its language dialog"
            check(attempt == 1, f"{ended}, twice: {said.read_text(errors='replace')}")
            print(f"{ended}; started again. Wine said: {said.read_text(errors='replace')}")

    def answer_installer_question(self, shot, key):
        """Starts the installer's wizard, takes its language, answers the
        question it asks first with `key` (its picture named `shot`) and gives
        the installer's exit status."""
        installer = self.start_installer("en_US")
        self.answer_dialog("Installer Language", "Return")
        self.answer_dialog("Brimholt Setup", key, shot)
        wait_for("the installer to quit", lambda: installer.poll() is not None)
        return installer.returncode

    def per_user(self):
        """For the current user only: under the user's own folder and key,
        and gone with its uninstaller, keys and all."""
        result = self.wine(self.installer, "/S", "/CurrentUser")
        check(result.returncode == 0, f"per-user installer exit status {result.returncode}")
        subprocess.run(["wineserver", "-w"], check=True)
        folders = list(self.prefix.glob("drive_c/users/*/AppData/Local/Programs/Brimholt"))
        check(len(folders) == 1, f"per-user installation folders: {folders}")
        folder = folders[0]
        check((folder / "brimholt.exe").is_file(), "no brimholt.exe in the per-user folder")
        check(not self.install_dir.exists(), "a per-user install wrote to Program Files")
        user = folder.parts[folder.parts.index("users") + 1]
        self.check_uninstall_entry("HKCU", f"C:\\users\\{user}\\AppData\\Local\\Programs\\Brimholt")
        check(self.registry_values(f"HKLM\\{UNINSTALL_KEY}") is None, "a per-user install wrote to HKLM")
        menu = folder.parents[2] / "Roaming/Microsoft/Windows/Start Menu/Programs/Brimholt"
        check((menu / "Brimholt.lnk").is_file(), "no Start-menu entry of the user")
        check_start_folder((menu / "Brimholt.lnk").read_bytes())
        status = self.run_batch("uninstall", self.uninstall_string("this user"))
        check(status == 0, f"per-user uninstaller exit status {status}")
        check(not folder.exists(), "the per-user folder is left")
        check(not menu.exists(), "the user's Start-menu folder is left")
        self.check_nothing_of_ours_in_registry()
        print(f"per-user: installed in {folder}, uninstalled with no key left")

    def sweep_stop_link_close(self):
        program, window = self.start(self.scratch / "e2e-run1")
        self.screenshot("started")

        # A sweep of 127.0.0 finds exactly the planned hosts.
        hosts = ["127.0.0.7", "127.0.0.77", "127.0.0.254"]
        self.plan("".join(f"{host} say=reply exit=0\n" for host in hosts) + "* exit=1\n")
        self.type_segment(window, "127.0.0")
        self.click(window, START)
        wait_for("254 probes", lambda: len(self.runs()) == 254)
        found_ip = self.texts["en"]["found_ip"]
        expected = sorted(found_ip.replace("{ip}", host, 1) for host in hosts)
        wait_for("the sweep to complete", lambda: self.bar_full(window))
        listed = wait_for("the list to be copied", lambda: self.results(window))
        check(listed == expected, f"the list holds {listed}")
        self.screenshot("swept")
        check(len(self.runs()) == 254, f"{len(self.runs())} probes, not 254")

        # Stop: the probes begun still end, answered or at their limit, and no
        # others run. The first host answers at once; the others wait at a
        # gate until Stop has been pressed.
        self.plan("127.0.0.1 say=reply exit=0\n* gate=held say=reply exit=0\n")
        self.click(window, START)
        wait_for("the first answer", lambda: self.results(window))
        self.click(window, STOP)
        self.release("held")
        self.screenshot("stopping")
        wait_for("the stopped sweep to complete", lambda: self.bar_full(window))
        ran = len(self.runs())
        listed = wait_for("the list to be copied", lambda: self.results(window))
        self.screenshot("stopped")
        check(ran < 254, f"all {ran} probes ran after Stop")
        check(listed, "no host listed after Stop")
        check(len(listed) <= ran, f"{len(listed)} hosts listed from {ran} probes")
        print(f"stop: {ran} probes ran, {len(listed)} answers listed")

        # The link label opens the project page with the https handler.
        self.click(window, LINK)
        wait_for("the project page to be opened",
                 lambda: self.opened.exists() and PROJECT_PAGE in self.opened.read_text())

        # Closed during a sweep, the program ends once every probe has run.
        # The probes wait at a gate until the close has been asked for.
        self.plan("* gate=closing exit=1\n")
        self.click(window, START)
        wait_for("the first probe", lambda: self.runs())
        self.close(window)
        self.release("closing")
        wait_for("the window to go", lambda: window not in {shown for shown, _ in brimholt_windows()})
        wait_for("the program to end", lambda: program.poll() is not None)
        check(program.returncode == 0, f"exit status {program.returncode} after a close")
        check(len(self.runs()) == 254, f"{len(self.runs())} probes after a close during a sweep")
        print("close during a sweep: exit status 0 after 254 probes")

    def language_switch(self):
        folder = self.scratch / "e2e-run2"
        program, window = self.start(folder)
        settings = folder / "brimholt_config.json"
        check(not settings.exists(), "a settings file before any switch")
        before = brimholt_windows()
        self.click(window, LANGUAGE_BUTTON)
        wait_for("the first run to end", lambda: program.poll() is not None)
        check(program.returncode == 0, f"exit status {program.returncode} of the run that restarted")
        check(settings.read_bytes() == CHINESE, f"settings file holds {settings.read_bytes()!r}")
        chinese = self.new_window(before)
        self.screenshot("restarted-in-chinese")
        # Only a run that speaks Chinese switches back to English.
        before = brimholt_windows()
        self.click(chinese, LANGUAGE_BUTTON)
        english = self.new_window(before)
        check(settings.read_bytes() == ENGLISH, f"settings file holds {settings.read_bytes()!r}")
        self.screenshot("restarted-in-english")
        self.close(english)
        wait_for("the restarted program to end", lambda: not program_processes())
        print(f"language switch: restarted twice, settings file of {settings.stat().st_size} bytes")

    def switch_failure(self):
        """Where the settings file cannot be written (a folder bears its
        name), the language button says so in a box titled Brimholt, and the
        program goes on in its window without a restart. The box speaks the
        window's language throughout: a Chinese display language with the
        Western code page (1252) for programs without Unicode, which Wine takes
        from the C locale of LC_CTYPE, names the file with its full path and
        gives the system's reason in Chinese."""
        folder = self.scratch / "e2e-switch-fails"
        program, window = self.start(folder, self.environment("zh_CN"))
        (folder / "brimholt_config.json").mkdir()
        shown = brimholt_windows()
        self.click(window, LANGUAGE_BUTTON)
        new = wait_for("the box telling the switch failed", lambda: brimholt_windows() - shown)
        check(len(new) == 1, f"more than one new window: {new}")
        box, box_process = new.pop()
        check(size_of(box) != (400, 500), "a second program window, not a box")
        check({process for _, process in shown} == {box_process}, "the box is not the running program's")
        self.screenshot("switch-failed")
        told = self.box_text(box)
        texts = self.texts["zh"]
        path = "Z:" + str(folder / "brimholt_config.json").replace("/", "\\")
        start = texts["error_switch"].replace(
            "{reason}", texts["reason_settings_unwritable"].replace("{path}", path) + ": ")
        check(start in told, f"the box says {told!r}, not {start!r}")
        reason = told.split(start, 1)[1].splitlines()[0]
        check(reason and "?" not in reason and any("\u4e00" <= c <= "\u9fff" for c in reason),
              f"the system's reason reads {reason!r}")
        print(f"switch failure: the box says {start + reason!r}")
        xdotool("windowactivate", "--sync", box)
        xdotool("key", "--window", box, "Return")
        wait_for("the box to go", lambda: brimholt_windows() == shown)
        check(program.poll() is None, "the program ended after a failed switch")
        check((folder / "brimholt_config.json").is_dir(), "the folder in the settings file's place is gone")
        self.close(window)
        wait_for("the program to end", lambda: program.poll() is not None)
        check(program.returncode == 0, f"exit status {program.returncode} after a failed switch")
        print("switch failure: told in a box, no restart, the window went on")

    def box_text(self, box):
        """What a message box of the program says, as its Ctrl+C copies it."""
        def copied():
            subprocess.run(["xclip", "-i", "-selection", "clipboard"], input=CLIPBOARD_MARKER, text=True)
            xdotool("windowactivate", "--sync", box)
            xdotool("key", "--window", box, "ctrl+c")
            text = self.clipboard()
            return text if text != CLIPBOARD_MARKER else None
        return wait_for("the box's text to be copied", copied)

    def first_start_language(self):
        """Without any locale variable, as on Windows, the user's display
        language decides: the window of a Chinese user speaks Chinese, which
        its language button shows by switching to English."""
        for display_language, written in (("zh_CN", ENGLISH), ("en_US", CHINESE)):
            folder = self.scratch / f"e2e-first-start-{display_language}"
            program, window = self.start(folder, self.environment(display_language))
            self.screenshot(f"first-start-{display_language}")
            before = brimholt_windows()
            self.click(window, LANGUAGE_BUTTON)
            restarted = self.new_window(before)
            settings = folder / "brimholt_config.json"
            check(settings.read_bytes() == written,
                  f"display language {display_language}: the first window switched to {settings.read_bytes()!r}")
            self.close(restarted)
            wait_for("the restarted program to end", lambda: not program_processes())
            program.wait()
        print("first start: the display language decides where no locale variable is set")

    def start_menu_entry(self):
        """The Start-menu entry of an installation for all users starts the
        program in the user's own %APPDATA%, where its settings file can be
        written and no other user reads it."""
        shortcut = "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\Brimholt\\Brimholt.lnk"
        settings = self.home / "AppData/Roaming/brimholt_config.json"
        before = brimholt_windows()
        env = self.environment("zh_CN", LANG="en_US.UTF-8")
        # start.exe opens the entry as the desktop would and returns; the
        # program must not inherit this script's pipes.
        subprocess.run(["wine", "start", shortcut], env=env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, check=True)
        window = self.new_window(before)
        before = brimholt_windows()
        self.click(window, LANGUAGE_BUTTON)
        restarted = self.new_window(before)
        check(settings.exists() and settings.read_bytes() == CHINESE,
              "the program started from the Start menu wrote no settings file in %APPDATA%")
        self.close(restarted)
        wait_for("the program to end", lambda: not program_processes())
        settings.unlink()
        print("Start-menu entry: starts the program in the user's %APPDATA%")

    def uninstall(self):
        result = self.wine(str(self.install_dir / "Uninstall.exe"), "/S")
        check(result.returncode == 0, f"uninstaller exit status {result.returncode}")
        subprocess.run(["wineserver", "-w"], check=True)
        wait_for("the installation folder to go", lambda: not self.install_dir.exists())
        check(not self.menu_dir.exists(), "the Start-menu folder is left")
        self.check_nothing_of_ours_in_registry()
        print("uninstalled: nothing left")

    # The installations as a packager meets them.

    def both_scopes(self):
        """An installation for all users and one for this user side by side,
        as earlier versions left them: the installer now refuses the second,
        so the all-users entry is hidden while the per-user one is made."""
        self.install_silently("all users")
        saved = self.scratch / "all-users.reg"
        self.wine("reg", "export", f"HKLM\\{UNINSTALL_KEY}", wine_path(saved), "/y", check=True)
        self.wine("reg", "delete", f"HKLM\\{UNINSTALL_KEY}", "/f", check=True)
        self.install_silently("this user")
        self.wine("reg", "import", wine_path(saved), check=True)
        for scope in self.scopes:
            check(self.scope_state(scope)[2], f"no entry for {scope}")

    def uninstall_in_a_way(self, scope, way):
        """Uninstalls the installation of `scope` as a user or packager would:
        its Uninstall.exe double-clicked (its pages, answered), with /S, or
        the registry's QuietUninstallString."""
        folder = self.scopes[scope][2]
        if way == "QuietUninstallString":
            status = self.run_batch("uninstall", self.uninstall_string(scope))
            check(status == 0, f"{scope}, {way}: exit status {status}")
            return
        if way == "/S":
            check(self.wine(str(folder / "Uninstall.exe"), "/S").returncode == 0, f"{scope}, /S: exit status")
            subprocess.run(["wineserver", "-w"], check=True)
            return
        uninstaller = subprocess.Popen(["wine", str(folder / "Uninstall.exe")], env=self.environment("en_US"),
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wizard = wait_for("the uninstaller's window", lambda: self.dialog_with_title(None, "^Brimholt .+"))
        self.settled(wizard)
        self.screenshot(f"uninstall-{scope.replace(' ', '-')}-double-clicked")
        self.next_page(wizard, "the uninstall")
        wait_for("the installation folder to go", lambda: not folder.exists())
        self.settled(wizard)
        xdotool("windowactivate", "--sync", wizard)
        xdotool("key", "--window", wizard, "Return")
        uninstaller.wait()
        subprocess.run(["wineserver", "-w"], check=True)

    def each_uninstaller_removes_its_own(self):
        """With both scopes installed, each uninstaller, however started,
        removes its own installation (folder, key, Start-menu entry) and
        leaves the other whole."""
        rounds = ((("this user", "/S"), ("all users", "double-click")),
                  (("all users", "/S"), ("this user", "QuietUninstallString")),
                  (("all users", "QuietUninstallString"), ("this user", "double-click")))
        for (first, first_way), (second, second_way) in rounds:
            self.both_scopes()
            other = self.scope_state(second)
            self.uninstall_in_a_way(first, first_way)
            check(self.scope_state(first) == ({}, False, None), f"{first}, {first_way}: something is left")
            check(self.scope_state(second) == other, f"{first}, {first_way}: the {second} installation changed")
            self.uninstall_in_a_way(second, second_way)
            check(self.scope_state(second) == ({}, False, None), f"{second}, {second_way}: something is left")
            print(f"both scopes: {first} by {first_way}, then {second} by {second_way}, each its own")
        self.check_nothing_of_ours_in_registry()

    def uninstalls_that_remove_nothing(self):
        """The wizard of the registry's UninstallString cancelled, and an
        uninstaller whose folder no installation lists (its key gone): exit
        status 1 and 3, everything left as it was. (While the program runs:
        2, in reinstall_while_running.)"""
        self.install_silently("this user")
        before = self.scope_state("this user")
        uninstaller = self.run_batch("uninstall-wizard", self.uninstall_string("this user", "UninstallString"),
                                     wait=False)
        wizard = wait_for("the uninstaller's window", lambda: self.dialog_with_title(None, "^Brimholt .+"))
        self.settled(wizard)
        xdotool("windowactivate", "--sync", wizard)
        xdotool("key", "--window", wizard, "Escape")
        wait_for("the uninstaller to quit", lambda: uninstaller.poll() is not None)
        check(uninstaller.returncode == 1, f"cancelled uninstaller: exit status {uninstaller.returncode}")
        check(self.scope_state("this user") == before, "a cancelled uninstaller changed the installation")

        quiet = self.uninstall_string("this user")
        saved = self.scratch / "this-user.reg"
        self.wine("reg", "export", f"HKCU\\{UNINSTALL_KEY}", wine_path(saved), "/y", check=True)
        self.wine("reg", "delete", f"HKCU\\{UNINSTALL_KEY}", "/f", check=True)
        files = self.scope_state("this user")[0]
        status = self.run_batch("uninstall", quiet)
        check(status == 3, f"uninstaller of an unlisted folder: exit status {status}")
        check(self.scope_state("this user")[0] == files, "the uninstaller of an unlisted folder removed files")
        self.wine("reg", "import", wine_path(saved), check=True)
        self.uninstall_in_a_way("this user", "QuietUninstallString")
        print("uninstalls that remove nothing: cancelled 1, unlisted folder 3")

    def refused_installs(self):
        """One installation per machine and user: an install for the other
        scope, or into another folder, is refused (4); a silent downgrade is
        refused (5) and the wizard asks first; nothing changes meanwhile."""
        for scope, other in (("all users", "this user"), ("this user", "all users")):
            self.install_silently(scope)
            before = self.scope_state(scope)
            self.install_silently(other, expected=4)
            self.install_silently(scope, r"/D=C:\Tools\Brimholt", expected=4)
            check(self.scope_state(scope) == before, f"a refused install changed the {scope} installation")
            check(self.scope_state(other) == ({}, False, None), f"a refused install left something for {other}")
            self.uninstall_in_a_way(scope, "QuietUninstallString")
        self.install_silently("all users")
        key = f"HKLM\\{UNINSTALL_KEY}"
        self.wine("reg", "add", key, "/v", "DisplayVersion", "/d", "9.9.9", "/f", check=True)
        before = self.scope_state("all users")
        self.install_silently("all users", expected=5)
        status = self.answer_installer_question("downgrade-asked", "n")
        check(status == 5, f"installer exit status {status} after No to a downgrade")
        check(self.scope_state("all users") == before, "a refused downgrade changed the installation")
        self.uninstall_in_a_way("all users", "QuietUninstallString")
        print("refused: other scope 4, other folder 4, silent downgrade 5, the wizard's No 5")

    def given_folder(self):
        """/D= with spaces, in both scopes: the installation goes there, the
        registry lists it, its QuietUninstallString removes it."""
        folder = self.prefix / "drive_c/Tools/Brim Holt"
        for scope in self.scopes:
            self.install_silently(scope, r"/D=C:\Tools\Brim Holt")
            check((folder / "brimholt.exe").is_file(), f"{scope}: nothing installed in {folder}")
            check(not self.scopes[scope][2].exists(), f"{scope}: installed in the default folder too")
            values = self.registry_values(f"{self.scopes[scope][1]}\\{UNINSTALL_KEY}")
            check(values["InstallLocation"] == r"C:\Tools\Brim Holt", f"{scope}: {values['InstallLocation']!r}")
            self.uninstall_in_a_way(scope, "QuietUninstallString")
            check(not folder.exists(), f"{scope}: {folder} is left")
        self.check_nothing_of_ours_in_registry()
        print(r"/D=C:\Tools\Brim Holt: honoured for all users and for this user")

    STEPS = ("per_user", "install", "reinstall_while_running", "sweep_stop_link_close", "language_switch",
             "first_start_language", "switch_failure", "start_menu_entry", "uninstall",
             "each_uninstaller_removes_its_own", "uninstalls_that_remove_nothing", "refused_installs",
             "given_folder", "chinese_installer_pages")

    def run(self):
        # The project page goes to a recorder, never to a browser.
        command = f'C:\\windows\\system32\\cmd.exe /c echo %1> {wine_path(self.opened)}'
        # The first Wine program after the window's tests has failed now and
        # then (exit status 127, on a busy machine): the session begins once
        # the programs before it and their server have ended, and tries that
        # first command a second time, saying so.
        subprocess.run(["wineserver", "-w"], check=True)
        for scheme in ("http", "https"):
            key = rf"HKCR\{scheme}\shell\open\command"
            first = self.wine("reg", "add", key, "/ve", "/d", command, "/f")
            if first.returncode != 0:
                print(f"wine reg add {key}: exit status {first.returncode}, tried again;",
                      first.stderr.decode(errors="replace"))
                subprocess.run(["wineserver", "-w"], check=True)
                self.wine("reg", "add", key, "/ve", "/d", command, "/f", check=True)
        self.make_locales()
        for step in self.steps or self.STEPS:
            began = time.monotonic()
            getattr(self, step)()
            print(f"step {step}: {time.monotonic() - began:.0f} s")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--installer", required=True)
    parser.add_argument("--texts", required=True, help="the JSON that brimholt_texts prints")
    parser.add_argument("--scratch", required=True)
    parser.add_argument("--artifacts", required=True)
    parser.add_argument("--steps", nargs="*", choices=Session.STEPS,
                        help="only these steps, in this order (each leaves what the next expects)")
    args = parser.parse_args()
    session = Session(args)
    try:
        session.run()
    except Failure as failure:
        print(f"FAILED: {failure}", file=sys.stderr)
        session.screenshot("failed")
        return 1
    print("end-to-end on Windows: all checks held")
    return 0


if __name__ == "__main__":
    sys.exit(main())
