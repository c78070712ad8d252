"""The zanbok package as installed: its calls against zanbok calc for the
same arguments, its arrays against its own calls, its errors, help and
foreign modules, and the Python sessions of the README and docs/."""
import concurrent.futures
import csv
import ctypes
import decimal
import doctest
import importlib.metadata
import inspect
import io
import math
import multiprocessing
import os
import pathlib
import pickle
import re
import struct
import subprocess
import sys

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
    if value is None or value is zanbok.EMPTY:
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
    ("TRUNCATE", [zanbok.EMPTY, 1]), ("TRUNCATE", [" 1500 ", 0]), ("TRUNCATE", ["1.5e3", -2]),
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
                want = None
            if want is None:  # an error, or a NaN in: a missing value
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
    out = zanbok.C2F(np.array(["1.5", "x", None, True, zanbok.EMPTY], dtype=object))
    assert out[0] == zanbok.C2F(1.5) and math.isnan(out[1]) and math.isnan(out[2])
    assert out[3] == zanbok.C2F(1) and out[4] == zanbok.C2F(0)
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
    with pytest.raises(ZanbokError, match="where a range belongs"):
        zanbok.MEDIAN(1, 0)
    with pytest.raises(TypeError, match="takes 2 arguments"):
        zanbok.TRUNCATE(1)
    with pytest.raises(TypeError, match="dict"):
        zanbok.C2F({})
    with pytest.raises(TypeError, match="one value"):
        zanbok.MEDIAN([[[1]]], 0)
    with pytest.raises(ValueError, match="no error value"):
        ErrorValue("#OOPS")


# Calls the add-in layer refuses, each as a formula (with the cells A1, A2...
# it reads) and as Python's arguments, with the reason the layer gives: the
# command, the C interface and Python tell the same text. Where a host names
# a cell its own way, the command's text follows.
REFUSED = [
    ("TRUNCATE(1, 1e6)", [], (1, 1e6), "#NUM!",
     "argument 2 of TRUNCATE, 1000000, is outside -32768 to 32767", None),
    ('C2F("abc")', [], ("abc",), "#VALUE!",
     'a text where C2F wants a number: argument 1 of C2F is the text "abc"', None),
    ("MEDIAN(5, 0)", [], (5, 0), "#VALUE!", "argument 1 of MEDIAN is 5 where a range belongs",
     None),
    ("C2F(1e308)", [], (1e308,), "#NUM!", "C2F's result is not a finite number", None),
    ("MEDIAN(A1:A2, 5)", [1, 2], ([1, 2], 5), "ERR",
     "MEDIAN returned the host error value (its direction must be 0 or 1, and its range 1 to "
     "32767 cells that way)", None),
    ("MEDIAN(A1:A3, 0)", [1, "=1/0", 3], ([1, ErrorValue("#DIV/0!"), 3], 0), "ERR",
     "MEDIAN read cell 2,1 of argument 1, which holds #DIV/0!",
     "MEDIAN read A2, which holds #DIV/0!"),
]


def c_record(v, x, keep):
    """Python value `x` as a C record, a list as a column of cells."""
    if isinstance(x, list):
        cells = (zanbok._c.Value * len(x))()
        for i, cell in enumerate(x):
            c_record(cells[i], cell, keep)
        keep.append(cells)
        v.kind, v.rows, v.cols, v.cells = zanbok._c.RANGE, len(x), 1, cells
    else:
        zanbok._set_value(v, x, keep)


def c_interface_message(function, args):
    """The message of zanbok_call for these arguments, through ctypes."""
    keep = []
    values = (zanbok._c.Value * len(args))()
    for i, a in enumerate(args):
        c_record(values[i], a, keep)
    result = zanbok._c.Result()
    module = zanbok._lib.zanbok_open(None, None, 0)
    index = zanbok._lib.zanbok_find(ctypes.c_void_p(module), function.encode())
    try:
        assert zanbok._lib.zanbok_call(module, index, values, len(args), result) == zanbok._c.ERROR
        return zanbok._c.ERROR_NAMES[result.error], result.message.decode()
    finally:
        zanbok._lib.zanbok_close(module)


