#!/usr/bin/env python3
"""ZANBOK formulas typed into Gnumeric's own window, as a person types them:
on an X server of its own (Xvfb), Gnumeric with the plugin in a fresh home
opens a sheet, the formulas are typed into its cells with xdotool, Ctrl+S
saves the sheet (an .ods file, which keeps each formula's computed value),
and Ctrl+Q ends Gnumeric, which must exit with status 0. Every value the
window computed must be what `zanbok calc` gives.

    gnumeric_window_test.py LIBRARY_DIR ZANBOK_COMMAND WORK_DIR
"""
import os
import pathlib
import shutil
import signal
import subprocess
import sys
import time
import zipfile
from xml.etree import ElementTree

import gnumeric_test

SKIPPED = 77  # ctest's SKIP_RETURN_CODE for this test

# The data in A1:B1, and the formulas typed into C1, D1, ... as Gnumeric
# takes them (',' between arguments), with what zanbok calc computes for each.
DATA = ["37", "1.15"]
TYPED = ['=C2F(A1)', '=TRUNCATE(B1,1)', '=ORDEREDMEDIAN(A1:B1,1)', '=CENTER("Hi",A1:C1)',
         '=RADIX(255,16)']

ODS = {"table": "urn:oasis:names:tc:opendocument:xmlns:table:1.0",
       "office": "urn:oasis:names:tc:opendocument:xmlns:office:1.0",
       "text": "urn:oasis:names:tc:opendocument:xmlns:text:1.0"}


