// The C interface of the add-in layer (zanbok/addin.h): C records in and out,
// the add-in layer's AddIn behind them. Arguments are checked here, turned
// into the layer's values and ranges exactly as the zanbok command hands them
// over, and every call runs under one lock, since the host operations' state
// and the module's result texts are shared by the whole process.
#include "zanbok/addin.h"

#include "addin/calls.h"
#include "addin/help.h"
#include "addin/utf8.h"

#include <pthread.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

using namespace zanbok;

// Wraps the C++ add-in layer behind C functions that work on an opened module, whose handle owns
// the loaded add-in and the strings and arrays its function records point at. A call first has its
// records checked, then turned into the layer's arguments in a per-thread store, runs under one
// process-wide lock, and has its value written back as a C record. Result texts and messages live
// in that store, so they outlast the lock. The column call shares the checks and the argument
// building, but does them once for its whole run of elements.
struct zanbok_module {
    std::unique_ptr<AddIn> addin;
    std::string path;
    // What the function records point at.
    struct Record {
        std::string name, prototype, description, spreadsheet_name;
        std::vector<int32_t> args, arg_passed;
        std::vector<std::string> arg_names, arg_descriptions;
        // These point into the strings of the two vectors above, so they are filled only once
        // those vectors have stopped growing.
        std::vector<const char *> arg_name_ptrs, arg_description_ptrs;
    };
    // Sized once in describe() and not resized afterwards: the function records hold pointers into
    // these elements, and a short string's bytes can move with its element.
    std::vector<Record> records;
    // Parallel to `records` and to the add-in's entries: one index means the same function in all
    // three.
    std::vector<zanbok_function> functions;
};