@pytest.mark.parametrize("formula,cells,args,error,reason,command_reason", REFUSED)
def test_a_refused_call_has_one_reason_in_every_host(tmp_path, formula, cells, args, error,
                                                     reason, command_reason):
    function = formula[:formula.index("(")]
    command = [COMMAND, "eval", formula]
    if cells:
        sheet = tmp_path / "cells.csv"
        sheet.write_text("".join(f"{c}\n" for c in cells))
        command[2:2] = ["--sheet", str(sheet)]
    told = subprocess.run(command, capture_output=True, text=True)
    assert told.stdout == error + "\n"
    assert told.stderr == f"zanbok: {command_reason or reason}\n"
    assert c_interface_message(function, args) == (error, reason)
    with pytest.raises(ZanbokError) as e:
        getattr(zanbok, function).call(*args)
    assert (e.value.error, e.value.message) == (error, reason)


def test_help_and_signatures_come_from_the_directory_and_the_help_table():
    sig = inspect.signature(zanbok.TRUNCATE)
    assert list(sig.parameters) == ["number", "places"] and sig.return_annotation is float
    assert "PURE double TRUNCATE(double,int)" in zanbok.TRUNCATE.__doc__
    assert zanbok.TRUNCATE.description and zanbok.TRUNCATE.description in zanbok.TRUNCATE.__doc__
    center = inspect.signature(zanbok.CENTER).parameters
    assert center["width"].kind is inspect.Parameter.POSITIONAL_OR_KEYWORD
    assert center["width"].default is None
    assert zanbok.MEDIAN.spreadsheet_name == "ORDEREDMEDIAN"
    assert len(zanbok.module.functions) == 18 and zanbok.module["c2f"] is zanbok.C2F
    # What is computed: the formula with its rounded factor, the units, and
    # what MEDIAN's second argument means.
    for function, says in [(zanbok.F2C, "(fahrenheit - 32) * 0.555"),
                           (zanbok.F2C, "F2C(98.6) is 36.963, not 37"),
                           (zanbok.F2C, "fahrenheit: Degrees Fahrenheit"),
                           (zanbok.K2P, "2.205 is rounded"),
                           (zanbok.MEDIAN, "direction: 0: down the range's first column"),
                           (zanbok.MEDIAN, "neither sorts nor checks the order")]:
        assert says in " ".join(function.__doc__.split()), (function.name, says)
    assert list(inspect.signature(zanbok.MEDIAN).parameters) == ["range", "direction"]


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
    # A result text that no host can take is told as what it is.
    with zanbok.Module(FIXTURES / "bad_results.so") as bad:
        for name, args, told in [("NULLTEXT", (), "NULLTEXT returned a null text"),
                                 ("NOTUTF8", (0,), "NOTUTF8 returned a text that is not UTF-8")]:
            with pytest.raises(ZanbokError, match=told):
                bad[name](*args)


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


def test_a_missing_value_gives_a_missing_result_and_empty_is_the_empty_cell():
    for missing in (None, math.nan, np.float32("nan"), pd.NA):
        assert zanbok.C2F(missing) is None, missing
        assert zanbok.TRUNCATE(1.5, missing) is None, missing
    assert zanbok.C2F(zanbok.EMPTY) == zanbok.C2F(0) == 32
    for arg in ([None], [None, "x"], np.array([np.nan]), pd.Series([pd.NA], dtype="Float64")):
        assert np.isnan(np.asarray(zanbok.C2F(arg), dtype=float)).all(), arg
    # Never called with a missing value, over arrays too: NAN1 gives 1 for a NaN.
    with zanbok.Module(FIXTURES / "fixture_shapes.so") as m:
        assert m.NAN1(math.nan) is None and m.NAN1(2.5) == 2.5
        out = m.NAN1(np.array([[math.nan, 2.5], [-0.0, math.nan]]))
        assert np.isnan(out[0, 0]) and out[0, 1] == 2.5 and np.isnan(out[1, 1])
        assert math.copysign(1, out[1, 0]) == -1
        many = np.arange(200000.0)
        many[::3] = math.nan  # in every chunk of the C interface's calls
        out = m.NAN1(many)
        assert np.isnan(out[::3]).all() and (out[1::3] == many[1::3]).all()
    series = zanbok.C2F(pd.Series([1.0, None, 3.0], dtype="Float64"))
    assert series[0] == zanbok.C2F(1) and math.isnan(series[1]) and series[2] == zanbok.C2F(3)
    assert list(zanbok.RADIX([5, None, zanbok.EMPTY], 10)) == ["5", None, "0"]
    # In a range a missing value is an empty cell.
    assert zanbok.MEDIAN([1, None, math.nan, 7], 1) == zanbok.MEDIAN([1, zanbok.EMPTY,
                                                                      zanbok.EMPTY, 7], 1)


