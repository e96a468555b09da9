"""What a screen-reader user hears of the Brimholt window, heard with a real Orca.

    orca.py CASE LANGUAGE --program PATH/brimholt --fake-ping DIR [--artifacts PARENT]

Each case starts its own X server and buses (harness.Desktop), a
speech-dispatcher whose one output module appends every utterance to a file
instead of speaking it, and Orca with a home, settings and debug log of its
own under the case's scratch folder. The window is then used from the
keyboard alone, and the case asserts on the words Orca sent to be spoken.
Sweeps run with the fake ping first on PATH and sweep 127.0.0, so nothing
leaves the machine. Exit status: 0 pass, 1 fail, 77 skipped.
"""

import argparse
import html
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
import harness  # noqa: E402
from harness import Desktop, Failure, Program, Skip, check, report, wait_until  # noqa: E402
from e2e import LOCALES, PROJECT_PAGE, RECORDER, Window, config_bytes  # noqa: E402

# How long the words of one step may take to be spoken: Orca, the bus and the
# speech server all stand between a key and its words. Orca's own start on a
# busy machine took longer than 30 s now and then, so every wait here takes the
# one patience of the end-to-end tests.
PATIENCE = harness.PATIENCE
SEGMENT = "127.0.0"
# The start of a line that the test writes into the transcript between steps.
MARK = "=== "


def words(text):
    """The words of a text, lower case, without punctuation; each CJK character is a word."""
    text = re.sub(r"([\u3000-\u9fff\uff00-\uffef])", r" \1 ", text.lower())
    return re.findall(r"\w+", text)


# Orca reads punctuation aloud ("GitHub colon https colon slash slash", in
# Chinese two characters a mark: "冒号 斜杠 斜杠"), so between two expected
# words up to this many other words may be heard.
SPOKEN_PUNCTUATION = 6


def contains_words(heard, expected):
    """True if the words of expected are heard in their order, close together."""
    heard, expected = words(heard), words(expected)
    for start, word in enumerate(heard):
        if word != expected[0]:
            continue
        last, matched = start, 1
        for at in range(start + 1, len(heard)):
            if matched == len(expected) or at - last > SPOKEN_PUNCTUATION + 1:
                break
            if heard[at] == expected[matched]:
                last, matched = at, matched + 1
        if matched == len(expected):
            return True
    return False


# What the output module runs for each utterance: it writes the text into the
# transcript as the utterance begins, then takes as long as espeak-ng takes to
# say it (no time without espeak-ng), so that what comes next waits or cuts in
# as it would aloud. Each utterance ends with a line of its own.
SPEAKER = """\
printf '%s\\n' "$2" >> {transcript}
espeak-ng -v "$1" -w {wave} "$2" 2>/dev/null || exit 0
exec sleep "$(stat -c %s {wave} | awk '{{printf "%.3f", ($1 - 44) / 44100}}')"
"""

# speech-dispatcher's log at level 5: a time stamp before each line, the text
# of each utterance as it goes to the module, and the module's events. The
# text is the SSML that the module is given: 0.11 also logs it unescaped, 0.12
# no longer does, and both log it as "Incoming text" just before the module
# gets it.
LOG_TIME = re.compile(r"^\[\w+ \w+ +\d+ (\d+):(\d+):(\d+) \d+ : (\d+)\]")
LOG_TEXT = re.compile(r"\sIncoming text: \|(.*)\|$")


def ssml_text(ssml):
    """The words of an utterance's SSML, without its marks."""
    return html.unescape(re.sub(r"<[^>]*>", "", ssml))


def seconds_of_day(hours, minutes, seconds, microseconds=0):
    return int(hours) * 3600 + int(minutes) * 60 + int(seconds) + int(microseconds) / 1e6


def time_of_day():
    """Now, in seconds of the day, as the logs of speech-dispatcher and Orca count."""
    now = time.time()
    local = time.localtime(now)
    return seconds_of_day(local.tm_hour, local.tm_min, local.tm_sec) + now % 1


class Utterance:
    """One utterance as speech-dispatcher's log tells it: when it went to the
    module, began, and ended or was cut (seconds of the day)."""

    def __init__(self, text, sent):
        self.text, self.sent = text, sent
        self.began = self.ended = self.cut = None

    def __repr__(self):
        end = f"cut at {self.cut:.2f}" if self.cut else f"ended {self.ended}"
        return f"{self.text!r} (began {self.began}, {end})"


