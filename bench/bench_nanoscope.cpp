// Reading Bruker Nanoscope force volumes curve by curve, as the JPK map reader is measured
// (bench_jpk): the public 16 x 16 sample (1024 + 1024 points a curve), and a 64 x 64 volume made
// once from its curves in the build tree. Each reports points per second (compare bench_jpk's
// curves/s times its 600 points a curve) and "anon MB", the process's anonymous memory at the
// end: the reader holds one curve, whatever the volume's size.
#include "formats/Format.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

const std::string Sample =
    std::string(BENCH_SAMPLES_DIR) + "/fmt-nanoscope-fv_20200903_Egel2.0_00023.spm";

double AnonymousMegabytes() {
    std::ifstream status("/proc/self/status");
    std::string key;
    double kb = 0;
    while (status >> key) {
        if (key == "RssAnon:") {
            status >> kb;
            break;
        }
        status.ignore(4096, '\n');
    }
    return kb / 1024;
}

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
    const std::size_t at = text.find(from);
    if (at == std::string::npos) {
        std::fprintf(stderr, "bench_nanoscope: no %s in the sample\n", from.c_str());
        std::exit(1);
    }
    return text.replace(at, from.size(), to);
}

// The sample's header with a 64 x 64 grid, then its 256 curves 16 times over.
const std::string& Volume64() {
    static const std::string path = [] {
        const std::string p = std::string(BENCH_DATA_DIR) + "/bench-nanoscope-64x64.spm";
        if (std::filesystem::exists(p)) return p;
        std::ifstream in(Sample, std::ios::binary);
        const std::string whole((std::istreambuf_iterator<char>(in)), {});
        constexpr std::size_t offset = 80960, curves = 256 * 8192;
        if (whole.size() < offset + curves) {
            std::fprintf(stderr, "bench_nanoscope: cannot read %s\n", Sample.c_str());
            std::exit(1);
        }
        std::string header = whole.substr(0, offset);
        header = Replaced(header, "\\Data length: 2097152", "\\Data length: 33554432");
        header = Replaced(header, "\\force/line: 16", "\\force/line: 64");
        header = Replaced(header, "\\Samps/line: 16\r\n\\Number of lines: 16",
                          "\\Samps/line: 64\r\n\\Number of lines: 64");
        header.resize(offset, '\0');
        const std::string part = p + ".part";
        std::ofstream out(part, std::ios::binary);
        out << header;
        for (int copy = 0; copy < 16; ++copy) out << whole.substr(offset, curves);
        out.close();
        std::filesystem::rename(part, p);
        return p;
    }();
    return path;
}

void ReadVolume(benchmark::State& state, const std::string& path) {
    const quorvex::FormatEntry* format = nullptr;
    for (const quorvex::FormatEntry& e : quorvex::Formats())
        if (e.Key == "nanoscope") format = &e;
    std::int64_t points = 0, curves = 0;
    for (auto _ : state) {
        std::string reason;
        auto source = format->Open(path, reason);
        if (!source) {
            state.SkipWithError(reason.c_str());
            return;
        }
        quorvex::SourceCurve curve;
        double sum = 0;
        for (;;) {
            const quorvex::SourceStep step = source->Next(curve, reason);
            if (step == quorvex::SourceStep::End) break;
            if (step == quorvex::SourceStep::Refused) {
                state.SkipWithError(reason.c_str());
                return;
            }
            sum += curve.Deflection.back();
            points += static_cast<std::int64_t>(curve.Deflection.size());
            ++curves;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.counters["curves/s"] =
        benchmark::Counter(static_cast<double>(curves), benchmark::Counter::kIsRate);
    state.counters["points/s"] =
        benchmark::Counter(static_cast<double>(points), benchmark::Counter::kIsRate);
    state.counters["anon MB"] = AnonymousMegabytes();
}

void BM_ReadNanoscopeVolume16(benchmark::State& state) {
    ReadVolume(state, Sample);
}
BENCHMARK(BM_ReadNanoscopeVolume16)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_ReadNanoscopeVolume64(benchmark::State& state) {
    ReadVolume(state, Volume64());
}
BENCHMARK(BM_ReadNanoscopeVolume64)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace

BENCHMARK_MAIN();
