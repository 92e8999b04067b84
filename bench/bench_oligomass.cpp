// Speed of the mass table: rows per second with twenty types, the heaviest table the programs make,
// into a sink that only counts (formatting alone) and into a file replaced as the programs do.
#include "MassTable.h"
#include "OutFile.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

class CountingSink : public oligomass::ByteSink {
  public:
    bool Write(const char* data, std::size_t size) override {
        benchmark::DoNotOptimize(data);
        bytes += size;
        return true;
    }
    std::uint64_t bytes = 0;
};

std::vector<float> Masses(int k) {
    std::vector<float> masses;
    for (int i = 0; i < k; ++i) masses.push_back(57.02146f + 13.0079f * static_cast<float>(i));
    return masses;
}

std::int64_t Rows(int k, int maxSize) {
    // Sum over n = 1..N of C(n + k - 1, k - 1) = C(N + k, k) - 1.
    std::int64_t c = 1;
    for (int i = 1; i <= k; ++i) c = c * (maxSize + i) / i;
    return c - 1;
}

void Report(benchmark::State& state, std::int64_t rows, std::uint64_t bytes) {
    state.counters["rows/s"] = benchmark::Counter(static_cast<double>(rows),
                                                  benchmark::Counter::kIsIterationInvariantRate);
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes) * state.iterations());
}

// args: type count, largest ring size
void BM_TableToMemory(benchmark::State& state) {
    const int k = static_cast<int>(state.range(0));
    const int maxSize = static_cast<int>(state.range(1));
    const std::vector<float> masses = Masses(k);
    std::uint64_t bytes = 0;
    for (auto _ : state) {
        CountingSink sink;
        bool ok = oligomass::WriteTable(sink, oligomass::RingWeigh2Variant, masses, maxSize);
        benchmark::DoNotOptimize(ok);
        bytes = sink.bytes;
    }
    Report(state, Rows(k, maxSize), bytes);
}
BENCHMARK(BM_TableToMemory)->Args({2, 2000})->Args({20, 6})->Unit(benchmark::kMillisecond);
// The largest case asked of the programs: 20 types up to ring size 10, 30,045,014 rows.
BENCHMARK(BM_TableToMemory)->Args({20, 10})->Iterations(1)->Unit(benchmark::kSecond);

void BM_TableToFile(benchmark::State& state) {
    const int k = static_cast<int>(state.range(0));
    const int maxSize = static_cast<int>(state.range(1));
    const std::vector<float> masses = Masses(k);
    const std::string directory =
        (std::filesystem::temp_directory_path() / ("bench_oligomass-" + std::to_string(getpid())))
            .string();
    std::filesystem::create_directories(directory);
    const std::string target = directory + "/out.csv";
    for (auto _ : state) {
        oligomass::ReplacingFile file(target);
        bool ok = file.Open() &&
                  oligomass::WriteTable(file, oligomass::RingWeigh2Variant, masses, maxSize) &&
                  file.Commit();
        if (!ok) state.SkipWithError("could not write the table");
    }
    std::uint64_t bytes = std::filesystem::exists(target) ? std::filesystem::file_size(target) : 0;
    std::filesystem::remove_all(directory);
    Report(state, Rows(k, maxSize), bytes);
}
BENCHMARK(BM_TableToFile)->Args({20, 7})->Unit(benchmark::kMillisecond);

void BM_FormatMass(benchmark::State& state) {
    std::mt19937 random(7);
    std::uniform_real_distribution<float> spread(50.0f, 5000.0f);
    std::vector<float> values(4096);
    for (float& v : values) v = spread(random);
    char text[oligomass::MaxMassChars];
    std::size_t i = 0;
    for (auto _ : state) {
        char* end = oligomass::FormatMass(text, values[i++ & 4095]);
        benchmark::DoNotOptimize(end);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FormatMass);

} // namespace

BENCHMARK_MAIN();