namespace {

// Calls of every opened module, one at a time: the QPW stand-in keeps one
// state for the process, and a module's result texts are its own.
std::mutex *lock_of_calls = nullptr; // never destroyed: a host may close at exit
bool locked_for_fork = false;

// A fork takes the lock when it is free, so that the child starts with the
// state that no call is changing; when a call holds it (in another thread,
// which may itself wait for the forking one, as a Python thread waits for the
// interpreter's lock in a range reader), the child gets a lock of its own
// and ends the call that only the parent has.
void before_fork() { locked_for_fork = lock_of_calls->try_lock(); }
void after_fork_in_parent()
{
    if (locked_for_fork)
        lock_of_calls->unlock();
}
void after_fork_in_child()
{
    if (locked_for_fork) {
        lock_of_calls->unlock();
        return;
    }
    new (lock_of_calls) std::mutex; // the parent's lock, held by a thread the child lacks
    qpw::end_call_after_fork();
}

std::mutex &the_lock()
{
    static std::mutex *lock = [] {
        lock_of_calls = new std::mutex;
        pthread_atfork(before_fork, after_fork_in_parent, after_fork_in_child);
        return lock_of_calls;
    }();
    return *lock;
}

// Whether this thread is inside a call, as a range reader's read is.
thread_local bool in_call = false;

// What a result points at until the thread's next call.
struct ResultStore {
    std::string text;
    std::string message;
    std::vector<Argument> args;
    std::vector<std::unique_ptr<CellRange>> ranges;
    std::string stopped; // why a range reader stopped the call, once one has
};
// One per thread, so a call on another thread, which may start once the lock is free, cannot
// overwrite a text this thread's caller is still reading.
thread_local ResultStore store;

// The C codes of the error values are the layer's kinds counted from 1, so
// the names come from the layer's one table.
static_assert(ZANBOK_ERR_HOST == 1 + static_cast<int>(ErrorKind::Host) &&
              ZANBOK_ERR_NAME == 1 + static_cast<int>(ErrorKind::Name) &&
              ZANBOK_ERR_VALUE == 1 + static_cast<int>(ErrorKind::Value) &&
              ZANBOK_ERR_REF == 1 + static_cast<int>(ErrorKind::Ref) &&
              ZANBOK_ERR_NUM == 1 + static_cast<int>(ErrorKind::Num) &&
              ZANBOK_ERR_DIV0 == 1 + static_cast<int>(ErrorKind::Div0) &&
              ZANBOK_ERR_CIRC == 1 + static_cast<int>(ErrorKind::Circ) &&
              ZANBOK_ERR_SYNTAX == 1 + static_cast<int>(ErrorKind::Syntax) &&
              ZANBOK_ERR_SYNTAX == static_cast<int>(error_kind_count));

int32_t error_code(ErrorKind kind) { return static_cast<int32_t>(kind) + 1; }

// For a code the records were checked to hold.
ErrorKind error_kind(int32_t code) { return static_cast<ErrorKind>(code - 1); }

// A range argument, its cells read where the caller keeps them.
class PassedCells final : public CellRange {
public:
    explicit PassedCells(const zanbok_value &v) : value_(v) {}
    uint32_t rows() const override { return value_.rows; }
    uint32_t cols() const override { return value_.cols; }
    const Value &cell(uint32_t row, uint32_t col) const override;

private:
    // A reference, not a copy: the record and its cells must stay in place until the layer's call
    // has returned.
    const zanbok_value &value_;
    // Holds the converted cell because cell() must return a reference; mutable because cell() is
    // const. The next cell() on the same range overwrites it.
    mutable Value scratch_; // read at once by the layer, before the next cell
};

std::string fault_of(const zanbok_value &v, bool in_range, const zanbok_reader *reader = nullptr);

// A range argument whose cells the caller's reader gives as they are read.
class ReadCells final : public CellRange {
public:
    ReadCells(const zanbok_value &v, const zanbok_reader &reader, size_t arg)
        : value_(v), reader_(reader), arg_(arg)
    {
    }
    uint32_t rows() const override { return value_.rows; }
    uint32_t cols() const override { return value_.cols; }
    const Value &cell(uint32_t row, uint32_t col) const override;

private:
    const zanbok_value &value_;
    const zanbok_reader &reader_;
    size_t arg_;
    mutable Value scratch_;
};

// A checked record as a value of the layer; the record was checked before.
Value value_of(const zanbok_value &v)
{
    switch (v.kind) {
    case ZANBOK_NUMBER:
        return v.number;
    case ZANBOK_TEXT:
        return std::string(v.text ? v.text : "", v.text ? v.length : 0);
    case ZANBOK_LOGICAL:
        return v.number != 0;
    case ZANBOK_ERROR:
        return Error{error_kind(v.error)};
    default:
        return Empty{};
    }
}

const Value &PassedCells::cell(uint32_t row, uint32_t col) const
{
    // Cells lie row by row: in a range of 2 rows by 3 columns, row 1, column 2 (from 0) is element
    // 1 * 3 + 2 = 5. Widening the row first keeps the product out of 32-bit arithmetic.
    scratch_ = value_of(value_.cells[std::size_t{row} * value_.cols + col]);
    return scratch_;
}

const Value &ReadCells::cell(uint32_t row, uint32_t col) const
{
    scratch_ = Empty{};
    if (!store.stopped.empty())
        return scratch_;
    zanbok_value cell{ZANBOK_EMPTY, 0, 0, nullptr, 0, 0, 0, {nullptr}};
    std::string where = "argument " + std::to_string(arg_ + 1) + ": ";
    std::string at = std::to_string(row + 1) + "," + std::to_string(col + 1);
    if (reader_.read(reader_.context, row, col, &cell) != 0)
        store.stopped = where + "the caller's reader stopped at cell " + at;
    else if (std::string why = fault_of(cell, true); !why.empty())
        store.stopped = where + "cell " + at + " of the range: " + why;
    else
        scratch_ = value_of(cell);
    return scratch_;
}

// Why a record cannot be an argument (or, `in_range`, a cell of one); empty
// when it can. A text argument is handed to the module as a C string of
// UTF-8; a cell's text is never handed over.
std::string fault_of(const zanbok_value &v, bool in_range, const zanbok_reader *reader)
{
    switch (v.kind) {
    case ZANBOK_EMPTY:
    case ZANBOK_NUMBER:
    case ZANBOK_LOGICAL:
        return {};
    case ZANBOK_TEXT: {
        if (v.text == nullptr && v.length > 0)
            return "a text without its bytes (NULL)";
        if (v.length > max_text_length)
            return "a text longer than " + std::to_string(max_text_length) + " bytes";
        if (in_range || v.length == 0)
            return {};
        std::string_view text(v.text, v.length);
        if (size_t nul = text.find('\0'); nul != std::string_view::npos)
            return "a text holding a NUL byte (byte " + std::to_string(nul + 1) +
                   "), which the module's texts cannot hold";
        if (size_t good = valid_utf8_prefix(text); good != text.size())
            return "a text that is not UTF-8 (byte " + std::to_string(good + 1) + ")";
        return {};
    }
    case ZANBOK_ERROR:
        if (zanbok_error_name(v.error) == nullptr)
            return "an unknown error code " + std::to_string(v.error);
        return {};
    case ZANBOK_RANGE:
        if (in_range)
            return "a range inside a range";
        if (v.rows == 0 || v.cols == 0)
            return "a range of no cells";
        if (v.cells == nullptr)
            return "a range without its cells (NULL)";
        if (!fits_counts(v.rows, v.cols))
            return {}; // refused by the layer before any cell is read
        for (std::size_t i = 0, n = std::size_t{v.rows} * v.cols; i < n; i++)
            if (std::string why = fault_of(v.cells[i], true); !why.empty())
                return "cell " + std::to_string(i / v.cols + 1) + "," +
                       std::to_string(i % v.cols + 1) + " of the range: " + why;
        return {};
    case ZANBOK_READER: // its cells are checked as they are read
        if (in_range)
            return "a range inside a range";
        if (v.rows == 0 || v.cols == 0)
            return "a range of no cells";
        if (reader == nullptr || reader->read == nullptr)
            return "a range without its reader (NULL)";
        return {};
    default:
        return "an unknown kind " + std::to_string(v.kind);
    }
}

void set_error(zanbok_result *result, int32_t error, std::string message)
{
    // The message moves into the thread's store before its pointer is taken, since `result` only
    // borrows it.
    store.message = std::move(message);
    *result = {ZANBOK_ERROR, error, std::nan(""), nullptr, 0, store.message.c_str()};
}

// The arguments as the layer takes them: a range gives its only cell where
// one value is wanted, and a larger range #VALUE!, as a reference does in a
// formula with no cell of its own.
void set_arguments(AddIn &addin, uint32_t index, const zanbok_value *args, size_t argc,
                   const zanbok_reader *readers)
{
    store.args.resize(argc);
    store.ranges.clear();
    for (size_t i = 0; i < argc; i++) {
        Argument &arg = store.args[i];
        if (args[i].kind == ZANBOK_RANGE || args[i].kind == ZANBOK_READER) {
            if (args[i].kind == ZANBOK_RANGE)
                store.ranges.push_back(std::make_unique<PassedCells>(args[i]));
            else
                store.ranges.push_back(std::make_unique<ReadCells>(args[i], readers[i], i));
            arg.range = store.ranges.back().get();
            // Read only where the function wants one value here.
            bool one_cell = args[i].rows == 1 && args[i].cols == 1;
            arg.value = Error{ErrorKind::Value};
            if (one_cell && !addin.takes_range(index, argc, i))
                arg.value = arg.range->cell(0, 0);
        } else {
            arg.range = nullptr;
            arg.value = value_of(args[i]);
        }
    }
}

struct Refusal {
    int32_t error;
    std::string message;
};

// Why the call is refused before the module is called: an unknown index, a
// wrong count, a bad record. Depends on the records' kinds only.
std::optional<Refusal> refusal(const zanbok_module *module, int32_t index, const zanbok_value *args,
                               size_t argc, const zanbok_reader *readers)
{
    if (index < 0 || index >= static_cast<int32_t>(module->functions.size()))
        return Refusal{ZANBOK_ERR_NAME, "no function number " + std::to_string(index)};
    const Signature &sig = module->addin->entries()[static_cast<size_t>(index)].signature;
    if (argc > std::size_t{max_call_arguments})
        return Refusal{ZANBOK_ERR_VALUE,
                       sig.name + ": more than " + std::to_string(max_call_arguments) + " arguments"};
    if (argc > 0 && args == nullptr)
        return Refusal{ZANBOK_ERR_VALUE, sig.name + ": no arguments given (NULL)"};
    for (size_t i = 0; i < argc; i++)
        if (std::string why = fault_of(args[i], false, readers ? &readers[i] : nullptr);
            !why.empty())
            return Refusal{ZANBOK_ERR_VALUE,
                           sig.name + ": argument " + std::to_string(i + 1) + " is " + why};
    return std::nullopt;
}

int32_t call_locked(zanbok_module *module, int32_t index, const zanbok_value *args, size_t argc,
                    const zanbok_reader *readers, zanbok_result *result)
{
    if (std::optional<Refusal> refused = refusal(module, index, args, argc, readers)) {
        set_error(result, refused->error, std::move(refused->message));
        return ZANBOK_ERROR;
    }
    const Signature &sig = module->addin->entries()[static_cast<size_t>(index)].signature;
    store.stopped.clear();
    set_arguments(*module->addin, static_cast<uint32_t>(index), args, argc, readers);
    store.message.clear();
    Value value = module->addin->call(static_cast<uint32_t>(index), store.args, &store.message);
    store.ranges.clear();
    if (!store.stopped.empty()) {
        set_error(result, ZANBOK_ERR_VALUE, sig.name + ": " + store.stopped);
    } else if (const double *n = std::get_if<double>(&value)) {
        *result = {ZANBOK_NUMBER, 0, *n, nullptr, 0, store.message.c_str()};
    } else if (const std::string *s = std::get_if<std::string>(&value)) {
        store.text.assign(*s);
        *result = {ZANBOK_TEXT, 0, 0, store.text.c_str(), store.text.size(), store.message.c_str()};
    } else if (const Error *e = std::get_if<Error>(&value)) {
        *result = {ZANBOK_ERROR, error_code(e->kind), std::nan(""), nullptr, 0,
                   store.message.c_str()};
    } else { // the layer gives no other kind; an empty result reads as 0, as in a cell
        *result = {ZANBOK_NUMBER, 0, 0.0, nullptr, 0, store.message.c_str()};
    }
    return result->kind;
}

// The results of a column call: a number, or a NaN and the error's code.
struct ColumnResults {
    double *out;
    int32_t *errors; // may be null
    int64_t failed = 0;

