"""Calc with the ZANBOK extension, end to end.

  calc_test.py install OXT ZANBOK_CMD WORKDIR   unopkg add as a user would, compute the
                                               function sheet, compare with `zanbok calc`,
                                               save it as .ods
  calc_test.py reload UNPACKED WORKDIR          a second profile opens the saved .ods and
                                               recomputes the same values
  calc_test.py bad-arguments UNPACKED           arguments Calc or the module refuse
  calc_test.py convert UNPACKED                 soffice --convert-to computes and exits cleanly
  calc_test.py other-directory UNPACKED OTHER   a ZANBOK.so whose directory differs from the
                                               one the add-in was built for gives #NAME?
  calc_test.py over-all-users OXT               the page's install where an older copy is
                                               installed for all users (as root, in a
                                               private root)
"""
import csv
import io
import json
import math
import os
import pwd
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
import time
import zipfile
from xml.sax.saxutils import escape, quoteattr

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'scripts'))
import office  # noqa: E402

# The function sheet, as the zanbok command reads it: every function on literal
# values, on cells and on ranges. Rows 1 to 8 hold data; formulas stand below.
DATA = [
    [1.15, -0.5, 12345.6789, 0.29, 1e300, 37, 212, -40],
    [1, 3, 5, 7, 9],
    ['Hello', '', 'x', 2.54, 100, 'Hi'],
    [10, 20, 30, 40],
    [20, 'text', 7],
    [30, '', 8],
    [40, 9, 9],
    [5, '=1/0', 7, '=RADIX(1,2)'],  # an error cell and a text from a formula
]
FORMULAS = [
    '=AUTHOR()', '=LIST()',
    '=TRUNCATE(A1,2)', '=TRUNCATE(B1,0)', '=TRUNCATE(C1,2)', '=TRUNCATE(D1,2)',
    '=TRUNCATE(E1,10)', '=TRUNCATE(3.14159,2)', '=TRUNCATE(-2.71828,3)', '=TRUNCATE(1.5,309)',
    '=TRUNCATE(123.456,-3)', '=TRUNCATE(-0.00001,4)', '=TRUNCATE(1.15,A2)', '=TRUNCATE(E4,-1)',
    '=C2F(F1)', '=C2F(1)', '=C2F(100)', '=C2F(32)', '=C2F(H1)',
    '=F2C(G1)', '=F2C(212.0001)', '=F2C(98.6)', '=F2C(0)',
    '=C2I(D3)', '=C2I(1)', '=I2C(100)', '=I2C(12)', '=M2K(E3)', '=M2K(0.62137)',
    '=K2M(-1)', '=K2M(1.609344)', '=F2M(-10)', '=F2M(1)', '=M2F(0.3048)', '=M2F(E3)',
    '=K2P(100)', '=K2P(1)', '=P2K(50)', '=P2K(2.205)', '=L2G(3.785)', '=L2G(E3)',
    '=G2L(100)', '=G2L(1)',
    '=MEDIAN(A2:E2,1)', '=MEDIAN(A4:A7,0)', '=MEDIAN(A2:D2,1)', '=MEDIAN(A4:C7,0)',
    '=MEDIAN(A4:C7,1)', '=MEDIAN(A2:E2,0)', '=MEDIAN(A1,0)', '=MEDIAN(A4:A7,2)',
    '=MEDIAN(B5:B7,0)', '=MEDIAN(C4:C7,0)',
    '=RADIX(255,16)', '=RADIX(-1,16)', '=RADIX(-32768,10)', '=RADIX(-1,2)', '=RADIX(32767,36)',
    '=RADIX(0,7)', '=RADIX(5,37)', '=RADIX(A4,2)', '=RADIX(-100,B2)',
    '=CENTER("Hello",A1:C1)', '=CENTER("Hi",A1,20)', '=CENTER("Hi",A1:C1,5)',
    '=CENTER("x",A1:B1,300)', '=CENTER("Hello",A1:A2)', '=CENTER("Hi",A1:B1,40000)',
    '=CENTER("Hi",A1:B1,-3)', '=CENTER("Grüße",A1:B1)', '=CENTER("%s",A1:B1)' % ('ab' * 150), '=CENTER("a",A1:B1,3,4)',
    '=CENTER("a",A1:B1,"w")',
    # A range where one value belongs: the cell in the formula's own column.
    '=TRUNCATE(A1:B1,2)', '=C2F(A1:A2)', '=RADIX(A4:C4,16)',
    # Ranges that hold an error cell, a text from a formula, empty cells.
    '=MEDIAN(A8:C8,1)', '=MEDIAN(A8:D8,1)', '=MEDIAN(B7:B8,0)', '=MEDIAN(A4:D8,0)',
    '=MEDIAN(A1:A8,0)', '=MEDIAN(B1:B8,0)', '=MEDIAN(C4:C8,0)', '=CENTER("x",A8:D8)',
    '=CENTER("x",B8)', '=C2F(B8)', '=TRUNCATE(B8,1)', '=RADIX(D8,10)',
]
FIRST_FORMULA_ROW = len(DATA) + 1

