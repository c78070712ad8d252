"""The zanbok package as installed: its calls against zanbok calc for the
same arguments, its arrays against its own calls, its errors, help and
foreign modules, and the Python sessions of the README and docs/."""
import csv
import doctest
import importlib.metadata
import inspect
import io
import math
import os
import pathlib
import re
import struct
import subprocess

import numpy as np
import pandas as pd
import pytest

import zanbok
from zanbok import ErrorValue, ZanbokError

SOURCE = pathlib.Path(os.environ["ZANBOK_SOURCE_DIR"])
COMMAND = os.environ["ZANBOK_COMMAND"]
FIXTURES = pathlib.Path(os.environ["ZANBOK_FIXTURE_DIR"])


def test_the_installed_package_is_tested():
    assert "site-packages" in zanbok.__file__


def test_the_installed_package_names_its_licence_and_carries_it():
    dist = importlib.metadata.distribution("zanbok")
    assert dist.metadata["License"] == "MIT"
    assert "License :: OSI Approved :: MIT License" in dist.metadata.get_all("Classifier")
    licence = next(f for f in dist.files if f.name == "LICENSE")
    assert licence.read_text() == (SOURCE / "LICENSE").read_text(encoding="utf-8")


def bits(x):
    return struct.pack("<d", x)


# Formulas whose cell holds each error value.
ERROR_FORMULAS = {"#DIV/0!": "=1/0", "#VALUE!": '="a"+1', "#NAME?": "=NOSUCH()",
                  "#NUM!": "=TRUNCATE(1;40000)", "ERR": "=MEDIAN(A1:A2;9)"}


def field_of(value):
    """A Python value as a sheet cell holds it."""
    if value is None:
        return ""
    if isinstance(value, bool):
        return "TRUE" if value else "FALSE"
    if isinstance(value, (int, float)):
        return repr(float(value))
    if isinstance(value, ErrorValue):
        return ERROR_FORMULAS[value.name]
    return "'" + value


def column_name(c):
    name = ""
    c += 1
    while c:
        c, r = divmod(c - 1, 26)
        name = chr(ord("A") + r) + name
    return name


# Calls as a Python user makes them: logicals, empty cells, texts that hold
# numbers or not, error values, ranges of all of these.
CASES = [
    ("TRUNCATE", [1.15, 2]), ("TRUNCATE", [-0.5, 0]), ("TRUNCATE", [True, 0]),
    ("TRUNCATE", [None, 1]), ("TRUNCATE", [" 1500 ", 0]), ("TRUNCATE", ["1.5e3", -2]),
    ("TRUNCATE", ["1,500", 0]), ("TRUNCATE", [1e300, 10]), ("TRUNCATE", [1.5, 309]),
    ("TRUNCATE", [2.5, 40000]), ("TRUNCATE", [ErrorValue("#DIV/0!"), 1]),
    ("TRUNCATE", [12345.6789, 2.9]), ("TRUNCATE", [1, ErrorValue("#NAME?")]),
    ("C2F", [37]), ("C2F", [False]), ("C2F", [-1e-300]), ("F2C", [212.0001]),
    ("C2I", [1]), ("I2C", [100]), ("M2K", [100]), ("K2M", [-1]), ("F2M", [1]),
    ("M2F", [100]), ("K2P", [1]), ("P2K", [100]), ("L2G", [3.785]), ("G2L", [100]),
    ("RADIX", [-100, 16]), ("RADIX", [-32768, 10]), ("RADIX", [32767, 36]),
    ("RADIX", [5, 37]), ("RADIX", [70000, 2]), ("RADIX", [True, 2]), ("RADIX", ["x", 2]),
    ("MEDIAN", [[[1], [3], [5], [7], [9]], 0]), ("MEDIAN", [[[1, 10, 20, 30]], 1]),
    ("MEDIAN", [[[1], [None], ["x"], [4]], 0]), ("MEDIAN", [[[1], [ErrorValue("#VALUE!")]], 0]),
    ("MEDIAN", [[[1], [True], [3]], 0]), ("MEDIAN", [[[5]], 2]), ("MEDIAN", [[[1, 2]], 0]),
    ("CENTER", ["Hi", [["", "", ""]]]), ("CENTER", ["Hi", [[None, None, None]], 20]),
    ("CENTER", ["Hello", [[1]], 4]), ("CENTER", ["Hi", [[1]], "x"]), ("CENTER", ["Hi"]),
    ("CENTER", [1, [[1]]]), ("CENTER", ["é", [[None, None]]]),
    ("CENTER", ["Hi", [[1]], True]), ("CENTER", ["x" * 300, [[1] * 30]]),
    ("AUTHOR", []), ("LIST", []),
]


