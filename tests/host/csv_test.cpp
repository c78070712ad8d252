// Reading and writing CSV.
#include "csv.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

using zanbok::CsvRows;
using zanbok::parse_csv;

TEST(Csv, Reads)
{
    struct Case {
        const char *what;
        std::string text;
        CsvRows rows;
    } cases[] = {
        {"empty input", "", {}},
        {"one field", "a", {{"a"}}},
        {"LF and a last line without one", "a,b\n1,2", {{"a", "b"}, {"1", "2"}}},
        {"CRLF", "a,b\r\n1,2\r\n", {{"a", "b"}, {"1", "2"}}},
        {"empty fields", ",,\n", {{"", "", ""}}},
        {"trailing comma at the end", "a,", {{"a", ""}}},
        {"blank line in the middle", "a\n\nb\n", {{"a"}, {""}, {"b"}}},
        {"quoted separators and breaks",
         "\"a,b\",\"x\ny\",\"q\"\"q\"\n",
         {{"a,b", "x\ny", "q\"q"}}},
        {"quoted empty field", "\"\",x\n", {{"", "x"}}},
        {"stray quote inside a field is a character", "ab\"c,d\n", {{"ab\"c", "d"}}},
        {"lone CR ends a record", "a\rb,c\r", {{"a"}, {"b", "c"}}},
        {"LF, CRLF and CR mixed", "a\r\nb\rc\n\rd", {{"a"}, {"b"}, {"c"}, {""}, {"d"}}},
        {"CRLF after quoted fields", "\"a\",\"b\"\r\n\"c\"\r\n", {{"a", "b"}, {"c"}}},
        {"CR after a quoted field", "\"a\"\r\"b\"\r", {{"a"}, {"b"}}},
        {"CR and CRLF inside quotes are kept", "\"x\ry\r\nz\"\r", {{"x\ry\r\nz"}}},
        {"byte order mark", "\xEF\xBB\xBFx,y\n", {{"x", "y"}}},
        {"UTF-8 text",
         "gr\xC3\xBC\xC3\x9F"
         "e,\xE2\x82\xAC\n",
         {{"gr\xC3\xBC\xC3\x9F"
           "e",
           "\xE2\x82\xAC"}}},
        {"formula with quotes", "\"=CENTER(\"\"Hi\"\", A1)\"\n", {{"=CENTER(\"Hi\", A1)"}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(parse_csv(c.text), c.rows);
    }
}

TEST(Csv, RefusesWithLineAndColumn)
{
    struct Case {
        std::string text;
        std::string message;
    } cases[] = {
        {"a,\"open\n", "line 1, column 3: quoted field is not closed"},
        {"ok\n\"a\"b,c\n", "line 2, column 4: text after the closing quote"},
        {"a\nb\xFF"
         "c\n",
         "line 2, column 2: invalid UTF-8"},
        {"\xC3\x28\n", "line 1, column 1: invalid UTF-8"},
        {"\xED\xA0\x80\n", "invalid UTF-8"},                // a surrogate
        {"\xC0\xAF\n", "invalid UTF-8"},                    // an overlong form
        {"abc\xE2\x82", "line 1, column 4: invalid UTF-8"}, // cut short at the end
        {std::string("a,b\0c\n", 6), "line 1, column 4: NUL byte"},
        {std::string(32768, 'x'), "field longer than 32767 bytes"},
        {"'" + std::string(32768, 'x'), "line 1, column 32769: field longer than 32767 bytes"},
        {"\"'" + std::string(32768, 'x') + "\"", "field longer than 32767 bytes"},
        {"a\rb\xFF\r", "line 2, column 2: invalid UTF-8"},
        {"x\r\"a\"b", "line 2, column 4: text after the closing quote"},
        {"\"a\rb\"c", "line 2, column 3: text after the closing quote"},
    };
    for (const Case &c : cases) {
        try {
            parse_csv(c.text);
            ADD_FAILURE() << "accepted: " << c.text.substr(0, 40);
        } catch (const zanbok::CsvError &e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
    EXPECT_NO_THROW(parse_csv(std::string(32767, 'x')));
    // The text marker before a text of the longest length, as calc writes it.
    EXPECT_NO_THROW(parse_csv("'" + std::string(32767, 'x') + "," + std::string(32767, 'y')));
    EXPECT_NO_THROW(parse_csv("\"'" + std::string(32767, ',') + "\""));
}

// The limits stop the reading where they are passed, not after the whole text.
TEST(Csv, StopsAtTheFirstLimitPassed)
{
    struct Case {
        const char *what;
        std::string text;
        zanbok::CsvLimits limits;
        std::string message;
    } cases[] = {
        {"rows",
         std::string(2'000'000, '\n'),
         {1'048'576, SIZE_MAX, SIZE_MAX},
         "line 1048577, column 1: more than 1048576 rows"},
        {"rows ended by CR",
         std::string(50, '\r'),
         {10, SIZE_MAX, SIZE_MAX},
         "line 11, column 1: more than 10 rows"},
        {"columns",
         "a,b,c\nd,e,f,g,h\n",
         {SIZE_MAX, 3, SIZE_MAX},
         "line 2, column 7: more than 3 columns"},
        {"cells",
         "a,b\nc,d\ne,f\ng\n",
         {SIZE_MAX, SIZE_MAX, 6},
         "line 4, column 1: more than 6 cells"},
        {"cells of a record wider than those before",
         "a\nb\nc,d,e,f\n",
         {SIZE_MAX, SIZE_MAX, 10},
         "line 3, column 1: more than 10 cells"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        try {
            parse_csv(c.text, c.limits);
            ADD_FAILURE() << "accepted";
        } catch (const zanbok::CsvError &e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
    EXPECT_EQ(parse_csv(std::string(10, '\n'), {10, 1, 10}).size(), 10u) << "limits reached";
    EXPECT_EQ(parse_csv("a,b,c\n", {1, 3, 3}).front().size(), 3u) << "limits reached";
}

TEST(Csv, WritesWhatReadsBack)
{
    std::vector<std::string> fields = {"plain",    "a,b", "say \"hi\"", "two\nlines",
                                       "  padded", "",    "-0",         "old\rbreak"};
    std::string line = zanbok::csv_record(fields);
    EXPECT_EQ(line, "plain,\"a,b\",\"say \"\"hi\"\"\",\"two\nlines\",\"  padded\",,-0,"
                    "\"old\rbreak\"\n");
    EXPECT_EQ(parse_csv(line), CsvRows{fields});

    // A first field that begins with a byte order mark keeps it.
    std::vector<std::string> marked = {"\xEF\xBB\xBFx", "y"};
    EXPECT_EQ(parse_csv(zanbok::csv_record(marked)), CsvRows{marked});
}

} // namespace
