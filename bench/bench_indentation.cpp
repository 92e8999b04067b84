// Indentation fits per second, one core: the global contact-point search with its intervals on
// the approach of the first curve of every shared sample that has a force in newtons (the
// reading not counted), for each model; and a generated 128 x 128 JPK force map (500 approach
// and 500 retract points a curve) end to end through the batch mode with --indent paraboloid
// and --table, for several --jobs.
#include "batch/Batch.h"
#include "fits/Indentation.h"
#include "formats/CurveFile.h"

#include "JpkWriter.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace quorvex;

struct Approach {
    std::string Name;
    std::vector<double> X, Y;
};

// The approach of the first curve of each sample file whose force in newtons can be formed.
const std::vector<Approach>& Approaches() {
    static const std::vector<Approach> all = [] {
        std::vector<Approach> out;
        std::vector<std::string> files;
        for (const auto& e : std::filesystem::directory_iterator(QUORVEX_SAMPLES_DIR))
            if (e.is_regular_file() && e.path().filename().string().rfind("fmt-", 0) == 0)
                files.push_back(e.path().string());
        std::sort(files.begin(), files.end());
        for (const std::string& path : files) {
            CurveFile file;
            std::string reason;
            if (file.Open(path, reason) != OpenStatus::Opened) continue;
            ForceCurve curve;
            if (file.Next(curve, reason, {}, true) != SourceStep::Curve) continue;
            Approach a;
            a.Name = std::filesystem::path(path).filename().string();
            if (!fits::IndentSegment(curve, 0, a.X, a.Y, reason) || a.X.size() < 5) continue;
            out.push_back(std::move(a));
        }
        return out;
    }();
    return all;
}

void BM_IndentFit(benchmark::State& state) {
    const numeric::IndentModel& model = numeric::IndentModels()[state.range(0)];
    const auto& all = Approaches();
    if (static_cast<std::size_t>(state.range(1)) >= all.size()) {
        state.SkipWithError("no such sample curve");
        return;
    }
    const Approach& a = all[state.range(1)];
    const numeric::IndentShape shape(model, numeric::IndentGeometry{});
    std::size_t nodes = 0;
    for (auto _ : state) {
        const numeric::IndentProblem problem(shape, a.X, a.Y, 0);
        const numeric::IndentFitResult r = problem.Fit(true);
        nodes = r.Nodes;
        benchmark::DoNotOptimize(r.Best.E);
    }
    state.SetLabel(std::string(model.Key) + " " + a.Name);
    state.counters["points"] = static_cast<double>(a.X.size());
    state.counters["nodes"] = static_cast<double>(nodes);
    state.counters["fits/s"] = benchmark::Counter(1, benchmark::Counter::kIsIterationInvariantRate);
}

// Every model on every sample curve; registered from main, once the format table is built
// (the readers are not ready while static objects are made).
void FitArguments(benchmark::internal::Benchmark* b) {
    const std::size_t curves = Approaches().size();
    for (std::size_t m = 0; m < numeric::IndentModels().size(); ++m)
        for (std::size_t c = 0; c < curves; ++c)
            b->Args({static_cast<long long>(m), static_cast<long long>(c)});
    b->Unit(benchmark::kMillisecond);
}

// The same fit without the intervals: the search alone.
void BM_IndentSearchOnly(benchmark::State& state) {
    const auto& all = Approaches();
    if (static_cast<std::size_t>(state.range(1)) >= all.size()) return;
    const Approach& a = all[state.range(1)];
    const numeric::IndentShape shape(numeric::IndentModels()[state.range(0)],
                                     numeric::IndentGeometry{});
    for (auto _ : state) {
        const numeric::IndentProblem problem(shape, a.X, a.Y, 0);
        benchmark::DoNotOptimize(problem.Fit(false).Best.E);
    }
    state.SetLabel(std::string(numeric::IndentModels()[state.range(0)].Key) + " " + a.Name);
    state.counters["fits/s"] = benchmark::Counter(1, benchmark::Counter::kIsIterationInvariantRate);
}

const std::string& MapPath() {
    static const std::string path = [] {
        std::string p = std::string(BENCH_DATA_DIR) + "/bench-indent-map-128-falling.jpk-force-map";
        if (!std::filesystem::exists(p)) {
            testjpk::CurveRecipe recipe;
            recipe.ApproachPoints = recipe.RetractPoints = 500;
            std::string tmp = p + ".part", error;
            testjpk::Archive archive = testjpk::MakeMap(128, 128, recipe);
            // The writer's measured height rises towards the surface; a real one falls (the
            // tip position decreases as it indents), so its conversion is turned round.
            for (testjpk::Member& m : archive.Members)
                if (m.Name == "shared-data/header.properties")
                    m.P.Set("lcd-info.2.conversion-set.conversion.nominal.scaling.multiplier",
                            "-1");
            if (!testjpk::WriteZip(archive, tmp, true, error)) {
                std::fprintf(stderr, "bench_indentation: %s\n", error.c_str());
                std::exit(1);
            }
            std::filesystem::rename(tmp, p);
        }
        return p;
    }();
    return path;
}

void BM_IndentMap128(benchmark::State& state) {
    const std::string& map = MapPath();
    const std::string dir = std::string(BENCH_DATA_DIR);
    const std::string jobs = std::to_string(state.range(0));
    for (auto _ : state) {
        std::ostringstream out, err;
        const int status = RunBatch({"--batch", "--indent", "paraboloid", "--jobs", jobs, "--log",
                                     dir + "/bench-indent-log.txt", "--table",
                                     dir + "/bench-indent-table.csv", map},
                                    out, err);
        if (status != 0) state.SkipWithError(err.str().c_str());
        std::filesystem::remove(dir + "/bench-indent-log.txt");
    }
    state.counters["curves/s"] =
        benchmark::Counter(128.0 * 128.0, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_IndentMap128)->Arg(1)->Arg(4)->Arg(8)->Unit(benchmark::kSecond)->Iterations(1);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    FitArguments(benchmark::RegisterBenchmark("BM_IndentFit", BM_IndentFit));
    FitArguments(benchmark::RegisterBenchmark("BM_IndentSearchOnly", BM_IndentSearchOnly));
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
