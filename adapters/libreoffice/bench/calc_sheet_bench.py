"""Headless Calc beside `zanbok calc` on the same sheet: rows of a number and
five formulas (TRUNCATE, C2F, RADIX, MEDIAN of five rows, CENTER), as
`make bench` computes them, per formula cell in each, and the ratio.

  calc_sheet_bench.py UNPACKED_EXTENSION ZANBOK [ROWS]

Calc: the best of five recalculations of the whole document. zanbok calc:
the best of five runs on the sheet as CSV (on one thread and on the threads
it takes by default, in turn), less the best of five on a sheet of one such
row, which is the command's start-up.
"""
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'scripts'))
import office  # noqa: E402

FORMULAS_PER_ROW = 5


def row(r):
    """Row r (from 1) as the CSV fields `make bench` writes."""
    return [str(r % 1000), '=TRUNCATE(A%d*1.15,2)' % r, '=C2F(B%d)' % r, '=RADIX(A%d,16)' % r,
            '=MEDIAN(A%d:A%d,0)' % (max(r - 4, 1), r), '=CENTER("x",A1:B1,%d)' % (r % 30)]


def csv_line(fields):
    return ','.join('"%s"' % f.replace('"', '""') if (',' in f or '"' in f) else f
                    for f in fields) + '\n'


def best_run(zanbok, sheet, out, threads, times=5):
    best = None
    for _ in range(times):
        args = [zanbok, 'calc', '--format', 'csv', '--out', out, sheet]
        if threads:
            args[2:2] = ['--threads', threads]
        start = time.perf_counter()
        subprocess.run(args, check=True, stdout=subprocess.DEVNULL)
        elapsed = time.perf_counter() - start
        best = elapsed if best is None else min(best, elapsed)
    return best


def main(unpacked, zanbok, rows=20000):
    rows = int(rows)
    cells = rows * FORMULAS_PER_ROW
    sheet_rows = [row(r) for r in range(1, rows + 1)]
    with tempfile.TemporaryDirectory() as scratch:
        sheet, one_row, out = (os.path.join(scratch, name)
                               for name in ('sheet.csv', 'one.csv', 'out.csv'))
        with open(sheet, 'w') as f:
            f.writelines(csv_line(fields) for fields in sheet_rows)
        with open(one_row, 'w') as f:
            f.write(csv_line(sheet_rows[0]))
        start_up = min(best_run(zanbok, one_row, out, t) for t in ('1', None))
        zanbok_one = best_run(zanbok, sheet, out, '1')
        zanbok_all = best_run(zanbok, sheet, out, None)
    with office.Office(registered=unpacked, limit=600) as lo:
        doc = lo.new()
        calc_sheet = doc.Sheets.getByIndex(0)
        calc_sheet.getCellRangeByPosition(0, 0, 0, rows - 1).setDataArray(
            tuple((float(fields[0]),) for fields in sheet_rows))
        calc_sheet.getCellRangeByPosition(1, 0, FORMULAS_PER_ROW, rows - 1).setFormulaArray(
            tuple(tuple(office.calc_formula(f) for f in fields[1:]) for fields in sheet_rows))
        calc = office.best_recalculation(doc, 5)
        doc.close(True)
    print('%d formula cells, ns per formula cell:' % cells)
    print('  headless Calc, best of 5 recalculations   %8.0f' % (calc / cells * 1e9))
    for label, seconds in (('one thread', zanbok_one), ('default threads', zanbok_all)):
        per_cell = max(seconds - start_up, 1e-9) / cells
        print('  zanbok calc, %-16s less start-up %8.0f  (Calc / zanbok: %.1f)'
              % (label, per_cell * 1e9, calc / cells / per_cell))
    print('  (zanbok start-up %.1f ms)' % (start_up * 1e3))


if __name__ == '__main__':
    if len(sys.argv) not in (3, 4):
        sys.exit(__doc__)
    main(*sys.argv[1:])
