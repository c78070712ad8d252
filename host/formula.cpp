// A recursive-descent parser that emits postfix code. Precedence follows the
// common spreadsheets, loosest first:
//   = <> < <= > >=   comparisons
//   &                joining texts
//   + -
//   * /
//   ^                left to right: 2^3^2 is 64
//   - +              unary: -2^2 is 4; unary plus leaves its operand as it is
//   %                postfix: 2^200% is 4
// All binary operators associate to the left.
#include "formula.h"

#include "addin/value.h"
#include "addin/utf8.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace zanbok {
namespace {

bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The row0 of a cell reference past the largest sheet, which compiles to
// #REF!; no cell of a sheet has it.
constexpr uint32_t past_the_sheet = UINT32_MAX;

// A word shaped like a cell reference ($A$1, b7): its cell, zero-based, or
// row past_the_sheet for one past the largest sheet, and which of its row
// and column are fixed with '$'.
struct CellWord {
    uint32_t row, col;
    bool row_fixed, col_fixed;
};

// The cell-shaped start of the text from p[i] ($A$1, b7; letters, then
// digits, each run after an optional '$'), i moved past what it read: its
// cell, or nothing where the start has no such shape, whatever follows it.
// The column and row are summed as it is read, in one pass.
[[gnu::always_inline]] inline std::optional<CellWord> cell_prefix(const char *p, std::size_t n,
                                                                  std::size_t &i)
{
    bool col_fixed = i < n && p[i] == '$';
    if (col_fixed)
        i++;
    const std::size_t letters = i;
    uint64_t col = 0, row = 0;
    for (; i < n; i++) {
        // A letter of either case, its upper case less 'A', is below 26.
        unsigned from_a = (static_cast<unsigned char>(p[i]) & ~0x20u) - 'A';
        if (from_a >= 26)
            break;
        if (i - letters < 3) // a longer run is no column
            col = col * 26 + from_a + 1;
    }
    const std::size_t letter_count = i - letters;
    bool row_fixed = i < n && p[i] == '$';
    if (row_fixed)
        i++;
    const std::size_t digits = i;
    for (; i < n && is_digit(p[i]); i++)
        if (row <= max_rows) // past it, the row stays past it
            row = row * 10 + static_cast<uint64_t>(p[i] - '0');
    if (letter_count == 0 || letter_count > 3 || digits == i)
        return std::nullopt;
    if (row == 0 || row > max_rows || col > max_columns)
        return CellWord{past_the_sheet, 0, row_fixed, col_fixed};
    return CellWord{static_cast<uint32_t>(row - 1), static_cast<uint32_t>(col - 1), row_fixed,
                    col_fixed};
}

std::optional<CellWord> cell_word(std::string_view w)
{
    std::size_t i = 0;
    auto cell = cell_prefix(w.data(), w.size(), i);
    return i == w.size() ? cell : std::nullopt;
}

// The first characters of the binary operators.
constexpr std::array<bool, 256> starts_operator = [] {
    std::array<bool, 256> t{};
    for (const BinaryOperator &b : binary_operators)
        t[static_cast<unsigned char>(b.text[0])] = true;
    return t;
}();

class Parser {
public:
    Parser(std::string_view text, std::size_t offset, const FunctionLookup &lookup,
           Program &program, uint32_t own_row, uint32_t own_col)
        : text_(text), offset_(offset), lookup_(lookup), program_(program), own_row_(own_row),
          own_col_(own_col)
    {
    }

    void parse()
    {
        skip_spaces();
        if (at_end())
            fail("empty formula");
        expression();
        skip_spaces();
        if (!at_end())
            unexpected();
    }

private:
    std::string_view text_;
    std::size_t offset_; // characters before text_ (the '=')
    const FunctionLookup &lookup_;
    Program &program_;
    uint32_t own_row_, own_col_; // the cell the references are placed from
    std::size_t pos_ = 0;
    int depth_ = 0;

    // Ends the parse from any depth; compile() returns the error. The place
    // is told in characters, each UTF-8 sequence counted once.
    [[noreturn]] void fail(std::string message, std::size_t at = SIZE_MAX)
    {
        // The column is 1-based and counts a stripped '=' through offset_: for "=1+" the text is
        // "1+", the parse fails at pos_ 2, and the column told is 1 + 2 + 1 = 4, just past the
        // end.
        std::size_t characters = characters_in(text_.substr(0, at == SIZE_MAX ? pos_ : at));
        throw CompileError{std::move(message), offset_ + characters + 1};
    }

