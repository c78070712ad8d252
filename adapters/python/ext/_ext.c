/* The package's calls of the C interface (zanbok/addin.h) for the common
 * cases, in C: a call whose arguments are plain values (float, int, bool,
 * str, None, zanbok.EMPTY) and ranges, whose cells are read through the C
 * interface's reader as the module reads them; and an array call's numbers
 * column by column. The rest (keywords, arrays to compute element by
 * element, other types of values, error results) goes to the package's
 * Python code, which gives the same results for the same arguments.
 *
 * The C interface's functions are found through the library the package has
 * loaded (their addresses are handed to setup()), so that this module uses
 * the same copy of libzanbok.so and needs no link of its own to it. */
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <string.h>

#include "zanbok/addin.h"

typedef int32_t (*call_fn)(zanbok_module *, int32_t, const zanbok_value *, size_t,
                           zanbok_result *);
typedef int32_t (*call_read_fn)(zanbok_module *, int32_t, const zanbok_value *, size_t,
                                const zanbok_reader *, zanbok_result *);
typedef int64_t (*call_numbers_fn)(zanbok_module *, int32_t, const zanbok_column *, size_t,
                                   size_t, double *, int32_t *);

/* Set once by setup(). */
static call_fn zanbok_call_p;
static call_read_fn zanbok_call_read_p;
static call_numbers_fn zanbok_call_numbers_p;
static PyObject *empty_value; /* zanbok.EMPTY */
static PyObject *on_error;    /* (kind, error, number, text, length, message) -> raises */
static PyObject *is_array;    /* value -> whether it is a range where a range belongs */
static PyObject *cells_of;    /* range -> zanbok.Cells */
static PyObject *cell_record; /* cell value -> (address of its value record, what keeps it) */

/* Names looked up on the package's objects, interned once. */
static PyObject *str_calls, *str_h, *str_enter, *str_leave, *str_dispatch, *str_call_once, *str_rows,
    *str_cols, *str_read;

/* The most arguments a call converts here; a call of more goes to Python. */
#define MOST_ARGS 16

/* A zanbok Function's part in C: which function of which module. */
typedef struct {
    PyObject_HEAD
    PyObject *module; /* the zanbok.Module, NULL until bound */
    int32_t index;
    Py_ssize_t argc;
    int any_count;    /* called with any number of arguments */
    int plain;        /* a call without keywords may take the quick way */
    uint32_t ranges;  /* bit i: argument i takes a range (every one, for any_count) */
} Caller;

/* A range argument being read while its call runs: the reader's context. */
typedef struct {
    PyObject *read;      /* Cells.read(row, col) */
    PyObject *held;      /* what keeps the last cell's text */
    PyObject *error[3];  /* the first exception of a read: type, value, traceback */
    PyThreadState **ts;  /* the calling thread's state while the call runs */
} Reading;

/* A NumPy scalar of a common type as the Python code converts it: a bool_
 * a logical, a float or int its number (as float() gives it), a float's NaN
 * missing; -1 for any other value, and for one that float() refuses. */
static int convert_numpy(PyObject *x, zanbok_value *v)
{
    const char *name = Py_TYPE(x)->tp_name;
    if (strncmp(name, "numpy.", 6) != 0)
        return -1;
    name += 6;
    if (strcmp(name, "bool_") == 0) {
        int yes = PyObject_IsTrue(x);
        if (yes < 0) {
            PyErr_Clear();
            return -1;
        }
        v->kind = ZANBOK_LOGICAL;
        v->number = yes ? 1.0 : 0.0;
        return 1;
    }
    int floating = strcmp(name, "float64") == 0 || strcmp(name, "float32") == 0 ||
                   strcmp(name, "float16") == 0;
    int integer = strcmp(name, "int64") == 0 || strcmp(name, "int32") == 0 ||
                  strcmp(name, "int16") == 0 || strcmp(name, "int8") == 0 ||
                  strcmp(name, "uint64") == 0 || strcmp(name, "uint32") == 0 ||
                  strcmp(name, "uint16") == 0 || strcmp(name, "uint8") == 0;
    if (!floating && !integer)
        return -1;
    PyObject *f = PyNumber_Float(x);
    if (f == NULL) {
        PyErr_Clear();
        return -1;
    }
    double d = PyFloat_AS_DOUBLE(f);
    Py_DECREF(f);
    if (floating && d != d)
        return 0;
    v->kind = ZANBOK_NUMBER;
    v->number = d;
    return 1;
}

