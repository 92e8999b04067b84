// The gradient fit and the simplex fit of a 256-point retreat trace, and one evaluation of the
// contact objective, the unit the simplex fit's time is made of.
#include <benchmark/benchmark.h>
#include <cstdint>

#include "fits/Fits.h"
#include "numeric/ContactModel.h"
#include "numeric/OffsetArrays.h"

namespace {

using namespace quorvex;

// Contact line down to the pull-off at 803 A, the step up to the baseline at 847 A, sampled
// every 10 A with a little deterministic noise.
ForceCurve Curve256() {
    static const float model[7] = {0, -0.02f, 0.001f, 803, 847, -10, 2};
    ForceCurve c;
    c.Resize(256);
    std::uint32_t state = 12345;
    for (int i = 0; i < 256; ++i) {
        state = state * 1664525u + 1013904223u;
        const double u = static_cast<double>(state >> 8) / (1u << 24) - 0.5;
        c.Displacement[i] = static_cast<float>(10 * i);
        c.Retreat[i] =
            static_cast<float>(numeric::ContactModelValue(model, c.Displacement[i]) + 0.02 * u);
        if (c.Retreat[i] < c.Retreat[c.MinIndex]) c.MinIndex = i;
    }
    c.Loaded = true;
    return c;
}

void BM_GradientFit256(benchmark::State& state) {
    const ForceCurve curve = Curve256();
    FitResult result;
    for (auto _ : state) {
        benchmark::DoNotOptimize(GradientFit(curve, DefaultSpringConstant, result));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_GradientFit256);

void BM_SimplexFit256(benchmark::State& state) {
    const ForceCurve curve = Curve256();
    FitResult result;
    for (auto _ : state) {
        benchmark::DoNotOptimize(SimplexFit(curve, DefaultSpringConstant, result));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_SimplexFit256)->Unit(benchmark::kMicrosecond);

void BM_ContactObjective256(benchmark::State& state) {
    const ForceCurve curve = Curve256();
    FitResult result;
    numeric::ContactObjective objective(RetreatX(curve), RetreatY(curve));
    numeric::Vector p = numeric::vector(1, 6);
    const float start[7] = {0, -0.02f, 0.001f, 800, 830, -9.9f, 1.9f};
    for (int k = 1; k <= 6; ++k) p[k] = start[k];
    for (auto _ : state) benchmark::DoNotOptimize(objective(p));
    numeric::release_vector(p, 1, 6);
}
BENCHMARK(BM_ContactObjective256);

} // namespace

BENCHMARK_MAIN();
