// Writes the add-in layer's help table and its error names as an ES module
// for the JavaScript package, the table checked first against the directory
// of the module it describes:
//
//   zanbok_js_help ZANBOK.so help.js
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

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::cerr << "usage: zanbok_js_help MODULE OUT.js\n";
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
    } catch (const std::exception &e) {
        std::cerr << "zanbok_js_help: " << e.what() << "\n";
        return 2;
    }
    return 0;
}
