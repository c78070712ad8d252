// A word of the command line that reads as an option but names none, told
// with the nearest option: "no option --widht; did you mean --width?".
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zanbok {

struct KnownOption {
    std::string name; // "--width", "-h"
    bool takes_value; // the next word is its value, unless given as --name=value
};

// The options of the command line before any command, and of each command.
struct KnownOptions {
    std::vector<KnownOption> before_command;
    std::vector<std::pair<std::string, std::vector<KnownOption>>> commands;
};

// The message for the first word of `args` (the words after the program's
// name) that starts like an option and is none of the options where it
// stands; nothing when there is none. Everything after "--" is no option, and
// neither is "-" nor, after eval, a word with one '-' (a formula such as -A1).
std::optional<std::string> unknown_option(const KnownOptions &known,
                                          std::span<const std::string_view> args);

// The message for an argument past those that `command` takes ("calc" and
// a second sheet): what the command takes.
std::string extra_argument(std::string_view command, std::string_view extra);

} // namespace zanbok
