"""ZANBOK's worksheet functions as Python functions.

    >>> import zanbok
    >>> zanbok.C2F(37)
    98.6

Every function of the module's directory is a function of this package, with
its help as its docstring and its arguments as its signature. Calls go through
the C interface of the add-in layer (libzanbok.so), so they give exactly what
`zanbok calc` gives for the same arguments. `Module(path)` opens any other
function-directory module the same way.

Arguments: a number (int, float, a NumPy number), a bool (a logical: TRUE is
1), `EMPTY` (a sheet's empty cell), a str, an ErrorValue, or, for a range, a
list of rows, a 2-D NumPy array, a pandas DataFrame or `Cells` (a flat list,
1-D array or Series is one column); a range's cells are read only as the
module reads them. A missing value (None, NaN, pandas.NA) gives a missing
result: None from a single call, NaN (None for texts) in an array; in a
range it is an empty cell. A number argument given as a list, NumPy array or
pandas Series computes the function element by element: see `vectorised`.

Errors: a call whose result is an error value raises ZanbokError, whose
`error` is the value's name ("#VALUE!", "ERR"...); over an array, an element
whose result is an error is NaN (None for a function of texts). The module's
own error texts ("Error!" from RADIX...) are results, as in every host:
`is_error_text` tells them.

The package's README (its long description) shows all of this at work.
"""
import ctypes
import decimal
import inspect
import itertools
import math
import numbers
import os
import sys
import threading
import weakref

from . import _c

try:
    from . import _ext
except ImportError as e:  # built for another Python, or not built
    raise ImportError(f"the zanbok package's C extension (zanbok._ext) cannot be loaded into "
                      f"this Python ({sys.version.split()[0]}): {e}; install the package with "
                      "this Python") from e

__all__ = ["Module", "Function", "ZanbokError", "ErrorValue", "EMPTY", "Cells",
           "is_error_text", "module"]

_lib = _c.load()
_call_c = _lib.zanbok_call_read  # calls with ranges, whose cells Python reads
_ARRAYS = [_c.Value * max(n, 1) for n in range(17)]  # array types of small calls, made once
_READERS = [_c.Reader * max(n, 1) for n in range(17)]
_MOST_CELLS = 0xFFFF  # a range with more rows or columns is refused (#REF!) unread

# The module's own error texts: each a whole result text, with its function
# and what it means.
_ERROR_TEXTS = {
    "Error!": ("RADIX", "the radix is not between 2 and 36"),
    "Too Many/Few Args": ("CENTER", "CENTER takes a text, a range and at most a width"),
    "Wrong Args/Arg Order": ("CENTER", "the arguments are not a text, a range and a number"),
    "Memory Allocation Error": ("CENTER", "the module could not allocate its memory"),
}


def is_error_text(value, function=None):
    """Whether `value` is one of the module's fixed error texts, which a
    function gives as its result text where a spreadsheet shows the text:
    "Error!" (RADIX: a radix outside 2 to 36), "Too Many/Few Args", "Wrong
    Args/Arg Order" and "Memory Allocation Error" (CENTER). With `function`
    (a name or a Function), only that function's texts count.

        >>> zanbok.is_error_text(zanbok.RADIX(5, 37))
        True
        >>> zanbok.is_error_text("Error!", "CENTER")
        False
    """
    if not isinstance(value, str) or value not in _ERROR_TEXTS:
        return False
    if function is None:
        return True
    name = function.name if isinstance(function, Function) else str(function).upper()
    return _ERROR_TEXTS[value][0] == name


class ZanbokError(ValueError):
    """A call's result is an error value: `error` is its name, `message` why."""

    def __init__(self, error, message=""):
        super().__init__(f"{error}: {message}" if message else error)
        self.error = error
        self.message = message


class ErrorValue:
    """An error value as an argument, as an error cell of a sheet holds one."""

    __slots__ = ("name",)

    def __init__(self, name):
        if name not in _c.ERROR_CODES:
            raise ValueError(f"no error value {name!r}; one of {', '.join(_c.ERROR_CODES)}")
        self.name = name

    def __eq__(self, other):
        return isinstance(other, ErrorValue) and other.name == self.name

    def __hash__(self):
        return hash(self.name)

    def __repr__(self):
        return f"ErrorValue({self.name!r})"


