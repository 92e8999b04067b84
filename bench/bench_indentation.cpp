// Indentation fits, one core: the global contact-point search with its intervals on the
// approach of the first curve of every sample that has a force in newtons (the reading not
// counted; a spring constant of 12 N/m and a sensitivity of 5e-8 m/V fill in what a file lacks,
// as --spring 12 --sensitivity 5e-8 do) and on a generated 400-point approach, for each model,
// unweighted and with the contact-point weights 5e-7 and 1e-6 m: per curve, and all the curves
// of a model and weight in one run (the figures the README sets beside the peer's); and a
// generated 128 x 128 JPK force map (500 approach and 500 retract points a curve) end to end
// through the batch mode with --indent paraboloid and --table, for several --jobs.
#include "batch/Batch.h"
#include "fits/Indentation.h"
#include "formats/CurveFile.h"

#include "JpkWriter.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace quorvex;

struct Approach {
    std::string Name;
    std::vector<double> X, Y;
};

// The weights benchmarked: none, and the two the peer's tools default to.
constexpr double Weights[] = {0, 5e-7, 1e-6};

// A 400-point approach over 2 um, falling tip position, paraboloid at 3 kPa from 1 um on a
// baseline with noise.
Approach Generated() {
    Approach a;
    a.Name = "generated-400";
    const numeric::IndentShape shape(*numeric::FindIndentModel("paraboloid"),
                                     numeric::IndentGeometry{});
    std::mt19937 random(7);
    std::normal_distribution<double> noise(0.0, 1e-11);
    for (int i = 0; i < 400; ++i) {
        const double x = 2e-6 * (399 - i) / 399.0;
        a.X.push_back(x);
        a.Y.push_back(3000 * shape(1e-6 - x) + 1e-10 + noise(random));
    }
    return a;
}

// The approach of the first curve of each sample file whose force in newtons can be formed,
// and the generated one.
const std::vector<Approach>& Approaches() {
    static const std::vector<Approach> all = [] {
        std::vector<Approach> out;
        std::vector<std::string> files;
        for (const auto& e : std::filesystem::directory_iterator(QUORVEX_SAMPLES_DIR))
            if (e.is_regular_file() && e.path().filename().string().rfind("fmt-", 0) == 0)
                files.push_back(e.path().string());
        std::sort(files.begin(), files.end());
        Calibration given;
        given.SpringConstant = 12;
        given.Sensitivity = 5e-8;
        for (const std::string& path : files) {
            CurveFile file;
            std::string reason;
            if (file.Open(path, reason) != OpenStatus::Opened) continue;
            ForceCurve curve;
            if (file.Next(curve, reason, given, true) != SourceStep::Curve) continue;
            Approach a;
            a.Name = std::filesystem::path(path).filename().string();
            if (!fits::IndentSegment(curve, 0, a.X, a.Y, reason) || a.X.size() < 5) continue;
            out.push_back(std::move(a));
        }
        out.push_back(Generated());
        return out;
    }();
    return all;
}

std::string Label(std::size_t model, std::size_t weight) {
    char w[32];
    std::snprintf(w, sizeof w, "%g m", Weights[weight]);
    return std::string(numeric::IndentModels()[model].Key) + " W " +
           (Weights[weight] > 0 ? std::string(w) : std::string("none"));
}

// One curve: args model, weight, curve.
void BM_IndentFit(benchmark::State& state) {
    const numeric::IndentModel& model = numeric::IndentModels()[state.range(0)];
    const double weight = Weights[state.range(1)];
    const auto& all = Approaches();
    if (static_cast<std::size_t>(state.range(2)) >= all.size()) {
        state.SkipWithError("no such sample curve");
        return;
    }
    const Approach& a = all[state.range(2)];
    const numeric::IndentShape shape(model, numeric::IndentGeometry{});
    std::size_t nodes = 0;
    for (auto _ : state) {
        const numeric::IndentProblem problem(shape, a.X, a.Y, weight);
        const numeric::IndentFitResult r = problem.Fit(true);
        nodes = r.Nodes;
        benchmark::DoNotOptimize(r.Best.E);
    }
    state.SetLabel(Label(state.range(0), state.range(1)) + " " + a.Name);
    state.counters["points"] = static_cast<double>(a.X.size());
    state.counters["nodes"] = static_cast<double>(nodes);
    state.counters["fits/s"] = benchmark::Counter(1, benchmark::Counter::kIsIterationInvariantRate);
}

// Every model and weight on every sample curve; registered from main, once the format table is
// built (the readers are not ready while static objects are made).
void FitArguments(benchmark::internal::Benchmark* b) {
    const std::size_t curves = Approaches().size();
    for (std::size_t m = 0; m < numeric::IndentModels().size(); ++m)
        for (std::size_t w = 0; w < std::size(Weights); ++w)
            for (std::size_t c = 0; c < curves; ++c)
                b->Args({static_cast<long long>(m), static_cast<long long>(w),
                         static_cast<long long>(c)});
    b->Unit(benchmark::kMillisecond);
    b->MeasureProcessCPUTime();
}

// All the sample curves of one model and weight, each fitted once an iteration (the generated
// curve not among them): the time of the whole set, to set beside the peer's sum over the same
// files.
void BM_IndentFitSamples(benchmark::State& state) {
    const numeric::IndentModel& model = numeric::IndentModels()[state.range(0)];
    const double weight = Weights[state.range(1)];
    const auto& all = Approaches();
    const numeric::IndentShape shape(model, numeric::IndentGeometry{});
    for (auto _ : state) {
        for (std::size_t c = 0; c + 1 < all.size(); ++c) {
            const numeric::IndentProblem problem(shape, all[c].X, all[c].Y, weight);
            benchmark::DoNotOptimize(problem.Fit(true).Best.E);
        }
    }
    state.SetLabel(Label(state.range(0), state.range(1)));
    state.counters["curves"] = static_cast<double>(all.size() - 1);
    state.counters["fits/s"] = benchmark::Counter(static_cast<double>(all.size() - 1),
                                                  benchmark::Counter::kIsIterationInvariantRate);
}

void SampleArguments(benchmark::internal::Benchmark* b) {
    for (std::size_t m = 0; m < numeric::IndentModels().size(); ++m)
        for (std::size_t w = 0; w < std::size(Weights); ++w)
            b->Args({static_cast<long long>(m), static_cast<long long>(w)});
    b->Unit(benchmark::kMillisecond);
    b->MeasureProcessCPUTime();
}

// The same fit without the intervals: the search alone.
void BM_IndentSearchOnly(benchmark::State& state) {
    const auto& all = Approaches();
    if (static_cast<std::size_t>(state.range(2)) >= all.size()) return;
    const Approach& a = all[state.range(2)];
    const numeric::IndentShape shape(numeric::IndentModels()[state.range(0)],
                                     numeric::IndentGeometry{});
    for (auto _ : state) {
        const numeric::IndentProblem problem(shape, a.X, a.Y, Weights[state.range(1)]);
        benchmark::DoNotOptimize(problem.Fit(false).Best.E);
    }
    state.SetLabel(Label(state.range(0), state.range(1)) + " " + a.Name);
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
    SampleArguments(benchmark::RegisterBenchmark("BM_IndentFitSamples", BM_IndentFitSamples));
    FitArguments(benchmark::RegisterBenchmark("BM_IndentFit", BM_IndentFit));
    FitArguments(benchmark::RegisterBenchmark("BM_IndentSearchOnly", BM_IndentSearchOnly));
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
