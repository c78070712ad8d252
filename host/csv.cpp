// Reading CSV into one table of fields: a record at a time, eight bytes at a
// time where it can, with the field and sheet limits checked as the text is
// read. A large text is read in parts on several threads and the parts are
// joined; where a part meets what only the whole text can judge, the whole
// text is read again, so a message is the same however the text was read.
#include "csv.h"

#include "huge_pages.h"
#include "parallel.h"
#include "addin/utf8.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zanbok {
namespace {

// A place in a line is told in characters (a sheet's columns are letters).
[[noreturn]] void fail(std::size_t line, std::size_t character, const std::string &what)
{
    throw CsvError("line " + std::to_string(line) + ", character " + std::to_string(character) +
                   ": " + what);
}

// The character at byte `at` of a line that starts at byte `line_start`,
// counting from 1; each UTF-8 sequence is one.
std::size_t character_at(std::string_view text, std::size_t line_start, std::size_t at)
{
    at = std::min(at, text.size());
    line_start = std::min(line_start, at);
    return 1 + characters_in(text.substr(line_start, at - line_start));
}

// A line ends at LF, at CRLF (counted once, at its LF) and at a lone CR.
bool ends_line(std::string_view text, std::size_t i)
{
    return text[i] == '\n' || (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n'));
}

constexpr uint64_t ones = 0x0101010101010101ULL, highs = 0x8080808080808080ULL;
static_assert(std::endian::native == std::endian::little, "the first byte of a word is its lowest");

// The high bit of each byte of `word` equal to `c`, and maybe of bytes after
// one that is: the lowest bit set marks the first.
uint64_t bytes_equal(uint64_t word, char c)
{
    uint64_t x = word ^ (ones * static_cast<unsigned char>(c));
    return (x - ones) & ~x & highs;
}

// The first line end or `stop` at or after `i`, or the end of the text,
// eight bytes at a time (find_first_of would call memchr over its set for
// every byte).
std::size_t scan(std::string_view text, std::size_t i, char stop)
{
#if defined(__SSE2__)
    // Sixteen bytes at a time where the processor compares them at once.
    const __m128i stops = _mm_set1_epi8(stop), lf = _mm_set1_epi8('\n'), cr = _mm_set1_epi8('\r');
    for (; i + 16 <= text.size(); i += 16) {
        __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i *>(text.data() + i));
        __m128i hit = _mm_or_si128(_mm_cmpeq_epi8(w, stops),
                                   _mm_or_si128(_mm_cmpeq_epi8(w, lf), _mm_cmpeq_epi8(w, cr)));
        if (int found = _mm_movemask_epi8(hit))
            return i + static_cast<std::size_t>(std::countr_zero(static_cast<unsigned>(found)));
    }
#endif
    for (; i + 8 <= text.size(); i += 8) {
        uint64_t word;
        std::memcpy(&word, text.data() + i, 8);
        if (uint64_t found =
                bytes_equal(word, stop) | bytes_equal(word, '\n') | bytes_equal(word, '\r'))
            return i + std::countr_zero(found) / 8;
    }
    while (i < text.size() && text[i] != stop && text[i] != '\n' && text[i] != '\r')
        i++;
    return i;
}

// Line and character of a byte offset, for a message.
[[noreturn]] void fail_at(std::string_view text, std::size_t at, const std::string &what)
{
    std::size_t line = 1, line_start = 0;
    for (std::size_t i = 0; i < at; i++)
        if (ends_line(text, i)) {
            line++;
            line_start = i + 1;
        }
    fail(line, character_at(text, line_start, at), what);
}

// Where decoding UTF-8 from `i` stopped: at the first invalid byte (`bad`),
// or at or just past `to`, after a character that begins before it. With
// `count`, whether an odd number of quotes was passed.
struct Utf8Scan {
    std::size_t end = 0;
    bool bad = false;
    bool odd_quotes = false;
};

// The high bit of each quote in eight bytes of ASCII: a quote is the byte
// that becomes zero, and only a zero byte keeps its high bit clear when 0x7F
// is added.
uint64_t ascii_quotes(uint64_t word)
{
    uint64_t x = word ^ (ones * '"');
    return ~(x + 0x7F7F7F7F7F7F7F7FULL) & highs;
}

template <bool count> Utf8Scan scan_utf8(std::string_view text, std::size_t i, std::size_t to)
{
    Utf8Scan out;
    uint64_t quotes = 0; // at each byte's place in a word: whether an odd number stood there
    while (i < to) {
        // Thirty-two or eight bytes of ASCII at a time, the common case.
        if (uint64_t w[4]; i + 32 <= to && (std::memcpy(w, text.data() + i, 32),
                                            ((w[0] | w[1] | w[2] | w[3]) & highs) == 0)) {
            if constexpr (count)
                quotes ^= ascii_quotes(w[0]) ^ ascii_quotes(w[1]) ^ ascii_quotes(w[2]) ^
                          ascii_quotes(w[3]);
            i += 32;
            continue;
        }
        uint64_t word;
        if (i + 8 <= to && (std::memcpy(&word, text.data() + i, 8), (word & highs) == 0)) {
            if constexpr (count)
                quotes ^= ascii_quotes(word);
            i += 8;
            continue;
        }
        if (static_cast<unsigned char>(text[i]) < 0x80) {
            if constexpr (count)
                quotes ^= text[i] == '"';
            i++;
            continue;
        }
        std::size_t length = sequence_length(text, i);
        if (length == 0)
            return {i, true};
        i += length;
    }
    out.end = i;
    out.odd_quotes = std::popcount(quotes) % 2 != 0;
    return out;
}

} // namespace