class _Empty:
    """A sheet's empty cell as an argument: 0 where a number is wanted, as a
    spreadsheet reads it (None is a missing value, which gives no result)."""

    __slots__ = ()

    def __repr__(self):
        return "zanbok.EMPTY"

    def __reduce__(self):
        return "EMPTY"


EMPTY = _Empty()


class _Missing(Exception):
    """A value argument is missing: the call gives a missing result."""


_numpy = None


def _np():
    global _numpy
    if _numpy is None:
        import numpy
        _numpy = numpy
    return _numpy


def _pandas_kind(x):
    """'Series', 'DataFrame', 'Index' for a pandas object, else None."""
    module = type(x).__module__
    if module.startswith("pandas."):
        for cls in type(x).__mro__:
            if cls.__name__ in ("Series", "DataFrame", "Index"):
                return cls.__name__
    return None


def _is_ndarray(x):
    return type(x).__module__ == "numpy" and type(x).__name__ == "ndarray"


def _is_array(x):
    if isinstance(x, (list, tuple, Cells)):
        return True
    return _is_ndarray(x) or _pandas_kind(x) is not None


def _is_missing(x):
    """None, a NaN of any float type, pandas.NA."""
    if x is None:
        return True
    if isinstance(x, float):
        return x != x
    t = type(x)
    if t.__name__ == "NAType" and t.__module__.startswith("pandas"):
        return True
    return t.__module__ == "numpy" and t.__name__.startswith("float") and x != x


_PLAIN_NUMBERS = (float, int)
_NOT_NUMBERS = ("datetime64", "timedelta64")


def _number_of(x):
    """A value of another type as a float, or TypeError: only real numbers
    are numbers (a complex, a datetime or a timedelta is not)."""
    name = type(x).__name__
    if (isinstance(x, (numbers.Real, decimal.Decimal)) and not name.startswith(_NOT_NUMBERS)):
        try:
            return float(x)
        except OverflowError:
            raise ZanbokError("#NUM!", f"a number too large for a double: {x!r:.40}") from None
    raise TypeError(f"cannot pass a {name} as a value")


def _set_value(v, x, keep, in_range=False):
    """Writes Python value `x` into record `v`; `keep` holds what it points
    at. In a range a missing value is an empty cell, and a text any text
    (the module never reads a cell's text)."""
    t = type(x)
    if t is float:  # the usual cases first
        if x != x:
            if not in_range:
                raise _Missing
            v.kind = _c.EMPTY
            return
        v.kind = _c.NUMBER
        v.number = x
    elif t is int:
        try:
            v.number = x
        except OverflowError:
            raise ZanbokError("#NUM!", f"an int too large for a double ({x.bit_length()} "
                              "bits); the largest is below 2**1024") from None
        v.kind = _c.NUMBER
    elif x is EMPTY:
        v.kind = _c.EMPTY
    elif isinstance(x, bool) or t.__name__ == "bool_":
        v.kind = _c.LOGICAL
        v.number = 1.0 if x else 0.0
    elif isinstance(x, str):
        try:
            data = x.encode("utf-8", "surrogatepass" if in_range else "strict")
        except UnicodeEncodeError as e:
            raise ZanbokError("#VALUE!", f"a text that is not UTF-8: {e.object[e.start]!r} at "
                              f"character {e.start + 1} is a lone surrogate") from None
        keep.append(data)
        v.kind = _c.TEXT
        v.text = data
        v.length = len(data)
    elif isinstance(x, ErrorValue):
        v.kind = _c.ERROR
        v.error = _c.ERROR_CODES[x.name]
    elif _is_missing(x):
        if not in_range:
            raise _Missing
        v.kind = _c.EMPTY
    elif _is_array(x):
        raise TypeError("a cell of a range is one value" if in_range
                        else "a range where one value is wanted")
    elif isinstance(x, (bytes, bytearray)):
        raise TypeError(f"cannot pass {t.__name__} as a value; a text is a str")
    else:
        v.number = _number_of(x)
        v.kind = _c.NUMBER


class Cells:
    """A range whose cells are read only when the module reads them:
    `rows` x `cols` cells, `read(row, col)` (counted from 0) giving each as a
    value. A list, array or DataFrame is handed over this way by itself; a
    host whose cells cost something to fetch (a spreadsheet's) gives its own.

        >>> zanbok.MEDIAN(zanbok.Cells(5, 1, lambda row, col: 10 * row), 0)
        20.0
    """

    __slots__ = ("rows", "cols", "read")

    def __init__(self, rows, cols, read):
        self.rows, self.cols, self.read = int(rows), int(cols), read
        if self.rows < 0 or self.cols < 0:
            raise ValueError(f"a range of {rows} x {cols} cells")

    def __repr__(self):
        return f"zanbok.Cells({self.rows}, {self.cols}, {self.read!r})"


