// What `zanbok help` and `zanbok list` print of a module's functions: from
// the add-in layer's help table where it describes the function, otherwise
// from the directory's declared types alone.
#pragma once

#include "addin/directory.h"

#include <cstddef>
#include <string>
#include <vector>

namespace zanbok {

// One function's page, lines of at most `width` characters: how a formula
// calls it, what it does, each argument's name and type in words, what it
// returns, an example and its prototype.
std::string function_page(const DirectoryEntry &entry, std::size_t width = 80);

// The list of functions, one a line: result and arguments in words, or with
// `prototypes` the directory's own type names.
std::string function_list(const std::vector<DirectoryEntry> &entries, bool prototypes);

// `text` broken at spaces into lines of at most `width` characters, the first
// after `indent` spaces and the others after `hanging` spaces; a word longer
// than a line stands on its own.
std::string wrapped(std::string_view text, std::size_t indent, std::size_t width,
                    std::size_t hanging = SIZE_MAX);

} // namespace zanbok
