// Calls of a module's functions: each signature prepared once, as a typed
// function pointer for the usual short prototypes and for libffi otherwise;
// each argument converted to its declared type (or the call refused with an
// error value and, when asked, the reason in words), ranges and
// optional-argument lists handed over through the QPW stand-in's host calls,
// and each result taken back as a value.
#include "addin/calls.h"

#include "addin/checked_memory.h"
#include "addin/help.h"
#include "addin/utf8.h"
#include "qpw/qpw_standin.h"

#include <ffi.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <optional>
#include <tuple>
#include <utility>

namespace zanbok {

union CallSlot {
    double number;
    int16_t integer;
    uint16_t handle;
};

namespace {

// A call of `fn` with the arguments in `slots`, its result stored at `result`
// (a double, or a text's address).
using Invoker = void (*)(FarProc fn, const CallSlot *slots, void *result);

// Typed calls for every prototype of up to this many arguments: each argument
// is passed as a double, an int or a handle (RefHandle and OAHandle alike),
// so a shape of n arguments is a number of n digits in base 3.
constexpr std::size_t typed_arguments = 3;
using Kinds = std::tuple<double, int16_t, uint16_t>;

constexpr std::size_t kind_digit(ArgType type)
{
    return type == ArgType::Double ? 0 : type == ArgType::Int ? 1 : 2;
}

constexpr std::size_t power_of_3(std::size_t n) { return n == 0 ? 1 : 3 * power_of_3(n - 1); }

template <std::size_t Shape, std::size_t K>
using KindAt = std::tuple_element_t<Shape / power_of_3(K) % 3, Kinds>;

template <class T> T slot_as(const CallSlot &slot)
{
    if constexpr (std::is_same_v<T, double>)
        return slot.number;
    else if constexpr (std::is_same_v<T, int16_t>)
        return slot.integer;
    else
        return slot.handle;
}

template <class R, std::size_t Shape, std::size_t... K>
void invoke_typed(FarProc fn, const CallSlot *slots, void *result, std::index_sequence<K...>)
{
    using Typed = R (*)(KindAt<Shape, K>...);
    *static_cast<R *>(result) =
        reinterpret_cast<Typed>(fn)(slot_as<KindAt<Shape, K>>(slots[K])...);
}

template <class R, std::size_t N, std::size_t Shape>
void invoke_shape(FarProc fn, const CallSlot *slots, void *result)
{
    invoke_typed<R, Shape>(fn, slots, result, std::make_index_sequence<N>{});
}

template <class R, std::size_t N, std::size_t... Shape>
constexpr std::array<Invoker, sizeof...(Shape)> invokers_of(std::index_sequence<Shape...>)
{
    return {&invoke_shape<R, N, Shape>...};
}

// A call over columns of numbers (AddIn::call_numbers), planned once: the
// constants as the callee receives them, the columns it reads, and the error
// of a constant that refuses every element whose columns do not refuse first.
struct ColumnPlan {
    struct Column {
        const char *numbers;
        std::ptrdiff_t stride;
        std::size_t arg;
        bool integer; // cut toward zero into the 16-bit range, as an int argument is
    };
    std::array<CallSlot, typed_arguments> constants = {};
    std::array<Column, typed_arguments> columns = {};
    std::size_t column_count = 0;
    std::optional<ErrorKind> refused;
    AddIn::Failed failed = nullptr;
    void *context = nullptr;
};

// The elements of a planned call of a function of numbers with a double
// result, each called straight through its typed pointer.
using ColumnInvoker = void (*)(FarProc fn, const ColumnPlan &plan, std::size_t count, double *out);

// A number as an int argument takes it: cut toward zero, and nothing outside
// the 16-bit range, which is an error, never a wrap.
std::optional<int16_t> cut_to_int16(double n)
{
    double cut = std::trunc(n);
    if (!(cut >= INT16_MIN && cut <= INT16_MAX))
        return std::nullopt;
    return static_cast<int16_t>(cut);
}

template <std::size_t Shape, std::size_t... K>
void call_columns(FarProc fn, const ColumnPlan &plan, std::size_t count, double *out,
                  std::index_sequence<K...>)
{
    using Typed = double (*)(KindAt<Shape, K>...);
    const auto typed = reinterpret_cast<Typed>(fn);
    for (std::size_t i = 0; i < count; i++) {
        std::array<CallSlot, typed_arguments> slots = plan.constants;
        bool given = true;
        for (std::size_t c = 0; c < plan.column_count && given; c++) {
            const ColumnPlan::Column &col = plan.columns[c];
            double n;
            std::memcpy(&n, col.numbers + static_cast<std::ptrdiff_t>(i) * col.stride, sizeof n);
            if (!col.integer) {
                slots[col.arg].number = n;
                continue;
            }
            std::optional<int16_t> integer = cut_to_int16(n);
            given = integer.has_value();
            if (given)
                slots[col.arg].integer = *integer;
            else
                plan.failed(plan.context, i, ErrorKind::Num);
        }
        if (!given)
            continue;
        if (plan.refused) {
            plan.failed(plan.context, i, *plan.refused);
            continue;
        }
        double number = typed(slot_as<KindAt<Shape, K>>(slots[K])...);
        if (std::isfinite(number)) [[likely]]
            out[i] = number;
        else
            plan.failed(plan.context, i,
                        qpw::is_error_value(number) ? ErrorKind::Host : ErrorKind::Num);
    }
}

template <std::size_t N, std::size_t Shape>
void call_columns_of_shape(FarProc fn, const ColumnPlan &plan, std::size_t count, double *out)
{
    call_columns<Shape>(fn, plan, count, out, std::make_index_sequence<N>{});
}

template <std::size_t N, std::size_t... Shape>
constexpr std::array<ColumnInvoker, sizeof...(Shape)>
column_invokers_of(std::index_sequence<Shape...>)
{
    return {&call_columns_of_shape<N, Shape>...};
}

// The column calls by the count of arguments and the shape; those of shapes
// with handles are never chosen.
struct ColumnInvokers {
    static constexpr auto none = column_invokers_of<0>(std::make_index_sequence<power_of_3(0)>{});
    static constexpr auto one = column_invokers_of<1>(std::make_index_sequence<power_of_3(1)>{});
    static constexpr auto two = column_invokers_of<2>(std::make_index_sequence<power_of_3(2)>{});
    static constexpr auto three = column_invokers_of<3>(std::make_index_sequence<power_of_3(3)>{});
};

// The invokers of results of type R, by the count of arguments and the shape.
template <class R> struct Invokers {
    static constexpr auto none = invokers_of<R, 0>(std::make_index_sequence<power_of_3(0)>{});
    static constexpr auto one = invokers_of<R, 1>(std::make_index_sequence<power_of_3(1)>{});
    static constexpr auto two = invokers_of<R, 2>(std::make_index_sequence<power_of_3(2)>{});
    static constexpr auto three = invokers_of<R, 3>(std::make_index_sequence<power_of_3(3)>{});
    static_assert(typed_arguments == 3, "a table for each count up to typed_arguments");

    static Invoker find(const std::vector<ArgType> &args)
    {
        std::size_t shape = 0;
        for (std::size_t k = 0; k < args.size(); k++)
            shape += kind_digit(args[k]) * power_of_3(k);
        switch (args.size()) {
        case 0:
            return none[shape];
        case 1:
            return one[shape];
        case 2:
            return two[shape];
        case 3:
            return three[shape];
        }
        return nullptr;
    }
};

// The typed call of a signature, or null where libffi makes it.
Invoker typed_invoker(const Signature &sig)
{
    if (sig.args.size() > typed_arguments)
        return nullptr;
    return sig.result == ResultType::Double ? Invokers<double>::find(sig.args)
                                            : Invokers<const char *>::find(sig.args);
}

// The column call of a signature of numbers only (double and int parameters,
// a double result), or null.
ColumnInvoker column_invoker(const Signature &sig)
{
    if (sig.args.size() > typed_arguments || sig.result != ResultType::Double)
        return nullptr;
    std::size_t shape = 0;
    for (std::size_t k = 0; k < sig.args.size(); k++) {
        if (sig.args[k] != ArgType::Double && sig.args[k] != ArgType::Int)
            return nullptr;
        shape += kind_digit(sig.args[k]) * power_of_3(k);
    }
    switch (sig.args.size()) {
    case 0:
        return ColumnInvokers::none[shape];
    case 1:
        return ColumnInvokers::one[shape];
    case 2:
        return ColumnInvokers::two[shape];
    case 3:
        return ColumnInvokers::three[shape];
    }
    return nullptr;
}

} // namespace

struct AddIn::Prepared {
    Invoker typed = nullptr;         // null: called through libffi
    ColumnInvoker columns = nullptr; // a function of numbers only, over columns
    ffi_cif cif;
    std::vector<ffi_type *> types;
    const FunctionHelp *help = nullptr; // for a module the help table describes
    bool reported = false;              // a bad result text of this function was reported
    bool hands_handles = false;         // takes a RefHandle or an OAHandle
    bool optional_list = false;         // takes one OAHandle: any number of arguments
};

// The call of a prepared signature with its arguments in `slots`; the result
// is stored at `result` (a double, or a text's address).
void AddIn::invoke(uint32_t index, CallSlot *slots, void *result) const
{
    const DirectoryEntry &entry = entries_[index];
    const Prepared &prepared = *prepared_[index];
    if (prepared.typed) {
        prepared.typed(entry.location, slots, result);
        return;
    }
    void *pointers[max_function_arguments];
    for (std::size_t i = 0; i < entry.signature.args.size(); i++)
        pointers[i] = &slots[i];
    ffi_call(const_cast<ffi_cif *>(&prepared.cif), reinterpret_cast<void (*)()>(entry.location),
             result, pointers);
}

// Where a check refuses a call: the error value the call gives, and, when the
// caller asked why, the reason in words, written at the check that failed.
class AddIn::Refusal {
public:
    Refusal(const std::string &function, std::string *reason) : function(function), reason_(reason)
    {
    }
    // Always false, for the check to return.
    template <class Words> bool operator()(ErrorKind kind, Words words)
    {
        error = Error{kind};
        if (reason_ != nullptr)
            *reason_ = words();
        return false;
    }
    // "argument 2 of CENTER"
    std::string argument(std::size_t i) const
    {
        return "argument " + std::to_string(i + 1) + " of " + function;
    }