def single(f, value):
    """What `value` alone gives, as an element of an array shows it."""
    try:
        got = f(value)
    except ZanbokError:
        return None
    return got


def test_an_element_of_an_array_computes_what_the_same_value_computes_alone():
    values = ["1_000", "１２", "١٢", "12\xa0", " 1500 ", "1,5", "0x10", "x", True, 2.5, 7,
              2 ** 1024, zanbok.EMPTY, ErrorValue("#DIV/0!")]
    for f in (zanbok.C2F, zanbok.RADIX):
        args = (values,) if f is zanbok.C2F else (values, 10)
        for value, got in zip(values, f(*args)):
            want = single(f, value) if f is zanbok.C2F else single(lambda v: f(v, 10), value)
            if want is None:
                assert got is None or math.isnan(got), (f.name, value, got)
            else:
                assert got == want, (f.name, value, got, want)


def test_values_that_are_no_numbers_are_refused_with_a_reason():
    cases = [  # (call, exception, part of the message)
        (lambda: zanbok.C2F(np.datetime64("2020-01-01")), TypeError, "datetime64"),
        (lambda: zanbok.C2F(np.timedelta64(5, "s")), TypeError, "timedelta64"),
        (lambda: zanbok.C2F(np.complex128(1)), TypeError, "complex128"),
        (lambda: zanbok.C2F(1j), TypeError, "complex"),
        (lambda: zanbok.C2F(b"1.5"), TypeError, "bytes"),
        (lambda: zanbok.C2F(np.array(["2020-01-01"], dtype="datetime64[D]")), TypeError,
         "datetime64"),
        (lambda: zanbok.C2F(np.array([1, 2], dtype="timedelta64[s]")), TypeError, "timedelta64"),
        (lambda: zanbok.C2F(np.array([1 + 2j])), TypeError, "complex"),
        (lambda: zanbok.C2F(pd.Series(pd.to_datetime(["2020-01-01"]))), TypeError, "datetime64"),
        (lambda: zanbok.C2F(2 ** 1024), ZanbokError, "C2F: argument 1 is an int too large"),
        (lambda: zanbok.CENTER("\ud800", [[1]]), ZanbokError, "lone surrogate"),
        (lambda: zanbok.CENTER("a\0b", [[1, 2, 3]]), ZanbokError, "NUL byte"),
        (lambda: zanbok.C2F({}), TypeError, "dict"),
        # Cells is a range: never element by element, and no value where one is wanted
        (lambda: zanbok.C2F(zanbok.Cells(3, 1, lambda r, c: r)), TypeError,
         "a range where one value is wanted"),
        (lambda: zanbok.TRUNCATE(zanbok.Cells(1, 1, lambda r, c: 1.25), 1), TypeError,
         "a range where one value is wanted"),
        (lambda: zanbok.C2F.vectorised(zanbok.Cells(2, 1, lambda r, c: r)), TypeError,
         "a range where one value is wanted"),
    ]
    for call, exception, message in cases:
        with pytest.raises(exception, match=re.escape(message)):
            call()
    assert math.isnan(zanbok.C2F([2 ** 1024])[0])


def test_functions_and_modules_pickle_by_name_for_other_processes():
    assert pickle.loads(pickle.dumps(zanbok.C2F)) is zanbok.C2F
    other = zanbok.Module(zanbok.module.path)
    truncate = pickle.loads(pickle.dumps(other.TRUNCATE))
    assert truncate(1.255, 2) == zanbok.TRUNCATE(1.255, 2)
    assert pickle.loads(pickle.dumps(other)).C2F(37) == 98.6
    other.close()
    assert pickle.loads(pickle.dumps(truncate))(1.5, 0) == 1.0  # its module is open
    fork = multiprocessing.get_context("fork")
    with concurrent.futures.ProcessPoolExecutor(2, mp_context=fork) as pool:
        assert list(pool.map(zanbok.C2F, [0, 37, 100])) == [32.0, 98.6, 212.0]


