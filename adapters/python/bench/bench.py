#!/usr/bin/env python3
"""The cost of ZANBOK's functions in Python: one call, and per element over
an array of 10^6 (NumPy, and a pandas Series), beside a plain Python loop of
single calls; and, measured side by side in alternating rounds, C2F against a
plain Python function and against NumPy doing the same steps, with the
ratios. Run with the Python that has the package: `make python-bench`."""
import math
import timeit

import numpy as np
import pandas as pd

import zanbok

ROUNDS = 5


def per_call(statement, number, **names):
    best = min(timeit.repeat(statement, globals={"zanbok": zanbok, **names}, number=number,
                             repeat=ROUNDS))
    return best / number


def c2f_python(celsius):
    """C2F's steps in plain Python: the argument's type and a missing value,
    the formula, cut toward zero to 4 places, and a result that is no finite
    number refused."""
    if type(celsius) is not float and type(celsius) is not int:
        raise TypeError(f"cannot pass a {type(celsius).__name__} as a value")
    if celsius != celsius:
        return None
    if celsius == 100.0:
        return 212.0
    fahrenheit = celsius * 1.8 + 32.0
    if not math.isfinite(fahrenheit):
        raise zanbok.ZanbokError("#NUM!")
    return math.trunc(fahrenheit * 1e4) / 1e4


def c2f_numpy(x):
    """The same steps over an array in NumPy: a float64 array, the missing
    elements, the formula cut toward zero to 4 places, NaN where the result is
    missing or no finite number."""
    x = np.ascontiguousarray(x, dtype=np.float64)
    missing = np.isnan(x)
    fahrenheit = x * 1.8 + 32.0
    fahrenheit = np.trunc(fahrenheit * 1e4) / 1e4
    fahrenheit[x == 100.0] = 212.0
    fahrenheit[missing | ~np.isfinite(fahrenheit)] = np.nan
    return fahrenheit


def side_by_side(pairs):
    """The best time of each statement of each pair (a, b, names, number)
    over ROUNDS rounds, a and b timed one after the other in every round."""
    best = [[math.inf, math.inf] for _ in pairs]
    for _ in range(ROUNDS):
        for k, (a, b, names, number) in enumerate(pairs):
            for j, statement in enumerate((a, b)):
                t = timeit.timeit(statement, globals={"zanbok": zanbok, **names}, number=number)
                best[k][j] = min(best[k][j], t / number)
    return best


def main():
    print(f"one call (best of {ROUNDS})")
    for label, statement in [("TRUNCATE(1.15, 2)", "zanbok.TRUNCATE(1.15, 2)"),
                             ("C2F(37)", "zanbok.C2F(37)"),
                             ("RADIX(-1, 16)", "zanbok.RADIX(-1, 16)"),
                             ("MEDIAN([[1], [2], [3]], 0)", "zanbok.MEDIAN([[1], [2], [3]], 0)"),
                             ('CENTER("Hi", [["", "", ""]])', 'zanbok.CENTER("Hi", [["", "", ""]])')]:
        print(f"  {label:32} {per_call(statement, 20000) * 1e9:8.0f} ns")

    n = 10 ** 6
    x = np.arange(n, dtype=np.float64) / 7
    series = pd.Series(x)
    print(f"per element over {n} elements (best of {ROUNDS})")
    for label, statement, names in [
            ("C2F(ndarray)", "zanbok.C2F(x)", {"x": x}),
            ("C2F(Series)", "zanbok.C2F(s)", {"s": series}),
            ("TRUNCATE(ndarray, 2)", "zanbok.TRUNCATE(x, 2)", {"x": x})]:
        print(f"  {label:32} {per_call(statement, 1, **names) / n * 1e9:8.1f} ns")
    loop = x[:100000].tolist()
    t = per_call("[zanbok.C2F(v) for v in xs]", 1, xs=loop) / len(loop)
    print(f"  {'[C2F(v) for v in list] (10^5)':32} {t * 1e9:8.1f} ns")

    print(f"side by side, alternating rounds (best of {ROUNDS})")
    (call, plain), (array, numpy) = side_by_side([
        ("zanbok.C2F(37.0)", "c2f(37.0)", {"c2f": c2f_python}, 20000),
        ("zanbok.C2F(x)", "c2f(x)", {"x": x, "c2f": c2f_numpy}, 1)])
    print(f"  {'zanbok.C2F(37.0)':32} {call * 1e9:8.0f} ns")
    print(f"  {'the same steps in Python':32} {plain * 1e9:8.0f} ns   ratio {call / plain:.2f}")
    print(f"  {'zanbok.C2F(x), x of 10^6':32} {array / n * 1e9:8.1f} ns an element")
    print(f"  {'the same steps in NumPy':32} {numpy / n * 1e9:8.1f} ns an element   "
          f"ratio {array / numpy:.2f}")


if __name__ == "__main__":
    main()
