// The table format within a line width: every line fits, every row keeps its
// cells on one line of each block, and a centred text's leading spaces stay
// its content.
#include "eval_helper.h"
#include "table_writer.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

using namespace zanbok;

// getline ends a line at each newline, so a final newline adds no empty entry, while the empty
// line between two blocks stays as an empty string. The index arithmetic in the tests counts on
// both.
std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Counts the bytes that do not continue a UTF-8 sequence (10xxxxxx), so the three bytes of an
// ellipsis count once. This is a count of code points, not of terminal columns.
std::size_t characters(const std::string &s)
{
    return static_cast<std::size_t>(
        std::count_if(s.begin(), s.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

TEST(Table, FitsTheLineInBlocksOfWholeRows)
{
    // 12 columns of 10-character texts and a number; a row is 3 + 12 * 12 wide.
    Rows rows;
    for (int r = 1; r <= 101; r++) {
        std::vector<std::string> row;
        for (char c = 'a'; c < 'a' + 11; c++)
            row.push_back(std::string(9, c) + std::to_string(r % 10));
        row.push_back("=" + std::to_string(r) + "*2");
        rows.push_back(row);
    }
    Sheet sheet(rows);
    sheet.compute(zanbok_addin());
    struct Case {
        // With 12 columns to a text and 3 for the row number, width 80 holds six texts (75), 40
        // holds three (39) and 200 the whole row of 147. Width 12 is less than one full text needs
        // (15), so each column gets its own block and is cut; hence the search below for only six
        // of the nine a's.
        std::size_t width, blocks;
    } cases[] = {{80, 2}, {200, 1}, {40, 4}, {12, 12}};
    for (const Case &c : cases) {
        SCOPED_TRACE("width " + std::to_string(c.width));
        auto lines = lines_of(sheet_table(sheet, c.width));
        // Each block: its heading and 101 rows; an empty line between blocks.
        ASSERT_EQ(lines.size(), c.blocks * 102 + c.blocks - 1);
        std::size_t cells = 0;
        for (std::size_t b = 0; b < c.blocks; b++) {
            // A block is 102 lines and the empty line after it makes 103, so the second heading is
            // lines[103].
            const std::string &heading = lines[b * 103];
            EXPECT_EQ(heading.substr(0, 5), "     ") << heading;
            for (int r = 1; r <= 101; r++) {
                const std::string &line = lines[b * 103 + r];
                EXPECT_LE(characters(line), c.width) << line;
                // stoi skips the padding before a short number, and throws if the row number is
                // missing.
                EXPECT_EQ(std::stoi(line.substr(0, 3)), r) << line;
                if (b == 0) {
                    EXPECT_NE(line.find("aaaaaa"), std::string::npos) << line;
                }
            }
            cells += std::count_if(heading.begin(), heading.end(), ::isupper);
        }
        EXPECT_EQ(cells, 12u) << "every column letter once, A to L";
        // The last line is row 101 of the last block, where =101*2 gives 202.
        EXPECT_NE(lines.back().find("202"), std::string::npos) << lines.back();
    }
}

// Leading spaces go first, and the text is cut only when none are left; the ellipsis then takes
// one column of the width. A result may come out narrower than asked: in 6 columns two wide
// characters and the ellipsis take 5, since a third would make 7.
TEST(Table, LeadingSpacesAreGivenUpBeforeTheText)
{
    struct Case {
        const char *text;
        std::size_t width;
        const char *shown;
    } cases[] = {
        {"     Hello", 10, "     Hello"},
        {"     Hello", 8, "   Hello"},
        {"     Hello", 5, "Hello"},
        {"     Hello", 4, "Hel\u2026"},
        {"Hello world", 6, "Hello\u2026"},
        {"      ", 3, "   "},
        {"a\tb", 3, "a b"},
        {"\u00e9t\u00e9 ici", 4, "\u00e9t\u00e9\u2026"},
        // Columns of a terminal: a wide character takes two, a combining mark none.
        {"\u65e5\u672c\u8a9e\u3067\u3059", 6, "\u65e5\u672c\u2026"},
        {"  \u65e5\u672c", 5, " \u65e5\u672c"},
        {"e\u0301te\u0301", 3, "e\u0301te\u0301"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.text) + " in " + std::to_string(c.width));
        EXPECT_EQ(fit_width(c.text, c.width), c.shown);
    }
}

// A character with its combining marks takes its own columns toward the cut;
// more marks on one character than are shown cut the text there. Characters
// that hide or turn the text around them are shown as escapes.
TEST(Table, TextsShowWhatTheyHold)
{
    auto repeat = [](std::string_view s, std::size_t times) {
        std::string out;
        for (std::size_t k = 0; k < times; k++)
            out += s;
        return out;
    };
    const std::string acute = "\u0301", ellipsis = "\u2026";
    struct Case {
        std::string text;
        std::size_t width;
        std::string shown;
    } cases[] = {
        {repeat("e" + acute, 40), 40, repeat("e" + acute, 40)},
        {repeat("e" + acute, 41), 40, repeat("e" + acute, 39) + ellipsis},
        {"e" + repeat(acute, 8) + "x", 40, "e" + repeat(acute, 8) + "x"},
        {"e" + repeat(acute, 5000) + "x", 40, "e" + repeat(acute, 8) + ellipsis},
        {"   e" + repeat(acute, 20), 3, " e" + repeat(acute, 8) + ellipsis},
        {"price: \u202E0051", 40, "price: \\u202E0051"},
        {"a\u200Bb\u2066c\u2069\uFEFF", 40, "a\\u200Bb\\u2066c\\u2069\\uFEFF"},
        {"tag\U000E0041\U000E007F", 40, "tag\\U000E0041\\U000E007F"},
        {"\u3164|\u2028", 40, "\\u3164|\\u2028"},
        {"\u202Eabcdef", 8, "\\u202Ea\u2026"},
        {"a\u00A0b\u00A0", 40, "a\u00A0b\u00A0"}, // no-break spaces are no controls
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text.substr(0, 60) + " in " + std::to_string(c.width));
        EXPECT_EQ(fit_width(c.text, c.width), c.shown);
    }
}

// Numbers to the right of their column, texts to the left; a text of the
// cut's length whole, a longer one cut; columns that fill the line exactly
// in one block.
TEST(Table, AlignsNumbersRightAndTextsLeft)
{
    const std::string forty(40, 't'), cut = std::string(39, 'u') + "\u2026";
    Sheet sheet({{"12345", "x", forty}, {"=2*3", "=\"text\"", std::string(41, 'u')}});
    sheet.compute(zanbok_addin());
    EXPECT_EQ(sheet_table(sheet, 80), "   A      B     C\n"
                                      "1  12345  x     " + forty + "\n"
                                      "2      6  text  " + cut + "\n");
}

TEST(Table, ColumnsThatFillTheLineExactlyStayInOneBlock)
{
    Sheet sheet(Rows{{"aaaa", "bbbb"}});
    sheet.compute(zanbok_addin());
    // The row number, then two spaces and four columns for each.
    EXPECT_EQ(sheet_table(sheet, 13), "   A     B\n1  aaaa  bbbb\n");
    EXPECT_EQ(sheet_table(sheet, 12), "   A\n1  aaaa\n\n   B\n1  bbbb\n");
}

TEST(Table, CentredHeadingOverManyColumnsStaysVisible)
{
    Sheet sheet({{"=CENTER(\"Report\", A2:H2)"}, {"1", "2", "3", "4", "5", "6", "7", "8"}});
    sheet.compute(zanbok_addin());
    auto lines = lines_of(sheet_table(sheet, 80));
    // Stops the test before lines[1], the row under the column letters, is read from a shorter
    // result.
    ASSERT_GE(lines.size(), 2u);
    EXPECT_NE(lines[1].find("Report"), std::string::npos) << lines[1];
    EXPECT_EQ(lines[1].find("\u2026"), std::string::npos) << lines[1];
}

} // namespace