/* What one argument is as a value record: 1 converted, 0 missing (the call
 * gives None), -1 a value only the Python code converts. */
static int convert(PyObject *x, zanbok_value *v)
{
    PyTypeObject *t = Py_TYPE(x);
    memset(v, 0, sizeof *v);
    if (t == &PyFloat_Type) {
        double d = PyFloat_AS_DOUBLE(x);
        if (d != d)
            return 0;
        v->kind = ZANBOK_NUMBER;
        v->number = d;
        return 1;
    }
    if (t == &PyLong_Type) {
        double d = PyLong_AsDouble(x);
        if (d == -1.0 && PyErr_Occurred()) { /* too large: the Python code says so */
            PyErr_Clear();
            return -1;
        }
        v->kind = ZANBOK_NUMBER;
        v->number = d;
        return 1;
    }
    if (t == &PyBool_Type) {
        v->kind = ZANBOK_LOGICAL;
        v->number = x == Py_True ? 1.0 : 0.0;
        return 1;
    }
    if (t == &PyUnicode_Type) {
        Py_ssize_t length;
        const char *text = PyUnicode_AsUTF8AndSize(x, &length); /* kept by the str */
        if (text == NULL) { /* a lone surrogate: the Python code says so */
            PyErr_Clear();
            return -1;
        }
        v->kind = ZANBOK_TEXT;
        v->text = text;
        v->length = (size_t)length;
        return 1;
    }
    if (x == empty_value) {
        v->kind = ZANBOK_EMPTY;
        return 1;
    }
    if (x == Py_None)
        return 0;
    return convert_numpy(x, v);
}

/* The module's handle, counted as a call in progress as Module._enter counts
 * one (the calling thread's ident appended to its list of calls, read after
 * the count, so that close waits for this call or sees None here). Gives 1
 * with *handle set, 0 for a closed module (nothing counted), -1 on a Python
 * error. */
static int enter(PyObject *module, PyObject *ident, PyObject **calls, zanbok_module **handle)
{
    *calls = PyObject_GetAttr(module, str_calls);
    if (*calls == NULL)
        return -1;
    if (!PyList_CheckExact(*calls) || PyList_Append(*calls, ident) < 0) {
        Py_CLEAR(*calls);
        return -1;
    }
    PyObject *h = PyObject_GetAttr(module, str_h);
    if (h == NULL || h == Py_None) {
        Py_ssize_t n = PyList_GET_SIZE(*calls);
        for (Py_ssize_t i = n - 1; i >= 0; i--)
            if (PyList_GET_ITEM(*calls, i) == ident) {
                PyList_SetSlice(*calls, i, i + 1, NULL);
                break;
            }
        Py_CLEAR(*calls);
        if (h == NULL)
            return -1;
        Py_DECREF(h);
        return 0;
    }
    *handle = (zanbok_module *)PyLong_AsVoidPtr(h);
    Py_DECREF(h);
    if (*handle == NULL && PyErr_Occurred()) {
        Py_CLEAR(*calls);
        return -1;
    }
    return 1;
}

/* The end of the call: the count taken away; while the module is being
 * closed, through Module._leave, which tells close when it may go on. */