    void fail(size_t i, int32_t error)
    {
        out[i] = std::numeric_limits<double>::quiet_NaN();
        if (errors)
            errors[i] = error;
        failed++;
    }
    void give(size_t i, double number)
    {
        out[i] = number;
        if (errors)
            errors[i] = 0;
    }
};

// A column call of a function of numbers only, its constants (in
// store.args) converted once and each element called straight through the
// function's typed pointer; false, with nothing called, for another function.
bool call_numbers_typed(AddIn &addin, uint32_t index, const zanbok_column *columns, size_t argc,
                        size_t count, ColumnResults &results)
{
    std::vector<AddIn::NumberColumn> numbers(argc);
    for (size_t a = 0; a < argc; a++)
        numbers[a] = {columns[a].numbers, columns[a].stride,
                      columns[a].numbers ? nullptr : &store.args[a]};
    if (results.errors)
        std::fill(results.errors, results.errors + count, 0);
    auto failed = [](void *context, size_t i, ErrorKind kind) {
        static_cast<ColumnResults *>(context)->fail(i, error_code(kind));
    };
    return addin.call_numbers(index, numbers, count, results.out, failed, &results);
}

// A column call element by element, each as zanbok_call makes it with the
// arguments in store.args.
void call_numbers_one_by_one(AddIn &addin, uint32_t index, const zanbok_column *columns,
                             size_t argc, size_t count, ColumnResults &results)
{
    for (size_t i = 0; i < count; i++) {
        if (!store.stopped.empty()) { // a reader stopped: no more calls
            results.fail(i, ZANBOK_ERR_VALUE);
            continue;
        }
        for (size_t a = 0; a < argc; a++)
            if (const double *column = columns[a].numbers)
                store.args[a].value = *reinterpret_cast<const double *>(
                    reinterpret_cast<const char *>(column) +
                    static_cast<ptrdiff_t>(i) * columns[a].stride);
        Value value = addin.call(index, store.args);
        if (!store.stopped.empty())
            results.fail(i, ZANBOK_ERR_VALUE);
        else if (const double *n = std::get_if<double>(&value))
            results.give(i, *n);
        else if (const Error *e = std::get_if<Error>(&value))
            results.fail(i, error_code(e->kind));
        else if (std::holds_alternative<Empty>(value))
            results.give(i, 0); // as zanbok_call gives it
        else
            results.fail(i, ZANBOK_ERR_VALUE); // a text
    }
}

// Marks the thread as inside a call while it lives.
struct InCall {
    InCall() { in_call = true; }
    ~InCall() { in_call = false; }
    InCall(const InCall &) = delete;
    InCall &operator=(const InCall &) = delete;
};

constexpr const char *nested_call = "a call from inside a range reader's read (which must not "
                                    "call this interface)";

int32_t type_code(ArgType type)
{
    switch (type) {
    case ArgType::Double:
        return ZANBOK_TYPE_DOUBLE;
    case ArgType::Int:
        return ZANBOK_TYPE_INT;
    case ArgType::RefHandle:
        return ZANBOK_TYPE_REFHANDLE;
    case ArgType::OAHandle:
        return ZANBOK_TYPE_OAHANDLE;
    }
    return ZANBOK_TYPE_DOUBLE;
}

void describe(zanbok_module &module)
{
    const auto &entries = module.addin->entries();
    bool helped = help_mismatch(entries).empty(); // the directory the table describes
    module.records.resize(entries.size());
    module.functions.resize(entries.size());
    for (size_t i = 0; i < entries.size(); i++) {
        const Signature &sig = entries[i].signature;
        zanbok_module::Record &r = module.records[i];
        r.name = sig.name;
        r.prototype = format_prototype(sig);
        for (ArgType type : sig.args)
            r.args.push_back(type_code(type));
        zanbok_function &f = module.functions[i];
        f = {};
        f.name = r.name.c_str();
        f.prototype = r.prototype.c_str();
        f.result = sig.result == ResultType::Double ? ZANBOK_TYPE_DOUBLE : ZANBOK_TYPE_ASCIIZ;
        f.argc = static_cast<int32_t>(r.args.size());
        f.args = r.args.data();
        f.any_count = takes_optional_list(sig);
        const FunctionHelp *help = helped ? find_help(sig.name) : nullptr;
        if (help == nullptr)
            continue;
        r.description = help->description;
        r.spreadsheet_name = help->spreadsheet_name;
        for (const ArgumentHelp &arg : help->args) {
            r.arg_names.emplace_back(arg.name);
            r.arg_descriptions.emplace_back(arg.description);
            r.arg_passed.push_back(arg.passed == Passed::Range  ? ZANBOK_PASSED_RANGE
                                   : arg.passed == Passed::Rest ? ZANBOK_PASSED_REST
                                                                : ZANBOK_PASSED_VALUE);
        }
        for (size_t a = 0; a < r.arg_names.size(); a++) {
            r.arg_name_ptrs.push_back(r.arg_names[a].c_str());
            r.arg_description_ptrs.push_back(r.arg_descriptions[a].c_str());
        }
        f.description = r.description.c_str();
        f.spreadsheet_name = r.spreadsheet_name.c_str();
        f.help_argc = static_cast<int32_t>(r.arg_names.size());
        f.arg_names = r.arg_name_ptrs.data();
        f.arg_descriptions = r.arg_description_ptrs.data();
        f.arg_passed = r.arg_passed.data();
    }
}

void copy_error(char *error, size_t size, const std::string &why)
{
    if (error == nullptr || size == 0)
        return;
    // One byte is kept for the NUL: a buffer of 5 receives "cannot open the module" as "cann". The
    // size of 0 is turned away above because size - 1 would wrap round.
    size_t n = std::min(size - 1, why.size());
    std::memcpy(error, why.data(), n);
    error[n] = '\0';
}

} // namespace