def says_whole(utterance, value):
    """True if the words of value are heard together, in order, within one utterance."""
    heard, expected = words(utterance), words(value)
    return any(heard[at:at + len(expected)] == expected for at in range(len(heard)))


def says(heard, expected):
    """True if the words of expected, or of one of a list of ways to say it, are heard."""
    ways = [expected] if isinstance(expected, str) else expected
    return any(contains_words(heard, way) for way in ways)


class Speech:
    """speech-dispatcher with a module that writes what it is given to a file."""

    def __init__(self, desktop, scratch):
        self.desktop = desktop
        self.home = os.path.join(scratch, "home")
        self.transcript = os.path.join(scratch, "spoken.txt")
        self.config = os.path.join(scratch, "speech-dispatcher")
        self.process = None

    def start(self):
        if shutil.which("speech-dispatcher") is None or \
                not os.path.exists("/usr/lib/speech-dispatcher-modules/sd_generic"):
            raise Skip("speech-dispatcher with its generic module is not installed")
        os.makedirs(os.path.join(self.config, "modules"))
        os.makedirs(self.home, exist_ok=True)
        open(self.transcript, "w").close()
        with open("/etc/speech-dispatcher/speechd.conf") as system:
            base = system.read()
        with open(os.path.join(self.config, "speechd.conf"), "w") as conf:
            # Level 5 logs when each utterance began, ended or was cut.
            conf.write(base + '\nAddModule "logtext" "sd_generic" "logtext.conf"\n'
                       'DefaultModule logtext\nAudioOutputMethod "libao"\nLogLevel 5\n')
        # The module opens an audio device, and writes nothing to it; libao's
        # null driver makes sure that nothing could be heard anyway.
        with open(os.path.join(self.home, ".libao"), "w") as libao:
            libao.write("default_driver=null\n")
        speaker = os.path.join(self.config, "speak")
        with open(speaker, "w") as script:
            script.write(SPEAKER.format(transcript=self.transcript,
                                        wave=os.path.join(self.config, "utterance.wav")))
        with open(os.path.join(self.config, "modules", "logtext.conf"), "w") as conf:
            # The module hands the text to a shell in single quotes.
            conf.write(f'GenericExecuteSynth "sh {speaker} $VOICE \\\'$DATA\\\'"\n'
                       # Orca 48 names the C locale's language "c"; a
                       # language with no line here gets Latin-1, which
                       # turns Chinese into question marks.
                       'GenericLanguage "c" "en" "utf-8"\n'
                       'GenericLanguage "en" "en" "utf-8"\n'
                       'GenericLanguage "zh" "zh" "utf-8"\n'
                       'AddVoice "en" "MALE1" "en"\nAddVoice "zh" "MALE1" "cmn"\n'
                       'DefaultVoice "en"\n')
        self.process = self.desktop.processes.start(
            ["speech-dispatcher", "--run-single", "--timeout", "0", "--config-dir", self.config,
             "--log-dir", self.config, "--communication-method", "unix_socket"],
            env=self.desktop.environment(HOME=self.home),
            stdout=self.desktop.log("speech-dispatcher.log"),
            stderr=subprocess.STDOUT)
        socket = os.path.join(self.desktop.runtime, "speech-dispatcher", "speechd.sock")
        wait_until("speech-dispatcher's socket", lambda: self._alive() and os.path.exists(socket),
                   PATIENCE, 0.1)

    def _alive(self):
        check(self.process.poll() is None,
              f"speech-dispatcher ended with status {self.process.returncode}")
        return True

    def utterances(self):
        """What the module was given, in order, from speech-dispatcher's own log."""
        said, current = [], None
        log = os.path.join(self.config, "speech-dispatcher.log")
        with open(log, errors="replace") as lines:
            for line in lines:
                stamp = LOG_TIME.match(line)
                if not stamp:
                    continue
                now = seconds_of_day(*stamp.groups())
                text = LOG_TEXT.search(line)
                if text:
                    current = Utterance(ssml_text(text.group(1)), now)
                    said.append(current)
                elif current is None:
                    continue
                elif "Event from output module while speaking: |701 BEGIN" in line:
                    current.began = current.began or now
                elif "Event from output module while speaking: |702 END" in line:
                    current.ended = current.ended or now
                elif "Module stop!" in line and not current.ended:
                    current.cut = current.cut or now
        return said

    def idle(self):
        """True when every utterance given to the module has ended or was cut."""
        return all(u.ended or u.cut for u in self.utterances())

    def mark(self, step):
        """Writes a step's mark into the transcript; what Orca says next comes after it."""
        with open(self.transcript, "a") as transcript:
            transcript.write(f"{MARK}{step}\n")

    def since(self, step):
        """What was spoken after the mark of step."""
        with open(self.transcript, errors="replace") as transcript:
            text = transcript.read()
        at = text.rfind(f"{MARK}{step}\n")
        check(at >= 0, f"no mark {step!r} in the transcript")
        return text[at + len(MARK) + len(step) + 1:]

    def wait_for(self, step, expected):
        """Waits until the words of expected, or of one of a list of ways to
        say it, have been spoken since step's mark."""
        def heard():
            return says(self.since(step), expected)
        try:
            wait_until(f"Orca to say {expected!r}", heard, PATIENCE, 0.1)
        except Failure:
            raise Failure(f"after {step!r} Orca did not say {expected!r}; it said:\n"
                          f"{self.since(step)}")