static int leave(PyObject *module, PyObject *ident, PyObject *calls)
{
    PyObject *h = PyObject_GetAttr(module, str_h);
    if (h == NULL) {
        Py_DECREF(calls);
        return -1;
    }
    int closing = h == Py_None;
    Py_DECREF(h);
    int status = 0;
    if (closing) {
        PyObject *r = PyObject_CallMethodOneArg(module, str_leave, ident);
        status = r == NULL ? -1 : 0;
        Py_XDECREF(r);
    } else {
        Py_ssize_t n = PyList_GET_SIZE(calls);
        for (Py_ssize_t i = n - 1; i >= 0; i--)
            if (PyList_GET_ITEM(calls, i) == ident) {
                status = PyList_SetSlice(calls, i, i + 1, NULL);
                break;
            }
    }
    Py_DECREF(calls);
    return status;
}

/* The result as Python gives it: a float, a str, or for an error what
 * on_error raises. */
static PyObject *result_of(const zanbok_result *r)
{
    if (r->kind == ZANBOK_NUMBER)
        return PyFloat_FromDouble(r->number);
    if (r->kind == ZANBOK_TEXT)
        return PyUnicode_DecodeUTF8(r->text, (Py_ssize_t)r->length, "surrogateescape");
    return PyObject_CallFunction(on_error, "iidKnK", (int)r->kind, (int)r->error, r->number,
                                 (unsigned long long)(uintptr_t)r->text, (Py_ssize_t)r->length,
                                 (unsigned long long)(uintptr_t)r->message);
}

#define NOT_HERE ((PyObject *)&not_here_marker)
static int not_here_marker;

/* A range's cell as a value record: a missing value is an empty cell, and
 * what only Python converts is converted there (cell_record). 0, or -1 with
 * the exception set. */
static int convert_cell(Reading *r, PyObject *x, zanbok_value *cell)
{
    int got = convert(x, cell);
    if (got > 0) {
        r->held = x;
        return 0;
    }
    if (got == 0) { /* None or NaN */
        Py_DECREF(x);
        cell->kind = ZANBOK_EMPTY;
        return 0;
    }
    PyObject *record = PyObject_CallOneArg(cell_record, x);
    Py_DECREF(x);
    if (record == NULL)
        return -1;
    void *address = PyTuple_Check(record) && PyTuple_GET_SIZE(record) == 2
                        ? PyLong_AsVoidPtr(PyTuple_GET_ITEM(record, 0))
                        : NULL;
    if (address == NULL) {
        if (!PyErr_Occurred())
            PyErr_SetString(PyExc_SystemError, "cell_record gave no record");
        Py_DECREF(record);
        return -1;
    }
    memcpy(cell, address, sizeof *cell);
    r->held = record;
    return 0;
}

/* The reader of a range argument: the cell as Cells.read gives it, in the
 * calling thread, which holds the interpreter's lock while it reads. What a
 * read raises (Ctrl-C too) stops the call, and the call raises it. */
static int32_t read_cell(void *context, uint32_t row, uint32_t col, zanbok_value *cell)
{
    Reading *r = context;
    PyEval_RestoreThread(*r->ts);
    Py_CLEAR(r->held); /* the last cell's text is no longer read */
    int status = -1;
    PyObject *where[2] = {PyLong_FromUnsignedLong(row), PyLong_FromUnsignedLong(col)};
    if (where[0] != NULL && where[1] != NULL) {
        PyObject *x = PyObject_Vectorcall(r->read, where, 2, NULL);
        status = x == NULL ? -1 : convert_cell(r, x, cell);
    }
    Py_XDECREF(where[0]);
    Py_XDECREF(where[1]);
    if (status < 0) {
        if (r->error[0] == NULL)
            PyErr_Fetch(&r->error[0], &r->error[1], &r->error[2]);
        else
            PyErr_Clear();
    }
    *r->ts = PyEval_SaveThread();
    return status < 0 ? 1 : 0;
}

/* Its rows or columns as the record counts them: more than 2^32 - 1 is
 * 2^32 - 1, which the C interface refuses unread as too many. */
