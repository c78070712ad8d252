// Escaping for the terminal: every message and every shown text goes through
// printable(), so that no module text or formula can drive the terminal.
#include "printable.h"

#include "addin/utf8.h"

#include <cstdio>

#include <utf8proc.h>

namespace zanbok {

bool hides_on_terminal(int32_t code)
{
    switch (utf8proc_category(code)) {
    case UTF8PROC_CATEGORY_CF:
    case UTF8PROC_CATEGORY_ZL:
    case UTF8PROC_CATEGORY_ZP:
        return true;
    default:
        return code == 0x115F || code == 0x1160 || code == 0x3164 || code == 0xFFA0;
    }
}

void append_escape(std::string &out, int32_t code)
{
    char escape[16];
    std::snprintf(escape, sizeof escape, code > 0xFFFF ? "\\U%08X" : "\\u%04X",
                  static_cast<unsigned>(code));
    out += escape;
}

std::string printable(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    char escape[8];
    for (std::size_t i = 0; i < text.size();) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c < 0x7F) {
            out.push_back(text[i++]);
            continue;
        }
        if (c == '\n' || c == '\r' || c == '\t') {
            out += c == '\n' ? "\\n" : c == '\r' ? "\\r" : "\\t";
            i++;
            continue;
        }
        std::size_t length = sequence_length(text, i);
        std::string_view sequence = text.substr(i, length);
        if (c < 0x80 || length == 0) {
            std::snprintf(escape, sizeof escape, "\\x%02X", c);
            out += escape;
            i++;
            continue;
        }
        utf8proc_int32_t code = 0;
        utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t *>(sequence.data()),
                         static_cast<utf8proc_ssize_t>(sequence.size()), &code);
        if (code < 0xA0 || hides_on_terminal(code))
            append_escape(out, code);
        else
            out += sequence;
        i += length;
    }
    return out;
}

std::string printable_lines(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); i++) {
        bool layout = text[i] == '\n' || text[i] == '\t' ||
                      (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n');
        if (!layout)
            continue;
        out += printable(text.substr(start, i - start));
        out.push_back(text[i]);
        start = i + 1;
    }
    out += printable(text.substr(start));
    return out;
}

} // namespace zanbok
