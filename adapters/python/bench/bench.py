#!/usr/bin/env python3
"""The cost of ZANBOK's functions in Python: one call, and per element over
an array of 10^6 (NumPy, and a pandas Series), beside a plain Python loop of
single calls. Run with the Python that has the package: `make python-bench`."""
import timeit

import numpy as np
import pandas as pd

import zanbok


def per_call(statement, number, **names):
    best = min(timeit.repeat(statement, globals={"zanbok": zanbok, **names}, number=number,
                             repeat=5))
    return best / number


def main():
    print("one call (best of 5)")
    for label, statement in [("TRUNCATE(1.15, 2)", "zanbok.TRUNCATE(1.15, 2)"),
                             ("C2F(37)", "zanbok.C2F(37)"),
                             ("RADIX(-1, 16)", "zanbok.RADIX(-1, 16)"),
                             ("MEDIAN([[1], [2], [3]], 0)", "zanbok.MEDIAN([[1], [2], [3]], 0)"),
                             ('CENTER("Hi", [["", "", ""]])', 'zanbok.CENTER("Hi", [["", "", ""]])')]:
        print(f"  {label:32} {per_call(statement, 20000) * 1e9:8.0f} ns")

    n = 10 ** 6
    x = np.arange(n, dtype=np.float64) / 7
    series = pd.Series(x)
    print(f"per element over {n} elements (best of 5)")
    for label, statement, names in [
            ("C2F(ndarray)", "zanbok.C2F(x)", {"x": x}),
            ("C2F(Series)", "zanbok.C2F(s)", {"s": series}),
            ("TRUNCATE(ndarray, 2)", "zanbok.TRUNCATE(x, 2)", {"x": x})]:
        print(f"  {label:32} {per_call(statement, 1, **names) / n * 1e9:8.1f} ns")
    loop = x[:100000].tolist()
    t = per_call("[zanbok.C2F(v) for v in xs]", 1, xs=loop) / len(loop)
    print(f"  {'[C2F(v) for v in list] (10^5)':32} {t * 1e9:8.1f} ns")


if __name__ == "__main__":
    main()