def _array_cells(a):
    if a.dtype.kind in "mMcV":
        raise TypeError(f"cannot pass a range of {a.dtype} values")
    if a.ndim == 1:
        a = a.reshape(-1, 1)
    elif a.ndim != 2:
        raise TypeError(f"a range has two dimensions, not {a.ndim}")
    return Cells(a.shape[0], a.shape[1], a.item)


def _frame_cells(frame):
    columns = {}

    def read(row, col):
        column = columns.get(col)
        if column is None:
            column = columns[col] = frame.iloc[:, col].to_numpy()
        return column[row]

    for col in range(min(frame.shape[1], _MOST_CELLS + 1)):
        if frame.dtypes.iloc[col].kind in "mMc":
            raise TypeError(f"cannot pass a range of {frame.dtypes.iloc[col]} values "
                            f"(column {frame.columns[col]!r})")
    return Cells(frame.shape[0], frame.shape[1], read)


def _cells_of(x):
    """A range argument as Cells: a list of rows (each of the same length), a
    flat list (one column), a NumPy array, a pandas object."""
    if isinstance(x, Cells):
        return x
    kind = _pandas_kind(x)
    if kind == "DataFrame":
        return _frame_cells(x)
    if kind is not None:  # a Series or Index: one column
        return _array_cells(x.to_numpy())
    if _is_ndarray(x):
        return _array_cells(x)
    rows = len(x)
    if rows > _MOST_CELLS or not rows or not isinstance(x[0], (list, tuple)):
        return Cells(rows, 1, lambda row, col: x[row])  # a flat list: one column
    cols = len(x[0])
    if cols <= _MOST_CELLS:
        for i, row in enumerate(x):
            if not isinstance(row, (list, tuple)):
                raise TypeError(f"row {i + 1} of the range is a {type(row).__name__}, not a "
                                "list of cells: a range is a list of rows or a flat list")
            if len(row) != cols:
                raise TypeError(f"row {i + 1} of the range has {len(row)} cell"
                                f"{'s' if len(row) != 1 else ''}, row 1 has {cols}: the rows "
                                "of a range have one length")
    return Cells(rows, cols, lambda row, col: x[row][col])


class _Reading:
    """A range being read through the C interface's reader, while a call runs."""

    __slots__ = ("cells", "keep", "error")

    def __init__(self, cells):
        self.cells, self.keep, self.error = cells, [], None


_readings = {}
_keys = itertools.count(1)


@_c.READ
def _read_cell(context, row, col, cell):
    reading = _readings[context]
    try:
        reading.keep.clear()  # the last cell's text is no longer read
        _set_value(cell.contents, reading.cells.read(row, col), reading.keep, in_range=True)
        return 0
    except BaseException as e:  # Ctrl-C too: the call stops, and it is raised after it
        if reading.error is None:
            reading.error = e
        return 1


_U32 = 0xFFFFFFFF


def _set_range(v, reader, x, readings):
    cells = _cells_of(x)
    key = next(_keys)
    reading = _readings[key] = _Reading(cells)
    readings.append((key, reading))
    reader.read = _read_cell
    reader.context = key
    v.kind = _c.READER
    v.rows = min(cells.rows, _U32)  # still too many for the module: refused unread
    v.cols = min(cells.cols, _U32)


def _result(r):
    if r.kind == _c.NUMBER:
        return r.number
    if r.kind == _c.TEXT:
        return ctypes.string_at(r.text, r.length).decode("utf-8", "surrogateescape")
    raise ZanbokError(_c.ERROR_NAMES.get(r.error, "#VALUE!"), (r.message or b"").decode())


def _raise_result(*fields):
    """What the extension's call gives for an error result: the result
    record's fields, read as a call through ctypes reads them."""
    return _result(_c.Result(*fields))


def _address(function):
    return ctypes.cast(function, ctypes.c_void_p).value


