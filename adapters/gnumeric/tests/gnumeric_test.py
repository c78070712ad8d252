#!/usr/bin/env python3
"""The ZANBOK plugin in Gnumeric: written into a fresh home's plugin folder,
enabled there, and every call of a sheet computed by `ssconvert --recalc`
must give what `zanbok calc` gives for the same sheet, bit for bit; the
cases where Gnumeric hands arguments otherwise give what docs/gnumeric.md says.

    gnumeric_test.py LIBRARY_DIR ZANBOK_COMMAND WORK_DIR
"""
import csv
import io
import json
import math
import os
import pathlib
import re
import shlex
import shutil
import struct
import subprocess
import sys
from xml.sax.saxutils import escape

HERE = pathlib.Path(__file__).resolve().parent
SOURCE = HERE.parents[2]
DATA = SOURCE / "tests" / "data"

# Conventions of argument passing that both hosts share: logicals, empty
# cells, texts that hold numbers or not, error cells, ranges with such cells,
# numbers past an int, a result text past 255 bytes.
CONVENTIONS = """1.15,TRUE,,'abc,' 1500 ,'1.5e3,=1/0,'2,2,-0
=TRUNCATE(A1;2),=TRUNCATE(B1;0),=TRUNCATE(C1;1),=TRUNCATE(D1;1),=TRUNCATE(E1;0),=TRUNCATE(F1;0),=TRUNCATE(G1;0),=TRUNCATE(H1;0),=TRUNCATE(A1;I1),=TRUNCATE(J1;2)
=C2F(B1),=C2F(C1),=C2F(D1),=C2F(E1),=C2F(G1),=C2F(H1),=C2F(J1),=F2C(1e308),=K2M(-1e-300),=C2F(FALSE)
=RADIX(-1;16),=RADIX(B1;2),=RADIX(E1;10),=RADIX(70000;10),=RADIX(-32769;10),=RADIX(32767.9;2),=RADIX(2;I1),=RADIX(D1;2),=RADIX(1;37),=RADIX(-1;10),=RADIX(1e308;G1)
=MEDIAN(A1:J1;1),=MEDIAN(A1:C1;1),=MEDIAN(C1:D1;1),=MEDIAN(A1;0),=MEDIAN(A1:A4;0),=MEDIAN(A1:J1;0),=MEDIAN(A1:J1;TRUE),=MEDIAN(A1:J1;3),=MEDIAN(G1:H1;1),=MEDIAN(9;0)
"=CENTER(""Hi"";A1:C1)","=CENTER(""Hi"";A1:C1;20)","=CENTER(""Hi"";A1;I1)","=CENTER(""Hi"";A1;B1)","=CENTER(""Hi"";A1;D1)","=CENTER(""Hi"";A1:J1;1e9)","=CENTER(""é"";A1:B1)","=CENTER(2;A1)","=CENTER(""Hi"";G1)","=CENTER(G1;A1)"
=AUTHOR(),=LIST(),=TRUNCATE(1;40000),=TRUNCATE(1e300;-5),=TRUNCATE(-1e-300;300),=I2C(-0),=M2F(1e-5),=L2G(3.785),=G2L(1),=P2K(2.5)
"""

# A column of every kind of cell, empty texts beside error cells among them:
# MEDIAN over each slice of it, in both orders, and CENTER with each slice as
# its range, the column beside them.
MIXED = ['=""', "=1/0", "5", "", "'abc", "2", "TRUE", '=""', "3", "=1/0", "", "-1.5"]


