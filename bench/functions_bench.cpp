// Calls of the module's functions through the loaded ZANBOK.so, as a host
// makes them.
#include "loader.h"
#include "qpw_standin.h"

#include <benchmark/benchmark.h>

#include <map>
#include <string>

namespace {

zanbok::Module &module()
{
    static zanbok::Module m(ZANBOK_MODULE_PATH);
    return m;
}

FarProc entry(const std::string &name)
{
    for (const SelfDefStructure *e = module().directory(0); e->ProcPrototype; e++)
        if (std::string(e->ProcPrototype).find(" " + name + "(") != std::string::npos)
            return e->ProcLocation;
    return nullptr;
}

void Truncate(benchmark::State &state)
{
    auto f = reinterpret_cast<double (*)(double, zint)>(entry("TRUNCATE"));
    auto prec = static_cast<zint>(state.range(0));
    double x = 1.15;
    for (auto _ : state) {
        benchmark::DoNotOptimize(f(x, prec));
        x += 1e-9;
    }
}
BENCHMARK(Truncate)->Arg(2)->Arg(22)->Arg(308);

void Conversion(benchmark::State &state)
{
    auto f = reinterpret_cast<double (*)(double)>(entry("M2K"));
    double x = 100;
    for (auto _ : state) {
        benchmark::DoNotOptimize(f(x));
        x += 1e-9;
    }
}
BENCHMARK(Conversion);

void Radix(benchmark::State &state)
{
    auto f = reinterpret_cast<const char *(*)(zint, zint)>(entry("RADIX"));
    zint v = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(f(v++, static_cast<zint>(state.range(0))));
}
BENCHMARK(Radix)->Arg(2)->Arg(10)->Arg(36);

void Median(benchmark::State &state)
{
    auto f = reinterpret_cast<double (*)(RefHandle, zint)>(entry("MEDIAN"));
    qpw::Range column{static_cast<uint32_t>(state.range(0)), 1,
                      [](uint32_t r, uint32_t) { return qpw::CellValue::of(r); }};
    for (auto _ : state) {
        qpw::Call call;
        benchmark::DoNotOptimize(f(call.range(column), 0));
    }
}
BENCHMARK(Median)->Arg(4)->Arg(32766);

void Center(benchmark::State &state)
{
    auto f = reinterpret_cast<const char *(*)(OAHandle)>(entry("CENTER"));
    qpw::Range cols{1, 1, [](uint32_t, uint32_t) { return qpw::CellValue::empty(); }};
    for (auto _ : state) {
        qpw::Call call;
        OAHandle h = call.args({qpw::OptArg::of("Hello"), qpw::OptArg::of(cols),
                                qpw::OptArg::of(static_cast<double>(state.range(0)))});
        benchmark::DoNotOptimize(f(h));
    }
}
BENCHMARK(Center)->Arg(20)->Arg(32767);

} // namespace

BENCHMARK_MAIN();
