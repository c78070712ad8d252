// The part of a Calc call that is ours: the add-in layer converting the
// arguments, answering the module's range reads, calling through libffi and
// copying the result, as the component does for each formula cell. Beside
// the cost per cell that calc_bench.py measures in Calc, it shows how much of
// that is spent outside the module and the add-in layer.
#include "addin/calls.h"

#include <benchmark/benchmark.h>

namespace {

zanbok::AddIn &addin()
{
    static zanbok::AddIn a(ZANBOK_MODULE);
    return a;
}

class Row final : public zanbok::CellRange {
public:
    uint32_t rows() const override { return 1; }
    uint32_t cols() const override { return 3; }
    const zanbok::Value &cell(uint32_t, uint32_t) const override { return value_; }

private:
    zanbok::Value value_ = 1.0;
};

void Call(benchmark::State &state, const char *name, std::vector<zanbok::Argument> args)
{
    uint32_t index = addin().find(name).value();
    for (auto _ : state)
        benchmark::DoNotOptimize(addin().call(index, args));
}

const Row row;
BENCHMARK_CAPTURE(Call, TRUNCATE, "TRUNCATE", {{1.15, nullptr}, {2.0, nullptr}});
BENCHMARK_CAPTURE(Call, C2F, "C2F", {{37.0, nullptr}});
BENCHMARK_CAPTURE(Call, CENTER, "CENTER",
                  {{std::string("Hello"), nullptr}, {zanbok::Empty{}, &row}});

} // namespace

BENCHMARK_MAIN();
