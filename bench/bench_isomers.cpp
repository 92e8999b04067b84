// The isomer counts by formula and by the brute-force enumeration, side by side on the same rings,
// and the formulas on the largest ring the programs take (24 monomers of 24 types).
#include "Count.h"
#include "Enumeration.h"
#include "Formula.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

namespace {

// An even split of n monomers over k types, the rest on the last type.
std::vector<std::int64_t> EvenComposition(int n, int k) {
    std::vector<std::int64_t> counts(static_cast<std::size_t>(k), n / k);
    counts.back() += n % k;
    return counts;
}

void SetRing(benchmark::State& state, int n, int k) {
    state.counters["n"] = n;
    state.counters["k"] = k;
}

void BM_RotationsFormula(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0)), k = static_cast<int>(state.range(1));
    const auto required = EvenComposition(n, k);
    for (auto _ : state) {
        isomers::Count total = isomers::RotationClasses(n, k);
        isomers::Count ofRequired = isomers::CompositionClasses(required);
        benchmark::DoNotOptimize(total);
        benchmark::DoNotOptimize(ofRequired);
    }
    SetRing(state, n, k);
}

void BM_RotationsEnumeration(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0)), k = static_cast<int>(state.range(1));
    const auto required = EvenComposition(n, k);
    for (auto _ : state) {
        auto tally = isomers::EnumerateRotationClasses(n, k, required);
        benchmark::DoNotOptimize(tally);
    }
    SetRing(state, n, k);
}

void BM_ReversalsFormula(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0)), k = static_cast<int>(state.range(1));
    for (auto _ : state) {
        isomers::Count total = isomers::RotationReflectionClasses(n, k);
        benchmark::DoNotOptimize(total);
    }
    SetRing(state, n, k);
}

void BM_ReversalsEnumeration(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0)), k = static_cast<int>(state.range(1));
    for (auto _ : state) {
        std::uint64_t total = isomers::EnumerateRotationReflectionClasses(n, k);
        benchmark::DoNotOptimize(total);
    }
    SetRing(state, n, k);
}

void BM_PolyaCount(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0)), k = static_cast<int>(state.range(1));
    const auto counts = EvenComposition(n, k);
    for (auto _ : state) {
        isomers::Count count = isomers::PolyaCount(n, counts);
        benchmark::DoNotOptimize(count);
    }
    SetRing(state, n, k);
}

void SmallRings(benchmark::internal::Benchmark* b) {
    b->Args({6, 3})->Args({8, 3})->Args({10, 2})->Args({10, 4})->Args({12, 3});
    b->Unit(benchmark::kMicrosecond);
}

} // namespace

BENCHMARK(BM_RotationsFormula)->Apply(SmallRings)->Args({24, 24});
BENCHMARK(BM_RotationsEnumeration)->Apply(SmallRings);
BENCHMARK(BM_ReversalsFormula)->Apply(SmallRings)->Args({24, 24});
BENCHMARK(BM_ReversalsEnumeration)->Apply(SmallRings);
BENCHMARK(BM_PolyaCount)
    ->Args({12, 12})
    ->Args({24, 24})
    ->Args({24, 2})
    ->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
