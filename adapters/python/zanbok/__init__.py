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
1), None (an empty cell), a str, an ErrorValue, or, for a range, a list of
rows, a 2-D NumPy array or a pandas DataFrame (a flat list, 1-D array or
Series is one column). A number argument given as a list, NumPy array or
pandas Series computes the function element by element: see `vectorised`.

Errors: a call whose result is an error value raises ZanbokError, whose
`error` is the value's name ("#VALUE!", "ERR"...); over an array, an element
whose result is an error is NaN (None for a function of texts).
"""
import ctypes
import inspect
import math

from . import _c

__all__ = ["Module", "ZanbokError", "ErrorValue", "module"]

_lib = _c.load()
_call_c = _lib.zanbok_call
_ARRAYS = [_c.Value * max(n, 1) for n in range(17)]  # array types of small calls, made once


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


def _is_array(x):
    if isinstance(x, (list, tuple)):
        return True
    if type(x).__module__ == "numpy" and type(x).__name__ == "ndarray":
        return True
    return _pandas_kind(x) is not None


_PLAIN_NUMBERS = (float, int)


def _set_value(v, x, keep):
    """Writes Python value `x` into record `v`; `keep` holds what it points at."""
    if type(x) in _PLAIN_NUMBERS:  # the usual case first
        v.kind = _c.NUMBER
        v.number = x
    elif x is None:
        v.kind = _c.EMPTY
    elif isinstance(x, bool) or type(x).__name__ == "bool_":
        v.kind = _c.LOGICAL
        v.number = 1.0 if x else 0.0
    elif isinstance(x, str):
        data = x.encode("utf-8", "surrogateescape")
        keep.append(data)
        v.kind = _c.TEXT
        v.text = data
        v.length = len(data)
    elif isinstance(x, ErrorValue):
        v.kind = _c.ERROR
        v.error = _c.ERROR_CODES[x.name]
    elif _is_array(x):
        raise TypeError("a range where one value is wanted")
    else:
        try:
            v.number = float(x)
        except (TypeError, ValueError):
            raise TypeError(f"cannot pass a {type(x).__name__} as a value") from None
        v.kind = _c.NUMBER


def _rows_of(x):
    """A range argument as rows of Python values."""
    kind = _pandas_kind(x)
    if kind == "DataFrame":
        return x.values.tolist()
    if kind is not None:  # a Series or Index: one column
        return [[v] for v in x.tolist()]
    if type(x).__module__ == "numpy":
        if x.ndim == 1:
            return [[v] for v in x.tolist()]
        if x.ndim != 2:
            raise TypeError("a range has two dimensions")
        return x.tolist()
    rows = list(x)
    if rows and all(isinstance(r, (list, tuple)) for r in rows):
        return rows
    if any(isinstance(r, (list, tuple)) for r in rows):
        raise TypeError("a range is a list of rows, each a list of values")
    return [[v] for v in rows]  # a flat list: one column


def _set_range(v, x, keep):
    rows = _rows_of(x)
    width = max((len(r) for r in rows), default=0)
    cells = (_c.Value * (len(rows) * width))()
    keep.append(cells)
    for i, row in enumerate(rows):
        for j, cell in enumerate(row):  # a short row ends in empty cells
            if _is_array(cell):
                raise TypeError("a cell of a range is one value")
            _set_value(cells[i * width + j], cell, keep)
    v.kind = _c.RANGE
    v.rows = len(rows)
    v.cols = width
    v.cells = cells


def _result(r):
    if r.kind == _c.NUMBER:
        return r.number
    if r.kind == _c.TEXT:
        return ctypes.string_at(r.text, r.length).decode("utf-8", "surrogateescape")
    raise ZanbokError(_c.ERROR_NAMES.get(r.error, "#VALUE!"), (r.message or b"").decode())


class Function:
    """One function of a module's directory, called as a Python function."""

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
        self._numeric = (not self.any_count and not self._range_args)
        self.__name__ = self.__qualname__ = self.name
        self.__signature__ = self._signature()
        self.__doc__ = self._doc()

    def _signature(self):
        pos = inspect.Parameter.POSITIONAL_ONLY
        params = []
        if self.arguments:
            for name, _, passed in self.arguments:
                kind = inspect.Parameter.VAR_POSITIONAL if passed == _c.PASSED_REST else pos
                params.append(inspect.Parameter(name, kind))
        elif self.any_count:
            params.append(inspect.Parameter("args", inspect.Parameter.VAR_POSITIONAL))
        else:
            params = [inspect.Parameter(f"arg{i + 1}", pos) for i in range(len(self.arg_types))]
        return inspect.Signature(params, return_annotation=str if self.returns_text else float)

    def _doc(self):
        lines = [f"{self.name}{self.__signature__}", ""]
        if self.description:
            lines += [self.description + ".", ""]
        lines += [f"{name}: {text}" for name, text, _ in self.arguments]
        if self.arguments:
            lines.append("")
        lines.append(f"Declared by the module as: {self.prototype}")
        return "\n".join(lines)

    def __repr__(self):
        return f"<zanbok function {self.name}{self.__signature__}>"

    def __call__(self, *args):
        if not self.any_count and len(args) != len(self.arg_types):
            count = len(self.arg_types)
            raise TypeError(f"{self.name}() takes {count} argument{'s' if count != 1 else ''}"
                            f" ({len(args)} given)")
        if self._numeric:
            for a in args:
                if type(a) not in _PLAIN_NUMBERS and _is_array(a):
                    return self.vectorised(*args)
        return self._call(args)

    def call(self, *args):
        """One call, never element by element: a list anywhere is a range."""
        if not self.any_count and len(args) != len(self.arg_types):
            raise TypeError(f"{self.name}() takes {len(self.arg_types)} arguments"
                            f" ({len(args)} given)")
        return self._call(args)

    def _call(self, args):
        keep = []
        n = len(args)
        values = (_ARRAYS[n] if n < len(_ARRAYS) else _c.Value * n)()
        for i, a in enumerate(args):
            if (self.any_count or i in self._range_args) and _is_array(a):
                _set_range(values[i], a, keep)
            else:
                _set_value(values[i], a, keep)
        result = _c.Result()
        _call_c(self._module._handle(), self._index, values, n, result)
        return _result(result)

    def vectorised(self, *args):
        """The function element by element over arrays, broadcast as NumPy does.

        Any argument may be a list, a NumPy array or a pandas Series or
        DataFrame; the others are the same for every element. The result is
        an array of the broadcast shape (a Series or DataFrame with the
        index of the first such argument), float for a function of numbers,
        with NaN where an element's result is an error, and of objects for a
        function of texts, with None there."""
        np = _np()
        pandas_like = next((a for a in args if _pandas_kind(a) in ("Series", "DataFrame")), None)
        arrays = {}
        for i, a in enumerate(args):
            if _is_array(a):
                try:
                    arrays[i] = np.asarray(a, dtype=np.float64)
                except (TypeError, ValueError):  # texts among them: one element at a time
                    arrays[i] = np.asarray(a, dtype=object)
        shape = np.broadcast_shapes(*(x.shape for x in arrays.values()))
        numeric = all(x.dtype == np.float64 for x in arrays.values())
        if numeric and not self.returns_text:
            out = self._numbers(args, arrays, shape)
        else:
            out = self._elements(args, arrays, shape)
        return _like(pandas_like, out)

    def _numbers(self, args, arrays, shape):
        np = _np()
        size = math.prod(shape)
        columns = (_c.Column * max(len(args), 1))()
        keep = []
        for i, a in enumerate(args):
            if i in arrays:
                column = np.ascontiguousarray(np.broadcast_to(arrays[i], shape)).reshape(-1)
                keep.append(column)
                columns[i].numbers = column.ctypes.data
                columns[i].stride = column.strides[0] if size else 8
            else:
                value = _c.Value()
                _set_value(value, a, keep)
                keep.append(value)
                columns[i].value = ctypes.pointer(value)
        out = np.empty(size, dtype=np.float64)
        failed = _lib.zanbok_call_numbers(self._module._handle(), self._index, columns, len(args),
                                          size, out.ctypes.data, None)
        if failed < 0:
            raise ZanbokError("#VALUE!", f"{self.name}: the call over arrays was refused")
        return out.reshape(shape)

    def _elements(self, args, arrays, shape):
        np = _np()
        spread = {i: np.broadcast_to(x, shape).reshape(-1) for i, x in arrays.items()}
        size = math.prod(shape)
        out = np.empty(size, dtype=object if self.returns_text else np.float64)
        missing = None if self.returns_text else math.nan
        for k in range(size):
            element = [spread[i][k] if i in spread else a for i, a in enumerate(args)]
            try:
                out[k] = self._call(element)
            except ZanbokError:
                out[k] = missing
        return out.reshape(shape)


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


