// Reading and writing CSV.
#include "csv.h"

#include <gtest/gtest.h>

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
        {"lone CR inside a field", "a\rb,c\n", {{"a\rb", "c"}}},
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
}

TEST(Csv, WritesWhatReadsBack)
{
    std::vector<std::string> fields = {"plain",    "a,b", "say \"hi\"", "two\nlines",
                                       "  padded", "",    "-0"};
    std::string line = zanbok::csv_record(fields);
    EXPECT_EQ(line, "plain,\"a,b\",\"say \"\"hi\"\"\",\"two\nlines\",\"  padded\",,-0\n");
    EXPECT_EQ(parse_csv(line), CsvRows{fields});
}

} // namespace
