"""Drives the real Brimholt window the way a person does.

A private X server (Xvfb), a private D-Bus session with its accessibility bus,
the program in a scratch working directory; widgets are found by role and name
over AT-SPI, pressed and typed into with xdotool at their screen positions, and
photographed with ImageMagick's import. Every socket is a file, never an
abstract one, so a program inside a network namespace still reaches the X
server and both buses. Every process started here ends with the harness, on
failure too.
"""

import ctypes
import ctypes.util
import fcntl
import os
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time

SKIP = 77

# How long any wait for the program or a helper may take before the test gives
# up. Only a fault should ever reach it: a slow or busy machine (sanitizers,
# two cores, other runs beside) is no reason to fail, so no test asserts on
# how long something took, and every wait here is this one.
PATIENCE = 60

PR_SET_PDEATHSIG = 1
PR_SET_CHILD_SUBREAPER = 36

_libc = ctypes.CDLL(None, use_errno=True)


class Skip(Exception):
    """The machine lacks something the test needs; the test is skipped."""


class Failure(AssertionError):
    """The program did not behave as a person expects."""


def check(condition, message):
    if not condition:
        raise Failure(message)


def wait_until(what, probe, timeout=PATIENCE, interval=0.05):
    """Polls probe() until it returns a true value, which is returned."""
    deadline = time.monotonic() + timeout
    while True:
        value = probe()
        if value:
            return value
        if time.monotonic() > deadline:
            raise Failure(f"timed out after {timeout} s waiting for {what}")
        time.sleep(interval)


def fake_pings_alive(log_folder):
    """How many runs of the fake ping live now: each holds the lock on its file
    in log_folder/alive while it lives."""
    folder = os.path.join(log_folder, "alive")
    count = 0
    for name in os.listdir(folder) if os.path.isdir(folder) else ():
        try:
            fd = os.open(os.path.join(folder, name), os.O_RDONLY)
        except OSError:
            continue
        try:
            fcntl.flock(fd, fcntl.LOCK_SH | fcntl.LOCK_NB)
        except BlockingIOError:
            count += 1
        finally:
            os.close(fd)
    return count


STARTED = time.monotonic()


def report(message):
    print(f"[{time.monotonic() - STARTED:6.2f} s] {message}", flush=True)


def artifact_folder(parent, case):
    """A folder of its own for one run's screenshots and logs (see run_case)."""
    os.makedirs(parent, exist_ok=True)
    return tempfile.mkdtemp(prefix=f"brimholt-e2e-{case}-", dir=parent)


def run_case(title, artifacts, body):
    """Runs one case, body(), and gives the exit status a suite ends with: 0
    passed, 1 failed, SKIP where the machine lacks what it needs. The case's
    artifacts folder goes when it passed or skipped; a failed case keeps it and
    names it (BRIMHOLT_KEEP_ARTIFACTS=1 keeps every one). A ctest time-out or
    ^C still runs every clean-up of the body."""
    signal.signal(signal.SIGTERM, lambda *_: sys.exit("terminated"))
    report(f"artifacts: {artifacts}")
    status = 1
    try:
        require_desktop_tools()
        body()
        status = 0
    except Skip as skip:
        report(f"SKIP {title}: {skip}")
        status = SKIP
    except Failure as failure:
        report(f"FAIL {title}: {failure}")
    finally:
        if status == 1:
            report(f"{title} failed; its screenshots and logs are kept in {artifacts}")
        elif not os.environ.get("BRIMHOLT_KEEP_ARTIFACTS"):
            shutil.rmtree(artifacts, ignore_errors=True)
    if status == 0:
        report(f"PASS {title}")
    return status


def _die_with_harness():
    # A harness killed outright (a ctest time-out) takes its helpers along.
    _libc.prctl(PR_SET_PDEATHSIG, signal.SIGKILL, 0, 0, 0)


