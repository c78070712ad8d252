#!/usr/bin/env python3
"""The cost per formula cell of ZANBOK's functions in Gnumeric, beside its
own TRUNC: `ssconvert --recalc` of a sheet of N formula cells, less the same
sheet without formulas, divided by N; best of five runs.

    gnumeric_bench.py LIBRARY_DIR [N]      (make gnumeric-bench)
"""
import pathlib
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "tests"))
import gnumeric_test  # noqa: E402  (the plugin's setup and the file writer)

FORMULAS = [
    ("(no formula)", None),
    ("=A1 (calls nothing)", "=A{r}"),
    ("=TRUNC(A1,2) (Gnumeric's own)", "=TRUNC(A{r},2)"),
    ("=TRUNCATE(A1,2)", "=TRUNCATE(A{r},2)"),
    ("=C2F(A1)", "=C2F(A{r})"),
    ('=CENTER("Hello",A1:C1)', '=CENTER("Hello",A{r}:C{r})'),
]


def main(argv):
    libraries = pathlib.Path(argv[1])
    n = int(argv[2]) if len(argv) > 2 else 20000
    with tempfile.TemporaryDirectory() as tmp:
        work = pathlib.Path(tmp)
        gnumeric = gnumeric_test.Gnumeric(libraries, work / "gnumeric")
        times = {}
        for label, formula in FORMULAS:
            rows = [[repr(r / 7), "1", "2"] + ([formula.format(r=r + 1)] if formula else [])
                    for r in range(n)]
            book = work / "bench.gnumeric"
            book.write_text(gnumeric_test.workbook(rows), encoding="utf-8")
            best = float("inf")
            for _ in range(5):
                start = time.perf_counter()
                run = subprocess.run(["ssconvert", "--recalc", str(book), str(work / "o.csv")],
                                     env=gnumeric.env, capture_output=True)
                best = min(best, time.perf_counter() - start)
                if run.returncode != 0:
                    sys.exit(f"ssconvert failed: {run.stderr.decode()}")
            times[label] = best
        base = times["(no formula)"]
        print(f"Gnumeric, {n} formula cells, best of 5 runs of ssconvert --recalc")
        print(f"  {'formula':34} {'ns per cell':>12}")
        for label, _ in FORMULAS[1:]:
            print(f"  {label:34} {(times[label] - base) / n * 1e9:12.0f}")


if __name__ == "__main__":
    main(sys.argv)
