// Reading a JPK force map of 10,000 curves (100 x 100 positions, 300 approach and 300 retract
// points each, three channels, deflated) in one pass: curves per second and megabytes per second
// of the archive, the read alone and with the gradient fit of every curve as the batch mode does
// it (read, map into the analysis record, range, fit). The map is written once by the test writer
// and kept in the build tree.
#include "curve/Ranging.h"
#include "fits/Methods.h"
#include "formats/CurveFile.h"
#include "formats/Format.h"
#include "formats/JpkFormat.h"

#include "JpkWriter.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

const std::string& MapPath() {
    static const std::string path = [] {
        std::string p = std::string(BENCH_DATA_DIR) + "/bench-map-10000.jpk-force-map";
        if (!std::filesystem::exists(p)) {
            quorvex::testjpk::CurveRecipe recipe;
            recipe.ApproachPoints = recipe.RetractPoints = 300;
            std::string tmp = p + ".part", error;
            if (!quorvex::testjpk::WriteZip(quorvex::testjpk::MakeMap(100, 100, recipe), tmp, true,
                                            error)) {
                std::fprintf(stderr, "bench_jpk: %s\n", error.c_str());
                std::exit(1);
            }
            std::filesystem::rename(tmp, p);
        }
        return p;
    }();
    return path;
}

void Report(benchmark::State& state, std::int64_t curves, std::int64_t bytes) {
    state.SetItemsProcessed(curves);
    state.SetBytesProcessed(bytes * static_cast<std::int64_t>(state.iterations()));
    state.counters["curves/s"] =
        benchmark::Counter(static_cast<double>(curves), benchmark::Counter::kIsRate);
    state.counters["MB/s"] = benchmark::Counter(static_cast<double>(bytes) *
                                                    static_cast<double>(state.iterations()) / 1e6,
                                                benchmark::Counter::kIsRate);
    state.counters["archive MB"] = static_cast<double>(bytes) / 1e6;
}

void BM_ReadJpkMap10000(benchmark::State& state) {
    const std::string& path = MapPath();
    const auto bytes = static_cast<std::int64_t>(std::filesystem::file_size(path));
    const quorvex::FormatEntry* format = nullptr;
    for (const quorvex::FormatEntry& e : quorvex::Formats())
        if (e.Key == "jpk-force-map") format = &e;
    std::int64_t curves = 0;
    for (auto _ : state) {
        std::string reason;
        auto source = format->Open(path, reason);
        if (!source) {
            state.SkipWithError(reason.c_str());
            return;
        }
        quorvex::SourceCurve curve;
        double sum = 0;
        while (true) {
            quorvex::SourceStep step = source->Next(curve, reason);
            if (step == quorvex::SourceStep::End) break;
            if (step == quorvex::SourceStep::Refused) {
                state.SkipWithError(reason.c_str());
                return;
            }
            sum += curve.Deflection.back();
            ++curves;
        }
        benchmark::DoNotOptimize(sum);
    }
    Report(state, curves, bytes);
}
BENCHMARK(BM_ReadJpkMap10000)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The batch mode's path for each curve, on one thread: the curve file hands the curve over mapped
// into the analysis record, which is ranged and fitted by the gradient method with the curve's
// own spring constant.
void BM_ReadJpkMap10000WithGradientFit(benchmark::State& state) {
    const std::string& path = MapPath();
    const auto bytes = static_cast<std::int64_t>(std::filesystem::file_size(path));
    const quorvex::MethodEntry* gradient = quorvex::FindMethod(quorvex::MethodGradient);
    std::int64_t curves = 0, failed = 0;
    for (auto _ : state) {
        quorvex::CurveFile file;
        std::string reason;
        if (file.Open(path, reason) != quorvex::OpenStatus::Opened) {
            state.SkipWithError(reason.c_str());
            return;
        }
        double sum = 0;
        while (true) {
            quorvex::ForceCurve curve;
            const quorvex::SourceStep step = file.Next(curve, reason, {}, true);
            if (step == quorvex::SourceStep::End) break;
            if (step == quorvex::SourceStep::Refused) {
                state.SkipWithError(reason.c_str());
                return;
            }
            quorvex::RangeCurve(curve);
            curve.Loaded = true;
            const float spring =
                quorvex::AnalysisSpringConstant(curve, quorvex::DefaultSpringConstant);
            quorvex::FitResult result;
            if (gradient->Fit(curve, spring, result)) ++failed;
            sum += result.FsForce;
            ++curves;
        }
        benchmark::DoNotOptimize(sum);
    }
    Report(state, curves, bytes);
    // Per pass over the map: the generated curves are all fitted.
    state.counters["failed fits"] =
        static_cast<double>(failed) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_ReadJpkMap10000WithGradientFit)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace

BENCHMARK_MAIN();