def _find_libexec(name):
    for folder in ("/usr/libexec", "/usr/lib/at-spi2-core", "/usr/lib/at-spi2"):
        path = os.path.join(folder, name)
        if os.access(path, os.X_OK):
            return path
    return None


def require_desktop_tools():
    """Raises Skip naming whatever is missing to drive a window here."""
    missing = [tool for tool in ("Xvfb", "xdotool", "import", "dbus-daemon", "dbus-send")
               if shutil.which(tool) is None]
    missing += [tool for tool in ("at-spi-bus-launcher", "at-spi2-registryd")
                if _find_libexec(tool) is None]
    if ctypes.util.find_library("X11") is None:
        missing.append("libX11")
    try:
        import pyatspi  # noqa: F401  (only checks that it is there)
    except ImportError:
        missing.append("python3-pyatspi (run with /usr/bin/python3)")
    if missing:
        raise Skip("cannot drive a window here, missing: " + ", ".join(missing))


class Processes:
    """Helpers started for one run; all of them, and their orphans, end at close()."""

    def __init__(self):
        # Orphans (a bus daemon's activated service, a detached opener) become
        # our children, so none escapes the clean-up.
        _libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)
        self.started = []

    def start(self, argv, **options):
        process = subprocess.Popen(argv, start_new_session=True, preexec_fn=_die_with_harness,
                                   **options)
        self.started.append(process)
        return process

    @staticmethod
    def _orphans():
        me = os.getpid()
        return [pid for pid, parent in living_processes() if parent == me]

    def close(self):
        for process in reversed(self.started):
            if process.poll() is None:
                try:
                    os.killpg(process.pid, signal.SIGTERM)
                except ProcessLookupError:
                    pass
        for process in reversed(self.started):
            try:
                process.wait(timeout=PATIENCE)
            except subprocess.TimeoutExpired:
                os.killpg(process.pid, signal.SIGKILL)
                process.wait()
        for pid in self._orphans():
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        # Reap whatever the sweep above ended.
        try:
            while os.waitpid(-1, os.WNOHANG)[0] > 0:
                pass
        except ChildProcessError:
            pass
        self.started.clear()


def _read_line(fd, what, timeout=PATIENCE):
    data = b""
    deadline = time.monotonic() + timeout
    while not data.endswith(b"\n"):
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([fd], [], [], left)[0]:
            raise Failure(f"{what} did not start within {timeout} s")
        chunk = os.read(fd, 256)
        if not chunk:
            raise Failure(f"{what} ended at start-up")
        data += chunk
    return data.decode().strip()


