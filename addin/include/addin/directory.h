// Reading and checking a module's function directory.
#pragma once

#include "addin/prototype.h"
#include "zanbok/types.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zanbok {

class Module;

struct DirectoryEntry {
    Signature signature;
    FarProc location = nullptr;
};

// Entries read before the terminator, at most this many.
constexpr int max_directory_entries = 1024;
constexpr std::size_t max_prototype_length = 255;

// Reads the directory up to its terminator and checks every entry: readable
// memory, a prototype that parses, a unique name (in any case) and an address
// in executable code. Throws ModuleError naming the module and the entry.
std::vector<DirectoryEntry> read_directory(const Module &module);

} // namespace zanbok