class Orca:
    """Orca with a home of its own, speaking through the given Speech."""

    def __init__(self, desktop, scratch, language):
        self.desktop = desktop
        self.home = os.path.join(scratch, "home")
        self.debug_file = os.path.join(scratch, "orca-debug.out")
        self.language = language

    def start(self, speech):
        if shutil.which("orca") is None:
            raise Skip("orca is not installed")
        os.makedirs(self.home, exist_ok=True)
        env = self.desktop.environment(
            HOME=self.home, XDG_CONFIG_HOME=os.path.join(self.home, ".config"),
            XDG_DATA_HOME=os.path.join(self.home, ".local", "share"),
            XDG_CACHE_HOME=os.path.join(self.home, ".cache"),
            # Orca turns the desktop's accessibility setting on: in memory only.
            GSETTINGS_BACKEND="memory",
            AT_SPI_BUS_ADDRESS=self.desktop.a11y_bus, **LOCALES[self.language])
        speech.mark("orca")
        command = ["orca", f"--debug-file={self.debug_file}"]
        # Orca will not start beside another Orca of the same user, and its
        # --replace kills every other one it finds by name. In a PID namespace
        # of its own it sees none, so runs side by side, or the user's own
        # screen reader, are left alone.
        if os.geteuid() == 0 and shutil.which("unshare"):
            command = ["unshare", "--pid", "--fork", "--mount-proc", "--kill-child"] + command
        process = self.desktop.processes.start(
            command, env=env, stdout=self.desktop.log("orca.log"), stderr=subprocess.STDOUT)
        # Orca's first words say that it has started, in its own language.
        started = self.translated("Screen reader on.")

        def ready():
            if process.poll() is not None:
                log = os.path.join(self.desktop.artifacts, "orca.log")
                with open(log, errors="replace") as output:
                    said = output.read()[-500:]
                raise Skip(f"Orca cannot run here, it ended at start-up: {said}")
            return contains_words(speech.since("orca"), started)
        wait_until(f"Orca to say {started!r}", ready, PATIENCE, 0.1)

    def translated(self, text, count=None):
        import gettext
        language = LOCALES[self.language]["LANG"].split(".")[0]
        translation = gettext.translation("orca", languages=[language], fallback=True)
        if count is None:
            return translation.gettext(text)
        return translation.ngettext(text, text, count) % count

    def queues_by_priority(self):
        """True if this Orca handles events by priority (Orca 48 does, 43 does not): a
        window and a focus change are handled before others queued with them."""
        with open(self.debug_file, errors="replace") as debug:
            return any(" priority: " in line and "EVENT MANAGER: Queued" in line for line in debug)

    def event_times(self, kind, name):
        """When Orca got each event of kind whose source's name is name (seconds of the day)."""
        # Orca 43 names the source "[label | NAME]", Orca 48 "[label: 'NAME']".
        pattern = re.compile(r"^(\d+):(\d+):(\d+)\.(\d+) - EVENT MANAGER: " + re.escape(kind) +
                             r" for \[(?:[^|\]]*\| " + re.escape(name) + r"|[^:\]]*: '" +
                             re.escape(name) + r"')\]")
        with open(self.debug_file, errors="replace") as debug:
            return [seconds_of_day(*match.groups()) for match in map(pattern.match, debug) if match]


