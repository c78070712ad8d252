// Text for a message on a terminal: control characters (C0, DEL and the C1
// range) and bytes that are not UTF-8 are shown as escapes (\n, \x1B,
// \u009B), so that a module's texts or a formula cannot drive the terminal.
#pragma once

#include <string>
#include <string_view>

namespace zanbok {

std::string printable(std::string_view text);

// The same for lines of output (csv on a terminal): line ends (LF, CRLF) and
// tabs stay as they are, as they only lay the lines out.
std::string printable_lines(std::string_view text);

} // namespace zanbok
