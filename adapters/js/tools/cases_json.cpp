// Writes the shared case tables (tests/support/function_cases.h) as JSON for
// the JavaScript tests, which call ZANBOK.wasm with them in Node and in
// Chromium. Doubles are written as the hex digits of their bits, so that
// negative zeros, infinities and NaNs arrive exactly.
//
//   zanbok_js_cases > cases.json
#include "function_cases.h"

#include <nlohmann/json.hpp>

#include <bit>
#include <cstdio>
#include <iostream>

using nlohmann::ordered_json;

namespace {

std::string hex(double v)
{
    char buf[20];
    std::snprintf(buf, sizeof buf, "%016llx",
                  static_cast<unsigned long long>(std::bit_cast<uint64_t>(v)));
    return buf;
}

const char *kind_name(qpw::CellValue::Kind kind)
{
    switch (kind) {
    case qpw::CellValue::Kind::Empty:
        return "empty";
    case qpw::CellValue::Kind::Number:
        return "number";
    case qpw::CellValue::Kind::Text:
        return "text";
    case qpw::CellValue::Kind::Error:
        return "error";
    }
    return "empty";
}

ordered_json range_of(const qpw::Range &range)
{
    ordered_json cells = ordered_json::array();
    for (uint32_t r = 0; r < range.rows; r++)
        for (uint32_t c = 0; c < range.cols; c++) {
            qpw::CellValue v = range.cell(r, c);
            cells.push_back({{"kind", kind_name(v.kind)}, {"number", hex(v.number)}});
        }
    return {{"rows", range.rows}, {"cols", range.cols}, {"cells", cells}};
}

ordered_json args_of(const std::vector<qpw::OptArg> &list)
{
    ordered_json out = ordered_json::array();
    for (const qpw::OptArg &a : list) {
        if (a.type == OptValueTypeNumber)
            out.push_back({{"type", "number"}, {"number", hex(a.number)}});
        else if (a.type == OptValueTypeString)
            out.push_back({{"type", "text"}, {"text", a.text}});
        else
            out.push_back({{"type", "range"}, {"range", range_of(a.range)}});
    }
    return out;
}

ordered_json journal_of(const std::vector<qpw::JournalEntry> &calls)
{
    ordered_json out = ordered_json::array();
    for (const qpw::JournalEntry &e : calls)
        out.push_back({{"op", e.op}, {"args", e.args}});
    return out;
}

} // namespace

int main()
{
    ordered_json all;
    all["prototypes"] = cases::prototypes;
    for (const auto &c : cases::truncate)
        all["truncate"].push_back(
            {{"number", hex(c.number)}, {"prec", c.prec}, {"expected", hex(c.expected)}});
    for (const auto &c : cases::conversions)
        all["conversions"].push_back({{"name", c.name},
                                      {"argument", hex(c.argument)},
                                      {"expected", hex(cut_decimal(c.expected))}});
    for (const auto &c : cases::conversions_of_zero)
        all["conversionsOfZero"].push_back({{"name", c.name}, {"expected", hex(c.expected)}});
    for (const auto &c : cases::radix)
        all["radix"].push_back(
            {{"value", c.in_val}, {"radix", c.radix}, {"expected", c.expected}});
    for (const auto &c : cases::median())
        all["median"].push_back({{"what", c.what},
                                 {"range", range_of(c.range)},
                                 {"order", c.order},
                                 {"expected", hex(c.expected)},
                                 {"calls", journal_of(c.calls)}});
    for (const auto *table : {&cases::center_texts(), &cases::center_errors()})
        for (const auto &c : *table)
            all["center"].push_back(
                {{"what", c.what}, {"args", args_of(c.args)}, {"expected", c.expected}});
    for (const auto &c : cases::center_calls())
        all["centerCalls"].push_back(
            {{"what", c.what}, {"args", args_of(c.args)}, {"calls", c.calls}});
    std::cout << all.dump() << "\n";
    return std::cout ? 0 : 1;
}