    const std::string &function;
    Error error{};

private:
    std::string *reason_;
};

std::string CellRange::name() const
{
    return "a range of " + std::to_string(rows()) + " x " + std::to_string(cols()) + " cells";
}

std::string CellRange::cell_name(uint32_t, uint32_t) const { return {}; }

namespace {

using Refusal = AddIn::Refusal;
using ErrorCell = AddIn::ErrorCell;

ffi_type *ffi_type_of(ArgType type)
{
    switch (type) {
    case ArgType::Double:
        return &ffi_type_double;
    case ArgType::Int:
        return &ffi_type_sint16;
    case ArgType::RefHandle:
    case ArgType::OAHandle:
        return &ffi_type_uint16;
    }
    return &ffi_type_void;
}

qpw::CellValue cell_value(const Value &v)
{
    if (const double *n = std::get_if<double>(&v))
        return qpw::CellValue::of(*n);
    if (const bool *b = std::get_if<bool>(&v)) // read as a number, as the host does
        return qpw::CellValue::of(*b ? 1 : 0);
    if (std::holds_alternative<std::string>(v))
        return qpw::CellValue::text();
    if (std::holds_alternative<Error>(v))
        return qpw::CellValue::error();
    return qpw::CellValue::empty();
}

// The range as the host operations read it; the first error cell the
// function reads is kept in `seen`, for the reason of its result.
qpw::Range range_of(const CellRange &range, ErrorCell &seen)
{
    return {range.rows(), range.cols(), [&range, &seen](uint32_t r, uint32_t c) {
                const Value &v = range.cell(r, c);
                if (const Error *e = std::get_if<Error>(&v); e && seen.range == nullptr)
                    seen = {&range, r, c, e->kind};
                return cell_value(v);
            }};
}

std::string plural(std::size_t n, const char *word)
{
    return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
}

// Each conversion below hands argument `i` over as the callee's type, or says
// false with the error value the call gives instead (a returned value, not an
// exception: this is the path of every call).

bool refuse_error(Error e, std::size_t i, Refusal &refused)
{
    return refused(e.kind, [&] {
        return refused.argument(i) + " is the error value " + std::string(error_name(e.kind));
    });
}

// An error value, or a text that is no number, where a number belongs. A
// larger range there gives #VALUE! as its value.
bool refuse_number(const Argument &arg, std::size_t i, Refusal &refused)
{
    if (const Error *e = std::get_if<Error>(&arg.value)) {
        if (e->kind == ErrorKind::Value && arg.range != nullptr &&
            std::size_t{arg.range->rows()} * arg.range->cols() > 1)
            return refused(e->kind, [&] {
                return refused.argument(i) + ", " + arg.range->name() +
                       ", is a range where one value belongs";
            });
        return refuse_error(*e, i, refused);
    }
    return refused(ErrorKind::Value, [&] {
        return "a text where " + refused.function + " wants a number: " + refused.argument(i) +
               " is " + described(arg.value);
    });
}

bool to_number(const Argument &arg, std::size_t i, double &n, Refusal &refused)
{
    if (const double *number = std::get_if<double>(&arg.value)) { // the usual case, inline
        n = *number;
        return true;
    }
    Error unused{};
    return number_of(arg.value, n, unused) || refuse_number(arg, i, refused);
}

// As cut_to_int16, the reason told for a number outside the range.
bool to_int16(const Argument &arg, std::size_t i, int16_t &out, Refusal &refused)
{
    double n = 0;
    if (!to_number(arg, i, n, refused))
        return false;
    std::optional<int16_t> integer = cut_to_int16(n);
    if (!integer)
        return refused(ErrorKind::Num, [&] {
            return refused.argument(i) + ", " + format_general(n) + ", is outside " +
                   std::to_string(INT16_MIN) + " to " + std::to_string(INT16_MAX);
        });
    out = *integer;
    return true;
}

// A 16-bit count cannot describe a larger range.
bool fits_counts(const CellRange &range, std::size_t i, Refusal &refused)
{
    if (zanbok::fits_counts(range.rows(), range.cols()))
        return true;
    return refused(ErrorKind::Ref, [&] {
        return refused.argument(i) + ", " + range.name() + ", has more than " +
               std::to_string(UINT16_MAX) +
               " rows or columns, which the module's 16-bit counts cannot describe";
    });
}

bool to_handle(const Argument &arg, std::size_t i, qpw::Call &call, ErrorCell &seen,
               RefHandle &out, Refusal &refused)
{
    if (arg.range == nullptr) {
        if (const Error *e = std::get_if<Error>(&arg.value))
            return refuse_error(*e, i, refused);
        return refused(ErrorKind::Value, [&] {
            return refused.argument(i) + " is " + described(arg.value) + " where a range belongs";
        });
    }
    if (!fits_counts(*arg.range, i, refused))
        return false;
    out = call.range(range_of(*arg.range, seen));
    return true;
}

// Written over `out`, an entry kept from an earlier call, reusing its room.
bool set_opt_arg(qpw::OptArg &out, const Argument &arg, std::size_t i, ErrorCell &seen,
                 Refusal &refused)
{
    if (arg.range != nullptr) {
        if (!fits_counts(*arg.range, i, refused))
            return false;
        out.type = OptValueTypeRefHandle;
        out.range = range_of(*arg.range, seen);
    } else if (const std::string *s = std::get_if<std::string>(&arg.value)) {
        out.type = OptValueTypeString;
        out.text.assign(*s);
    } else {
        out.type = OptValueTypeNumber;
        return to_number(arg, i, out.number, refused);
    }
    return true;
}

} // namespace

AddIn::AddIn(const std::string &path, AddInOptions options)
    : module_(std::make_unique<Module>(path, options.own_copy ? LinkMap::Own : LinkMap::Shared)),
      host_side_(&qpw::own_host_side())
{
    entries_ = read_directory(*module_);
    if (!entries_.empty())
        for (auto [begin, end] :
             readable_segments(reinterpret_cast<const void *>(entries_[0].location)))
            readable_.push_back({begin, end});
    bool helped = help_mismatch(entries_).empty(); // the directory the help table describes
    for (uint32_t i = 0; i < entries_.size(); i++) {
        const Signature &sig = entries_[i].signature;
        auto p = std::make_unique<Prepared>();
        p->help = helped ? find_help(sig.name) : nullptr;
        for (ArgType t : sig.args) {
            p->types.push_back(ffi_type_of(t));
            p->hands_handles =
                p->hands_handles || t == ArgType::RefHandle || t == ArgType::OAHandle;
        }
        p->optional_list = takes_optional_list(sig);
        numbers_argc_.push_back(!p->optional_list && !p->hands_handles ? sig.args.size()
                                                                        : SIZE_MAX);
        if (options.typed_calls) {
            p->typed = typed_invoker(sig);
            p->columns = column_invoker(sig);
        }
        ffi_type *result = sig.result == ResultType::Double ? &ffi_type_double : &ffi_type_pointer;
        if (ffi_prep_cif(&p->cif, FFI_DEFAULT_ABI, static_cast<unsigned>(p->types.size()), result,
                         p->types.data()) != FFI_OK)
            throw ModuleError("module '" + path + "': cannot prepare calls of " + sig.name);
        prepared_.push_back(std::move(p));
        by_name_.emplace(sig.name, i);
    }
    // A copy of its own reads the ranges of the stand-in loaded with it.
    if (options.own_copy) {
        auto side = reinterpret_cast<const qpw::HostSide *(*)()>(
            module_->symbol(QPW_HOST_SIDE_SYMBOL));
        if (side != nullptr)
            host_side_ = side();
        else if (std::any_of(prepared_.begin(), prepared_.end(),
                             [](const auto &p) { return p->hands_handles; }))
            throw ModuleError("module '" + path +
                              "': a copy of its own has no QPW stand-in of its own to read "
                              "its ranges from");
    }
}

AddIn::~AddIn() = default;

std::optional<uint32_t> AddIn::find(std::string_view upper_name) const
{
    auto it = by_name_.find(upper_name);
    if (it == by_name_.end())
        return std::nullopt;
    return it->second;
}

bool AddIn::takes_range(uint32_t index, std::size_t argc, std::size_t arg) const
{
    if (prepared_[index]->optional_list)
        return true;
    const std::vector<ArgType> &args = entries_[index].signature.args;
    return argc == args.size() && args[arg] == ArgType::RefHandle;
}

Value AddIn::call(uint32_t index, std::span<const Argument> args, std::string *reason)
{
    const DirectoryEntry &entry = entries_.at(index);
    const Signature &sig = entry.signature;
    Prepared &prepared = *prepared_[index];
    Refusal refused(sig.name, reason);
    if (!prepared.optional_list && args.size() != sig.args.size()) {
        refused(ErrorKind::Value, [&] {
            return sig.name + " takes " + plural(sig.args.size(), "argument") + ", " +
                   std::to_string(args.size()) + " given";
        });
        return refused.error;
    }

    // Handles given below live until the function returns; a function that
    // takes none needs no host call around it.
    std::optional<qpw::Call> host;
    if (prepared.hands_handles)
        host.emplace(*host_side_);
    CallSlot slots[max_function_arguments];
    error_cell_ = {};
    if (!hand_over(index, args, host, slots, refused))
        return refused.error;

    double number = 0;
    const char *text = nullptr;
    invoke(index, slots,
           sig.result == ResultType::Double ? static_cast<void *>(&number) : &text);
    if (sig.result == ResultType::Double) {
        if (std::isfinite(number)) [[likely]]
            return number;
        return take_number(index, number, args, reason);
    }
    return take_text(index, text, reason);
}

std::optional<Value> AddIn::call_with_numbers(uint32_t index, std::span<const double> numbers)
{
    const std::vector<ArgType> &types = entries_[index].signature.args;
    CallSlot slots[max_function_arguments];
    for (std::size_t i = 0; i < numbers.size(); i++) {
        if (types[i] == ArgType::Double) {
            slots[i].number = numbers[i];
            continue;
        }
        std::optional<int16_t> integer = cut_to_int16(numbers[i]);
        if (!integer)
            return std::nullopt; // refused, with words for a caller that asks
        slots[i].integer = *integer;
    }
    error_cell_ = {};
    double number = 0;
    const char *text = nullptr;
    if (entries_[index].signature.result == ResultType::Double) {
        invoke(index, slots, &number);
        if (std::isfinite(number)) [[likely]]
            return number;
        return take_number(index, number, {}, nullptr);
    }
    invoke(index, slots, &text);
    return take_text(index, text, nullptr);
}

bool AddIn::call_numbers(uint32_t index, std::span<const NumberColumn> columns, std::size_t count,
                         double *out, Failed failed, void *context)
{
    const DirectoryEntry &entry = entries_.at(index);
    const Signature &sig = entry.signature;
    const Prepared &prepared = *prepared_[index];
    if (prepared.columns == nullptr || columns.size() != sig.args.size())
        return false;
    const std::size_t argc = columns.size();

    // The constants as the callee receives them. The first that cannot be
    // one refuses every element, unless a column before it refuses first:
    // the columns after it are never read.
    ColumnPlan plan;
    plan.failed = failed;
    plan.context = context;
    Refusal refused(sig.name, nullptr);
    std::size_t read = argc; // the arguments whose columns are read
    for (std::size_t a = 0; a < argc; a++) {
        if (columns[a].numbers != nullptr)
            continue;
        bool given = sig.args[a] == ArgType::Double
                         ? to_number(*columns[a].value, a, plan.constants[a].number, refused)
                         : to_int16(*columns[a].value, a, plan.constants[a].integer, refused);
        if (!given) {
            read = a;
            plan.refused = refused.error.kind;
            break;
        }
    }
    for (std::size_t a = 0; a < read; a++)
        if (columns[a].numbers != nullptr)
            plan.columns[plan.column_count++] = {
                reinterpret_cast<const char *>(columns[a].numbers), columns[a].stride, a,
                sig.args[a] == ArgType::Int};
    error_cell_ = {};
    prepared.columns(entry.location, plan, count, out);
    return true;
}

// The arguments as the callee receives them, into `slots`; false with the
// error value of the call where one cannot be.
bool AddIn::hand_over(uint32_t index, std::span<const Argument> args,
                      std::optional<qpw::Call> &host, CallSlot *slots, Refusal &refused)
{
    if (prepared_[index]->optional_list) {
        opt_args_.resize(args.size());
        for (std::size_t i = 0; i < args.size(); i++)
            if (!set_opt_arg(opt_args_[i], args[i], i, error_cell_, refused))
                return false;
        slots[0].handle = host->args_in_place(opt_args_); // kept until the next call
        return true;
    }
    const std::vector<ArgType> &types = entries_[index].signature.args;
    for (std::size_t i = 0; i < args.size(); i++) {
        bool given = false;
        switch (types[i]) {
        case ArgType::Double:
            given = to_number(args[i], i, slots[i].number, refused);
            break;
        case ArgType::Int:
            given = to_int16(args[i], i, slots[i].integer, refused);
            break;
        case ArgType::RefHandle:
        case ArgType::OAHandle:
            given = to_handle(args[i], i, *host, error_cell_, slots[i].handle, refused);
            break;
        }
        if (!given)
            return false;
    }
    return true;
}

// A result that is no finite number: the host error value, which the function
// gave of its own or read from an error cell, or a number past the range.
Value AddIn::take_number(uint32_t index, double number, std::span<const Argument> args,
                         std::string *reason) const
{
    const std::string &name = entries_[index].signature.name;
    bool host_error = qpw::is_error_value(number);
    if (reason == nullptr)
        return Error{host_error ? ErrorKind::Host : ErrorKind::Num};
    if (!host_error) {
        *reason = name + "'s result is not a finite number";
        return Error{ErrorKind::Num};
    }
    const ErrorCell &seen = error_cell_;
    auto given = std::find_if(args.begin(), args.end(),
                              [&](const Argument &a) { return a.range == seen.range; });
    if (seen.range != nullptr && given != args.end()) {
        std::string cell = seen.range->cell_name(seen.row, seen.col);
        if (cell.empty())
            cell = "cell " + std::to_string(seen.row + 1) + "," + std::to_string(seen.col + 1) +
                   " of argument " + std::to_string(given - args.begin() + 1);
        *reason = name + " read " + cell + ", which holds " + std::string(error_name(seen.kind));
        return Error{ErrorKind::Host};
    }
    *reason = name + " returned the host error value";
    if (const FunctionHelp *help = prepared_[index]->help; help && !help->host_error.empty())
        *reason += " (" + std::string(help->host_error) + ")";
    return Error{ErrorKind::Host};
}

// Copied at once: the module reuses its storage at the next call. A text in
// the module's own segments is read directly; any other address is untrusted.
// A text that is not UTF-8 would reach outputs that cannot hold it.
Value AddIn::take_text(uint32_t index, const char *text, std::string *reason)
{
    const char *problem = text == nullptr ? "a null text" : nullptr;
    if (text != nullptr) {
        auto in = std::find_if(readable_.begin(), readable_.end(), [text](const Segment &s) {
            return text >= s.begin && text < s.end;
        });
        std::size_t room = in == readable_.end() ? 0 : static_cast<std::size_t>(in->end - text);
        const void *nul = std::memchr(text, '\0', std::min(room, max_text_length + 1));
        std::optional<std::string> copy;
        std::string_view read;
        if (nul != nullptr) // built in place: a result is copied once
            read = {text, static_cast<std::size_t>(static_cast<const char *>(nul) - text)};
        else if (room <= max_text_length && (copy = checked_text(text, max_text_length)))
            read = *copy;
        static_assert(max_text_length == 32767, "the message below names the limit");
        if (read.data() == nullptr)
            problem = "a text that cannot be read or is longer than 32767 bytes";
        else if (!is_utf8(read))
            problem = "a text that is not UTF-8";
        else if (copy)
            return std::move(*copy);
        else
            return Value(std::in_place_type<std::string>, read);
    }

    Prepared &p = *prepared_[index];
    std::string why = entries_[index].signature.name + " returned " + problem;
    if ((!p.reported || report_each_time_) && reporter_)
        reporter_(why);
    p.reported = true;
    if (reason != nullptr)
        *reason = std::move(why);
    return Error{ErrorKind::Value};
}

} // namespace zanbok