static int count_of(PyObject *cells, PyObject *name, uint32_t *count)
{
    PyObject *n = PyObject_GetAttr(cells, name);
    if (n == NULL)
        return -1;
    int overflow;
    long long v = PyLong_AsLongLongAndOverflow(n, &overflow);
    Py_DECREF(n);
    if (v == -1 && PyErr_Occurred())
        return -1;
    *count = overflow > 0 || v > 0xFFFFFFFFLL ? 0xFFFFFFFFu : v < 0 ? 0 : (uint32_t)v;
    return 0;
}

#define MISSING 0
#define VALUE 1
#define RANGE 2

/* One call of plain values and ranges; NOT_HERE when the Python code must
 * make it. `arranged`: the arguments as the Python code has arranged them
 * (optional ones left out, keywords in their places), to be called as they
 * are. */
static PyObject *quick_call(Caller *self, PyObject *const *args, Py_ssize_t n, int arranged)
{
    if (self->module == NULL || n > MOST_ARGS ||
        (!arranged && (!self->plain || (!self->any_count && n != self->argc))))
        return NOT_HERE;
    zanbok_value values[MOST_ARGS];
    char kinds[MOST_ARGS];
    int ranges = 0;
    for (Py_ssize_t i = 0; i < n; i++) {
        int got = convert(args[i], &values[i]);
        if (got >= 0) {
            kinds[i] = got ? VALUE : MISSING;
            continue;
        }
        if (!(self->ranges >> i & 1))
            return NOT_HERE;
        PyObject *a = args[i];
        int array = PyList_Check(a) || PyTuple_Check(a);
        if (!array) {
            PyObject *yes = PyObject_CallOneArg(is_array, a);
            if (yes == NULL)
                return NULL;
            array = PyObject_IsTrue(yes);
            Py_DECREF(yes);
            if (array < 0)
                return NULL;
        }
        if (!array)
            return NOT_HERE;
        kinds[i] = RANGE;
        ranges++;
    }
    /* From the first argument on, as the Python code takes them: a range's
     * faults and a missing value in their order. */
    Reading readings[MOST_ARGS];
    zanbok_reader readers[MOST_ARGS];
    PyThreadState *ts = NULL;
    PyObject *out = NULL;
    Py_ssize_t made = 0;
    for (; made < n; made++) {
        if (kinds[made] == MISSING) {
            out = Py_None;
            Py_INCREF(out);
            goto done;
        }
        if (kinds[made] != RANGE)
            continue;
        Reading *r = &readings[made];
        memset(r, 0, sizeof *r);
        r->ts = &ts;
        PyObject *cells = PyObject_CallOneArg(cells_of, args[made]);
        if (cells == NULL)
            goto done;
        zanbok_value *v = &values[made];
        memset(v, 0, sizeof *v);
        v->kind = ZANBOK_READER;
        int bad = count_of(cells, str_rows, &v->rows) < 0 || count_of(cells, str_cols, &v->cols) < 0 ||
                  (r->read = PyObject_GetAttr(cells, str_read)) == NULL;
        Py_DECREF(cells);
        if (bad)
            goto done;
        readers[made].read = read_cell;
        readers[made].context = r;
    }
    PyObject *ident = PyLong_FromUnsignedLong(PyThread_get_thread_ident());
    if (ident == NULL)
        goto done;
    PyObject *calls;
    zanbok_module *handle;
    int entered = enter(self->module, ident, &calls, &handle);
    if (entered <= 0)
        Py_DECREF(ident);
    if (entered == 0) { /* closed: Module._enter raises what a closed module raises */
        PyObject *h = PyObject_CallMethodNoArgs(self->module, str_enter);
        if (h != NULL) { /* opened again meanwhile: counted out, and the Python code calls */
            Py_DECREF(h);
            PyObject *r = PyObject_CallMethodNoArgs(self->module, str_leave);
            out = r == NULL ? NULL : NOT_HERE;
            Py_XDECREF(r);
        }
    }
    if (entered <= 0)
        goto done;
    zanbok_result result;
    ts = PyEval_SaveThread();
    if (ranges)
        zanbok_call_read_p(handle, self->index, values, (size_t)n, readers, &result);
    else
        zanbok_call_p(handle, self->index, values, (size_t)n, &result);
    PyEval_RestoreThread(ts);
    /* Counted out first, with no exception set: the result's texts stay
     * valid, as this thread makes no other call before it is read. */
    int left = leave(self->module, ident, calls);
    Py_DECREF(ident);
    if (left < 0)
        goto done;
    for (Py_ssize_t i = 0; i < n; i++) /* what a read raised, from the first argument on */
        if (kinds[i] == RANGE && readings[i].error[0] != NULL) {
            PyErr_Restore(readings[i].error[0], readings[i].error[1], readings[i].error[2]);
            readings[i].error[0] = readings[i].error[1] = readings[i].error[2] = NULL;
            goto done;
        }
    out = result_of(&result);
done:
    for (Py_ssize_t i = 0; i < made; i++)
        if (kinds[i] == RANGE) {
            Py_XDECREF(readings[i].read);
            Py_XDECREF(readings[i].held);
            Py_XDECREF(readings[i].error[0]);
            Py_XDECREF(readings[i].error[1]);
            Py_XDECREF(readings[i].error[2]);
        }
    return out;
}

