// libFuzzer target: the C interface of the add-in layer (zanbok/addin.h) with
// fuzzed records: any function index, any count, kinds and error codes that do
// not exist, texts with and without bytes, ranges of any shape whose cells are
// again of any kind (ranges too). Every call must give a number, a text or an
// error with a name and a message, the same arguments through
// zanbok_call_numbers (its numbers as columns) the same number, and through
// zanbok_call_read, with each range's cells given by a reader, the same result
// (or the reader's stop).
#include "input.h"
#include "zanbok/addin.h"

#include <bit>
#include <cstdint>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

namespace {

zanbok_module *module()
{
    static zanbok_module *m = zanbok_open(ZANBOK_MODULE_PATH, nullptr, 0); // kept for the run
    FUZZ_CHECK(m != nullptr);
    return m;
}

// Storage that outlives one input's records.
struct Arena {
    std::deque<std::string> texts;
    std::deque<std::vector<zanbok_value>> cells;
};

zanbok_value fuzzed_value(Input &in, Arena &arena, int depth)
{
    zanbok_value v{};
    uint8_t kind = in.u8();
    v.kind = kind % 8 == 7 ? static_cast<int32_t>(in.u32()) : kind % 8 % 6;
    v.error = kind & 0x80 ? static_cast<int32_t>(in.u8()) - 8 : kind % 9;
    switch (v.kind) {
    case ZANBOK_NUMBER:
    case ZANBOK_LOGICAL:
        v.number = kind & 0x40 ? in.f64() : static_cast<int16_t>(in.u16()) / 4.0;
        break;
    case ZANBOK_TEXT:
        if (kind & 0x40) { // no bytes, but maybe a length
            v.length = in.u8() % 3;
        } else {
            arena.texts.push_back(in.bytes(in.u16() % 600));
            v.text = arena.texts.back().data();
            v.length = arena.texts.back().size();
        }
        break;
    case ZANBOK_RANGE: {
        v.rows = in.u8() % 5;
        v.cols = in.u8() % 5;
        if (kind & 0x40) // too large for the module: refused before a cell is read
            v.rows = 65536 + in.u8();
        arena.cells.emplace_back();
        std::vector<zanbok_value> &cells = arena.cells.back();
        size_t n = v.rows > 0xFFFF ? 1 : size_t{v.rows} * v.cols;
        for (size_t i = 0; i < n; i++)
            cells.push_back(depth < 2 ? fuzzed_value(in, arena, depth + 1) : zanbok_value{});
        v.cells = kind & 0x20 || cells.empty() ? nullptr : cells.data();
        break;
    }
    default:
        break;
    }
    return v;
}

void check(const zanbok_result &r)
{
    FUZZ_CHECK(r.message != nullptr);
    if (r.kind == ZANBOK_TEXT) {
        FUZZ_CHECK(r.text != nullptr);
        FUZZ_CHECK(std::strlen(r.text) <= r.length);
        FUZZ_CHECK(r.text[r.length] == '\0');
    } else if (r.kind == ZANBOK_ERROR) {
        FUZZ_CHECK(zanbok_error_name(r.error) != nullptr);
    } else {
        FUZZ_CHECK(r.kind == ZANBOK_NUMBER);
    }
}

// Whether `message` is the one the layer gives for a reader's stop,
// "NAME: argument N: the caller's reader stopped at cell R,C", whole: a text
// argument that a message quotes may hold the same words.
bool told_stop(const std::string &message, const char *name)
{
    auto digits = [&](size_t &at) {
        size_t from = at;
        while (at < message.size() && message[at] >= '0' && message[at] <= '9')
            at++;
        return at > from;
    };
    auto word = [&](size_t &at, const std::string &w) {
        bool same = message.compare(at, w.size(), w) == 0;
        at += w.size();
        return same;
    };
    size_t at = 0;
    return word(at, std::string(name) + ": argument ") && digits(at) &&
           word(at, ": the caller's reader stopped at cell ") && digits(at) && word(at, ",") &&
           digits(at) && at == message.size();
}

// A reader of argument `arg`, a range's own cells, which stops at read
// `stop_at` (never for -1) and keeps the cell it stopped at.
struct CellsReader {
    const zanbok_value *range;
    size_t arg;
    int stop_at;
    int reads = 0;
    bool stopped = false;
    uint32_t row = 0, col = 0;
    static int32_t read(void *context, uint32_t row, uint32_t col, zanbok_value *cell)
    {
        auto *self = static_cast<CellsReader *>(context);
        FUZZ_CHECK(row < self->range->rows && col < self->range->cols);
        FUZZ_CHECK(!self->stopped); // nothing more is read once a reader stops
        if (self->reads++ == self->stop_at) {
            self->stopped = true;
            self->row = row;
            self->col = col;
            return 1;
        }
        *cell = self->range->cells[size_t{row} * self->range->cols + col];
        return 0;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Input in(data, size);
    int32_t count = zanbok_function_count(module());
    uint8_t pick = in.u8();
    int32_t index = pick < 240 ? pick % count : static_cast<int32_t>(in.u32());
    Arena arena;
    std::vector<zanbok_value> args;
    for (uint8_t n = in.u8() % 6; n > 0; n--)
        args.push_back(fuzzed_value(in, arena, 0));

    zanbok_result r{};
    int32_t kind = zanbok_call(module(), index, args.data(), args.size(), &r);
    FUZZ_CHECK(kind == r.kind);
    check(r);
    // Copied: the next call's result takes the place of this one's.
    std::string message = r.message,
                text = r.kind == ZANBOK_TEXT ? std::string(r.text, r.length) : "";

    // The same call with each range read through a reader.
    std::deque<CellsReader> cell_readers;
    std::vector<zanbok_reader> readers(args.size(), zanbok_reader{nullptr, nullptr});
    std::vector<zanbok_value> read_args = args;
    int stop_at = in.u8() % 4 == 0 ? in.u8() % 4 : -1;
    for (size_t i = 0; i < args.size(); i++)
        if (args[i].kind == ZANBOK_RANGE && args[i].cells != nullptr) {
            cell_readers.push_back({&args[i], i, stop_at});
            readers[i] = {&CellsReader::read, &cell_readers.back()};
            read_args[i].kind = ZANBOK_READER;
            read_args[i].cells = nullptr;
        }
    zanbok_result read{};
    FUZZ_CHECK(zanbok_call_read(module(), index, read_args.data(), read_args.size(), readers.data(),
                                &read) == read.kind);
    check(read);
    // A reader that stops ends the call with #VALUE! and says so, where; a
    // call whose readers never stopped says nothing of the kind.
    std::string read_message = read.message;
    const zanbok_function *called = zanbok_function_at(module(), index);
    const CellsReader *stopped = nullptr;
    for (const CellsReader &reader : cell_readers)
        if (reader.stopped)
            stopped = &reader;
    if (stopped) {
        FUZZ_CHECK(called != nullptr && read.kind == ZANBOK_ERROR &&
                   read.error == ZANBOK_ERR_VALUE);
        FUZZ_CHECK(read_message ==
                   std::string(called->name) + ": argument " + std::to_string(stopped->arg + 1) +
                       ": the caller's reader stopped at cell " + std::to_string(stopped->row + 1) +
                       "," + std::to_string(stopped->col + 1));
    } else {
        FUZZ_CHECK(!(called != nullptr && told_stop(read_message, called->name)));
    }
    // A cell's fault refuses a range of cells at once, and a read one only when read.
    if (!stopped && message.find("of the range:") == std::string::npos &&
        read_message.find("of the range:") == std::string::npos) {
        FUZZ_CHECK(read.kind == r.kind && read.error == r.error);
        if (r.kind == ZANBOK_NUMBER)
            FUZZ_CHECK(std::bit_cast<uint64_t>(read.number) == std::bit_cast<uint64_t>(r.number));
        if (r.kind == ZANBOK_TEXT)
            FUZZ_CHECK(std::string(read.text, read.length) == text);
    }

    // The same call as a column of one element, its numbers read as columns.
    std::vector<zanbok_column> columns;
    for (const zanbok_value &v : args)
        columns.push_back(v.kind == ZANBOK_NUMBER ? zanbok_column{&v.number, 0, nullptr}
                                                  : zanbok_column{nullptr, 0, &v});
    double out = 0;
    int32_t error = 0;
    int64_t failed =
        zanbok_call_numbers(module(), index, columns.data(), columns.size(), 1, &out, &error);
    if (index < 0 || index >= count) {
        FUZZ_CHECK(failed == -1);
    } else if (r.kind == ZANBOK_NUMBER) {
        FUZZ_CHECK(failed == 0 &&
                   std::bit_cast<uint64_t>(out) == std::bit_cast<uint64_t>(r.number));
    } else {
        FUZZ_CHECK(failed == 1 && error == (r.kind == ZANBOK_ERROR ? r.error : ZANBOK_ERR_VALUE));
    }
    return 0;
}
