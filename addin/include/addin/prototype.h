// A function's signature as its directory entry's prototype declares it,
// "PURE double TRUNCATE(double,int)": parsed, and written back as the same
// text.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zanbok {

// Arguments one prototype may declare; calls size their argument arrays by it.
constexpr std::size_t max_function_arguments = 16;

enum class ResultType { Double, Text };
enum class ArgType { Double, Int, RefHandle, OAHandle };

std::string_view type_name(ResultType type);
std::string_view type_name(ArgType type);

// One parsed prototype: "PURE double TRUNCATE(double,int)".
struct Signature {
    std::string name;
    ResultType result = ResultType::Double;
    std::vector<ArgType> args;
};

// Parses a prototype string; on failure returns nothing and says why.
std::optional<Signature> parse_prototype(std::string_view text, std::string &why);

// A signature written back as the prototype it was parsed from.
std::string format_prototype(const Signature &sig);
// Its argument types alone, as the prototype lists them: "double,int".
std::string format_arguments(const Signature &sig);

// A single OAHandle argument is an optional-argument list: the function takes
// any number of arguments, all handed over in one list.
bool takes_optional_list(const Signature &sig);

} // namespace zanbok
