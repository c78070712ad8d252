"""Opens a sheet of the zanbok command (CSV) as a Calc document with the ZANBOK
extension, computes it, and writes the computed .ods and a PNG of it.

  calc_demo.py UNPACKED_EXTENSION SHEET.csv OUT.ods OUT.png
"""
import csv
import os
import subprocess
import sys

import office



def main(unpacked, sheet_csv, out_ods, out_png):
    with open(sheet_csv, newline='', encoding='utf-8') as f:
        rows = list(csv.reader(f))
    with office.Office(registered=unpacked) as lo:
        doc = lo.new()
        sheet = doc.Sheets.getByIndex(0)
        office.fill(sheet, rows)
        doc.calculateAll()
        width = max(len(row) for row in rows)
        for c in range(width):
            sheet.Columns.getByIndex(c).OptimalWidth = True
        # The whole sheet on one landscape page, with its grid, for the picture.
        style = doc.StyleFamilies.getByName('PageStyles').getByName(sheet.PageStyle)
        style.IsLandscape = True
        style.Width, style.Height = style.Height, style.Width
        style.ScaleToPagesX = 1
        style.ScaleToPagesY = 1
        style.PrintGrid = True
        style.PrintHeaders = True
        lo.store(doc, out_ods, 'calc8')
        # Calc without Draw has no PNG export: the page as PDF, then as PNG.
        pdf = os.path.splitext(out_png)[0] + '.pdf'
        lo.store(doc, pdf, 'calc_pdf_Export')
        doc.close(True)
    subprocess.run(['pdftoppm', '-png', '-r', '110', '-singlefile', pdf,
                    os.path.splitext(out_png)[0]], check=True, timeout=60)
    print('wrote', out_ods, 'and', out_png)


if __name__ == '__main__':
    if len(sys.argv) != 5:
        sys.exit(__doc__)
    main(*sys.argv[1:])