extern "C" {

int zanbok_abi_version(void) { return ZANBOK_ABI_VERSION; }

const char *zanbok_error_name(int error)
{
    if (error < ZANBOK_ERR_HOST || error > ZANBOK_ERR_SYNTAX)
        return nullptr;
    return error_name(error_kind(error)).data(); // each name ends in a NUL
}

zanbok_module *zanbok_open(const char *path, char *error, size_t error_size)
{
    try {
        auto module = std::make_unique<zanbok_module>();
        module->path = path != nullptr
                           ? std::string(path)
                           : module_beside(reinterpret_cast<void *>(&zanbok_open));
        if (in_call)
            throw std::runtime_error(nested_call);
        std::lock_guard lock(the_lock());
        module->addin = std::make_unique<AddIn>(module->path);
        describe(*module);
        copy_error(error, error_size, "");
        return module.release();
    } catch (const std::exception &e) {
        copy_error(error, error_size, e.what());
    } catch (...) {
        copy_error(error, error_size, "cannot open the module");
    }
    return nullptr;
}

void zanbok_close(zanbok_module *module)
{
    if (in_call)
        return; // the lock is this thread's own: closing here would free a module in use
    std::lock_guard lock(the_lock());
    delete module;
}

const char *zanbok_module_path(const zanbok_module *module)
{
    return module ? module->path.c_str() : nullptr;
}

int32_t zanbok_function_count(const zanbok_module *module)
{
    // No lock is needed: the records are not changed between opening and closing.
    return module ? static_cast<int32_t>(module->functions.size()) : 0;
}

const zanbok_function *zanbok_function_at(const zanbok_module *module, int32_t index)
{
    if (module == nullptr || index < 0 || index >= static_cast<int32_t>(module->functions.size()))
        return nullptr;
    return &module->functions[static_cast<size_t>(index)];
}

int32_t zanbok_find(const zanbok_module *module, const char *name)
{
    if (module == nullptr || name == nullptr)
        return -1;
    try {
        std::optional<uint32_t> index = module->addin->find(ascii_upper(name));
        return index ? static_cast<int32_t>(*index) : -1;
    } catch (...) {
        return -1;
    }
}

int32_t zanbok_call_read(zanbok_module *module, int32_t index, const zanbok_value *args,
                         size_t argc, const zanbok_reader *readers, zanbok_result *result)
{
    if (result == nullptr)
        return ZANBOK_ERROR;
    try {
        // Refused with words of its own: the thread's message is the outer
        // call's, which the layer is writing.
        if (in_call) {
            *result = {ZANBOK_ERROR, ZANBOK_ERR_VALUE, std::nan(""), nullptr, 0, nested_call};
            return ZANBOK_ERROR;
        }
        if (module == nullptr) {
            set_error(result, ZANBOK_ERR_NAME, "no module (NULL)");
            return ZANBOK_ERROR;
        }
        std::lock_guard lock(the_lock());
        InCall inside;
        return call_locked(module, index, args, argc, readers, result);
    } catch (const std::bad_alloc &) {
        store.ranges.clear();
        *result = {ZANBOK_ERROR, ZANBOK_ERR_VALUE, std::nan(""), nullptr, 0, "out of memory"};
    } catch (const std::exception &e) {
        store.ranges.clear();
        set_error(result, ZANBOK_ERR_VALUE, e.what());
    }
    return ZANBOK_ERROR;
}

int32_t zanbok_call(zanbok_module *module, int32_t index, const zanbok_value *args, size_t argc,
                    zanbok_result *result)
{
    return zanbok_call_read(module, index, args, argc, nullptr, result);
}

int64_t zanbok_call_numbers(zanbok_module *module, int32_t index, const zanbok_column *columns,
                            size_t argc, size_t count, double *out, int32_t *errors)
{
    if (module == nullptr || out == nullptr || (argc > 0 && columns == nullptr) ||
        argc > std::size_t{max_call_arguments} || index < 0 || in_call ||
        index >= static_cast<int32_t>(module->functions.size()))
        return -1;
    for (size_t a = 0; a < argc; a++)
        if (columns[a].numbers == nullptr && columns[a].value == nullptr)
            return -1;
    try {
        std::vector<zanbok_value> args(argc);
        for (size_t a = 0; a < argc; a++)
            args[a] = columns[a].numbers
                          ? zanbok_value{ZANBOK_NUMBER, 0, 0, nullptr, 0, 0, 0, nullptr}
                          : *columns[a].value;
        std::lock_guard lock(the_lock());
        InCall inside;
        ColumnResults results{out, errors};
        // Only numbers change from element to element, so the records are
        // checked and the arguments built once.
        if (std::optional<Refusal> refused = refusal(module, index, args.data(), argc, nullptr)) {
            for (size_t i = 0; i < count; i++)
                results.fail(i, refused->error);
            return results.failed;
        }
        store.stopped.clear();
        set_arguments(*module->addin, static_cast<uint32_t>(index), args.data(), argc, nullptr);
        if (!call_numbers_typed(*module->addin, static_cast<uint32_t>(index), columns, argc, count,
                                results))
            call_numbers_one_by_one(*module->addin, static_cast<uint32_t>(index), columns, argc,
                                    count, results);
        store.ranges.clear();
        return results.failed;
    } catch (...) {
        store.ranges.clear();
        return -1;
    }
}

} // extern "C"