std::optional<std::string_view> spreadsheet_file_kind(std::string_view text)
{
    // An OpenDocument file is a ZIP archive whose first member, stored
    // uncompressed, is "mimetype"; an .xlsx is a ZIP archive with xl/ in it;
    // an .xls is an OLE2 compound file.
    if (text.starts_with("PK\x03\x04")) {
        std::string_view head = text.substr(0, spreadsheet_file_head);
        if (head.find("application/vnd.oasis.opendocument.spreadsheet") != std::string_view::npos)
            return "an OpenDocument spreadsheet (.ods)";
        if (head.find("xl/") != std::string_view::npos ||
            head.find("[Content_Types].xml") != std::string_view::npos)
            return "an Excel workbook (.xlsx)";
        return "a ZIP archive";
    }
    if (text.starts_with("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"))
        return "an Excel 97-2003 workbook (.xls)";
    return std::nullopt;
}

std::size_t invalid_utf8_at(std::string_view text)
{
    Utf8Scan scan = scan_utf8<false>(text, 0, text.size());
    return scan.bad ? scan.end : std::string_view::npos;
}

namespace {

// What the parts of a text read at once share: their records so far, counted
// in batches, and the widest record, so that all stop early on a text past
// the limits.
struct Shared {
    static constexpr std::size_t batch = 4096;
    std::atomic<std::size_t> records{0}, width{0};
};

struct Records {
    std::size_t end = 0;   // where the next record starts
    std::size_t width = 0; // fields of the widest record
};

// Reads the quoted field whose opening quote is at `i`, handing its bytes to
// add(bytes, at) ("" as one quote); returns where its closing quote ends.
// Line breaks inside it move `line` and `line_start` on.
template <class Add>
__attribute__((always_inline)) inline std::size_t
read_quoted_field(std::string_view text, std::size_t i, std::size_t &line, std::size_t &line_start,
                  const Add &add)
{
    std::size_t open_line = line, open_line_start = line_start, open_at = i;
    i++;
    for (;;) {
        // The run of plain characters up to the next quote or line end.
        std::size_t run = scan(text, i, '"');
        if (run == text.size())
            fail(open_line, character_at(text, open_line_start, open_at),
                 "quoted field is not closed");
        add(text.substr(i, run - i), i);
        i = run;
        char c = text[i];
        if (c == '"') {
            if (i + 1 < text.size() && text[i + 1] == '"') {
                add("\"", i);
                i += 2;
                continue;
            }
            return i + 1;
        }
        add(text.substr(i, 1), i);
        if (ends_line(text, i)) {
            line++;
            line_start = i + 1;
        }
        i++;
    }
}

// Reads the records of `text` from `from`, where a record starts, into
// `table` until the next record starts at or after `stop`. Lines in messages
// count from `from`. With `shared`, a part of a text read at once: the limits
// apply to this part's records, and a CsvError also stops it once all parts'
// records together are past them.
class RecordReader {
public:
    RecordReader(std::string_view text, std::size_t from, const CsvLimits &limits,
                 CsvTable &table, Shared *shared)
        : text_(text), limits_(limits), table_(table), shared_(shared), line_start_(from), i_(from)
    {
    }
    Records read(std::size_t stop);

private:
    std::size_t column(std::size_t at) const { return character_at(text_, line_start_, at); }
    bool at_record_end(std::size_t at) const { return text_[at] == '\n' || text_[at] == '\r'; }

