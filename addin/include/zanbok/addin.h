/* The C interface of the add-in layer, for hosts written in other languages
 * (the Python package, a spreadsheet's plugin): open a function-directory
 * module, list its functions with their help, and call them with typed
 * values. Behind it is the same add-in layer as the zanbok command's, so a
 * call gives bit for bit what `zanbok calc` gives for the same arguments.
 * Plain C: no C++ types, every struct laid out for a foreign-function
 * interface. Library: libzanbok.so.
 *
 * Threads: calls are made one at a time in the whole process, since a
 * module's result texts and the host operations' state are shared. A call
 * from a second thread waits until the first one has returned; it never
 * interleaves with it. Any thread may call any open module. What a caller
 * must see to itself is the end of a module: zanbok_close frees it, so no
 * call of that module may be in progress or start in any thread from the
 * moment zanbok_close is called (a host with threads counts its calls in
 * progress and closes when none is left, as the Python package does).
 *
 * Fork: the child of a fork can call at once, even when another thread of
 * the parent was inside a call at that moment (that call does not exist in
 * the child). */
#ifndef ZANBOK_ADDIN_H
#define ZANBOK_ADDIN_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Raised when a struct of this header changes its layout. */
#define ZANBOK_ABI_VERSION 1
int zanbok_abi_version(void);

/* What a value holds. */
enum zanbok_kind {
    ZANBOK_EMPTY = 0,   /* an empty cell */
    ZANBOK_NUMBER = 1,  /* `number` */
    ZANBOK_TEXT = 2,    /* `text`, `length` bytes of UTF-8 */
    ZANBOK_LOGICAL = 3, /* `number`: 1 for TRUE, 0 for FALSE */
    ZANBOK_ERROR = 4,   /* `error`, one of enum zanbok_error */
    ZANBOK_RANGE = 5,   /* `rows` x `cols` cells, row by row, in `cells` (arguments only) */
    ZANBOK_READER = 6   /* `rows` x `cols` cells read through the call's reader as the module
                           reads them (arguments of zanbok_call_read only) */
};

/* Error values, as zanbok calc shows them. */
enum zanbok_error {
    ZANBOK_ERR_HOST = 1,  /* "ERR": the module returned the host error value */
    ZANBOK_ERR_NAME = 2,  /* "#NAME?": no such function */
    ZANBOK_ERR_VALUE = 3, /* "#VALUE!": an argument of the wrong type, or a wrong count */
    ZANBOK_ERR_REF = 4,   /* "#REF!": a range too large for the module's 16-bit counts */
    ZANBOK_ERR_NUM = 5,   /* "#NUM!": an int argument out of range, a result not finite */
    ZANBOK_ERR_DIV0 = 6,  /* "#DIV/0!" */
    ZANBOK_ERR_CIRC = 7,  /* "#CIRC!" */
    ZANBOK_ERR_SYNTAX = 8 /* "#ERROR!" */
};

/* "ERR", "#VALUE!"...; NULL for a code that is none of these. */
const char *zanbok_error_name(int error);

struct zanbok_value;

/* A range whose cells the caller hands over only when the module reads them
 * (an argument of kind ZANBOK_READER in zanbok_call_read), so that a large
 * range costs what is read of it: `read` is called with a
 * cell's row and column (counted from 0, below the range's `rows` and
 * `cols`) and `context`, in the calling thread and while the call runs, and
 * fills in `*cell` (set to an empty cell before), which is one value, never a
 * range; its text need only stay valid until the next read or the call's
 * end. It gives 0 to go on. Anything else stops the call: that cell and all
 * those read after it are empty to the module, and the call gives #VALUE!
 * with the message "argument N: the caller's reader stopped at cell R,C";
 * a cell record that is no value stops it the same way, with its fault in
 * the message. A range too large for the module's 16-bit counts is refused
 * (#REF!) before any cell is read, and so is one of no cells (#VALUE!).
 * `read` must not use this interface: a call or an open from inside it is
 * refused, and a close does nothing. */
typedef struct zanbok_reader {
    int32_t (*read)(void *context, uint32_t row, uint32_t col, struct zanbok_value *cell);
    void *context;
} zanbok_reader;

/* One argument, or one cell of a range argument. A cell of a range is never
 * itself a range. Texts need not end in NUL: `length` counts their bytes, and
 * a text argument must be UTF-8 without NUL bytes (the module takes its
 * texts NUL-terminated), or the call is refused with #VALUE! and the reason;
 * a text that is only a cell of a range is never handed to the module, and
 * so may hold any bytes. */
typedef struct zanbok_value {
    int32_t kind;  /* enum zanbok_kind */
    int32_t error; /* enum zanbok_error, for ZANBOK_ERROR */
    double number;
    const char *text;
    size_t length;
    uint32_t rows, cols;
    const struct zanbok_value *cells;
} zanbok_value;

/* What a call gives: a number, a text or an error. `text` (NUL-terminated,
 * `length` bytes before the NUL) and `message` stay valid until the same
 * thread's next call of this interface's call functions; copy them to keep
 * them. `message` says why for an error, in the words of the add-in layer's
 * check that gave it (zanbok calc prints the same for the same call), and is
 * "" otherwise. */
