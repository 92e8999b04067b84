// Reading plus fitting one 256-point curve by either method, and the batch mode's throughput in
// curves per second with one worker and with one per core.
#include "batch/Batch.h"
#include "curve/Ranging.h"
#include "fits/Fits.h"
#include "formats/CurveReader.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace quorvex;

namespace {

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

const std::string& TextCurve() { // 256 points
    static const std::string bytes = ReadFile(EXAMPLE_CURVES "/fs2.txt");
    return bytes;
}

const std::string& BinaryCurve() { // 256 points
    static const std::string bytes = ReadFile(EXAMPLE_CURVES "/fs9.IV");
    return bytes;
}

template <bool Simplex> void ReadAndFit(benchmark::State& state, const std::string& bytes) {
    for (auto _ : state) {
        ForceCurve curve;
        if (ReadCurveData(bytes, curve).Outcome != ReadOutcome::Read) {
            state.SkipWithError("the example curve does not read");
            return;
        }
        RangeCurve(curve);
        FitResult result;
        bool failed = Simplex ? SimplexFit(curve, DefaultSpringConstant, result)
                              : GradientFit(curve, DefaultSpringConstant, result);
        benchmark::DoNotOptimize(failed);
        benchmark::DoNotOptimize(result);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_ReadTextAndGradientFit(benchmark::State& state) {
    ReadAndFit<false>(state, TextCurve());
}
void BM_ReadTextAndSimplexFit(benchmark::State& state) {
    ReadAndFit<true>(state, TextCurve());
}
void BM_ReadBinaryAndGradientFit(benchmark::State& state) {
    ReadAndFit<false>(state, BinaryCurve());
}
void BM_ReadBinaryAndSimplexFit(benchmark::State& state) {
    ReadAndFit<true>(state, BinaryCurve());
}
BENCHMARK(BM_ReadTextAndGradientFit);
BENCHMARK(BM_ReadTextAndSimplexFit);
BENCHMARK(BM_ReadBinaryAndGradientFit);
BENCHMARK(BM_ReadBinaryAndSimplexFit);

// A folder of curve files for the batch runs, removed at exit.
struct BatchFolder {
    std::string Path;
    std::vector<std::string> Files;
    BatchFolder() {
        char pattern[] = "/tmp/quorvex-bench-XXXXXX";
        if (mkdtemp(pattern) == nullptr) std::abort();
        Path = pattern;
        for (int i = 0; i < 512; ++i) {
            const bool binary = i % 4 == 3;
            std::string name = Path + "/fs" + std::to_string(i + 1) + (binary ? ".IV" : ".txt");
            std::ofstream(name, std::ios::binary) << (binary ? BinaryCurve() : TextCurve());
            Files.push_back(name);
        }
    }
    ~BatchFolder() {
        for (const auto& file : Files) std::remove(file.c_str());
        std::remove((Path + "/log.txt").c_str());
        rmdir(Path.c_str());
    }
};

void BM_BatchThroughput(benchmark::State& state, bool simplex) {
    static BatchFolder folder;
    const int jobs = state.range(0) > 0 ? static_cast<int>(state.range(0))
                                        : static_cast<int>(std::thread::hardware_concurrency());
    std::vector<std::string> args = {"--batch",
                                     "--jobs",
                                     std::to_string(jobs),
                                     "--method",
                                     simplex ? "simplex" : "gradient",
                                     "--log",
                                     folder.Path + "/log.txt"};
    args.insert(args.end(), folder.Files.begin(), folder.Files.end());
    for (auto _ : state) {
        std::ostringstream out, err;
        int status = RunBatch(args, out, err);
        if (status != 0) {
            state.SkipWithError("the batch run failed");
            return;
        }
        state.PauseTiming();
        std::remove((folder.Path + "/log.txt").c_str());
        state.ResumeTiming();
    }
    state.counters["curves/s"] = benchmark::Counter(
        static_cast<double>(state.iterations() * folder.Files.size()), benchmark::Counter::kIsRate);
    state.counters["jobs"] = jobs;
}

void BM_BatchGradient(benchmark::State& state) {
    BM_BatchThroughput(state, false);
}
void BM_BatchSimplex(benchmark::State& state) {
    BM_BatchThroughput(state, true);
}
// Argument 0 means one worker per core.
BENCHMARK(BM_BatchGradient)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BatchSimplex)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
