// Reading a size of memory from the command line, with a message for each
// way it can be wrong rather than a conversion's.
#include "byte_size.h"

#include <algorithm>
#include <cctype>
#include <cstdint>

namespace zanbok {
namespace {

std::string_view trimmed(std::string_view s)
{
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front())))
        s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back())))
        s.remove_suffix(1);
    return s;
}

// The power of 1024 a unit names, or nothing.
std::optional<int> unit_power(std::string_view unit)
{
    std::string u(unit);
    std::transform(u.begin(), u.end(), u.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (u.empty() || u == "b")
        return 0;
    static constexpr std::string_view prefixes = "kmgtpe";
    std::size_t at = prefixes.find(u[0]);
    std::string_view rest = std::string_view(u).substr(1);
    if (at == std::string_view::npos ||
        !(rest.empty() || rest == "b" || rest == "i" || rest == "ib"))
        return std::nullopt;
    return static_cast<int>(at) + 1;
}

} // namespace

std::optional<std::size_t> parse_byte_size(std::string_view text, std::string &why)
{
    const std::string quoted = "the size '" + std::string(text) + "'";
    std::string_view s = trimmed(text);
    std::size_t digits = 0;
    while (digits < s.size() && std::isdigit(static_cast<unsigned char>(s[digits])))
        digits++;
    if (digits == 0) {
        why = quoted + " is not a count of bytes (512M, 4G)";
        return std::nullopt;
    }
    if (digits < s.size() && (s[digits] == '.' || s[digits] == ',')) {
        why = quoted + " is not a whole count of bytes (1536K, not 1.5M)";
        return std::nullopt;
    }
    std::optional<int> power = unit_power(trimmed(s.substr(digits)));
    if (!power) {
        why = quoted + " has a unit that is none of B, K, M, G, T, P and E (512M, 4G)";
        return std::nullopt;
    }
    std::size_t bytes = 0;
    bool too_large = false;
    for (char c : s.substr(0, digits)) {
        auto digit = static_cast<std::size_t>(c - '0');
        too_large = too_large || bytes > (SIZE_MAX - digit) / 10;
        bytes = too_large ? 0 : bytes * 10 + digit;
    }
    for (int k = 0; k < *power && !too_large; k++) {
        too_large = bytes > SIZE_MAX / 1024;
        bytes *= 1024;
    }
    if (too_large) {
        why = quoted + " is more bytes than a size of memory can be (at most " +
              std::to_string(SIZE_MAX) + ")";
        return std::nullopt;
    }
    if (bytes == 0) {
        why = quoted + " leaves no memory for a sheet; give a size such as 512M, or leave the "
                       "option out for the limit on address space (ulimit -v), else the "
                       "machine's memory";
        return std::nullopt;
    }
    return bytes;
}

} // namespace zanbok