ROLE_NAMES = """
import locale, sys, gi
try:
    locale.setlocale(locale.LC_ALL, "")
except locale.Error:  # a locale not made here: the names stay English, as Orca's
    pass
gi.require_version("Atspi", "2.0")
from gi.repository import Atspi
try:
    gi.require_version("Atk", "1.0")
    from gi.repository import Atk
except (ImportError, ValueError):
    Atk = None
# AT-SPI's own names came with at-spi2-core 2.50.
localized_name = getattr(Atspi, "role_get_localized_name", None)
for value in sys.argv[1:]:
    role = Atspi.Role(int(value))
    names = [localized_name(role)] if localized_name else []
    atk_role = Atk.role_for_name(Atspi.role_get_name(role)) if Atk else None
    if atk_role not in (None, Atk.Role.INVALID):
        names.append(Atk.role_get_localized_name(atk_role))
    print("\\t".join(names))
"""


def role_names(language, nodes):
    """The names Orca may give the roles of nodes in language, by role: Orca 43
    says ATK's ("push button"), Orca 48 AT-SPI's own ("button")."""
    roles = sorted({node.getRole() for node in nodes})
    result = subprocess.run([sys.executable, "-c", ROLE_NAMES, *(str(int(role)) for role in roles)],
                            capture_output=True, text=True, check=True,
                            env={**os.environ, **LOCALES[language]})
    return {role: sorted(set(line.split("\t")))
            for role, line in zip(roles, result.stdout.splitlines())}


class Session:
    """One case's desktop, speech, Orca and scratch folder."""

    def __init__(self, options, language, scratch):
        self.options = options
        self.language = language
        self.scratch = scratch
        self.desktop = None
        self.speech = None
        self.orca = None

    def __enter__(self):
        self.desktop = Desktop(self.options.artifacts).__enter__()
        try:
            self.speech = Speech(self.desktop, self.scratch)
            self.speech.start()
            self.orca = Orca(self.desktop, self.scratch, self.language)
            self.orca.start(self.speech)
        except BaseException:
            self.__exit__()
            raise
        return self

    def __exit__(self, *exc):
        self.desktop.__exit__()
        for name in ("spoken.txt", "orca-debug.out", "speech-dispatcher/speech-dispatcher.log"):
            path = os.path.join(self.scratch, name)
            if os.path.exists(path):
                shutil.copy(path, os.path.join(self.options.artifacts,
                                               f"{self.language}-{os.path.basename(name)}"))

    def program(self, env=None):
        workdir = os.path.join(self.scratch, "work")
        os.makedirs(workdir, exist_ok=True)
        with open(os.path.join(workdir, "brimholt_config.json"), "wb") as config:
            config.write(config_bytes(self.language))
        # What Orca says of the window comes after this mark.
        self.speech.mark("window")
        program = Program(self.desktop, self.options.program, workdir,
                          env={**LOCALES[self.language], **(env or {})},
                          name=f"brimholt-{self.language}").start()
        window = Window(program, self.language)
        # As a desktop does for a new window: it gets the keyboard.
        self.desktop.xdotool("windowfocus", "--sync", str(program.x_window()))
        return window

    def step(self, name, keys, expected):
        """Presses keys and waits until Orca has said each of expected."""
        self.speech.mark(name)
        self.desktop.xdotool("key", "--delay", "50", *keys)
        self.hear(name, expected)

    def hear(self, name, expected):
        """Waits until Orca has said each of expected since the mark of step name."""
        for words_expected in expected:
            self.speech.wait_for(name, words_expected)
        report(f"{name}: {' | '.join(self.speech.since(name).splitlines())}")


def stop_words(node, roles, name=None):
    """What Orca says when the focus comes to node, in each way it may name the
    role: its name (or the given one: the label's, for the entry) and its role."""
    return [f"{name or node.name} {role}" for role in roles[node.getRole()]]


def recording_opener(session):
    """The environment in which the program's browser opener records what it is
    asked to open, and how to read that record."""
    stand_ins = os.path.join(session.scratch, "stand-ins")
    os.makedirs(stand_ins)
    log = os.path.join(session.scratch, "opened.txt")
    # Qt tries xdg-open first and falls back on $BROWSER; both record.
    for name in ("xdg-open", "browser-fallback"):
        path = os.path.join(stand_ins, name)
        with open(path, "w") as script:
            script.write(RECORDER.replace("{log}", log))
        os.chmod(path, 0o755)

    def opened():
        if not os.path.exists(log):
            return []
        with open(log) as records:
            return records.read().splitlines()
    return {"PATH": stand_ins + os.pathsep + os.environ["PATH"],
            "BROWSER": os.path.join(stand_ins, "browser-fallback")}, opened


