// Writes the add-in layer's help table and its error names as an ES module
// for the JavaScript package, the table checked first against the directory
// of the module it describes; given the package's types too, writes them
// with the error names in the union ErrorName, where the source has the
// marker `string /* the add-in layer's error names */`:
//
//   zanbok_js_help ZANBOK.so help.js [zanbok.d.ts STAGED/zanbok.d.ts]
//
// Each entry has the function's name, its prototype (the package attaches
// the help only to a directory whose prototypes are these), its name in
// spreadsheets, its description, what it returns, an example, a conversion's
// formula, and its arguments with their types in words, as `zanbok help`
// shows them.
#include "addin/calls.h"
#include "addin/help.h"

#include <nlohmann/json.hpp>

#include <fstream>
#include <iostream>
#include <sstream>
#include <string_view>

namespace {

const char *passed_name(zanbok::Passed passed)
{
    switch (passed) {
    case zanbok::Passed::Value:
        return "value";
    case zanbok::Passed::Range:
        return "range";
    case zanbok::Passed::Rest:
        return "rest";
    }
    return "value";
}

nlohmann::ordered_json entry_of(const zanbok::DirectoryEntry &entry, const zanbok::FunctionHelp &help)
{
    const zanbok::Signature &sig = entry.signature;
    nlohmann::ordered_json args = nlohmann::ordered_json::array();
    for (std::size_t i = 0; i < help.args.size(); i++) {
        const zanbok::ArgumentHelp &a = help.args[i];
        std::string type = !a.type.empty()       ? std::string(a.type.full)
                           : i < sig.args.size() ? std::string(zanbok::type_in_words(sig.args[i]).full)
                                                 : "";
        args.push_back({{"name", a.name},
                        {"description", a.description},
                        {"type", type},
                        {"passed", passed_name(a.passed)}});
    }
    return {{"name", sig.name},
            {"prototype", zanbok::format_prototype(sig)},
            {"spreadsheetName", help.spreadsheet_name},
            {"description", help.description},
            {"callForm", zanbok::call_form(help)},
            {"returns", std::string(zanbok::type_in_words(sig.result).full) + ", " +
                            std::string(help.returns)},
            {"example", help.example},
            {"exampleResult", help.example_result},
            {"exampleCells", help.example_cells},
            {"formula", help.formula},
            {"args", args}};
}

// The types' source with the error names as the union of their literals;
// empty when the source lacks the marker.
std::string with_error_names(std::string types, const nlohmann::ordered_json &errors)
{
    constexpr std::string_view marker = "string /* the add-in layer's error names */";
    std::size_t at = types.find(marker);
    if (at == std::string::npos)
        return {};
    std::string names;
    for (const auto &name : errors)
        names += (names.empty() ? "" : " | ") + name.dump();
    return types.replace(at, marker.size(), names);
}

bool write_types(const char *source, const char *target, const nlohmann::ordered_json &errors)
{
    std::ifstream in(source, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    std::string types = with_error_names(text.str(), errors);
    if (!in || types.empty()) {
        std::cerr << "zanbok_js_help: " << source << " is not readable or has no marker for the error names\n";
        return false;
    }
    std::ofstream out(target, std::ios::binary);
    out << types;
    out.close();
    if (!out)
        std::cerr << "zanbok_js_help: cannot write " << target << "\n";
    return static_cast<bool>(out);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3 && argc != 5) {
        std::cerr << "usage: zanbok_js_help MODULE OUT.js [TYPES.d.ts OUT.d.ts]\n";
        return 2;
    }
    try {
        zanbok::AddIn addin(argv[1]);
        if (std::string faults = zanbok::help_mismatch(addin.entries()); !faults.empty()) {
            std::cerr << "zanbok_js_help: the help table does not fit " << argv[1] << ":\n"
                      << faults;
            return 1;
        }
        nlohmann::ordered_json table = nlohmann::ordered_json::array();
        for (const zanbok::DirectoryEntry &entry : addin.entries())
            table.push_back(entry_of(entry, *zanbok::find_help(entry.signature.name)));
        nlohmann::ordered_json errors = nlohmann::ordered_json::array();
        for (std::size_t k = 0; k < zanbok::error_kind_count; k++)
            errors.push_back(zanbok::error_name(static_cast<zanbok::ErrorKind>(k)));
        std::ofstream out(argv[2]);
        out << "// Made at build time from the add-in layer's help table (addin/src/help.cpp)\n"
            << "// and its table of error names (addin/src/value.cpp).\n"
            << "export const help = " << table.dump(2) << ";\n"
            << "export const errorNames = " << errors.dump() << ";\n";
        out.close();
        if (!out) {
            std::cerr << "zanbok_js_help: cannot write " << argv[2] << "\n";
            return 2;
        }
        if (argc == 5 && !write_types(argv[3], argv[4], errors))
            return 1;
    } catch (const std::exception &e) {
        std::cerr << "zanbok_js_help: " << e.what() << "\n";
        return 2;
    }
    return 0;
}