static PyObject *by_python(PyObject *self, PyObject *name, PyObject *const *args,
                           size_t nargsf, PyObject *kwnames)
{
    PyObject *method = PyObject_GetAttr(self, name);
    if (method == NULL)
        return NULL;
    PyObject *out = PyObject_Vectorcall(method, args, nargsf, kwnames);
    Py_DECREF(method);
    return out;
}

static PyObject *Caller_tp_call(PyObject *self, PyObject *args, PyObject *kwargs)
{
    if (kwargs == NULL || PyDict_GET_SIZE(kwargs) == 0) {
        PyObject *out = quick_call((Caller *)self, &PyTuple_GET_ITEM(args, 0),
                                   PyTuple_GET_SIZE(args), 0);
        if (out != NOT_HERE)
            return out;
    }
    PyObject *method = PyObject_GetAttr(self, str_dispatch);
    if (method == NULL)
        return NULL;
    PyObject *out = PyObject_Call(method, args, kwargs);
    Py_DECREF(method);
    return out;
}

PyDoc_STRVAR(Caller_call_doc, "call($self, /, *args, **kwargs)\n--\n\n"
                              "One call, never element by element: a list anywhere is a range.");

static PyObject *Caller_call(PyObject *self, PyObject *const *args, Py_ssize_t nargs,
                             PyObject *kwnames)
{
    if (kwnames == NULL || PyTuple_GET_SIZE(kwnames) == 0) {
        PyObject *out = quick_call((Caller *)self, args, nargs, 0);
        if (out != NOT_HERE)
            return out;
    }
    return by_python(self, str_call_once, args, (size_t)nargs, kwnames);
}

PyDoc_STRVAR(Caller_quick_doc,
             "_quick(*args): the call of these arguments as they are (arranged by the\n"
             "Python code), or HANDED_BACK where a value is not a plain one.");

static PyObject *handed_back; /* HANDED_BACK */

static PyObject *Caller_quick(PyObject *self, PyObject *const *args, Py_ssize_t nargs)
{
    PyObject *out = quick_call((Caller *)self, args, nargs, 1);
    if (out == NOT_HERE) {
        Py_INCREF(handed_back);
        return handed_back;
    }
    return out;
}

PyDoc_STRVAR(Caller_bind_doc,
             "_bind(module, index, argc, any_count, plain, ranges): the function this\n"
             "object calls; bit i of `ranges` for an argument i that takes a range.");