class Module:
    """A function-directory module opened through the add-in layer; ZANBOK's
    own without a path. Its functions are its attributes (`m.TRUNCATE`) and
    items (`m["truncate"]`, in any case)."""

    def __init__(self, path=None):
        error = ctypes.create_string_buffer(1024)
        handle = _lib.zanbok_open(None if path is None else str(path).encode(), error, len(error))
        if not handle:
            raise OSError(error.value.decode(errors="replace"))
        self._h = handle
        self.path = _lib.zanbok_module_path(handle).decode(errors="surrogateescape")
        self.functions = {}
        for index in range(_lib.zanbok_function_count(handle)):
            f = Function(self, index, _lib.zanbok_function_at(handle, index).contents)
            self.functions[f.name] = f

    def _handle(self):
        if self._h is None:
            raise ValueError(f"module {self.path} is closed")
        return self._h

    def __getattr__(self, name):
        functions = self.__dict__.get("functions", {})
        if name in functions:
            return functions[name]
        raise AttributeError(name)

    def __getitem__(self, name):
        return self.functions[name.upper()]

    def __dir__(self):
        return list(super().__dir__()) + list(self.functions)

    def close(self):
        """Unloads the module; its functions cannot be called after this."""
        if getattr(self, "_h", None) is not None:
            _lib.zanbok_close(self._h)
            self._h = None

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


module = Module()
globals().update(module.functions)
__all__ += list(module.functions)