def _cell_record(x):
    """A range's cell that the extension leaves to Python: (the address of its
    value record, what keeps the record and its text)."""
    v = _c.Value()
    keep = [v]
    _set_value(v, x, keep, in_range=True)
    return ctypes.addressof(v), keep


# The extension makes the calls of plain values and ranges and the array
# calls; the calls it hands back (keywords, arrays to compute element by
# element, other types of values) are arranged here.
_ext.setup(_address(_lib.zanbok_call), _address(_lib.zanbok_call_read),
           _address(_lib.zanbok_call_numbers), EMPTY, _raise_result, _is_array, _cells_of,
           _cell_record)

_OMITTED = None  # an optional argument left out


class _Gap:
    """An argument that a call by keywords skipped."""


class Function(_ext.Caller):
    """One function of a module's directory, called as a Python function.

    Its calls are the extension's (zanbok._ext.Caller) where every argument is
    a plain value (float, int, bool, str, None, EMPTY, a NumPy number) or a
    range and there are no keywords; it hands the others to _dispatch and
    _call_once, which arrange the arguments, and _call, where the extension
    makes the calls of plain values and ranges, and ctypes the others (other
    types of values)."""

    def __init__(self, module, index, record):
        self._module = module
        self._index = index
        self.name = record.name.decode()
        self.prototype = record.prototype.decode()
        self.returns_text = record.result == _c.TYPE_ASCIIZ
        self.arg_types = [record.args[i] for i in range(record.argc)]
        self.any_count = bool(record.any_count)
        self.description = record.description.decode() if record.description else None
        self.spreadsheet_name = (record.spreadsheet_name.decode()
                                 if record.spreadsheet_name else self.name)
        self.arguments = [(record.arg_names[i].decode(), record.arg_descriptions[i].decode(),
                           record.arg_passed[i]) for i in range(record.help_argc)]
        # Arguments taken as ranges: a RefHandle, or every one of a list.
        self._range_args = {i for i, t in enumerate(self.arg_types) if t == _c.TYPE_REFHANDLE}
        self._numeric = not self.any_count
        self._names = [name for name, _, _ in self.arguments]
        self._optional = {i for i, (_, _, passed) in enumerate(self.arguments)
                          if passed == _c.PASSED_REST}
        self.__name__ = self.__qualname__ = self.name
        self.__signature__ = self._signature()
        self.__doc__ = self._doc()
        self._bind(module, index, len(self.arg_types), self.any_count, not self._optional,
                   sum(1 << i for i in self._range_args if i < 32))

    def _signature(self):
        params = []
        if self.arguments:  # the help table's names, as keywords too
            kind = inspect.Parameter.POSITIONAL_OR_KEYWORD
            for i, name in enumerate(self._names):
                default = _OMITTED if i in self._optional else inspect.Parameter.empty
                params.append(inspect.Parameter(name, kind, default=default))
        elif self.any_count:
            params.append(inspect.Parameter("args", inspect.Parameter.VAR_POSITIONAL))
        else:
            pos = inspect.Parameter.POSITIONAL_ONLY
            params = [inspect.Parameter(f"arg{i + 1}", pos) for i in range(len(self.arg_types))]
        return inspect.Signature(params, return_annotation=str if self.returns_text else float)

    def _doc(self):
        lines = [f"{self.name}{self.__signature__}", ""]
        if self.description:
            lines += [self.description + ".", ""]
        lines += [f"{name}: {text}" for name, text, _ in self.arguments]
        if self._optional:
            lines.append("(An optional argument left out or None is not passed.)")
        if self.arguments:
            lines.append("")
        texts = [text for text, (name, _) in _ERROR_TEXTS.items() if name == self.name]
        if texts and self.description:
            lines += ["Its result text may be one of the module's fixed error texts, as in "
                      "every host: " + ", ".join(repr(t) for t in texts) +
                      "; zanbok.is_error_text tells them.", ""]
        lines.append(f"Declared by the module as: {self.prototype}")
        return "\n".join(lines)

    def __repr__(self):
        return f"<zanbok function {self.name}{self.__signature__}>"

    def __reduce__(self):
        # Pickled by name, as multiprocessing sends a function to its workers:
        # the package's own function there, or that of the module at the same
        # path, opened there.
        return (_function_named, (None if self._module is module else self._module.path,
                                  self.name))

    def _arguments(self, args, kwargs):
        """The positional arguments of a call; keywords by the help table's
        names, an optional one left out when None."""
        if kwargs:
            if not self.arguments:
                raise TypeError(f"{self.name}() takes no keyword arguments")
            args = list(args)
            for key, value in kwargs.items():
                if key not in self._names:
                    raise TypeError(f"{self.name}() has no argument {key!r}; its arguments are "
                                    f"{', '.join(self._names)}")
                at = self._names.index(key)
                if at < len(args):
                    raise TypeError(f"{self.name}() got argument {key!r} twice")
                args += [_Gap] * (at - len(args)) + [value]
            for i, a in enumerate(args):
                if a is _Gap:
                    if i not in self._optional:
                        raise TypeError(f"{self.name}() lacks argument {self._names[i]!r}")
                    args[i] = _OMITTED
        if self._optional:
            args = list(args)
            while args and len(args) - 1 in self._optional and args[-1] is _OMITTED:
                args.pop()
        elif not self.any_count and len(args) != len(self.arg_types):
            count = len(self.arg_types)
            raise TypeError(f"{self.name}() takes {count} argument{'s' if count != 1 else ''}"
                            f" ({len(args)} given)")
        return args

    def _dispatch(self, *args, **kwargs):
        """A call (self(...)) that the extension hands back."""
        if kwargs or self._optional or (not self.any_count and len(args) != len(self.arg_types)):
            args = self._arguments(args, kwargs)
        if self._numeric:
            for i, a in enumerate(args):
                if (type(a) not in _PLAIN_NUMBERS and i not in self._range_args and _is_array(a)
                        and not isinstance(a, Cells)):  # Cells is a range, of no elements
                    return self.vectorised(*args)
        return self._call(args)

    def _call_once(self, *args, **kwargs):
        """A call of .call(...) (one call, never element by element: a list
        anywhere is a range) that the extension hands back."""
        return self._call(self._arguments(args, kwargs))

    def _call(self, args):
        got = self._quick(*args)  # plain values and ranges: the extension's call
        if got is not _ext.HANDED_BACK:
            return got
        return self._call_ctypes(args)

    def _call_ctypes(self, args):
        """The call with values only the Python code converts: its records
        built with ctypes, its ranges read through a ctypes callback."""
        keep = []
        readings = []
        n = len(args)
        values = (_ARRAYS[n] if n < len(_ARRAYS) else _c.Value * n)()
        readers = None
        try:
            for i, a in enumerate(args):
                if (self.any_count or i in self._range_args) and _is_array(a):
                    if readers is None:
                        readers = (_READERS[n] if n < len(_READERS) else _c.Reader * n)()
                    _set_range(values[i], readers[i], a, readings)
                else:
                    try:
                        _set_value(values[i], a, keep)
                    except ZanbokError as e:
                        raise ZanbokError(e.error, f"{self.name}: argument {i + 1} is "
                                          f"{e.message}") from None
            result = _c.Result()
            handle = self._module._enter()
            try:
                _call_c(handle, self._index, values, n, readers, result)
            finally:
                self._module._leave()
            for _, reading in readings:
                if reading.error is not None:
                    raise reading.error
            return _result(result)
        except _Missing:
            return None
        finally:
            for key, _ in readings:
                del _readings[key]

    def vectorised(self, *args):
        """The function element by element over arrays, broadcast as NumPy does.

        Any argument that is not a range may be a list, a NumPy array or a
        pandas Series or DataFrame; the others are the same for every element
        (a range too). Each element computes what the same value gives in a
        single call. Series with different indexes are aligned first, as
        pandas aligns them (an outer join: a label that one lacks is a missing
        value there). The result is an array of the broadcast shape (a Series
        or DataFrame with the index of the first such argument), float for a
        function of numbers, with NaN where an element's result is an error or
        missing, and of objects for a function of texts, with None there."""
        np = _np()
        args = _aligned(list(args), self._range_args)
        pandas_like = next((a for i, a in enumerate(args) if i not in self._range_args and
                            _pandas_kind(a) in ("Series", "DataFrame")), None)
        arrays = {i: _elements_of(a) for i, a in enumerate(args)
                  if i not in self._range_args and _is_array(a)}
        try:
            shape = np.broadcast_shapes(*(x.shape for x in arrays.values()))
        except ValueError as e:
            raise ValueError(f"{self.name}: the arrays do not broadcast together: {e}") from None
        numeric = all(x.dtype == np.float64 for x in arrays.values())
        if numeric and not self.returns_text and not self._range_args:
            out = self._numbers(args, arrays, shape)
        else:
            out = self._elements(args, arrays, shape)
        return _like(pandas_like, out)

    _CHUNK = 1 << 16  # elements a call of the C interface, so that Ctrl-C stops between them

    def _numbers(self, args, arrays, shape):
        np = _np()
        size = math.prod(shape)
        columns = []  # a column of numbers, or the address of the value of every element
        keep = []
        for i, a in enumerate(args):
            if i in arrays:
                column = np.ascontiguousarray(np.broadcast_to(arrays[i], shape)).reshape(-1)
                columns.append(column)
            else:
                value = _c.Value()
                try:
                    _set_value(value, a, keep)
                except (_Missing, ZanbokError):  # every element's result is missing or an error
                    return np.full(shape, np.nan)
                keep.append(value)
                columns.append(ctypes.addressof(value))
        out = np.empty(size, dtype=np.float64)
        handle = self._module._enter()
        try:
            failed = _ext.call_numbers(handle, self._index, columns, size, out, self._CHUNK)
        finally:
            self._module._leave()
        if failed < 0:
            raise ZanbokError("#VALUE!", f"{self.name}: the call over arrays was refused")
        return out.reshape(shape)  # NaN where an element is missing or an error

    def _elements(self, args, arrays, shape):
        np = _np()
        # As Python values (a float64 element as a float, which it gives
        # alone too), so that the extension makes the calls of plain values.
        spread = {i: np.broadcast_to(x, shape).reshape(-1).tolist() for i, x in arrays.items()}
        size = math.prod(shape)
        out = np.empty(size, dtype=object if self.returns_text else np.float64)
        missing = None if self.returns_text else math.nan
        for k in range(size):
            element = [spread[i][k] if i in spread else a for i, a in enumerate(args)]
            try:
                got = self._call(element)
            except ZanbokError:
                got = None
            out[k] = missing if got is None else got
        return out.reshape(shape)


