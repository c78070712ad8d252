// The evaluator: a formula's postfix code run over an operand stack, with the
// spreadsheet rules of its operators (conversions, comparisons, errors). The
// usual formula, one call of plain operands, skips the stack; both ways call
// the module through call_function().
#include "evaluate.h"

#include <cmath>
#include <optional>
#include <span>
#include <string_view>

namespace zanbok {
namespace {

Value checked(double n) { return std::isfinite(n) ? Value(n) : Value(Error{ErrorKind::Num}); }

Value divide(double a, double b)
{
    if (b == 0)
        return Error{ErrorKind::Div0};
    return checked(a / b);
}

Value power(double a, double b)
{
    if (a == 0 && b < 0)
        return Error{ErrorKind::Div0};
    if (a == 0 && b == 0)
        return Error{ErrorKind::Num};
    return checked(std::pow(a, b));
}

Value joined(const Value &a, const Value &b)
{
    if (const Error *e = std::get_if<Error>(&a))
        return *e;
    if (const Error *e = std::get_if<Error>(&b))
        return *e;
    std::string text = text_of(a);
    std::string right = text_of(b);
    if (text.size() + right.size() > max_text_length)
        return Error{ErrorKind::Value};
    return text + right;
}

// Numbers that differ only in their last few bits are equal, as in
// spreadsheets (0.1+0.2 = 0.3); whole numbers below 2^53 compare exactly.
int compare_numbers(double a, double b)
{
    if (a == b)
        return 0;
    constexpr double two53 = 9007199254740992.0, two_minus48 = 1.0 / 281474976710656.0;
    double d = std::fabs(a - b), x = std::fabs(a), y = std::fabs(b);
    bool whole = x < two53 && y < two53 && std::trunc(a) == a && std::trunc(b) == b;
    if (!whole && d < x * two_minus48 && d < y * two_minus48)
        return 0;
    return a < b ? -1 : 1;
}

int compare_texts(std::string_view a, std::string_view b)
{
    for (std::size_t i = 0; i < a.size() && i < b.size(); i++) {
        auto x = static_cast<unsigned char>(ascii_upper(a[i])),
             y = static_cast<unsigned char>(ascii_upper(b[i]));
        if (x != y)
            return x < y ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : a.size() < b.size() ? -1 : 1;
}

// Numbers come before texts, texts before logicals; an empty cell is 0, ""
// or FALSE, whichever the other side is. Neither side is an error.
int compare(const Value &a, const Value &b)
{
    enum Rank { None = -1, Number, Text, Logical };
    auto rank = [](const Value &v) {
        if (std::holds_alternative<double>(v))
            return Number;
        if (std::holds_alternative<std::string>(v))
            return Text;
        if (std::holds_alternative<bool>(v))
            return Logical;
        return None;
    };
    int ra = rank(a), rb = rank(b);
    if (ra == None)
        ra = rb == None ? Number : rb;
    if (rb == None)
        rb = ra;
    if (ra != rb)
        return ra < rb ? -1 : 1;
    if (ra == Text) {
        const std::string *x = std::get_if<std::string>(&a), *y = std::get_if<std::string>(&b);
        return compare_texts(x ? std::string_view(*x) : std::string_view(),
                             y ? std::string_view(*y) : std::string_view());
    }
    double x = 0, y = 0;
    Error unused{};
    number_of(a, x, unused);
    number_of(b, y, unused);
    return compare_numbers(x, y);
}

const Value value_error{Error{ErrorKind::Value}};

// The value a reference gives where a single value is wanted, without a
// copy: its cell in the formula's own row or column, or #VALUE!.
const Value &scalar_of(const RangeRef &r, const CellReader &cells, CellPos at)
{
    auto cell = value_cell(r, at.row, at.col);
    return cell ? cells.value_at(cell->first, cell->second) : value_error;
}

// An operand's own value, or its reference's.
const Value &scalar_of(const Operand &operand, const CellReader &cells, CellPos at)
{
    return operand.ref ? scalar_of(*operand.ref, cells, at) : operand.value;
}

// The arguments of one call, assigned over the last call's (a number over a
// number is a plain store). The ranges are reserved once, so they stay put
// while the arguments point at them.
class CallArguments {
public:
    CallArguments(EvalScratch &scratch, std::size_t count, const CellReader &cells, CellPos at)
        : scratch_(scratch), count_(count), cells_(cells), at_(at)
    {
        scratch.ranges.clear();
        scratch.ranges.reserve(max_call_arguments);
        if (scratch.args.size() < count)
            scratch.args.resize(count);
    }
    void set(std::size_t i, const RangeRef &ref)
    {
        scratch_.args[i].range = &scratch_.ranges.emplace_back(ref, cells_);
        scratch_.args[i].value = scalar_of(ref, cells_, at_);
    }
    template <class V> void set(std::size_t i, V &&value)
    {
        scratch_.args[i].range = nullptr;
        scratch_.args[i].value = std::forward<V>(value);
    }
    std::span<const Argument> all() const { return {scratch_.args.data(), count_}; }

private:
    EvalScratch &scratch_;
    std::size_t count_;
    const CellReader &cells_;
    CellPos at_;
};

// The one way into the module, for both ways of running a formula: a name
// the module does not have is #NAME?, without a call. With `reason`, a
// refused call says why.
Value call_function(AddIn &addin, uint32_t index, const CallArguments &args,
                    std::string *reason = nullptr)
{
    if (index == no_such_function)
        return Error{ErrorKind::Name};
    return addin.call(index, args.all(), reason);
}

// What a formula's cell shows for its result: a formula that names an empty
// cell shows 0.
Value shown(Value result)
{
    if (std::holds_alternative<Empty>(result))
        return 0.0;
    return result;
}

// Whether the formula is one call of plain operands, the usual =F(A1, 2).
bool is_plain_call(const Program &program, Formula formula)
{
    if (formula.end == formula.begin)
        return false;
    const Instr &call = program.code[formula.end - 1];
    if (call.op != Op::Call || call.argc != formula.end - 1 - formula.begin)
        return false;
    for (uint32_t pc = formula.begin; pc + 1 < formula.end; pc++)
        if (program.code[pc].op == Op::Call || operands_taken(program.code[pc].op, 0) != 0)
            return false;
    return true;
}

// Such a call with its arguments read straight from the code, as the stack
// would give them, without the stack.
Value plain_call(const Program &program, Formula formula, AddIn &addin, const CellReader &cells,
                 EvalScratch &scratch, CellPos at)
{
    const Instr &call = program.code[formula.end - 1];
    CallArguments args(scratch, call.argc, cells, at);
    for (uint32_t i = 0; i < call.argc; i++) {
        const Instr &in = program.code[formula.begin + i];
        if (in.op == Op::Number)
            args.set(i, program.numbers[in.index]);
        else if (in.op == Op::Text)
            args.set(i, program.texts[in.index]);
        else if (in.op == Op::Logical)
            args.set(i, in.index != 0);
        else if (in.op == Op::Ref) {
            const RangeRef ref = placed(program, in.index, at.row, at.col);
            args.set(i, ref);
        }
        else // Op::Error, the last that takes no operand
            args.set(i, Error{static_cast<ErrorKind>(in.index)});
    }
    return call_function(addin, call.index, args);
}

// The usual formula of numbers: number literals and references to cells that
// hold numbers, joined by arithmetic, and at most one call, the last
// instruction, of a function that takes numbers only. Run over a stack of
// doubles, with what the operand stack gives for it; nothing where a step
// would need more (a value that is no number, a result that is no finite
// number, a call before the last instruction), for the operand stack to run
// the formula again from its start: no function has been called by then.
//
// Kept out of evaluate(), whose other ways it would otherwise slow (a sheet
// of the five usual formulas a row, 10^6 of them: 66 ns a formula inline, 63
// out of line).
[[gnu::noinline]] std::optional<Value> number_run(const Program &program, Formula formula,
                                                  AddIn &addin, const CellReader &cells,
                                                  CellPos at)
{
    if (formula.end == formula.begin)
        return std::nullopt;
    // A formula that ends in a call of any other function is seen at once.
    const Instr &last = program.code[formula.end - 1];
    if (last.op == Op::Call &&
        (last.index == no_such_function || !addin.takes_numbers(last.index, last.argc)))
        return std::nullopt;
    constexpr std::size_t depth = 16;
    double stack[depth];
    std::size_t top = 0; // entries in use
    for (uint32_t pc = formula.begin; pc < formula.end; pc++) {
        const Instr &in = program.code[pc];
        const Op op = in.op;
        if (op == Op::Number || op == Op::Ref) {
            if (top == depth)
                return std::nullopt;
            if (op == Op::Number) {
                stack[top++] = program.numbers[in.index];
                continue;
            }
            const Value &v = scalar_of(placed(program, in.index, at.row, at.col), cells, at);
            const double *n = std::get_if<double>(&v);
            if (n == nullptr)
                return std::nullopt;
            stack[top++] = *n;
            continue;
        }
        if (op == Op::Call) {
            if (pc + 1 != formula.end || in.argc != top)
                return std::nullopt;
            return addin.call_with_numbers(in.index, {stack, top});
        }
        if (op == Op::Negate || op == Op::Percent) {
            if (top == 0)
                return std::nullopt;
            stack[top - 1] = op == Op::Negate ? -stack[top - 1] : stack[top - 1] / 100;
            continue;
        }
        if (top < 2)
            return std::nullopt;
        const double a = stack[top - 2], b = stack[top - 1];
        double r = 0;
        switch (op) {
        case Op::Add:
            r = a + b;
            break;
        case Op::Subtract:
            r = a - b;
            break;
        case Op::Multiply:
            r = a * b;
            break;
        case Op::Divide:
            if (b == 0)
                return std::nullopt;
            r = a / b;
            break;
        case Op::Power:
            if (a == 0 && b <= 0)
                return std::nullopt;
            r = std::pow(a, b);
            break;
        default: // texts, comparisons, literals other than numbers
            return std::nullopt;
        }
        if (!std::isfinite(r))
            return std::nullopt;
        stack[--top - 1] = r;
    }
    if (top != 1)
        return std::nullopt;
    return Value(stack[0]);
}

// A formula run over the operand stack: each instruction takes its operands
// from the top and leaves its result in their place.
class StackRun {
public:
    StackRun(const Program &program, AddIn &addin, const CellReader &cells, EvalScratch &scratch,
             CellPos at, std::string *reason = nullptr)
        : program_(program), addin_(addin), cells_(cells), scratch_(scratch), stack_(scratch.stack),
          at_(at), reason_(reason)
    {
        stack_.clear();
    }

    void step(const Instr &in);

    // The value left on the stack: a computed value is moved out, a
    // reference's cell is copied.
    Value result()
    {
        if (stack_.empty())
            return Error{ErrorKind::Syntax};
        return stack_.back().ref ? operand(0) : std::move(stack_.back().value);
    }

private:
    template <class V> void push(V &&v) { stack_.emplace_back(std::forward<V>(v), std::nullopt); }

    // Operand k from the top, where one value is needed; read in place.
    const Value &operand(std::size_t k) const
    {
        return scalar_of(stack_[stack_.size() - 1 - k], cells_, at_);
    }

    // The top n operands replaced by the result, assigned in place: a number
    // over a number is a plain store.
    template <class R> void replace(std::size_t n, R &&result)
    {
        stack_.resize(stack_.size() - n + 1);
        Operand &top = stack_.back();
        top.ref.reset();
        top.value = std::forward<R>(result);
    }

    template <class F> void unary(F op)
    {
        double n = 0;
        Error e{};
        if (!number_of(operand(0), n, e))
            replace(1, e);
        else
            replace(1, op(n));
    }

    template <class F> void numeric(F op)
    {
        const Value &a = operand(1), &b = operand(0);
        const double *pa = std::get_if<double>(&a), *pb = std::get_if<double>(&b);
        double x = 0, y = 0;
        Error e{};
        if (pa && pb) // the usual case, without a conversion
            replace(2, op(*pa, *pb));
        else if (!number_of(a, x, e) || !number_of(b, y, e))
            replace(2, e);
        else
            replace(2, op(x, y));
    }

    template <class F> void comparison(F holds)
    {
        const Value &a = operand(1), &b = operand(0);
        if (const Error *e = std::get_if<Error>(&a))
            replace(2, *e);
        else if (const Error *e = std::get_if<Error>(&b))
            replace(2, *e);
        else
            replace(2, holds(compare(a, b)));
    }

    // The result takes the place of the first argument, assigned once the
    // call has read them all; a call without arguments gets a place of its
    // own.
    void call(const Instr &in)
    {
        const std::size_t first = stack_.size() - in.argc;
        if (in.argc == 0)
            stack_.emplace_back();
        CallArguments args(scratch_, in.argc, cells_, at_);
        for (std::size_t i = 0; i < in.argc; i++) {
            const Operand &given = stack_[first + i];
            if (given.ref)
                args.set(i, *given.ref);
            else
                args.set(i, given.value);
        }
        Operand &result = stack_[first];
        result.value = call_function(addin_, in.index, args, reason_);
        result.ref.reset();
        stack_.resize(first + 1);
    }

    const Program &program_;
    AddIn &addin_;
    const CellReader &cells_;
    EvalScratch &scratch_;
    std::vector<Operand> &stack_;
    CellPos at_;
    std::string *reason_; // where a refused call says why, when asked
};

void StackRun::step(const Instr &in)
{
    switch (in.op) {
    case Op::Number:
        push(program_.numbers[in.index]);
        break;
    case Op::Text:
        push(program_.texts[in.index]);
        break;
    case Op::Logical:
        push(in.index != 0);
        break;
    case Op::Ref:
        stack_.emplace_back(Empty{}, placed(program_, in.index, at_.row, at_.col));
        break;
    case Op::Error:
        push(Error{static_cast<ErrorKind>(in.index)});
        break;
    case Op::Negate:
        unary([](double n) { return -n; });
        break;
    case Op::Percent:
        unary([](double n) { return n / 100; });
        break;
    case Op::Add:
        numeric([](double a, double b) { return checked(a + b); });
        break;
    case Op::Subtract:
        numeric([](double a, double b) { return checked(a - b); });
        break;
    case Op::Multiply:
        numeric([](double a, double b) { return checked(a * b); });
        break;
    case Op::Divide:
        numeric([](double a, double b) { return divide(a, b); });
        break;
    case Op::Power:
        numeric([](double a, double b) { return power(a, b); });
        break;
    case Op::Concat:
        replace(2, joined(operand(1), operand(0)));
        break;
    case Op::Equal:
        comparison([](int c) { return c == 0; });
        break;
    case Op::NotEqual:
        comparison([](int c) { return c != 0; });
        break;
    case Op::Less:
        comparison([](int c) { return c < 0; });
        break;
    case Op::LessEqual:
        comparison([](int c) { return c <= 0; });
        break;
    case Op::Greater:
        comparison([](int c) { return c > 0; });
        break;
    case Op::GreaterEqual:
        comparison([](int c) { return c >= 0; });
        break;
    case Op::Call:
        call(in);
        break;
    }
}

} // namespace

Value evaluate(const Program &program, Formula formula, AddIn &addin, const CellReader &cells,
               EvalScratch &scratch, CellPos at)
{
    if (detail::plain_calls) {
        if (std::optional<Value> number = number_run(program, formula, addin, cells, at))
            return std::move(*number);
        if (is_plain_call(program, formula))
            return shown(plain_call(program, formula, addin, cells, scratch, at));
    }
    StackRun run(program, addin, cells, scratch, at);
    for (uint32_t pc = formula.begin; pc < formula.end; pc++)
        run.step(program.code[pc]);
    return shown(run.result());
}

std::optional<ErrorOrigin> error_origin(const Program &program, Formula formula, AddIn &addin,
                                        const CellReader &cells, CellPos at)
{
    EvalScratch scratch;
    std::string reason;
    StackRun run(program, addin, cells, scratch, at, &reason);
    const std::vector<Operand> &stack = scratch.stack;
    for (uint32_t pc = formula.begin; pc < formula.end; pc++) {
        const Instr &in = program.code[pc];
        ErrorOrigin origin;
        origin.pc = pc;
        std::size_t taken = std::min<std::size_t>(operands_taken(in.op, in.argc), stack.size());
        std::size_t first = stack.size() - taken;
        for (std::size_t k = first; k < stack.size(); k++) {
            const Operand &given = stack[k];
            // A function the module lacks reads none of its arguments.
            bool as_range = in.op == Op::Call && given.ref &&
                            (in.index == no_such_function ||
                             addin.takes_range(in.index, in.argc, k - first));
            Value value = as_range ? Value{} : scalar_of(given, cells, at);
            if (given.ref && std::holds_alternative<Error>(value))
                return ErrorOrigin{pc, {}, {}, value, given.ref, {}};
            origin.given.push_back(std::move(value));
            origin.refs.push_back(given.ref);
        }
        run.step(in);
        if (!stack.back().ref && std::holds_alternative<Error>(stack.back().value)) {
            origin.result = stack.back().value;
            if (in.op == Op::Call)
                origin.reason = std::move(reason);
            return origin;
        }
    }
    if (!stack.empty() && stack.back().ref) {
        Value value = scalar_of(stack.back(), cells, at);
        if (std::holds_alternative<Error>(value))
            return ErrorOrigin{formula.end, {}, {}, value, stack.back().ref, {}};
    }
    return std::nullopt;
}

} // namespace zanbok