static PyObject *Caller_bind(PyObject *self, PyObject *args)
{
    Caller *c = (Caller *)self;
    PyObject *module;
    int index, any_count, plain;
    Py_ssize_t argc;
    unsigned long ranges;
    if (!PyArg_ParseTuple(args, "Oinppk", &module, &index, &argc, &any_count, &plain, &ranges))
        return NULL;
    Py_INCREF(module);
    Py_XSETREF(c->module, module);
    c->index = index;
    c->argc = argc;
    c->any_count = any_count;
    c->plain = plain;
    c->ranges = any_count ? 0xFFFFFFFFu : (uint32_t)ranges;
    Py_RETURN_NONE;
}

static int Caller_traverse(PyObject *self, visitproc visit, void *arg)
{
    Py_VISIT(((Caller *)self)->module);
    Py_VISIT(Py_TYPE(self));
    return 0;
}

static int Caller_clear(PyObject *self)
{
    Py_CLEAR(((Caller *)self)->module);
    return 0;
}

static void Caller_dealloc(PyObject *self)
{
    PyTypeObject *type = Py_TYPE(self);
    PyObject_GC_UnTrack(self);
    Caller_clear(self);
    type->tp_free(self);
    Py_DECREF(type);
}

static PyMethodDef Caller_methods[] = {
    {"call", (PyCFunction)(void (*)(void))Caller_call, METH_FASTCALL | METH_KEYWORDS,
     Caller_call_doc},
    {"_quick", (PyCFunction)(void (*)(void))Caller_quick, METH_FASTCALL, Caller_quick_doc},
    {"_bind", Caller_bind, METH_VARARGS, Caller_bind_doc},
    {NULL, NULL, 0, NULL},
};

static PyType_Slot Caller_slots[] = {
    {Py_tp_doc, "A function of a module, called through the C interface."},
    {Py_tp_call, Caller_tp_call},
    {Py_tp_methods, Caller_methods},
    {Py_tp_traverse, Caller_traverse},
    {Py_tp_clear, Caller_clear},
    {Py_tp_dealloc, Caller_dealloc},
    {0, NULL},
};

static PyType_Spec Caller_spec = {
    "zanbok._ext.Caller",
    sizeof(Caller),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE | Py_TPFLAGS_HAVE_GC,
    Caller_slots,
};

PyDoc_STRVAR(setup_doc,
             "setup(call, call_read, call_numbers, empty, on_error, is_array, cells_of,\n"
             "      cell_record):\n"
             "the addresses of zanbok_call, zanbok_call_read and zanbok_call_numbers in the\n"
             "loaded library; the empty cell; what raises for an error result, given its\n"
             "record's fields; whether a value is a range where a range belongs; a range\n"
             "as zanbok.Cells; a range's cell that only Python converts as (the address\n"
             "of its value record, what keeps the record).");

static PyObject *setup(PyObject *self, PyObject *args)
{
    (void)self;
    PyObject *call, *read, *numbers, *empty, *error, *array, *cells, *record;
    if (!PyArg_ParseTuple(args, "OOOOOOOO", &call, &read, &numbers, &empty, &error, &array,
                          &cells, &record))
        return NULL;
    void *c = PyLong_AsVoidPtr(call), *cr = PyLong_AsVoidPtr(read),
         *cn = PyLong_AsVoidPtr(numbers);
    if (PyErr_Occurred())
        return NULL;
    if (c == NULL || cr == NULL || cn == NULL) {
        PyErr_SetString(PyExc_ValueError, "setup: a null address of the C interface");
        return NULL;
    }
    if (zanbok_call_p != NULL && ((void *)zanbok_call_p != c || (void *)zanbok_call_read_p != cr ||
                                  (void *)zanbok_call_numbers_p != cn)) {
        PyErr_SetString(PyExc_RuntimeError,
                        "setup: the extension already calls another copy of the C interface");
        return NULL;
    }
    zanbok_call_p = (call_fn)c;
    zanbok_call_read_p = (call_read_fn)cr;
    zanbok_call_numbers_p = (call_numbers_fn)cn;
    PyObject *const given[] = {empty, error, array, cells, record};
    PyObject **kept[] = {&empty_value, &on_error, &is_array, &cells_of, &cell_record};
    for (size_t i = 0; i < sizeof given / sizeof given[0]; i++) {
        Py_INCREF(given[i]);
        Py_XSETREF(*kept[i], given[i]);
    }
    Py_RETURN_NONE;
}

