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

bool is_name(std::string_view name)
{
    if (name.empty() || name.size() > 64 || name[0] < 'A' || name[0] > 'Z')
        return false;
    return std::all_of(name.begin(), name.end(),
                       [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); });
}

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

[[noreturn]] void refuse(const Module &module, int index, const std::string &what)
{
    throw ModuleError("module '" + module.path() + "': directory entry " +
                      std::to_string(index + 1) + ": " + what);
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

std::string format_arguments(const Signature &sig)
{
    std::string text;
    for (ArgType type : sig.args)
        text.append(text.empty() ? "" : ",").append(type_name(type));
    return text;
}

std::string format_prototype(const Signature &sig)
{
    return "PURE " + std::string(type_name(sig.result)) + " " + sig.name + "(" +
           format_arguments(sig) + ")";
}

bool takes_optional_list(const Signature &sig)
{
    return sig.args.size() == 1 && sig.args[0] == ArgType::OAHandle;
}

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
    text.remove_prefix(7);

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

    std::string_view list = text.substr(open + 1, text.size() - open - 2);
    while (!list.empty()) {
        auto comma = list.find(',');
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
        if (list.empty()) {
            why = "argument list ends with a comma";
            return std::nullopt;
        }
    }
    if (sig.args.size() > max_function_arguments) {
        why = "more than " + std::to_string(max_function_arguments) + " arguments";
        return std::nullopt;
    }
    if (std::count(sig.args.begin(), sig.args.end(), ArgType::OAHandle) > 0 &&
        sig.args.size() != 1) {
        why = "OAHandle must be the only argument";
        return std::nullopt;
    }
    return sig;
}

std::vector<DirectoryEntry> read_directory(const Module &module)
{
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
        if (i == max_directory_entries)
            throw ModuleError("module '" + module.path() +
                              "': directory has no terminator within " +
                              std::to_string(max_directory_entries) + " entries");
        SelfDefStructure e;
        if (!checked_read(&e, dir + i, sizeof e))
            refuse(module, i, "lies in unreadable memory");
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
        if (!names.insert(sig->name).second)
            refuse(module, i, "duplicate name " + sig->name);
        entries.push_back({std::move(*sig), e.ProcLocation});
    }
    return entries;
}

} // namespace zanbok
