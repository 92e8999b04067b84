// The brute-force count: every one of the k^n sequences of a ring is visited and tested for being
// the smallest of its class. It is the reference the formulas of Formula.h are checked against;
// its time grows as n^2 k^n, so the programs do not use it.
//
// Sequences are ordered as base-k numbers whose most significant digit is position n - 1; each
// class has exactly one canonical member, its smallest.
#pragma once

#include <cstdint>
#include <functional>
#include <span>

namespace isomers {

struct RotationTally {
    std::uint64_t Total = 0;    // classes up to rotation
    std::uint64_t Required = 0; // of those, the ones with the required composition
};

// Visits every sequence of n positions over k types (1 <= n, k <= 24; else std::out_of_range),
// and calls visit with the composition (k counts) of each one that is the smallest of its
// rotations.
void ForEachRotationClass(int n, int k, const std::function<void(std::span<const int>)>& visit);

// The counts of ringcount: T over all compositions, R of those whose composition is required
// (k counts; else std::invalid_argument).
RotationTally EnumerateRotationClasses(int n, int k, std::span<const std::int64_t> required);

// The count of ringcount3: classes up to rotation and reversal.
std::uint64_t EnumerateRotationReflectionClasses(int n, int k);

} // namespace isomers