def _elements_of(a):
    """An array argument as a NumPy array whose elements are what the same
    values give alone: float64 where every one is a real number or a bool,
    else objects (a text is a text, never read by NumPy's rules)."""
    np = _np()
    if isinstance(a, Cells):
        raise TypeError("a range where one value is wanted: zanbok.Cells is read as a range, "
                        "never element by element")
    if isinstance(a, (list, tuple)):
        try:
            x = np.asarray(a)
        except ValueError as e:
            raise TypeError(f"an array argument of rows of different lengths: {e}") from None
        if x.dtype.kind not in "biuf":
            x = np.array(a, dtype=object)  # the values themselves, never turned into texts
    elif _pandas_kind(a) is not None:
        x = a.to_numpy()
    else:
        x = a
    kind = x.dtype.kind
    if kind in "biuf":
        return x.astype(np.float64, copy=False)
    if kind in "mMcV":
        raise TypeError(f"cannot pass an array of {x.dtype} values (each is no number)")
    return x.astype(object, copy=False)


def _aligned(args, skip):
    """Series with different indexes aligned as pandas aligns them; other
    pandas arguments that do not share one index are refused."""
    found = [(i, a) for i, a in enumerate(args)
             if i not in skip and _pandas_kind(a) in ("Series", "DataFrame")]
    if len(found) < 2:
        return args
    first = found[0][1]
    same = all(a.index.equals(first.index) and
               (_pandas_kind(a) == "Series" or a.columns.equals(first.columns))
               for _, a in found[1:])
    if same:
        return args
    if any(_pandas_kind(a) != "Series" for _, a in found):
        raise ValueError("DataFrame arguments with different indexes or columns: align them "
                         "first (DataFrame.align)")
    index = first.index
    for _, a in found[1:]:
        index = index.union(a.index)
    for i, a in found:
        args[i] = a.reindex(index)
    return args


