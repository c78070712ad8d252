// The table format, for people: columns aligned, numbers right-aligned with at
// most table_digits significant digits, long texts cut with an ellipsis, and
// the columns split into blocks that each fit the line.
#include "table_writer.h"

#include "printable.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>

#include <utf8proc.h>

namespace zanbok {
namespace {

// What a cell shows: a formula's value, otherwise the text it was given.
std::string shown(const Sheet &sheet, uint32_t r, uint32_t c)
{
    if (!sheet.is_formula(r, c))
        return std::string(sheet.source(r, c));
    const Value &v = sheet.value_at(r, c);
    if (const double *n = std::get_if<double>(&v))
        return format_number(*n, table_digits);
    return to_text(v);
}

// Each character of `s` in turn, with the columns it takes on a terminal:
// 2 for an East Asian wide one, 0 for a combining mark, 1 for a byte that
// is not UTF-8. Calls each(start, length, columns).
template <typename Each> void for_each_character(std::string_view s, Each each)
{
    for (std::size_t i = 0; i < s.size();) {
        utf8proc_int32_t code = 0;
        utf8proc_ssize_t length =
            utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t *>(s.data() + i),
                             static_cast<utf8proc_ssize_t>(s.size() - i), &code);
        std::size_t bytes = length > 0 ? static_cast<std::size_t>(length) : 1;
        int columns = length > 0 ? utf8proc_charwidth(code) : 1;
        if (!each(i, bytes, static_cast<std::size_t>(std::max(columns, 0))))
            return;
        i += bytes;
    }
}

// Columns on screen.
std::size_t display_width(std::string_view s)
{
    std::size_t width = 0;
    for_each_character(s, [&](std::size_t, std::size_t, std::size_t columns) {
        width += columns;
        return true;
    });
    return width;
}

// Control characters (C0, DEL and the C1 range, U+0080 to U+009F) as
// spaces, so that no text can drive the terminal, and characters that hide
// or turn the text around them as escapes (\u202E), so that a text shows
// what it holds.
std::string terminal_text(std::string s)
{
    if (std::all_of(s.begin(), s.end(), [](char c) { return c >= 0x20 && c < 0x7F; }))
        return s;
    std::string out;
    out.reserve(s.size());
    for_each_character(s, [&](std::size_t start, std::size_t bytes, std::size_t) {
        std::string_view character(s.data() + start, bytes);
        utf8proc_int32_t code = 0;
        if (utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t *>(character.data()),
                             static_cast<utf8proc_ssize_t>(bytes), &code) <= 0)
            code = -1;
        if ((code >= 0 && code < 0x20) || (code >= 0x7F && code < 0xA0))
            out.push_back(' ');
        else if (code >= 0 && hides_on_terminal(code))
            append_escape(out, code);
        else
            out += character;
        return true;
    });
    return out;
}

// The most characters of no width (combining marks) shown on one character:
// past them, the text is cut, so that no text makes a line of many bytes.
constexpr std::size_t max_marks_shown = 8;

// Where `s` is to be cut because a character of it carries more than
// max_marks_shown characters of no width: after the last one shown. npos
// when none does.
std::size_t too_many_marks_at(std::string_view s)
{
    std::size_t cut = std::string_view::npos, marks = 0;
    for_each_character(s, [&](std::size_t start, std::size_t, std::size_t columns) {
        marks = columns == 0 ? marks + 1 : 0;
        if (marks <= max_marks_shown)
            return true;
        cut = start;
        return false;
    });
    return cut;
}

// The characters of `s` that fit in `width` columns, from its start.
std::string_view first_columns(std::string_view s, std::size_t width)
{
    std::size_t end = 0, used = 0;
    for_each_character(s, [&](std::size_t start, std::size_t bytes, std::size_t columns) {
        if (used + columns > width)
            return false;
        used += columns;
        end = start + bytes;
        return true;
    });
    return s.substr(0, end);
}

bool right_aligned(const Sheet &sheet, uint32_t r, uint32_t c)
{
    return std::holds_alternative<double>(sheet.value_at(r, c));
}

