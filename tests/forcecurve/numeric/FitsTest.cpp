#include "fits/Fits.h"
#include "curve/Measurements.h"
#include "fits/Methods.h"
#include "formats/CurveReader.h"

#include <cmath>
#include <cstdint>
#include <gtest/gtest.h>
#include <initializer_list>
#include <limits>
#include <vector>

#include "AllocationHooks.h"
#include "numeric/ContactModel.h"
#include "numeric/OffsetArrays.h"
#include "numeric/SimplexStart.h"

using namespace quorvex;
namespace numeric = quorvex::numeric;

namespace {

constexpr float Spring = 0.06f;

// The true model of the synthetic curve: contact line down to the pull-off at 803 A, the step
// up to the baseline at 847 A.
constexpr float TrueModel[7] = {0, -0.02f, 0.001f, 803, 847, -10, 2};

// Entries from PointCount on hold no data of the curve: fill them with nan, so that a fit
// reading beyond the curve shows it in its results.
void PoisonTail(ForceCurve& c) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (std::vector<float>* column : {&c.Displacement, &c.Retreat, &c.Approach}) {
        column->resize(static_cast<std::size_t>(c.PointCount));
        column->resize(LegacyMaxPoints, nan);
    }
}

void SetMinIndex(ForceCurve& c) {
    c.MinIndex = 0;
    for (int i = 1; i < c.PointCount; ++i)
        if (c.Retreat[i] < c.Retreat[c.MinIndex]) c.MinIndex = i;
}

// A retreat trace sampled every 10 A from the true model, with a small deterministic noise.
ForceCurve SyntheticCurve(int n = 256, float noise = 0.01f) {
    ForceCurve c;
    c.Resize(n);
    std::uint32_t state = 12345;
    for (int i = 0; i < n; ++i) {
        state = state * 1664525u + 1013904223u;
        const double u = static_cast<double>(state >> 8) / (1u << 24) - 0.5;
        c.Displacement[i] = static_cast<float>(10 * i);
        c.Retreat[i] = static_cast<float>(numeric::ContactModelValue(TrueModel, c.Displacement[i]) +
                                          2 * noise * u);
    }
    SetMinIndex(c);
    PoisonTail(c);
    c.Loaded = true;
    return c;
}

ForceCurve CurveFrom(const std::vector<float>& d, const std::vector<float>& r) {
    ForceCurve c;
    c.Resize(static_cast<int>(d.size()));
    for (std::size_t i = 0; i < d.size(); ++i) {
        c.Displacement[i] = d[i];
        c.Retreat[i] = r[i];
    }
    SetMinIndex(c);
    PoisonTail(c);
    c.Loaded = true;
    return c;
}

// --- the contact model ---

// The model of the parameters p[1..6].
numeric::SingleContactModel ModelOf(const float (&p)[7]) {
    return {p[ContactSlope], p[FreeSlope], p[BreakLow], p[BreakHigh], p[LevelLow], p[LevelHigh]};
}

// The simplex's vectors hold the parameters by index, a result by name: the two agree, and the
// simplex row's model and the results table's columns read each name from its own field.
TEST(ContactModel, NamedParametersMatchTheSimplexIndices) {
    numeric::Vector v = numeric::vector(1, 6);
    for (int k = 1; k <= 6; ++k) v[k] = 10.0f * static_cast<float>(k);
    FitResult r;
    r.ContactModel = numeric::SingleContactModelOf(v);
    numeric::release_vector(v, 1, 6);
    EXPECT_EQ(r.ContactModel.ContactSlope, 10);
    EXPECT_EQ(r.ContactModel.FreeSlope, 20);
    EXPECT_EQ(r.ContactModel.BreakLow, 30);
    EXPECT_EQ(r.ContactModel.BreakHigh, 40);
    EXPECT_EQ(r.ContactModel.LevelLow, 50);
    EXPECT_EQ(r.ContactModel.LevelHigh, 60);
    const std::array<float, 7> indexed = numeric::IndexedParameters(r.ContactModel);
    EXPECT_EQ(indexed[0], 0);
    for (int k = 1; k <= 6; ++k) EXPECT_EQ(indexed[static_cast<std::size_t>(k)], 10.0f * k);
    const std::optional<ContactModelFit> m = Methods()[MethodSimplex].Model(r);
    ASSERT_TRUE(m);
    const double expected[] = {10, 20, 30, 40, 50, 60};
    for (std::size_t k = 0; k < ContactModelParameters.size(); ++k)
        EXPECT_EQ((*m).*ContactModelParameters[k].Value, expected[k])
            << ContactModelParameters[k].Name;
}

