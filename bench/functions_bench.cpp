// Calls of the module's functions through the loaded ZANBOK.so, as a host
// makes them, each numeric one beside the same arithmetic written inline here
// (Inline/...), so what the call and the module's own structure cost shows.
#include "loader/loader.h"
#include "qpw/qpw_standin.h"

#include <benchmark/benchmark.h>

#include <cmath>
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

// The module's cutting steps, for the inline baselines.
inline double cut(double number, int prec)
{
    double power = 1.0;
    for (int i = 0; i < prec; i++)
        power = 10.0 * power;
    double integ, tmp;
    double remain = std::modf(number, &integ);
    std::modf(remain * power, &tmp);
    return integ + tmp / power;
}

void InlineTruncate(benchmark::State &state)
{
    auto prec = static_cast<int>(state.range(0));
    double x = 1.15;
    for (auto _ : state) {
        benchmark::DoNotOptimize(cut(x, prec));
        x += 1e-9;
    }
}
BENCHMARK(InlineTruncate)->Name("Inline/Truncate")->Arg(2)->Arg(22)->Arg(308);

void Converted(benchmark::State &state, const char *name)
{
    auto f = reinterpret_cast<double (*)(double)>(entry(name));
    double x = 37.25;
    for (auto _ : state) {
        benchmark::DoNotOptimize(f(x));
        x += 1e-9;
    }
}

template <double (*Steps)(double)> void ConvertedInline(benchmark::State &state)
{
    double x = 37.25;
    for (auto _ : state) {
        benchmark::DoNotOptimize(cut(Steps(x), 4));
        x += 1e-9;
    }
}

// Each conversion's own arithmetic before the cut to 4 places.
#define CONVERSION(NAME, STEPS)                                                                    \
    double NAME##_steps(double x) { return STEPS; }                                                \
    BENCHMARK_CAPTURE(Converted, NAME, #NAME)->Name(#NAME);                                        \
    BENCHMARK_TEMPLATE(ConvertedInline, NAME##_steps)->Name("Inline/" #NAME);

CONVERSION(C2F, x == 100.0 ? 212.0 : x * 1.8 + 32.0)
CONVERSION(F2C, x == 212.0 ? 100.0 : (x - 32.0) * 0.555)
CONVERSION(C2I, x / 2.54)
CONVERSION(I2C, x / 0.3937)
CONVERSION(M2K, x / 0.62137)
CONVERSION(K2M, x * 0.62137)
CONVERSION(F2M, x * 0.3048)
CONVERSION(M2F, x / 0.3048)
CONVERSION(K2P, x * 2.205)
CONVERSION(P2K, x * 0.454)
CONVERSION(L2G, x * 0.264)
CONVERSION(G2L, x * 3.785)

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
