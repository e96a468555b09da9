#!/usr/bin/env python3
"""Reads the version resource and the manifest back from built Windows files,
as Explorer's Properties and Windows' loader see them, and checks them.

    resources.py --version 0.1.0 --program brimholt.exe --installer setup.exe

Exits 1 naming every check that failed."""

import argparse
import struct
import sys
import xml.etree.ElementTree as ET

RT_VERSION, RT_MANIFEST = 16, 24
WINDOWS_10 = "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"


def resources(path):
    """{(type, name, language): bytes} for every resource of a PE file."""
    data = open(path, "rb").read()
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe:pe + 4] != b"PE\0\0":
        raise ValueError(f"{path}: not a PE file")
    sections, optional_size = struct.unpack_from("<H12xH", data, pe + 6)
    optional = pe + 24
    # The resource table is data directory 2 of PE32 (magic 0x10b) or PE32+.
    directories = optional + (96 if struct.unpack_from("<H", data, optional)[0] == 0x10B else 112)
    rsrc_rva, _ = struct.unpack_from("<II", data, directories + 2 * 8)
    table = optional + optional_size
    spans = []
    for i in range(sections):
        virtual_size, rva, raw_size, raw = struct.unpack_from("<IIII", data, table + 40 * i + 8)
        spans.append((rva, max(virtual_size, raw_size), raw))

    def offset(rva):
        for start, size, raw in spans:
            if start <= rva < start + size:
                return raw + rva - start
        raise ValueError(f"{path}: address {rva:#x} in no section")

    found = {}
    if rsrc_rva == 0:
        return found
    base = offset(rsrc_rva)

    def walk(directory, ids):
        named, numbered = struct.unpack_from("<HH", data, base + directory + 12)
        for i in range(named + numbered):
            key, target = struct.unpack_from("<II", data, base + directory + 16 + 8 * i)
            if key & 0x80000000:
                at = base + (key & 0x7FFFFFFF)
                length = struct.unpack_from("<H", data, at)[0]
                key = data[at + 2:at + 2 + 2 * length].decode("utf-16-le")
            if target & 0x80000000:
                walk(target & 0x7FFFFFFF, ids + (key,))
            else:
                rva, size = struct.unpack_from("<II", data, base + target)
                found[ids + (key,)] = data[offset(rva):offset(rva) + size]

    walk(0, ())
    return found


def version_info(block):
    """(file version, product version, {string name: value}) of a VS_VERSIONINFO."""

    def node(at):
        length, value_length, kind = struct.unpack_from("<HHH", block, at)
        end = block.index(b"\0\0", at + 6)
        while (end - at - 6) % 2:
            end = block.index(b"\0\0", end + 1)
        key = block[at + 6:end].decode("utf-16-le")
        value = (end + 2 + 3) & ~3
        size = value_length * 2 if kind == 1 else value_length
        children, child = [], (value + size + 3) & ~3
        while child < at + length:
            children.append(node(child))
            child = (child + children[-1][3] + 3) & ~3
        return key, block[value:value + size], children, length

    key, fixed, children, _ = node(0)
    assert key == "VS_VERSION_INFO", key
    signature, _, fms, fls, pms, pls = struct.unpack_from("<IIIIII", fixed)
    assert signature == 0xFEEF04BD, hex(signature)

    def dotted(ms, ls):
        return f"{ms >> 16}.{ms & 0xFFFF}.{ls >> 16}.{ls & 0xFFFF}"

    strings = {}
    for name, _, tables, _ in children:
        if name == "StringFileInfo":
            for _, _, entries, _ in tables:
                for entry, value, _, _ in entries:
                    strings[entry] = value.decode("utf-16-le").rstrip("\0")
    return dotted(fms, fls), dotted(pms, pls), strings


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--version", required=True, help="the project's version, x.y.z")
    parser.add_argument("--program", required=True)
    parser.add_argument("--installer", required=True)
    args = parser.parse_args()
    failures = []

    def check(condition, what):
        print(("ok    " if condition else "FAIL  ") + what)
        if not condition:
            failures.append(what)

    four_part = args.version + ".0"
    for path, kind in ((args.program, "program"), (args.installer, "installer")):
        found = resources(path)
        versions = [v for k, v in found.items() if k[0] == RT_VERSION]
        manifests = [v for k, v in found.items() if k[0] == RT_MANIFEST]
        check(len(versions) == 1, f"{kind}: one version resource")
        check(len(manifests) == 1, f"{kind}: one manifest")
        if len(versions) != 1 or len(manifests) != 1:
            continue
        file_version, product_version, strings = version_info(versions[0])
        print(f"      {kind}: {file_version} {product_version} {strings}")
        check(product_version == four_part, f"{kind}: product version {four_part}")
        check(strings.get("ProductName") == "Brimholt", f"{kind}: product name")
        check(strings.get("ProductVersion") == args.version, f"{kind}: product version text")
        check(strings.get("CompanyName") == "The Brimholt developers", f"{kind}: company")
        check("Brimholt developers" in strings.get("LegalCopyright", ""), f"{kind}: copyright")
        check(bool(strings.get("FileDescription")), f"{kind}: description")
        if kind == "program":
            check(file_version == four_part, f"{kind}: file version {four_part}")
            check(strings.get("FileVersion") == args.version, f"{kind}: file version text")

        manifest = ET.fromstring(manifests[0].decode("utf-8-sig"))
        tags = {}
        for element in manifest.iter():
            tags.setdefault(element.tag.rsplit("}", 1)[-1], []).append(element)
        levels = [e.get("level") for e in tags.get("requestedExecutionLevel", [])]
        oses = [e.get("Id").lower() for e in tags.get("supportedOS", [])]
        check(WINDOWS_10 in oses, f"{kind}: supportedOS Windows 10/11")
        dpi_aware = [e.text.strip().lower() for e in tags.get("dpiAware", [])]
        if kind == "program":
            check(levels == ["asInvoker"], f"{kind}: asInvoker ({levels})")
            awareness = [e.text.strip() for e in tags.get("dpiAwareness", [])]
            check(awareness == ["PerMonitorV2"], f"{kind}: per-monitor-v2 DPI awareness")
            controls = [e.get("version") for e in tags.get("assemblyIdentity", [])
                        if e.get("name") == "Microsoft.Windows.Common-Controls"]
            check(controls == ["6.0.0.0"], f"{kind}: common controls 6")
        else:
            # A per-user install needs no administrator: the installer asks
            # for elevation only of a user who is one, never requires it.
            check(levels == ["highestAvailable"], f"{kind}: elevation only where available ({levels})")
            check(bool(dpi_aware) and dpi_aware[0].startswith("true"), f"{kind}: DPI-aware")

    if failures:
        print(f"FAILED: {len(failures)} resource checks", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