TEST(ContactModel, PointsAtTheBreakPointsTakeTheMiddleSegment) {
    // The outer slopes are nan: any point evaluated on an outer segment would give nan.
    FitResult r;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float model[7] = {0, nan, nan, 100, 120, -4, 6};
    r.ContactModel = ModelOf(model);
    EXPECT_EQ(EvaluateContactModel(r, 100), -4.0f);
    EXPECT_EQ(EvaluateContactModel(r, 120), 6.0f);
    EXPECT_EQ(EvaluateContactModel(r, 110), 1.0f);
    EXPECT_TRUE(std::isnan(EvaluateContactModel(r, 99.99f)));
    EXPECT_TRUE(std::isnan(EvaluateContactModel(r, 120.01f)));

    ForceCurve c = CurveFrom({100, 110, 120}, {-4, 1, 7});
    FitResult owner;
    numeric::ContactObjective objective(RetreatX(c), RetreatY(c));
    numeric::Vector p = numeric::vector(1, 6);
    for (int k = 1; k <= 6; ++k) p[k] = model[k];
    EXPECT_EQ(objective(p), 1.0f); // only the last point is off the model, by 1
    EXPECT_FALSE(objective.Degenerate());
    numeric::release_vector(p, 1, 6);
}

TEST(ContactModel, OuterSegmentsAndTheirValues) {
    FitResult r;
    const float model[7] = {0, -0.5f, 0.25f, 10, 20, -5, 5};
    r.ContactModel = ModelOf(model);
    EXPECT_EQ(EvaluateContactModel(r, 0), 0.0f);  // -5 + (0 - 10) x -0.5
    EXPECT_EQ(EvaluateContactModel(r, 28), 7.0f); // 5 + (28 - 20) x 0.25
    EXPECT_EQ(EvaluateContactModel(r, 15), 0.0f);
}

// The middle segment is LevelLow + g x - g BreakLow, formed in double from the stored g and
// rounded once; rounded after every operation it would be -0x1.ed6c58p+0.
TEST(ContactModel, MiddleSegmentIsFormedInDoubleFromTheStoredSlope) {
    FitResult r;
    const float model[7] = {0, -0.01793f, 0.000673f, 0.745488f, 46.83533f, -10.296f, 1.552f};
    r.ContactModel = ModelOf(model);
    const float x = 33.3f;
    const float g = static_cast<float>((double(model[LevelHigh]) - model[LevelLow]) /
                                       (double(model[BreakHigh]) - model[BreakLow]));
    const float expected =
        static_cast<float>(model[LevelLow] + double(g) * x - double(g) * model[BreakLow]);
    EXPECT_EQ(expected, -0x1.ed6c56p+0f);
    EXPECT_EQ(EvaluateContactModel(r, x), expected);
}

TEST(ContactModel, CoincidentBreakPointsDrawTheOuterLinesAndLevelLowBetween) {
    FitResult r;
    const float model[7] = {0, -1, 1, 50, 50, -3, 8};
    r.ContactModel = ModelOf(model);
    EXPECT_EQ(EvaluateContactModel(r, 50), -3.0f);
    EXPECT_EQ(EvaluateContactModel(r, 49), -2.0f);
    EXPECT_EQ(EvaluateContactModel(r, 51), 9.0f);
    FitResult zero; // a refused fit leaves a zero model: it draws as 0 everywhere
    for (float x : {-1.0f, 0.0f, 3.0f}) EXPECT_EQ(EvaluateContactModel(zero, x), 0.0f);
}