# How Calc passes arguments, and arguments refused by Calc or the module: what
# each cell must show, an error code or a text.
BAD = [
    # A one-cell reference gives its value where a value is wanted, as every
    # Calc user expects; the zanbok command hands the module a range there.
    ('=CENTER(A3;A1:B1)', ('text', ' ' * 12 + 'Hello')),
    ('=CENTER("Hi";A1:B1;E3)', ('text', ' ' * 49 + 'Hi')),
    ('=CENTER(A3:B3;A1:B1)', ('text', ' ' * 12 + 'Hello')),  # A3:B3 met in column A
    ('=CENTER(A1:A2;A1:B1)', ('error', 519)),       # A1:A2 meets neither row nor column
    ('=TRUNCATE("abc";2)', ('error', 519)),         # a text where a number belongs
    # Calc reads a text as a number as its locale would, where zanbok gives #VALUE!.
    ('=C2F("1,500")', ('value', 2732.0)),
    ('=C2F("50%")', ('value', 32.8999)),
    ('=C2F("2024-01-01")', ('value', 81557.6)),
    ('=C2F("1e400")', ('error', 503)),
    # Of several error arguments: one Calc computes first, else the last one.
    ('=TRUNCATE(1/0;A3)', ('error', 532)),
    ('=TRUNCATE(B8;A3)', ('error', 519)),
    ('=TRUNCATE(B1:C1;2)', ('error', 519)),         # a range that meets neither
    ('=C2F(A3)', ('error', 519)),                   # a cell holding a text
    ('=TRUNCATE(1.5;40000)', ('error', 503)),       # an int beyond 16 bits, not wrapped
    ('=RADIX(40000;16)', ('error', 503)),
    ('=RADIX(1;-32769)', ('error', 503)),
    ('=TRUNCATE(1)', ('error', 504)),               # too few arguments: Calc refuses
    ('=TRUNCATE(1;2;3)', ('error', 504)),           # too many: likewise
    ('=AUTHOR(1)', ('error', 504)),
    # A number literal past the double range or below its normal numbers:
    # Calc's own invalid argument, where zanbok gives #NUM! and 32.
    ('=C2F(1e400)', ('error', 502)),
    ('=C2F(1e-310)', ('error', 502)),
    ('=ORDEREDMEDIAN(A4:A7;2)', ('error', 502)),    # the module's own error value
    ('=ORDEREDMEDIAN(B1:B70000;0)', ('error', 524)),  # more rows than 16 bits count
    ('=ORDEREDMEDIAN(A1:B1;"x")', ('error', 519)),
    # A value where a range belongs: Calc hands an add-in only references there.
    ('=ORDEREDMEDIAN(7;0)', ('error', 504)),
    ('=CENTER("a";7)', ('error', 504)),
    ('=CENTER("a")', ('error', 504)),               # Calc refuses: parameter list error
    ('=CENTER()', ('error', 504)),
    # A text the module cannot take (a NUL, a lone surrogate, more than 32767
    # bytes) is #VALUE!, as the C interface refuses it, never cut or changed.
    ('=CENTER("a"&CHAR(0)&"b";A1:B1;7)', ('error', 519)),
    ('=CENTER("a"&UNICHAR(55296);A1:B1;5)', ('error', 519)),
    ('=CENTER(UNICHAR(56320)&"x";A1:B1;4)', ('error', 519)),
    ('=CENTER(REPT("x";32768);A1:B1)', ('error', 519)),
    ('=CENTER("Hi";A1:B1;"1"&CHAR(0))', ('error', 519)),
    ('=CENTER(REPT("é";16383)&"x";A1:B1;3)', ('text', 'é' * 127)),  # 32767 bytes: taken
    ('=CENTER("a";A1:B1;3;4)', ('text', 'Too Many/Few Args')),
    ('=CENTER("a";A1:B1;"w")', ('text', 'Wrong Args/Arg Order')),
    ('=RADIX(1/0;10)', ('error', 532)),             # Calc's own error reaches no call
    ('=CENTER("Hi";A8:C8;B8)', ('error', 532)),     # an error cell as the width: likewise
    ('=CENTER("Hi";A1:B1;A8:C8)', ('error', 504)),  # a width range with an error cell
    # A range that holds the formula's own cell ({row}): Calc sees no cycle;
    # the cell, read while Calc computes it, reads as an error.
    ('=ORDEREDMEDIAN(A{row};0)', ('error', 502)),
    ('=CENTER("a";A{row})', ('text', ' ' * 7 + 'a')),
]

# Formula cells in a range are computed as the module reads them: one it
# does not read may refer to the calling cell with no cycle (MEDIAN of three
# rows reads the middle one, CENTER only the range's width); one it reads that
# refers to the calling cell is a cycle, Err:522 there and the module's ERR
# in the caller; a read cell that calls ZANBOK computes first. Each case is a
# sheet of its own: its cells, and what some of them must show.
READS = [
    ({'A1': '=ORDEREDMEDIAN(C1:C3;0)', 'C1': '=A1', 'C2': 7, 'C3': '=A1*2'},
     {'A1': ('value', 7.0), 'C1': ('value', 7.0), 'C3': ('value', 14.0)}),
    ({'A1': '=CENTER("x";C1:D1)', 'C1': '=TRUNCATE(A2;0)', 'A2': '=LEN(A1)', 'D1': 5},
     {'A1': ('text', ' ' * 14 + 'x'), 'C1': ('value', 15.0), 'A2': ('value', 15.0)}),
    ({'A1': '=ORDEREDMEDIAN(C1:C3;0)', 'C1': 1, 'C2': '=A1+1', 'C3': 8},
     {'A1': ('error', 502), 'C2': ('error', 522)}),
    ({'A1': '=ORDEREDMEDIAN(C1:C4;0)', 'C2': '=C2F(0)', 'C3': '=C2F(100)'},
     {'A1': ('value', 122.0), 'C2': ('value', 32.0), 'C3': ('value', 212.0)}),
    ({'A1': '=ORDEREDMEDIAN(C1:C3;0)', 'C2': '=ORDEREDMEDIAN(E1:E3;0)', 'E2': '=C2F(A3)'},
     {'A1': ('value', 32.0), 'C2': ('value', 32.0), 'E2': ('value', 32.0)}),
]


# Numbers in a CSV file that Calc opens: a number below the smallest normal
# double is a text in Calc's import, 0 to the module; zanbok reads it as
# the number. Each field in row 1, and below it formulas with what they show.
CSV_READ = [
    ('1e-310', [('=ORDEREDMEDIAN(A1;0)', ('value', 0.0)), ('=C2F(A1)', ('value', 32.0)),
                ('=ISTEXT(A1)', ('value', 1.0))]),
    ('2.5e-308', [('=ORDEREDMEDIAN(B1;0)', ('value', 2.5e-308))]),
    ('1e400', [('=C2F(C1)', ('error', 503)), ('=ORDEREDMEDIAN(C1;0)', ('value', 0.0))]),
]


def cell_at(sheet, name):
    m = re.fullmatch(r'([A-Z])(\d+)', name)
    return sheet.getCellByPosition(ord(m.group(1)) - ord('A'), int(m.group(2)) - 1)


# Ranges of every size, on a sheet of their own so that no range holds its
# formula: what each must give, computed while soffice's memory is watched.
# None: the value `zanbok calc` gives for the same formula on the data sheet.
HUGE = [
    ('=ORDEREDMEDIAN($Data.A1:XFD1048576;0)', ('error', 524)),   # the whole sheet
    ('=ORDEREDMEDIAN($Data.A:A;0)', ('error', 524)),             # a whole column
    ('=ORDEREDMEDIAN($Data.A:XFD;1)', ('error', 524)),
    ('=CENTER("x";$Data.A1:XFD1048576)', ('error', 524)),
    ('=ORDEREDMEDIAN($Data.1:1;1)', '=MEDIAN(A1:XFD1,1)'),       # a whole row
    ('=ORDEREDMEDIAN($Data.2:2;1)', '=MEDIAN(A2:XFD2,1)'),
    ('=ORDEREDMEDIAN($Data.A1:A65535;0)', '=MEDIAN(A1:A65535,0)'),  # the most rows counted
    ('=ORDEREDMEDIAN($Data.A1:XFD65535;0)', '=MEDIAN(A1:XFD65535,0)'),
    ('=CENTER("x";$Data.1:1)', '=CENTER("x",A1:XFD1)'),
    ('=CENTER("x";$Data.A:A)', ('error', 524)),
    ('=CENTER("x";$Data.A:XFD)', ('error', 524)),
    ('=CENTER("x";$Data.1:3)', '=CENTER("x",A1:XFD3)'),
    ('=ORDEREDMEDIAN($Data.1:3;0)', '=MEDIAN(A1:XFD3,0)'),
    # CENTER's width, whose values Calc builds before the call: a whole
    # column or row; a whole sheet there would take more memory than any
    # machine has, and soffice with it (see docs/calc.md).
    ('=CENTER("x";$Data.A1:B1;$Data.A:A)', ('error', 524)),
    ('=CENTER("x";$Data.A1:B1;$Data.1:1)', ('text', 'Wrong Args/Arg Order')),
]
# What soffice may grow to while it computes them.
HUGE_PEAK_LIMIT = 1 << 30

