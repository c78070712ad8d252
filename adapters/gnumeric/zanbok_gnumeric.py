"""ZANBOK's functions in Gnumeric, through its Python plugin loader.

Gnumeric loads this module from the plugin's folder, which also holds the
zanbok package with its libraries; each function of the module's directory
becomes a Gnumeric function of the name the help table gives it
(ORDEREDMEDIAN for MEDIAN, whose name Gnumeric's own takes), its help from
that table. Arguments are handed on as Gnumeric passes them: a value as it is
(Gnumeric gives an error argument as the result without a call, as zanbok
calc does), and a range as its rows of cell values, read through Gnumeric's
own functions because the loader's range objects tell no values.
"""
import glob
import os
import sys

import Gnumeric
from Gnumeric import GnumericError, functions

# Gnumeric frees a plugin at exit after it has unloaded its Python loader,
# and freeing the plugin's function group calls into the unloaded loader:
# ssconvert and gnumeric then end with a segmentation fault once one of the
# plugin's functions was used. The loader's Gnumeric module offers each
# Python plugin's own object as plugin_<name>_info; a reference to ours for
# the interpreter's life keeps the plugin from being freed before the
# process ends (Gnumeric's sample plugin py-func holds its own the same way,
# through `from Gnumeric import *`).
_plugin_info = getattr(Gnumeric, "plugin_ZANBOK_info", None)


# Where make_plugin.py wrote the plugin; set there, since the loader runs this
# file's text with no real __file__ and no plugin folder on the path.
PLUGIN_DIR = None


def _plugin_dir():
    """The plugin's folder: as written, or, when it was moved, the first
    plugin folder of Gnumeric's that holds this plugin."""
    if PLUGIN_DIR and os.path.isdir(os.path.join(PLUGIN_DIR, "zanbok")):
        return PLUGIN_DIR
    roots = [os.path.expanduser("~/.gnumeric"), "/usr/lib/gnumeric", "/usr/local/lib/gnumeric"]
    for found in (glob.glob(os.path.join(r, "*", "plugins", "*", "zanbok_gnumeric.py"))
                  for r in roots):
        for path in sorted(found):
            if os.path.isdir(os.path.join(os.path.dirname(path), "zanbok")):
                return os.path.dirname(path)
    raise ImportError("the ZANBOK plugin's folder (with its zanbok package) is not found")


sys.path.insert(0, _plugin_dir())
import zanbok  # noqa: E402  (the copy beside this file)


def _gnumeric(name):
    # Looked up on each use: a function object kept in the module would
    # hold Gnumeric's function, and its category's name, past the end.
    return functions[name]


def _cells_of(ref):
    """The rows of values of a range: numbers, texts, logicals, None for an
    empty cell and an ErrorValue for an error cell."""
    rows = _gnumeric("transpose")(ref)  # TRANSPOSE's columns are the range's rows
    if not isinstance(rows, list):  # a single cell comes back as its value
        rows = [[rows]]
    # An error cell reads as None, as an empty cell does; COUNTA counts the
    # error cells (and the empty texts, which read as "") but no empty cell.
    cells = sum(len(row) for row in rows)
    nones = sum(v is None for row in rows for v in row)
    if nones > cells - _gnumeric("counta")(ref):
        offset, counta = _gnumeric("offset"), _gnumeric("counta")
        for i, row in enumerate(rows):
            for j, v in enumerate(row):
                if v is None and counta(offset(ref, i, j, 1, 1)) == 1:
                    row[j] = zanbok.ErrorValue("#VALUE!")  # any error reads the same
    return rows


_STRIP = 4096  # cells fetched from Gnumeric at first, then twice as many each time


class _Unfetched(Exception):
    """The module read a cell of a range that is not fetched yet."""

    def __init__(self, cells, row):
        super().__init__(row)
        self.cells, self.row = cells, row


class _Range:
    """A range as the module reads it: its size at once, its cells fetched
    from Gnumeric in strips of whole rows, only where the module reads.

    Gnumeric's functions can be called only in the plugin's own call, not
    from inside the module's read (the C interface calls back into Python
    outside Gnumeric's interpreter for the plugin): a read of a cell not yet
    fetched stops the call, and the call is made again once the strip from
    that row down is fetched. A range too large for the module is refused
    before any cell is read, so it is never fetched."""

    def __init__(self, ref):
        self.ref = ref
        self.rows, self.cols = int(_gnumeric("rows")(ref)), int(_gnumeric("columns")(ref))
        self.height = max(1, _STRIP // max(self.cols, 1))
        self.strips = []  # (first row, rows of values)
        if self.rows <= self.height:  # small: all of it at once
            self.fetch(0)
        self.cells = zanbok.Cells(self.rows, self.cols, self.read)

    def read(self, row, col):
        for top, rows in self.strips:
            if top <= row < top + len(rows):
                return rows[row - top][col]
        raise _Unfetched(self, row)

    def fetch(self, row):
        height = min(self.height, self.rows - row)
        self.strips.append((row, _cells_of(_gnumeric("offset")(self.ref, row, 0, height,
                                                               self.cols))))
        self.height *= 2  # a module that reads on needs fewer calls


def _arg_types(f):
    """Gnumeric's argument types: 'S' a value, 'r' a range; '|' before the
    optional ones."""
    if f.any_count:
        kinds = ["r" if passed == zanbok._c.PASSED_RANGE else "S" for _, _, passed in f.arguments]
        rest = [p == zanbok._c.PASSED_REST for _, _, p in f.arguments]
        if rest and rest[-1]:
            kinds[-1] = "|" + kinds[-1]
        return "".join(kinds)
    return "".join("r" if t == zanbok._c.TYPE_REFHANDLE else "S" for t in f.arg_types)


def _help(f, name):
    lines = [f"@GNM_FUNC_HELP_NAME@{name}:{f.description}"]
    lines += [f"@GNM_FUNC_HELP_ARG@{arg}:{text}" for arg, text, _ in f.arguments]
    lines.append(f"@GNM_FUNC_HELP_NOTE@The ZANBOK module's {f.name}, declared as {f.prototype}.")
    return "\n".join(lines)


def _wrap(f, arg_types, name):
    ranges = [k == "r" for k in arg_types.replace("|", "")]

    def call(*args):
        # A value argument that is an empty cell comes as None: the empty cell.
        values = [_Range(a).cells if ranges[i] else zanbok.EMPTY if a is None else a
                  for i, a in enumerate(args)]
        try:
            while True:
                try:
                    return f.call(*values)
                except _Unfetched as unfetched:
                    unfetched.cells.fetch(unfetched.row)
        except zanbok.ZanbokError as e:  # the cell's text carries the reason
            raise GnumericError(f"{e.error}: {e.message}" if e.message else e.error)
        except TypeError:
            raise GnumericError("#VALUE!")

    call.__name__ = name.lower()
    call.__doc__ = _help(f, name)
    return call


def _functions():
    table = {}
    for f in zanbok.module.functions.values():
        if f.description is None:
            continue  # no help entry: not ZANBOK's directory
        name = f.spreadsheet_name
        arg_types = _arg_types(f)
        args = ", ".join(arg for arg, _, _ in f.arguments)
        table[name.lower()] = (arg_types, args, _wrap(f, arg_types, name))
    return table


zanbok_functions = _functions()
