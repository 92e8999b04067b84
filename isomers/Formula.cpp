#include "Formula.h"

#include <numeric>
#include <stdexcept>

namespace isomers {

namespace {

Count Add(Count a, Count b) {
    Count sum;
    if (__builtin_add_overflow(a, b, &sum)) throw std::overflow_error("isomer count overflow");
    return sum;
}

Count Mul(Count a, Count b) {
    Count product;
    if (__builtin_mul_overflow(a, b, &product)) throw std::overflow_error("isomer count overflow");
    return product;
}

Count Power(Count base, int exponent) {
    Count result = 1;
    for (int i = 0; i < exponent; ++i) result = Mul(result, base);
    return result;
}

// x! for x >= 0; 1 for 0 and 1.
Count Factorial(std::int64_t x) {
    Count result = 1;
    for (std::int64_t i = 2; i <= x; ++i) result = Mul(result, static_cast<Count>(i));
    return result;
}

int EulerPhi(int d) {
    int count = 0;
    for (int i = 1; i <= d; ++i)
        if (std::gcd(i, d) == 1) ++count;
    return count;
}

void CheckSizes(int n, int k) {
    if (n < 1 || n > MaxRingSize || k < 1 || k > MaxTypes)
        throw std::out_of_range("ring size and type count must lie in 1..24");
}

bool AnyNegative(std::span<const std::int64_t> counts) {
    for (std::int64_t c : counts)
        if (c < 0) return true;
    return false;
}

// Sequences with the given composition fixed by a rotation whose cycles all have length
// cycleLength: (n / L)! / prod (c_i / L)!, or 0 when L does not divide every count.
Count FixedByRotation(std::int64_t n, std::int64_t cycleLength,
                      std::span<const std::int64_t> counts) {
    Count divisor = 1;
    for (std::int64_t c : counts) {
        if (c % cycleLength != 0) return 0;
        divisor = Mul(divisor, Factorial(c / cycleLength));
    }
    return Factorial(n / cycleLength) / divisor;
}

} // namespace

bool ValidRingCountSizes(int n, int k) {
    return n >= 2 && n <= MaxRingSize && k >= 1 && k <= MaxTypes;
}

bool ValidNecklaceSizes(int n, int k) {
    return n >= 1 && n <= 12 && k >= 1 && k <= n;
}

Count RotationClasses(int n, int k) {
    CheckSizes(n, k);
    Count sum = 0;
    for (int d = 1; d <= n; ++d)
        if (n % d == 0) sum = Add(sum, Mul(static_cast<Count>(EulerPhi(d)), Power(k, n / d)));
    return sum / static_cast<Count>(n);
}

Count RotationReflectionClasses(int n, int k) {
    CheckSizes(n, k);
    Count sum = 0;
    for (int d = 1; d <= n; ++d)
        if (n % d == 0) sum = Add(sum, Mul(static_cast<Count>(EulerPhi(d)), Power(k, n / d)));
    // The n reflections: for odd n each passes through one position and fixes k^((n+1)/2)
    // sequences; for even n half pass through two positions (k^(n/2+1)) and half through none
    // (k^(n/2)).
    if (n % 2 != 0)
        sum = Add(sum, Mul(static_cast<Count>(n), Power(k, (n + 1) / 2)));
    else
        sum = Add(sum, Mul(static_cast<Count>(n / 2), Add(Power(k, n / 2 + 1), Power(k, n / 2))));
    return sum / static_cast<Count>(2 * n);
}

Count CompositionClasses(std::span<const std::int64_t> counts) {
    if (AnyNegative(counts)) return 0;
    std::int64_t total = 0;
    for (std::int64_t c : counts) {
        if (c > MaxRingSize) throw std::out_of_range("ring size must lie in 1..24");
        total += c;
        if (total > MaxRingSize) throw std::out_of_range("ring size must lie in 1..24");
    }
    if (total == 0) return 0;
    const int n = static_cast<int>(total);
    Count sum = 0;
    for (int d = 1; d <= n; ++d)
        if (n % d == 0)
            sum = Add(sum, Mul(static_cast<Count>(EulerPhi(d)), FixedByRotation(n, d, counts)));
    return sum / static_cast<Count>(n);
}

Count PolyaCount(int n, std::span<const std::int64_t> counts) {
    if (n < 1 || n > MaxRingSize) throw std::out_of_range("ring size must lie in 1..24");
    std::int64_t total = 0;
    for (std::int64_t c : counts)
        if (__builtin_add_overflow(total, c, &total))
            throw std::invalid_argument("the counts must add up to the ring size");
    if (total != n) throw std::invalid_argument("the counts must add up to the ring size");
    if (AnyNegative(counts)) return 0;

    // L[j]: the length of every cycle of the rotation by j positions, the smallest i with j i a
    // multiple of n.
    int cycleLength[MaxRingSize / 2 + 1];
    cycleLength[0] = 1;
    for (int j = 1; j <= n / 2; ++j) {
        int i = 1;
        while ((j * i) % n != 0) ++i;
        cycleLength[j] = i;
    }
    Count sum = 0;
    for (int j = 0; j <= n / 2; ++j) {
        Count term = FixedByRotation(n, cycleLength[j], counts);
        if (term == 0) continue;
        if (j != 0 && 2 * j != n) term = Mul(term, 2); // the rotation by n - j has the same cycles
        sum = Add(sum, term);
    }
    return sum / static_cast<Count>(n);
}

} // namespace isomers