def hear_whole_value(session, step, value):
    """Waits until Orca has said value whole, in one utterance, since step's mark."""
    def heard():
        return any(says_whole(line, value) for line in session.speech.since(step).splitlines())
    try:
        wait_until(f"Orca to say {value!r} whole", heard, PATIENCE, 0.1)
    except Failure:
        raise Failure(f"after {step!r} Orca did not say {value!r} whole; it said:\n"
                      f"{session.speech.since(step)}")


def case_entry_value(session):
    """The entry's whole value is heard at the window's opening, and again when the focus
    comes back to it after the user typed another."""
    window = session.program()
    roles = role_names(session.language, [window.entry, window.start])
    entry = stop_words(window.entry, roles, window.texts["network_label"])
    session.hear("window", [entry])
    hear_whole_value(session, "window", "192.168.2")
    session.step("segment", ["ctrl+a"] + ["period" if c == "." else c for c in SEGMENT], [])
    wait_until(f"the entry to hold {SEGMENT}", lambda: window.program.text(window.entry) == SEGMENT,
               PATIENCE)
    session.step("away", ["Tab"], [stop_words(window.start, roles)])
    session.step("back", ["shift+Tab"], [entry])
    hear_whole_value(session, "back", SEGMENT)
    report(f"whole value: {SEGMENT} heard when the focus came back")


def case_tab_walk(session):
    """Tab goes round every stop, and Orca says the role and name of each; the
    link, reached back with Shift+Tab, opens with Return."""
    env, opened = recording_opener(session)
    window = session.program(env=env)
    stops = [window.start, window.results, window.language_button, window.link, window.entry]
    roles = role_names(session.language, stops)
    # The entry is named after its label, and has the focus at first.
    session.hear("window", [stop_words(window.entry, roles, window.texts["network_label"])])
    for number, stop in enumerate(stops, 1):
        session.step(f"tab {number}", ["Tab"], [stop_words(stop, roles)])
    session.step("back to the link", ["shift+Tab"], [stop_words(window.link, roles)])
    session.step("open the link", ["Return"], [])
    wait_until("the project page to be opened", opened, PATIENCE)
    check(opened() == ["xdg-open " + PROJECT_PAGE], f"opened: {opened()}")


def sweep_session(session, plan, path=None):
    """The program with the fake ping on PATH, following plan, or with PATH as given;
    the fake's log and gate folders."""
    fake = {name: os.path.join(session.scratch, name) for name in ("gates", "log")}
    for folder in fake.values():
        os.makedirs(folder)
    plan_file = os.path.join(session.scratch, "plan")
    with open(plan_file, "w") as out:
        out.write(plan)
    if path is None:
        path = session.options.fake_ping + os.pathsep + os.environ["PATH"]
        check(shutil.which("ping", path=path) == os.path.join(session.options.fake_ping, "ping"),
              f"no fake ping in {session.options.fake_ping}: no sweep")
    window = session.program(env={"PATH": path, "FAKE_PING_PLAN": plan_file,
                                  "FAKE_PING_GATES": fake["gates"], "FAKE_PING_LOG": fake["log"]})
    roles = role_names(session.language, [window.entry])
    session.hear("window", [stop_words(window.entry, roles, window.texts["network_label"])])
    # Typed over the prefilled segment; the fake answers for 127.0.0 alone.
    session.step("segment", ["ctrl+a"] + ["period" if c == "." else c for c in SEGMENT], [])
    wait_until(f"the entry to hold {SEGMENT}", lambda: window.program.text(window.entry) == SEGMENT,
               PATIENCE)
    return window, fake


def wait_until_quiet(session):
    """Waits until Orca has nothing more to say: every utterance it gave has ended."""
    wait_until("Orca to finish speaking", session.speech.idle, PATIENCE, 0.1)


