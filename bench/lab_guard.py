"""Refuses to sweep anything but loopback on this machine or the lab segment
inside its closed scanner namespace: every benchmark step calls
check_target() before it starts a tool."""

import os
import subprocess

LOOPBACK = "127.0.0"
LAB_SEGMENT = "198.18.0"


def current_namespace():
    """The name of the network namespace this process runs in, or None when
    it is the machine's own."""
    own = os.stat("/proc/self/ns/net").st_ino
    try:
        names = os.listdir("/run/netns")
    except FileNotFoundError:
        return None
    for name in names:
        try:
            if os.stat(os.path.join("/run/netns", name)).st_ino == own:
                return name
        except OSError:
            continue
    return None


def check_target(segment, lab):
    """lab: the scanner namespace the caller expects to run in, or None for
    the machine's own namespace, where only loopback may be swept."""
    here = current_namespace()
    if lab is None:
        if here is not None:
            raise SystemExit(f"lab_guard: expected the machine's namespace, running in {here}")
        if segment != LOOPBACK:
            raise SystemExit(f"lab_guard: outside a lab only {LOOPBACK} may be swept, not {segment}")
        return
    if here != lab:
        raise SystemExit(f"lab_guard: expected namespace {lab}, running in {here or 'the machine'}")
    if segment not in (LAB_SEGMENT, LOOPBACK):
        raise SystemExit(f"lab_guard: in the lab only {LAB_SEGMENT} or {LOOPBACK}, not {segment}")
    routes = subprocess.run(["ip", "-4", "route", "show", "table", "all"], check=True,
                            capture_output=True, text=True).stdout.splitlines()
    for route in routes:
        words = route.split()
        # The kernel's own loopback and local entries, and the one lab route.
        if words and words[0] in ("local", "broadcast") and "dev" in words \
                and words[words.index("dev") + 1] in ("lo", "scan0"):
            continue
        if words[:3] == [f"{LAB_SEGMENT}.0/24", "dev", "scan0"]:
            continue
        raise SystemExit(f"lab_guard: {lab} has a route that is no lab route: {route}")
