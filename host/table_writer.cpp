// The table format, for people: columns aligned, numbers right-aligned with at
// most table_digits significant digits, long texts cut with an ellipsis.
#include "table_writer.h"

#include <algorithm>

namespace zanbok {
namespace {

// What a cell shows: a formula's value, otherwise the text it was given.
std::string shown(const Sheet &sheet, uint32_t r, uint32_t c, bool for_table)
{
    if (!sheet.is_formula(r, c))
        return std::string(sheet.source(r, c));
    const Value &v = sheet.value_at(r, c);
    if (const double *n = std::get_if<double>(&v); n && for_table)
        return format_number(*n, table_digits);
    return to_text(v);
}

// Characters on screen, counting each UTF-8 sequence once.
std::size_t display_width(const std::string &s)
{
    return static_cast<std::size_t>(std::count_if(s.begin(), s.end(), [](char ch) {
        return (static_cast<unsigned char>(ch) & 0xC0) != 0x80;
    }));
}

// A cell's text on one line of at most table_width characters; control
// characters (C0, DEL and the C1 range, U+0080 to U+009F) show as spaces, so
// that no text can drive the terminal.
std::string for_table(std::string s)
{
    std::size_t kept_bytes = 0;
    for (std::size_t i = 0; i < s.size(); i++) {
        auto ch = static_cast<unsigned char>(s[i]);
        if (ch == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) < 0xA0) {
            s[kept_bytes++] = ' ';
            i++;
        } else {
            s[kept_bytes++] = ch < 0x20 || ch == 0x7F ? ' ' : s[i];
        }
    }
    s.resize(kept_bytes);
    if (display_width(s) <= table_width)
        return s;
    std::size_t kept = 0, end = 0;
    for (; end < s.size(); end++)
        if ((static_cast<unsigned char>(s[end]) & 0xC0) != 0x80 && kept++ == table_width - 1)
            break;
    return s.substr(0, end) + "\u2026";
}
bool right_aligned(const Sheet &sheet, uint32_t r, uint32_t c)
{
    return std::holds_alternative<double>(sheet.value_at(r, c));
}
} // namespace

// Two passes over the cells, one for the column widths and one for the lines,
// so that the cells' texts are never all held at once.
void write_table(const Sheet &sheet, const Sink &sink)
{
    std::vector<std::size_t> width(sheet.cols(), 0);
    for (uint32_t c = 0; c < sheet.cols(); c++)
        width[c] = column_name(c).size();
    for (uint32_t r = 0; r < sheet.rows(); r++)
        for (uint32_t c = 0; c < sheet.cols(); c++)
            width[c] = std::max(width[c], display_width(for_table(shown(sheet, r, c, true))));
    std::size_t label = std::to_string(sheet.rows()).size();

    auto pad = [](std::string &out, const std::string &s, std::size_t w, bool right) {
        std::size_t fill = w - std::min(w, display_width(s));
        if (right)
            out.append(fill, ' ');
        out += s;
        if (!right)
            out.append(fill, ' ');
    };
    std::string line;
    auto finish = [&] {
        line.erase(line.find_last_not_of(' ') + 1);
        line.push_back('\n');
        sink(line);
    };

    line.assign(label, ' ');
    for (uint32_t c = 0; c < sheet.cols(); c++) {
        line += "  ";
        pad(line, column_name(c), width[c], false);
    }
    finish();
    for (uint32_t r = 0; r < sheet.rows(); r++) {
        line.clear();
        pad(line, std::to_string(r + 1), label, true);
        for (uint32_t c = 0; c < sheet.cols(); c++) {
            line += "  ";
            pad(line, for_table(shown(sheet, r, c, true)), width[c], right_aligned(sheet, r, c));
        }
        finish();
    }
}
std::string sheet_table(const Sheet &sheet)
{
    std::string out;
    write_table(sheet, [&out](std::string_view s) { out += s; });
    return out;
}
} // namespace zanbok