def hear_the_end(session, window, step, notice, since, ahead, after=()):
    """Checks that the notice is heard once and whole, in its place among what the end also
    makes Orca say, and reports when it began and ended. ahead: the focus passing and a box,
    which an Orca that queues events by priority takes ahead of the notice, and any other
    after it; after: what comes after the notice in any Orca. since: a time (seconds of the
    day) before the sweep began."""
    session.speech.wait_for(step, notice)
    for expected in [*ahead, *after]:
        session.speech.wait_for(step, expected)
    wait_until_quiet(session)
    ends = [t for t in session.orca.event_times("object:property-change:accessible-name",
                                                window.texts["scan_complete"]) if t >= since]
    check(ends, "Orca heard no \"Scan complete\" in the window")
    end = ends[0]
    # What the module was given from the end on: what Orca was told before the
    # end may still be spoken first.
    said = [u for u in session.speech.utterances() if u.sent >= since]
    told = [at for at, u in enumerate(said) if contains_words(u.text, notice)]
    check(len(told) == 1, f"the notice is not heard once: {said}")
    first = said[told[0]]
    check(first.ended and not first.cut, f"the notice was cut: {first}")
    # What comes before the notice was said, or cut, before it began.
    reordered = session.orca.queues_by_priority()
    for expected in ahead if reordered else []:
        earlier = [u for u in said[:told[0]] if says(u.text, expected)]
        check(earlier, f"{expected!r} is not heard before the notice: {said}")
    for expected in [*after, *([] if reordered else ahead)]:
        later = [u for u in said if says(u.text, expected)]
        check(later and later[-1].began >= first.ended,
              f"{expected!r} is not heard after the notice: {said}")
    def heard(u):
        end_of = u.ended or u.cut
        return f"{u.text!r} {u.began - end:.2f}..{end_of - end:.2f}{' cut' if u.cut else ''}"
    report(f"{step}: the notice began {first.began - end:.2f} s and ended "
           f"{first.ended - end:.2f} s after the window showed the end; heard from then on, "
           f"s after the end: {' | '.join(heard(u) for u in said if (u.ended or u.cut) > end)}")
    return said


def probes_begun(log):
    return len([name for name in os.listdir(log) if name.endswith(".args")])


def complete_notice(window, found):
    return window.texts["scan_complete_found"].replace("{count}", str(found))


def stopped_notice(window, probed, found):
    return window.texts["scan_stopped_found"].replace("{probed}", str(probed)).replace(
        "{count}", str(found))


def check_notice_path(session, window, notice):
    """The notice came to Orca the way the program's Qt tells it: from Qt 6.8
    on as an announcement, before as a notification that appears, which stays
    in the window's tree with the notice as its name."""
    version = tuple(int(part) for part in window.program.app.toolkitVersion.split(".")[:2])
    if version >= (6, 8):
        way, event = "an announcement", ("object:announcement for ",)
    else:
        way, event = "a notification", ("object:state-changed:showing for ", "notification")
        check(window.notices() == [notice], f"the window's notices are {window.notices()}")

    def in_debug_log():
        with open(session.orca.debug_file, errors="replace") as debug:
            return any(notice in line and all(part in line for part in event) for line in debug)
    try:
        wait_until(f"Orca's debug log to show {notice!r} as {way}", in_debug_log, PATIENCE, 0.1)
    except Failure:
        raise Failure(f"Qt {window.program.app.toolkitVersion}: Orca did not get {notice!r} as {way}")
    report(f"notice: {way} (Qt {window.program.app.toolkitVersion})")


def case_sweep(session):
    """A sweep started from the keyboard is heard to end as complete, with how many hosts
    answered: the notice whole, by the way the program's Qt has for it, with the focus
    passing to Start (after it, or ahead of it where Orca handles focus first), then the
    bar at 100."""
    live = [7, 77, 254]
    # The silent hosts take their full second, as on a real network, so that what
    # Orca says of the start has been said before the end.
    plan = "".join(f"{SEGMENT}.{host} exit=0\n" for host in live) + "* exit=1 gate=never\n"
    window, fake = sweep_session(session, plan)
    roles = role_names(session.language, [window.start])
    session.step("to start", ["Tab"], [stop_words(window.start, roles)])
    since = time_of_day()
    session.step("start", ["space"], [stop_words(window.stop, roles)])
    notice = complete_notice(window, len(live))
    hear_the_end(session, window, "start", notice, since, [stop_words(window.start, roles)],
                 [session.orca.translated("%d percent.", 100)])
    check(window.completed(), "Orca told the end before the window showed it")
    check(len(window.found_lines()) == len(live), f"listed {window.found_lines()}")
    check(probes_begun(fake["log"]) == 254, f"{probes_begun(fake['log'])} probes, not 254")
    check_notice_path(session, window, notice)


