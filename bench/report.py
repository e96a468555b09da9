"""Turns the JSON lines of a benchmark run into the results: one markdown
table of medians and ratios with the window's figures and the targets, printed
and written to latest.md, and a chart of sweep time per scenario and tool,
latest.svg.

    report.py RUNS.jsonl --live "1 2 19 ..." --results DIR"""

import argparse
import json
import math
import os
import platform
import statistics
import subprocess
from datetime import datetime, timezone

SCENARIOS = {
    "silent": "all 254 silent (lab)",
    "realistic": "realistic (lab)",
    "answering": "all 254 answering (loopback)",
}
TOOLS = ["engine", "window", "shell", "fping", "nmap"]
TOOL_NAMES = {
    "engine": "engine (`engine_sweep`)",
    "window": "whole program (Start → \"Scan complete\")",
    "shell": "shell: `xargs -P 50` + `timeout 1 ping -c 1`",
    "fping": "`fping -a -r 0 -t 1000 -g`",
    "nmap": "`nmap -sn -n --max-retries 0 --max-rtt-timeout 1000ms`",
}
COLOURS = {"engine": "#1f77b4", "window": "#17becf", "shell": "#7f7f7f", "fping": "#ff7f0e",
           "nmap": "#2ca02c"}
POLL_PERIOD = 0.1


def sweep_figures(record):
    """(wall s, CPU s with children, peak RSS kB, found) of one sweep."""
    if record["tool"] == "window":
        quiet = record["quiet"]
        return (quiet["wall_s"], quiet["own_cpu_s"] + quiet["children_cpu_s"],
                quiet["peak_rss_kb"], record["probed"]["found"])
    return record["wall_s"], record["cpu_s"], record["max_rss_kb"], record["found"]


def ratio(ours, theirs, key, wanted):
    """ours[key] / theirs[key] as a table cell."""
    if not wanted or ours is None or not theirs[key]:
        return "–"
    return fmt(ours[key] / theirs[key], 2)


def over(wall, bound):
    return f"{fmt((wall / bound - 1) * 100, 1)} % over {bound} s"


def median(values):
    return statistics.median(values) if values else None


def fmt(value, digits=3, unit=""):
    if value is None:
        return "–"
    return f"{value:.{digits}f}{unit}"


def command_line(argv):
    try:
        return subprocess.run(argv, capture_output=True, text=True).stdout.strip()
    except OSError:
        return ""


def machine():
    cpu = next((line.split(":", 1)[1].strip() for line in open("/proc/cpuinfo")
                if line.startswith("model name")), platform.processor())
    distro = next((line.split("=", 1)[1].strip().strip('"') for line in open("/etc/os-release")
                   if line.startswith("PRETTY_NAME=")), "")
    packages = command_line(["dpkg-query", "-W", "-f", "${Package} ${Version}\\n", "fping", "nmap",
                             "iputils-ping", "libqt6widgets6"]).replace("\n", ", ")
    commit = command_line(["git", "-C", os.path.dirname(os.path.abspath(__file__)), "rev-parse",
                           "--short", "HEAD"])
    return (f"{cpu}, {os.cpu_count()} logical CPUs, {distro}, Linux {platform.release()}; "
            f"{packages}; commit {commit}")