TEST(ContactObjective, CoincidentBreakPointsSetFitFailedAndGiveZero) {
    ForceCurve c = SyntheticCurve(20);
    FitResult r;
    numeric::ContactObjective objective(RetreatX(c), RetreatY(c));
    numeric::Vector p = numeric::vector(1, 6);
    const float model[7] = {0, -0.02f, 0.001f, 90, 90, -10, 2};
    for (int k = 1; k <= 6; ++k) p[k] = model[k];
    EXPECT_EQ(objective(p), 0.0f);
    EXPECT_TRUE(objective.Degenerate());
    numeric::release_vector(p, 1, 6);
}

TEST(ContactObjective, SumsSquaredSinglePrecisionResiduals) {
    // Residuals 0.5, -0.25 and 3: each squared and added in turn.
    ForceCurve c = CurveFrom({0, 15, 30}, {1.5f, 0.75f, 4});
    FitResult r;
    numeric::ContactObjective objective(RetreatX(c), RetreatY(c));
    numeric::Vector p = numeric::vector(1, 6);
    const float model[7] = {0, 0, 0, 10, 20, 1, 1};
    for (int k = 1; k <= 6; ++k) p[k] = model[k];
    EXPECT_EQ(objective(p), 0.25f + 0.0625f + 9.0f);
    numeric::release_vector(p, 1, 6);
}

// One point on each segment, with values that are not exact in binary: each residual is formed
// in double from the single-precision operands, left to right, and rounded once; g comes from
// the rounded difference d; each square is added in double. Rounding every operation to single
// gives 0x1.443bcap+4, forming d in double 0x1.443bccp+4, rounding r x r first 0x1.443bcep+4.
TEST(ContactObjective, ResidualsAreFormedInDoubleAndRoundedWhereStored) {
    const float P[7] = {0, -0.01793f, 0.000673f, 0.745488f, 46.83533f, -10.296f, 1.552f};
    const float X[3] = {-47.8f, 18.3f, 78.2f}; // left of BreakLow, between, right of BreakHigh
    const float Y[3] = {-7.627f, -1.661f, 1.762f};
    ForceCurve c = CurveFrom({X[0], X[1], X[2]}, {Y[0], Y[1], Y[2]});
    FitResult owner;
    numeric::ContactObjective objective(RetreatX(c), RetreatY(c));
    numeric::Vector p = numeric::vector(1, 6);
    for (int k = 1; k <= 6; ++k) p[k] = P[k];

    using D = double;
    const float d = static_cast<float>(D(P[4]) - P[3]);
    const float g = static_cast<float>((D(P[6]) - P[5]) / d);
    const float r[3] = {
        static_cast<float>(D(Y[0]) - (D(X[0]) - P[3]) * P[1] - P[5]),
        static_cast<float>(D(Y[1]) - D(g) * X[1] - P[5] + D(g) * P[3]),
        static_cast<float>(D(Y[2]) - (D(X[2]) - P[4]) * P[2] - P[6]),
    };
    float sum = 0;
    for (float ri : r) sum = static_cast<float>(sum + D(ri) * ri);
    EXPECT_EQ(sum, 0x1.443bd0p+4f);
    EXPECT_EQ(objective(p), sum);
    numeric::release_vector(p, 1, 6);
}

// --- the simplex fit ---