# Hosts 1 to QUICK answer at once, the rest wait at a gate, silent, until the
# program's limit of a second ends each: the sweep is still on at Stop, about
# half way.
QUICK = 77


def case_stopped(session):
    """A sweep stopped about half way from the keyboard is heard to end as stopped, with how
    many hosts were probed and answered, while the focus stays on Start: the notice heard
    once and whole."""
    plan = "".join(f"{SEGMENT}.{host} exit=0\n" for host in range(1, QUICK + 1)) + \
        "* exit=1 gate=release\n"
    window, fake = sweep_session(session, plan)
    roles = role_names(session.language, [window.start])
    session.step("to start", ["Tab"], [stop_words(window.start, roles)])
    # Start hands the focus to Stop, and Orca says so.
    session.step("start", ["space"], [stop_words(window.stop, roles)])
    wait_until("a gated probe to begin", lambda: probes_begun(fake["log"]) > QUICK, PATIENCE)
    since = time_of_day()
    session.step("stop", ["space"], [stop_words(window.start, roles)])
    open(os.path.join(fake["gates"], "release"), "w").close()
    wait_until("Scan complete", window.completed, PATIENCE)
    # Each probe that began ran its ping: what is heard must be what ran and
    # what is listed.
    probed, found = probes_begun(fake["log"]), len(window.found_lines())
    notice = stopped_notice(window, probed, found)
    # The bar is left out, as for a failed sweep: reports taken just after Stop
    # move it, and Orca reads its value as it comes to that event, which on a
    # busy machine can be after the end, at 100.
    hear_the_end(session, window, "stop", notice, since, [])
    check(QUICK < probed < 254, f"{probed} probes: the sweep did not stop half way")
    check_notice_path(session, window, notice)


def case_failed(session):
    """A sweep whose probes cannot start is heard to end as failed, and the box that says why;
    the reason is heard once."""
    # The one ping on PATH cannot be run, and no other is found.
    path = os.path.join(session.scratch, "no-ping")
    os.makedirs(path)
    with open(os.path.join(path, "ping"), "w") as ping:
        ping.write("#!/bin/sh\nexit 0\n")
    window, _ = sweep_session(session, "* exit=0\n", path=path)
    roles = role_names(session.language, [window.start])
    session.step("to start", ["Tab"], [stop_words(window.start, roles)])
    reason = window.texts["reason_ping_not_program"]
    error = window.texts["error_probe"].replace("{reason}", reason)
    since = time_of_day()
    session.step("start", ["space"], [])
    # The bar is left out here: it moved at Start, a moment before the end, and
    # Orca reads a bar's value as it comes to its event, which on a busy
    # machine can be after the end, at 100.
    notice = window.texts["scan_failed"]
    said = hear_the_end(session, window, "start", notice, since, [error])
    reasons = [u.text for u in said if contains_words(u.text, reason)]
    check(len(reasons) == 1, f"the reason is heard {len(reasons)} times: {reasons}")
    check_notice_path(session, window, notice)


CASES = {"tab_walk": case_tab_walk, "entry_value": case_entry_value, "sweep": case_sweep,
         "stopped": case_stopped, "failed": case_failed}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("case", choices=sorted(CASES))
    parser.add_argument("language", choices=["en", "zh"])
    parser.add_argument("--program", required=True)
    parser.add_argument("--fake-ping", required=True, help="the folder of the fake ping")
    parser.add_argument("--artifacts", default=tempfile.gettempdir(),
                        help="where this run makes a folder of its own for its logs")
    options = parser.parse_args()
    options.program = os.path.abspath(options.program)
    options.fake_ping = os.path.abspath(options.fake_ping)
    options.artifacts = harness.artifact_folder(options.artifacts,
                                                f"orca-{options.case}-{options.language}")

    def case():
        with tempfile.TemporaryDirectory(prefix="brimholt-orca-") as scratch, \
                Session(options, options.language, scratch) as session:
            CASES[options.case](session)
    return harness.run_case(f"{options.case} {options.language}", options.artifacts, case)


if __name__ == "__main__":
    sys.exit(main())
