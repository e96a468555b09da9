"""Runs one sweep of a segment with one command-line tool and prints one JSON
line: wall time, CPU time (user + sys of the tool and every child it waited
for) and peak resident memory (of the largest single process of the tool's
tree), and how many hosts the tool found.

    measure.py [--lab NAMESPACE] --engine PATH TOOL SEGMENT

TOOL is one of the names in TOOLS. Without --lab it runs in the machine's own
namespace and only loopback is allowed."""

import argparse
import json
import os
import re
import tempfile
import time

import lab_guard


def shell_baseline(segment):
    # What a user would write: 50 at a time, each ping killed after 1 s.
    script = (f"seq 1 254 | xargs -P 50 -I{{}} sh -c "
              f"'timeout -s KILL 1 ping -c 1 {segment}.{{}} >/dev/null 2>&1 && echo {segment}.{{}}'")
    return ["bash", "-c", script]


# One try per host and a 1 s time-out, as our probe has; the rest as shipped.
TOOLS = {
    "engine": lambda segment, engine: [engine, segment],
    "shell": lambda segment, engine: shell_baseline(segment),
    "fping": lambda segment, engine: ["fping", "-a", "-q", "-r", "0", "-t", "1000", "-g",
                                      f"{segment}.1", f"{segment}.254"],
    "nmap": lambda segment, engine: ["nmap", "-sn", "-n", "--max-retries", "0",
                                     "--max-rtt-timeout", "1000ms", f"{segment}.1-254"],
}


def count_found(tool, output):
    if tool == "engine":
        return json.loads(output)["found"]
    if tool == "nmap":
        return len(re.findall(r"^Nmap scan report for ", output, re.M))
    return len([line for line in output.splitlines() if line.strip()])


def run(argv):
    """wall seconds, rusage of the tool with its children, peak RSS in kB, its
    exit status and its stdout.

    The tool starts under GNU time, whose small fork reports the peak RSS: a
    child spawned straight from this Python process would count Python's own
    pages, which it shares until exec. CPU comes from wait4, in microseconds;
    time's own share of it is a millisecond or so."""
    read_end, write_end = os.pipe()
    devnull = os.open(os.devnull, os.O_WRONLY)
    with tempfile.NamedTemporaryFile("r") as report:
        timed = ["/usr/bin/time", "-o", report.name, "-f", "%x %M"] + argv
        start = time.perf_counter()
        pid = os.posix_spawn(timed[0], timed, os.environ,
                             file_actions=[(os.POSIX_SPAWN_DUP2, write_end, 1),
                                           (os.POSIX_SPAWN_DUP2, devnull, 2)])
        os.close(write_end)
        os.close(devnull)
        chunks = []
        while chunk := os.read(read_end, 65536):
            chunks.append(chunk)
        os.close(read_end)
        _, _, usage = os.wait4(pid, 0)
        wall = time.perf_counter() - start
        # The last line: time puts "Command exited with non-zero status" first.
        code, max_rss_kb = (int(word) for word in report.read().split()[-2:])
    return wall, usage, max_rss_kb, code, b"".join(chunks).decode()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--lab", help="scanner namespace this must run in")
    parser.add_argument("--engine", required=True, help="path of engine_sweep")
    parser.add_argument("tool", choices=sorted(TOOLS))
    parser.add_argument("segment")
    args = parser.parse_args()

    lab_guard.check_target(args.segment, args.lab)
    wall, usage, max_rss_kb, code, output = run(TOOLS[args.tool](args.segment, args.engine))
    # fping and nmap report silent hosts through their exit status; only the
    # engine's failure means the figure is void.
    if args.tool == "engine" and code != 0:
        raise SystemExit(f"measure: engine_sweep failed with status {code}")
    print(json.dumps({
        "tool": args.tool,
        "segment": args.segment,
        "wall_s": round(wall, 4),
        "cpu_s": round(usage.ru_utime + usage.ru_stime, 4),
        "max_rss_kb": max_rss_kb,
        "found": count_found(args.tool, output),
        # The engine's own share, without its pings, for beside the window's.
        "own_cpu_s": json.loads(output)["own_cpu_seconds"] if args.tool == "engine" else None,
    }))


if __name__ == "__main__":
    main()
