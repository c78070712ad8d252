#!/usr/bin/env python3
"""The include graph of the tree, folder by folder, and its one rule.

The layers, lowest first: the module (src/, include/), the platform stand-ins
(platform/), the add-in layer (addin/), then the hosts (host/, each folder of
adapters/, windows/, web/). A file includes only its own layer or a lower one, and
a host never includes another host's files.

    tools/layers.py          check; print each arrow that breaks the rule, and
                             say so when docs/development.md draws another graph
    tools/layers.py --draw   the folder graph as text, one arrow a line
"""
import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
SOURCES = ("*.c", "*.cpp", "*.h", "*.inc")
# Folders a target exports, in the order a compiler would search them.
INCLUDE_ROOTS = ("include", "platform/include", "addin/include", "src/include", "host/include",
                 "windows/results")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def unit(path):
    """The folder a file belongs to, as the drawing names it, and its layer."""
    parts = path.relative_to(ROOT).parts
    top = parts[0]
    if top in ("src", "include"):
        return "module", 0
    if top == "platform":
        return "platform", 1
    if top == "addin":
        return "addin", 2
    if top == "adapters":
        return "adapters/" + parts[1], 3
    if top in ("host", "windows", "web"):
        return top, 3
    return None, None


def resolve(source, name):
    for base in (source.parent, *(ROOT / r for r in INCLUDE_ROOTS)):
        candidate = (base / name).resolve()
        if candidate.is_file() and ROOT in candidate.parents:
            return candidate
    return None  # a system header, or one generated at build time


def arrows():
    found = {}
    for top in ("src", "include", "platform", "addin", "host", "adapters", "windows", "web"):
        for pattern in SOURCES:
            for source in (ROOT / top).rglob(pattern):
                if "build" in source.relative_to(ROOT).parts:
                    continue
                frm, _ = unit(source)
                for name in INCLUDE.findall(source.read_text(errors="replace")):
                    target = resolve(source, name)
                    if target is None:
                        continue
                    to, _ = unit(target)
                    if to is not None and to != frm:
                        found.setdefault((frm, to), []).append(
                            f"{source.relative_to(ROOT)} includes {target.relative_to(ROOT)}")
    return found


LAYER = {"module": 0, "platform": 1, "addin": 2}


def allowed(frm, to):
    lf, lt = LAYER.get(frm, 3), LAYER.get(to, 3)
    return lt < lf or (lt == lf and lt < 3)


PAGE = ROOT / "docs" / "development.md"


def drawing(found):
    return "".join(f"{frm:22} -> {to:10} ({len(why)} includes)\n"
                   for (frm, to), why in sorted(found.items(),
                                                key=lambda a: (-LAYER.get(a[0][0], 3), a[0])))


def main():
    found = arrows()
    if "--draw" in sys.argv:
        print(drawing(found), end="")
        return 0
    wrong = [w for (frm, to), why in found.items() if not allowed(frm, to) for w in why]
    for w in wrong:
        print("layers: " + w + " (an include must point to a lower layer)")
    page = PAGE.read_text(encoding="utf-8")
    shown = re.search(r"\$ tools/layers.py --draw\n(.*?)```", page, re.S)
    if shown is None or shown.group(1) != drawing(found):
        print(f"layers: {PAGE.relative_to(ROOT)} does not show the graph that --draw prints")
        wrong.append(PAGE)
    return 1 if wrong else 0


if __name__ == "__main__":
    sys.exit(main())
