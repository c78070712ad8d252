// The check that ties the help table to a module's directory: every function
// described, with the arguments its signature declares, and nothing else.
#include "addin/help.h"

#include <set>
#include <sstream>

namespace zanbok {
namespace {

// Double and Int both travel as plain values. An OAHandle would also come out as Value, but the
// caller deals with it before asking.
Passed passed_as(ArgType type)
{
    return type == ArgType::RefHandle ? Passed::Range : Passed::Value;
}

} // namespace

// Gathers every mismatch, one per line, instead of stopping at the first; an empty string means
// that table and directory agree.
std::string help_mismatch(const std::vector<DirectoryEntry> &entries)
{
    std::ostringstream why;
    // The views point into the signatures of entries, which outlive this set.
    std::set<std::string_view> names;
    for (const DirectoryEntry &e : entries) {
        const Signature &sig = e.signature;
        names.insert(sig.name);
        const FunctionHelp *help = find_help(sig.name);
        if (help == nullptr)
            why << "function " << sig.name << " has no help entry\n";
        else if (takes_optional_list(sig)) {
            // One OAHandle stands for the whole list, so the counts are not compared: CENTER
            // describes three arguments under it.
            if (help->args.empty() || help->args.back().passed != Passed::Rest)
                why << "help of " << sig.name
                    << " must end its optional-argument list with the rest of the arguments\n";
            // Written as i + 1 < size because size() - 1 would wrap around for empty args.
            for (std::size_t i = 0; i + 1 < help->args.size(); i++)
                if (help->args[i].passed == Passed::Rest)
                    why << "help of " << sig.name << ": only the last argument takes the rest\n";
        } else if (help->args.size() != sig.args.size()) {
            why << "help of " << sig.name << " names " << help->args.size()
                << " arguments; the directory declares " << sig.args.size() << "\n";
        } else {
            // The counts are equal here, so one index fits both lists.
            for (std::size_t i = 0; i < sig.args.size(); i++)
                if (sig.args[i] == ArgType::OAHandle)
                    why << sig.name
                        << ": an optional-argument list is a function's only "
                           "argument\n";
                else if (help->args[i].passed != passed_as(sig.args[i]))
                    why << "help of " << sig.name << ": argument " << help->args[i].name
                        << " is passed otherwise than the directory declares\n";
        }
    }
    // The opposite direction: finds entries left behind when a function has gone from the
    // directory.
    for (const FunctionHelp &help : function_help())
        if (!names.contains(help.name))
            why << "help entry " << help.name << " names no function of the directory\n";
    return why.str();
}

} // namespace zanbok
