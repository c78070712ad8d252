"""What a call over a long range costs in Calc: CALLS cells of
ORDEREDMEDIAN over the same ROWS cells, beside Calc's own MEDIAN over them,
with the rows holding values and holding formulas (=ROW()/7, which call
nothing of ZANBOK's).

  calc_range_bench.py UNPACKED_EXTENSION [ROWS [CALLS]]

Each figure is the best of three full recalculations of the document, the
rows' own formulas included.
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'scripts'))
import office  # noqa: E402

KINDS = [
    ('=MEDIAN($A$1:$A${rows})', "Calc's MEDIAN"),
    ('=ORDEREDMEDIAN($A$1:$A${rows};0)', 'ZANBOK ORDEREDMEDIAN'),
]


def main(unpacked, rows=30000, calls=4000):
    rows, calls = int(rows), int(calls)
    with office.Office(registered=unpacked, limit=1200) as lo:
        doc = lo.new()
        sheet = doc.Sheets.getByIndex(0)
        column = sheet.getCellRangeByPosition(0, 0, 0, rows - 1)
        target = sheet.getCellRangeByPosition(2, 0, 2, calls - 1)
        print('%-22s %-9s %10s %14s' % ('formula', 'rows hold', 'seconds', 'check'))
        for holding in ('values', 'formulas'):
            if holding == 'values':
                column.setDataArray(tuple(((r + 1) / 7,) for r in range(rows)))
            else:
                column.setFormulaArray(tuple(('=ROW()/7',) for _ in range(rows)))
            for template, label in KINDS:
                target.setFormulaArray(tuple((template.format(rows=rows),) for _ in range(calls)))
                best = office.best_recalculation(doc, 3)
                last = office.cell_result(sheet.getCellByPosition(2, calls - 1))
                print('%-22s %-9s %10.2f %14s' % (label, holding, best, repr(last[1])[:14]))
        doc.close(True)
    print('%d calls over %d rows, best of 3 recalculations of the whole document'
          % (calls, rows))


if __name__ == '__main__':
    if len(sys.argv) not in (2, 3, 4):
        sys.exit(__doc__)
    main(*sys.argv[1:])
