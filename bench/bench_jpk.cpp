// Reading a JPK force map of 10,000 curves (100 x 100 positions, 300 approach and 300 retract
// points each, three channels, deflated) in one pass: curves per second and megabytes per second
// of the archive. The map is written once by the test writer and kept in the build tree.
#include "formats/Format.h"
#include "formats/JpkFormat.h"

#include "JpkWriter.h"

#include <benchmark/benchmark.h>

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
            quorvex::testjpk::CurveSpec spec;
            spec.ApproachPoints = spec.RetractPoints = 300;
            std::string tmp = p + ".part", error;
            if (!quorvex::testjpk::WriteZip(quorvex::testjpk::MakeMap(100, 100, spec), tmp, true,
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
    state.SetItemsProcessed(curves);
    state.SetBytesProcessed(bytes * static_cast<std::int64_t>(state.iterations()));
    state.counters["curves/s"] =
        benchmark::Counter(static_cast<double>(curves), benchmark::Counter::kIsRate);
    state.counters["MB/s"] = benchmark::Counter(static_cast<double>(bytes) *
                                                    static_cast<double>(state.iterations()) / 1e6,
                                                benchmark::Counter::kIsRate);
    state.counters["archive MB"] = static_cast<double>(bytes) / 1e6;
}
BENCHMARK(BM_ReadJpkMap10000)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace

BENCHMARK_MAIN();