# The Function Wizard's view of each function: its arguments, and which are
# optional (only CENTER's width, as only the module's list is optional).
WIZARD = {
    'AUTHOR': [], 'LIST': [], 'TRUNCATE': ['number', 'places'],
    'C2F': ['celsius'], 'F2C': ['fahrenheit'], 'C2I': ['centimetres'], 'I2C': ['inches'],
    'M2K': ['miles'], 'K2M': ['kilometres'], 'F2M': ['feet'], 'M2F': ['metres'],
    'K2P': ['kilograms'], 'P2K': ['pounds'], 'L2G': ['litres'], 'G2L': ['gallons'],
    'ORDEREDMEDIAN': ['range', 'direction'], 'RADIX': ['value', 'radix'],
    'CENTER': ['text', 'range', 'width'],
}
# What the wizard's descriptions must say: the formula and its rounded
# factor, the units, and that MEDIAN does not sort (its direction argument's
# words among them).
WIZARD_SAYS = [
    ('F2C', '(fahrenheit - 32) * 0.555'), ('F2C', 'F2C(98.6) is 36.963, not 37'),
    ('F2C', '212 gives exactly 100'), ('M2K', 'Miles to kilometres'),
    ('ORDEREDMEDIAN', 'neither sorts nor checks the order'),
    ('ORDEREDMEDIAN', 'direction: 0: down the range'),
]
OPTIONAL = {('CENTER', 'width')}
ADDIN_CATEGORY = 11  # com.sun.star.sheet.FunctionCategory.ADDIN


def cell_xml(value):
    if isinstance(value, bool):
        return ('<table:table-cell office:value-type="boolean" office:boolean-value="%s"/>'
                % ('true' if value else 'false'))
    if value == '' or value is None:
        return '<table:table-cell/>'
    if isinstance(value, str) and value.startswith('='):
        return '<table:table-cell table:formula=%s/>' % quoteattr(office.calc_formula(value, odf=True))
    if isinstance(value, str):
        return '<table:table-cell office:value-type="string"><text:p>%s</text:p></table:table-cell>' % escape(value)
    return '<table:table-cell office:value-type="float" office:value="%r"/>' % float(value)


def write_fods(path, rows):
    with open(path, 'w', encoding='utf-8') as f:
        f.write('<?xml version="1.0" encoding="UTF-8"?>\n'
                '<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"'
                ' xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0"'
                ' xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"'
                ' xmlns:of="urn:oasis:names:tc:opendocument:xmlns:of:1.2" office:version="1.3"'
                ' office:mimetype="application/vnd.oasis.opendocument.spreadsheet">\n'
                '<office:body><office:spreadsheet><table:table table:name="Functions">\n')
        for row in rows:
            f.write('<table:table-row>%s</table:table-row>\n' % ''.join(cell_xml(v) for v in row))
        f.write('</table:table></office:spreadsheet></office:body></office:document>\n')


def sheet_rows():
    return [list(r) for r in DATA] + [[f] for f in FORMULAS]


def csv_text(rows):
    out = io.StringIO()
    w = csv.writer(out, lineterminator='\n')
    for row in rows:
        w.writerow([('TRUE' if v else 'FALSE') if isinstance(v, bool)
                    else '%r' % float(v) if isinstance(v, (int, float)) else v for v in row])
    return out.getvalue()


def zanbok_results(zanbok, rows):
    """What the zanbok command computes for the sheet, per formula row."""
    done = subprocess.run([zanbok, 'calc', '--format', 'csv', '-'], input=csv_text(rows),
                          capture_output=True, text=True, encoding='utf-8', timeout=60)
    if done.returncode != 0:
        raise RuntimeError('zanbok calc failed: ' + done.stderr)
    out = list(csv.reader(io.StringIO(done.stdout)))
    return [out[FIRST_FORMULA_ROW - 1 + i][0] for i in range(len(FORMULAS))]


def same(expected_text, result):
    kind, got = result
    if expected_text in office.ERRORS:
        return kind == 'error' and got == office.ERRORS[expected_text]
    if kind == 'text':
        return got == expected_text
    if kind == 'value':
        try:
            want = float(expected_text)
        except ValueError:
            return False
        # zanbok shows a negative zero as 0, so zeros agree by value alone.
        return want == got and (want == 0 or math.copysign(1, want) == math.copysign(1, got))
    return False


def read_results(doc):
    sheet = doc.Sheets.getByIndex(0)
    return [office.cell_result(sheet.getCellByPosition(0, FIRST_FORMULA_ROW - 1 + i))
            for i in range(len(FORMULAS))]


def check(failures, label, ok, detail):
    if not ok:
        failures.append('%s: %s' % (label, detail))


nobody_home = office.nobody_home


def error_name_faults(zanbok):
    """office.ERRORS names error values as the add-in layer's one table does
    (zanbok_error_name of the C interface beside the command)."""
    import ctypes
    lib = ctypes.CDLL(os.path.join(os.path.dirname(zanbok), 'libzanbok.so'))
    lib.zanbok_error_name.restype = ctypes.c_char_p
    names, code = set(), 1
    while (name := lib.zanbok_error_name(code)) is not None:
        names.add(name.decode())
        code += 1
    return ['office.ERRORS names %s, which is no error value of the add-in layer' % n
            for n in sorted(set(office.ERRORS) - names)]


def install(oxt, zanbok, workdir):
    os.makedirs(workdir, exist_ok=True)
    if faults := error_name_faults(zanbok):
        for f in faults:
            print('FAIL', f)
        return 1
    home = nobody_home()
    try:
        return install_in(home, oxt, zanbok, workdir)
    finally:
        shutil.rmtree(home, ignore_errors=True)


def package_faults(oxt):
    """What a person's Extension Manager needs to find in the package."""
    faults = []
    with zipfile.ZipFile(oxt) as z:
        names = set(z.namelist())
        for name in ['META-INF/manifest.xml', 'description.xml', 'zanbok.components', 'zanbok.rdb',
                     'libzanbok_calc.so', 'ZANBOK.so']:
            if name not in names:
                faults.append('zanbok.oxt lacks ' + name)
        if 'description.xml' in names:
            description = z.read('description.xml').decode()
            for tag in ['<identifier value=', '<version value=', '<display-name>', '<publisher>']:
                if tag not in description:
                    faults.append('description.xml lacks ' + tag)
    return faults


readme_commands = office.readme_commands
user_profile = office.user_profile
as_user = office.as_user


# The states a user's profile may be in before the page's install, as the
# lines the user ran before it, each with whether it must succeed. 'calc' is
# a start of Calc that opens a sheet, which takes up the extensions installed
# for all users (--terminate_after_init ends before it does).
PROFILE_STATES = {
    'never': [],
    'started': [('soffice --headless --terminate_after_init', True)],
    # A bare add before the first start, which the start then unregisters.
    'broken': [('unopkg add PACKAGE', True), ('soffice --headless --terminate_after_init', True)],
    # Then a second bare add, refused as the extension is there.
    'refused': [('unopkg add PACKAGE', True), ('soffice --headless --terminate_after_init', True),
                ('unopkg add PACKAGE', False)],
    'used': [('calc', True)],
}


