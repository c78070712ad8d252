// Prototypes: the text a directory entry declares its function with, parsed
// into a signature and written back. Plain text work, with no module and no
// platform below it, so that every host and test program can use it (QPW.EXE,
// the Windows test host, included).
#include "addin/prototype.h"

#include <algorithm>

namespace zanbok {
namespace {

// The size test comes first, so name[0] is never read from an empty name. Comparing character
// ranges keeps the result independent of the locale: C2F passes, 2CF and c2f do not.
bool is_name(std::string_view name)
{
    if (name.empty() || name.size() > 64 || name[0] < 'A' || name[0] > 'Z')
        return false;
    return std::all_of(name.begin(), name.end(),
                       [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); });
}

// Words must match exactly, including case and spaces, so " int" after a comma is unknown.
std::optional<ArgType> arg_type(std::string_view word)
{
    if (word == "double")
        return ArgType::Double;
    if (word == "int")
        return ArgType::Int;
    if (word == "RefHandle")
        return ArgType::RefHandle;
    if (word == "OAHandle")
        return ArgType::OAHandle;
    return std::nullopt;
}

} // namespace

std::string_view type_name(ResultType type)
{
    return type == ResultType::Double ? "double" : "asciiz";
}

std::string_view type_name(ArgType type)
{
    switch (type) {
    case ArgType::Double:
        return "double";
    case ArgType::Int:
        return "int";
    case ArgType::RefHandle:
        return "RefHandle";
    case ArgType::OAHandle:
        return "OAHandle";
    }
    return "?";
}

// The comma is left out only while the text is still empty, which works because type_name never
// returns an empty string.
std::string format_arguments(const Signature &sig)
{
    std::string text;
    for (ArgType type : sig.args)
        text.append(text.empty() ? "" : ",").append(type_name(type));
    return text;
}

// Writes the exact spelling parse_prototype accepts, with no space after commas, as in "PURE
// double F(double,int)". Keep the two in step.
std::string format_prototype(const Signature &sig)
{
    return "PURE " + std::string(type_name(sig.result)) + " " + sig.name + "(" +
           format_arguments(sig) + ")";
}

bool takes_optional_list(const Signature &sig)
{
    return sig.args.size() == 1 && sig.args[0] == ArgType::OAHandle;
}

// On failure the reason goes into why, phrased to follow the quoted prototype in a message; on
// success why is left untouched.
std::optional<Signature> parse_prototype(std::string_view text, std::string &why)
{
    Signature sig;
    constexpr std::string_view pure = "PURE ";
    if (!text.starts_with(pure)) {
        why = "does not begin with \"PURE \"";
        return std::nullopt;
    }
    text.remove_prefix(pure.size());

    if (text.starts_with("double "))
        sig.result = ResultType::Double;
    else if (text.starts_with("asciiz "))
        sig.result = ResultType::Text;
    else {
        why = "result type is neither double nor asciiz";
        return std::nullopt;
    }
    // Both "double " and "asciiz " are 7 characters long; a result type of another length would
    // need its own count.
    text.remove_prefix(7);

    // With an opening parenthesis found and a closing one at the end, the text holds at least two
    // characters from open on, so the length computed for the list below cannot wrap.
    auto open = text.find('(');
    if (open == std::string_view::npos || text.empty() || text.back() != ')') {
        why = "argument list is not closed by ')' at the end";
        return std::nullopt;
    }
    sig.name = std::string(text.substr(0, open));
    if (!is_name(sig.name)) {
        why =
            "name '" + sig.name + "' is not upper-case letters and digits beginning with a letter";
        return std::nullopt;
    }

    // For "F(int,double)" the size is 13 and open is 1, which leaves the 10 characters
    // "int,double". An empty list skips the loop and gives a function without arguments.
    std::string_view list = text.substr(open + 1, text.size() - open - 2);
    while (!list.empty()) {
        auto comma = list.find(',');
        // Without a comma the count is npos, and substr takes all that remains.
        std::string_view word = list.substr(0, comma);
        auto type = arg_type(word);
        if (!type) {
            why = "unknown argument type '" + std::string(word) + "'";
            return std::nullopt;
        }
        sig.args.push_back(*type);
        if (comma == std::string_view::npos)
            break;
        list.remove_prefix(comma + 1);
        // Without this test "int," would end the loop and pass as a single argument. An empty word
        // elsewhere, as in "int,,int", already fails as an unknown type.
        if (list.empty()) {
            why = "argument list ends with a comma";
            return std::nullopt;
        }
    }
    if (sig.args.size() > max_function_arguments) {
        why = "more than " + std::to_string(max_function_arguments) + " arguments";
        return std::nullopt;
    }
    // takes_optional_list relies on this rule: an OAHandle in a parsed signature is its sole
    // argument.
    if (std::count(sig.args.begin(), sig.args.end(), ArgType::OAHandle) > 0 &&
        sig.args.size() != 1) {
        why = "OAHandle must be the only argument";
        return std::nullopt;
    }
    return sig;
}

} // namespace zanbok
