// The global fit of a 256-point retreat trace beside the simplex fit of the same trace, and the
// global fit of traces of 20,000 points (a clean step, a noisy measured-like trace, a falling
// displacement).
#include <benchmark/benchmark.h>
#include <cstdint>
#include <vector>

#include "Fits.h"
#include "formats/CurveReader.h"
#include "numeric/ContactModel.h"
#include "numeric/GlobalFit.h"

namespace {

using namespace quorvex;

struct Trace {
    std::vector<double> x, y;
};

// Contact line down to the pull-off at 803 A, the step up to the baseline at 847 A, n points over
// 2560 A with deterministic noise of the given amplitude; direction -1 runs the displacement down.
Trace MakeTrace(int n, double noise, int direction = 1) {
    static const float model[7] = {0, -0.02f, 0.001f, 803, 847, -10, 2};
    Trace tr;
    std::uint32_t state = 12345;
    for (int i = 0; i < n; ++i) {
        state = state * 1664525u + 1013904223u;
        const double u = static_cast<double>(state >> 8) / (1u << 24) - 0.5;
        const float t = static_cast<float>(2560.0 * i / n);
        tr.x.push_back(direction * static_cast<double>(t));
        tr.y.push_back(numeric::ContactModelValue(model, t) + 2 * noise * u);
    }
    return tr;
}

ForceCurve Curve256() {
    const Trace tr = MakeTrace(LegacyMaxPoints, 0.01);
    ForceCurve c;
    c.Resize(LegacyMaxPoints);
    for (int i = 0; i < LegacyMaxPoints; ++i) {
        c.Displacement[i] = static_cast<float>(tr.x[i]);
        c.Retreat[i] = static_cast<float>(tr.y[i]);
        if (c.Retreat[i] < c.Retreat[c.MinIndex]) c.MinIndex = i;
    }
    c.Loaded = true;
    return c;
}

void BM_SimplexFit256(benchmark::State& state) {
    const ForceCurve curve = Curve256();
    FitResult result;
    for (auto _ : state) {
        benchmark::DoNotOptimize(SimplexFit(curve, DefaultSpringConstant, result));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_SimplexFit256)->Unit(benchmark::kMicrosecond);

// The same single-precision points as the simplex fits.
void BM_GlobalFit256(benchmark::State& state) {
    const ForceCurve curve = Curve256();
    std::vector<double> x(curve.Displacement.begin(), curve.Displacement.end());
    std::vector<double> y(curve.Retreat.begin(), curve.Retreat.end());
    for (auto _ : state) benchmark::DoNotOptimize(numeric::GlobalFit(x, y));
}
BENCHMARK(BM_GlobalFit256)->Unit(benchmark::kMicrosecond);

void BM_GlobalFit20000(benchmark::State& state) {
    const Trace tr = MakeTrace(20000, state.range(0) / 1000.0, state.range(1) ? -1 : 1);
    for (auto _ : state) benchmark::DoNotOptimize(numeric::GlobalFit(tr.x, tr.y));
}
// Noise amplitude in thousandths (0.01: clean; 1: a tenth of the step), displacement falling.
BENCHMARK(BM_GlobalFit20000)
    ->Args({10, 0})
    ->Args({1000, 0})
    ->Args({10, 1})
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