class Desktop:
    """Xvfb plus a D-Bus session plus the AT-SPI bus and registry.

    One per process: pyatspi stays on the buses it first connected to.
    """

    def __init__(self, artifacts):
        self.artifacts = artifacts
        self.processes = Processes()
        self.runtime = None
        self.display = None
        self.session_bus = None
        self.a11y_bus = None

    def __enter__(self):
        try:
            self._start()
        except BaseException:
            self.close()
            raise
        return self

    def __exit__(self, *exc):
        self.close()

    def log(self, name):
        return open(os.path.join(self.artifacts, name), "ab")

    def _start(self):
        self.runtime = tempfile.mkdtemp(prefix="brimholt-e2e-run-")
        os.chmod(self.runtime, 0o700)

        # -displayfd lets the server pick a free display and tell us which.
        read_end, write_end = os.pipe()
        self.processes.start(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1024x768x24",
                              "-nolisten", "tcp"], pass_fds=(write_end,),
                             stdout=self.log("xvfb.log"), stderr=subprocess.STDOUT)
        os.close(write_end)
        try:
            self.display = ":" + _read_line(read_end, "Xvfb")
        finally:
            os.close(read_end)
        check(os.path.exists(f"/tmp/.X11-unix/X{self.display[1:]}"),
              f"Xvfb {self.display} has no socket file in /tmp/.X11-unix")

        bus_socket = os.path.join(self.runtime, "bus")
        read_end, write_end = os.pipe()
        # With this desktop's environment: a service the bus starts on demand
        # keeps to this desktop's runtime folder too.
        self.processes.start(["dbus-daemon", "--session", "--nofork", "--nopidfile",
                              f"--address=unix:path={bus_socket}", f"--print-address={write_end}"],
                             env=self.environment(), pass_fds=(write_end,),
                             stdout=self.log("dbus.log"), stderr=subprocess.STDOUT)
        os.close(write_end)
        try:
            self.session_bus = _read_line(read_end, "the D-Bus session")
        finally:
            os.close(read_end)
        check(self.session_bus.startswith("unix:path="),
              f"the session bus listens on {self.session_bus}, not on a socket file")

        # The launcher puts the accessibility bus under XDG_RUNTIME_DIR, a file
        # socket; without it the address would be an abstract one.
        self.processes.start([_find_libexec("at-spi-bus-launcher"), "--launch-immediately",
                              "--a11y=1"], env=self.environment(),
                             stdout=self.log("at-spi.log"), stderr=subprocess.STDOUT)
        # Asked before the launcher owns its name, the bus would start a second
        # launcher of its own, which races the first for the socket.
        wait_until("the accessibility bus launcher", lambda: self._session_has("org.a11y.Bus"),
                   interval=0.1)
        self.a11y_bus = wait_until("the accessibility bus", self._ask_a11y_address, interval=0.1)
        check(self.a11y_bus.startswith("unix:path="),
              f"the accessibility bus listens on {self.a11y_bus}, not on a socket file")
        self.processes.start([_find_libexec("at-spi2-registryd")],
                             env=self.environment(AT_SPI_BUS_ADDRESS=self.a11y_bus),
                             stdout=self.log("at-spi.log"), stderr=subprocess.STDOUT)
        wait_until("the AT-SPI registry", self._registry_is_up, interval=0.1)

        # pyatspi connects when first used, with the environment of that moment.
        os.environ.update(DISPLAY=self.display, DBUS_SESSION_BUS_ADDRESS=self.session_bus,
                          AT_SPI_BUS_ADDRESS=self.a11y_bus, XDG_RUNTIME_DIR=self.runtime)

    def _dbus_send(self, *argv):
        result = subprocess.run(["dbus-send", "--print-reply=literal", *argv],
                                env=self.environment(), capture_output=True, text=True)
        return result.stdout.strip() if result.returncode == 0 else None

    def _session_has(self, name):
        reply = self._dbus_send("--session", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                                "org.freedesktop.DBus.NameHasOwner", f"string:{name}")
        return reply is not None and reply.endswith("true")

    def _ask_a11y_address(self):
        return self._dbus_send("--session", "--dest=org.a11y.Bus", "/org/a11y/bus",
                               "org.a11y.Bus.GetAddress")

    def _registry_is_up(self):
        reply = self._dbus_send(f"--bus={self.a11y_bus}", "--dest=org.freedesktop.DBus",
                                "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
                                "string:org.a11y.atspi.Registry")
        return reply is not None and reply.endswith("true")

    def environment(self, **extra):
        """The environment a program on this desktop runs with."""
        env = {key: value for key, value in os.environ.items()
               if not key.startswith(("QT_", "AT_SPI_", "DBUS_", "XDG_"))}
        env.update(DISPLAY=self.display or "", XDG_RUNTIME_DIR=self.runtime,
                   QT_QPA_PLATFORM="xcb", QT_ACCESSIBILITY="1",
                   QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
        if self.session_bus:
            env["DBUS_SESSION_BUS_ADDRESS"] = self.session_bus
        env.update(extra)
        return env

    def xdotool(self, *argv):
        return subprocess.run(["xdotool", *argv], env=self.environment(), check=True,
                              capture_output=True, text=True).stdout

    def close(self):
        self.processes.close()
        if self.runtime:
            shutil.rmtree(self.runtime, ignore_errors=True)


class _XClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                ("message_type", ctypes.c_ulong), ("format", ctypes.c_int),
                ("data", ctypes.c_long * 5)]


