// The csv writer: cells as fields that read back to the same cells and that
// no spreadsheet runs as formulas, blocks of rows formatted on threads, and
// rows streamed while a sheet is still being computed.
#include "csv_writer.h"

#include "parallel.h"

#include <algorithm>
#include <cstring>

namespace zanbok {
namespace {

// A text another spreadsheet would run as a formula when it opens the file.
bool runs_as_formula(std::string_view s)
{
    return !s.empty() && std::string_view("=+-@\t\r").find(s.front()) != std::string_view::npos &&
           !parse_number(s);
}

// Whether a field must go in quotes (see append_csv_field). Every byte is
// looked at, with no branch a byte, so the compiler can take several at once.
bool needs_quotes(std::string_view text, bool marked, char separator)
{
    bool edge = (!marked && (text.starts_with(' ') || text.starts_with("\xEF\xBB\xBF"))) ||
                text.ends_with(' ');
    unsigned any = 0;
    for (char ch : text)
        any |= unsigned{ch == separator} | unsigned{ch == '"'} | unsigned{ch == '\n'} |
               unsigned{ch == '\r'};
    return edge || any != 0;
}

// The bytes a field of `length` bytes may take written: quotes, the text
// marker and every byte a doubled quote.
constexpr std::size_t most_field_bytes(std::size_t length) { return 2 * length + 3; }

// append_csv_field, into room of most_field_bytes(text.size()) at `p`;
// returns the end of what it wrote.
char *put_field(char *p, std::string_view text, bool marked, char separator)
{
    const bool quote = needs_quotes(text, marked, separator);
    if (quote)
        *p++ = '"';
    if (marked)
        *p++ = '\'';
    if (!quote) {
        std::memcpy(p, text.data(), text.size());
        return p + text.size();
    }
    for (char ch : text) {
        if (ch == '"')
            *p++ = '"';
        *p++ = ch;
    }
    *p++ = '"';
    return p;
}

// Rows are formatted into a block on the stack and go into the string a
// block at a time: most cells are a few bytes, and appending each to the
// string on its own costs more than formatting it.
class RowBlock {
public:
    explicit RowBlock(std::string &out) : out_(out) {}
    // Room for `bytes` more at the end, or null when they would not fit in
    // a block (what is in it has gone into the string then).
    char *room(std::size_t bytes)
    {
        if (used_ + bytes > sizeof block_) {
            flush();
            if (bytes > sizeof block_)
                return nullptr;
        }
        return block_ + used_;
    }
    void wrote_to(const char *end) { used_ = static_cast<std::size_t>(end - block_); }
    void put(char ch)
    {
        *room(1) = ch;
        used_++;
    }
    void flush()
    {
        out_.append(block_, used_);
        used_ = 0;
    }
    std::string &out() { return out_; }

private:
    std::string &out_;
    char block_[16384];
    std::size_t used_ = 0;
};

// A field through the block, or straight into the string when it is larger.
void put_field(RowBlock &block, std::string_view text, bool marked, char separator)
{
    if (char *p = block.room(most_field_bytes(text.size())))
        block.wrote_to(put_field(p, text, marked, separator));
    else
        append_csv_field(block.out(), text, marked, separator);
}

// A cell as CSV holds it, so that it reads back the same and runs nowhere.
void put_csv_cell(RowBlock &block, const Sheet &sheet, uint32_t r, uint32_t c)
{
    const char separator = sheet.form().separator;
    const Value &v = sheet.value_at(r, c);
    const std::string *text = std::get_if<std::string>(&v);
    if (!sheet.is_formula(r, c)) {
        std::string_view source = sheet.source(r, c);
        put_field(block, source, text && !source.starts_with('\'') && runs_as_formula(source),
                  separator);
    } else if (const double *n = std::get_if<double>(&v)) {
        char *p = block.room(64);
        block.wrote_to(p + format_number(*n, p));
    } else if (text) {
        put_field(block, *text, runs_as_formula(*text) || text->starts_with('\''), separator);
    } else {
        put_field(block, to_text(v), false, separator);
    }
}

// Rows [first, last) as CSV records.
void append_csv_rows(std::string &out, const Sheet &sheet, uint32_t first, uint32_t last)
{
    const CsvForm &form = sheet.form();
    const std::string_view line_end = form.line_end();
    RowBlock block(out);
    for (uint32_t r = first; r < last; r++) {
        for (uint32_t c = 0; c < sheet.cols(); c++) {
            if (c > 0)
                block.put(form.separator);
            put_csv_cell(block, sheet, r, c);
        }
        char *p = block.room(line_end.size());
        block.wrote_to(std::copy(line_end.begin(), line_end.end(), p));
    }
    block.flush();
}

// The same a row at a time, handing `text` to the sink whenever it holds
// 64 KiB, so that rows of long texts are never all held at once.
void append_csv_rows_to(std::string &text, const Sink &sink, const Sheet &sheet, uint32_t first,
                        uint32_t last)
{
    for (uint32_t r = first; r < last; r++) {
        append_csv_rows(text, sheet, r, r + 1);
        if (text.size() >= std::size_t{1} << 16) {
            sink(text);
            text.clear();
        }
    }
}

} // namespace

void append_csv_field(std::string &out, std::string_view text, bool marked, char separator)
{
    const std::size_t at = out.size();
    out.resize(at + most_field_bytes(text.size()));
    out.resize(static_cast<std::size_t>(put_field(out.data() + at, text, marked, separator) -
                                        out.data()));
}

std::string csv_record(const std::vector<std::string> &fields, const CsvForm &form)
{
    std::string out;
    for (std::size_t i = 0; i < fields.size(); i++) {
        if (i > 0)
            out.push_back(form.separator);
        append_csv_field(out, fields[i], false, form.separator);
    }
    out += form.line_end();
    return out;
}

// Blocks of rows are formatted on several threads at once and handed to the
// sink in order as they are done, while the threads go on with the next; or,
// with `placed`, written each by its thread at its place in the file.
// Rows [first_row, last_row), without the byte order mark.
void write_rows(const Sheet &sheet, const Sink &sink, uint32_t first_row, uint32_t last_row,
                const PlacedSink *placed = nullptr);

namespace {

// The rows of a block formatted at once: at most 4096 rows and 65536 cells.
uint32_t rows_a_block(const Sheet &sheet)
{
    return std::clamp<uint32_t>(65536 / std::max(sheet.cols(), 1u), 1, 4096);
}

} // namespace

void write_csv(const Sheet &sheet, const Sink &sink)
{
    if (sheet.form().byte_order_mark)
        sink("\xEF\xBB\xBF");
    write_rows(sheet, sink, 0, sheet.rows());
}

// Whether any `window` blocks of `block_rows` rows in a row, from
// `first_row` on, hold at most `most` bytes of text: then formatting them at
// once holds no more. The texts of each block are counted on threads.
bool fits_in_order(const Sheet &sheet, uint32_t first_row, uint32_t last_row, uint32_t block_rows,
                   std::size_t window, std::size_t most)
{
    const uint32_t blocks = (last_row - first_row + block_rows - 1) / block_rows;
    std::vector<std::size_t> bytes(blocks, 0);
    run_ranges(blocks, threads_for(blocks, 16), [&](std::size_t, std::size_t first_block,
                                                     std::size_t end_block) {
        for (std::size_t b = first_block; b < end_block; b++) {
            const uint32_t first = first_row + static_cast<uint32_t>(b) * block_rows;
            for (uint32_t r = first; r < std::min(last_row, first + block_rows); r++)
                for (uint32_t c = 0; c < sheet.cols(); c++) {
                    if (!sheet.is_formula(r, c))
                        bytes[b] += sheet.source(r, c).size();
                    else if (auto *text = std::get_if<std::string>(&sheet.value_at(r, c)))
                        bytes[b] += text->size();
                }
        }
    });
    std::size_t held = 0;
    for (std::size_t b = 0; b < blocks; b++) {
        held += bytes[b] - (b >= window ? bytes[b - window] : 0);
        if (held > most)
            return false;
    }
    return true;
}

void write_rows(const Sheet &sheet, const Sink &sink, uint32_t first_row, uint32_t last_row,
                const PlacedSink *placed)
{
    // A sheet of long texts, where the blocks formatted at once could hold
    // more than 16 MiB of them, is written one row at a time instead, so
    // that it is never held at once.
    constexpr std::size_t most_buffered_text = std::size_t{16} << 20;
    const uint32_t block_rows = rows_a_block(sheet);
    last_row = std::min(last_row, sheet.rows());
    first_row = std::min(first_row, last_row);
    const uint32_t blocks = (last_row - first_row + block_rows - 1) / block_rows;
    const auto threads =
        static_cast<uint32_t>(std::min<std::size_t>(blocks, threads_for(blocks, 1)));
    if (threads <= 1 || (sheet.text_bytes() > most_buffered_text &&
                         !fits_in_order(sheet, first_row, last_row, block_rows, 2 * threads,
                                        most_buffered_text))) {
        std::string text;
        append_csv_rows_to(text, sink, sheet, first_row, last_row);
        if (!text.empty())
            sink(text);
        return;
    }
    auto make_block = [&](std::size_t k, std::string &text) {
        const auto first = first_row + static_cast<uint32_t>(k) * block_rows;
        append_csv_rows(text, sheet, first, std::min(last_row, first + block_rows));
    };
    if (placed) { // no one thread copies every block into the file
        placed->begin();
        placed->end(make_and_write_at(blocks, threads, make_block,
                                      [placed](std::size_t offset, std::string_view text) {
                                          placed->write_at(offset, text);
                                      }));
        return;
    }
    make_in_order(blocks, threads, make_block, [&](const std::string &text) { sink(text); });
}
// The final rows go out as they come: a few on this thread, many at once
// (threads that compute together make rows final in large steps) on as many
// threads as write_rows takes, while the computation goes on.
void write_csv_as_computed(const Sheet &sheet, const Sink &sink, FinalRows &final_rows,
                           const PlacedSink *placed)
{
    const uint32_t block_rows = rows_a_block(sheet);
    uint32_t written = 0;
    std::string text;
    if (sheet.form().byte_order_mark)
        text = "\xEF\xBB\xBF";
    for (;;) {
        std::optional<uint32_t> rows = final_rows.wait_beyond(written);
        if (!rows)
            return; // the computation failed; the output is not committed
        uint32_t final = std::min(*rows, sheet.rows());
        if (*rows != FinalRows::all_rows && final - written <= 4 * block_rows) {
            final = std::min(final, written + block_rows);
            append_csv_rows_to(text, sink, sheet, written, final);
            written = std::max(written, final);
            continue;
        }
        if (!text.empty())
            sink(text);
        text.clear();
        write_rows(sheet, sink, written, final, placed);
        written = std::max(written, final);
        if (*rows == FinalRows::all_rows)
            return;
    }
}
std::string sheet_csv(const Sheet &sheet)
{
    std::string out;
    write_csv(sheet, [&out](std::string_view s) { out += s; });
    return out;
}
} // namespace zanbok