void pad(std::string &out, const std::string &s, std::size_t w, bool right)
{
    std::size_t fill = w - std::min(w, display_width(s));
    if (right)
        out.append(fill, ' ');
    out += s;
    if (!right)
        out.append(fill, ' ');
}

// The columns [first, end) of one block of the table.
struct Block {
    uint32_t first, end;
};

// As many columns a block as fit in the line after the row numbers, at
// least one.
std::vector<Block> blocks(const std::vector<std::size_t> &width, std::size_t label,
                          std::size_t line_width)
{
    std::vector<Block> out;
    auto cols = static_cast<uint32_t>(width.size());
    for (uint32_t c = 0; c < cols;) {
        Block b{c, c + 1};
        std::size_t used = label + 2 + width[c];
        while (b.end < cols && used + 2 + width[b.end] <= line_width)
            used += 2 + width[b.end++];
        out.push_back(b);
        c = b.end;
    }
    return out;
}

} // namespace

std::string fit_width(std::string s, std::size_t width)
{
    s = terminal_text(std::move(s));
    // A text cut for its marks ends with the ellipsis, which takes a column.
    std::size_t marks_cut = too_many_marks_at(s);
    const bool cut = marks_cut != std::string::npos;
    if (cut)
        s.resize(marks_cut);
    const std::string ending = cut ? "\u2026" : "";
    std::size_t shown = display_width(s) + cut;
    if (shown <= width)
        return s + ending;
    std::size_t spaces = s.find_first_not_of(' ');
    if (spaces == std::string::npos)
        return std::string(width, ' ');
    if (shown - spaces <= width) // drop only as many leading spaces as needed
        return s.substr(shown - width) + ending;
    if (width == 0)
        return {};
    return std::string(first_columns(std::string_view(s).substr(spaces), width - 1)) + "\u2026";
}

std::size_t terminal_width()
{
    winsize size{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
    return default_line_width;
}

// Two passes over the cells for each block, one for the column widths and
// one for the lines, so that the cells' texts are never all held at once.
void write_table(const Sheet &sheet, const Sink &sink, std::size_t line_width)
{
    std::size_t label = std::to_string(sheet.rows()).size();
    // A column is at most as wide as a line holds beside the row numbers.
    std::size_t widest = std::clamp<std::size_t>(line_width, label + 3, SIZE_MAX) - label - 2;
    widest = std::min(widest, table_width);
    auto cell = [&](uint32_t r, uint32_t c) { return fit_width(shown(sheet, r, c), widest); };

    std::vector<std::size_t> width(sheet.cols(), 0);
    for (uint32_t c = 0; c < sheet.cols(); c++)
        width[c] = column_name(c).size();
    for (uint32_t r = 0; r < sheet.rows(); r++)
        for (uint32_t c = 0; c < sheet.cols(); c++)
            width[c] = std::max(width[c], display_width(cell(r, c)));

    std::string line;
    auto finish = [&] {
        line.erase(line.find_last_not_of(' ') + 1);
        line.push_back('\n');
        sink(line);
    };
    bool first_block = true;
    for (const Block &b : blocks(width, label, line_width)) {
        if (!first_block)
            sink("\n");
        first_block = false;
        line.assign(label, ' ');
        for (uint32_t c = b.first; c < b.end; c++) {
            line += "  ";
            pad(line, column_name(c), width[c], false);
        }
        finish();
        for (uint32_t r = 0; r < sheet.rows(); r++) {
            line.clear();
            pad(line, std::to_string(r + 1), label, true);
            for (uint32_t c = b.first; c < b.end; c++) {
                line += "  ";
                pad(line, fit_width(cell(r, c), width[c]), width[c], right_aligned(sheet, r, c));
            }
            finish();
        }
    }
}

std::string sheet_table(const Sheet &sheet, std::size_t line_width)
{
    std::string out;
    write_table(
        sheet, [&out](std::string_view s) { out += s; }, line_width);
    return out;
}

} // namespace zanbok
