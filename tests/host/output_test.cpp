// The csv output of a large sheet, formatted in blocks on several threads or
// row by row for a sheet of long texts, is the same as its rows written one
// at a time.
#include "eval_helper.h"
#include "csv_writer.h"

#include <gtest/gtest.h>

namespace {

using namespace zanbok;

std::string rows_one_at_a_time(const Rows &rows)
{
    std::string out;
    for (const auto &row : rows) {
        Sheet one(Rows{row});
        one.compute(zanbok_addin());
        out += sheet_csv(one);
    }
    return out;
}

TEST(Output, CsvOfALargeSheetIsItsRowsInOrder)
{
    const std::string long_text(32000, 'y');
    struct Case {
        const char *what;
        std::size_t rows;
        bool long_texts;
    } cases[] = {
        {"blocks of rows on threads", 20000, false},
        {"row by row, past the texts a block may hold", 600, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Rows rows;
        for (std::size_t r = 0; r < c.rows; r++) {
            std::string n = std::to_string(r);
            rows.push_back({"=" + n + "*1.5", "=RADIX(" + n + ",16)", "a,\"b\" " + n, "=\"=\"&" + n,
                            c.long_texts ? long_text : n});
        }
        Sheet sheet(rows);
        sheet.compute(zanbok_addin());
        EXPECT_EQ(sheet_csv(sheet), rows_one_at_a_time(rows));
    }
}

// Cells are formatted a block of bytes at a time: fields of every size about
// the block's, quoted or not, before and after its end, read back as they were.
TEST(Output, FieldsOfEverySizeAboutABlockReadBack)
{
    Rows rows;
    for (std::size_t size : {8190u, 8191u, 8192u, 16379u, 16383u, 16384u, 16385u, 32767u}) {
        std::string plain(size, 'p'), quoted(size, 'q');
        quoted[size / 2] = '"';
        quoted[size - 1] = ',';
        rows.push_back({plain, "1", quoted, "=1/4", "x"});
        rows.push_back({std::string(size / 3, '"'), "=\"a\"\"b\"", "-5"});
    }
    Sheet sheet(rows);
    sheet.compute(zanbok_addin());
    const std::string csv = sheet_csv(sheet);
    CsvRows back = parse_csv(csv);
    ASSERT_EQ(back.size(), rows.size());
    for (std::size_t r = 0; r < rows.size(); r++) {
        SCOPED_TRACE(r);
        ASSERT_EQ(back[r].size(), sheet.cols());
        for (std::size_t c = 0; c < sheet.cols(); c++) {
            std::string want = c < rows[r].size() ? rows[r][c] : "";
            if (sheet.is_formula(r, c))
                want = to_text(sheet.value_at(r, c));
            EXPECT_EQ(back[r][c], want) << c;
        }
    }
}

} // namespace