    bool at_end() const { return pos_ >= text_.size(); }
    char peek() const { return at_end() ? '\0' : text_[pos_]; }
    // Read through locals: the parser calls this before every token.
    void skip_spaces()
    {
        const char *const text = text_.data();
        const std::size_t size = text_.size();
        std::size_t pos = pos_;
        while (pos < size && (text[pos] == ' ' || text[pos] == '\t'))
            pos++;
        pos_ = pos;
    }
    bool accept(char c)
    {
        skip_spaces();
        if (peek() != c)
            return false;
        pos_++;
        return true;
    }

    // The text of the instruction about to be emitted, for its message.
    void remember(std::string_view text)
    {
        // The key is the position the next instruction will get, so this must come right before
        // that instruction is emitted. It also keeps the entries in ascending order, which the
        // binary search in unknown_text() needs.
        program_.unknown.emplace_back(static_cast<uint32_t>(program_.code.size()),
                                      std::string(text));
    }

    void emit(Op op, uint32_t index = 0, uint16_t argc = 0)
    {
        program_.code.push_back({op, argc, index});
    }

    // Bounds the parser's own recursion: the 65th open parenthesis, call or sign fails. The caller
    // lowers depth_ again on success; after a failure that no longer matters, as the whole parse
    // is given up.
    void enter()
    {
        if (++depth_ > max_nesting)
            fail("nested more than " + std::to_string(max_nesting) + " levels deep");
    }

    // The binary operator that starts here, if any.
    const BinaryOperator *binary_here()
    {
        skip_spaces();
        if (at_end() || !starts_operator[static_cast<unsigned char>(text_[pos_])])
            return nullptr; // the usual case: a ',' or ')' after an operand
        for (const BinaryOperator &b : binary_operators)
            if (text_.substr(pos_).starts_with(b.text))
                return &b;
        return nullptr;
    }

    // Operands joined by operators that bind at least as tightly as
    // `precedence`, by precedence climbing: the recursion goes one level per
    // precedence, never per operator, so long chains stay flat.
    void expression(int precedence = 1)
    {
        unary();
        for (;;) {
            auto op = binary_here();
            if (!op || op->precedence < precedence)
                return;
            pos_ += op->text.size();
            expression(op->precedence + 1);
            emit(op->op);
        }
    }

    void unary()
    {
        skip_spaces();
        const char sign = peek();
        if (sign == '-' || sign == '+')
            pos_++;
        if (sign == '-') {
            enter();
            unary();
            depth_--;
            emit(Op::Negate);
        } else if (sign == '+') {
            enter(); // no code: the operand stays as it is, a text or a range too
            unary();
            depth_--;
        } else {
            primary();
            // Spreadsheets put % below unary minus, but -(x/100) is (-x)/100
            // exactly, so it may go here, a level less deep.
            while (accept('%'))
                emit(Op::Percent);
        }
    }

    void primary()
    {
        skip_spaces();
        char c = peek();
        if (at_end())
            fail("formula ends where a value is expected");
        if (c == '(') {
            pos_++;
            enter();
            expression();
            depth_--;
            if (!accept(')'))
                fail("missing ')'");
        } else if (c == '"') {
            text();
        } else if (is_digit(c) || c == '.') {
            number();
        } else if (is_letter(c) || c == '$') {
            name();
        } else if (std::size_t end = text_.find("'!", pos_ + 1);
                   c == '\'' && end != std::string_view::npos) {
            fail(std::string(text_.substr(pos_, end + 2 - pos_)) +
                 " names another sheet; zanbok reads one sheet, so refer to its cells without a "
                 "sheet name");
        } else {
            unexpected();
        }
    }

    // A character where none of its kind belongs. A typographic quote, which
    // word processors and some keyboards put for ", is told as such.
    [[noreturn]] void unexpected()
    {
        constexpr std::string_view quotes[] = {"\u201C", "\u201D", "\u201E", "\u201F", "\u2018",
                                               "\u2019", "\u00AB", "\u00BB", "\uFF02"};
        for (std::string_view quote : quotes)
            if (text_.substr(pos_).starts_with(quote))
                fail("the quote " + std::string(quote) +
                     " is a typographic one: quotes in a formula must be plain \" (\"text\")");
        fail(std::string("unexpected '") + text_[pos_] + "'");
    }

    void text()
    {
        std::size_t start = pos_++;
        std::string value;
        for (;;) {
            if (at_end())
                fail("text not closed by '\"'", start);
            char c = text_[pos_++];
            if (c == '"') {
                if (peek() != '"')
                    break;
                pos_++;
            }
            value.push_back(c);
        }
        // The text of the formula compiled before, as a column's formulas
        // that each compile on their own often hold, is kept once.
        if (program_.texts.empty() || program_.texts.back() != value)
            program_.texts.push_back(std::move(value));
        emit(Op::Text, static_cast<uint32_t>(program_.texts.size() - 1));
    }