def test_ranges_as_lists_and_number_arguments_beside_them():
    median = zanbok.MEDIAN
    assert median.call([1, 2, 3], 0) == median([[1], [2], [3]], 0) == median.call([[1], [2], [3]], 0)
    with pytest.raises(TypeError, match="row 3 of the range has 1 cell, row 1 has 2"):
        median([[1, 2], [3, 4], [5]], 0)
    with pytest.raises(TypeError, match="row 2 of the range is a int"):
        median([[1, 2], 3], 0)
    orders = median([[1], [5], [6], [7]], [0, 1])
    assert list(orders) == [median([[1], [5], [6], [7]], 0), median([[1], [5], [6], [7]], 1)]
    series = pd.Series([3.0, 1.0, 2.0])
    assert list(median(series, np.array([1, 0]))) == [median(series, 1), median(series, 0)]


def test_series_are_aligned_by_index():
    a = pd.Series([1.15, 2.555], index=["x", "y"])
    b = pd.Series([2, 1], index=["y", "z"])
    out = zanbok.TRUNCATE(a, b)
    assert list(out.index) == ["x", "y", "z"]
    assert math.isnan(out["x"]) and out["y"] == zanbok.TRUNCATE(2.555, 2) and math.isnan(out["z"])
    same = zanbok.TRUNCATE(a, pd.Series([1, 2], index=["x", "y"]))
    assert list(same.index) == ["x", "y"] and same["y"] == zanbok.TRUNCATE(2.555, 2)
    with pytest.raises(ValueError, match="different indexes"):
        zanbok.TRUNCATE(pd.DataFrame({"v": [1.5]}, index=[0]), pd.DataFrame({"v": [1]}, index=[1]))


def test_module_items_are_named_by_str():
    with pytest.raises(TypeError, match="named by a str"):
        zanbok.module[5]
    with pytest.raises(KeyError, match="no function 'NOSUCH'"):
        zanbok.module["NOSUCH"]
    assert "c2f" in zanbok.module and 5 not in zanbok.module


def test_a_module_path_is_taken_as_os_takes_one():
    path = zanbok.module.path
    for given in (path, os.fsencode(path), pathlib.Path(path)):
        with zanbok.Module(given) as m:
            assert m.C2F(37) == 98.6 and m.path == path
    with pytest.raises(ValueError, match="holds a NUL byte"):  # not the file before the NUL
        zanbok.Module(path + "\0.other")
    with pytest.raises(TypeError, match="not int"):
        zanbok.Module(5)


class Counted(list):
    """A list that counts the elements read of it."""

    reads = 0

    def __getitem__(self, i):
        self.reads += 1
        return super().__getitem__(i)

    def __iter__(self):
        self.reads += len(self)
        return super().__iter__()


def test_a_range_is_read_only_as_far_as_the_module_reads_it():
    too_long = Counted(range(70000))
    with pytest.raises(ZanbokError) as e:
        zanbok.MEDIAN(too_long, 0)
    assert e.value.error == "#REF!" and too_long.reads == 0
    ordered = Counted(range(1, 5002))
    assert zanbok.MEDIAN(ordered, 0) == 2501
    assert ordered.reads <= 3
    reads = []
    cells = zanbok.Cells(32767, 1, lambda row, col: reads.append((row, col)) or row)
    assert zanbok.MEDIAN(cells, 0) == 16383 and len(reads) <= 2
    with pytest.raises(ZanbokError, match="ERR"):  # the module's answer for so many cells
        zanbok.MEDIAN(zanbok.Cells(65535, 100, lambda row, col: reads.append(0) or row), 0)
    assert len(reads) <= 2
    with pytest.raises(ZanbokError, match="#REF!"):
        zanbok.MEDIAN(zanbok.Cells(65536, 1, lambda row, col: 1 / 0), 0)
    # What a read raises is raised by the call, Ctrl-C too, and the call stops.
    for error in (TypeError("no cell here"), KeyboardInterrupt()):
        def read(row, col, error=error):
            raise error
        with pytest.raises(type(error)):
            zanbok.MEDIAN(zanbok.Cells(3, 1, read), 0)
    with pytest.raises(TypeError, match="one value"):
        zanbok.MEDIAN([[1], [[2]], [3]], 0)
    frame = pd.DataFrame({"a": [1.0, 2.0, 3.0], "b": ["x", None, "z"]})
    assert zanbok.MEDIAN(frame, 1) == zanbok.MEDIAN([[1.0, "x"], [2.0, None], [3.0, "z"]], 1)


