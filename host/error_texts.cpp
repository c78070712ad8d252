#include "error_texts.h"

namespace zanbok {

std::optional<std::size_t> error_text_of(const Value &value, const Program &program,
                                         Formula formula, const AddIn &addin)
{
    const std::string *text = std::get_if<std::string>(&value);
    if (!text)
        return std::nullopt;
    for (std::size_t i = 0; i < error_text_count; i++) {
        if (*text != error_texts[i].text)
            continue;
        for (uint32_t pc = formula.begin; pc < formula.end; pc++) {
            const Instr &instr = program.code[pc];
            if (instr.op == Op::Call && instr.index < addin.entries().size() &&
                addin.entries()[instr.index].signature.name == error_texts[i].function)
                return i;
        }
    }
    return std::nullopt;
}

std::string error_text_name(std::size_t index)
{
    return std::string(error_texts[index].text) + " from " +
           std::string(error_texts[index].function);
}

std::string error_text_reason(std::size_t index)
{
    return error_text_name(index) + ": " + std::string(error_texts[index].meaning);
}

} // namespace zanbok
