#include "Count.h"
#include "Enumeration.h"
#include "Formula.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

using isomers::Count;
using isomers::ToDecimal;
using Composition = std::vector<std::int64_t>;

namespace {

// Every composition of n into k ordered non-negative counts.
std::vector<Composition> AllCompositions(int n, int k) {
    std::vector<Composition> all;
    Composition c(static_cast<std::size_t>(k), 0);
    std::function<void(int, int)> fill = [&](int i, int left) {
        if (i == k - 1) {
            c[static_cast<std::size_t>(i)] = left;
            all.push_back(c);
            return;
        }
        for (int v = 0; v <= left; ++v) {
            c[static_cast<std::size_t>(i)] = v;
            fill(i + 1, left - v);
        }
    };
    fill(0, n);
    return all;
}

// Every partition of n (counts in non-increasing order).
void Partitions(int left, int largest, Composition& parts, std::vector<Composition>& into) {
    if (left == 0) {
        into.push_back(parts);
        return;
    }
    for (int p = std::min(left, largest); p >= 1; --p) {
        parts.push_back(p);
        Partitions(left - p, p, parts, into);
        parts.pop_back();
    }
}

std::string Str(const Composition& c) {
    std::string s;
    for (auto v : c) s += std::to_string(v) + " ";
    return s;
}

} // namespace