class Results:
    def __init__(self, records, live):
        self.records = records
        self.silent_hosts = {"silent": 254, "realistic": 254 - len(live), "answering": 0}
        self.failures = [r for r in records if "failed" in r]

    def sweeps(self, scenario, tool):
        return [sweep_figures(r) for r in self.records
                if r.get("scenario") == scenario and r.get("tool") == tool]

    def window_runs(self, scenario):
        return [r for r in self.records if r.get("scenario") == scenario
                and r.get("tool") == "window"]

    def idle_runs(self):
        return [r for r in self.records if r.get("tool") == "window-idle"]

    def medians(self, scenario, tool):
        figures = self.sweeps(scenario, tool)
        if not figures:
            return None
        walls, cpus, rss, found = zip(*figures)
        return {"wall": median(walls), "min": min(walls), "max": max(walls), "cpu": median(cpus),
                "rss": max(rss), "found": sorted(set(found)), "runs": len(figures)}

    def bound(self, scenario):
        return math.ceil(self.silent_hosts[scenario] / 50)

    def own_cpu(self, scenario, tool):
        if tool == "window":
            return median([r["quiet"]["own_cpu_s"] for r in self.window_runs(scenario)])
        return median([r["own_cpu_s"] for r in self.records
                       if r.get("scenario") == scenario and r.get("tool") == "engine"])

    def sweep_table(self):
        lines = ["| Scenario | Tool | Wall s, median (min–max) | CPU s (user+sys, with children) "
                 "| Peak RSS MB | Found | engine ÷ tool, wall | engine ÷ tool, CPU "
                 "| program ÷ tool, wall |",
                 "|---|---|---|---|---|---|---|---|---|"]
        for scenario, title in SCENARIOS.items():
            bound = self.bound(scenario)
            engine = self.medians(scenario, "engine")
            program = self.medians(scenario, "window")
            label = f"{title}, S = {self.silent_hosts[scenario]}" + (
                f", design bound {bound} s" if bound else "")
            for tool in TOOLS:
                row = self.medians(scenario, tool)
                if row is None:
                    lines.append(f"| {label} | {TOOL_NAMES[tool]} | no run | | | | | | |")
                    label = ""
                    continue
                found = "/".join(str(value) for value in row["found"])
                lines.append(
                    f"| {label} | {TOOL_NAMES[tool]} | {fmt(row['wall'])} ({fmt(row['min'])}–"
                    f"{fmt(row['max'])}) | {fmt(row['cpu'])} | {fmt(row['rss'] / 1024, 1)} "
                    f"| {found} | {ratio(engine, row, 'wall', tool != 'engine')} "
                    f"| {ratio(engine, row, 'cpu', tool != 'engine')} "
                    f"| {ratio(program, row, 'wall', tool != 'window')} |")
                label = ""
        return lines

    def window_table(self):
        def per_scenario(pick, digits=3, scale=1.0):
            cells = []
            for scenario in SCENARIOS:
                values = [pick(r) for r in self.window_runs(scenario)]
                values = [v * scale for v in values if v is not None]
                cells.append(f"{fmt(median(values), digits)} (max {fmt(max(values), digits)})"
                             if values else "–")
            return " | ".join(cells)

        lines = ["| Figure (median over runs, max in brackets) | "
                 + " | ".join(SCENARIOS) + " |", "|---|---|---|---|"]
        lines.append("| Start → \"Scan complete\" shown, s (no accessibility) | "
                     + per_scenario(lambda r: r["quiet"]["wall_s"]) + " |")
        lines.append("| Start → \"Scan complete\" read over AT-SPI, s (accessibility on) | "
                     + per_scenario(lambda r: r["probed"]["wall_s"]) + " |")
        lines.append("| Longest time of the GUI thread between two waits of its event loop, ms "
                     "(`perf trace`) | " + per_scenario(lambda r: r["quiet"]["max_outside_poll_ms"], 1)
                     + " |")
        lines.append("| Slowest AT-SPI answer every 10 ms during the sweep, ms | "
                     + per_scenario(lambda r: r["probed"]["max_round_trip_ms"], 1) + " |")
        lines.append("| … the same on the idle window before Start, ms | "
                     + per_scenario(lambda r: r["probed"]["idle_round_trip_ms"], 1) + " |")
        lines.append("| Program's own CPU per sweep, ms (without its pings) | "
                     + per_scenario(lambda r: r["quiet"]["own_cpu_s"], 0, 1000) + " |")
        engine_cpu = " | ".join(fmt(self.own_cpu(s, "engine") * 1000, 0)
                                if self.own_cpu(s, "engine") is not None else "–"
                                for s in SCENARIOS)
        lines.append(f"| … the engine driver's own CPU for the same sweep, ms | {engine_cpu} |")
        lines.append("| … of the program's: its GUI thread, ms (schedstat) | "
                     + per_scenario(lambda r: r["quiet"]["cpu_by_thread_ms"]["gui_thread"], 1) + " |")
        lines.append("| … of the program's: its engine threads, ms (schedstat) | "
                     + per_scenario(lambda r: r["quiet"]["cpu_by_thread_ms"]["engine_threads"], 1)
                     + " |")
        lines.append("| … of the program's: the toolkit's own threads, ms (schedstat) | "
                     + per_scenario(lambda r: sum(ms for name, ms in r["quiet"]["cpu_by_thread_ms"].items()
                                                  if name not in ("gui_thread", "engine_threads")), 1)
                     + " |")
        lines.append("| Its pings' CPU per sweep, ms | "
                     + per_scenario(lambda r: r["quiet"]["children_cpu_s"], 0, 1000) + " |")
        lines.append("| Peak resident memory (VmHWM), MB | "
                     + per_scenario(lambda r: r["quiet"]["peak_rss_kb"], 1, 1 / 1024) + " |")
        lines.append("| Context switches in the 3 s after the sweep: all threads | "
                     + per_scenario(lambda r: r["quiet"]["wakeups_after_sweep"]["total"], 0) + " |")
        lines.append("| … of them the GUI thread | "
                     + per_scenario(lambda r: r["quiet"]["wakeups_after_sweep"]["gui_thread"], 0)
                     + " |")
        return lines

    def startups(self):
        values = [r["startup_s"] for r in self.idle_runs()]
        for scenario in SCENARIOS:
            values += [r["quiet"]["startup_s"] for r in self.window_runs(scenario)]
        return values

    def idle_lines(self):
        idle = self.idle_runs()
        startups = self.startups()
        lines = []
        if startups:
            lines.append(f"- Start-up, exec to the window mapped: median {fmt(median(startups) * 1000, 1)} ms, "
                         f"max {fmt(max(startups) * 1000, 1)} ms over {len(startups)} launches.")
        if idle:
            totals = [r["idle_wakeups"]["total"] for r in idle]
            names = {}
            for r in idle:
                for name, count in r["idle_wakeups"]["by_thread_name"].items():
                    names[name] = names.get(name, 0) + count
            seconds = idle[0]["idle_wakeups"]["seconds"]
            lines.append(f"- Idle with no sweep, {seconds:.0f} s after start-up: context switches of "
                         f"all threads {'/'.join(str(t) for t in totals)} in the {len(idle)} runs"
                         + (f" (by thread: {names})" if names else "") + ".")
            lines.append(f"- Peak resident memory idle: {fmt(max(r['peak_rss_kb'] for r in idle) / 1024, 1)} MB.")
        return lines

    def targets(self):
        rows = []

        def add(name, met, detail):
            rows.append(f"| {name} | {'met' if met else 'MISSED' if met is not None else 'no data'} "
                        f"| {detail} |")

        for scenario in ("silent", "realistic"):
            bound = self.bound(scenario)
            engine, shell, program = (self.medians(scenario, t) for t in ("engine", "shell", "window"))
            if engine and shell:
                add(f"{scenario}: engine within 3 % of {bound} s and no slower than the shell",
                    engine["wall"] <= bound * 1.03 and engine["wall"] <= shell["wall"],
                    f"{fmt(engine['wall'])} s, {over(engine['wall'], bound)}; shell {fmt(shell['wall'])} s")
            if program:
                add(f"{scenario}: program within 3 % of {bound} s", program["wall"] <= bound * 1.03,
                    f"{fmt(program['wall'])} s, {over(program['wall'], bound)}")
            if program and shell:
                add(f"{scenario}: program no slower than the shell", program["wall"] <= shell["wall"],
                    f"{fmt(program['wall'])} s vs {fmt(shell['wall'])} s")
        engine, shell = (self.medians("answering", t) for t in ("engine", "shell"))
        if engine and shell:
            add("answering: engine no slower than the shell", engine["wall"] <= shell["wall"],
                f"{fmt(engine['wall'])} s vs {fmt(shell['wall'])} s")
        for scenario in ("answering", "silent", "realistic"):
            engine, program = (self.medians(scenario, t) for t in ("engine", "window"))
            if engine and program:
                add(f"{scenario}: program's Start → complete within engine + one poll (0.1 s)",
                    program["wall"] <= engine["wall"] + POLL_PERIOD,
                    f"{fmt(program['wall'])} s vs {fmt(engine['wall'] + POLL_PERIOD)} s")
        cpus = {s: self.own_cpu(s, "window") for s in SCENARIOS}
        if all(v is not None for v in cpus.values()):
            add("program's own CPU per full sweep under 50 ms", max(cpus.values()) < 0.050,
                ", ".join(f"{s} {fmt(v * 1000, 0)} ms" for s, v in cpus.items()))
        peaks = [r["quiet"]["peak_rss_kb"] for s in SCENARIOS for r in self.window_runs(s)]
        peaks += [r["peak_rss_kb"] for r in self.idle_runs()]
        if peaks:
            add("peak memory under 45 MB", max(peaks) < 45 * 1024, f"max {fmt(max(peaks) / 1024, 1)} MB")
        startups = self.startups()
        if startups:
            add("start-up under 250 ms", median(startups) < 0.250,
                f"median {fmt(median(startups) * 1000, 1)} ms, max {fmt(max(startups) * 1000, 1)} ms")
        # Judged on the worst sweep of each scenario, not the median one.
        stalls = {s: [r["quiet"]["max_outside_poll_ms"] for r in self.window_runs(s)
                      if r["quiet"]["max_outside_poll_ms"] is not None] for s in SCENARIOS}
        if all(stalls.values()):
            add("longest event-loop stall during a sweep under 10 ms (worst run)",
                max(max(v) for v in stalls.values()) < 10,
                ", ".join(f"{s} {fmt(max(v), 1)} ms" for s, v in stalls.items()))
        idle = self.idle_runs()
        if idle:
            totals = [r["idle_wakeups"]["total"] for r in idle]
            add("no wake-ups when idle (no sweep)", max(totals) == 0,
                f"{'/'.join(str(t) for t in totals)} context switches in "
                f"{idle[0]['idle_wakeups']['seconds']:.0f} s")
        return ["| Target | | Figures |", "|---|---|---|"] + rows

    def markdown(self):
        runs = max((r.get("run", 0) for r in self.records), default=0)
        when = datetime.now(timezone.utc).strftime("%Y-%m-%d %H:%M UTC")
        lines = [f"Benchmark of {when}, {runs} runs of each; machine: {machine()}.", "",
                 "### Sweeps", ""]
        lines += self.sweep_table()
        lines += ["", "### The window", ""]
        lines += self.window_table()
        lines += [""] + self.idle_lines()
        lines += ["", "### Targets", ""]
        lines += self.targets()
        if self.failures:
            lines += ["", f"{len(self.failures)} measurement(s) failed: "
                      + "; ".join(f"{r['scenario']} run {r['run']}: {r['failed']}" for r in self.failures)]
        return "\n".join(lines) + "\n"

    def svg(self):
        """Three panels, one per scenario, each with its own time scale: a bar
        per tool for the median, a whisker from the fastest to the slowest run,
        and a dashed line at the design bound."""
        panel_width, label_width, bar_height, gap = 300, 150, 18, 8
        top = 50
        height = top + len(TOOLS) * (bar_height + gap) + 50
        width = len(SCENARIOS) * (panel_width + 20) + 10
        parts = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{width}" height="{height}" '
                 f'font-family="sans-serif" font-size="11">',
                 f'<rect width="{width}" height="{height}" fill="white"/>']
        for index, (scenario, title) in enumerate(SCENARIOS.items()):
            left = 10 + index * (panel_width + 20)
            plot_left = left + label_width
            plot_width = panel_width - label_width - 10
            rows = {tool: self.medians(scenario, tool) for tool in TOOLS}
            longest = max([r["max"] for r in rows.values() if r] + [self.bound(scenario), 0.001])
            scale = plot_width / (longest * 1.1)
            parts.append(f'<text x="{left}" y="20" font-weight="bold">{title}</text>')
            parts.append(f'<text x="{left}" y="35" fill="#555">sweep time, s (median, min–max)</text>')
            for row_index, tool in enumerate(TOOLS):
                y = top + row_index * (bar_height + gap)
                parts.append(f'<text x="{plot_left - 5}" y="{y + bar_height - 5}" '
                             f'text-anchor="end">{tool if tool != "window" else "program"}</text>')
                row = rows[tool]
                if row is None:
                    continue
                parts.append(f'<rect x="{plot_left}" y="{y}" width="{row["wall"] * scale:.1f}" '
                             f'height="{bar_height}" fill="{COLOURS[tool]}"/>')
                middle = y + bar_height / 2
                parts.append(f'<line x1="{plot_left + row["min"] * scale:.1f}" y1="{middle}" '
                             f'x2="{plot_left + row["max"] * scale:.1f}" y2="{middle}" '
                             f'stroke="black"/>')
                parts.append(f'<text x="{plot_left + row["max"] * scale + 3:.1f}" '
                             f'y="{y + bar_height - 5}">{row["wall"]:.3g}</text>')
            axis_y = top + len(TOOLS) * (bar_height + gap)
            parts.append(f'<line x1="{plot_left}" y1="{axis_y}" x2="{plot_left + plot_width}" '
                         f'y2="{axis_y}" stroke="#999"/>')
            for tick in ticks(longest * 1.1):
                x = plot_left + tick * scale
                parts.append(f'<line x1="{x:.1f}" y1="{axis_y}" x2="{x:.1f}" y2="{axis_y + 4}" '
                             f'stroke="#999"/>')
                parts.append(f'<text x="{x:.1f}" y="{axis_y + 15}" text-anchor="middle" '
                             f'fill="#555">{tick:g}</text>')
            bound = self.bound(scenario)
            if bound:
                x = plot_left + bound * scale
                parts.append(f'<line x1="{x:.1f}" y1="{top - 5}" x2="{x:.1f}" y2="{axis_y}" '
                             f'stroke="red" stroke-dasharray="4,3"/>')
                parts.append(f'<text x="{x:.1f}" y="{axis_y + 30}" text-anchor="middle" '
                             f'fill="red">ceil(S/50) = {bound} s</text>')
        parts.append("</svg>")
        return "\n".join(parts) + "\n"


def ticks(limit):
    """Round tick values from 0 to limit, about five of them."""
    step = 10 ** math.floor(math.log10(limit / 5))
    for factor in (1, 2, 5, 10):
        if limit / (step * factor) <= 6:
            step *= factor
            break
    count = int(limit / step)
    return [round(i * step, 10) for i in range(count + 1)]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("runs", help="JSON lines written by bench/run")
    parser.add_argument("--live", required=True, help="live host numbers of the realistic lab")
    parser.add_argument("--results", required=True, help="folder for latest.md and latest.svg")
    args = parser.parse_args()

    with open(args.runs) as lines:
        records = [json.loads(line) for line in lines if line.strip()]
    results = Results(records, args.live.split())
    text = results.markdown()
    with open(os.path.join(args.results, "latest.md"), "w") as out:
        out.write(text)
    with open(os.path.join(args.results, "latest.svg"), "w") as out:
        out.write(results.svg())
    print(text)


if __name__ == "__main__":
    main()