PyDoc_STRVAR(call_numbers_doc,
             "call_numbers(handle, index, columns, count, out, chunk) -> elements failed\n"
             "\n"
             "zanbok_call_numbers over `count` elements, `chunk` at a time (Ctrl-C stops\n"
             "between chunks). Each column is a float64 buffer of `count` elements (any\n"
             "stride) or the int address of the value record given every time; `out` a\n"
             "writable contiguous float64 buffer of `count`, into which the results go,\n"
             "NaN for an error and for an element with a NaN (a missing value) in any\n"
             "column. Gives -1 when the C interface refuses the call.");

static PyObject *call_numbers(PyObject *self, PyObject *args)
{
    (void)self;
    PyObject *h, *columns;
    int index;
    Py_ssize_t count, chunk;
    Py_buffer out;
    if (!PyArg_ParseTuple(args, "OiO!nw*n", &h, &index, &PyList_Type, &columns, &count, &out,
                          &chunk))
        return NULL;
    zanbok_module *handle = (zanbok_module *)PyLong_AsVoidPtr(h);
    Py_ssize_t argc = PyList_GET_SIZE(columns);
    Py_buffer *buffers = NULL;
    zanbok_column *cols = NULL;
    Py_ssize_t held = 0;
    PyObject *answer = NULL;
    if (PyErr_Occurred())
        goto done;
    if (count < 0 || chunk <= 0 || out.len < count * (Py_ssize_t)sizeof(double) ||
        !PyBuffer_IsContiguous(&out, 'C')) {
        PyErr_SetString(PyExc_ValueError, "call_numbers: out holds too few numbers");
        goto done;
    }
    buffers = PyMem_Calloc((size_t)argc + 1, sizeof *buffers);
    cols = PyMem_Calloc((size_t)argc + 1, sizeof *cols);
    if (buffers == NULL || cols == NULL) {
        PyErr_NoMemory();
        goto done;
    }
    for (Py_ssize_t a = 0; a < argc; a++) {
        PyObject *column = PyList_GET_ITEM(columns, a);
        if (PyLong_Check(column)) {
            cols[a].value = PyLong_AsVoidPtr(column);
            if (cols[a].value == NULL) {
                if (!PyErr_Occurred())
                    PyErr_SetString(PyExc_ValueError, "call_numbers: a null value record");
                goto done;
            }
            continue;
        }
        if (PyObject_GetBuffer(column, &buffers[a], PyBUF_STRIDES | PyBUF_FORMAT) < 0)
            goto done;
        held = a + 1;
        Py_buffer *b = &buffers[a];
        if (b->ndim != 1 || b->itemsize != sizeof(double) || b->shape[0] != count ||
            (b->format != NULL && strcmp(b->format, "d") != 0)) {
            PyErr_Format(PyExc_ValueError, "call_numbers: column %zd is not %zd doubles", a,
                         count);
            goto done;
        }
        cols[a].numbers = b->buf;
        cols[a].stride = b->strides[0];
    }
    {
        double *results = out.buf;
        int64_t failed = 0;
        for (Py_ssize_t start = 0; start < count; start += chunk) {
            Py_ssize_t n = count - start < chunk ? count - start : chunk;
            zanbok_column moved[MOST_ARGS];
            zanbok_column *use = cols;
            if (start > 0) {
                if (argc > MOST_ARGS) {
                    for (Py_ssize_t a = 0; a < argc; a++)
                        if (cols[a].numbers)
                            cols[a].numbers = (const double *)((const char *)cols[a].numbers +
                                                               chunk * cols[a].stride);
                } else {
                    for (Py_ssize_t a = 0; a < argc; a++) {
                        moved[a] = cols[a];
                        if (cols[a].numbers)
                            moved[a].numbers = (const double *)((const char *)cols[a].numbers +
                                                                start * cols[a].stride);
                    }
                    use = moved;
                }
            }
            int64_t got;
            Py_BEGIN_ALLOW_THREADS
            got = zanbok_call_numbers_p(handle, index, use, (size_t)argc, (size_t)n,
                                        results + start, NULL);
            Py_END_ALLOW_THREADS
            if (got < 0) {
                answer = PyLong_FromLong(-1);
                goto done;
            }
            failed += got;
            /* A NaN in is a missing value, whose result is missing too. */
            for (Py_ssize_t a = 0; a < argc; a++) {
                if (use[a].numbers == NULL)
                    continue;
                const char *in = (const char *)use[a].numbers;
                for (Py_ssize_t i = 0; i < n; i++) {
                    double x;
                    memcpy(&x, in + i * use[a].stride, sizeof x);
                    if (x != x)
                        results[start + i] = Py_NAN;
                }
            }
            if (start + n < count && PyErr_CheckSignals() < 0)
                goto done;
        }
        answer = PyLong_FromLongLong(failed);
    }
done:
    for (Py_ssize_t a = 0; a < held; a++)
        if (buffers[a].obj != NULL)
            PyBuffer_Release(&buffers[a]);
    PyMem_Free(buffers);
    PyMem_Free(cols);
    PyBuffer_Release(&out);
    return answer;
}