# Run in a Python of their own: a fault there is a crash of that process.
CLOSE_WHILE_CALLING = """
import threading, zanbok
m = zanbok.Module()
started = threading.Barrier(9)
ends = []
def work():
    started.wait()
    try:
        while True:
            m.C2F(37); m.MEDIAN([[1], [2], [3]], 0)
    except ValueError as e:
        ends.append(str(e))
threads = [threading.Thread(target=work) for _ in range(8)]
for t in threads:
    t.start()
started.wait()
m.close()
for t in threads:
    t.join()
assert len(ends) == 8 and all("closed" in e for e in ends), ends
"""


def test_close_waits_for_the_calls_in_progress_and_later_calls_raise():
    for _ in range(3):
        subprocess.run([sys.executable, "-c", CLOSE_WHILE_CALLING], check=True, timeout=120)


FORK_WHILE_CALLING = """
import multiprocessing, os, signal, threading, zanbok
inside, release = threading.Event(), threading.Event()
def read(row, col):
    inside.set()
    release.wait()
    return 1
caller = threading.Thread(target=lambda: zanbok.MEDIAN(zanbok.Cells(1, 1, read), 0))
caller.start()
inside.wait()
def child_call(x):
    signal.alarm(30)  # a child that waits for ever ends
    return zanbok.C2F(x)
if {how!r} == "os.fork":
    pid = os.fork()
    if pid == 0:
        os._exit(0 if child_call(37) == 98.6 else 1)
    _, status = os.waitpid(pid, 0)
    assert os.WIFEXITED(status) and os.WEXITSTATUS(status) == 0, status
else:
    with multiprocessing.get_context("fork").Pool(1) as pool:
        assert pool.apply_async(child_call, (37,)).get(60) == 98.6
release.set()
caller.join()
"""


@pytest.mark.parametrize("how", ["os.fork", "multiprocessing"])
def test_a_forked_child_can_call_while_a_thread_of_the_parent_is_inside_a_call(how):
    subprocess.run([sys.executable, "-c", FORK_WHILE_CALLING.format(how=how)], check=True,
                   timeout=120)


def test_signatures_and_calls_agree():
    r = [["", "", ""]]
    assert zanbok.CENTER("Hi", r, width=10) == zanbok.CENTER("Hi", r, 10)
    assert zanbok.CENTER(text="Hi", range=r) == zanbok.CENTER("Hi", r) == zanbok.CENTER("Hi", r, None)
    assert zanbok.TRUNCATE(number=1.15, places=2) == zanbok.TRUNCATE(1.15, 2)
    for name, f in zanbok.module.functions.items():
        params = inspect.signature(f).parameters
        assert all(p.kind is not inspect.Parameter.VAR_KEYWORD for p in params.values()), name
    refused = [  # (call, part of the message)
        (lambda: zanbok.TRUNCATE(1.15, place=2), "no argument 'place'"),
        (lambda: zanbok.TRUNCATE(1.15, number=2), "got argument 'number' twice"),
        (lambda: zanbok.CENTER("Hi", width=3), "lacks argument 'range'"),
    ]
    for call, message in refused:
        with pytest.raises(TypeError, match=re.escape(message)):
            call()
    # Another count than the signature's is the module's own answer, as in a sheet.
    assert zanbok.CENTER("Hi") == "Too Many/Few Args"


