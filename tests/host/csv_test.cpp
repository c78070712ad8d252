// Reading and writing CSV.
#include "csv.h"
#include "csv_writer.h"
#include "sheet_input.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <variant>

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

// Output is written with the line end of the first record, not that of a line
// break inside one of its quoted fields.
TEST(Csv, FormTakesTheFirstRecordsOwnLineEnd)
{
    struct Case {
        std::string text;
        char separator;
        bool crlf;
    } cases[] = {
        {"", ',', false},
        {"a\r\nb\n", ',', true},
        {"a\rb\r\n", ',', false}, // a lone CR ends the first record
        {"x,\"a\r\nb\"\n1,2\n", ',', false},
        {"x,\"a\nb\"\r\n1,2\n", ',', true},
        {"\xEF\xBB\xBF\"x\"\"\n\"\r\n", ',', true}, // a quote, then a break, inside quotes
        {"ab\"c,d\r\n", ',', true},                 // a stray quote inside a field is a character
        {"\"a;\n\";b\r\n", ';', true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        zanbok::CsvLimits limits;
        limits.separator = c.separator;
        EXPECT_EQ(zanbok::read_csv(c.text, limits).form.crlf, c.crlf);
    }
}

// The text is searched several bytes at a time: a separator, a line end, a
// quote or a bad byte is found wherever it stands in them.
TEST(Csv, FindsEachByteWhereverItStands)
{
    for (std::size_t k = 0; k < 40; k++) {
        SCOPED_TRACE(k);
        std::string a(k, 'a');
        EXPECT_EQ(parse_csv(a + ",b"), (CsvRows{{a, "b"}}));
        EXPECT_EQ(parse_csv(a + "\nb"), (CsvRows{{a}, {"b"}}));
        EXPECT_EQ(parse_csv(a + "\rb"), (CsvRows{{a}, {"b"}}));
        EXPECT_EQ(parse_csv(a + "\r\nb"), (CsvRows{{a}, {"b"}}));
        EXPECT_EQ(parse_csv("\"" + a + "\"\"" + a + ",\n\",b"),
                  (CsvRows{{a + "\"" + a + ",\n", "b"}}));
        EXPECT_EQ(zanbok::invalid_utf8_at(a + "\xFF" + a), k);
        EXPECT_EQ(zanbok::invalid_utf8_at(a + "\xC3\xBC" + a), std::string_view::npos);
    }
}

TEST(Csv, RefusesWithLineAndColumn)
{
    struct Case {
        std::string text;
        std::string message;
    } cases[] = {
        {"a,\"open\n", "line 1, character 3: quoted field is not closed"},
        {"ok\n\"a\"b,c\n", "line 2, character 4: text after the closing quote"},
        {"a\nb\xFF"
         "c\n",
         "line 2, character 2: invalid UTF-8"},
        {"\xC3\x28\n", "line 1, character 1: invalid UTF-8"},
        {"\xED\xA0\x80\n", "invalid UTF-8"},                // a surrogate
        {"\xC0\xAF\n", "invalid UTF-8"},                    // an overlong form
        {"abc\xE2\x82", "line 1, character 4: invalid UTF-8"}, // cut short at the end
        {std::string("a,b\0c\n", 6), "line 1, character 4: NUL byte"},
        {std::string(32768, 'x'), "field longer than 32767 bytes"},
        {"'" + std::string(32768, 'x'), "line 1, character 32769: field longer than 32767 bytes"},
        {"\"'" + std::string(32768, 'x') + "\"", "field longer than 32767 bytes"},
        {"a\rb\xFF\r", "line 2, character 2: invalid UTF-8"},
        {"x\r\"a\"b", "line 2, character 4: text after the closing quote"},
        {"\"a\rb\"c", "line 2, character 3: text after the closing quote"},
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
         "line 1048577, character 1: more than 1048576 rows"},
        {"rows ended by CR",
         std::string(50, '\r'),
         {10, SIZE_MAX, SIZE_MAX},
         "line 11, character 1: more than 10 rows"},
        {"columns",
         "a,b,c\nd,e,f,g,h\n",
         {SIZE_MAX, 3, SIZE_MAX},
         "line 2, character 7: more than 3 columns"},
        {"columns, the one too many a quoted field over two lines",
         "a,b,\"x\r\ny\"\n",
         {SIZE_MAX, 2, SIZE_MAX},
         "line 1, character 5: more than 2 columns"},
        {"cells",
         "a,b\nc,d\ne,f\ng\n",
         {SIZE_MAX, SIZE_MAX, 6},
         "line 4, character 1: more than 6 cells"},
        {"cells of a record wider than those before",
         "a\nb\nc,d,e,f\n",
         {SIZE_MAX, SIZE_MAX, 10},
         "line 3, character 1: more than 10 cells"},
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

// A reading as a value to compare: the table, or the message of its error.
using Reading = std::variant<std::string, std::vector<std::string>>;

// With `in_place`, the fields are joined into a copy of the text's own buffer.
Reading read_in_parts(const std::string &text, const zanbok::CsvLimits &limits,
                      std::size_t part_bytes, std::size_t threads, bool *joined = nullptr,
                      bool in_place = false)
{
    try {
        std::string room = text;
        zanbok::CsvTable table = zanbok::detail::read_csv_in_parts(
            room, limits, part_bytes, threads, joined, in_place ? &room : nullptr);
        std::vector<std::string> cells;
        uint32_t field = 0;
        for (uint32_t end : table.record_end) {
            for (; field < end; field++)
                cells.emplace_back(table.field(field));
            cells.emplace_back("<end of record>");
        }
        EXPECT_EQ(field, table.field_end.size());
        EXPECT_EQ(table.field_end.empty() ? 0 : table.field_end.back(), table.chars.size());
        return cells;
    } catch (const zanbok::CsvError &e) {
        return std::string(e.what());
    }
}

// A text read in parts of any size gives what it gives read whole: the same
// fields or the same first error; with `joined`, from the parts themselves.
void expect_same_in_parts(const std::string &text, const zanbok::CsvLimits &limits,
                          std::initializer_list<std::size_t> part_sizes, std::size_t threads,
                          bool joined = false)
{
    Reading whole = read_in_parts(text, limits, SIZE_MAX, 1);
    std::size_t body = text.size() - (text.starts_with("\xEF\xBB\xBF") ? 3 : 0);
    for (std::size_t part_bytes : part_sizes) {
        SCOPED_TRACE("parts of " + std::to_string(part_bytes) + " bytes");
        bool was_joined = false;
        EXPECT_EQ(read_in_parts(text, limits, part_bytes, threads, &was_joined), whole);
        EXPECT_EQ(read_in_parts(text, limits, part_bytes, threads, nullptr, true), whole)
            << "joined into the text's buffer";
        if (joined && body > part_bytes) { // more than one part
            EXPECT_TRUE(was_joined) << "read again as a whole";
        }
    }
}

TEST(Csv, ReadsTheSameInParts)
{
    const std::string rows = "1,2,3\n4,5,6\n7,8,9\n10,11,12\n";
    struct Case {
        const char *what;
        std::string text;
        zanbok::CsvLimits limits;
        bool joined = false; // in parts of every size, without reading it again
    } cases[] = {
        {"plain records", rows, {}, true},
        {"quoted separators and breaks across parts",
         "\"a,b\",\"x\ny\nz\",c\n\"\n\",\"\r\n\"\n,\"\"\n",
         {},
         true},
        {"doubled quotes", "\"\"\"\"\"\",\"q\"\"\n\"\"q\",\"\"\"\"\n\"\"\"a\"\"\"\n", {}, true},
        {"a quote inside an unquoted field", "ab\"c,d\ne,f\"\ng\n\"h\"\n5'11\",x\ny\n", {}},
        {"quotes inside unquoted fields that look like a quoted field",
         "a\"b,\"c\nd\",e\nf\"\n",
         {}},
        {"CRLF", "a,b\r\nc,d\r\n\r\ne\r\n", {}, true},
        {"lone CR and mixed line ends", "a\rb,c\r\r\nd\n\re\r\"f\r\"\rg", {}, true},
        {"a record that spans many parts", "x," + std::string(300, 'y') + ",z\nw\n", {}, true},
        {"quoted field that spans many parts",
         "a\n\"" + std::string(100, ',') + "\n" + std::string(100, '\n') + "\"\nb\n",
         {},
         true},
        {"multi-byte characters",
         "\xE2\x82\xAC,gr\xC3\xBC\xC3\x9F"
         "e\n\xF0\x9F\x98\x80\xF0\x9F\x98\x80,\"\xE2\x82\xAC\n\"\n",
         {},
         true},
        {"byte order mark",
         "\xEF\xBB\xBF"
         "a,b\nc\n",
         {},
         true},
        {"byte order mark only", "\xEF\xBB\xBF", {}},
        {"trailing comma at the end", "a,b\nc,", {}, true},
        {"no line end at the end", "a,b\nc,\"d\"", {}, true},
        {"blank lines", "\n\n\na\n\n", {}, true},
        {"text marker at the longest length",
         "a\n'" + std::string(32767, 'x') + "," + std::string(32767, 'y') + "\n",
         {},
         true},
        {"invalid UTF-8 in a later part",
         rows + rows +
             "b\xFF"
             "c\n",
         {}},
        {"cut-off character at the end", rows + "\xE2\x82", {}},
        {"a continuation byte where a character starts", rows + "\x82\x82\x82\x82\n", {}},
        {"NUL in a later part", rows + rows + std::string("a\0b\n", 4), {}},
        {"invalid UTF-8 after a NUL", rows + std::string("\0", 1) + rows + "\xC0\xAF", {}},
        {"text after a closing quote in a later part", rows + rows + "\"a\"b,c\n", {}},
        {"unclosed quote in a later part", rows + rows + "a,\"bc\nd\n", {}},
        {"field too long in a later part", rows + std::string(32768, 'x') + "\n", {}},
        {"marked field too long in a later part", rows + "'" + std::string(32768, 'x') + "\n", {}},
        {"rows limit passed in a later part", rows + rows + rows, {11, SIZE_MAX, SIZE_MAX}},
        {"rows limit reached", rows + rows + rows, {12, SIZE_MAX, SIZE_MAX}, true},
        {"columns limit passed in a later part",
         rows + rows + "1,2,3,4\n",
         {SIZE_MAX, 3, SIZE_MAX}},
        {"cells limit passed by a wider record",
         rows + rows + "1,2,3,4\n",
         {SIZE_MAX, SIZE_MAX, 35}},
        {"cells limit reached", rows + rows + "1,2,3,4\n", {SIZE_MAX, SIZE_MAX, 36}, true},
        {"an error before the limit", rows + "\"a\"b\n" + rows, {2, SIZE_MAX, SIZE_MAX}},
        {"the limit before an error", rows + rows + "\"a\"b\n", {2, SIZE_MAX, SIZE_MAX}},
        {"many rows past the limit", std::string(60000, '\n'), {10000, SIZE_MAX, SIZE_MAX}},
        {"many rows up to the limits", std::string(20000, '\n'), {20000, SIZE_MAX, 20000}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::size_t size = c.text.size();
        expect_same_in_parts(c.text, c.limits,
                             {1, 2, 3, 4, 5, 7, 16, size / 8 + 1, size / 3 + 1, size / 2 + 1}, 1,
                             c.joined);
        expect_same_in_parts(c.text, c.limits, {size / 5 + 1}, 3, c.joined);
    }
}

TEST(Csv, ReadsRandomTextsTheSameInParts)
{
    // Pieces that make records, fields, quoted fields, broken ones and
    // characters of several bytes.
    const std::string pieces[] = {"a",
                                  "bc",
                                  ",",
                                  "\"",
                                  "\"\"",
                                  "\n",
                                  "\r",
                                  "\r\n",
                                  "'",
                                  " ",
                                  "\xC3\xBC",
                                  "\xE2\x82\xAC",
                                  "\xF0\x9F\x98\x80",
                                  "\xBC",
                                  std::string("\0", 1)};
    std::mt19937 random(20261222);
    for (int n = 0; n < 3000; n++) {
        std::string text;
        std::size_t length = random() % 40;
        for (std::size_t i = 0; i < length; i++) {
            std::size_t piece = random() % std::size(pieces);
            // Seldom the pieces that make the text invalid.
            if (piece >= std::size(pieces) - 2 && random() % 8 != 0)
                piece = random() % 8;
            text += pieces[piece];
        }
        zanbok::CsvLimits limits;
        if (n % 4 == 0)
            limits = {random() % 8 + 1, random() % 4 + 1, random() % 16 + 1};
        SCOPED_TRACE(testing::PrintToString(text));
        expect_same_in_parts(text, limits, {1, 2, 3, 5, 8}, 1);
    }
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

namespace {

// A sheet's text as read_input gives it: a large file is read in parts at
// once, each part landing at its own place, and standard input from where it
// stands, whatever its size.
TEST(ReadInput, GivesEveryByteInPlace)
{
    namespace fs = std::filesystem;
    std::string dir = (fs::temp_directory_path() / "zanbok-read-XXXXXX").string();
    ASSERT_NE(mkdtemp(dir.data()), nullptr);
    struct Removed {
        std::string dir;
        ~Removed()
        {
            std::error_code ec;
            fs::remove_all(dir, ec);
        }
    } removed{dir};
    std::mt19937_64 random(7);
    // Sizes about a part's smallest, several parts' and odd, so that the
    // parts end inside a read.
    for (std::size_t size : {std::size_t{1000}, (std::size_t{16} << 20) - 1, std::size_t{16} << 20,
                             (std::size_t{77} << 20) + 12345}) {
        std::string text(size, '\0');
        for (char &c : text)
            c = static_cast<char>('a' + random() % 26);
        const std::string path = dir + "/sheet.csv";
        {
            std::ofstream out(path, std::ios::binary);
            out << text;
        }
        EXPECT_TRUE(zanbok::read_input(path) == text) << size;
        // Standard input that a reader before has taken some bytes of.
        for (off_t skipped : {off_t{0}, off_t{555}}) {
            int fd = open(path.c_str(), O_RDONLY);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(lseek(fd, skipped, SEEK_SET), skipped);
            int saved = dup(STDIN_FILENO);
            ASSERT_GE(dup2(fd, STDIN_FILENO), 0);
            std::string read = zanbok::read_input("-");
            dup2(saved, STDIN_FILENO);
            close(saved);
            close(fd);
            EXPECT_TRUE(read == std::string_view(text).substr(static_cast<std::size_t>(skipped)))
                << size << " from " << skipped;
        }
    }
}

} // namespace