class _XEvent(ctypes.Union):
    _fields_ = [("client", _XClientMessage), ("pad", ctypes.c_long * 24)]


def send_close_request(display, window):
    """What a window manager sends when the user clicks the close button."""
    x11 = ctypes.CDLL(ctypes.util.find_library("X11"))
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                               ctypes.POINTER(_XEvent)]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    connection = x11.XOpenDisplay(display.encode())
    check(connection, f"cannot open X display {display}")
    try:
        event = _XEvent()
        event.client.type = 33  # ClientMessage
        event.client.window = window
        event.client.message_type = x11.XInternAtom(connection, b"WM_PROTOCOLS", 0)
        event.client.format = 32
        event.client.data[0] = x11.XInternAtom(connection, b"WM_DELETE_WINDOW", 0)
        event.client.data[1] = 0  # CurrentTime
        x11.XSendEvent(connection, window, 0, 0, ctypes.byref(event))
        x11.XFlush(connection)
    finally:
        x11.XCloseDisplay(connection)


class Program:
    """One run of the program under test on a Desktop, seen through AT-SPI."""

    def __init__(self, desktop, executable, workdir, wrapper=(), env=None, name="program"):
        self.desktop = desktop
        self.executable = executable
        self.workdir = workdir
        self.wrapper = list(wrapper)
        self.env = env or {}
        self.name = name
        self.process = None
        self.app = None

    @property
    def pid(self):
        return self.process.pid

    def start(self):
        log = self.desktop.log(f"{self.name}.log")
        self.process = self.desktop.processes.start(
            self.wrapper + [self.executable], cwd=self.workdir,
            env=self.desktop.environment(**self.env), stdout=log, stderr=subprocess.STDOUT)
        self.wait_for_window()
        return self

    def output(self):
        with open(os.path.join(self.desktop.artifacts, f"{self.name}.log"), "rb") as log:
            return log.read().decode(errors="replace")

    # Looking at the window through AT-SPI.

    def _application(self, accept):
        import pyatspi
        for app in pyatspi.Registry.getDesktop(0):
            try:
                if app is not None and app.get_process_id() == self.pid and app.childCount > 0 \
                        and accept(app):
                    return app
            except Exception:  # an application that has just gone away
                continue
        return None

    def wait_for_window(self, accept=lambda app: True):
        """Waits for the program's accessible application, whose first child is the window."""
        def found():
            check(self.process.poll() is None,
                  f"the program ended with status {self.process.returncode}:\n{self.output()}")
            return self._application(accept)
        self.app = wait_until("the program's window on the accessibility bus", found, interval=0.1)
        return self.app

    @property
    def window(self):
        return self.app[0]

    def top_levels(self):
        return [self.app[index] for index in range(self.app.childCount)]

    @staticmethod
    def descendants(root):
        stack = [root]
        while stack:
            node = stack.pop()
            yield node
            stack.extend(reversed([node[index] for index in range(node.childCount)]))

    def find_all(self, role, name=None, root=None):
        return [node for node in self.descendants(root or self.window)
                if node.getRole() == role and (name is None or node.name == name)]

    def find(self, role, name=None, root=None):
        import pyatspi
        matches = self.find_all(role, name, root)
        check(len(matches) == 1,
              f"expected one {pyatspi.Atspi.Role(role).value_nick} named {name!r}, "
              f"found {len(matches)}; the window holds:\n{self.describe()}")
        return matches[0]

    def describe(self, root=None):
        lines = []

        def walk(node, depth):
            lines.append("  " * depth + f"{node.getRoleName()} {node.name!r}")
            for index in range(node.childCount):
                walk(node[index], depth + 1)
        walk(root or self.app, 0)
        return "\n".join(lines)

    @staticmethod
    def has_state(node, state):
        return node.getState().contains(state)

    @staticmethod
    def enabled(node):
        import pyatspi
        return node.getState().contains(pyatspi.STATE_ENABLED)

    @staticmethod
    def text(node):
        return node.queryText().getText(0, -1)

    @staticmethod
    def percent(node):
        """Where a progress bar stands, in percent of its range (which may be finer)."""
        value = node.queryValue()
        return 100 * (value.currentValue - value.minimumValue) / \
            (value.maximumValue - value.minimumValue)

    @staticmethod
    def extents(node):
        import pyatspi
        box = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        return box.x, box.y, box.width, box.height

    # Acting on it as a person does: mouse and keyboard.

    def click(self, node, button=1, at=None):
        x, y, width, height = self.extents(node)
        check(width > 0 and height > 0, f"{node.name!r} is not on screen")
        dx, dy = at or (width // 2, height // 2)
        self.desktop.xdotool("mousemove", str(x + dx), str(y + dy), "click", str(button))

    def replace_text(self, entry, text):
        """Clicks into the entry, selects all it holds, and types text over it."""
        self.click(entry)
        self.desktop.xdotool("key", "ctrl+a", "BackSpace")
        if text:
            self.desktop.xdotool("type", "--delay", "20", text)
        wait_until(f"the entry to hold {text!r}", lambda: self.text(entry) == text)

    # The X window itself.

    def x_environment(self):
        """The environment of X tools that look at the program's display (Xvfb's or
        XWayland's); only the display is the program's."""
        return self.desktop.environment(DISPLAY=self.env.get("DISPLAY", self.desktop.display))

    def _xdotool(self, *argv):
        return subprocess.run(["xdotool", *argv], env=self.x_environment(), check=True,
                              capture_output=True, text=True).stdout

    def x_windows(self):
        """The program's viewable top-level X windows."""
        result = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(self.pid)],
                                env=self.x_environment(), capture_output=True, text=True)
        return [int(line) for line in result.stdout.split()]

    def x_window(self):
        windows = wait_until("the program's X window", self.x_windows)
        check(len(windows) == 1, f"expected one viewable X window, found {len(windows)}")
        return windows[0]

    def x_title_and_size(self):
        window = self.x_window()
        title = self._xdotool("getwindowname", str(window)).rstrip("\n")
        geometry = self._xdotool("getwindowgeometry", str(window))
        size = re.search(r"Geometry: (\d+)x(\d+)", geometry)
        return title, (int(size.group(1)), int(size.group(2)))

    def request_close(self):
        send_close_request(self.x_environment()["DISPLAY"], self.x_window())

    def screenshot(self, name, whole_screen=False):
        path = os.path.join(self.desktop.artifacts, name)
        window = "root" if whole_screen else str(self.x_window())
        subprocess.run(["import", "-window", window, path],
                       env=self.x_environment(), check=True, capture_output=True)
        return path


