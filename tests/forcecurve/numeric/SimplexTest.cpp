#include "numeric/DownhillSimplex.h"

#include <array>
#include <cmath>
#include <deque>
#include <gtest/gtest.h>
#include <vector>

#include "AllocationHooks.h"
#include "numeric/OffsetArrays.h"

using namespace quorvex::numeric;
namespace hooks = quorvex::numeric::testhooks;

namespace {

using Point = std::array<float, 2>;

// Answers the values queued for it, in order, then `fallback`; records every point it is given.
struct ScriptedObjective {
    std::deque<float> values;
    float fallback = 1;
    std::vector<Point> points;
    float operator()(const Vector& p) {
        points.push_back({p[1], p[2]});
        if (values.empty()) return fallback;
        const float v = values.front();
        values.pop_front();
        return v;
    }
};

// A two-dimensional simplex with vertices (0, 0), (4, 0), (0, 4), whose values are set directly.
// Checks on destruction that every array, the scratch points of the trials included, was
// released.
struct TwoDimensionalSimplex {
    TwoDimensionalSimplex() {
        const Point start[3] = {{0, 0}, {4, 0}, {0, 4}};
        for (int i = 1; i <= 3; ++i) {
            p[i][1] = start[i - 1][0];
            p[i][2] = start[i - 1][1];
        }
    }
    ~TwoDimensionalSimplex() {
        release_vector(y, 1, 3);
        release_matrix(p, 1, 3, 1, 2);
        EXPECT_EQ(hooks::LiveBlocks(), before);
    }
    TwoDimensionalSimplex(const TwoDimensionalSimplex&) = delete;
    TwoDimensionalSimplex& operator=(const TwoDimensionalSimplex&) = delete;
    void SetValues(float a, float b, float c) {
        y[1] = a;
        y[2] = b;
        y[3] = c;
    }
    Point Row(int i) const { return {p[i][1], p[i][2]}; }

