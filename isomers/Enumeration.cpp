#include "Enumeration.h"

#include <stdexcept>

namespace isomers {

namespace {

constexpr int Positions = 24;
constexpr int Types = 24;

void CheckSizes(int n, int k) {
    if (n < 1 || n > Positions || k < 1 || k > Types)
        throw std::out_of_range("ring size and type count must lie in 1..24");
}

// a < b when, compared from position n - 1 down to 0, the first position where they differ holds
// the smaller type in a. Equal sequences are not smaller than each other.
bool Smaller(const int* a, const int* b, int n) {
    for (int j = n - 1; j >= 0; --j)
        if (a[j] != b[j]) return a[j] < b[j];
    return false;
}

// Rotates t[0..n-1] left by one position through the spare slot t[n].
void RotateLeft(int* t, int n) {
    t[n] = t[0];
    for (int j = 0; j < n; ++j) t[j] = t[j + 1];
}

// The next sequence, as an odometer whose fastest digit is position 0; false once the carry runs
// past position n - 1 (all k^n sequences visited).
bool Advance(int* s, int n, int k) {
    for (int j = 0; j < n; ++j) {
        if (++s[j] < k) return true;
        s[j] = 0;
    }
    return false;
}

bool SmallestOfRotations(const int* s, int* t, int n) {
    for (int j = 0; j < n; ++j) t[j] = s[j];
    for (int r = 1; r < n; ++r) {
        RotateLeft(t, n); // now t[j] = s[(j + r) mod n]
        if (Smaller(t, s, n)) return false;
    }
    return true;
}

bool SmallestOfRotationsAndReversals(const int* s, int* t, int* u, int n) {
    for (int j = 0; j < n; ++j) t[j] = s[j];
    for (int r = 0; r < n; ++r) {
        if (Smaller(t, s, n)) return false;
        for (int j = 0; j < n; ++j) u[j] = t[n - 1 - j];
        if (Smaller(u, s, n)) return false;
        RotateLeft(t, n);
    }
    return true;
}

} // namespace

void ForEachRotationClass(int n, int k, const std::function<void(std::span<const int>)>& visit) {
    CheckSizes(n, k);
    int s[Positions] = {};
    int t[Positions + 1] = {};
    int h[Types] = {};
    do {
        if (SmallestOfRotations(s, t, n)) {
            for (int i = 0; i < k; ++i) h[i] = 0;
            for (int j = 0; j < n; ++j) ++h[s[j]];
            visit(std::span<const int>(h, static_cast<std::size_t>(k)));
        }
    } while (Advance(s, n, k));
}

RotationTally EnumerateRotationClasses(int n, int k, std::span<const std::int64_t> required) {
    CheckSizes(n, k);
    if (required.size() != static_cast<std::size_t>(k))
        throw std::invalid_argument("the required composition needs one count per type");
    RotationTally tally;
    ForEachRotationClass(n, k, [&](std::span<const int> h) {
        ++tally.Total;
        bool matches = true;
        for (int i = 0; i < k; ++i)
            if (h[i] != required[i]) matches = false;
        if (matches) ++tally.Required;
    });
    return tally;
}

std::uint64_t EnumerateRotationReflectionClasses(int n, int k) {
    CheckSizes(n, k);
    int s[Positions] = {};
    int t[Positions + 1] = {};
    int u[Positions] = {};
    std::uint64_t total = 0;
    do {
        if (SmallestOfRotationsAndReversals(s, t, u, n)) ++total;
    } while (Advance(s, n, k));
    return total;
}

} // namespace isomers