TEST(SimplexStart, FirstVertexAndTheStepsOfTryOne) {
    ForceCurve c = SyntheticCurve();
    const int m = c.MinIndex, n = c.PointCount;
    ASSERT_EQ(m, 80);
    float e[7] = {};
    ASSERT_TRUE(numeric::SimplexEstimates(RetreatX(c), RetreatY(c), c.MinIndex, e));
    EXPECT_EQ(e[BreakLow], c.Displacement[m]);
    EXPECT_EQ(e[BreakHigh], c.Displacement[m + 3]);
    EXPECT_EQ(e[LevelLow], c.Retreat[m]);
    EXPECT_EQ(e[ContactSlope], static_cast<float>((double(c.Retreat[m]) - c.Retreat[0]) /
                                                  (double(c.Displacement[m]) - c.Displacement[0])));
    EXPECT_EQ(e[FreeSlope],
              static_cast<float>((double(c.Retreat[n - 1]) - c.Retreat[n - 10]) /
                                 (double(c.Displacement[n - 1]) - c.Displacement[n - 10])));
    EXPECT_EQ(
        e[LevelHigh],
        static_cast<float>((double(c.Displacement[m + 3]) - c.Displacement[n - 1]) * e[FreeSlope] +
                           c.Retreat[n - 1]));

    numeric::Matrix p = numeric::matrix(1, 7, 1, 6);
    numeric::Matrix step = numeric::matrix(1, 3, 1, 6);
    numeric::Vector y = numeric::vector(1, 7);
    numeric::Vector point = numeric::vector(1, 6);
    for (int t = 1; t <= 3; ++t)
        for (int k = 1; k <= 6; ++k) step[t][k] = numeric::SimplexSteps[t - 1][k - 1];
    for (int k = 1; k <= 6; ++k) p[1][k] = e[k];
    std::vector<std::vector<float>> seen;
    auto f = [&](const numeric::Vector& v) {
        seen.push_back({v[1], v[2], v[3], v[4], v[5], v[6]});
        return static_cast<float>(seen.size());
    };
    numeric::BuildSimplex(p, y, point, step, 1, f);
    ASSERT_EQ(seen.size(), 7u);
    for (int j = 1; j <= 7; ++j) {
        EXPECT_EQ(y[j], static_cast<float>(j));
        for (int k = 1; k <= 6; ++k) {
            const float expected = j == k + 1 ? e[k] + numeric::SimplexSteps[0][k - 1] : e[k];
            EXPECT_EQ(p[j][k], expected) << "vertex " << j << " parameter " << k;
            EXPECT_EQ(seen[j - 1][k - 1], expected);
        }
    }
    EXPECT_EQ(p[4][BreakLow], c.Displacement[m] + 1.0001f); // vertex 4 moves BreakLow only
    numeric::release_vector(point, 1, 6);
    numeric::release_vector(y, 1, 7);
    numeric::release_matrix(step, 1, 3, 1, 6);
    numeric::release_matrix(p, 1, 7, 1, 6);
}

// LevelHigh is the baseline through the last point taken at BreakHigh, formed in double from
// the stored FreeSlope and rounded once; rounded after each step it would be 0x1.0f8a9cp+2.
TEST(SimplexStart, LevelHighIsRoundedOnceWhereStored) {
    const std::vector<float> d = {-0.2f, 11.1f, 19.1f, 31.2f, 41.4f,
                                  47.1f, 57.4f, 71.1f, 82.8f, 88.5f};
    const std::vector<float> r = {-4.027f, 2.029f,  -6.452f, -6.295f, -20.0f,
                                  6.877f,  -4.717f, 5.746f,  -7.903f, 6.261f};
    ForceCurve c = CurveFrom(d, r);
    ASSERT_EQ(c.MinIndex, 4);
    float e[7] = {};
    ASSERT_TRUE(numeric::SimplexEstimates(RetreatX(c), RetreatY(c), c.MinIndex, e));
    const float freeSlope = static_cast<float>((double(r[9]) - r[0]) / (double(d[9]) - d[0]));
    EXPECT_EQ(e[FreeSlope], freeSlope);
    EXPECT_EQ(e[LevelHigh], static_cast<float>((double(d[7]) - d[9]) * freeSlope + r[9]));
    EXPECT_EQ(e[LevelHigh], 0x1.0f8a9ep+2f);
}

