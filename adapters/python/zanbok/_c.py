"""The C interface of the add-in layer (zanbok/addin.h) through ctypes.

The records mirror the header's structs field for field; libzanbok.so and the
module it opens by default (zanbok_open's, beside the library) sit in this
package's lib/ folder.
"""
import ctypes
import pathlib

LIB_DIR = pathlib.Path(__file__).resolve().parent / "lib"

ABI_VERSION = 1

EMPTY, NUMBER, TEXT, LOGICAL, ERROR, RANGE, READER = range(7)
TYPE_DOUBLE, TYPE_INT, TYPE_REFHANDLE, TYPE_OAHANDLE, TYPE_ASCIIZ = range(5)
PASSED_VALUE, PASSED_RANGE, PASSED_REST = range(3)
# The error values' names by their codes, and back, as the add-in layer's one
# table gives them (zanbok_error_name); filled by load().
ERROR_NAMES = {}
ERROR_CODES = {}


class Value(ctypes.Structure):
    pass


# A reader's read: (context, row, column, the cell to fill in) -> 0 to go on.
READ = ctypes.CFUNCTYPE(ctypes.c_int32, ctypes.c_void_p, ctypes.c_uint32, ctypes.c_uint32,
                        ctypes.POINTER(Value))


class Reader(ctypes.Structure):
    _fields_ = [("read", READ), ("context", ctypes.c_void_p)]


Value._fields_ = [
    ("kind", ctypes.c_int32),
    ("error", ctypes.c_int32),
    ("number", ctypes.c_double),
    ("text", ctypes.c_char_p),
    ("length", ctypes.c_size_t),
    ("rows", ctypes.c_uint32),
    ("cols", ctypes.c_uint32),
    ("cells", ctypes.POINTER(Value)),
]


class Result(ctypes.Structure):
    _fields_ = [
        ("kind", ctypes.c_int32),
        ("error", ctypes.c_int32),
        ("number", ctypes.c_double),
        ("text", ctypes.c_void_p),  # read with its length: a text may hold NUL
        ("length", ctypes.c_size_t),
        ("message", ctypes.c_char_p),
    ]


class Function(ctypes.Structure):
    _fields_ = [
        ("name", ctypes.c_char_p),
        ("prototype", ctypes.c_char_p),
        ("result", ctypes.c_int32),
        ("argc", ctypes.c_int32),
        ("args", ctypes.POINTER(ctypes.c_int32)),
        ("any_count", ctypes.c_int32),
        ("description", ctypes.c_char_p),
        ("spreadsheet_name", ctypes.c_char_p),
        ("help_argc", ctypes.c_int32),
        ("arg_names", ctypes.POINTER(ctypes.c_char_p)),
        ("arg_descriptions", ctypes.POINTER(ctypes.c_char_p)),
        ("arg_passed", ctypes.POINTER(ctypes.c_int32)),
    ]


class Column(ctypes.Structure):
    _fields_ = [
        ("numbers", ctypes.c_void_p),
        ("stride", ctypes.c_ssize_t),
        ("value", ctypes.POINTER(Value)),
    ]


def load(path=None):
    lib = ctypes.CDLL(str(path or LIB_DIR / "libzanbok.so"))
    lib.zanbok_abi_version.restype = ctypes.c_int
    if lib.zanbok_abi_version() != ABI_VERSION:
        raise ImportError(f"{path}: the C interface is of another version")
    lib.zanbok_error_name.restype = ctypes.c_char_p
    lib.zanbok_error_name.argtypes = [ctypes.c_int]
    code = 1
    while (name := lib.zanbok_error_name(code)) is not None:
        ERROR_NAMES[code] = name.decode()
        code += 1
    ERROR_CODES.update({name: code for code, name in ERROR_NAMES.items()})
    lib.zanbok_module_path.restype = ctypes.c_char_p
    lib.zanbok_module_path.argtypes = [ctypes.c_void_p]
    lib.zanbok_open.restype = ctypes.c_void_p
    lib.zanbok_open.argtypes = [ctypes.c_char_p, ctypes.c_char_p, ctypes.c_size_t]
    lib.zanbok_close.restype = None
    lib.zanbok_close.argtypes = [ctypes.c_void_p]
    lib.zanbok_function_count.restype = ctypes.c_int32
    lib.zanbok_function_count.argtypes = [ctypes.c_void_p]
    lib.zanbok_function_at.restype = ctypes.POINTER(Function)
    lib.zanbok_function_at.argtypes = [ctypes.c_void_p, ctypes.c_int32]
    lib.zanbok_call.restype = ctypes.c_int32
    lib.zanbok_call.argtypes = [ctypes.c_void_p, ctypes.c_int32, ctypes.POINTER(Value),
                                ctypes.c_size_t, ctypes.POINTER(Result)]  # a Result passes by reference
    lib.zanbok_call_read.restype = ctypes.c_int32
    lib.zanbok_call_read.argtypes = [ctypes.c_void_p, ctypes.c_int32, ctypes.POINTER(Value),
                                     ctypes.c_size_t, ctypes.POINTER(Reader),
                                     ctypes.POINTER(Result)]
    lib.zanbok_call_numbers.restype = ctypes.c_int64
    lib.zanbok_call_numbers.argtypes = [ctypes.c_void_p, ctypes.c_int32, ctypes.POINTER(Column),
                                        ctypes.c_size_t, ctypes.c_size_t, ctypes.c_void_p,
                                        ctypes.c_void_p]
    return lib
