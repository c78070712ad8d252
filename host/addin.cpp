/*
 * Prepares a libffi call for each function in a module's directory, then runs formula calls
 * through them. A call turns each operand into the C type its signature declares, invokes the
 * function and turns the raw result back into a cell value. The conversion helpers throw Fail to
 * give up, and AddIn::call catches it and returns the matching error value. The directory entries,
 * the prepared calls and the name lookup share one index, so they must be filled in the same
 * order.
 */
#include "addin.h"

#include "qpw_standin.h"

#include <ffi.h>

#include <cmath>
#include <cstring>

namespace zanbok {

// The cif keeps a pointer to the type array given to ffi_prep_cif, so both live together and the
// array must not change once prepared.
struct AddIn::Prepared {
    ffi_cif cif;
    std::vector<ffi_type *> types;
};

namespace {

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

// One argument as the callee receives it.
union Slot {
    double number;
    int16_t integer;
    uint16_t handle;
};

// Thrown by the argument converters and caught in AddIn::call, so the error kind becomes the
// cell's value.
struct Fail {
    ErrorKind kind;
};

// Only a number keeps its content here: a text passes on just its kind, and an error loses which
// error it was.
qpw::CellValue cell_value(const Value &v)
{
    if (const double *n = std::get_if<double>(&v))
        return qpw::CellValue::of(*n);
    if (std::holds_alternative<std::string>(v))
        return qpw::CellValue::text();
    if (std::holds_alternative<Error>(v))
        return qpw::CellValue::error();
    return qpw::CellValue::empty();
}

// Cells are read only when the callback is invoked. It copies the reference but holds the reader
// by reference, so the reader must outlive the range. With row0 at 2, range row 1 is sheet row 3.
qpw::Range range_of(const RangeRef &ref, const CellReader &cells)
{
    return {ref.rows(), ref.cols(), [&cells, ref](uint32_t r, uint32_t c) {
                return cell_value(cells.value_at(ref.row0 + r, ref.col0 + c));
            }};
}

double to_number(const Value &v)
{
    double n = 0;
    Error error{};
    if (!number_of(v, n, error))
        throw Fail{error.kind};
    return n;
}

// Cut toward zero; outside the 16-bit range is an error, never a wrap.
int16_t to_int16(double n)
{
    double cut = std::trunc(n);
    // The negated test also catches NaN, which fails every comparison. Cutting comes first, so
    // 32767.9 passes as 32767 while 32768 gives #NUM!.
    if (!(cut >= -32768.0 && cut <= 32767.0))
        throw Fail{ErrorKind::Num};
    return static_cast<int16_t>(cut);
}

RefHandle to_handle(const Operand &op, qpw::Call &call, const CellReader &cells)
{
    // A plain value cannot stand in for a range: an error keeps its own kind, anything else
    // becomes #VALUE!.
    if (!op.ref) {
        if (const Error *e = std::get_if<Error>(&op.value))
            throw Fail{e->kind};
        throw Fail{ErrorKind::Value};
    }
    if (op.ref->rows() > 0xFFFF || op.ref->cols() > 0xFFFF)
        throw Fail{ErrorKind::Ref}; // a 16-bit count cannot describe it
    return call.range(range_of(*op.ref, cells));
}

// A reference stays a range even for one cell, and a text stays a text even if it reads as a
// number. An empty value becomes 0, and an error value ends the call.
qpw::OptArg to_opt_arg(const Operand &op, const CellReader &cells)
{
    if (op.ref) {
        if (op.ref->rows() > 0xFFFF || op.ref->cols() > 0xFFFF)
            throw Fail{ErrorKind::Ref};
        return qpw::OptArg::of(range_of(*op.ref, cells));
    }
    if (const std::string *s = std::get_if<std::string>(&op.value))
        return qpw::OptArg::of(*s);
    return qpw::OptArg::of(to_number(op.value));
}

Value take_number(double n)
{
    // Tested before the finite check, so the host error value is reported as ERR even if it is not
    // finite itself.
    if (qpw::is_error_value(n))
        return Error{ErrorKind::Host};
    if (!std::isfinite(n))
        return Error{ErrorKind::Num};
    return n;
}

Value take_text(const char *text)
{
    if (text == nullptr)
        return Error{ErrorKind::Value};
    // Looking one byte past the limit is enough to tell a text of 32767 bytes from a longer one
    // without scanning further.
    std::size_t n = strnlen(text, max_text_length + 1);
    if (n > max_text_length)
        return Error{ErrorKind::Value};
    return std::string(text, n); // copied now: the module reuses its storage
}

} // namespace

AddIn::AddIn(const std::string &path) : module_(std::make_unique<Module>(path))
{
    entries_ = read_directory(*module_);
    for (uint32_t i = 0; i < entries_.size(); i++) {
        const Signature &sig = entries_[i].signature;
        auto p = std::make_unique<Prepared>();
        for (ArgType t : sig.args)
            p->types.push_back(ffi_type_of(t));
        ffi_type *result = sig.result == ResultType::Double ? &ffi_type_double : &ffi_type_pointer;
        if (ffi_prep_cif(&p->cif, FFI_DEFAULT_ABI, static_cast<unsigned>(p->types.size()), result,
                         p->types.data()) != FFI_OK)
            throw ModuleError("module '" + path + "': cannot prepare calls of " + sig.name);
        prepared_.push_back(std::move(p));
        // emplace keeps the first entry of a repeated name, so later ones can be reached only by
        // index.
        by_name_.emplace(sig.name, i);
    }
}

AddIn::~AddIn() = default;

std::optional<uint32_t> AddIn::find(std::string_view upper_name) const
{
    auto it = by_name_.find(std::string(upper_name));
    if (it == by_name_.end())
        return std::nullopt;
    return it->second;
}

Value AddIn::call(uint32_t index, std::span<const Operand> args, const CellReader &cells)
{
    const DirectoryEntry &entry = entries_.at(index);
    const Signature &sig = entry.signature;
    // A lone OAHandle parameter takes any number of operands, even none, gathered into one list
    // behind a single handle. Next to other parameters, an OAHandle takes one reference instead.
    bool optional_list = sig.args.size() == 1 && sig.args[0] == ArgType::OAHandle;
    if (!optional_list && args.size() != sig.args.size())
        return Error{ErrorKind::Value};

    try {
        qpw::Call call; // handles below live until the function returns
        // libffi takes a pointer to each argument, so the slots must stay in place until ffi_call
        // returns. Both arrays hold 16, the most parameters a signature may have here.
        Slot slots[16];
        void *pointers[16];
        if (optional_list) {
            std::vector<qpw::OptArg> list;
            for (const Operand &op : args)
                list.push_back(to_opt_arg(op, cells));
            slots[0].handle = call.args(std::move(list));
            pointers[0] = &slots[0];
        } else {
            for (std::size_t i = 0; i < args.size(); i++) {
                switch (sig.args[i]) {
                case ArgType::Double:
                    slots[i].number = to_number(scalar(args[i], cells));
                    break;
                case ArgType::Int:
                    slots[i].integer = to_int16(to_number(scalar(args[i], cells)));
                    break;
                case ArgType::RefHandle:
                case ArgType::OAHandle:
                    slots[i].handle = to_handle(args[i], call, cells);
                    break;
                }
                pointers[i] = &slots[i];
            }
        }

        ffi_cif *cif = &prepared_[index]->cif;
        auto fn = reinterpret_cast<void (*)()>(entry.location);
        if (sig.result == ResultType::Double) {
            double result = 0;
            ffi_call(cif, fn, &result, pointers);
            return take_number(result);
        }
        const char *result = nullptr;
        ffi_call(cif, fn, &result, pointers);
        // The text is copied while the call object still exists, since its handles end with this
        // scope.
        return take_text(result);
    } catch (const Fail &f) {
        return Error{f.kind};
    }
}

Value scalar(const Operand &operand, const CellReader &cells)
{
    if (!operand.ref)
        return operand.value;
    // Returned as a value, not thrown; to_number turns it into a Fail when a number was wanted.
    if (!operand.ref->single())
        return Error{ErrorKind::Value};
    return cells.value_at(operand.ref->row0, operand.ref->col0);
}

} // namespace zanbok
