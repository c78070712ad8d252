#include "evaluate.h"

#include <cmath>
#include <span>

namespace zanbok {
namespace {

Value checked(double n) { return std::isfinite(n) ? Value(n) : Value(Error{ErrorKind::Num}); }

Value arithmetic(Op op, double a, double b)
{
    switch (op) {
    case Op::Add:
        return checked(a + b);
    case Op::Subtract:
        return checked(a - b);
    case Op::Multiply:
        return checked(a * b);
    case Op::Divide:
        if (b == 0)
            return Error{ErrorKind::Div0};
        return checked(a / b);
    case Op::Power:
        if (a == 0 && b < 0)
            return Error{ErrorKind::Div0};
        if (a == 0 && b == 0)
            return Error{ErrorKind::Num};
        return checked(std::pow(a, b));
    default:
        return Error{ErrorKind::Value};
    }
}

Value joined(const Value &a, const Value &b)
{
    if (const Error *e = std::get_if<Error>(&a))
        return *e;
    if (const Error *e = std::get_if<Error>(&b))
        return *e;
    std::string text = to_text(a);
    std::string right = to_text(b);
    if (text.size() + right.size() > max_text_length)
        return Error{ErrorKind::Value};
    return text + right;
}

Value call_function(AddIn &addin, uint32_t index, std::span<const Operand> operands,
                    const CellReader &cells, EvalScratch &scratch)
{
    // Reserved once, so the ranges stay put while the arguments point at them.
    std::vector<SheetRange> &ranges = scratch.ranges;
    std::vector<Argument> &args = scratch.args;
    ranges.clear();
    ranges.reserve(max_call_arguments);
    args.clear();
    for (const Operand &op : operands) {
        const CellRange *range = nullptr;
        if (op.ref)
            range = &ranges.emplace_back(*op.ref, cells);
        args.push_back({scalar(op, cells), range});
    }
    return addin.call(index, args);
}

} // namespace

Value scalar(const Operand &operand, const CellReader &cells)
{
    if (!operand.ref)
        return operand.value;
    if (!operand.ref->single())
        return Error{ErrorKind::Value};
    return cells.value_at(operand.ref->row0, operand.ref->col0);
}

Value evaluate(const Program &program, Formula formula, AddIn &addin, const CellReader &cells,
               EvalScratch &scratch)
{
    std::vector<Operand> &stack = scratch.stack;
    stack.clear();
    auto pop_scalar = [&] {
        Value v = scalar(stack.back(), cells);
        stack.pop_back();
        return v;
    };
    for (uint32_t pc = formula.begin; pc < formula.end; pc++) {
        const Instr &in = program.code[pc];
        switch (in.op) {
        case Op::Number:
            stack.push_back({program.numbers[in.index], std::nullopt});
            break;
        case Op::Text:
            stack.push_back({program.texts[in.index], std::nullopt});
            break;
        case Op::Ref:
            stack.push_back({Empty{}, program.refs[in.index]});
            break;
        case Op::Error:
            stack.push_back({Error{static_cast<ErrorKind>(in.index)}, std::nullopt});
            break;
        case Op::Negate:
        case Op::Plus: {
            Value v = pop_scalar();
            double n = 0;
            Error e{};
            if (!number_of(v, n, e))
                stack.push_back({e, std::nullopt});
            else
                stack.push_back({in.op == Op::Negate ? -n : n, std::nullopt});
            break;
        }
        case Op::Concat: {
            Value b = pop_scalar();
            Value a = pop_scalar();
            stack.push_back({joined(a, b), std::nullopt});
            break;
        }
        case Op::Call: {
            std::span<const Operand> args(stack.data() + stack.size() - in.argc, in.argc);
            Value result = in.index == UINT32_MAX
                               ? Value(Error{ErrorKind::Name})
                               : call_function(addin, in.index, args, cells, scratch);
            stack.resize(stack.size() - in.argc);
            stack.push_back({std::move(result), std::nullopt});
            break;
        }
        default: {
            Value b = pop_scalar();
            Value a = pop_scalar();
            double x = 0, y = 0;
            Error e{};
            if (!number_of(a, x, e) || !number_of(b, y, e))
                stack.push_back({e, std::nullopt});
            else
                stack.push_back({arithmetic(in.op, x, y), std::nullopt});
            break;
        }
        }
    }
    Value result = stack.empty() ? Value(Error{ErrorKind::Syntax}) : pop_scalar();
    if (std::holds_alternative<Empty>(result))
        return 0.0; // a formula that names an empty cell shows 0
    return result;
}

} // namespace zanbok
