// The directory comes from a module we may know nothing about, so it is read
// as untrusted memory: every entry and string goes through a checked read,
// which reports an unmapped address instead of faulting.
#include "addin/directory.h"

#include "addin/checked_memory.h"
#include "loader/loader.h"

#include <algorithm>
#include <set>

namespace zanbok {
namespace {

// The index counts from 0 but the message from 1, so index 0 is reported as entry 1. Since this
// never returns, the code after each check may use the optional it tested.
[[noreturn]] void refuse(const Module &module, int index, const std::string &what)
{
    throw ModuleError("module '" + module.path() + "': directory entry " +
                      std::to_string(index + 1) + ": " + what);
}

} // namespace

std::vector<DirectoryEntry> read_directory(const Module &module)
{
    // Asked first, because without a read method checked_read fails for every entry, and the
    // module would be blamed for unreadable memory.
    if (read_method() == ReadMethod::None)
        throw ModuleError("module '" + module.path() +
                          "': its directory cannot be checked here, as the system allows "
                          "neither process_vm_readv nor a pipe to read the memory it names");
    const SelfDefStructure *dir = module.directory(0);
    if (dir == nullptr)
        throw ModuleError("module '" + module.path() + "': DLLFUNCTIONDIRECTORY returned null");

    std::vector<DirectoryEntry> entries;
    std::set<std::string> names;
    for (int i = 0;; i++) {
        // Tested before the read, so the terminator must lie within the first
        // max_directory_entries slots; a directory with that many functions and its terminator
        // just after them is refused.
        if (i == max_directory_entries)
            throw ModuleError("module '" + module.path() +
                              "': directory has no terminator within " +
                              std::to_string(max_directory_entries) + " entries");
        // All checks below, and the address that is stored, use this one copy of the entry.
        SelfDefStructure e;
        if (!checked_read(&e, dir + i, sizeof e))
            refuse(module, i, "lies in unreadable memory");
        // Only an entry with both fields null ends the directory.
        if (e.ProcPrototype == nullptr) {
            if (e.ProcLocation != nullptr)
                refuse(module, i, "has an address but no prototype");
            break;
        }
        auto text = checked_text(e.ProcPrototype, max_prototype_length);
        if (!text)
            refuse(module, i,
                   "prototype is unreadable or longer than " +
                       std::to_string(max_prototype_length) + " characters");
        std::string why;
        auto sig = parse_prototype(*text, why);
        if (!sig)
            refuse(module, i, "prototype \"" + *text + "\" " + why);
        if (e.ProcLocation == nullptr)
            refuse(module, i, "\"" + *text + "\" has a null address");
        if (!is_code_address(reinterpret_cast<const void *>(e.ProcLocation)))
            refuse(module, i, "\"" + *text + "\" has an address outside executable code");
        // The name alone is the key: two prototypes that share a name are refused even if their
        // arguments differ. This has to come before the signature is moved into the result.
        if (!names.insert(sig->name).second)
            refuse(module, i, "duplicate name " + sig->name);
        entries.push_back({std::move(*sig), e.ProcLocation});
    }
    return entries;
}

} // namespace zanbok