    // The text marker ' that the writer puts before a text is not counted, so
    // a text of the longest length reads back.
    __attribute__((always_inline)) void add(std::string_view bytes, std::size_t at)
    {
        if (field_chars_ == 0 && !bytes.empty())
            marked_ = bytes.front() == '\'';
        std::size_t limit = max_field_length + (marked_ ? 1 : 0);
        if (field_chars_ + bytes.size() > limit)
            fail(line_, column(at + limit - field_chars_),
                 "field longer than " + std::to_string(max_field_length) + " bytes");
        table_.chars.append(bytes);
        field_chars_ += bytes.size();
    }

    __attribute__((always_inline)) void end_field()
    {
        if (record_fields_ == limits_.fields) {
            // A quoted field may have begun on an earlier line.
            if (field_start_ < line_start_)
                fail_at(text_, field_start_, more_than(limits_.fields, "columns"));
            fail(line_, column(field_start_), more_than(limits_.fields, "columns"));
        }
        table_.field_end.push_back(static_cast<uint32_t>(table_.chars.size()));
        record_fields_++;
        field_chars_ = 0;
        marked_ = false;
    }

    // This part's records so far, added to all parts'.
    void report()
    {
        std::size_t records = shared_->records.fetch_add(Shared::batch) + Shared::batch;
        std::size_t widest = shared_->width.load();
        while (widest < width_ && !shared_->width.compare_exchange_weak(widest, width_)) {
        }
        if (records > limits_.records || records * std::max(widest, width_) > limits_.cells)
            throw CsvError("past the limits"); // the whole text, read again, says where
    }

    void end_record()
    {
        end_field();
        if (table_.record_end.size() == limits_.records)
            fail(line_, 1, more_than(limits_.records, "rows"));
        width_ = std::max(width_, record_fields_);
        if ((table_.record_end.size() + 1) * width_ > limits_.cells)
            fail(line_, 1,
                 more_than(limits_.cells, "cells") +
                     (limits_.cells_why.empty() ? "" : " (" + limits_.cells_why + ")"));
        table_.record_end.push_back(static_cast<uint32_t>(table_.field_end.size()));
        record_fields_ = 0;
        if (shared_ && table_.record_end.size() % Shared::batch == 0)
            report();
    }