    long before = hooks::LiveBlocks();
    Matrix p = matrix(1, 3, 1, 2);
    Vector y = vector(1, 3);
};

TEST(RankVertices, WorstSecondWorstAndLastOfTheEqualLowest) {
    struct Case {
        std::vector<float> y; // values of vertices 1..n+1
        int lo, hi, nhi;
    };
    const Case cases[] = {
        {{1, 2, 3}, 1, 3, 2},       {{3, 2, 1}, 3, 1, 2},
        {{3, 3, 3}, 3, 2, 1},       // all equal: the last is best, hi and nhi as first set
        {{5, 1, 5}, 2, 1, 3},       // equal highest: the first one stays worst
        {{2, 1, 3, 3}, 2, 3, 4},    // the former worst is not taken back as second-worst
        {{3, 1, 2, 1, 4}, 4, 5, 1}, // equal lowest at 2 and 4: 4 wins
        {{1, 1, 2, 1}, 4, 3, 2},    {{0, 9, 0, 8, 0, 7, 0}, 7, 2, 4},
    };
    for (const Case& c : cases) {
        const int n = static_cast<int>(c.y.size()) - 1;
        Vector y = vector(1, n + 1);
        for (int i = 1; i <= n + 1; ++i) y[i] = c.y[i - 1];
        int lo = 0, hi = 0, nhi = 0;
        detail::RankVertices(y, n, lo, hi, nhi);
        SCOPED_TRACE(::testing::PrintToString(c.y));
        EXPECT_EQ(lo, c.lo);
        EXPECT_EQ(hi, c.hi);
        EXPECT_EQ(nhi, c.nhi);
        release_vector(y, 1, n + 1);
    }
}

TEST(DownhillSimplex, ConvergedSimplexSwapsTheLastOfTheEqualLowestIntoRowOne) {
    TwoDimensionalSimplex s;
    auto& p = s.p;
    auto& y = s.y;
    s.SetValues(1, 3, 1); // a tolerance of 10 accepts any spread at once
    ScriptedObjective f;
    int count = -1;
    EXPECT_TRUE(DownhillSimplex(p, y, 2, 10.0f, f, count));
    EXPECT_EQ(count, 0);
    EXPECT_TRUE(f.points.empty());
    EXPECT_EQ(s.Row(1), (Point{0, 4}));
    EXPECT_EQ(s.Row(3), (Point{0, 0}));
    EXPECT_EQ(y[1], 1.0f);
}

// One step of each kind from the values 1, 1.001, 2 (worst vertex 3 at (0, 4)), after which the
// spread is below the tolerance 0.01. The reflection of (0, 4) through the opposite face is
// (4, -4); with it kept the column sums are (8, -4), so the expansion goes on to (6, -8)
// and the contraction comes back to (3, -2).
TEST(DownhillSimplex, EachKindOfStepIsCountedAsItCosts) {
    struct Case {
        const char* name;
        std::vector<float> script;
        int count;
        std::vector<Point> points;
        Point row1, row3;
    };
    const Case cases[] = {
        {"reflection kept", {1.0005f}, 1, {{4, -4}}, {0, 0}, {4, -4}},
        {"expansion", {0.9999f, 1.0001f}, 2, {{4, -4}, {6, -8}}, {4, -4}, {0, 0}},
        {"contraction", {1.5f, 1.0005f}, 2, {{4, -4}, {3, -2}}, {0, 0}, {3, -2}},
        // Reflection and contraction (1, 2) both fail: vertices 2 and 3 move half-way to
        // vertex 1 and are evaluated there, through the column sums that hold each new vertex.
        {"shrink",
         {3, 2.5f, 1.0001f, 1.0002f},
         4,
         {{4, -4}, {1, 2}, {2, 0}, {0, 2}},
         {0, 0},
         {0, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TwoDimensionalSimplex s;
        auto& p = s.p;
        auto& y = s.y;
        s.SetValues(1, 1.001f, 2);
        ScriptedObjective f;
        f.values.assign(c.script.begin(), c.script.end());
        int count = -1;
        EXPECT_TRUE(DownhillSimplex(p, y, 2, 0.01f, f, count));
        EXPECT_EQ(count, c.count);
        EXPECT_EQ(f.points, c.points);
        EXPECT_EQ(s.Row(1), c.row1);
        EXPECT_EQ(s.Row(3), c.row3);
    }
}

// The column sums are running float sums, rounded after every addition in vertex order. With the
// first coordinates 1, e, e (e = 2^-24) both e's vanish and the sum is 1, so the reflection of the
// worst vertex (e, 4) lands on 1 - 2e; a sum formed in double and rounded once would give 1 + 2e
// and put the reflection on 1.
TEST(DownhillSimplex, ColumnSumsAreRoundedAfterEachAddition) {
    TwoDimensionalSimplex s;
    auto& p = s.p;
    auto& y = s.y;
    const float e = std::ldexp(1.0f, -24);
    const Point start[3] = {{1, 0}, {e, 0}, {e, 4}};
    for (int i = 1; i <= 3; ++i) {
        p[i][1] = start[i - 1][0];
        p[i][2] = start[i - 1][1];
    }
    s.SetValues(1, 1.001f, 2);
    ScriptedObjective f;
    f.values = {1.0005f}; // the reflection is kept and the simplex has converged
    int count = 0;
    EXPECT_TRUE(DownhillSimplex(p, y, 2, 0.01f, f, count));
    ASSERT_EQ(f.points.size(), 1u);

    // 1 + e rounds back to 1 (a tie, to even), and so does the second + e: both e's vanish.
    const float psum1 = static_cast<float>(static_cast<float>(1.0 + e) + static_cast<double>(e));
    EXPECT_EQ(psum1, 1.0f);
    const float fac1 = static_cast<float>((1.0 - -1.0f) / 2);
    const float fac2 = static_cast<float>(static_cast<double>(fac1) - -1.0f);
    const float t1 =
        static_cast<float>(static_cast<double>(psum1) * fac1 - static_cast<double>(e) * fac2);
    EXPECT_EQ(t1, 1.0f - 2 * e);
    EXPECT_EQ(f.points[0][0], t1);
}

// A reflection in three dimensions, where fac1 = 2/3 is not exact: each trial coordinate is
// psum x fac1 - p[hi] x fac2 formed in double and rounded once, and a kept trial moves each
// column sum by t - p[hi] formed in double and rounded once with the addition.
TEST(SimplexTrial, TrialPointAndColumnSumsAreRoundedWhereStored) {
    const long before = hooks::LiveBlocks();
    const int n = 3, hi = 4;
    Matrix p = matrix(1, 4, 1, 3);
    Vector y = vector(1, 4);
    Vector psum = vector(1, 3);
    const float sums[3] = {33.65f, -2.36f, 13.91f};
    const float worst[3] = {-13.98f, 5.39f, 14.72f};
    for (int i = 1; i <= 4; ++i) {
        y[i] = static_cast<float>(i);
        for (int j = 1; j <= n; ++j) p[i][j] = static_cast<float>(i * j);
    }
    for (int j = 1; j <= n; ++j) {
        psum[j] = sums[j - 1];
        p[hi][j] = worst[j - 1];
    }
    ScriptedObjective f;
    f.fallback = 0; // better than the worst vertex: the trial is kept
    std::vector<float> seen;
    auto record = [&](const Vector& t) {
        for (int j = 1; j <= n; ++j) seen.push_back(t[j]);
        return f(t);
    };
    EXPECT_EQ(SimplexTrial(p, y, psum, n, record, hi, -1.0f), 0.0f);

    const float fac1 = static_cast<float>((1.0 - -1.0f) / n);
    const float fac2 = static_cast<float>(static_cast<double>(fac1) - -1.0f);
    ASSERT_EQ(seen.size(), 3u);
    bool singleDiffers = false, sumDiffers = false;
    for (int j = 1; j <= n; ++j) {
        SCOPED_TRACE(j);
        const float s = sums[j - 1], w = worst[j - 1];
        const float t =
            static_cast<float>(static_cast<double>(s) * fac1 - static_cast<double>(w) * fac2);
        const float sum = static_cast<float>(s + (static_cast<double>(t) - w));
        EXPECT_EQ(seen[j - 1], t);
        EXPECT_EQ(p[hi][j], t);
        EXPECT_EQ(psum[j], sum);
        singleDiffers |= t != s * fac1 - w * fac2;
        sumDiffers |= sum != s + (t - w);
    }
    EXPECT_EQ(y[hi], 0.0f);
    // The fixture tells the roundings apart: in single precision both would come out otherwise.
    EXPECT_TRUE(singleDiffers);
    EXPECT_TRUE(sumDiffers);
    release_vector(psum, 1, 3);
    release_vector(y, 1, 4);
    release_matrix(p, 1, 4, 1, 3);
    EXPECT_EQ(hooks::LiveBlocks(), before);
}

TEST(DownhillSimplex, ColumnSumsAreRecomputedAfterAShrink) {
    TwoDimensionalSimplex s;
    auto& p = s.p;
    auto& y = s.y;
    s.SetValues(1, 1.001f, 2);
    ScriptedObjective f;
    f.values = {3, 2.5f, 1.5f, 1.6f}; // shrink to (0,0), (2,0), (0,2); not yet converged
    int count = 0;
    EXPECT_TRUE(DownhillSimplex(p, y, 2, 0.01f, f, count));
    ASSERT_GE(f.points.size(), 5u);
    // The next reflection of (0, 2) goes through the sums (2, 2) of the three new vertices, not
    // through the last shrunk vertex left in them.
    EXPECT_EQ(f.points[4], (Point{2, -2}));
}

// Every trial is worse than all vertices, so each step is a failed reflection and contraction
// followed by a shrink: 2 + 2 counted evaluations, 4 calls.
struct RisingObjective {
    int calls = 0;
    int zeroFrom = 0; // calls from this one on answer 0 (0 = never)
    float operator()(const Vector&) {
        ++calls;
        if (zeroFrom > 0 && calls >= zeroFrom) return 0;
        return 1000.0f + static_cast<float>(calls);
    }
};

TEST(DownhillSimplex, StopsAtFiveThousandWithoutSwappingTheBestIntoRowOne) {
    TwoDimensionalSimplex s;
    auto& p = s.p;
    auto& y = s.y;
    s.SetValues(100, 50, 0); // vertex 3 is best and stays best
    RisingObjective f;
    int count = 0;
    EXPECT_FALSE(DownhillSimplex(p, y, 2, 1e-6f, f, count));
    EXPECT_EQ(count, MaxEvaluations);
    EXPECT_EQ(f.calls, MaxEvaluations);
    EXPECT_EQ(y[3], 0.0f);
    EXPECT_GT(y[1], 1000.0f); // row 1 is not the best vertex
    EXPECT_EQ(s.Row(3), (Point{0, 4}));
}

TEST(DownhillSimplex, ConvergenceMetOnlyAtTheLimitStillSwaps) {
    TwoDimensionalSimplex s;
    auto& p = s.p;
    auto& y = s.y;
    s.SetValues(100, 50, 0);
    RisingObjective f;
    f.zeroFrom = 4999; // the shrink of step 1250 ties both vertices with the best
    int count = 0;
    EXPECT_TRUE(DownhillSimplex(p, y, 2, 1e-6f, f, count));
    EXPECT_EQ(count, MaxEvaluations);
    EXPECT_EQ(y[1], 0.0f);
}

TEST(DownhillSimplex, FindsTheMinimumOfAValley) {
    Matrix p = matrix(1, 3, 1, 2);
    Vector y = vector(1, 3);
    auto f = [](const Vector& v) {
        const double a = v[1] - 1.0, b = v[2] + 2.0;
        return static_cast<float>(a * a + 10 * b * b + 3);
    };
    const float start[3][2] = {{0, 0}, {0.5f, 0}, {0, 0.5f}};
    Vector point = vector(1, 2);
    for (int i = 1; i <= 3; ++i) {
        for (int j = 1; j <= 2; ++j) point[j] = p[i][j] = start[i - 1][j - 1];
        y[i] = f(point);
    }
    int count = 0;
    EXPECT_TRUE(DownhillSimplex(p, y, 2, 1e-6f, f, count));
    EXPECT_LT(count, MaxEvaluations);
    EXPECT_NEAR(p[1][1], 1.0, 2e-3);
    EXPECT_NEAR(p[1][2], -2.0, 1e-3);
    for (int i = 2; i <= 3; ++i) EXPECT_LE(y[1], y[i]);
    release_vector(point, 1, 2);
    release_vector(y, 1, 3);
    release_matrix(p, 1, 3, 1, 2);
}

} // namespace
