// The add-in layer every host builds on (the C++ side; zanbok/addin.h is its
// C interface for other languages): a loaded function-directory module,
// its checked directory, and calls of its functions by their declared
// signatures (a typed function pointer for the usual short ones, libffi for
// the others). A host hands each call its arguments as values
// and cell ranges; the module's range and optional-argument reads are answered
// from them through the host operations.
#pragma once

#include "addin/directory.h"
#include "addin/value.h"
#include "loader/loader.h"
#include "qpw/qpw_standin.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace zanbok {

// The longest text a function result or a cell may hold.
constexpr std::size_t max_text_length = 32767;
// The most arguments one call takes, in every host (a formula's limit too).
constexpr int max_call_arguments = 255;

// A rectangle of cells passed as an argument, read while the call runs.
class CellRange {
public:
    virtual ~CellRange() = default;
    virtual uint32_t rows() const = 0;
    virtual uint32_t cols() const = 0;
    virtual const Value &cell(uint32_t row, uint32_t col) const = 0;
    // How a reason names the range and one of its cells: a host with cell
    // addresses says "A1:C3" and "B2"; by default "a range of 3 x 3 cells",
    // and for a cell nothing, which the reason tells as "cell 2,2 of
    // argument 1", row first, counted from 1.
    virtual std::string name() const;
    virtual std::string cell_name(uint32_t row, uint32_t col) const;
};

// Whether the module's 16-bit counts can describe a range of this size; a
// call refuses a larger one (#REF!) before reading any of its cells.
constexpr bool fits_counts(uint64_t rows, uint64_t cols)
{
    return rows <= UINT16_MAX && cols <= UINT16_MAX;
}

// One argument of a call. `value` is what it gives where one value is wanted
// (a double, int or text parameter); `range` is set when the argument refers
// to cells, for a RefHandle parameter or a range in an optional-argument list.
struct Argument {
    Value value;
    const CellRange *range = nullptr;
};

union CallSlot; // one argument as the callee receives it

// How an AddIn loads its module and calls it.
struct AddInOptions {
    // Functions of up to three arguments are called through a typed function
    // pointer chosen when the directory is read; off, every call goes through
    // libffi, as calls of longer prototypes always do.
    bool typed_calls = true;
    // A copy of the module of its own, in a link-map namespace of its own,
    // whose ranges and argument lists are answered by the copy of the QPW
    // stand-in loaded with it; for a host that calls from several threads,
    // one copy each.
    bool own_copy = false;
};

class AddIn {
public:
    // Loads the module and reads its directory; throws ModuleError.
    explicit AddIn(const std::string &path, AddInOptions options = {});
    ~AddIn();
    AddIn(const AddIn &) = delete;
    AddIn &operator=(const AddIn &) = delete;

    const Module &module() const { return *module_; }
    const std::vector<DirectoryEntry> &entries() const { return entries_; }
    std::optional<uint32_t> find(std::string_view upper_name) const;

    // Calls function `index`, each argument converted to its declared type: a
    // wrong count or type gives an error value, and so does a result the host
    // cannot take (an unreadable or overlong text, a number out of range).
    // With `reason`, an error value comes with why in words, written by the
    // check that gave it (as Lua's luaL_argerror does), for every host to
    // show as it is: "argument 1 of RADIX, 70000, is outside -32768 to
    // 32767". Without, no words are made: the path of every cell.
    Value call(uint32_t index, std::span<const Argument> args, std::string *reason = nullptr);

    // Whether function `index` takes `argc` arguments, each a double or an
    // int, so that call_with_numbers() can call it.
    bool takes_numbers(uint32_t index, std::size_t argc) const
    {
        return numbers_argc_[index] == argc;
    }
    // The call of such a function with numbers: what call() gives for those
    // numbers as values, without a reason, but for nothing where a check of
    // call() would refuse one (an int outside its range), so that the caller
    // makes the full call, which tells why. The hosts' path for the usual
    // formula of numbers, without an Argument made.
    std::optional<Value> call_with_numbers(uint32_t index, std::span<const double> numbers);

    // One argument of call_numbers(): element i's number at `numbers` + i x
    // `stride` bytes, or, with null `numbers`, `value` for every element.
    struct NumberColumn {
        const double *numbers = nullptr;
        std::ptrdiff_t stride = 0;
        const Argument *value = nullptr;
    };
    // Told of an element whose result is an error value.
    using Failed = void (*)(void *context, std::size_t element, ErrorKind kind);

    // Calls function `index` for each of `count` elements, element i with the
    // i-th number of each column, and gives each what call() gives for those
    // arguments (without a reason): a number into out[i], an error value to
    // `failed` (out[i] untouched). For a function of numbers only (a double
    // result; double and int parameters, as many as the columns) called through
    // a typed pointer: the constants are converted and the checks chosen once
    // for all elements, and each element costs its numbers' conversion, the
    // call and its result's check. For any other function it calls nothing and
    // gives false, and the caller calls element by element.
    bool call_numbers(uint32_t index, std::span<const NumberColumn> columns, std::size_t count,
                      double *out, Failed failed, void *context);

    // Whether call() hands argument `arg` of `argc` to function `index` as a
    // range (a RefHandle, or any argument of an optional-argument list); a
    // reference anywhere else is read as one value.
    bool takes_range(uint32_t index, std::size_t argc, std::size_t arg) const;

    // Told once per function the first time it returns a text that cannot be
    // read, or with `each_time` every time; the cell gets #VALUE! either way.
    // The message begins with the function's name and a space.
    using Reporter = std::function<void(const std::string &message)>;
    void set_reporter(Reporter reporter, bool each_time = false)
    {
        reporter_ = std::move(reporter);
        report_each_time_ = each_time;
    }
    const Reporter &reporter() const { return reporter_; }

    // The first error cell a function read during the latest call, for the
    // reason of its host error value. Kept by the ranges as they are read.
    struct ErrorCell {
        const CellRange *range = nullptr;
        uint32_t row = 0, col = 0;
        ErrorKind kind = ErrorKind::Host;
    };
    // What the checks of a call give when they refuse it (calls.cpp).
    class Refusal;

private:
    struct Prepared;
    void invoke(uint32_t index, CallSlot *slots, void *result) const;
    bool hand_over(uint32_t index, std::span<const Argument> args, std::optional<qpw::Call> &host,
                   CallSlot *slots, Refusal &refused);
    struct Segment {
        const char *begin, *end;
    };
    Value take_number(uint32_t index, double number, std::span<const Argument> args,
                      std::string *reason) const;
    Value take_text(uint32_t index, const char *text, std::string *reason);

    std::unique_ptr<Module> module_;
    std::vector<DirectoryEntry> entries_;
    std::vector<std::unique_ptr<Prepared>> prepared_;
    struct NameHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view name) const
        {
            return std::hash<std::string_view>()(name);
        }
    };
    std::unordered_map<std::string, uint32_t, NameHash, std::equal_to<>> by_name_;
    std::vector<Segment> readable_;     // the module's own mapped segments
    // By function, its count of arguments where it takes numbers only, else
    // a count no call has; read on the path of every formula.
    std::vector<std::size_t> numbers_argc_;
    std::vector<qpw::OptArg> opt_args_; // kept between calls, so they seldom allocate
    const qpw::HostSide *host_side_; // of the stand-in the module reads
    ErrorCell error_cell_;
    Reporter reporter_;
    bool report_each_time_ = false;
};

} // namespace zanbok
