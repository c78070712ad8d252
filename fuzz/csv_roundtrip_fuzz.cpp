// libFuzzer target: a CSV sheet computed and written as `calc` writes it, then
// read back. The output holds no formulas and gives the same cells: the same
// text, number, logical or error name in every cell, except that a text which
// reads as a number or a logical may come back as that number or logical.
// First, the text read in parts of a few sizes gives the same table or the
// same error as read whole.
#include "addin/calls.h"
#include "csv.h"
#include "input.h"
#include "csv_writer.h"
#include "sheet.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

using namespace zanbok;

namespace {

const Value empty_value = Empty{};

const Value &cell(const Sheet &sheet, uint32_t r, uint32_t c)
{
    return r < sheet.rows() && c < sheet.cols() ? sheet.value_at(r, c) : empty_value;
}

bool same_cell(const Value &before, const Value &after)
{
    if (const std::string *text = std::get_if<std::string>(&before)) {
        if (text->empty())
            return std::holds_alternative<Empty>(after) || after == before;
        if (auto n = parse_number(*text); n && std::holds_alternative<double>(after))
            return *n == std::get<double>(after);
        if (auto b = parse_logical(*text); b && std::holds_alternative<bool>(after))
            return std::get<bool>(after) == *b;
        return after == before;
    }
    if (const bool *b = std::get_if<bool>(&before))
        return after == Value{*b};
    if (const Error *error = std::get_if<Error>(&before))
        return after == Value{std::string(error_name(error->kind))};
    if (const double *n = std::get_if<double>(&before)) {
        const double *m = std::get_if<double>(&after);
        return m != nullptr && *n == *m; // the sheet shows -0 as 0
    }
    return std::holds_alternative<Empty>(after) || after == Value{std::string()};
}

// The table or the error as one text, to compare readings.
std::string reading(std::string_view text, const CsvLimits &limits, std::size_t part_bytes)
{
    try {
        CsvTable table = detail::read_csv_in_parts(text, limits, part_bytes, 1);
        std::string out = table.chars;
        for (uint32_t end : table.field_end)
            out += "," + std::to_string(end);
        for (uint32_t end : table.record_end)
            out += ";" + std::to_string(end);
        return out;
    } catch (const CsvError &e) {
        return std::string("error: ") + e.what();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static AddIn addin(ZANBOK_MODULE_PATH);
    std::string_view text(reinterpret_cast<const char *>(data), size);
    for (const CsvLimits &limits : {CsvLimits{}, CsvLimits{8, 4, 20}}) {
        std::string whole = reading(text, limits, SIZE_MAX);
        for (std::size_t part_bytes : {std::size_t{1}, std::size_t{3}, 1 + size % 29, size / 4 + 1})
            FUZZ_CHECK(reading(text, limits, part_bytes) == whole);
    }

    std::string written;
    std::optional<Sheet> computed;
    try {
        computed.emplace(parse_csv(text));
        computed->compute(addin);
        written = sheet_csv(*computed);
    } catch (const std::runtime_error &) {
        return 0; // input the host refuses is the sheet fuzz target's concern
    }

    Sheet back(parse_csv(written)); // what calc wrote, it must read
    back.compute(addin);
    FUZZ_CHECK(back.formula_count() == 0);
    uint32_t rows = std::max(computed->rows(), back.rows());
    uint32_t cols = std::max(computed->cols(), back.cols());
    for (uint32_t r = 0; r < rows; r++)
        for (uint32_t c = 0; c < cols; c++)
            if (!same_cell(cell(*computed, r, c), cell(back, r, c))) {
                const Value &before = cell(*computed, r, c), &after = cell(back, r, c);
                std::fprintf(
                    stderr,
                    "cell row %u column %u: '%s' (kind %zu) reads back as '%s' (kind %zu)\n", r + 1,
                    c + 1, to_text(before).c_str(), before.index(), to_text(after).c_str(),
                    after.index());
                FUZZ_CHECK(!"a cell changed on the way through CSV");
            }
    FUZZ_CHECK(sheet_csv(back) == written || back.rows() != computed->rows());
    return 0;
}
