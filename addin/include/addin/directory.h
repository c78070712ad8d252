// Reading and checking a module's function directory.
#pragma once

#include "zanbok/types.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zanbok {

class Module;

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

struct DirectoryEntry {
    Signature signature;
    FarProc location = nullptr;
};

// Entries read before the terminator, at most this many.
constexpr int max_directory_entries = 1024;
constexpr std::size_t max_prototype_length = 255;
// Arguments one prototype may declare; calls size their argument arrays by it.
constexpr std::size_t max_function_arguments = 16;

// Reads the directory up to its terminator and checks every entry: readable
// memory, a prototype that parses, a unique name (in any case) and an address
// in executable code. Throws ModuleError naming the module and the entry.
std::vector<DirectoryEntry> read_directory(const Module &module);

} // namespace zanbok