def _like(template, out):
    """`out` as a Series or DataFrame with the template's index, if it is one."""
    kind = _pandas_kind(template)
    if kind is None:
        return out
    import pandas
    if kind == "Series" and out.ndim == 1 and len(out) == len(template):
        return pandas.Series(out, index=template.index, name=template.name)
    if kind == "DataFrame" and out.shape == template.shape:
        return pandas.DataFrame(out, index=template.index, columns=template.columns)
    return out


_open_modules = weakref.WeakSet()


class Module:
    """A function-directory module opened through the add-in layer; ZANBOK's
    own without a path. Its functions are its attributes (`m.TRUNCATE`) and
    items (`m["truncate"]`, in any case). Any thread may call them; `close`
    waits for the calls in progress, and a call after it raises ValueError."""

    def __init__(self, path=None):
        if path is not None:  # a path as os takes one: str, bytes or os.PathLike
            try:
                path = os.fsencode(path)
            except TypeError:
                raise TypeError(f"a module's path is a str, bytes or os.PathLike, not "
                                f"{type(path).__name__}") from None
            if b"\0" in path:  # the C string would end there, at another file
                raise ValueError(f"a module's path holds a NUL byte: {os.fsdecode(path)!r}")
        error = ctypes.create_string_buffer(1024)
        handle = _lib.zanbok_open(path, error, len(error))
        if not handle:
            raise OSError(error.value.decode(errors="replace"))
        self._h = handle
        self._guard()
        self.path = _lib.zanbok_module_path(handle).decode(errors="surrogateescape")
        self.functions = {}
        for index in range(_lib.zanbok_function_count(handle)):
            f = Function(self, index, _lib.zanbok_function_at(handle, index).contents)
            self.functions[f.name] = f
        _open_modules.add(self)

    def _guard(self, keep=()):
        # The threads of the calls in progress, one entry a call: a list's
        # append and remove are atomic, so a call takes no lock.
        self._calls = list(keep)
        self._idle = threading.Condition()

    def _enter(self):
        """The handle for a call, counted as in progress until _leave."""
        me = threading.get_ident()
        self._calls.append(me)
        handle = self._h  # read after the count: close waits for this call, or sees None here
        if handle is None:
            self._leave(me)
            raise ValueError(f"module {self.path} is closed")
        return handle

    def _leave(self, me=None):
        self._calls.remove(threading.get_ident() if me is None else me)
        if self._h is None:  # closing: tell close when it may go on
            with self._idle:
                self._idle.notify_all()

    def _after_fork(self):
        """In a forked child: the threads of the parent's calls are gone."""
        me = threading.get_ident()
        self._guard([t for t in getattr(self, "_calls", ()) if t == me])

    def __getattr__(self, name):
        functions = self.__dict__.get("functions", {})
        if name in functions:
            return functions[name]
        raise AttributeError(f"module {self.__dict__.get('path')} has no function {name!r}")

    def __getitem__(self, name):
        if not isinstance(name, str):
            raise TypeError(f"a function is named by a str, such as 'C2F', not by "
                            f"{type(name).__name__} {name!r}")
        try:
            return self.functions[name.upper()]
        except KeyError:
            raise KeyError(f"no function {name!r} in {self.path}") from None

    def __contains__(self, name):
        return isinstance(name, str) and name.upper() in self.functions

    def __dir__(self):
        return list(super().__dir__()) + list(self.functions)

    def close(self):
        """Unloads the module once the calls in progress (in any thread) have
        returned; its functions raise ValueError after this. Not from inside
        one of its own calls (a range's read): that raises RuntimeError."""
        if getattr(self, "_h", None) is None:
            return
        with self._idle:  # one close at a time
            handle = self._h
            if handle is None:
                return
            if threading.get_ident() in self._calls:
                raise RuntimeError(f"module {self.path} cannot be closed from inside one of "
                                   "its calls")
            self._h = None
            while self._calls:
                self._idle.wait()
        _lib.zanbok_close(handle)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def __del__(self):
        try:
            self.close()
        except Exception:  # at interpreter exit the library may be gone first
            pass

    def __repr__(self):
        return f"<zanbok.Module {self.path}: {len(self.functions)} functions>"

    def __reduce__(self):
        return (Module, (self.path,))  # opened again where it is loaded


_unpickled_modules = {}  # path -> the Module that unpickled functions of it call


def _function_named(path, name):
    if path is None:
        return module.functions[name]
    opened = _unpickled_modules.get(path)
    if opened is None or opened._h is None:
        opened = _unpickled_modules[path] = Module(path)
    return opened.functions[name]


def _after_fork_in_child():
    for m in list(_open_modules):
        m._after_fork()


if hasattr(os, "register_at_fork"):
    os.register_at_fork(after_in_child=_after_fork_in_child)

module = Module()
globals().update(module.functions)
__all__ += list(module.functions)


def __dir__():
    return sorted(__all__)
