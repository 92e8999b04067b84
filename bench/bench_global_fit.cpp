// The global fit of a 256-point retreat trace beside the simplex fit of the same trace, and the
// global fit of traces of 20,000 points: a clean step, a noisy measured-like trace, a falling
// displacement, and the curves the model describes badly (pure noise, a broad adhesion well
// without a step, a saturated contact stretch, the measured 2020 sample's retract).
#include <benchmark/benchmark.h>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "MeasuredTrace.h"
#include "fits/Fits.h"
#include "formats/CurveReader.h"
#include "numeric/ContactModel.h"
#include "numeric/GlobalFit.h"

namespace {

using namespace quorvex;

struct Trace {
    std::vector<double> x, y;
};

// Deterministic uniform noise in [-0.5, 0.5).
struct Noise {
    std::uint32_t state = 12345;
    double operator()() {
        state = state * 1664525u + 1013904223u;
        return static_cast<double>(state >> 8) / (1u << 24) - 0.5;
    }
};

// Contact line down to the pull-off at 803 A, the step up to the baseline at 847 A, n points over
// 2560 A with deterministic noise of the given amplitude; direction -1 runs the displacement down.
Trace MakeTrace(int n, double noise, int direction = 1) {
    static const float model[7] = {0, -0.02f, 0.001f, 803, 847, -10, 2};
    Trace tr;
    Noise u;
    for (int i = 0; i < n; ++i) {
        const float t = static_cast<float>(2560.0 * i / n);
        tr.x.push_back(direction * static_cast<double>(t));
        tr.y.push_back(numeric::ContactModelValue(model, t) + 2 * noise * u());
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

// ---- Curves the model describes badly: n points over 2560 A. ----

// Uniform noise of amplitude 1 about 0: no contact line, no step.
Trace PureNoise(int n) {
    Trace tr;
    Noise u;
    for (int i = 0; i < n; ++i) {
        tr.x.push_back(2560.0 * i / n);
        tr.y.push_back(2 * u());
    }
    return tr;
}

// The contact line down to -10 at 800 A, then a smooth recovery to the baseline over about
// 400 A: an adhesion well with no step, noise 0.05.
Trace BroadWell(int n) {
    Trace tr;
    Noise u;
    for (int i = 0; i < n; ++i) {
        const double t = 2560.0 * i / n;
        const double model =
            t < 800 ? -10 - 0.02 * (t - 800) : -10 + 12 * (1 - std::exp(-(t - 800) / 400));
        tr.x.push_back(t);
        tr.y.push_back(model + 0.1 * u());
    }
    return tr;
}

// A steep contact line clipped by the detector at 8 over its first quarter, then the step.
Trace Saturated(int n) {
    Trace tr;
    Noise u;
    for (int i = 0; i < n; ++i) {
        const double t = 2560.0 * i / n;
        double v = t < 803   ? -10 - 0.04 * (t - 803)
                   : t < 847 ? -10 + 12 * (t - 803) / 44
                             : 2 + 0.001 * (t - 847);
        v += 0.1 * u();
        tr.x.push_back(t);
        tr.y.push_back(std::min(v, 8.0));
    }
    return tr;
}

void BM_GlobalFitBadCurve(benchmark::State& state) {
    const int n = static_cast<int>(state.range(1));
    const Trace tr = state.range(0) == 0   ? PureNoise(n)
                     : state.range(0) == 1 ? BroadWell(n)
                                           : Saturated(n);
    for (auto _ : state) benchmark::DoNotOptimize(numeric::GlobalFit(tr.x, tr.y));
}
// Case (0 pure noise, 1 broad well, 2 saturated contact), points.
BENCHMARK(BM_GlobalFitBadCurve)
    ->ArgsProduct({{0, 1, 2}, {256, 1000, 2000, 4000, 20000}})
    ->Unit(benchmark::kMillisecond);

// The retract of the measured AFM Workshop curve of 2020 (1015 points, a force in nN over the
// height in A, the displacement falling along the trace): it recovers from its adhesion over a
// micrometre without a step.
void BM_GlobalFitMeasured2020(benchmark::State& state) {
    Trace tr;
    testsupport::ReadMeasuredRetract(std::string(QUORVEX_SAMPLES_DIR) +
                                         "/fmt-afm-workshop-fd_single_2020-02-14_13.41.25.csv",
                                     tr.x, tr.y);
    if (tr.x.size() < 100) {
        state.SkipWithError("the shared sample is missing");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(numeric::GlobalFit(tr.x, tr.y));
}
BENCHMARK(BM_GlobalFitMeasured2020)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