def sheet_of(cases):
    """One row a case, its formula in column A and its values beside it (in
    the formula, for a list of any number of arguments); the ranges in blocks
    below."""
    rows = [[] for _ in cases]
    next_row = len(cases) + 1
    for r, (name, args) in enumerate(cases):
        refs = []
        for a, arg in enumerate(args):
            if isinstance(arg, list):
                top = next_row
                for cells in arg:
                    while len(rows) <= next_row:
                        rows.append([])
                    rows[next_row] = [""] + [field_of(c) for c in cells]
                    next_row += 1
                refs.append(f"B{top + 1}:{column_name(len(arg[0]))}{top + len(arg)}")
            elif getattr(zanbok, name).any_count:  # a reference there would be a range
                refs.append(field_of(arg) if not isinstance(arg, str)
                            else '"' + arg.replace('"', '""') + '"')
            else:
                rows[r].append(field_of(arg))
                refs.append(f"{column_name(len(rows[r]))}{r + 1}")
        rows[r].insert(0, f"={name}({';'.join(refs)})")
    out = io.StringIO()
    csv.writer(out, lineterminator="\n").writerows(rows)
    return out.getvalue()


def test_calls_give_what_zanbok_calc_gives(tmp_path):
    path = tmp_path / "cases.csv"
    path.write_text(sheet_of(CASES), encoding="utf-8")
    computed = subprocess.run([COMMAND, "calc", "--format", "csv", str(path)], check=True,
                              capture_output=True, text=True).stdout
    expected = [row[0] for row in csv.reader(io.StringIO(computed))]
    for (name, args), want in zip(CASES, expected):
        try:
            got = getattr(zanbok, name)(*args)
        except ZanbokError as e:
            assert e.error == want, (name, args)
            continue
        if isinstance(got, float):
            shown = 0.0 if got == 0 else got  # the csv writes -0 as 0
            assert bits(shown) == bits(float(want)), (name, args, got, want)
        else:
            assert got == (want[1:] if want.startswith("'") else want), (name, args)  # text marker


def test_arrays_give_each_element_what_a_call_gives():
    x = np.array([0, 37, -40, 1e300, -0.5, 212.0001, np.nan, np.inf])
    for name in ("C2F", "F2C", "K2P", "G2L"):
        f = getattr(zanbok, name)
        out = f(x)
        for value, result in zip(x, out):
            try:
                want = f(float(value))
            except ZanbokError:
                assert math.isnan(result)
                continue
            assert bits(result) == bits(want), (name, value)


def test_arrays_broadcast_and_keep_pandas_indexes():
    places = zanbok.TRUNCATE(np.array([[1.15], [2.555]]), np.array([0, 1, 2]))
    assert places.shape == (2, 3)
    assert places[1, 2] == zanbok.TRUNCATE(2.555, 2)
    series = pd.Series([0.0, 100.0], index=["a", "b"], name="celsius")
    f = zanbok.C2F(series)
    assert isinstance(f, pd.Series) and list(f.index) == ["a", "b"] and f.name == "celsius"
    assert f["b"] == 212
    frame = zanbok.C2F(pd.DataFrame({"x": [0.0, 1.0], "y": [100.0, 37.0]}))
    assert isinstance(frame, pd.DataFrame) and frame.loc[1, "y"] == zanbok.C2F(37)
    assert list(zanbok.TRUNCATE([1.15, 2.9], 0)) == [1.0, 2.0]