class Lab:
    """A closed network lab of its own for a program that sweeps."""

    def __init__(self, script, live):
        self.script = script
        self.name = f"e2e{os.getpid()}"
        self.live = sorted(live)
        self.up = False

    def __enter__(self):
        checked = subprocess.run([self.script, "check"], capture_output=True, text=True)
        if checked.returncode == SKIP:
            raise Skip(checked.stderr.strip() or "network namespaces cannot be made here")
        check(checked.returncode == 0, f"lab check failed: {checked.stderr}")
        subprocess.run([self.script, "up", self.name, "--live", " ".join(map(str, self.live))],
                       check=True, capture_output=True)
        self.up = True
        return self

    def __exit__(self, *exc):
        if self.up:
            subprocess.run([self.script, "down", self.name], capture_output=True)

    @property
    def wrapper(self):
        return [self.script, "exec", self.name, "--"]

    @property
    def namespace(self):
        return f"{self.name}-scan"

    def pids(self):
        """Processes that run in the scanner's namespace now."""
        result = subprocess.run(["ip", "netns", "pids", self.namespace], capture_output=True,
                                text=True, check=True)
        return [int(pid) for pid in result.stdout.split()]

    def holds(self, pid):
        result = subprocess.run(["ip", "netns", "identify", str(pid)], capture_output=True,
                                text=True)
        return self.namespace in result.stdout.split()