    void number()
    {
        std::size_t start = pos_;
        while (is_digit(peek()))
            pos_++;
        if (peek() == '.') {
            pos_++;
            while (is_digit(peek()))
                pos_++;
        }
        // Digits may be missing on one side of the point, as in "5." and ".5", but not on both.
        if (pos_ == start + 1 && text_[start] == '.')
            fail("'.' is not a number", start);
        if (peek() == 'e' || peek() == 'E') {
            // Once an 'e' follows the digits, an exponent must too: "2e" is an error at the 'e',
            // not the number 2 followed by a name.
            std::size_t mark = pos_++;
            if (peek() == '+' || peek() == '-')
                pos_++;
            if (!is_digit(peek()))
                fail("exponent has no digits", mark);
            while (is_digit(peek()))
                pos_++;
        }
        // Whole numbers of up to 15 digits, the usual literal, are exact as
        // they are summed; the rest go to from_chars.
        if (pos_ - start <= 15 && std::all_of(text_.begin() + start, text_.begin() + pos_,
                                              [](char c) { return is_digit(c); })) {
            uint64_t whole = 0;
            for (std::size_t k = start; k < pos_; k++)
                whole = whole * 10 + static_cast<uint64_t>(text_[k] - '0');
            program_.numbers.push_back(static_cast<double>(whole));
            emit(Op::Number, static_cast<uint32_t>(program_.numbers.size() - 1));
            return;
        }
        double value = 0;
        auto [end, ec] = std::from_chars(text_.data() + start, text_.data() + pos_, value);
        if (ec == std::errc::result_out_of_range) {
            // Too small a number rounds to 0 (or the nearest subnormal), as
            // in spreadsheets; too large is #NUM!, its text kept for the reason.
            std::string_view literal = text_.substr(start, pos_ - start);
            // from_chars leaves the value unchanged when out of range and does not tell which way,
            // so strtod decides: 1e-400 gives 0 and is kept, 1e400 gives infinity and becomes
            // #NUM!. It needs a terminated string, hence the copy.
            value = std::strtod(std::string(literal).c_str(), nullptr); // the "C" locale
            if (std::isinf(value)) {
                remember(literal);
                emit(Op::Error, static_cast<uint32_t>(ErrorKind::Num));
                return;
            }
            // The number is settled now, so the outcome of from_chars is replaced to pass the
            // check below.
            ec = std::errc();
            end = text_.data() + pos_;
        }
        if (ec != std::errc() || end != text_.data() + pos_)
            fail("not a number", start);
        program_.numbers.push_back(value);
        emit(Op::Number, static_cast<uint32_t>(program_.numbers.size() - 1));
    }

    // Takes the longest run that could be a name or a reference and leaves its shape to the
    // caller. It may be empty, as after the ':' in "A1:(", which reference() then turns down.
    std::string_view word()
    {
        std::size_t start = pos_;
        while (is_letter(peek()) || is_digit(peek()) || peek() == '$' || peek() == '_' ||
               peek() == '.')
            pos_++;
        return text_.substr(start, pos_ - start);
    }

    void name()
    {
        std::size_t start = pos_;
        std::string_view w = word();
        if (peek() == '!')
            fail("'" + std::string(w) +
                     "!' names another sheet; zanbok reads one sheet, so "
                     "refer to its cells without a sheet name",
                 start);
        skip_spaces();
        if (peek() == '(') {
            call(w, start);
            return;
        }
        if (auto logical = parse_logical(w)) {
            emit(Op::Logical, *logical ? 1 : 0);
            return;
        }
        auto first = cell_word(w);
        if (!first) {
            remember(w);
            emit(Op::Error, static_cast<uint32_t>(ErrorKind::Name));
            return;
        }
        CellWord last = *first;
        if (accept(':')) {
            skip_spaces();
            std::size_t second_start = pos_;
            auto second = cell_word(word());
            if (!second)
                fail("':' must be followed by a cell reference", second_start);
            if (second->row == past_the_sheet || first->row == past_the_sheet) {
                remember(text_.substr(start, pos_ - start));
                emit(Op::Error, static_cast<uint32_t>(ErrorKind::Ref));
                return;
            }
            last = *second;
        }
        if (first->row == past_the_sheet) {
            remember(w);
            emit(Op::Error, static_cast<uint32_t>(ErrorKind::Ref));
            return;
        }
        emit_reference(*first, last);
    }