def readme_install(home, package, state):
    """The extension installed as Calc's page says, by the user with `home`,
    into a profile in `state` (PROFILE_STATES). None, or what failed."""
    steps = [(line.replace('PACKAGE', shlex.quote(package)), must) for line, must in
             PROFILE_STATES[state]]
    steps += [(line, True) for line in readme_commands('calc-install', package)]
    for step, must in steps:
        if step == 'calc':
            with office.Office(profile=user_profile(home), home=home) as lo:
                lo.new().close(True)
            continue
        done = as_user(home, step)
        if must and done.returncode != 0:
            return '%s failed (%r): %s %s' % (step, done.returncode, done.stdout, done.stderr)
    return None


def loaded_addins(lo):
    """The files of the add-in's library that the soffice of `lo` has loaded."""
    files = set()
    for pid in filter(str.isdigit, os.listdir('/proc')):
        try:
            with open('/proc/%s/stat' % pid) as f:
                group = int(f.read().rsplit(')', 1)[1].split()[2])
            if group != lo.pid:
                continue
            with open('/proc/%s/maps' % pid) as f:
                files |= {line.split(None, 5)[5].strip() for line in f
                          if line.rstrip().endswith('/libzanbok_calc.so')}
        except (OSError, IndexError, ValueError):
            pass  # a process that ended meanwhile
    return files


def computes(home, label, failures, starts=2, own=False):
    """Whether the functions compute in Calc started afresh by the user with
    `home`, on each of `starts` starts; with `own`, by the user's own copy of
    the extension, not one installed for all users."""
    for start in range(starts):
        with office.Office(profile=user_profile(home), home=home) as lo:
            doc = lo.new()
            sheet = doc.Sheets.getByIndex(0)
            sheet.getCellByPosition(0, 0).setValue(100)
            sheet.getCellByPosition(1, 0).setFormula('=C2F(A1)')
            sheet.getCellByPosition(2, 0).setFormula('=CENTER("Hi";A1:B1)')
            doc.calculateAll()
            got = [office.cell_result(sheet.getCellByPosition(c, 0)) for c in (1, 2)]
            loaded = loaded_addins(lo)
            doc.close(True)
        check(failures, '%s, start %d' % (label, start + 1),
              got == [('value', 212.0), ('text', ' ' * 13 + 'Hi')], 'gives %r' % (got,))
        if own:
            check(failures, '%s, start %d' % (label, start + 1),
                  len(loaded) == 1 and all(f.startswith(home + '/') for f in loaded),
                  'the add-in loaded is %r, not the user\'s own' % (sorted(loaded),))
        check_exit(failures, lo)


def readme(oxt, state):
    """The page's install on a profile in `state`, then fresh starts."""
    home = nobody_home()
    try:
        package = os.path.join(home, 'zanbok.oxt')
        shutil.copy(oxt, package)
        failures = []
        why = readme_install(home, package, state)
        if why:
            failures.append(why)
        else:
            computes(home, 'documented install, profile ' + state, failures)
        return report(failures, 'documented install on a profile ' + state)
    finally:
        shutil.rmtree(home, ignore_errors=True)


def unopkg_as_root(args, scratch):
    """unopkg as the administrator, with a profile of its own for the run,
    never root's."""
    return office.run([os.path.join(office.OFFICE, 'unopkg')] + args
                      + ['-env:UserInstallation=' + office.file_url(os.path.join(scratch, 'root'))],
                      dict(os.environ, HOME=scratch), 180)


SKIPPED = 77  # ctest's SKIP_RETURN_CODE for these tests


def not_for_all_users():
    """Why the extension may not be installed for all users here, or None:
    unopkg writes for every user under /var and LibreOffice's folders in /usr
    and /etc, so only where those are private to the test
    (tests/install/in_private_root.sh, as ctest runs it) and the machine's
    LibreOffice never sees it."""
    if os.getuid() != 0:
        return 'it needs root'
    private = os.environ.get('ZANBOK_PRIVATE_ROOT', '').split()
    for folder in ('/usr', '/var', '/etc'):
        if folder not in private:
            return '%s is not private to the test (run it through in_private_root.sh)' % folder
    return None


def installed_for_all_users(scratch):
    """How the extension is installed for all users (shared or bundled)
    already, or None: not ours to change, and it would answer for ours."""
    for where in ('--shared', '--bundled'):
        if 'org.zanbok.calc' in unopkg_as_root(['list', where], scratch).stdout:
            return 'org.zanbok.calc is installed %s here' % where
    if os.path.exists(BUNDLED):
        return BUNDLED + ' is there'
    return None


# Where the Debian package puts the extension unpacked, for every user.
BUNDLED = os.path.normpath(os.path.join(office.OFFICE, '..', 'share', 'extensions', 'zanbok'))


def for_all_users(label, prefix, run):
    """run(scratch, failures) where an install for all users may be tried
    (not_for_all_users) and none is there already (installed_for_all_users),
    in a scratch folder of its own that is taken out afterwards; skipped
    otherwise, with why."""
    why = not_for_all_users()
    if why:
        print(label + ': skipped, ' + why)
        return SKIPPED
    failures = []
    scratch = tempfile.mkdtemp(prefix=prefix)
    os.chmod(scratch, 0o755)
    try:
        why = installed_for_all_users(scratch)
        if why:
            print(label + ': skipped, ' + why)
            return SKIPPED
        run(scratch, failures)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    return report(failures, label)


def shared(oxt):
    """The page's install for every user, as root; users whose profiles
    were never started and were started compute with it. Taken out again
    afterwards, whatever happened; only where not_for_all_users allows."""
    def run(scratch, failures):
        homes = [nobody_home(), nobody_home()]
        added = False
        try:
            package = os.path.join(scratch, 'zanbok.oxt')
            shutil.copy(oxt, package)
            done = as_user(homes[1], 'soffice --headless --terminate_after_init')
            check(failures, 'first start', done.returncode == 0, done.stderr)
            for line in readme_commands('calc-install-shared', package):
                added = True
                done = office.run(['sh', '-c', line + ' -env:UserInstallation=' +
                                   office.file_url(os.path.join(scratch, 'root'))],
                                  dict(os.environ, HOME=scratch), 180)
                check(failures, line, done.returncode == 0, '%s %s' % (done.stdout, done.stderr))
            if not failures:
                computes(homes[0], 'all users, profile never started', failures)
                computes(homes[1], 'all users, profile started', failures, starts=1)
        finally:
            if added:
                removed = unopkg_as_root(['remove', '--shared', 'org.zanbok.calc'], scratch)
                after = unopkg_as_root(['list', '--shared'], scratch)
                check(failures, 'unopkg remove --shared', 'org.zanbok.calc' not in after.stdout,
                      removed.stderr)
            for home in homes:
                shutil.rmtree(home, ignore_errors=True)
    return for_all_users('shared install', 'zanbok-calc-shared-', run)


