// Random sheets of ZANBOK's functions for comparing ways of computing them:
// numbers, texts and empty cells, formulas that read cells before and after
// their own (so some are computed out of the cells' order and some form
// cycles), ranges with formulas inside, errors and unknown names.
#ifndef ZANBOK_TEST_RANDOM_SHEET_H
#define ZANBOK_TEST_RANDOM_SHEET_H

#include <cstdint>
#include <random>
#include <string>

namespace random_sheet {

inline std::string cell_name(uint32_t row, uint32_t col)
{
    return std::string(1, static_cast<char>('A' + col)) + std::to_string(row + 1);
}

// `rows` rows of `cols` columns (at most 26), from the random start value
// `start`; with `ahead` one formula in `ahead` reads a cell at or after its
// own, 0 for none.
inline std::string make(uint32_t rows, uint32_t cols, uint32_t start, uint32_t ahead)
{
    std::mt19937 random(start);
    auto pick = [&](uint32_t n) { return static_cast<uint32_t>(random() % n); };
    std::string sheet;
    for (uint32_t r = 0; r < rows; r++) {
        for (uint32_t c = 0; c < cols; c++) {
            // A cell near this one: above or to the left, or, now and then,
            // anywhere in the sheet.
            auto near = [&] {
                if (ahead != 0 && pick(ahead) == 0)
                    return cell_name(pick(rows), pick(cols));
                uint32_t row = r - std::min(r, pick(4));
                uint32_t col = row == r ? pick(c + 1) : pick(cols);
                if (row == r && col == c)
                    row = r == 0 ? r : r - 1, col = r == 0 ? 0 : col;
                return cell_name(row, col);
            };
            auto range = [&] {
                uint32_t row = r - std::min(r, pick(6)), col = pick(cols);
                return cell_name(row, col) + ":" +
                       cell_name(row + pick(3), std::min(cols - 1, col + pick(2)));
            };
            std::string field;
            switch (pick(16)) {
            case 0:
                field = "";
                break;
            case 1:
                field = "'text " + std::to_string(pick(100));
                break;
            case 2:
            case 3:
                field = std::to_string(pick(2000)) + "." + std::to_string(pick(100));
                break;
            case 4:
                field = "=C2F(" + near() + ")";
                break;
            case 5:
                field = "=TRUNCATE(" + near() + "*1.15," + std::to_string(pick(5)) + ")";
                break;
            case 6:
                field = "=RADIX(" + near() + "," + std::to_string(2 + pick(15)) + ")";
                break;
            case 7:
                field = "=MEDIAN(" + range() + "," + std::to_string(pick(2)) + ")";
                break;
            case 8:
                field = "=CENTER(\"\"x\"\"," + range() + "," + std::to_string(pick(20)) + ")";
                break;
            case 9:
                field = "=" + near() + "+" + near();
                break;
            case 10:
                field = "=" + near() + "&\"\"-\"\"";
                break;
            case 11:
                field = pick(2) ? "=1/0" : "=NOSUCH(" + near() + ")";
                break;
            case 12:
                field = "=F2C(" + near() + ")/" + near();
                break;
            case 13:
                field = "=" + near();
                break;
            case 14:
                field = "=TRUNCATE(" + near() + ";" + near() + ")";
                break;
            default:
                field = "=K2M(" + near() + ")*2";
                break;
            }
            sheet += (c ? "," : "") + (field.find(',') != std::string::npos || field.find('"') != std::string::npos ? "\"" + field + "\"" : field);
        }
        sheet += "\n";
    }
    return sheet;
}

} // namespace random_sheet

#endif
