// Text for a message on a terminal: control characters (C0, DEL and the C1
// range), characters that hide or turn the text around them, and bytes that
// are not UTF-8 are shown as escapes (\n, \x1B, \u009B, \u202E), so that a
// module's texts or a formula can neither drive the terminal nor show
// something other than what they hold.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zanbok {

std::string printable(std::string_view text);

// The same for lines of output (csv on a terminal): line ends (LF, CRLF) and
// tabs stay as they are, as they only lay the lines out.
std::string printable_lines(std::string_view text);

// Whether a character shows nothing where it stands or changes how the text
// around it is shown: the format characters (the bidirectional controls such
// as U+202E, zero-width spaces and joiners, the byte order mark, the tag
// characters U+E0000 to U+E007F), the line and paragraph separators and the
// Hangul fillers.
bool hides_on_terminal(int32_t code);

// "\u202E", or "\U000E0041" past U+FFFF.
void append_escape(std::string &out, int32_t code);

} // namespace zanbok
