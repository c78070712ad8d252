"""Cost per formula cell in Calc: ZANBOK's TRUNCATE, C2F and CENTER through the
extension beside Calc's own TRUNC, in one soffice, on one machine.

  calc_bench.py UNPACKED_EXTENSION [CELLS]

Each sheet holds CELLS formulas of one kind over a column of numbers; the
figure is the best of five full recalculations divided by CELLS. `=A1` shows
what Calc spends on a formula cell that calls nothing.
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'scripts'))
import office  # noqa: E402

KINDS = [
    ('=A{r}', 'plain reference'),
    ('=TRUNC(A{r};2)', "Calc's TRUNC"),
    ('=TRUNCATE(A{r};2)', 'ZANBOK TRUNCATE'),
    ('=C2F(A{r})', 'ZANBOK C2F'),
    ('=CENTER("Hello";A{r}:C{r})', 'ZANBOK CENTER'),
]


def main(unpacked, cells=20000):
    cells = int(cells)
    with office.Office(registered=unpacked, limit=600) as lo:
        doc = lo.new()
        sheet = doc.Sheets.getByIndex(0)
        data = tuple((1.15 + r * 0.37,) for r in range(cells))
        sheet.getCellRangeByPosition(0, 0, 0, cells - 1).setDataArray(data)
        target = sheet.getCellRangeByPosition(4, 0, 4, cells - 1)
        print('%-18s %12s %12s' % ('formula', 'ns per cell', 'check'))
        for template, label in KINDS:
            target.setFormulaArray(tuple((template.format(r=r + 1),) for r in range(cells)))
            best = office.best_recalculation(doc, 5)
            last = office.cell_result(sheet.getCellByPosition(4, cells - 1))
            print('%-18s %12.0f %12s' % (label, best / cells * 1e9, repr(last[1])[:12]))
        doc.close(True)
    print('%d cells per sheet, best of 5 recalculations of the whole document' % cells)


if __name__ == '__main__':
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__)
    main(*sys.argv[1:])