def test_the_package_shows_its_public_names_only():
    names = dir(zanbok)
    assert {"C2F", "MEDIAN", "Module", "ZanbokError", "EMPTY", "is_error_text"} <= set(names)
    assert not {"ctypes", "inspect", "math", "numbers", "threading"} & set(names)
    assert all(not n.startswith("_") for n in names)


def test_the_modules_error_texts_are_results_that_is_error_text_tells():
    cases = [  # (result, function, is an error text)
        (zanbok.RADIX(5, 37), None, True), (zanbok.RADIX(5, 37), "RADIX", True),
        (zanbok.CENTER("Hi"), zanbok.CENTER, True), (zanbok.CENTER("Hi", 1), "CENTER", True),
        ("Error!", "CENTER", False), (zanbok.RADIX(5, 10), None, False), (98.6, None, False),
    ]
    for value, function, want in cases:
        assert zanbok.is_error_text(value, function) is want, (value, function)
    assert "is_error_text" in zanbok.RADIX.__doc__ and "'Error!'" in zanbok.RADIX.__doc__
    assert "is_error_text" in zanbok.CENTER.__doc__


def test_the_package_readme_and_docstrings_run_as_shown():
    text = (SOURCE / "adapters" / "python" / "README.md").read_text(encoding="utf-8")
    blocks = re.findall(r"```pycon\n(.*?)```", text, re.S)
    assert len(blocks) > 3
    runner = doctest.DocTestRunner(optionflags=doctest.NORMALIZE_WHITESPACE | doctest.ELLIPSIS)
    names = {}  # the blocks run one after the other, as in one session
    for n, block in enumerate(blocks):
        test = doctest.DocTestParser().get_doctest(block, names, f"README block {n + 1}",
                                                   "README.md", 0)
        runner.run(test, clear_globs=False)
        names = test.globs
    for test in doctest.DocTestFinder().find(zanbok, globs={"zanbok": zanbok}):
        runner.run(test)
    assert runner.failures == 0 and runner.tries > 20
    import importlib.metadata
    assert "```pycon" in importlib.metadata.metadata("zanbok")["Description"]


def outcome(call):
    """A call's result as bits or text, or its exception's type and words."""
    try:
        got = call()
    except Exception as e:  # noqa: BLE001 (what is raised is compared)
        return type(e), str(e), getattr(e, "error", None)
    return bits(got) if isinstance(got, float) else got


# Calls of plain values and ranges, which the package's C extension makes,
# beside values it hands back to the Python code: every one gives what the
# Python code (Function._call_ctypes, through ctypes) gives for the same
# arguments, what a range's read raises included.
EXTENSION_CASES = CASES + [
    ("C2F", [math.nan]), ("C2F", [None]), ("TRUNCATE", [None, 2**1024]),
    ("TRUNCATE", [1.5, None]), ("TRUNCATE", [2**1024, None]), ("C2F", [-0.0]),
    ("C2F", [math.inf]), ("C2F", [2**53 + 1]), ("C2F", [-2**1023 * 1.999]),
    ("C2F", ["\ud800"]), ("C2F", ["a\0b"]), ("C2F", [""]), ("C2F", ["é"]),
    ("RADIX", [np.float64(5), 2]), ("RADIX", [np.int64(5), np.bool_(True)]),
    ("RADIX", [np.uint8(255), np.int32(16)]), ("C2F", [np.float32("nan")]),
    ("C2F", [np.float16(1.5)]), ("C2F", [np.longdouble("1e4000")]), ("C2F", [np.bool_(False)]),
    ("TRUNCATE", [np.float64(-0.0), np.uint64(2**64 - 1)]), ("C2F", [np.complex64(1)]),
    ("MEDIAN", [1, 0]), ("MEDIAN", [None, 0]), ("CENTER", ["Hi", 1, 2, 3]),
    ("LIST", [1]), ("AUTHOR", ["x"]), ("C2F", [1, 2]), ("C2F", []),
    ("MEDIAN", [[[1], [np.float64(2)], [decimal.Decimal(3)], [pd.NA]], 0]),
    ("MEDIAN", [[[1], ["\ud800"], [ErrorValue("#NUM!")]], 1]), ("MEDIAN", [[1, 2**1024, 3], 1]),
    ("MEDIAN", [np.array([[1.0], [np.nan], [3.0]]), 0]), ("MEDIAN", [(4, 5, 6), 0]),
    ("MEDIAN", [pd.DataFrame({"a": [1.0, 2.0], "b": ["x", None]}), 1]),
    ("MEDIAN", [zanbok.Cells(10**20, 1, lambda row, col: row), 0]),
    ("MEDIAN", [zanbok.Cells(0, 1, lambda row, col: row), 0]),
    ("MEDIAN", [zanbok.Cells(3, 1, lambda row, col: 1 / 0), 0]),
    ("MEDIAN", [zanbok.Cells(3, 1, lambda row, col: [row]), 0]),
    ("MEDIAN", [zanbok.Cells(3, 1, lambda row, col: zanbok.C2F(1.0)), 0]),  # a call inside
    ("MEDIAN", [[[1, 2], [3]], None]), ("MEDIAN", [[[1], [2]], None]),
    ("MEDIAN", [[[1], [2]], np.int64(0)]), ("MEDIAN", [[[1], [2]], 2**1024]),
    ("CENTER", ["Hi", np.array([["", ""]]), 9]), ("CENTER", ["Hi", [[1, 2], [3]], 2**1024]),
    ("CENTER", ["Hi", "abc", [[1]]]), ("CENTER", [[["a"]], [[1, 2, 3]]]),
]