TEST(SimplexFit, RecoversTheModelOfARealisticCurve) {
    const long before = numeric::testhooks::LiveBlocks();
    ForceCurve c = SyntheticCurve();
    FitResult r;
    r.FitFailed = true; // left over from an earlier fit: cleared at the start
    EXPECT_FALSE(SimplexFit(c, Spring, r));
    EXPECT_FALSE(r.FitFailed);
    EXPECT_EQ(r.ResultMethod, MethodSimplex);
    const auto m = numeric::IndexedParameters(r.ContactModel);
    EXPECT_NEAR(m[ContactSlope], TrueModel[ContactSlope], 2e-4);
    EXPECT_NEAR(m[FreeSlope], TrueModel[FreeSlope], 2e-4);
    EXPECT_NEAR(m[BreakLow], TrueModel[BreakLow], 2.0);
    EXPECT_NEAR(m[BreakHigh], TrueModel[BreakHigh], 2.0);
    EXPECT_NEAR(m[LevelLow], TrueModel[LevelLow], 0.05);
    EXPECT_NEAR(m[LevelHigh], TrueModel[LevelHigh], 0.05);
    EXPECT_EQ(r.Sensitivity, m[ContactSlope]);
    EXPECT_EQ(r.FsForce, static_cast<float>(0.1 * Spring * (double(m[LevelLow]) - m[LevelHigh]) /
                                            r.Sensitivity));
    EXPECT_EQ(r.FsDisplacement, static_cast<float>(double(m[BreakHigh]) - m[BreakLow]));
    EXPECT_NEAR(r.FsForce, 0.1 * 0.06 * 12 / 0.02, 0.1); // 3.6 nN
    EXPECT_EQ(numeric::testhooks::LiveBlocks(), before);
}

// The fit rounds every stored value to single precision at the point where it is stored, so
// its results are exact to the bit. These were computed for the realistic curve by a separate
// step-by-step evaluation of the objective, the simplex and the driver with explicit rounding;
// forming any of the residuals, trial points or column sums in single precision, or rounding
// one of them earlier or later, changes them.
TEST(SimplexFit, ResultsOfTheRealisticCurveAreExactToTheBit) {
    ForceCurve c = SyntheticCurve();
    FitResult r;
    EXPECT_FALSE(SimplexFit(c, Spring, r));
    const float expected[7] = {0,
                               -0x1.47a38ap-6f,
                               0x1.061cp-10f,
                               0x1.917f6cp+9f,
                               0x1.a77df8p+9f,
                               -0x1.3ff1ccp+3f,
                               0x1.00020ap+1f};
    for (int k = 1; k <= 6; ++k)
        EXPECT_EQ(numeric::IndexedParameters(r.ContactModel)[k], expected[k]) << "parameter " << k;
    EXPECT_EQ(r.FsForce, 0x1.cccb3p+1f);
    EXPECT_EQ(r.FsDisplacement, 0x1.5fe8cp+5f);
}

TEST(SimplexFit, IsRepeatableAndLeavesTheGradientIndices) {
    ForceCurve c = SyntheticCurve();
    FitResult a, b;
    b.Gradient.GradientStart = 17;
    b.Gradient.GradientEnd = 21;
    SimplexFit(c, Spring, a);
    SimplexFit(c, Spring, b);
    for (int k = 1; k <= 6; ++k)
        EXPECT_EQ(numeric::IndexedParameters(a.ContactModel)[k],
                  numeric::IndexedParameters(b.ContactModel)[k]);
    EXPECT_EQ(b.Gradient.GradientStart, 17);
    EXPECT_EQ(b.Gradient.GradientEnd, 21);
}

TEST(SimplexFit, CoincidentBreakPointsDuringTheFitLeaveFitFailedSet) {
    // Four points share the displacement of the minimum, so the first vertex has BreakHigh =
    // BreakLow; the fit goes on and stores its results, and reports the failure.
    ForceCurve c = SyntheticCurve();
    for (int i = 81; i <= 83; ++i) c.Displacement[i] = c.Displacement[80];
    FitResult r;
    EXPECT_TRUE(SimplexFit(c, Spring, r));
    EXPECT_TRUE(r.FitFailed);
    EXPECT_EQ(r.ResultMethod, MethodSimplex);
    EXPECT_EQ(r.Sensitivity, r.ContactModel.ContactSlope);
    EXPECT_TRUE(std::isfinite(r.FsForce));
}

TEST(SimplexFit, ThreeExhaustedTriesSetFitFailedAndStoreRowOne) {
    // A nan in the contact region makes every value nan: no trial point is ever taken, each try
    // ends at 5000 evaluations, and row 1 is still the initial estimates.
    ForceCurve c = SyntheticCurve();
    c.Retreat[40] = std::numeric_limits<float>::quiet_NaN();
    float e[7] = {};
    ASSERT_TRUE(numeric::SimplexEstimates(RetreatX(c), RetreatY(c), c.MinIndex, e));
    FitResult r;
    EXPECT_TRUE(SimplexFit(c, Spring, r));
    EXPECT_TRUE(r.FitFailed);
    for (int k = 1; k <= 6; ++k) EXPECT_EQ(numeric::IndexedParameters(r.ContactModel)[k], e[k]);
    EXPECT_EQ(r.Sensitivity, e[ContactSlope]);
    EXPECT_EQ(r.FsDisplacement, 30.0f);
}