typedef struct zanbok_result {
    int32_t kind;  /* ZANBOK_NUMBER, ZANBOK_TEXT or ZANBOK_ERROR */
    int32_t error; /* enum zanbok_error, for ZANBOK_ERROR */
    double number;
    const char *text;
    size_t length;
    const char *message;
} zanbok_result;

/* Argument types and result types of a directory's prototypes. */
enum zanbok_type {
    ZANBOK_TYPE_DOUBLE = 0,
    ZANBOK_TYPE_INT = 1,
    ZANBOK_TYPE_REFHANDLE = 2, /* a range */
    ZANBOK_TYPE_OAHANDLE = 3,  /* a list of any number of arguments */
    ZANBOK_TYPE_ASCIIZ = 4     /* results only: a text */
};

/* How a spreadsheet hands an argument of the help table: one value, a range
 * (a single value counts as a one-cell range), or every further argument. */
enum zanbok_passed { ZANBOK_PASSED_VALUE = 0, ZANBOK_PASSED_RANGE = 1, ZANBOK_PASSED_REST = 2 };

/* One function of an opened module. Every pointer stays valid until the
 * module is closed. The help fields are set only for the ZANBOK module (whose
 * directory the add-in layer's help table describes): otherwise
 * `description` is NULL and `help_argc` 0. */
typedef struct zanbok_function {
    const char *name;      /* as formulas call it in zanbok calc: "TRUNCATE" */
    const char *prototype; /* "PURE double TRUNCATE(double,int)" */
    int32_t result;        /* ZANBOK_TYPE_DOUBLE or ZANBOK_TYPE_ASCIIZ */
    int32_t argc;          /* declared parameters */
    const int32_t *args;   /* argc of enum zanbok_type */
    int32_t any_count;     /* 1: one OAHandle, called with any number of arguments */
    /* help */
    const char *description;
    const char *spreadsheet_name; /* the name where a spreadsheet has its own: "ORDEREDMEDIAN" */
    int32_t help_argc;
    const char *const *arg_names;
    const char *const *arg_descriptions;
    const int32_t *arg_passed; /* help_argc of enum zanbok_passed */
} zanbok_function;

typedef struct zanbok_module zanbok_module;

/* Opens the function-directory module at `path` (as zanbok --module takes
 * it), or, for NULL, the ZANBOK module beside this library. On failure gives
 * NULL and, when `error` is not NULL, a NUL-terminated reason in its
 * `error_size` bytes. */
zanbok_module *zanbok_open(const char *path, char *error, size_t error_size);
/* Unloads it; NULL is allowed. It waits for a call of this interface that
 * is in progress in another thread, but the caller must see to it that no
 * call of this module is in progress or starts after this (see Threads
 * above): the module and its function records are gone when it returns. */
void zanbok_close(zanbok_module *module);

/* The module's path as opened. */
const char *zanbok_module_path(const zanbok_module *module);
int32_t zanbok_function_count(const zanbok_module *module);
/* Function `index` (0 up to the count), or NULL. */
const zanbok_function *zanbok_function_at(const zanbok_module *module, int32_t index);
/* The index of the function of that name (in any case), or -1. */
int32_t zanbok_find(const zanbok_module *module, const char *name);

/* Calls function `index` with `argc` arguments (at most 255). A wrong count
 * or type, a bad value record (an unknown kind, a NULL text or cells, a text
 * argument with a NUL byte or not UTF-8), an index out of range: an error
 * result with a message, never a crash. So is a result text of the module's
 * that a host cannot take (NULL, unreadable, longer than 32767 bytes, not
 * UTF-8): #VALUE!, with a message that says which. A call made from inside
 * a range reader's read is refused with #VALUE!. Gives `result`'s kind;
 * with a NULL `result` or module, ZANBOK_ERROR and nothing written. */
int32_t zanbok_call(zanbok_module *module, int32_t index, const zanbok_value *args, size_t argc,
                    zanbok_result *result);

/* zanbok_call, with ranges whose cells are read as the module reads them: an
 * argument of kind ZANBOK_READER is a range of its `rows` x `cols` cells, read
 * through `readers[i]` (an array of `argc` readers, of which only those of
 * such arguments are used). Such an argument without a reader (a NULL
 * `readers`, a NULL `read`) is refused, and so is one in zanbok_call. */
int32_t zanbok_call_read(zanbok_module *module, int32_t index, const zanbok_value *args,
                         size_t argc, const zanbok_reader *readers, zanbok_result *result);

/* One argument of zanbok_call_numbers: for each element the next number of a
 * column (`numbers`, read with `stride` bytes between elements), or, with a
 * NULL `numbers`, the same `value` every time. */
typedef struct zanbok_column {
    const double *numbers;
    ptrdiff_t stride;
    const zanbok_value *value;
} zanbok_column;

/* Calls function `index` `count` times, element i with the i-th number of each
 * column: element i's result goes to out[i] when it is a number, with
 * errors[i] 0; otherwise out[i] is a NaN and errors[i] its enum zanbok_error
 * (ZANBOK_ERR_VALUE for a text). `errors` may be NULL. Gives the number of
 * elements whose result is no number, or -1 when the call itself is refused
 * (a NULL pointer, an index out of range). */
int64_t zanbok_call_numbers(zanbok_module *module, int32_t index, const zanbok_column *columns,
                            size_t argc, size_t count, double *out, int32_t *errors);

#ifdef __cplusplus
}
#endif

#endif