# A copy of the extension for all users, older than the user's, and the state
# of the user's profile when the user then installs as the page says: the
# user's own copy must be the one that computes.
OVER_ALL_USERS = [
    ('shared', 'used'),     # unopkg add --shared; the user has used Calc since
    ('shared', 'refused'),  # and the user's profile broken by bare adds
    ('bundled', 'used'),    # the Debian package's copy
]


def older_build(oxt, path):
    """The package as an older build of it: the same files, a lower version."""
    with zipfile.ZipFile(oxt) as old, zipfile.ZipFile(path, 'w', zipfile.ZIP_DEFLATED) as new:
        for item in old.infolist():
            data = old.read(item)
            if item.filename == 'description.xml':
                data = re.sub(rb'<version value="[^"]*"', b'<version value="0.0.1"', data)
            new.writestr(item, data)


def over_all_users(oxt):
    """The page's install by a user where an older copy of the extension is
    installed for all users (OVER_ALL_USERS); only where not_for_all_users
    allows. Each copy for all users is taken out again afterwards."""
    def run(scratch, failures):
        older = os.path.join(scratch, 'zanbok-older.oxt')
        older_build(oxt, older)
        for where, state in OVER_ALL_USERS:
            label = 'over a %s copy, profile %s' % (where, state)
            if where == 'shared':
                done = unopkg_as_root(['add', '--shared', older], scratch)
                check(failures, label + ': unopkg add --shared', done.returncode == 0, done.stderr)
            else:
                with zipfile.ZipFile(older) as z:
                    z.extractall(BUNDLED)
            home = nobody_home()
            try:
                package = os.path.join(home, 'zanbok.oxt')
                shutil.copy(oxt, package)
                why = readme_install(home, package, state)
                check(failures, label, why is None, why)
                if why is None:
                    computes(home, label, failures, starts=1, own=True)
            finally:
                shutil.rmtree(home, ignore_errors=True)
                if where == 'shared':
                    unopkg_as_root(['remove', '--shared', 'org.zanbok.calc'], scratch)
                else:
                    shutil.rmtree(BUNDLED, ignore_errors=True)
    return for_all_users('install over a copy for all users', 'zanbok-calc-over-', run)


def install_in(home, oxt, zanbok, workdir):
    faults = package_faults(oxt)
    if faults:
        return report(faults, 'package')
    package = os.path.join(home, 'zanbok.oxt')
    shutil.copy(oxt, package)
    profile = user_profile(home)
    start = time.monotonic()
    # As Calc's page says, on a profile never started.
    why = readme_install(home, package, 'never')
    print('documented install: %.1f s' % (time.monotonic() - start))
    if why:
        print(why)
        return 1

    rows = sheet_rows()
    fods = os.path.join(home, 'functions.fods')  # where its user can read it
    write_fods(fods, rows)
    expected = zanbok_results(zanbok, rows)
    failures = []
    with office.Office(profile=profile, home=home) as lo:
        doc = lo.load(fods)
        doc.calculateAll()
        results = read_results(doc)
        for formula, want, got in zip(FORMULAS, expected, results):
            check(failures, formula, same(want, got), 'zanbok calc gives %r, Calc %r' % (want, got))
        ods = os.path.join(home, 'functions.ods')
        lo.store(doc, ods, 'calc8')
        doc.close(True)
    check_exit(failures, lo)
    shutil.copy(ods, os.path.join(workdir, 'functions.ods'))
    with open(os.path.join(workdir, 'functions.json'), 'w') as f:
        json.dump(results, f)
    return report(failures, 'install')


def reload(unpacked, workdir):
    ods = os.path.join(workdir, 'functions.ods')
    with open(os.path.join(workdir, 'functions.json')) as f:
        saved = [tuple(r) for r in json.load(f)]
    failures = []
    # The file names each function by the add-in's name, never by a name only
    # this machine would know.
    with zipfile.ZipFile(ods) as z:
        content = z.read('content.xml').decode()
    for name in ['AUTHOR', 'LIST', 'TRUNCATE', 'C2F', 'F2C', 'C2I', 'I2C', 'M2K', 'K2M', 'F2M',
                 'M2F', 'K2P', 'P2K', 'L2G', 'G2L', 'ORDEREDMEDIAN', 'RADIX', 'CENTER']:
        check(failures, name, 'of:=' + office.PREFIX + name + '(' in content
              or office.PREFIX + name + '(' in content, 'not named in content.xml')
    check(failures, 'content.xml', '#NAME?' not in content, 'holds #NAME?')
    # A second profile, as on another machine with the extension.
    with office.Office(registered=unpacked) as lo:
        doc = lo.load(ods)
        doc.calculateAll()
        again = read_results(doc)
        doc.close(True)
    check_exit(failures, lo)
    for formula, before, after in zip(FORMULAS, saved, again):
        check(failures, formula, before == after, 'saved %r, recomputed %r' % (before, after))
    return report(failures, 'reload')


def bad_arguments(unpacked):
    failures = []
    with office.Office(registered=unpacked) as lo:
        doc = lo.new()
        sheet = doc.Sheets.getByIndex(0)
        fill(sheet, DATA)
        for i, (formula, _) in enumerate(BAD):
            sheet.getCellByPosition(0, FIRST_FORMULA_ROW - 1 + i).setFormula(
                formula.format(row=FIRST_FORMULA_ROW + i))
        doc.calculateAll()
        for i, (formula, want) in enumerate(BAD):
            got = office.cell_result(sheet.getCellByPosition(0, FIRST_FORMULA_ROW - 1 + i))
            check(failures, formula, got == want, 'want %r, got %r' % (want, got))
        doc.close(True)
        with tempfile.TemporaryDirectory(prefix='zanbok-csv-') as tmp:
            path = os.path.join(tmp, 'numbers.csv')
            with open(path, 'w') as f:
                f.write(','.join(field for field, _ in CSV_READ) + '\n')
            doc = lo.load(path)
            sheet = doc.Sheets.getByIndex(0)
            for c, (field, formulas) in enumerate(CSV_READ):
                for r, (formula, _) in enumerate(formulas):
                    sheet.getCellByPosition(c, r + 1).setFormula(formula)
            doc.calculateAll()
            for c, (field, formulas) in enumerate(CSV_READ):
                for r, (formula, want) in enumerate(formulas):
                    got = office.cell_result(sheet.getCellByPosition(c, r + 1))
                    check(failures, '%s with %s read from a CSV file' % (formula, field),
                          got == want, 'want %r, got %r' % (want, got))
            doc.close(True)
        for cells, wants in READS:
            doc = lo.new()
            sheet = doc.Sheets.getByIndex(0)
            for name, v in cells.items():
                fill_cell(cell_at(sheet, name), v)
            doc.calculateAll()
            for name, want in wants.items():
                got = office.cell_result(cell_at(sheet, name))
                check(failures, '%s of %r' % (name, cells), got == want,
                      'want %r, got %r' % (want, got))
            doc.close(True)
    check_exit(failures, lo)
    return report(failures, 'bad arguments')


