// The limits in words, for messages and help.
#include "limits_table.h"

namespace zanbok {

std::string size_text(std::size_t bytes)
{
    const char *units[] = {"GiB", "MiB", "KiB"};
    for (int k = 0; k < 3; k++) {
        std::size_t unit = std::size_t{1} << (30 - 10 * k);
        if (bytes >= unit && bytes % unit == 0)
            return std::to_string(bytes / unit) + " " + units[k];
    }
    return std::to_string(bytes) + " bytes";
}

std::string more_than(std::size_t limit, std::string_view what)
{
    return "more than " + std::to_string(limit) + " " + std::string(what);
}

std::string limit_value(const Limit &limit)
{
    if (limit.value == 0)
        return std::string(limit.note);
    std::string value =
        limit.unit == "bytes" ? size_text(limit.value) : std::to_string(limit.value);
    if (!limit.unit.empty() && limit.unit != "bytes")
        value += " " + std::string(limit.unit);
    if (!limit.note.empty())
        value += "; " + std::string(limit.note);
    return value;
}

std::string limits_text()
{
    std::string text = "Limits:\n";
    for (const Limit &limit : limits) {
        std::string value = limit_value(limit);
        std::string line = "  " + std::string(limit.what) + ": ";
        // A long line goes on below, indented.
        if (line.size() + value.size() > 78)
            text += line + "\n    " + value + "\n";
        else
            text += line + value + "\n";
    }
    text.pop_back();
    return text;
}

} // namespace zanbok