TEST(ToDecimal, WritesEveryDigit) {
    EXPECT_EQ(ToDecimal(0), "0");
    EXPECT_EQ(ToDecimal(7), "7");
    EXPECT_EQ(ToDecimal(1000000), "1000000");
    EXPECT_EQ(ToDecimal(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615");
    EXPECT_EQ(ToDecimal(Count(1) << 64), "18446744073709551616");
    EXPECT_EQ(ToDecimal(~Count(0)), "340282366920938463463374607431768211455");
}

// The formulas against the brute-force enumeration: every ring size up to 10 with up to 4 types,
// and for each the count of every composition (one enumeration pass tallies them all).
TEST(FormulaAgainstEnumeration, EverySmallRingAndComposition) {
    for (int n = 1; n <= 10; ++n) {
        for (int k = 1; k <= 4; ++k) {
            SCOPED_TRACE("n=" + std::to_string(n) + " k=" + std::to_string(k));
            std::map<Composition, std::uint64_t> tally;
            std::uint64_t total = 0;
            isomers::ForEachRotationClass(n, k, [&](std::span<const int> h) {
                ++total;
                ++tally[Composition(h.begin(), h.end())];
            });
            EXPECT_EQ(ToDecimal(total), ToDecimal(isomers::RotationClasses(n, k)));
            EXPECT_EQ(ToDecimal(isomers::EnumerateRotationReflectionClasses(n, k)),
                      ToDecimal(isomers::RotationReflectionClasses(n, k)));

            const auto compositions = AllCompositions(n, k);
            EXPECT_EQ(tally.size(), compositions.size()); // every composition has a ring
            for (const auto& c : compositions) {
                SCOPED_TRACE("counts " + Str(c));
                const std::uint64_t enumerated = tally.count(c) ? tally.at(c) : 0;
                EXPECT_EQ(ToDecimal(enumerated), ToDecimal(isomers::CompositionClasses(c)));
                EXPECT_EQ(ToDecimal(enumerated), ToDecimal(isomers::PolyaCount(n, c)));
            }
        }
    }
}

// The enumeration as ringcount runs it, with its required composition, on the known cases.
TEST(Enumeration, RequiredComposition) {
    struct Case {
        int n, k;
        Composition required;
        std::uint64_t total, ofRequired;
    };
    const Case cases[] = {
        {4, 2, {2, 2}, 6, 2}, {6, 2, {3, 3}, 14, 4},    {6, 3, {2, 2, 2}, 130, 16},
        {5, 1, {5}, 1, 1},    {5, 3, {1, 2, 2}, 51, 6}, {4, 2, {-1, 5}, 6, 0},
        {2, 2, {1, 1}, 3, 1}, {8, 2, {4, 4}, 36, 10},   {1, 3, {0, 1, 0}, 3, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("n=" + std::to_string(c.n) + " counts " + Str(c.required));
        const auto tally = isomers::EnumerateRotationClasses(c.n, c.k, c.required);
        EXPECT_EQ(tally.Total, c.total);
        EXPECT_EQ(tally.Required, c.ofRequired);
    }
    EXPECT_EQ(isomers::EnumerateRotationReflectionClasses(6, 2), 13u);
    EXPECT_THROW(isomers::EnumerateRotationClasses(4, 2, Composition{4}), std::invalid_argument);
    EXPECT_THROW(isomers::EnumerateRotationReflectionClasses(0, 2), std::out_of_range);
    EXPECT_THROW(isomers::ForEachRotationClass(25, 2, [](std::span<const int>) {}),
                 std::out_of_range);
}

TEST(Formula, KnownTotals) {
    struct Case {
        int n, k;
        const char* rotations;
        const char* rotationsAndReversals;
    };
    const Case cases[] = {
        {4, 2, "6", "6"},
        {6, 2, "14", "13"},
        {6, 3, "130", "92"},
        {5, 2, "8", "8"},
        {2, 2, "3", "3"},
        {24, 1, "1", "1"},
        {2, 24, "300", "300"},
        {24, 2, "699252", "352698"},
        // past 32 bits
        {24, 3, "11767920118", "5884491500"},
        // past 64 bits
        {24, 5, "2483526875847735", "1241763804134805"},
        {17, 24, "17105752646040150436224", "8552876324340978988224"},
        {23, 24, "2416188001540369790668625856624", "1208094000770203155508030956600"},
        {24, 24, "55572324035428506707068726769000", "27786162017714481605705838738100"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("n=" + std::to_string(c.n) + " k=" + std::to_string(c.k));
        EXPECT_EQ(ToDecimal(isomers::RotationClasses(c.n, c.k)), c.rotations);
        EXPECT_EQ(ToDecimal(isomers::RotationReflectionClasses(c.n, c.k)), c.rotationsAndReversals);
    }
}

TEST(Formula, KnownCompositions) {
    struct Case {
        Composition counts;
        const char* count;
    };
    const Case cases[] = {
        {{3, 3}, "4"},
        {{2, 2}, "2"},
        {{2, 2, 2}, "16"},
        {{1, 2, 2}, "6"},
        {{1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, "39916800"},
        {{12}, "1"},
        {{1}, "1"},
        {{0, 5, 0}, "1"},
        {{12, 12}, "112720"},
        {{2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2}, "6311527524161798400"},
        // 23!, past 64 bits: 24 distinct monomers
        {Composition(24, 1), "25852016738884976640000"},
        // no ring: a negative count, or nothing at all
        {{-1, 5}, "0"},
        {{3, -2, 2}, "0"},
        {{0, 0}, "0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("counts " + Str(c.counts));
        EXPECT_EQ(ToDecimal(isomers::CompositionClasses(c.counts)), c.count);
        std::int64_t n = 0;
        for (auto v : c.counts) n += v;
        if (n >= 1) {
            EXPECT_EQ(ToDecimal(isomers::PolyaCount(static_cast<int>(n), c.counts)), c.count);
        }
    }
}

// necklace's fold of the rotation by n - j into the one by j agrees with the sum over divisors
// for every composition (up to order) of every ring size the formulas take.
TEST(Formula, PolyaFoldAgreesOnEveryPartition) {
    for (int n = 1; n <= isomers::MaxRingSize; ++n) {
        std::vector<Composition> partitions;
        Composition parts;
        Partitions(n, n, parts, partitions);
        for (const auto& p : partitions) {
            SCOPED_TRACE("counts " + Str(p));
            ASSERT_EQ(ToDecimal(isomers::PolyaCount(n, p)),
                      ToDecimal(isomers::CompositionClasses(p)));
        }
    }
}

// Every valid size runs within 128 bits (every sum and product is checked and would throw), with
// the margins the bounds promise: n T < 2^115 and n * 24! < 2^85.
TEST(Formula, StaysWithinItsBounds) {
    for (int n = 1; n <= isomers::MaxRingSize; ++n) {
        for (int k = 1; k <= isomers::MaxTypes; ++k) {
            Count t = 0, t3 = 0;
            ASSERT_NO_THROW(t = isomers::RotationClasses(n, k));
            ASSERT_NO_THROW(t3 = isomers::RotationReflectionClasses(n, k));
            EXPECT_LE(t3, t);
            EXPECT_GE(2 * t3, t); // each rotation class meets its reversal at most once more
        }
    }
    EXPECT_LT(isomers::RotationClasses(24, 24) * 24, Count(1) << 115);
    Count factorial24 = 1;
    for (int i = 2; i <= 24; ++i) factorial24 *= static_cast<Count>(i);
    EXPECT_LT(factorial24 * 24, Count(1) << 85);
    EXPECT_EQ(ToDecimal(factorial24), "620448401733239439360000");
}

TEST(Formula, RefusesSizesOutsideItsRange) {
    for (auto [n, k] : {std::pair{0, 2}, {-1, 2}, {25, 2}, {4, 0}, {4, 25}, {4, -3}}) {
        EXPECT_THROW(isomers::RotationClasses(n, k), std::out_of_range);
        EXPECT_THROW(isomers::RotationReflectionClasses(n, k), std::out_of_range);
    }
    EXPECT_THROW(isomers::CompositionClasses(Composition{20, 5}), std::out_of_range);
    EXPECT_THROW(isomers::PolyaCount(4, Composition{2, 1}), std::invalid_argument);
    EXPECT_THROW(isomers::PolyaCount(0, Composition{}), std::out_of_range);
    EXPECT_THROW(isomers::PolyaCount(4, Composition{std::numeric_limits<std::int64_t>::max(), 5}),
                 std::invalid_argument);
}

TEST(Formula, ValidSizes) {
    EXPECT_FALSE(isomers::ValidRingCountSizes(1, 2));
    EXPECT_TRUE(isomers::ValidRingCountSizes(2, 1));
    EXPECT_TRUE(isomers::ValidRingCountSizes(24, 24));
    for (auto [n, k] : {std::pair{0, 2}, {-5, 2}, {25, 2}, {4, 0}, {4, 25}, {4, -1}})
        EXPECT_FALSE(isomers::ValidRingCountSizes(n, k));
    EXPECT_TRUE(isomers::ValidNecklaceSizes(1, 1));
    EXPECT_TRUE(isomers::ValidNecklaceSizes(12, 12));
    for (auto [n, k] : {std::pair{0, 1}, {-3, 1}, {13, 2}, {5, 6}, {5, 0}, {-3, -4}})
        EXPECT_FALSE(isomers::ValidNecklaceSizes(n, k));
}