def slices_sheet():
    n = len(MIXED)
    calls = [f"=MEDIAN(A{i}:A{j};{order})" for i in range(1, n + 1) for j in range(i, n + 1)
             for order in (0, 1)]
    calls += [f'"=CENTER(""ab"";A{i}:A{j};7)"' for i in range(1, n + 1) for j in range(i, n + 1)]
    width = -(-len(calls) // n)
    lines = []
    for r in range(n):
        cell = MIXED[r]
        row = [f'"{cell.replace(chr(34), chr(34) * 2)}"' if '"' in cell else cell]
        row += calls[r * width:(r + 1) * width]
        lines.append(",".join(row))
    return "\n".join(lines) + "\n"


# Where Gnumeric hands arguments otherwise than zanbok calc, and what it
# shows there (docs/gnumeric.md): a cell reference in CENTER's list is
# its value, not a range; a count of arguments outside what a function
# declares is refused by Gnumeric itself with #N/A.
DIFFERENT = {
    ("ranges.csv", "A9"): "#N/A",               # =CENTER("x"): one argument
    ("ranges.csv", "C9"): "#VALUE!",            # =CENTER(A1,"x"): a text for the range
    ("ranges.csv", "D9"): "Wrong Args/Arg Order",  # =CENTER("x",A1,"y")
    # A sheet of Gnumeric's has 65536 rows: the formula does not parse.
    ("ranges.csv", "D7"): "ORDEREDMEDIAN(A1:A70000,0)",
    ("conventions", "C6"): "Hi",       # =CENTER("Hi";A1;I1): I1's 2 is the width
    ("conventions", "D6"): "Hi",       # =CENTER("Hi";A1;B1): TRUE is 1
    ("conventions", "J6"): "#DIV/0!",  # =CENTER(G1;A1): G1's error
    # Gnumeric gives the first error value before the call; zanbok calc the
    # first argument that fails, here 1e308 as an int: #NUM!.
    ("conventions", "K4"): "#DIV/0!",  # =RADIX(1e308;G1)
}


def cell_name(r, c):
    name = ""
    c += 1
    while c:
        c, k = divmod(c - 1, 26)
        name = chr(65 + k) + name
    return f"{name}{r + 1}"


def number_of(text):
    if re.fullmatch(r" *[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)? *", text):
        return float(text)
    return None


def gnumeric_formula(formula):
    """A zanbok formula as Gnumeric writes it: ',' between arguments, and
    ORDEREDMEDIAN for ZANBOK's MEDIAN."""
    out, quoted = [], False
    for ch in formula:
        if ch == '"':
            quoted = not quoted
        out.append("," if ch == ";" and not quoted else ch)
    return re.sub(r"\bMEDIAN\(", "ORDEREDMEDIAN(", "".join(out), flags=re.I)


def workbook(rows):
    """The sheet in Gnumeric's own file format, each cell of the type that
    zanbok calc reads it as."""
    cells = []
    for r, row in enumerate(rows):
        for c, field in enumerate(row):
            if field == "":
                continue
            if field.startswith("="):
                cells.append((r, c, None, gnumeric_formula(field)))
            elif number_of(field) is not None:
                cells.append((r, c, 40, field.strip()))
            elif field.strip().upper() in ("TRUE", "FALSE"):
                cells.append((r, c, 20, field.strip().upper()))
            else:
                cells.append((r, c, 60, field[1:] if field.startswith("'") else field))
    xml = ['<?xml version="1.0" encoding="UTF-8"?>',
           '<gnm:Workbook xmlns:gnm="http://www.gnumeric.org/v10.dtd">',
           "<gnm:SheetNameIndex><gnm:SheetName>Sheet1</gnm:SheetName></gnm:SheetNameIndex>",
           "<gnm:Sheets><gnm:Sheet><gnm:Name>Sheet1</gnm:Name>",
           f"<gnm:MaxCol>{max(len(r) for r in rows)}</gnm:MaxCol>",
           f"<gnm:MaxRow>{len(rows)}</gnm:MaxRow><gnm:Cells>"]
    for r, c, kind, text in cells:
        kind_attr = f' ValueType="{kind}"' if kind else ""
        xml.append(f'<gnm:Cell Row="{r}" Col="{c}"{kind_attr}>{escape(text)}</gnm:Cell>')
    xml.append("</gnm:Cells></gnm:Sheet></gnm:Sheets></gnm:Workbook>")
    return "\n".join(xml)


def error_name(shown):
    """What an error cell of Gnumeric's names: its own error, or the one the
    plugin raised (Gnumeric 1.12.55 shows a plugin's error with the
    exception's class around it)."""
    m = re.fullmatch(r"Python exception \(<class 'Gnumeric.GnumericError'>: (.*)\)", shown)
    return m.group(1).split(": ", 1)[0] if m else shown


def error_reason(shown):
    """The reason an error cell of the plugin's carries after its name."""
    m = re.fullmatch(r"Python exception \(<class 'Gnumeric.GnumericError'>: [^:]*: (.*)\)", shown)
    return m.group(1) if m else None


def same(calc, gnumeric):
    if calc == gnumeric or calc == error_name(gnumeric):
        return True
    a, b = number_of(calc), number_of(gnumeric)
    if a is None or b is None:
        return calc.lstrip("'") == gnumeric  # the csv writer's text marker
    # Gnumeric prints the double in its long double with 20 digits, which
    # read back as a double give the same bits.
    return struct.pack("<d", a + 0.0) == struct.pack("<d", b + 0.0)


PEAK_OF_CHILD = """import resource, subprocess, sys
status = subprocess.run(sys.argv[1:]).returncode
print(status, resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)"""

# Ranges of millions of cells that the module refuses by their size alone: a
# range of 65536 rows (#REF!) and one of more cells than its count holds (ERR).
# Their cells are not fetched from Gnumeric, so ssconvert stays small.
LARGE = [["=MEDIAN(C1:IV65536;0)", "=MEDIAN(C2:CV65535;0)"]]
LARGE_PEAK_KB = 120_000  # ssconvert alone takes some 45 MB


class Gnumeric:
    """ssconvert with the plugin written into a fresh home's plugin folder,
    as `make gnumeric-install` writes it."""

    def __init__(self, libraries, work):
        shutil.rmtree(work, ignore_errors=True)
        self.home = work / "home"
        version = re.search(r"'([\d.]+)'", subprocess.run(
            ["ssconvert", "--version"], capture_output=True, text=True).stdout).group(1)
        plugins = self.home / ".gnumeric" / version / "plugins"
        subprocess.run([sys.executable, str(HERE.parent / "make_plugin.py"), str(libraries),
                        str(plugins / "zanbok")], check=True, stdout=subprocess.DEVNULL)
        settings = self.home / ".config" / "glib-2.0" / "settings"
        settings.mkdir(parents=True)
        # Gnumeric's Python loader is off until enabled, like every plugin
        # that asks for it; a keyfile takes the place of dconf.
        (settings / "keyfile").write_text(
            "[org/gnome/gnumeric/plugins]\nactive=['Gnumeric_PythonLoader', 'ZANBOK']\n")
        self.env = dict(os.environ, HOME=str(self.home), XDG_CONFIG_HOME=str(self.home / ".config"),
                        GSETTINGS_BACKEND="keyfile", LC_ALL="C.UTF-8")
        self.work = work

    def function_help(self):
        """The help the plugin gives Gnumeric's function list, by name: its
        module run as the loader runs it, with a stand-in for the loader's
        Gnumeric module."""
        script = (
            "import json, sys, types\n"
            "stub = types.ModuleType('Gnumeric')\n"
            "stub.GnumericError = type('GnumericError', (Exception,), {})\n"
            "stub.functions = {}\n"
            "sys.modules['Gnumeric'] = stub\n"
            "scope = {'__name__': 'zanbok_gnumeric'}\n"
            "exec(open(sys.argv[1], encoding='utf-8').read(), scope)\n"
            "print(json.dumps({n: e[2].__doc__ for n, e in scope['zanbok_functions'].items()}))\n")
        plugin = next(self.home.glob(".gnumeric/*/plugins/zanbok/zanbok_gnumeric.py"))
        run = subprocess.run([sys.executable, "-c", script, str(plugin)], env=self.env,
                             capture_output=True, text=True, check=True)
        return json.loads(run.stdout)

    def recalc(self, name, rows):
        book = self.work / (name + ".gnumeric")
        out = self.work / (name + ".out.csv")
        book.write_text(workbook(rows), encoding="utf-8")
        self.ssconvert(name, ["--recalc", str(book), str(out)])
        return list(csv.reader(io.StringIO(out.read_text(encoding="utf-8"))))

    def ssconvert(self, name, args, cwd=None):
        # Through a Python that tells the peak memory of its child, ssconvert.
        run = subprocess.run([sys.executable, "-c", PEAK_OF_CHILD, "ssconvert", *args],
                             env=self.env, cwd=cwd, capture_output=True, text=True, timeout=120)
        run.returncode, self.peak_kb = map(int, run.stdout.split())
        if run.returncode != 0:
            sys.exit(f"ssconvert failed ({run.returncode}) on {name}:\n{run.stderr}")
        if "Traceback" in run.stderr or "Failed to load" in run.stderr:
            sys.exit(f"the plugin did not load for {name}:\n{run.stderr}")
        # What the plugin keeps of Gnumeric's at exit, Gnumeric tells.
        if "Leaking" in run.stderr:
            sys.exit(f"ssconvert reports leaks after {name}:\n{run.stderr}")

    def as_shown(self, name, sheet, command):
        """The output of a page's `ssconvert --recalc SHEET.csv OUT.csv`,
        run as shown on the page's CSV sheet, and of the same through the
        .gnumeric file that `ssconvert SHEET.csv SHEET.gnumeric` makes."""
        args = shlex.split(command)
        if len(args) != 4 or args[:2] != ["ssconvert", "--recalc"] or \
                not args[2].endswith(".csv") or not args[3].endswith(".csv"):
            sys.exit(f"{name}: a command other than ssconvert --recalc SHEET.csv OUT.csv")
        folder = self.work / name
        folder.mkdir()
        (folder / args[2]).write_text(sheet, encoding="utf-8")
        self.ssconvert(name, args[1:], cwd=folder)
        direct = (folder / args[3]).read_text(encoding="utf-8")
        book = args[2].removesuffix(".csv") + ".gnumeric"
        self.ssconvert(name, [args[2], book], cwd=folder)
        self.ssconvert(name, ["--recalc", book, "through-gnumeric.csv"], cwd=folder)
        return [list(csv.reader(io.StringIO(text))) for text in
                (direct, (folder / "through-gnumeric.csv").read_text(encoding="utf-8"))]


def calc(command, text, work, name):
    path = work / (name + ".csv")
    path.write_text(text, encoding="utf-8")
    out = subprocess.run([command, "calc", "--format", "csv", str(path)], check=True,
                         capture_output=True, text=True).stdout
    return list(csv.reader(io.StringIO(out)))


def main(argv):
    libraries, command, work = pathlib.Path(argv[1]), argv[2], pathlib.Path(argv[3])
    gnumeric = Gnumeric(libraries, work)
    names = ("AUTHOR LIST TRUNCATE C2F F2C C2I I2C M2K K2M F2M M2F K2P P2K L2G G2L MEDIAN RADIX "
             "CENTER").split()
    call = re.compile(r"=\s*(" + "|".join(names) + r")\(", re.I)
    failures, compared = [], 0
    sheets = [(n, (DATA / n).read_text(encoding="utf-8"))
              for n in ("functions.csv", "ranges.csv")] + [("conventions", CONVENTIONS),
                                                             ("slices", slices_sheet()),
                                                             ("large", "\n".join(
                                                                 ",".join(r) for r in LARGE))]
    for name, text in sheets:
        rows = list(csv.reader(io.StringIO(text)))
        want = calc(command, text, work, name.replace(".csv", ""))
        got = gnumeric.recalc(name.replace(".csv", ""), rows)
        if name == "large" and gnumeric.peak_kb > LARGE_PEAK_KB:
            failures.append(f"ssconvert over ranges the module does not read took "
                            f"{gnumeric.peak_kb} KB")
        for r, row in enumerate(rows):
            for c, field in enumerate(row):
                if not call.match(field):
                    continue
                w = want[r][c] if r < len(want) and c < len(want[r]) else ""
                g = got[r][c] if r < len(got) and c < len(got[r]) else ""
                expected = DIFFERENT.get((name, cell_name(r, c)))
                ok = error_name(g) == expected if expected is not None else same(w, g)
                compared += 1
                if not ok:
                    failures.append(f"{name} {cell_name(r, c)} {field}: zanbok calc {w!r}, "
                                    f"Gnumeric {g!r}" + (f" (expected {expected!r})"
                                                         if expected else ""))
    # The one way a double does not pass unchanged (docs/gnumeric.md): a decimal just
    # above the midpoint of two doubles, read into Gnumeric's long double
    # first, reaches the function as the lower double; zanbok calc reads it
    # as the upper one.
    near_midpoint = "1.00000000000000011102230246251565404236316680908203125000001"
    got = gnumeric.recalc("midpoint", [[near_midpoint, "=MEDIAN(A1;0)"]])
    want = calc(command, f"{near_midpoint},=MEDIAN(A1;0)\n", work, "midpoint")
    if (got[0][1], want[0][1]) != ("1", "1.0000000000000002"):
        failures.append(f"near a midpoint: Gnumeric {got[0][1]!r}, zanbok calc {want[0][1]!r}")
    # A refused call's cell carries the reason zanbok calc tells for it.
    got = gnumeric.recalc("reason", [["1", "=MEDIAN(A1:A2;5)"], ["2"]])
    sheet = work / "reason.csv"
    sheet.write_text("1\n2\n")
    told = subprocess.run([command, "eval", "--sheet", str(sheet), "MEDIAN(A1:A2, 5)"],
                          capture_output=True, text=True).stderr.removeprefix("zanbok: ").strip()
    if error_reason(got[0][1]) != told:
        failures.append(f"reason: Gnumeric shows {got[0][1]!r}, zanbok calc tells {told!r}")
    # What Gnumeric's function list shows: the formula and its rounded factor,
    # the units, MEDIAN's direction and that it does not sort.
    shown = gnumeric.function_help()
    for name, says in [("f2c", "(fahrenheit - 32) * 0.555"), ("f2c", "F2C(98.6) is 36.963, not 37"),
                       ("f2c", "@GNM_FUNC_HELP_ARG@fahrenheit:Degrees Fahrenheit"),
                       ("l2g", "Litres to US gallons: litres * 0.264"),
                       ("orderedmedian", "@GNM_FUNC_HELP_ARG@direction:0: down the range's first"),
                       ("orderedmedian", "neither sorts nor checks the order")]:
        compared += 1
        if says not in (shown.get(name) or ""):
            failures.append(f"Gnumeric's help of {name} does not say {says!r}: {shown.get(name)!r}")
    # The sheets of the README and docs/, as they show them.
    sheets_shown = 0
    for page in [SOURCE / "README.md", *sorted((SOURCE / "docs").glob("*.md"))]:
        text = page.read_text(encoding="utf-8")
        for n, example in enumerate(re.finditer(
                r"```csv\n(.*?)```\s*```\n\$ (ssconvert[^\n]*)\n(.*?)```", text, re.S)):
            shown = [row for row in csv.reader(io.StringIO(example.group(3)))]
            outputs = gnumeric.as_shown(f"{page.stem}{n}", example.group(1), example.group(2))
            compared += 1
            sheets_shown += 1
            for how, got in zip(("as shown", "through a .gnumeric file"), outputs):
                if got != shown:
                    failures.append(f"{page.name}, {how}: Gnumeric gives {got}, "
                                    f"the page shows {shown}")
    if not sheets_shown:
        failures.append("no page shows a sheet and its ssconvert output")
    return report(failures, f"{compared - len(failures)} passed, {len(failures)} failed")


def report(failures, summary):
    """The end of a Gnumeric test: each failure, the summary line, the status."""
    for f in failures:
        print("FAIL", f)
    print(summary)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