TEST(SimplexFit, RefusesCurvesItCannotStartFrom) {
    struct Case {
        const char* name;
        int n;
        int minIndex;   // -1: the curve's own
        bool flatStart; // Displacement[MinIndex] = Displacement[0]
    };
    const Case cases[] = {
        {"nine points", 9, -1, false},
        {"one point", 1, 0, false},
        {"minimum at point 0", 256, 0, false},
        {"minimum three from the end", 256, 253, false},
        {"minimum at the last point", 256, 255, false},
        {"minimum outside the curve", 256, 300, false},
        {"zero-length contact line", 256, -1, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        ForceCurve c = SyntheticCurve(k.n);
        if (k.minIndex >= 0) c.MinIndex = k.minIndex;
        if (k.flatStart) c.Displacement[c.MinIndex] = c.Displacement[0];
        FitResult r;
        r.ContactModel = {7, 7, 7, 7, 7, 7};
        r.FsForce = 7;
        EXPECT_TRUE(SimplexFit(c, Spring, r));
        EXPECT_TRUE(r.FitFailed);
        EXPECT_EQ(r.ResultMethod, MethodSimplex);
        for (int p = 1; p <= 6; ++p) EXPECT_EQ(numeric::IndexedParameters(r.ContactModel)[p], 0.0f);
        EXPECT_EQ(r.Sensitivity, 0.0f);
        EXPECT_EQ(r.FsForce, 0.0f);
        EXPECT_EQ(r.FsDisplacement, 0.0f);
    }
}

TEST(SimplexFit, TheShortestCurveItAcceptsFits) {
    // Ten points with the minimum at m = 6, so m + 3 is the last point.
    ForceCurve c =
        CurveFrom({0, 10, 20, 30, 40, 50, 60, 70, 80, 90}, {5, 4, 3, 2, 1, 0, -1, 3, 3.01f, 3.02f});
    ASSERT_EQ(c.MinIndex, 6);
    FitResult r;
    SimplexFit(c, Spring, r);
    EXPECT_EQ(r.ResultMethod, MethodSimplex);
    for (float v : {r.Sensitivity, r.FsForce, r.FsDisplacement}) EXPECT_TRUE(std::isfinite(v));
}

// --- the gradient fit ---

// A trace falling along a straight contact line to its minimum at point 8, rising in one step
// and then running flat (a baseline of slope 0.01 per 10 A).
ForceCurve StepCurve() {
    std::vector<float> d, r;
    for (int i = 0; i < 20; ++i) {
        d.push_back(static_cast<float>(10 * i));
        if (i <= 8)
            r.push_back(static_cast<float>(8 - i));
        else
            r.push_back(static_cast<float>(5 + 0.001 * 10 * i));
    }
    return CurveFrom(d, r);
}

TEST(GradientFit, FindsTheRisingPointAndTheReturnToTheBaseline) {
    ForceCurve c = StepCurve();
    FitResult r;
    r.FitFailed = true;
    r.ContactModel.BreakLow = 42;
    EXPECT_FALSE(GradientFit(c, Spring, r));
    EXPECT_EQ(r.Gradient.GradientStart, 8);
    EXPECT_EQ(r.Gradient.GradientEnd,
              10); // the first segment tested, 10 -> 11, runs with the baseline
    EXPECT_EQ(r.ResultMethod, MethodGradient);
    EXPECT_EQ(r.Sensitivity, static_cast<float>((0.0 - 8.0) / 80.0));
    EXPECT_EQ(r.FsForce,
              static_cast<float>(0.1 * Spring * (0.0 - double(c.Retreat[10])) / r.Sensitivity));
    EXPECT_EQ(r.FsDisplacement, 20.0f);
    EXPECT_TRUE(r.FitFailed); // left alone, as the contact model
    EXPECT_EQ(r.ContactModel.BreakLow, 42.0f);
}

TEST(GradientFit, RisingStartGivesOneNotZero) {
    std::vector<float> d, r;
    for (int i = 0; i < 12; ++i) {
        d.push_back(static_cast<float>(i));
        r.push_back(static_cast<float>(i * i));
    }
    ForceCurve c = CurveFrom(d, r);
    FitResult res;
    EXPECT_FALSE(GradientFit(c, Spring, res));
    EXPECT_EQ(res.Gradient.GradientStart, 1);
    EXPECT_EQ(res.Sensitivity, 1.0f);
}

// Thirteen points: a rise over points 0..3 (so GradientStart = 1), then the segment 3 -> 4
// under test, then eight steep segments, (1, 5) and (1, -5) in turn, that never pass. The
// baseline, from point 3 to point 12, is the tested segment plus (8, 0).
ForceCurve AngleCurve(float dx, float dy) {
    std::vector<float> d = {0, 1, 2, 3, 3 + dx}, r = {0, 1, 2, 3, 3 + dy};
    for (int k = 0; k < 8; ++k) {
        d.push_back(d.back() + 1);
        r.push_back(r.back() + (k % 2 == 0 ? 5.0f : -5.0f));
    }
    return CurveFrom(d, r);
}

TEST(GradientFit, SegmentsPassByTheirAngleToTheBaseline) {
    struct Case {
        const char* name;
        float dx, dy;
        int end; // 3 when the tested segment passes, else 11 = n - 2
    };
    const Case cases[] = {
        {"exactly parallel", 1, 0, 3},
        {"parallel and longer", 3, 0, 3},
        {"opposite", -1, 0, 11},
        {"at right angles", 0, 1, 11},
        {"13 degrees off", 1, 0.2f, 3},
        {"20 degrees off", 1, 0.4f, 11},
        {"zero length", 0, 0, 11},
        // A cosine of 0.9599999991: above 0.96 rounded to single, and above it when formed in
        // single precision, yet below 0.96 in double.
        {"a hair outside", 1.883f, 0x1.646d58p-1f, 11},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        FitResult res;
        EXPECT_FALSE(GradientFit(AngleCurve(k.dx, k.dy), Spring, res));
        EXPECT_EQ(res.Gradient.GradientStart, 1);
        EXPECT_EQ(res.Gradient.GradientEnd, k.end);
        EXPECT_EQ(res.Sensitivity, 1.0f);
    }
}

TEST(GradientFit, CurvesWithoutARiseOrABaselineEndTheirSearches) {
    // Falling all the way: no rising point, so i = n - 4 and j = n - 2.
    std::vector<float> d, r;
    for (int i = 0; i < 12; ++i) {
        d.push_back(static_cast<float>(i));
        r.push_back(static_cast<float>(-i));
    }
    FitResult res;
    EXPECT_FALSE(GradientFit(CurveFrom(d, r), Spring, res));
    EXPECT_EQ(res.Gradient.GradientStart, 8);
    EXPECT_EQ(res.Gradient.GradientEnd, 10);
    EXPECT_EQ(res.FsDisplacement, 2.0f);

    // The last ten points coincide: the baseline has no direction and no segment passes.
    ForceCurve c = StepCurve();
    for (int i = 10; i < 20; ++i) {
        c.Displacement[i] = c.Displacement[10];
        c.Retreat[i] = c.Retreat[10];
    }
    EXPECT_FALSE(GradientFit(c, Spring, res));
    EXPECT_EQ(res.Gradient.GradientStart, 8);
    EXPECT_EQ(res.Gradient.GradientEnd, 18);
    EXPECT_TRUE(std::isfinite(res.FsForce));
}

TEST(GradientFit, ShortCurvesGiveNoResult) {
    for (int n : {1, 4, 5, 9}) {
        SCOPED_TRACE(n);
        ForceCurve c = StepCurve();
        c.PointCount = n;
        FitResult res;
        res.Gradient.GradientStart = 3;
        res.Gradient.GradientEnd = 4;
        res.FsForce = 5;
        res.ContactModel.ContactSlope = 6;
        EXPECT_TRUE(GradientFit(c, Spring, res));
        EXPECT_EQ(res.ResultMethod, MethodGradient);
        EXPECT_EQ(res.Gradient.GradientStart, 0);
        EXPECT_EQ(res.Gradient.GradientEnd, 0);
        EXPECT_EQ(res.Sensitivity, 0.0f);
        EXPECT_EQ(res.FsForce, 0.0f);
        EXPECT_EQ(res.FsDisplacement, 0.0f);
        EXPECT_EQ(res.ContactModel.ContactSlope, 6.0f);
        EXPECT_FALSE(res.FitFailed);
    }
    ForceCurve ten = StepCurve();
    ten.PointCount = 10;
    FitResult res;
    EXPECT_FALSE(GradientFit(ten, Spring, res)); // ten points are enough for the baseline
}

TEST(GradientFit, ZeroOrUndefinedSensitivityReportsFailure) {
    struct Case {
        const char* name;
        bool sameDisplacement; // D[i] = D[0]: the sensitivity is inf
        bool sameDeflection;   // R[i] = R[0]: the sensitivity is 0, the force inf
    };
    const Case cases[] = {
        {"zero sensitivity", false, true},
        {"zero-length contact line", true, false},
        {"both", true, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        ForceCurve c = StepCurve(); // GradientStart = 8
        if (k.sameDisplacement) c.Displacement[0] = c.Displacement[8];
        if (k.sameDeflection) c.Retreat[0] = c.Retreat[8];
        FitResult res;
        EXPECT_TRUE(GradientFit(c, Spring, res));
        EXPECT_EQ(res.Gradient.GradientStart, 8);
        EXPECT_EQ(res.Gradient.GradientEnd, 10);
        EXPECT_EQ(res.Sensitivity, 0.0f);
        EXPECT_EQ(res.FsForce, 0.0f);
        EXPECT_TRUE(std::isfinite(res.FsDisplacement));
    }
}

// The step curve with values whose differences single precision cannot hold exactly: a contact
// line from 0.6 A and 7.7, a minimum of 2e-4 at point 8.
ForceCurve InexactStepCurve() {
    ForceCurve c = StepCurve();
    c.Displacement[0] = 0.6f;
    c.Retreat[0] = 7.7f;
    c.Retreat[8] = 2e-4f;
    return c;
}

TEST(GradientFit, EveryDifferenceIsRoundedToSingleBeforeItIsUsed) {
    const ForceCurve c = InexactStepCurve();
    FitResult res;
    EXPECT_FALSE(GradientFit(c, Spring, res));
    ASSERT_EQ(res.Gradient.GradientStart, 8);
    ASSERT_EQ(res.Gradient.GradientEnd, 10);
    EXPECT_EQ(res.Sensitivity, -0x1.8d3576p-4f);
    EXPECT_EQ(res.FsForce, 0x1.431b36p-2f);
    EXPECT_EQ(res.FsDisplacement, 20.0f);

    // The fixture tells the two readings apart: differences kept in double give other bits.
    const float doubleSensitivity = static_cast<float>(
        (double(c.Retreat[8]) - c.Retreat[0]) / (double(c.Displacement[8]) - c.Displacement[0]));
    EXPECT_NE(doubleSensitivity, res.Sensitivity);
    const float doubleForce =
        static_cast<float>(0.1 * Spring * (double(c.Retreat[8]) - c.Retreat[10]) / res.Sensitivity);
    EXPECT_NE(doubleForce, res.FsForce);
}

// --- the loading force ---

TEST(LoadingForce, FromTheFirstAndLastRetreatValues) {
    ForceCurve c = StepCurve();
    FitResult r;
    r.Sensitivity = -0.1f;
    // Retreat runs from 8 to 5.19: 0.1 x 0.06 x (5.19 - 8) / -0.1 = 0.1686 nN.
    EXPECT_NEAR(LoadingForceOf(c, r, Spring), 0.1686, 1e-6);
    r.Sensitivity = 0; // no sensitivity, no force
    EXPECT_EQ(LoadingForceOf(c, r, Spring), 0.0);
}

} // namespace
