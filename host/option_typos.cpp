#include "option_typos.h"

#include "suggest.h"

#include <algorithm>

namespace zanbok {
namespace {

const KnownOption *find_option(const std::vector<KnownOption> &options, std::string_view name)
{
    auto found = std::find_if(options.begin(), options.end(),
                              [&](const KnownOption &o) { return o.name == name; });
    return found == options.end() ? nullptr : &*found;
}

std::string message_for(std::string_view word, std::string_view command,
                        const std::vector<KnownOption> &options)
{
    std::vector<std::string_view> long_names; // without their "--"
    for (const KnownOption &o : options)
        if (o.name.starts_with("--"))
            long_names.push_back(std::string_view(o.name).substr(2));
    std::string message = "no option " + std::string(word);
    std::string_view bare = word.substr(std::min(word.find_first_not_of('-'), word.size()));
    if (auto near = closest_name(bare, long_names))
        return message + "; did you mean --" + *near + "?";
    if (command == "eval")
        return message + " for eval; a formula that starts with - goes after --: zanbok eval -- '" +
               std::string(word) + "'";
    if (command.empty())
        return message + "; zanbok --help lists them";
    return message + " for " + std::string(command) + "; zanbok " + std::string(command) +
           " --help lists them";
}

} // namespace

std::optional<std::string> unknown_option(const KnownOptions &known,
                                          std::span<const std::string_view> args)
{
    std::string_view command;
    std::vector<KnownOption> options = known.before_command;
    for (std::size_t i = 0; i < args.size(); i++) {
        std::string_view word = args[i];
        if (word == "--")
            return std::nullopt;
        if (!word.starts_with("-") || word == "-") {
            if (command.empty()) {
                auto named = std::find_if(known.commands.begin(), known.commands.end(),
                                          [&](const auto &c) { return c.first == word; });
                if (named == known.commands.end())
                    return std::nullopt; // a word where a command belongs: told as such
                command = named->first;
                options.insert(options.end(), named->second.begin(), named->second.end());
            }
            continue;
        }
        if (!word.starts_with("--") && command == "eval")
            continue;
        std::string_view name = word.substr(0, word.find('='));
        if (const KnownOption *option = find_option(options, name)) {
            if (option->takes_value && name.size() == word.size())
                i++;
            continue;
        }
        return message_for(name, command, options);
    }
    return std::nullopt;
}

std::string extra_argument(std::string_view command, std::string_view extra)
{
    constexpr std::pair<std::string_view, std::string_view> takes[] = {
        {"list", "list takes only options"},
        {"help", "help takes one function's name"},
        {"eval", "eval takes one formula; quote one that holds spaces"},
        {"calc", "calc takes one sheet"},
    };
    std::string message = "one argument too many: " + std::string(extra);
    for (auto [name, what] : takes)
        if (name == command)
            message += "; " + std::string(what);
    return message;
}

} // namespace zanbok