# Random sheets: data in A1:H40 of every kind a cell can hold, and ZANBOK
# calls in J1:N40 on literals, cells, ranges and ranges read as one value.
RANDOM_ROWS, DATA_COLS, FORMULA_COLS = 40, 8, 5
RANDOM_SHEETS = range(1, 21)  # each number starts the generator of one sheet


def col_name(c):
    return chr(ord('A') + c)


def random_data(rng):
    def one():
        kind = rng.randrange(9)
        if kind <= 2:  # the largest doubles, a negative zero, ints past 16 bits
            return rng.choice([0, 1, -1, 2, 10, 16, 37.5, -40, 212, 0.1, 1e300, -32768, 32767,
                               40000, round(rng.uniform(-1000, 1000), rng.randrange(6)),
                               -0.0, 1.7976931348623157e308, -1.7976931348623157e308, 1e-300,
                               32767.99, -32768.5])
        if kind == 3:
            return rng.choice(['abc', 'Hello', 'x y', 'Grüße', 'Ünïcødé ✓ 日本', 'x' * 300])
        if kind == 4:
            return ''
        if kind == 5:
            return rng.choice([True, False])
        if kind == 6:  # error cells of every kind a formula gives in both, an empty text
            # (their ranges lie in column I, which is empty: no cell reads itself)
            return rng.choice(['=1/0', '=C2F("x")', '=MEDIAN(I1:I2,5)', '=NOSUCH(1)',
                               '=RADIX(40000,16)', '=MEDIAN(I1:I70000,0)', '=""'])
        if kind == 7:  # texts made by formulas, one that reads as a number
            return rng.choice(['=RADIX(5,2)', '=CENTER("a",I1)', '=AUTHOR()'])
        return rng.randrange(-5, 40)
    return [[one() for _ in range(DATA_COLS)] for _ in range(RANDOM_ROWS)]


def random_formula(rng, row):
    """One call, for the cell in `row` (1-based) of the formula columns."""
    def cell():
        return '%s%d' % (col_name(rng.randrange(DATA_COLS)), rng.randrange(1, RANDOM_ROWS + 1))

    def area():
        c1, r1 = rng.randrange(DATA_COLS), rng.randrange(1, RANDOM_ROWS + 1)
        shape = rng.randrange(4)
        c2 = c1 if shape == 0 else min(DATA_COLS - 1, c1 + rng.randrange(1, 4))
        r2 = r1 if shape == 1 else min(RANDOM_ROWS, r1 + rng.randrange(1, 8))
        if shape == 3:  # one that holds the formula's own row
            r1, r2 = max(1, row - rng.randrange(3)), min(RANDOM_ROWS, row + rng.randrange(3))
        return '%s%d:%s%d' % (col_name(c1), r1, col_name(c2), r2)

    def number():
        kind = rng.randrange(6)
        if kind == 0:
            return rng.choice(['2', '-1.5', '0', '100', '16', '"abc"', 'TRUE', '1/0'])
        if kind <= 3:
            return cell()
        if kind == 4:  # a column read as one value: the cell in the formula's row
            c = col_name(rng.randrange(DATA_COLS))
            return '%s%d:%s%d' % (c, max(1, row - rng.randrange(4)), c,
                                  min(RANDOM_ROWS, row + rng.randrange(4)))
        return area()

    # The call, and its arguments that Calc converts to numbers itself.
    name = rng.choice(['TRUNCATE', 'C2F', 'F2C', 'K2M', 'MEDIAN', 'RADIX', 'CENTER'])
    if name == 'TRUNCATE':
        args = [number(), rng.choice(['0', '2', '-1', cell()])]
        return '=TRUNCATE(%s,%s)' % tuple(args), args
    if name == 'MEDIAN':
        order = rng.choice(['0', '1', '0', '1', '2', cell()])
        return '=MEDIAN(%s,%s)' % (area() if rng.randrange(4) else cell(), order), [order]
    if name == 'RADIX':
        args = [number(), rng.choice(['2', '16', '36', '10', cell()])]
        return '=RADIX(%s,%s)' % tuple(args), args
    if name == 'CENTER':
        width = rng.choice(['', '', ',20', ',3', ',-2'])
        return '=CENTER("%s",%s%s)' % (rng.choice(['Hi', 'x', 'Grüße']),
                                       area() if rng.randrange(3) else cell(), width), []
    arg = number()
    return '=%s(%s)' % (name, arg), [arg]


PROBES = DATA_COLS + 1 + FORMULA_COLS  # the first column of the probes


# An argument that Calc hands over as written: a cell, a range, a literal.
AS_WRITTEN = re.compile(r'[A-Z]+\d+(:[A-Z]+\d+)?|"[^"]*"|-?[\d.]+|TRUE|FALSE')


def calc_expects(expected, r, c, args):
    """What Calc must show for formula cell (r, c): Calc converts number
    arguments itself, and an error there (an error value, a text that is no
    number, a range that the formula's row or column does not meet) is the
    cell's result without a call; otherwise the call gives what `zanbok
    calc` gives. Of several errors, Calc shows that of the first argument it
    computes (`1/0`), raised as it computes the arguments, else the last
    one's, as it converts the arguments from the last to the first. The
    probes say what each argument gives."""
    k = c - DATA_COLS - 1
    errors = [(AS_WRITTEN.fullmatch(a) is None, expected[r][PROBES + 2 * k + j])
              for j, a in enumerate(args)]
    errors = [(computed, e) for computed, e in errors if e in office.ERRORS]
    computed = [e for is_computed, e in errors if is_computed]
    return computed[0] if computed else errors[-1][1] if errors else expected[r][c]


def random_sheets(unpacked, zanbok):
    """Calc gives what `zanbok calc` gives, cell for cell, on random sheets."""
    import random
    failures = []
    compared = 0
    with tempfile.TemporaryDirectory(prefix='zanbok-random-') as tmp, \
            office.Office(registered=unpacked) as lo:
        for number in RANDOM_SHEETS:
            rng = random.Random(number)
            rows = random_data(rng)
            calls = [[random_formula(rng, r + 1) for _ in range(FORMULA_COLS)]
                     for r in range(RANDOM_ROWS)]
            for row, row_calls in zip(rows, calls):
                row += [''] + [formula for formula, _ in row_calls]
            # Probes for zanbok only, right of the formulas in their rows:
            # =TRUNCATE(argument,0) for each number argument, which no
            # finite number makes an error.
            probes = []
            for row, row_calls in zip(rows, calls):
                cells = []
                for _, args in row_calls:
                    cells += ['=TRUNCATE(%s,0)' % a for a in args] + [''] * (2 - len(args))
                probes.append(row + cells)
            done = subprocess.run([zanbok, 'calc', '--format', 'csv', '-'],
                                  input=csv_text(probes), capture_output=True,
                                  text=True, encoding='utf-8', timeout=60)
            if done.returncode != 0:
                failures.append('sheet %d: zanbok calc: %s' % (number, done.stderr))
                continue
            expected = list(csv.reader(io.StringIO(done.stdout)))
            fods = os.path.join(tmp, 'random%d.fods' % number)
            write_fods(fods, rows)
            doc = lo.load(fods)
            doc.calculateAll()
            sheet = doc.Sheets.getByIndex(0)
            for r in range(RANDOM_ROWS):
                for c in range(DATA_COLS + 1, DATA_COLS + 1 + FORMULA_COLS):
                    want = calc_expects(expected, r, c, calls[r][c - DATA_COLS - 1][1])
                    got = office.cell_result(sheet.getCellByPosition(c, r))
                    compared += 1
                    check(failures, 'sheet %d %s%d %s' % (number, col_name(c), r + 1, rows[r][c]),
                          same(want, got), 'zanbok calc gives %r, Calc %r' % (want, got))
            doc.close(True)
    check_exit(failures, lo)
    print('random sheets: %d cells compared' % compared)
    return report(failures, 'random sheets')