def start_x():
    """Xvfb on the first display free, trying the next where another
    process took the same one first."""
    for n in range(90, 300):
        if os.path.exists(f"/tmp/.X11-unix/X{n}") or os.path.exists(f"/tmp/.X{n}-lock"):
            continue
        # As root, Xvfb would write its compiled keymaps under /var/lib/xkb:
        # it runs as nobody then, writing only where anyone may.
        user = ["runuser", "-u", "nobody", "--"] if os.geteuid() == 0 else []
        xvfb = subprocess.Popen(user + ["Xvfb", f":{n}", "-screen", "0", "1280x800x24",
                                        "-nolisten", "tcp"], start_new_session=True,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 30
        while xvfb.poll() is None and time.monotonic() < deadline:
            if os.path.exists(f"/tmp/.X11-unix/X{n}"):
                return xvfb, f":{n}"
            time.sleep(0.1)
        if xvfb.poll() is None:
            os.killpg(xvfb.pid, signal.SIGKILL)
            xvfb.wait()
    raise RuntimeError("Xvfb did not start")


def xdotool(display, *args):
    return subprocess.run(["xdotool", *args], env=dict(os.environ, DISPLAY=display),
                          capture_output=True, text=True, timeout=30)


def wait_for(what, done, limit=60):
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        found = done()
        if found:
            return found
        time.sleep(0.2)
    raise RuntimeError(f"{what} did not happen within {limit} s")


def saved(ods):
    """Whether the .ods file is whole and holds the typed formulas."""
    try:
        with zipfile.ZipFile(ods) as z:
            return b"RADIX" in z.read("content.xml")
    except (zipfile.BadZipFile, KeyError, OSError):
        return False


def row_values(ods):
    """The first row of the .ods file's first sheet: each cell's value, a
    number as the text Gnumeric wrote, a text as its text."""
    with zipfile.ZipFile(ods) as z:
        root = ElementTree.fromstring(z.read("content.xml"))
    row = root.find(".//table:table/table:table-row", ODS)
    values = []
    for cell in row.findall("table:table-cell", ODS):
        repeat = int(cell.get(f"{{{ODS['table']}}}number-columns-repeated", "1"))
        kind = cell.get(f"{{{ODS['office']}}}value-type")
        if kind == "float":
            value = cell.get(f"{{{ODS['office']}}}value")
        elif kind is None:
            value = ""
        else:  # a text's spaces are markup in its paragraph, whole in string-value
            value = cell.get(f"{{{ODS['office']}}}string-value")
            if value is None:
                value = "".join(p.text or "" for p in cell.findall("text:p", ODS))
        values += [value] * min(repeat, 64)
    return values


def typed_session(gnumeric, sheet, typed_at, want):
    """One session in the window: start Gnumeric, type, save, quit; the
    failures seen."""
    failures = []
    xvfb, display = start_x()
    window = None
    try:
        # Everything Gnumeric and GTK keep (settings, recent files, caches)
        # under the fresh home.
        env = dict(gnumeric.env, DISPLAY=display, XDG_DATA_HOME=str(gnumeric.home / ".local/share"),
                   XDG_CACHE_HOME=str(gnumeric.home / ".cache"),
                   XDG_STATE_HOME=str(gnumeric.home / ".local/state"))
        env.pop("DBUS_SESSION_BUS_ADDRESS", None)
        window = subprocess.Popen(["gnumeric", "--no-splash", str(sheet)], env=env,
                                  start_new_session=True,
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        wid = wait_for("Gnumeric's window", lambda: xdotool(
            display, "search", "--onlyvisible", "--name", r"typed\.ods").stdout.split())[0]
        time.sleep(1)  # mapped, and taking keys
        xdotool(display, "windowfocus", "--sync", wid)
        wait_for("the window's focus", lambda: xdotool(display, "getwindowfocus").stdout.strip() == wid)
        xdotool(display, "key", "ctrl+Home")
        for _ in DATA:
            xdotool(display, "key", "Right")
        for formula in TYPED:
            xdotool(display, "type", "--delay", "20", formula)
            xdotool(display, "key", "Tab")
        xdotool(display, "key", "ctrl+s")
        wait_for("the save", lambda: sheet.stat().st_mtime_ns != typed_at and saved(sheet))
        xdotool(display, "key", "ctrl+q")
        try:
            window.wait(timeout=60)
        except subprocess.TimeoutExpired:
            failures.append("Gnumeric did not end on Ctrl+Q")
        else:
            err = window.stderr.read()
            if window.returncode != 0:
                failures.append(f"Gnumeric ended with {window.returncode}: {err[-2000:]}")
            elif "Traceback" in err or "Leaking" in err:
                failures.append(f"Gnumeric's stderr: {err[-2000:]}")
    except RuntimeError as e:
        failures.append(str(e))
    finally:
        for proc in (window, xvfb):
            if proc is not None and proc.poll() is None:
                os.killpg(proc.pid, signal.SIGKILL)
                proc.wait()
    if not failures:
        got = row_values(sheet)[len(DATA):len(DATA) + len(TYPED)]
        for formula, w, g in zip(TYPED, want, got + [""] * len(TYPED)):
            if not gnumeric_test.same(w, g):
                failures.append(f"{formula}: zanbok calc {w!r}, Gnumeric's window {g!r}")
    return failures


def main(argv):
    libraries, command, work = pathlib.Path(argv[1]), argv[2], pathlib.Path(argv[3])
    if not all(shutil.which(tool) for tool in ("Xvfb", "xdotool", "gnumeric")):
        print("gnumeric window: skipped, make setup installs Xvfb, xdotool and gnumeric")
        return SKIPPED
    gnumeric = gnumeric_test.Gnumeric(libraries, work)
    sheet = work / "typed.ods"
    (work / "typed.csv").write_text(",".join(DATA) + "\n", encoding="utf-8")
    gnumeric.ssconvert("typed", [str(work / "typed.csv"), str(sheet)])
    typed_at = sheet.stat().st_mtime_ns
    # What zanbok calc gives for the same cells (MEDIAN by its own name).
    zanbok_sheet = ",".join(DATA + ['"%s"' % f.replace('"', '""').replace("ORDEREDMEDIAN", "MEDIAN")
                                    for f in TYPED]) + "\n"
    want = gnumeric_test.calc(command, zanbok_sheet, work, "typed-zanbok")[0][len(DATA):]

    # A window under a loaded machine can miss keys that arrive while it is
    # still being mapped: a session that fails is tried once more, and only
    # the second one's failures count.
    failures = typed_session(gnumeric, sheet, typed_at, want)
    if failures:
        for f in failures:
            print("first session:", f)
        gnumeric.ssconvert("typed-again", [str(work / "typed.csv"), str(sheet)])
        failures = typed_session(gnumeric, sheet, sheet.stat().st_mtime_ns, want)
    return gnumeric_test.report(
        failures, f"gnumeric window: {len(TYPED) - len(failures)} of {len(TYPED)} typed formulas agree")


if __name__ == "__main__":
    sys.exit(main(sys.argv))