static PyMethodDef methods[] = {
    {"setup", setup, METH_VARARGS, setup_doc},
    {"call_numbers", call_numbers, METH_VARARGS, call_numbers_doc},
    {NULL, NULL, 0, NULL},
};

static int exec_module(PyObject *m)
{
    if ((str_calls = PyUnicode_InternFromString("_calls")) == NULL ||
        (str_h = PyUnicode_InternFromString("_h")) == NULL ||
        (str_enter = PyUnicode_InternFromString("_enter")) == NULL ||
        (str_leave = PyUnicode_InternFromString("_leave")) == NULL ||
        (str_dispatch = PyUnicode_InternFromString("_dispatch")) == NULL ||
        (str_call_once = PyUnicode_InternFromString("_call_once")) == NULL ||
        (str_rows = PyUnicode_InternFromString("rows")) == NULL ||
        (str_cols = PyUnicode_InternFromString("cols")) == NULL ||
        (str_read = PyUnicode_InternFromString("read")) == NULL)
        return -1;
    PyObject *caller = PyType_FromModuleAndSpec(m, &Caller_spec, NULL);
    if (caller == NULL)
        return -1;
    if (PyModule_AddObject(m, "Caller", caller) < 0) { /* takes the reference if it adds */
        Py_DECREF(caller);
        return -1;
    }
    handed_back = PyObject_CallNoArgs((PyObject *)&PyBaseObject_Type);
    if (handed_back == NULL)
        return -1;
    Py_INCREF(handed_back);
    if (PyModule_AddObject(m, "HANDED_BACK", handed_back) < 0) {
        Py_DECREF(handed_back);
        return -1;
    }
    return PyModule_AddIntConstant(m, "MOST_ARGS", MOST_ARGS);
}

static PyModuleDef_Slot slots[] = {
    {Py_mod_exec, exec_module},
    {0, NULL},
};

static struct PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT, "zanbok._ext",
    "The zanbok package's calls of the C interface for plain values and columns of numbers.",
    0, methods, slots, NULL, NULL, NULL,
};

PyMODINIT_FUNC PyInit__ext(void) { return PyModuleDef_Init(&module_def); }