def peak_memory(lo):
    """The most memory soffice.bin has held (VmHWM), in bytes."""
    for pid in subprocess.run(['pgrep', '-s', str(lo.pid), 'soffice.bin'], capture_output=True,
                              text=True).stdout.split():
        with open('/proc/%s/status' % pid) as f:
            for line in f:
                if line.startswith('VmHWM:'):
                    return int(line.split()[1]) * 1024
    return None


def huge(unpacked, zanbok):
    """Ranges up to the whole sheet: #REF! at once past 65535 rows or columns,
    no more memory than the call needs, and soffice alive afterwards."""
    failures = []
    # The formulas below row 65535, so that no range holds them.
    rows = [list(r) for r in DATA] + [[]] * (65535 - len(DATA))
    with_zanbok = rows + [[want] for _, want in HUGE if isinstance(want, str)]
    done = subprocess.run([zanbok, 'calc', '--format', 'csv', '-'], input=csv_text(with_zanbok),
                          capture_output=True, text=True, encoding='utf-8', timeout=120)
    if done.returncode != 0:
        return report(['zanbok calc: ' + done.stderr], 'huge ranges')
    zanbok_out = [r[0] for r in list(csv.reader(io.StringIO(done.stdout)))[len(rows):]]
    # Calc would need many gigabytes for the values of the largest of them.
    with office.Office(registered=unpacked, memory=6 << 30) as lo:
        doc = lo.new()
        data = doc.Sheets.getByIndex(0)
        data.setName('Data')
        fill(data, DATA)
        doc.Sheets.insertNewByName('F', 1)
        sheet = doc.Sheets.getByName('F')
        start = time.monotonic()
        for i, (formula, _) in enumerate(HUGE):
            sheet.getCellByPosition(0, i).setFormula(formula)
        doc.calculateAll()
        print('huge ranges computed in %.2f s' % (time.monotonic() - start))
        k = 0
        for i, (formula, want) in enumerate(HUGE):
            got = office.cell_result(sheet.getCellByPosition(0, i))
            if isinstance(want, str):
                check(failures, formula, same(zanbok_out[k], got),
                      'zanbok calc gives %r, Calc %r' % (zanbok_out[k], got))
                k += 1
            else:
                check(failures, formula, got == want, 'want %r, got %r' % (want, got))
        peak = peak_memory(lo)
        print('soffice peak memory: %s MB' % (peak and peak >> 20))
        check(failures, 'peak memory', peak is not None and peak < HUGE_PEAK_LIMIT,
              '%r bytes' % peak)
        # Still alive, and the document's other ZANBOK cells still compute.
        sheet.getCellByPosition(1, 0).setFormula('=CENTER("Hi";$Data.A1:B1)')
        sheet.getCellByPosition(1, 1).setFormula('=C2F(100)')
        doc.calculateAll()
        check(failures, 'after', office.cell_result(sheet.getCellByPosition(1, 0)) ==
              ('text', ' ' * 13 + 'Hi'), 'CENTER gives %r' %
              (office.cell_result(sheet.getCellByPosition(1, 0)),))
        check(failures, 'after', office.cell_result(sheet.getCellByPosition(1, 1)) ==
              ('value', 212.0), 'C2F gives %r' % (office.cell_result(sheet.getCellByPosition(1, 1)),))
        doc.close(True)
    check_exit(failures, lo)
    return report(failures, 'huge ranges')


def wizard(unpacked):
    """What the Function Wizard and the function list show of each function."""
    failures = []
    with office.Office(registered=unpacked) as lo:
        descriptions = lo.ctx.ServiceManager.createInstanceWithContext(
            'com.sun.star.sheet.FunctionDescriptions', lo.ctx)
        found = {}
        for i in range(descriptions.getCount()):
            props = {p.Name: p.Value for p in descriptions.getByIndex(i)}
            if props['Name'] in WIZARD:
                found[props['Name']] = props
        for name, args in WIZARD.items():
            props = found.get(name)
            if props is None:
                failures.append('%s: not in the function list' % name)
                continue
            check(failures, name, props['Category'] == ADDIN_CATEGORY,
                  'category %r' % props['Category'])
            check(failures, name, bool(props['Description']), 'no description')
            got = [(a.Name, bool(a.IsOptional), bool(a.Description)) for a in props['Arguments'] or ()]
            want = [(a, (name, a) in OPTIONAL, True) for a in args]
            check(failures, name, got == want, 'arguments %r, want %r' % (got, want))
        for name, says in WIZARD_SAYS:
            props = found.get(name, {})
            shown = ' '.join([props.get('Description') or ''] +
                             ['%s: %s' % (a.Name, a.Description) for a in props.get('Arguments') or ()])
            check(failures, name, says in shown, 'the wizard does not say %r: %r' % (says, shown))
    check_exit(failures, lo)
    return report(failures, 'wizard')


def fill_cell(cell, v):
    if isinstance(v, str) and v.startswith('='):
        cell.setFormula(office.calc_formula(v))
    elif isinstance(v, str):
        if v:
            cell.setString(v)
    else:
        cell.setValue(v)


def fill(sheet, rows):
    for r, row in enumerate(rows):
        for c, v in enumerate(row):
            fill_cell(sheet.getCellByPosition(c, r), v)


def window(oxt):
    """Calc in a real window (make calc-window), where a desktop's tools are
    installed: the screenshots are made and are pictures of something."""
    gui = subprocess.run(['dpkg-query', '-W', '-f=${Status}', 'libreoffice-calc'],
                         capture_output=True, text=True).stdout
    if not all(shutil.which(tool) for tool in ('Xvfb', 'xdotool', 'import')) or \
            gui != 'install ok installed':
        print('calc window: skipped, make setup installs what it needs')
        return SKIPPED
    failures = []
    script = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'scripts',
                          'calc_window.py')
    demo = os.path.join(office.SOURCE, 'examples', 'demo.csv')
    with tempfile.TemporaryDirectory(prefix='zanbok-window-') as tmp:
        pictures = [os.path.join(tmp, name) for name in ('sheet.png', 'wizard.png', 'f.png')]
        done = office.run([sys.executable, script, oxt, demo] + pictures, dict(os.environ), 280)
        check(failures, 'calc_window.py', done.returncode == 0, done.stdout + done.stderr)
        sizes = [os.path.getsize(p) if os.path.exists(p) else 0 for p in pictures]
        check(failures, 'screenshots', all(size > 20000 for size in sizes), 'sizes %r' % sizes)
        if all(sizes):
            check(failures, 'screenshots', len({open(p, 'rb').read() for p in pictures}) == 3,
                  'the wizard did not open')
    return report(failures, 'calc window')