    // A rectangle from two corners, its coordinates as offsets from the own
    // cell where not fixed; in order (first row and column, then last) where
    // the order does not depend on the cell, else put in order when placed.
    void emit_reference(CellWord a, CellWord b)
    {
        uint8_t placing = 0;
        auto coordinate = [&](uint32_t &x, uint32_t &y, bool x_fixed, bool y_fixed, uint32_t own,
                              uint8_t x_bit, uint8_t y_bit) {
            if (x_fixed == y_fixed && x > y)
                std::swap(x, y); // either both fixed or both move with the cell
            else if (x_fixed != y_fixed)
                placing |= ordered_when_placed;
            if (!x_fixed) {
                x -= own;
                placing |= x_bit;
            }
            if (!y_fixed) {
                y -= own;
                placing |= y_bit;
            }
        };
        RangeRef ref{a.row, a.col, b.row, b.col};
        coordinate(ref.row0, ref.row1, a.row_fixed, b.row_fixed, own_row_, row0_relative,
                   row1_relative);
        coordinate(ref.col0, ref.col1, a.col_fixed, b.col_fixed, own_col_, col0_relative,
                   col1_relative);
        program_.refs.push_back(ref);
        program_.ref_placing.push_back(placing);
        emit(Op::Ref, static_cast<uint32_t>(program_.refs.size() - 1));
    }

    void call(std::string_view w, std::size_t start)
    {
        std::string upper = ascii_upper(w);
        pos_++; // '('
        enter();
        int argc = 0;
        skip_spaces();
        if (!accept(')')) {
            for (;;) {
                skip_spaces();
                if (peek() == ',' || peek() == ';' || peek() == ')')
                    fail("missing argument");
                expression();
                if (++argc > max_call_arguments)
                    fail("more than " + std::to_string(max_call_arguments) + " arguments", start);
                if (accept(')'))
                    break;
                if (!accept(',') && !accept(';'))
                    fail(at_end() ? "missing ')'" : "expected ',' or ')'");
            }
        }
        depth_--;
        auto index = lookup_(upper);
        if (!index) {
            // Arguments are still compiled (and checked), then dropped.
            remember(w);
            program_.code.push_back({Op::Call, static_cast<uint16_t>(argc), no_such_function});
            return;
        }
        emit(Op::Call, *index, static_cast<uint16_t>(argc));
    }
};

} // namespace

std::optional<CompileError> compile(std::string_view text, const FunctionLookup &lookup,
                                    Program &program, Formula &formula, uint32_t own_row,
                                    uint32_t own_col)
{
    std::size_t offset = 0;
    if (!text.empty() && text.front() == '=') {
        text.remove_prefix(1);
        offset = 1;
    }
    std::size_t code_size = program.code.size();
    if (text.size() > max_formula_length)
        return CompileError{
            "formula longer than " + std::to_string(max_formula_length) + " characters", 1};
    try {
        Parser(text, offset, lookup, program, own_row, own_col).parse();
    } catch (CompileError &error) {
        program.code.resize(code_size);
        while (!program.unknown.empty() && program.unknown.back().first >= code_size)
            program.unknown.pop_back();
        return std::move(error);
    }
    formula = {static_cast<uint32_t>(code_size), static_cast<uint32_t>(program.code.size())};
    return std::nullopt;
}

// The parser's tokens as far as they matter here: texts, numbers and words
// are read as it reads them, and a word shaped like a cell that is neither a
// function's name nor a sheet's is a reference, which the key holds by its
// offsets from the own cell (or its fixed coordinates) in a mark that starts
// with \x01. Anything else is the key as it is.
namespace {

// The characters relative_key tells apart, by their class.
enum CharClass : uint8_t {
    other = 0,
    letter = 1,    // starts a word
    digit = 2,     // starts a number
    in_word = 4,   // goes on a word: letters, digits, $ _ .
    in_number = 8, // goes on a number before its exponent: digits and .
    refused = 16,  // the key's mark and the quote of a sheet's name
    quote = 32,    // starts a text
};

constexpr std::array<uint8_t, 256> char_classes = [] {
    std::array<uint8_t, 256> t{};
    for (int c = 'A'; c <= 'Z'; c++)
        t[c] = t[c + 'a' - 'A'] = letter | in_word;
    for (int c = '0'; c <= '9'; c++)
        t[c] = digit | in_word | in_number;
    t['$'] = letter | in_word;
    t['_'] = in_word;
    t['.'] = digit | in_word | in_number;
    t[1] = t['\''] = refused;
    t['"'] = quote;
    return t;
}();

uint8_t class_of(char c) { return char_classes[static_cast<unsigned char>(c)]; }

// A reference's mark in the key: \x01, whether its column and row are fixed,
// then the column and the row, each fixed or as an offset from the own cell,
// in 32 bits (offsets wrap, and none is as large as 2^31). Of fixed length,
// so that two keys are equal exactly when their texts and references are;
// the text around the marks never holds \x01.
constexpr std::size_t mark_size = 10;

char *put_mark(char *out, const CellWord &cell, uint32_t own_row, uint32_t own_col)
{
    uint32_t col = cell.col_fixed ? cell.col : cell.col - own_col;
    uint32_t row = cell.row_fixed ? cell.row : cell.row - own_row;
    *out++ = '\x01';
    *out++ = static_cast<char>((cell.col_fixed ? 1 : 0) | (cell.row_fixed ? 2 : 0));
    std::memcpy(out, &col, sizeof col);
    std::memcpy(out + sizeof col, &row, sizeof row);
    return out + sizeof col + sizeof row;
}

} // namespace