def test_arrays_of_mixed_values_and_of_texts():
    out = zanbok.C2F(np.array(["1.5", "x", None, True], dtype=object))
    assert out[0] == zanbok.C2F(1.5) and math.isnan(out[1]) and out[2] == zanbok.C2F(0)
    assert out[3] == zanbok.C2F(1)
    radix = zanbok.RADIX(np.array([255, -1, 5]), np.array([16, 16, 37]))
    assert radix.dtype == object and list(radix) == ["ff", "ffff", "Error!"]
    assert list(zanbok.RADIX([70000, 1], 10)) == [None, "1"]
    assert zanbok.C2F(np.array([])).shape == (0,)


def test_errors_are_exceptions_that_say_why():
    with pytest.raises(ZanbokError) as e:
        zanbok.MEDIAN([[1], [2]], 5)
    assert e.value.error == "ERR"
    with pytest.raises(ZanbokError, match="-32768") as e:
        zanbok.TRUNCATE(1, 1e6)
    assert e.value.error == "#NUM!"
    with pytest.raises(ZanbokError, match="declared type"):
        zanbok.MEDIAN(1, 0)
    with pytest.raises(TypeError, match="takes 2 arguments"):
        zanbok.TRUNCATE(1)
    with pytest.raises(TypeError, match="dict"):
        zanbok.C2F({})
    with pytest.raises(TypeError, match="one value"):
        zanbok.MEDIAN([[[1]]], 0)
    with pytest.raises(ValueError, match="no error value"):
        ErrorValue("#OOPS")


def test_help_and_signatures_come_from_the_directory_and_the_help_table():
    sig = inspect.signature(zanbok.TRUNCATE)
    assert list(sig.parameters) == ["number", "places"] and sig.return_annotation is float
    assert "PURE double TRUNCATE(double,int)" in zanbok.TRUNCATE.__doc__
    assert zanbok.TRUNCATE.description and zanbok.TRUNCATE.description in zanbok.TRUNCATE.__doc__
    center = inspect.signature(zanbok.CENTER).parameters
    assert center["width"].kind is inspect.Parameter.VAR_POSITIONAL
    assert zanbok.MEDIAN.spreadsheet_name == "ORDEREDMEDIAN"
    assert len(zanbok.module.functions) == 18 and zanbok.module["c2f"] is zanbok.C2F


def test_a_foreign_module_has_its_own_functions_and_no_help():
    with zanbok.Module(FIXTURES / "fixture_other.so") as m:
        assert m.ADD3(1, 2, 0.5) == 3.5
        assert list(inspect.signature(m.ADD3).parameters) == ["arg1", "arg2", "arg3"]
        assert m.ADD3.description is None
        assert m.AREA([[1], [2]], [[1, 2, 3]]) == 6
        assert m.ADD3(np.array([1.0, 2.0]), 1, 1).tolist() == [3.0, 4.0]
    with pytest.raises(ValueError, match="closed"):
        m.ADD3(1, 2, 3)
    with pytest.raises(OSError, match="nonexistent"):
        zanbok.Module("/nonexistent/ZANBOK.so")


def pages():
    """The README and the pages in docs/."""
    return [SOURCE / "README.md", *sorted((SOURCE / "docs").glob("*.md"))]


@pytest.mark.parametrize("page", pages(), ids=lambda p: p.name)
def test_the_pages_python_sessions_run_as_shown(page):
    text = page.read_text(encoding="utf-8")
    runner = doctest.DocTestRunner(optionflags=doctest.NORMALIZE_WHITESPACE)
    for block in re.findall(r"^```pycon\n(.*?)^```", text, re.S | re.M):
        test = doctest.DocTestParser().get_doctest(block, {}, page.name, str(page), 0)
        runner.run(test)
    assert runner.failures == 0
    if page.name in ("README.md", "python.md"):  # each shows a session
        assert runner.tries >= 2
