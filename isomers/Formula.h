// The isomer counts by formula: Burnside's orbit count over the symmetries of the ring. These
// answer every valid question of the three programs at once; Enumeration.h holds the brute-force
// count that they are checked against.
//
// Bounds (all well inside 128 bits, and every product and sum is checked anyway):
//   rotations:              sum over d | n of phi(d) k^(n/d) = n T <= n k^n <= 24 * 24^24 < 2^115
//   rotations + reflections: that sum plus at most n k^(n/2+1), below 2 n k^n < 2^116
//   fixed composition:      (n/d)! <= 24! < 2^80, and the sum of phi(d) (n/d)! / prod (c_i/d)!
//                           is at most n * 24! < 2^85
#pragma once

#include "Count.h"

#include <cstdint>
#include <span>

namespace isomers {

// The largest ring size and type count the formulas take; the bounds above are worked out for them.
inline constexpr int MaxRingSize = 24;
inline constexpr int MaxTypes = 24;

// Ring size and type count accepted by ringcount and ringcount3: 2..24 positions, 1..24 types.
bool ValidRingCountSizes(int n, int k);

// Ring size and type count accepted by necklace: 1 <= k <= n <= 12.
bool ValidNecklaceSizes(int n, int k);

// Rings of n monomers over k types, rotations counted as equal (the T of ringcount).
// Throws std::out_of_range unless 1 <= n <= 24 and 1 <= k <= 24.
Count RotationClasses(int n, int k);

// Rings of n monomers over k types, rotations and reversals counted as equal (the T of
// ringcount3). Same range as RotationClasses.
Count RotationReflectionClasses(int n, int k);

// Rings up to rotation whose composition is counts (counts[i] monomers of type i; the ring size
// is their sum). A negative count has no sequences, so the result is 0; so is an empty ring.
// Throws std::out_of_range when the counts add up to more than 24.
Count CompositionClasses(std::span<const std::int64_t> counts);

// The same count the way necklace forms it: the rotations by j = 0..n/2 positions with their cycle
// lengths, the rotation by n - j folded into the one by j. counts must add up to n (else
// std::invalid_argument); a negative count gives 0. Throws std::out_of_range unless 1 <= n <= 24.
Count PolyaCount(int n, std::span<const std::int64_t> counts);

} // namespace isomers