    std::string_view text_;
    const CsvLimits &limits_;
    CsvTable &table_;
    Shared *shared_;
    std::size_t line_ = 1, line_start_, width_ = 0;
    std::size_t i_, field_start_ = 0, field_chars_ = 0, record_fields_ = 0;
    bool marked_ = false;
};

Records RecordReader::read(std::size_t stop)
{
    std::string_view text = text_;
    std::size_t &i = i_;
    auto add = [this](std::string_view bytes, std::size_t at)
                   __attribute__((always_inline)) { this->add(bytes, at); };
    while (i < text.size()) {
        // One field starts here.
        field_start_ = i;
        if (text[i] == '"') {
            i = read_quoted_field(text, i, line_, line_start_, add);
            if (i < text.size() && text[i] != limits_.separator && !at_record_end(i))
                fail(line_, column(i), "text after the closing quote of a field");
        } else {
            std::size_t end = scan(text, i, limits_.separator);
            add(text.substr(i, end - i), i);
            i = end;
        }
        if (i >= text.size()) {
            end_record();
            break;
        }
        if (text[i] == limits_.separator) {
            end_field();
            i++;
            if (i == text.size()) // a trailing separator ends the text with an empty field
                end_record();
            continue;
        }
        end_record();
        i += text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n' ? 2 : 1;
        line_++;
        line_start_ = i;
        if (i >= stop)
            break;
    }
    return {i, width_};
}

Records read_records(std::string_view text, std::size_t from, std::size_t stop,
                     const CsvLimits &limits, CsvTable &table, Shared *shared)
{
    return RecordReader(text, from, limits, table, shared).read(stop);
}

// The text whose records are read: not too large, and without a byte order
// mark.
std::string_view records_text(std::string_view text)
{
    if (text.size() > max_input_bytes)
        throw CsvError("larger than " + size_text(max_input_bytes));
    if (text.starts_with("\xEF\xBB\xBF"))
        text.remove_prefix(3);
    return text;
}

// `text` is the records' text; `validated`: it is known to be UTF-8 without
// a NUL byte.
CsvTable read_serially(std::string_view text, const CsvLimits &limits, bool validated)
{
    if (!validated) {
        if (auto bad = invalid_utf8_at(text); bad != std::string_view::npos)
            fail_at(text, bad, "invalid UTF-8 (convert the file to UTF-8 first, e.g. with iconv)");
        if (auto nul = text.find('\0'); nul != std::string_view::npos)
            fail_at(text, nul, "NUL byte");
    }
    CsvTable table;
    table.chars.reserve(text.size()); // the fields are never longer than the text
    advise_huge_pages(table.chars.data(), table.chars.capacity());
    read_records(text, 0, text.size(), limits, table, nullptr);
    table.field_end.shrink_to_fit();
    table.record_end.shrink_to_fit();
    return table;
}

// Runs work(part) for parts 0 to parts - 1 on up to `threads` threads, each
// taking every threads-th part.
template <class Work> void in_parallel(std::size_t parts, std::size_t threads, const Work &work)
{
    threads = std::clamp<std::size_t>(threads, 1, parts);
    run_parts(threads, [&](std::size_t first) {
        for (std::size_t part = first; part < parts; part += threads)
            work(part);
    });
}

// The first record start in [at, stop), or npos, taking every quote before
// `at` as opening or closing a quoted field (`quoted`: an odd number of them)
// and every quote after it likewise. That is right unless a quote stands
// inside a field that does not begin with one, which the caller finds out.
std::size_t guess_record_start(std::string_view text, std::size_t at, std::size_t stop, bool quoted)
{
    std::size_t i = at;
    if (i > 0 && (text[i - 1] == '\n' || text[i - 1] == '\r'))
        i--; // a record may start right at `at`
    for (; i < stop; i++) {
        char c = text[i];
        if (c == '"') {
            quoted = !quoted;
        } else if (!quoted && (c == '\n' || c == '\r')) {
            std::size_t start =
                i + (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n' ? 2 : 1);
            return start < stop ? start : std::string_view::npos;
        }
    }
    return std::string_view::npos;
}

// Where part `part` of a text cut into parts of `part_bytes` begins.
struct PartBounds {
    std::string_view text;
    std::size_t part_bytes;
    std::size_t operator()(std::size_t part) const
    {
        return std::min(text.size(), part * part_bytes);
    }
};

// Whether a quoted field is open where each part begins, or nothing where the
// text is not UTF-8 without a NUL byte. Each part decodes from its first
// character on, past the last one that begins in it; together they decode
// the whole text if each starts where the one before stopped. Quotes are
// counted on the way.
std::optional<std::vector<bool>> quoted_at_parts(std::string_view text, PartBounds bound,
                                                 std::size_t parts, std::size_t threads)
{
    struct Check {
        std::size_t first = 0;
        Utf8Scan scan;
        bool nul = false;
    };
    std::vector<Check> checks(parts);
    in_parallel(parts, threads, [&](std::size_t part) {
        std::size_t begin = bound(part), end = bound(part + 1), first = begin;
        while (first < text.size() && first < begin + 3 && continues_character(text[first]))
            first++;
        Check check{first, scan_utf8<true>(text, first, end),
                    std::memchr(text.data() + begin, 0, end - begin) != nullptr};
        checks[part] = check;
    });
    std::vector<bool> quoted(parts);
    bool odd = false;
    for (std::size_t part = 0, stopped = 0; part < parts; part++) {
        const Check &check = checks[part];
        if (check.scan.bad || check.nul || check.first != stopped)
            return std::nullopt;
        quoted[part] = odd;
        odd = odd != check.scan.odd_quotes;
        stopped = check.scan.end;
    }
    return quoted;
}

struct Part {
    std::size_t start = 0; // where its first record starts, or npos for none
    Records read;
    bool failed = false;
    CsvTable table;
};

// The records of each part, from the first that starts in it on, the quotes
// before it taken as `quoted` says.
std::vector<Part> read_parts(std::string_view text, const CsvLimits &limits, PartBounds bound,
                             const std::vector<bool> &quoted, std::size_t threads)
{
    const std::size_t parts = quoted.size();
    std::vector<Part> read(parts);
    Shared shared;
    in_parallel(parts, threads, [&](std::size_t part) {
        // Built here and moved in at the end, so that the threads do not
        // share the cache lines of neighbouring tables.
        Part here;
        std::size_t stop = bound(part + 1);
        here.start = part == 0 ? 0 : guess_record_start(text, bound(part), stop, quoted[part]);
        if (here.start != std::string_view::npos) {
            // The part and a usual last record past its end.
            here.table.chars.reserve(
                std::min(text.size() - here.start, (stop - here.start) / 8 * 9 + 256));
            advise_huge_pages(here.table.chars.data(), here.table.chars.capacity());
        }
        try {
            if (here.start != std::string_view::npos)
                here.read = read_records(text, here.start, stop, limits, here.table, &shared);
        } catch (const CsvError &) {
            here.failed = true;
        }
        read[part] = std::move(here);
    });
    return read;
}

// Whether the parts read the whole text as one reading would, within the
// limits. Each part must start where the one before it ended; a part in which
// no record starts lies within the last record of the one before (where one
// does, the next part does not start where it should).
bool parts_join_up(const std::vector<Part> &read, std::string_view text, const CsvLimits &limits)
{
    std::size_t records = 0, width = 0, next = 0;
    for (const Part &p : read) {
        if (p.failed)
            return false;
        if (p.start == std::string_view::npos)
            continue;
        if (p.start != next)
            return false;
        next = p.read.end;
        records += p.table.record_end.size();
        width = std::max(width, p.read.width);
    }
    return next == text.size() && records <= limits.records && records * width <= limits.cells;
}

// The parts' tables as one. The table is sized on this thread (faulting its
// memory in on several threads at once is slower), then each part copies its
// share and lets its own go. The fields' characters go into `room` where it
// is given and large enough (the text they were read from, which is no
// longer needed): its pages are in memory already, fresh ones are not.
CsvTable joined(std::vector<Part> &read, std::size_t threads, std::string *room)
{
    const std::size_t parts = read.size();
    struct Place {
        std::size_t chars = 0, fields = 0, records = 0;
    };
    std::vector<Place> places(parts + 1);
    for (std::size_t part = 0; part < parts; part++) {
        const CsvTable &from = read[part].table;
        places[part + 1] = {places[part].chars + from.chars.size(),
                            places[part].fields + from.field_end.size(),
                            places[part].records + from.record_end.size()};
    }
    const Place &size = places[parts];
    CsvTable table;
    if (room && room->capacity() >= size.chars) {
        table.chars.swap(*room);
    } else {
        table.chars.reserve(size.chars);
        advise_huge_pages(table.chars.data(), table.chars.capacity());
    }
    reserve_huge(table.field_end, size.fields);
    reserve_huge(table.record_end, size.records);
    table.chars.resize(size.chars);
    table.field_end.resize(size.fields);
    table.record_end.resize(size.records);
    in_parallel(parts, threads, [&](std::size_t part) {
        const Place &at = places[part];
        CsvTable &from = read[part].table;
        std::copy(from.chars.begin(), from.chars.end(), table.chars.begin() + at.chars);
        auto chars = static_cast<uint32_t>(at.chars), fields = static_cast<uint32_t>(at.fields);
        std::transform(from.field_end.begin(), from.field_end.end(),
                       table.field_end.begin() + at.fields,
                       [chars](uint32_t end) { return chars + end; });
        std::transform(from.record_end.begin(), from.record_end.end(),
                       table.record_end.begin() + at.records,
                       [fields](uint32_t end) { return fields + end; });
        from = CsvTable();
    });
    return table;
}

// The table read in parts, or nothing where a part found anything that the
// reading of the whole text is to judge: a part that did not start where the
// one before it ended, an error, or the limits passed. `validated` tells
// whether the records' text is known to be UTF-8 without a NUL byte.
std::optional<CsvTable> try_in_parts(std::string_view text, const CsvLimits &limits,
                                     std::size_t part_bytes, std::size_t threads, bool &validated,
                                     std::string *room)
{
    const PartBounds bound{text, std::max<std::size_t>(part_bytes, 1)};
    const std::size_t parts = (text.size() + bound.part_bytes - 1) / bound.part_bytes;
    if (parts < 2)
        return std::nullopt;
    std::optional<std::vector<bool>> quoted = quoted_at_parts(text, bound, parts, threads);
    if (!quoted)
        return std::nullopt;
    validated = true;
    std::vector<Part> read = read_parts(text, limits, bound, *quoted, threads);
    if (!parts_join_up(read, text, limits))
        return std::nullopt;
    return joined(read, threads, room);
}

} // namespace

namespace detail {

CsvTable read_csv_in_parts(std::string_view text, const CsvLimits &limits, std::size_t part_bytes,
                           std::size_t threads, bool *joined, std::string *room)
{
    text = records_text(text);
    bool validated = false;
    std::optional<CsvTable> table =
        try_in_parts(text, limits, part_bytes, threads, validated, room);
    if (joined)
        *joined = table.has_value();
    if (table)
        return std::move(*table);
    return read_serially(text, limits, validated);
}

} // namespace detail

namespace {

CsvTable read_records_of(std::string_view text, const CsvLimits &limits, std::string *room)
{
    // Below a MiB, starting threads is not worth it.
    if (text.size() < (std::size_t{1} << 20))
        return read_serially(records_text(text), limits, false);
    // A part a thread: on 15 threads, the full-height sheet of sheet_bench took
    // 22 to 26 ms here, against 28 to 36 on 8.
    std::size_t threads = threads_for(text.size(), std::size_t{1} << 19);
    if (threads < 2)
        return read_serially(records_text(text), limits, false);
    return detail::read_csv_in_parts(text, limits, (text.size() + threads - 1) / threads, threads,
                                     nullptr, room);
}

} // namespace

namespace {

// Whether the first record of a text that reads as CSV ends with CRLF: the
// line breaks inside its quoted fields are the fields' own.
bool first_record_ends_with_crlf(std::string_view text, char separator)
{
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] == '"') { // a quoted field, "" inside it for a quote
            for (i++; i < text.size(); i++)
                if (text[i] == '"' && (i + 1 == text.size() || text[++i] != '"'))
                    break;
            continue;
        }
        if (text[i] == '\r' || text[i] == '\n')
            return text.substr(i, 2) == "\r\n";
        i = text[i] == separator ? i + 1 : scan(text, i, separator);
    }
    return false;
}

} // namespace

namespace {

// The table of `text`, its fields' characters joined into `room` where that
// is given.
CsvTable read_csv_into(std::string_view text, const CsvLimits &limits, std::string *room)
{
    // Told before the reading, which may write over the text.
    CsvForm form;
    form.separator = limits.separator;
    form.byte_order_mark = text.starts_with("\xEF\xBB\xBF");
    form.crlf = first_record_ends_with_crlf(records_text(text), limits.separator);
    CsvTable table = read_records_of(text, limits, room);
    table.form = form;
    return table;
}

} // namespace

CsvTable read_csv(std::string_view text, const CsvLimits &limits)
{
    return read_csv_into(text, limits, nullptr);
}

CsvTable read_csv_in_place(std::string &&text, const CsvLimits &limits)
{
    std::string given = std::move(text);
    return read_csv_into(given, limits, &given);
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

} // namespace zanbok