def convert(unpacked):
    """A whole soffice run the way scripts use it: the process must end with
    status 0 (soffice reports 0 even when it read nothing, so the output must
    be there too), with the add-in loaded and used."""
    failures = []
    home = nobody_home()  # soffice's, run as as_nobody.sh says
    try:
        extension = os.path.join(home, 'extension')
        shutil.copytree(unpacked, extension)
        fods = os.path.join(home, 'convert.fods')
        write_fods(fods, [[37, 2], ['=C2F(A1)'], ['=CENTER("Hi",A1:B1)']])
        done = office.run(office.as_nobody(home) + [
            os.path.join(office.OFFICE, 'soffice'),
            '-env:UserInstallation=' + office.file_url(os.path.join(home, 'profile'))]
            + office.registration(extension)
            + ['--headless', '--convert-to', 'csv', '--outdir', home, fods],
            dict(os.environ, HOME=home), 180)
        check(failures, 'soffice --convert-to', done.returncode == 0,
              'ended with %r: %s' % (done.returncode, done.stderr[-500:]))
        out = os.path.join(home, 'convert.csv')
        lines = open(out).read().splitlines() if os.path.exists(out) else []
        check(failures, 'convert.csv', lines[1:3] == ['98.6,', ' ' * 13 + 'Hi,'],
              'holds %r' % lines)
    finally:
        shutil.rmtree(home, ignore_errors=True)
    return report(failures, 'convert')


def other_directory(unpacked, other_module):
    """The extension with another module in place of its ZANBOK.so: one with a
    directory of its own, and the module with one result type changed (a call
    by the built-in signature would read a text's address as a number). Each
    function gives #NAME?, and soffice says why on stderr."""
    failures = []
    with open(os.path.join(unpacked, 'ZANBOK.so'), 'rb') as f:
        module = f.read()
    retyped = module.replace(b'PURE asciiz RADIX(int,int)', b'PURE double RADIX(int,int)')
    check(failures, 'ZANBOK.so', retyped != module, 'holds no RADIX prototype to change')
    with open(other_module, 'rb') as f:
        other = f.read()
    for label, replacement in (('a module of its own', other), ('RADIX retyped', retyped)):
        with tempfile.TemporaryDirectory(prefix='zanbok-other-') as tmp:
            copy = os.path.join(tmp, 'oxt')
            shutil.copytree(unpacked, copy)
            with open(os.path.join(copy, 'ZANBOK.so'), 'wb') as f:
                f.write(replacement)
            with office.Office(registered=copy) as lo:
                doc = lo.new()
                sheet = doc.Sheets.getByIndex(0)
                formulas = ['=C2F(37)', '=RADIX(255;16)', '=AUTHOR()']
                for i, formula in enumerate(formulas):
                    sheet.getCellByPosition(0, i).setFormula(formula)
                doc.calculateAll()
                for i, formula in enumerate(formulas):
                    got = office.cell_result(sheet.getCellByPosition(0, i))
                    check(failures, '%s: %s' % (label, formula), got == ('error', 525),
                          'want #NAME?, got %r' % (got,))
                doc.close(True)
            check_exit(failures, lo)
            said = lo._stderr()
            check(failures, '%s: stderr' % label,
                  'has another directory than the add-in was built for' in said,
                  'no message: %r' % said[-500:])
    return report(failures, 'other directory')


def operator_table():
    """The rows (formula, zanbok's result, Calc's) of the command's page's
    table of where its operators differ from Calc's."""
    with open(os.path.join(office.SOURCE, 'docs', 'command.md'), encoding='utf-8') as f:
        text = f.read().split('<!-- operator-differences -->', 1)[1]
    rows = []
    for line in text.strip().splitlines()[2:]:
        if not line.startswith('|'):
            break
        cells = [c.strip().strip('`') for c in line.strip('|').split('|')]
        rows.append(tuple(cells[:3]))
    return rows


def shown_result(text):
    """A result as the table writes it, as cell_result gives it."""
    if text in office.ERRORS:
        return ('error', office.ERRORS[text])
    try:
        return ('value', float(text))
    except ValueError:
        return ('text', text)


def operators(zanbok):
    """Each formula of the table computes in plain Calc and in zanbok what the
    table says."""
    failures = []
    rows = operator_table()
    check(failures, 'table', len(rows) >= 5, 'the table has %d rows' % len(rows))
    for formula, in_zanbok, _ in rows:
        got = subprocess.run([zanbok, 'eval', formula.lstrip('=')], capture_output=True,
                             text=True).stdout.strip()
        check(failures, formula, got == in_zanbok, 'zanbok gives %r, the table %r' % (got, in_zanbok))
    with office.Office() as lo:
        doc = lo.new()
        sheet = doc.Sheets.getByIndex(0)
        for i, (formula, _, _) in enumerate(rows):
            sheet.getCellByPosition(0, i).setFormula(formula)
        doc.calculateAll()
        for i, (formula, _, in_calc) in enumerate(rows):
            got = office.cell_result(sheet.getCellByPosition(0, i))
            check(failures, formula, got == shown_result(in_calc),
                  'Calc gives %r, the table %r' % (got, in_calc))
        doc.close(True)
    check_exit(failures, lo)
    return report(failures, 'operators')


def check_exit(failures, lo):
    check(failures, 'soffice', lo.exit_status == 0, 'ended with %r' % (lo.exit_status,))


def report(failures, what):
    for f in failures:
        print('FAIL', f)
    print('%s: %s' % (what, 'ok' if not failures else '%d failures' % len(failures)))
    return 1 if failures else 0


if __name__ == '__main__':
    mode, args = sys.argv[1], sys.argv[2:]
    if mode == 'install':
        sys.exit(install(*args))
    if mode == 'reload':
        sys.exit(reload(*args))
    if mode == 'bad-arguments':
        sys.exit(bad_arguments(*args))
    if mode == 'readme':
        sys.exit(readme(*args))
    if mode == 'shared':
        sys.exit(shared(*args))
    if mode == 'over-all-users':
        sys.exit(over_all_users(*args))
    if mode == 'random':
        sys.exit(random_sheets(*args))
    if mode == 'window':
        sys.exit(window(*args))
    if mode == 'huge':
        sys.exit(huge(*args))
    if mode == 'wizard':
        sys.exit(wizard(*args))
    if mode == 'convert':
        sys.exit(convert(*args))
    if mode == 'operators':
        sys.exit(operators(*args))
    if mode == 'other-directory':
        sys.exit(other_directory(*args))
    sys.exit('unknown mode ' + mode)
