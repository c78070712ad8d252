// Help pages and the function list of `zanbok help` and `zanbok list`.
#include "help_page.h"

#include "addin/help.h"
#include "printable.h"

#include <algorithm>
#include <cstdio>

namespace zanbok {
namespace {

std::string quoted_if_text(const Signature &sig, std::string_view value)
{
    if (sig.result == ResultType::Text)
        return "\"" + std::string(value) + "\"";
    return std::string(value);
}

// The argument's name and type: from the help entry where there is one.
struct ShownArgument {
    std::string name;
    TypeWords type;
    std::string description;
    bool optional = false;
};

std::vector<ShownArgument> shown_arguments(const Signature &sig, const FunctionHelp *help)
{
    std::vector<ShownArgument> out;
    if (help) {
        for (std::size_t i = 0; i < help->args.size(); i++) {
            const ArgumentHelp &a = help->args[i];
            TypeWords type = !a.type.empty()       ? a.type
                             : i < sig.args.size() ? type_in_words(sig.args[i])
                                                   : TypeWords{};
            out.push_back(
                {std::string(a.name), type, std::string(a.description), a.passed == Passed::Rest});
        }
        return out;
    }
    for (std::size_t i = 0; i < sig.args.size(); i++)
        out.push_back({"argument" + std::to_string(i + 1), type_in_words(sig.args[i]), "", false});
    return out;
}

std::string call_of(const Signature &sig, const std::vector<ShownArgument> &args)
{
    std::string form = printable(sig.name) + "(";
    for (std::size_t i = 0; i < args.size(); i++)
        form += (args[i].optional ? "[" : "") + std::string(i ? ", " : "") + args[i].name +
                (args[i].optional ? "]" : "");
    return form + ")";
}

} // namespace

std::string wrapped(std::string_view text, std::size_t indent, std::size_t width,
                    std::size_t hanging)
{
    if (hanging == SIZE_MAX)
        hanging = indent;
    std::string out, line;
    auto room = [&] {
        std::size_t before = out.empty() ? indent : hanging;
        return width > before ? width - before : 1;
    };
    auto flush = [&] {
        if (!line.empty())
            out += std::string(out.empty() ? indent : hanging, ' ') + line + "\n";
        line.clear();
    };
    for (std::size_t i = 0; i < text.size();) {
        std::size_t end = text.find(' ', i);
        std::string_view word = text.substr(i, end == std::string_view::npos ? end : end - i);
        if (!line.empty() && line.size() + 1 + word.size() > room())
            flush();
        // A list too long for a line breaks after one of its commas.
        while (line.empty() && word.size() > room()) {
            std::size_t comma = word.substr(0, room()).rfind(',');
            if (comma == std::string_view::npos)
                break;
            line = std::string(word.substr(0, comma + 1));
            flush();
            word.remove_prefix(comma + 1);
        }
        line += (line.empty() ? "" : " ") + std::string(word);
        if (end == std::string_view::npos)
            break;
        i = end + 1;
    }
    flush();
    return out;
}

std::string function_page(const DirectoryEntry &entry, std::size_t width)
{
    const Signature &sig = entry.signature;
    const FunctionHelp *help = find_help(sig.name);
    auto args = shown_arguments(sig, help);
    std::string page = call_of(sig, args) + "\n";
    page += wrapped(help ? std::string(help->description) + "."
                         : "No description: the module's directory gives only its types.",
                    2, width);
    if (help && help->spreadsheet_name != help->name)
        page += wrapped("In LibreOffice Calc: " + std::string(help->spreadsheet_name) + ".", 2, width);
    if (!args.empty()) {
        page += "Arguments:\n";
        for (const ShownArgument &a : args)
            page += wrapped(a.name + ": " + std::string(a.type.full) +
                                (a.description.empty() ? "" : ". " + a.description + "."),
                            2, width, 4);
    }
    std::string returns = "Returns: " + std::string(type_in_words(sig.result).full);
    if (help && !help->returns.empty())
        returns += ", " + std::string(help->returns);
    page += wrapped(returns + ".", 0, width, 2);
    if (help && !help->example.empty()) {
        std::string example = "Example: " + std::string(help->example) + " gives " +
                              quoted_if_text(sig, help->example_result);
        if (!help->example_cells.empty()) {
            std::string cells(help->example_cells);
            std::replace(cells.begin(), cells.end(), ',', ' ');
            example += " when A1, A2, ... hold " + cells;
        }
        page += wrapped(example + ".", 0, width, 2);
    }
    page += "Prototype: " + printable(format_prototype(sig)) + "\n";
    return page;
}

std::string function_list(const std::vector<DirectoryEntry> &entries, bool prototypes)
{
    std::size_t name_width = 4;
    for (const DirectoryEntry &e : entries)
        name_width = std::max(name_width, printable(e.signature.name).size());
    std::string out;
    auto line = [&](const std::string &index, const std::string &name, const std::string &result,
                    const std::string &args) {
        char text[1024];
        std::snprintf(text, sizeof text, "%3s  %-*s  %-*s  %s", index.c_str(),
                      static_cast<int>(name_width), name.c_str(), prototypes ? 6 : 7,
                      result.c_str(), args.c_str());
        std::string s = text;
        s.erase(s.find_last_not_of(' ') + 1);
        out += s + "\n";
    };
    line("#", "NAME", prototypes ? "RESULT" : "RETURNS", "ARGUMENTS");
    int index = 1;
    for (const DirectoryEntry &e : entries) {
        const Signature &sig = e.signature;
        std::string args;
        if (prototypes) {
            args = format_arguments(sig);
            line(std::to_string(index++), printable(sig.name), std::string(type_name(sig.result)),
                 args);
            continue;
        }
        for (const ShownArgument &a : shown_arguments(sig, find_help(sig.name)))
            args += (a.optional ? "[" : "") + std::string(args.empty() ? "" : ", ") +
                    std::string(a.type.brief) + (a.optional ? "]" : "");
        line(std::to_string(index++), printable(sig.name),
             std::string(type_in_words(sig.result).brief), args);
    }
    return out;
}

} // namespace zanbok