def test_the_extension_gives_what_the_python_code_gives():
    for name, args in EXTENSION_CASES:
        f = getattr(zanbok, name)
        want = outcome(lambda: f._call_ctypes(list(args)))
        for how, call in [("f(...)", lambda: f(*args)), ("f.call(...)", lambda: f.call(*args))]:
            if len(args) != len(f.arg_types) and not f.any_count:
                want = outcome(lambda: f._dispatch(*args))  # the count refused alike
            assert outcome(call) == want, (name, args, how)
    with zanbok.Module(FIXTURES / "bad_results.so") as bad:
        for name, args in [("NULLTEXT", ()), ("NOTUTF8", (0,))]:
            want = outcome(lambda: bad[name]._call_ctypes(args))
            assert outcome(lambda: bad[name](*args)) == want, name
    m = zanbok.Module()
    closing = zanbok.Cells(1, 1, lambda row, col: m.close())  # refused from inside a call
    want = outcome(lambda: m.MEDIAN._call_ctypes([closing, 0]))
    assert want[0] is RuntimeError and outcome(lambda: m.MEDIAN(closing, 0)) == want
    m.close()
    for name, args in [("C2F", [1.0]), ("MEDIAN", [[1, 2], 0])]:
        want = outcome(lambda: m[name]._call_ctypes(args))
        assert want[0] is ValueError and outcome(lambda: m[name](*args)) == want
    lists = [Counted([1, 2, 3]), Counted([1, 2, 3])]  # a closed module's range read as far
    assert outcome(lambda: m.MEDIAN(lists[0], 0)) == outcome(lambda: m.MEDIAN._call_ctypes(
        [lists[1], 0])) and lists[0].reads == lists[1].reads


def test_calls_of_plain_values_and_arrays_need_no_ctypes_call(monkeypatch):
    def refused(*args):
        raise AssertionError("a call through ctypes")

    monkeypatch.setattr(zanbok, "_call_c", refused)
    assert zanbok.C2F(37.0) == 98.6 and zanbok.TRUNCATE(1.5, 0) == 1.0
    assert zanbok.RADIX(255, 16) == "ff" and zanbok.C2F("100") == 212
    assert zanbok.C2F(np.array([37.0, 100.0])).tolist() == [98.6, 212.0]
    assert list(zanbok.RADIX(np.array([255, 5]), 16)) == ["ff", "5"]
    assert zanbok.MEDIAN([[1], [2], [3]], 0) == 2 and zanbok.CENTER("Hi", [["", ""]], 4) == " Hi"
    assert zanbok.TRUNCATE(number=1.5, places=0) == 1.0  # keywords: arranged, then the extension's
    assert zanbok.is_error_text(zanbok.CENTER("Hi", 1), "CENTER")
    with pytest.raises(ZanbokError, match="#NUM!"):
        zanbok.TRUNCATE(1, 40000)
