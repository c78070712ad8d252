// The module's fixed error texts: a text function tells a failure by its
// result text, which the host shows as it is. Each is known here with the
// function that gives it and what it means, so that a cell holding one is
// told and counted as an error.
#pragma once

#include "addin/calls.h"
#include "addin/value.h"
#include "formula.h"

#include <string>
#include <string_view>

namespace zanbok {

struct ErrorText {
    std::string_view function, text, meaning;
};

inline constexpr ErrorText error_texts[] = {
    {"RADIX", "Error!", "the radix is outside 2 to 36"},
    {"CENTER", "Too Many/Few Args", "CENTER takes 2 or 3 arguments: a text, a range and a width"},
    {"CENTER", "Wrong Args/Arg Order",
     "CENTER takes a text, a range and a number, in that order; a cell's text goes as B1&\"\""},
    {"CENTER", "Memory Allocation Error", "CENTER could not get the memory it works in"},
};

constexpr std::size_t error_text_count = std::size(error_texts);

// The index in error_texts of the text `value` is exactly, given by a function
// that `formula` calls; nothing for any other value.
std::optional<std::size_t> error_text_of(const Value &value, const Program &program,
                                         Formula formula, const AddIn &addin);

// "Error! from RADIX", and with what it means.
std::string error_text_name(std::size_t index);
std::string error_text_reason(std::size_t index);

} // namespace zanbok