def living_processes():
    """(process id, parent's id) of every process that has not ended."""
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as stat:
                fields = stat.read().rsplit(")", 1)[1].split()
        except OSError:
            continue  # ended while we looked
        if fields[0] != "Z":
            yield int(entry), int(fields[1])


def descendants(root):
    """The process ids of every living descendant of process root."""
    children = {}
    for pid, parent in living_processes():
        children.setdefault(parent, []).append(pid)
    found, stack = [], [root]
    while stack:
        for child in children.get(stack.pop(), []):
            found.append(child)
            stack.append(child)
    return found


def command_name(pid):
    try:
        with open(f"/proc/{pid}/comm") as comm:
            return comm.read().strip()
    except OSError:
        return None


class Weston:
    """A weston compositor of its own on a Desktop: headless, or nested in the
    Desktop's Xvfb (its x11 backend) where keys and the pointer must reach the
    program; optionally with XWayland. Its socket lies in the Desktop's
    XDG_RUNTIME_DIR. --debug lets weston-screenshooter take pictures."""

    BACKGROUND = (0x00, 0xFF, 0x00)  # a colour no window shows, to find windows by
    SIZE = (800, 600)

    def __init__(self, desktop, nested=False, xwayland=False):
        self.desktop = desktop
        self.nested = nested
        self.xwayland = xwayland
        self.socket = f"brimholt-e2e-{os.getpid()}"
        self.x_display = None
        self.log_path = os.path.join(desktop.artifacts, "weston.log")

    @staticmethod
    def require():
        missing = [tool for tool in ("weston", "weston-screenshooter", "convert")
                   if shutil.which(tool) is None]
        if missing:
            raise Skip("cannot run weston here, missing: " + ", ".join(missing))

    def __enter__(self):
        self.require()
        if self.xwayland and shutil.which("Xwayland") is None:
            raise Skip("no Xwayland (Debian's xwayland) for weston's xwayland module")
        config = os.path.join(self.desktop.runtime, "weston.ini")
        background = "0xff%02x%02x%02x" % self.BACKGROUND
        with open(config, "w") as ini:
            # No animation: a picture shows what is, not a moment of a fade.
            ini.write(f"[core]\nidle-time=0\n[shell]\npanel-position=none\n"
                      f"background-color={background}\nstartup-animation=none\n"
                      f"animation=none\nclose-animation=none\nfocus-animation=none\n")
        width, height = self.SIZE
        argv = ["weston", "--use-pixman", "--debug", f"--socket={self.socket}",
                f"--config={config}", f"--log={self.log_path}", f"--width={width}",
                f"--height={height}"]
        argv.append("--backend=x11-backend.so" if self.nested else "--backend=headless-backend.so")
        if self.xwayland:
            argv.append("--xwayland")
        env = self.desktop.environment()
        del env["QT_QPA_PLATFORM"]
        if not self.nested:
            env.pop("DISPLAY")
        self.process = self.desktop.processes.start(argv, env=env, stdout=subprocess.DEVNULL,
                                                    stderr=subprocess.STDOUT)
        socket = os.path.join(self.desktop.runtime, self.socket)

        def up():
            check(self.process.poll() is None,
                  f"weston ended at start-up with status {self.process.returncode}; "
                  f"see {self.log_path}")
            return os.path.exists(socket)
        wait_until("weston's socket", up, interval=0.1)
        if self.xwayland:
            self.x_display = wait_until("weston's XWayland display", self._x_display_in_log,
                                        interval=0.1)
        if self.nested:
            self._let_pointer_in()
        return self

    def _let_pointer_in(self):
        """Moves the X pointer into weston's window from outside it. Weston takes
        the pointer's place from the moment it enters and follows later moves
        by their distance from there: the pointer must enter once the window is
        shown. Keys then go to weston's window too, the one under the pointer."""
        def shown():
            return subprocess.run(["xdotool", "search", "--onlyvisible", "--class",
                                   "^Weston Compositor$"], env=self.desktop.environment(),
                                  capture_output=True, text=True).stdout.split()
        wait_until("weston's window on Xvfb", shown, interval=0.1)
        width, height = self.SIZE
        self.desktop.xdotool("mousemove", str(width + 10), str(height + 10))
        self.desktop.xdotool("mousemove", str(width // 2), str(height // 2))

    def __exit__(self, *exc):
        pass  # the Desktop's processes end it

    def _x_display_in_log(self):
        with open(self.log_path, errors="replace") as log:
            found = re.search(r"xserver listening on display (:\d+)", log.read())
        return found and found.group(1)

    def wayland_client(self):
        """What a program's environment needs to run on this compositor natively,
        with no X display to fall back on."""
        return {"QT_QPA_PLATFORM": "wayland", "WAYLAND_DISPLAY": self.socket, "DISPLAY": ""}

    def x_client(self):
        """What a program's environment needs to run through XWayland."""
        return {"QT_QPA_PLATFORM": "xcb", "DISPLAY": self.x_display, "WAYLAND_DISPLAY": ""}

    def screenshot(self, name):
        """The whole output, as weston-screenshooter takes it; its path."""
        scratch = tempfile.mkdtemp(prefix="brimholt-e2e-shot-")
        try:
            env = self.desktop.environment(WAYLAND_DISPLAY=self.socket)
            subprocess.run(["weston-screenshooter"], cwd=scratch, env=env, check=True,
                           capture_output=True, timeout=PATIENCE)
            shots = os.listdir(scratch)
            check(len(shots) == 1, f"weston-screenshooter wrote {shots}")
            path = os.path.join(self.desktop.artifacts, name)
            shutil.move(os.path.join(scratch, shots[0]), path)
            return path
        finally:
            shutil.rmtree(scratch, ignore_errors=True)

    def find_window(self, shot):
        """The box (x, y, width, height) of the one window on a screenshot, or None.

        Its edges are where most long rows of pixels other than the background
        begin and end: the pointer, drawn over the picture, may lengthen a few."""
        ppm = subprocess.run(["convert", shot, "-depth", "8", "ppm:-"], check=True,
                             capture_output=True).stdout
        # "P6\nWIDTH HEIGHT\n255\n" and the pixels, three bytes each.
        _, size, _, pixels = ppm.split(b"\n", 3)
        width, height = map(int, size.split())
        background = bytes(self.BACKGROUND)

        def widest(row):
            """The widest stretch (start, end) of one row that is not background."""
            line = pixels[row * width * 3:(row + 1) * width * 3]
            best, start = (0, 0), None
            for x in range(width + 1):
                inside = x < width and line[x * 3:x * 3 + 3] != background
                if inside and start is None:
                    start = x
                elif not inside and start is not None:
                    best = max(best, (start, x), key=lambda run: run[1] - run[0])
                    start = None
            return best
        rows = [widest(row) for row in range(height)]
        # A window is wider than the pointer by far.
        wide = [run for run in rows if run[1] - run[0] >= 100]
        if not wide:
            return None
        left, right = max(set(wide), key=wide.count)
        inside = [row for row, run in enumerate(rows) if run[0] <= left and run[1] >= right]
        return left, inside[0], right - left, inside[-1] + 1 - inside[0]
