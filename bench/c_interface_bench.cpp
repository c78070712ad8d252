// The cost of a call through the add-in layer's C interface (libzanbok.so),
// as a host in another language pays it: checking the records, building the
// layer's arguments, the lock, the call through libffi and the result's copy.
// And the cost per element of zanbok_call_numbers over a column of 10^6.
#include "zanbok/addin.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

zanbok_module *module()
{
    static zanbok_module *m = zanbok_open(ZANBOK_MODULE_PATH, nullptr, 0);
    return m;
}

zanbok_value number(double n) { return {ZANBOK_NUMBER, 0, n, nullptr, 0, 0, 0, nullptr}; }

void Call(benchmark::State &state, const char *name, std::vector<zanbok_value> args)
{
    int32_t index = zanbok_find(module(), name);
    zanbok_result r{};
    for (auto _ : state) {
        zanbok_call(module(), index, args.data(), args.size(), &r);
        benchmark::DoNotOptimize(r);
    }
}

const zanbok_value row[3] = {number(1), number(2), number(3)};
const zanbok_value column[5] = {number(1), number(2), number(3), number(4), number(5)};
BENCHMARK_CAPTURE(Call, TRUNCATE, "TRUNCATE", {number(1.15), number(2)});
BENCHMARK_CAPTURE(Call, C2F, "C2F", {number(37)});
BENCHMARK_CAPTURE(Call, RADIX, "RADIX", {number(-1), number(16)});
BENCHMARK_CAPTURE(Call, MEDIAN, "MEDIAN",
                  {{ZANBOK_RANGE, 0, 0, nullptr, 0, 5, 1, column}, number(0)});
BENCHMARK_CAPTURE(Call, CENTER, "CENTER",
                  {{ZANBOK_TEXT, 0, 0, "Hello", 5, 0, 0, nullptr},
                   {ZANBOK_RANGE, 0, 0, nullptr, 0, 1, 3, row}});

// Per element: the time of one call over 10^6 numbers, divided.
void Column(benchmark::State &state, const char *name)
{
    constexpr size_t n = 1000000;
    std::vector<double> in(n), out(n);
    for (size_t i = 0; i < n; i++)
        in[i] = static_cast<double>(i) / 7;
    zanbok_value places = number(2);
    zanbok_column columns[] = {{in.data(), sizeof(double), nullptr}, {nullptr, 0, &places}};
    int32_t index = zanbok_find(module(), name);
    size_t argc = zanbok_function_at(module(), index)->argc;
    for (auto _ : state)
        benchmark::DoNotOptimize(
            zanbok_call_numbers(module(), index, columns, argc, n, out.data(), nullptr));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * n));
}
BENCHMARK_CAPTURE(Column, C2F, "C2F")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Column, TRUNCATE, "TRUNCATE")->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
