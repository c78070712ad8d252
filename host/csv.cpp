#include "csv.h"

#include "huge_pages.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace zanbok {
namespace {

[[noreturn]] void fail(std::size_t line, std::size_t column, const std::string &what)
{
    throw CsvError("line " + std::to_string(line) + ", column " + std::to_string(column) + ": " +
                   what);
}

// A line ends at LF, at CRLF (counted once, at its LF) and at a lone CR.
bool ends_line(std::string_view text, std::size_t i)
{
    return text[i] == '\n' || (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n'));
}

// The first line end or `stop` at or after `i`, or the end of the text; a
// plain loop, as find_first_of calls memchr over its set for every byte.
std::size_t scan(std::string_view text, std::size_t i, char stop)
{
    while (i < text.size() && text[i] != stop && text[i] != '\n' && text[i] != '\r')
        i++;
    return i;
}

// Line and column of a byte offset, for a message.
[[noreturn]] void fail_at(std::string_view text, std::size_t at, const std::string &what)
{
    std::size_t line = 1, line_start = 0;
    for (std::size_t i = 0; i < at; i++)
        if (ends_line(text, i)) {
            line++;
            line_start = i + 1;
        }
    fail(line, at - line_start + 1, what);
}

} // namespace

std::size_t invalid_utf8_at(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size()) {
        // Eight bytes of ASCII at a time, the common case.
        uint64_t word;
        if (i + 8 <= text.size() &&
            (std::memcpy(&word, text.data() + i, 8), (word & 0x8080808080808080ULL) == 0)) {
            i += 8;
            continue;
        }
        unsigned char c = static_cast<unsigned char>(text[i]);
        std::size_t extra;
        uint32_t min;
        if (c < 0x80) {
            i++;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            extra = 1, min = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2, min = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3, min = 0x10000;
        } else {
            return i;
        }
        if (i + extra >= text.size())
            return i;
        uint32_t cp = c & (0x3F >> extra);
        for (std::size_t k = 1; k <= extra; k++) {
            unsigned char cc = static_cast<unsigned char>(text[i + k]);
            if ((cc & 0xC0) != 0x80)
                return i;
            cp = (cp << 6) | (cc & 0x3F);
        }
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return i;
        i += extra + 1;
    }
    return std::string_view::npos;
}

CsvTable read_csv(std::string_view text, const CsvLimits &limits)
{
    if (text.size() > max_csv_bytes)
        throw CsvError("input larger than " + std::to_string(max_csv_bytes >> 20) + " MiB");
    if (text.starts_with("\xEF\xBB\xBF"))
        text.remove_prefix(3); // byte order mark
    if (auto bad = invalid_utf8_at(text); bad != std::string_view::npos)
        fail_at(text, bad, "invalid UTF-8 (convert the file to UTF-8 first, e.g. with iconv)");
    if (auto nul = text.find('\0'); nul != std::string_view::npos)
        fail_at(text, nul, "NUL byte");

    CsvTable table;
    table.chars.reserve(text.size()); // the fields are never longer than the text
    advise_huge_pages(table.chars.data(), table.chars.capacity());
    std::size_t line = 1, line_start = 0, width = 0;
    std::size_t i = 0, field_start = 0, field_chars = 0, record_fields = 0;
    auto column = [&](std::size_t at) { return at - line_start + 1; };
    // The text marker ' that the writer puts before a text is not counted, so
    // a text of the longest length reads back.
    bool marked = false;
    auto add = [&](std::string_view bytes, std::size_t at) {
        if (field_chars == 0 && !bytes.empty())
            marked = bytes.front() == '\'';
        std::size_t limit = max_field_length + (marked ? 1 : 0);
        if (field_chars + bytes.size() > limit)
            fail(line, column(at + limit - field_chars),
                 "field longer than " + std::to_string(max_field_length) + " bytes");
        table.chars.append(bytes);
        field_chars += bytes.size();
    };
    auto end_field = [&] {
        if (record_fields == limits.fields)
            fail(line, column(field_start),
                 "more than " + std::to_string(limits.fields) + " columns");
        table.field_end.push_back(static_cast<uint32_t>(table.chars.size()));
        record_fields++;
        field_chars = 0;
        marked = false;
    };
    auto end_record = [&] {
        end_field();
        if (table.record_end.size() == limits.records)
            fail(line, 1, "more than " + std::to_string(limits.records) + " rows");
        width = std::max(width, record_fields);
        if ((table.record_end.size() + 1) * width > limits.cells)
            fail(line, 1, "more than " + std::to_string(limits.cells) + " cells");
        table.record_end.push_back(static_cast<uint32_t>(table.field_end.size()));
        record_fields = 0;
    };
    auto at_record_end = [&](std::size_t at) { return text[at] == '\n' || text[at] == '\r'; };

    while (i < text.size()) {
        // One field starts here.
        field_start = i;
        if (text[i] == '"') {
            std::size_t open_line = line, open_col = column(i);
            i++;
            for (;;) {
                // The run of plain characters up to the next quote or line end.
                std::size_t run = scan(text, i, '"');
                if (run == text.size())
                    fail(open_line, open_col, "quoted field is not closed");
                add(text.substr(i, run - i), i);
                i = run;
                char c = text[i];
                if (c == '"') {
                    if (i + 1 < text.size() && text[i + 1] == '"') {
                        add("\"", i);
                        i += 2;
                        continue;
                    }
                    i++;
                    break;
                }
                add(text.substr(i, 1), i);
                if (ends_line(text, i)) {
                    line++;
                    line_start = i + 1;
                }
                i++;
            }
            if (i < text.size() && text[i] != ',' && !at_record_end(i))
                fail(line, column(i), "text after the closing quote of a field");
        } else {
            std::size_t end = scan(text, i, ',');
            add(text.substr(i, end - i), i);
            i = end;
        }
        if (i >= text.size()) {
            end_record();
            break;
        }
        if (text[i] == ',') {
            end_field();
            i++;
            if (i == text.size()) // a trailing comma ends the text with an empty field
                end_record();
            continue;
        }
        end_record();
        i += text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n' ? 2 : 1;
        line++;
        line_start = i;
    }
    table.field_end.shrink_to_fit();
    table.record_end.shrink_to_fit();
    return table;
}

CsvRows parse_csv(std::string_view text, const CsvLimits &limits)
{
    CsvTable table = read_csv(text, limits);
    CsvRows rows(table.record_end.size());
    uint32_t field = 0;
    for (std::size_t r = 0; r < rows.size(); r++)
        for (; field < table.record_end[r]; field++)
            rows[r].emplace_back(table.field(field));
    return rows;
}

void append_csv_field(std::string &out, std::string_view text, bool marked)
{
    bool quote = (!marked && (text.starts_with(' ') || text.starts_with("\xEF\xBB\xBF"))) ||
                 text.ends_with(' ');
    for (char ch : text)
        quote = quote || ch == ',' || ch == '"' || ch == '\n' || ch == '\r';
    if (quote)
        out.push_back('"');
    if (marked)
        out.push_back('\'');
    if (!quote) {
        out += text;
        return;
    }
    for (char ch : text) {
        if (ch == '"')
            out.push_back('"');
        out.push_back(ch);
    }
    out.push_back('"');
}

std::string csv_record(const std::vector<std::string> &fields)
{
    std::string out;
    for (std::size_t i = 0; i < fields.size(); i++) {
        if (i > 0)
            out.push_back(',');
        append_csv_field(out, fields[i]);
    }
    out.push_back('\n');
    return out;
}

} // namespace zanbok
