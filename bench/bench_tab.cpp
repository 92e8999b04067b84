// A 20,000-point .tab curve: reading (in megabytes per second), reading with the mapping and the
// gradient fit, the simplex fit alone, and the .tab export.
#include "curve/PhysicalUnits.h"
#include "curve/Ranging.h"
#include "fits/Fits.h"
#include "formats/TabFormat.h"
#include "output/TabExport.h"

#include <benchmark/benchmark.h>
#include <cmath>
#include <cstdio>
#include <string>

using namespace quorvex;

namespace {

// 10,000 points per segment: the approach onto the surface and a retract with an adhesion step,
// with a little deterministic noise so that every number needs its digits.
const std::string& TabText() {
    static const std::string text = [] {
        std::string t = "# BEGIN METADATA\n# {\"spring constant\": 0.05, \"sensitivity\": 7e-08}\n"
                        "# END METADATA\n#\n"
                        "# force\theight (measured)\theight (piezo)\tsegment\ttime\n";
        const int n = 10000;
        std::uint32_t state = 12345;
        char row[160];
        for (int s = 0; s < 2; ++s) {
            for (int i = 0; i < n; ++i) {
                state = state * 1664525u + 1013904223u;
                const double noise = (static_cast<double>(state >> 8) / (1u << 24) - 0.5) * 1e-11;
                const double z = (s == 0 ? 2000.0 - 2000.0 * i / n : 2000.0 * i / n) * 1e-9;
                double f = z < 500e-9 ? (500e-9 - z) * 0.05 : 0;
                if (s == 1 && z < 800e-9) f -= 1.5e-9;
                std::snprintf(row, sizeof row, "%.17g\t%.17g\t%.17g\t%d\t%.17g\n", f + noise,
                              z + 1e-6, z, s, (s * n + i) * 1e-4);
                t += row;
            }
        }
        return t;
    }();
    return text;
}

ForceCurve MappedCurve() {
    SourceCurve source;
    std::string reason;
    ReadTabText(TabText(), source, reason);
    ForceCurve curve;
    MapToAnalysis(std::move(source), {}, curve, reason);
    RangeCurve(curve);
    curve.Loaded = true;
    return curve;
}

void BM_TabRead20000(benchmark::State& state) {
    for (auto _ : state) {
        SourceCurve curve;
        std::string reason;
        if (!ReadTabText(TabText(), curve, reason)) state.SkipWithError(reason.c_str());
        benchmark::DoNotOptimize(curve.Deflection.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * TabText().size()));
}
BENCHMARK(BM_TabRead20000)->Unit(benchmark::kMillisecond);

void BM_TabReadAndGradientFit20000(benchmark::State& state) {
    for (auto _ : state) {
        SourceCurve source;
        std::string reason;
        ReadTabText(TabText(), source, reason);
        ForceCurve curve;
        MapToAnalysis(std::move(source), {}, curve, reason);
        RangeCurve(curve);
        FitResult result;
        GradientFit(curve, 0.05f, result);
        benchmark::DoNotOptimize(result.FsForce);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * TabText().size()));
}
BENCHMARK(BM_TabReadAndGradientFit20000)->Unit(benchmark::kMillisecond);

void BM_SimplexFit20000(benchmark::State& state) {
    const ForceCurve curve = MappedCurve();
    for (auto _ : state) {
        FitResult result;
        SimplexFit(curve, 0.05f, result);
        benchmark::DoNotOptimize(result.FsForce);
    }
}
BENCHMARK(BM_SimplexFit20000)->Unit(benchmark::kMillisecond);

void BM_TabExport20000(benchmark::State& state) {
    const ForceCurve curve = MappedCurve();
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::string text, reason;
        FormatTabExport(curve, text, reason);
        bytes = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_TabExport20000)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
