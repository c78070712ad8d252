// A sheet computed on several threads, each with a copy of the module of its
// own, must be the sheet one thread computes: every cell's value bit for bit,
// the error cells and their reasons, the texts' total, and the reports of bad
// result texts in their order.
#include "file_text.h"
#include "module_copies.h"
#include "random_sheet.h"
#include "sheet.h"

#include <gtest/gtest.h>

#include <bit>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

namespace {

using namespace zanbok;

// Everything a computed sheet shows, as text.
struct Seen {
    std::string cells, reasons, reports;
    bool operator==(const Seen &) const = default;
};

std::string bits_of(const Value &v)
{
    if (const double *n = std::get_if<double>(&v))
        return std::to_string(std::bit_cast<uint64_t>(*n));
    return to_text(v);
}

// Copies of a module loaded once for all the sheets: the C library's static
// TLS, which every copy takes some of, is not given back when one is
// unloaded, so a process loads only so many in all.
std::span<AddIn *const> extra_copies(const std::string &module, std::size_t count)
{
    static std::map<std::string, std::vector<std::unique_ptr<AddIn>>> loaded;
    static std::map<std::string, std::vector<AddIn *>> pointers;
    auto &own = loaded[module];
    while (own.size() < count) {
        own.push_back(std::make_unique<AddIn>(module, AddInOptions{.own_copy = true}));
        pointers[module].push_back(own.back().get());
    }
    return std::span(pointers[module]).first(count);
}

// The sheet computed by `first` and `extra` copies, each on a thread.
Seen compute(const std::string &csv, const std::string &module, std::size_t extra)
{
    Seen seen;
    AddIn first(module);
    first.set_reporter([&](const std::string &m) { seen.reports += m + "\n"; });
    std::vector<AddIn *> copies{&first};
    for (AddIn *copy : extra_copies(module, extra))
        copies.push_back(copy);
    Sheet sheet(read_csv(csv));
    sheet.compute(copies);
    for (uint32_t r = 0; r < sheet.rows(); r++)
        for (uint32_t c = 0; c < sheet.cols(); c++)
            seen.cells += bits_of(sheet.value_at(r, c)) + (c + 1 < sheet.cols() ? "," : "\n");
    ErrorCells errors = sheet.error_cells(SIZE_MAX);
    for (std::size_t k = 0; k < error_kind_count; k++)
        seen.reasons += std::to_string(errors.count[k]) + " ";
    // Asked of the first copy, as the command asks after computing.
    for (auto [row, col] : errors.first)
        seen.reasons += "\n" + random_sheet::cell_name(row, col) + ": " +
                        sheet.error_reason(first, row, col);
    seen.reasons += "\ntexts: " + std::to_string(sheet.text_bytes());
    return seen;
}

TEST(Threads, ComputeWhatOneThreadComputes)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer's runtime cannot be loaded a second time, so no copy loads";
#endif
    struct Case {
        std::string what, csv, module = ZANBOK_MODULE_PATH;
    };
    std::vector<Case> cases;
    for (const char *name : {"functions", "formulas", "ranges", "conventions"})
        cases.push_back({name, file_text(std::string(TEST_DATA_DIR) + "/" + name + ".csv")});
    cases.push_back({"in the cells' order", random_sheet::make(400, 8, 1, 0)});
    cases.push_back({"reading ahead, with cycles", random_sheet::make(400, 8, 2, 12)});
    cases.push_back({"mostly ahead", random_sheet::make(120, 5, 3, 2)});
    cases.push_back({"a chain down a column",
                     [] {
                         std::string s = "1\n";
                         for (int r = 2; r <= 500; r++)
                             s += "=C2F(A" + std::to_string(r - 1) + ")/2\n";
                         return s;
                     }()});
    // Bad result texts, each function's first in a different place of the
    // order, some read ahead.
    std::string bad;
    for (int r = 1; r <= 300; r++) {
        std::string next = std::to_string(r + 1);
        bad += r % 97 == 0   ? "=NOTUTF8(" + std::to_string(r % 5) + "),=A" + next + "\n"
               : r % 41 == 0 ? "=NULLTEXT(),=GOOD()\n"
               : r % 13 == 0 ? "=GOOD(),=UNMAPPED()\n"
                             : "=GOOD(),=LONGTEXT()\n";
    }
    cases.push_back({"bad result texts", bad, std::string(FIXTURE_DIR) + "/bad_results.so"});

    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Seen one = compute(c.csv, c.module, 0);
        for (std::size_t extra : {1, 3}) {
            SCOPED_TRACE(extra + 1);
            Seen many = compute(c.csv, c.module, extra);
            EXPECT_EQ(many.cells, one.cells);
            EXPECT_EQ(many.reasons, one.reasons);
            EXPECT_EQ(many.reports, one.reports);
        }
    }
}

// A module that refuses a second copy is computed on one thread.
TEST(ModuleCopies, OneOfAModuleThatLoadsOnlyOnce)
{
    std::string path = std::string(FIXTURE_DIR) + "/fixture_once.so";
    AddIn first(path);
    std::string told;
    ModuleCopies copies(first, path, 4, [&](const std::string &why) { told += why; });
    EXPECT_EQ(copies.all().size(), 1u);
    EXPECT_NE(told.find("the module cannot be loaded more than once ("), std::string::npos) << told;
#if !defined(__SANITIZE_ADDRESS__)
    EXPECT_NE(told.find("its load entry failed"), std::string::npos) << told;
#endif
    EXPECT_TRUE(told.ends_with("; computing on 1 thread")) << told;
}

} // namespace