bool relative_key(std::string_view text, uint32_t own_row, uint32_t own_col, std::string &key)
{
    const std::size_t n = text.size();
    const char *const p = text.data();
    // A reference takes at least two characters of the text and its mark
    // mark_size of the key, so the key fits in this; written in place and cut
    // to its length at the end.
    key.resize(n * (mark_size / 2) + 1);
    char *const key_start = key.data();
    char *out = key_start;
    std::size_t kept = 0; // text before this is in the key
    for (std::size_t i = 0; i < n;) {
        const uint8_t kind = class_of(p[i]);
        if (kind == other) {
            i++;
        } else if (kind & quote) { // a text, "" inside it a quote
            for (i++; i < n; i++)
                if (p[i] == '"') {
                    if (i + 1 < n && p[i + 1] == '"')
                        i++;
                    else {
                        i++;
                        break;
                    }
                }
        } else if (kind & digit) { // a number, its exponent too
            while (i < n && (class_of(p[i]) & in_number))
                i++;
            if (i < n && (p[i] == 'e' || p[i] == 'E')) {
                i++;
                if (i < n && (p[i] == '+' || p[i] == '-'))
                    i++;
                while (i < n && is_digit(p[i]))
                    i++;
            }
        } else if (kind & letter) {
            std::size_t start = i;
            auto cell = cell_prefix(p, n, i);
            if (i < n && (class_of(p[i]) & in_word)) { // the word goes on: no cell
                cell.reset();
                while (i < n && (class_of(p[i]) & in_word))
                    i++;
            }
            std::size_t next = i;
            while (next < n && (p[next] == ' ' || p[next] == '\t'))
                next++;
            if (next < n && (p[next] == '(' || (next == i && p[next] == '!')))
                continue; // a function's name, or a sheet's
            if (!cell)
                continue;
            if (cell->row == past_the_sheet)
                return false; // its #REF! quotes the text
            std::memcpy(out, p + kept, start - kept);
            out = put_mark(out + (start - kept), *cell, own_row, own_col);
            kept = i;
        } else if (kind & refused) {
            return false; // the key's mark, or a sheet's name
        } else {
            i++; // '_' out of a word
        }
    }
    std::memcpy(out, p + kept, n - kept);
    out += n - kept;
    key.resize(static_cast<std::size_t>(out - key_start));
    return true;
}

// Gives the source text kept for the instruction at `pc`, or an empty view if there is none. The
// view points into `program` and holds only until its entries change.
std::string_view unknown_text(const Program &program, uint32_t pc)
{
    auto it = std::lower_bound(program.unknown.begin(), program.unknown.end(), pc,
                               [](const auto &entry, uint32_t p) { return entry.first < p; });
    return it != program.unknown.end() && it->first == pc ? std::string_view(it->second)
                                                          : std::string_view();
}

std::string column_name(uint32_t col)
{
    std::string name;
    // The inverse of the sum in reference(): letters come out last to first, and the 1 taken off
    // at each step is there because no letter stands for zero. For 702, n goes 703, 27, 1 and each
    // step gives 'A', so the name is AAA. The 64-bit n keeps the + 1 from wrapping for the largest
    // index.
    for (uint64_t n = uint64_t{col} + 1; n > 0; n = (n - 1) / 26)
        name.insert(name.begin(), static_cast<char>('A' + (n - 1) % 26));
    return name;
}

std::string reference_text(const RangeRef &ref)
{
    std::string text = column_name(ref.col0) + std::to_string(ref.row0 + 1);
    if (!ref.single())
        text += ":" + column_name(ref.col1) + std::to_string(ref.row1 + 1);
    return text;
}

} // namespace zanbok
