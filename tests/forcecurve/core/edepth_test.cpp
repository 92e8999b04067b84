// E against indentation depth at the fitted contact point, on synthetic curves of known truth:
// the grid of depths, E recovered over the deeper half, and the depth-dependent verdict on
// homogeneous, layered and wrongly modelled samples.
#include "fits/EDepth.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace quorvex;

namespace {

constexpr double SpringConstant = 0.1; // N/m
constexpr double Span = 1e-6;          // m of tip position, the contact point in its middle
constexpr double ContactPoint = 0.5e-6;
constexpr double Deepest = Span - ContactPoint;

fits::IndentSettings Settings(const char* model) {
    fits::IndentSettings s;
    s.Model = numeric::FindIndentModel(model);
    return s;
}

numeric::IndentShape Shape(const char* model) {
    return numeric::IndentShape(*numeric::FindIndentModel(model), numeric::IndentGeometry{});
}

// An approach of n points in time order, the tip from Span down to 0, the force (N) of the
// indentation d on a baseline, plus white noise of standard deviation sigma.
ForceCurve Approach(const std::function<double(double)>& force, std::size_t n, double sigma,
                    std::mt19937& random) {
    std::normal_distribution<double> normal(0.0, sigma);
    auto s = std::make_shared<SourceCurve>();
    s->Unit = DeflectionUnit::Newton;
    for (std::size_t i = 0; i < n; ++i) {
        const double x = Span - Span * static_cast<double>(i) / static_cast<double>(n - 1);
        const double d = ContactPoint - x;
        const double f = (d > 0 ? force(d) : 0.0) + 2e-10 + (sigma > 0 ? normal(random) : 0.0);
        s->Deflection.push_back(f);
        s->HeightPiezo.push_back(x - f / SpringConstant);
        s->Segment.push_back(0);
    }
    ForceCurve c;
    c.Origin.Meta.SpringConstant = SpringConstant;
    c.Source = s;
    return c;
}

// A homogeneous sample of modulus e under the model.
std::function<double(double)> Homogeneous(const numeric::IndentShape& shape, double e) {
    return [shape, e](double d) { return e * shape(d); };
}

// A thin homogeneous layer of thickness h bonded to a rigid substrate, indented by a paraboloid of
// the default radius: the force of the half space times the bottom-effect factor of the layer
// (ν = 0.5), which stiffens the sample with depth.
std::function<double(double)> ThinLayer(const numeric::IndentShape& shape, double e, double h) {
    return [shape, e, h](double d) {
        const double c = std::sqrt(numeric::IndentGeometry{}.TipRadius * d) / h;
        return e * shape(d) *
               (1 + 1.133 * c + 1.283 * c * c + 0.769 * c * c * c - 0.0975 * c * c * c * c);
    };
}

// A sample whose modulus changes steadily with depth: ratio times e at the deepest point.
std::function<double(double)> Graded(const numeric::IndentShape& shape, double e, double ratio) {
    return [shape, e, ratio](double d) {
        return e * shape(d) * (1 + (ratio - 1) * std::min(d / Deepest, 1.0));
    };
}

struct Fitted {
    fits::IndentOutcome Outcome;
    fits::EDepthResult Depth;
};

Fitted Fit(const ForceCurve& curve, const char* model) {
    const fits::IndentSettings settings = Settings(model);
    Fitted f;
    f.Outcome = fits::FitIndentation(curve, settings);
    f.Depth = fits::FitEDepth(settings, f.Outcome);
    return f;
}

} // namespace

// The grid runs from the shallowest depth with ten indenting points at or above it to the
// deepest point, evenly, 20 depths; each E lies in its own interval.
TEST(EDepth, GridSpansTheIndentationFromTenPointsToTheDeepest) {
    std::mt19937 random(3);
    const numeric::IndentShape shape = Shape("paraboloid");
    const std::size_t n = 1000;
    const Fitted f = Fit(Approach(Homogeneous(shape, 2000), n, 50e-12, random), "paraboloid");
    ASSERT_TRUE(f.Outcome.Fit.Found) << f.Outcome.Reason;
    ASSERT_TRUE(f.Depth.Formed) << f.Depth.Reason;
    const double cp = f.Outcome.Fit.Best.ContactPoint;
    std::vector<double> depths;
    for (double x : f.Outcome.TipPosition)
        if (cp - x > 0) depths.push_back(cp - x);
    std::sort(depths.begin(), depths.end());
    ASSERT_EQ(f.Depth.Points.size(), fits::EDepthGridPoints);
    EXPECT_EQ(f.Depth.Points.front().Depth, depths[9]);
    EXPECT_EQ(f.Depth.Points.back().Depth, depths.back());
    const double step = (depths.back() - depths[9]) / 19;
    for (std::size_t k = 0; k < f.Depth.Points.size(); ++k) {
        const fits::EDepthPoint& p = f.Depth.Points[k];
        EXPECT_NEAR(p.Depth, depths[9] + step * static_cast<double>(k), step * 1e-9) << k;
        ASSERT_TRUE(p.Modulus.Formed) << k;
        EXPECT_LE(p.Modulus.ELow, p.Modulus.E) << k;
        EXPECT_LE(p.Modulus.E, p.Modulus.EHigh) << k;
        EXPECT_LT(p.Modulus.ELow, p.Modulus.EHigh) << k;
        // Every point down to the depth, the baseline's with them.
        const auto kept = static_cast<std::size_t>(
            std::count_if(f.Outcome.TipPosition.begin(), f.Outcome.TipPosition.end(),
                          [&](double x) { return cp - x <= p.Depth; }));
        EXPECT_EQ(p.Modulus.Points, kept) << k;
    }
    // The deepest depth keeps every point: E and its interval are the held-contact fit of all.
    EXPECT_EQ(f.Depth.Points.back().Modulus.Points, n);
    EXPECT_NEAR(f.Depth.Points.back().Modulus.E, f.Outcome.Fit.Best.E, 1e-9 * f.Outcome.Fit.Best.E);
    // Held at the contact point, E's interval is no wider than with the contact point free.
    EXPECT_GE(f.Depth.Points.back().Modulus.ELow, f.Outcome.Fit.ELow * (1 - 1e-9));
    EXPECT_LE(f.Depth.Points.back().Modulus.EHigh, f.Outcome.Fit.EHigh * (1 + 1e-9));
}

// Fewer than ten indenting points: no curve of E against depth, and the reason says why; an
// outcome without a fit gives its own reason.
TEST(EDepth, IsNotFormedWithoutTenIndentingPoints) {
    std::mt19937 random(5);
    const numeric::IndentShape shape = Shape("paraboloid");
    // 15 points over the span: 7 beyond the contact point.
    const Fitted f = Fit(Approach(Homogeneous(shape, 2000), 15, 0, random), "paraboloid");
    ASSERT_TRUE(f.Outcome.Fit.Found) << f.Outcome.Reason;
    EXPECT_FALSE(f.Depth.Formed);
    EXPECT_NE(f.Depth.Reason.find("fewer than 10 indenting points"), std::string::npos)
        << f.Depth.Reason;
    fits::IndentOutcome refused;
    refused.Reason = "no spring constant (the tip position needs it)";
    const fits::EDepthResult none = fits::FitEDepth(Settings("paraboloid"), refused);
    EXPECT_FALSE(none.Formed);
    EXPECT_EQ(none.Reason, refused.Reason);
}

// A homogeneous sample under its right model, for each model: E at every depth of the grid's
// deeper half within 5 % of the truth, and the depth-dependent flag on at most 5 of 100 curves.
class HomogeneousSample : public testing::TestWithParam<const char*> {};

TEST_P(HomogeneousSample, RecoversEOverTheDeeperHalfAndIsRarelyFlagged) {
    std::mt19937 random(37);
    const numeric::IndentShape shape = Shape(GetParam());
    const double sigma = 100e-12;
    // The deepest force 40 x the noise.
    const double e = 40 * sigma / shape(Deepest);
    int flagged = 0;
    double worst = 0;
    for (int curve = 0; curve < 100; ++curve) {
        const Fitted f = Fit(Approach(Homogeneous(shape, e), 1000, sigma, random), GetParam());
        ASSERT_TRUE(f.Depth.Formed) << f.Depth.Reason;
        for (std::size_t k = fits::EDepthGridPoints / 2; k < fits::EDepthGridPoints; ++k) {
            const fits::HeldContactModulus& m = f.Depth.Points[k].Modulus;
            ASSERT_TRUE(m.Formed);
            worst = std::max(worst, std::abs(m.E / e - 1));
        }
        fits::IndentOutcome outcome = f.Outcome;
        fits::AddEDepthFlag(f.Depth, outcome);
        const bool raised =
            std::find(outcome.Flags.begin(), outcome.Flags.end(),
                      std::string(fits::indentflag::DepthDependent)) != outcome.Flags.end();
        EXPECT_EQ(raised, f.Depth.DepthDependent);
        if (raised) {
            ++flagged;
            EXPECT_EQ(outcome.Status, ResultStatus::Flagged);
        }
    }
    std::printf("%s: worst deeper-half error %.2f %%, depth-dependent on %d of 100\n", GetParam(),
                worst * 100, flagged);
    EXPECT_LE(worst, 0.05);
    EXPECT_LE(flagged, 5);
}

INSTANTIATE_TEST_SUITE_P(EDepth, HomogeneousSample,
                         testing::Values("paraboloid", "cone", "pyramid3", "sphere"));

// Samples that are not one homogeneous body under the model fitted, at the homogeneous test's
// depth (the deepest force 40 x the noise): a thin layer on a rigid substrate and samples that
// stiffen or soften with depth. The fitted contact point takes up much of the change (it moves by
// 20-70 nm), so the halves' verdict does not see every curve: at least 15 of 20 raise it, and the
// flagged ones say which way E goes.
TEST(EDepth, LayeredSampleIsDepthDependent) {
    struct Case {
        const char* Name;
        double Thickness; // m of a thin layer on a substrate; 0 for a graded sample
        double Ratio;     // a graded sample's deepest modulus over its surface's
        bool Stiffens;    // E rises with depth
    };
    const Case cases[] = {
        {"7 um layer on a substrate", 7e-6, 1, true},
        {"10 um layer on a substrate", 10e-6, 1, true},
        {"stiffening 1.5 x", 0, 1.5, true},
        {"softening to 0.67 x", 0, 0.67, false},
    };
    std::mt19937 random(43);
    const double sigma = 100e-12;
    const numeric::IndentShape shape = Shape("paraboloid");
    const double e = 40 * sigma / shape(Deepest);
    for (const Case& c : cases) {
        const auto force =
            c.Thickness > 0 ? ThinLayer(shape, e, c.Thickness) : Graded(shape, e, c.Ratio);
        int raised = 0;
        for (int curve = 0; curve < 20; ++curve) {
            const Fitted f = Fit(Approach(force, 1000, sigma, random), "paraboloid");
            ASSERT_TRUE(f.Depth.Formed) << c.Name << ": " << f.Depth.Reason;
            if (!f.Depth.DepthDependent) continue;
            ++raised;
            EXPECT_EQ(f.Depth.Deep.E > f.Depth.Shallow.E, c.Stiffens) << c.Name;
        }
        std::printf("%s: depth-dependent on %d of 20\n", c.Name, raised);
        EXPECT_GE(raised, 15) << c.Name;
    }
}

// The flag is added once, and only by a result that raises it.
TEST(EDepth, FlagIsAddedOnceAndOnlyWhenRaised) {
    fits::EDepthResult raised;
    raised.Formed = true;
    raised.DepthDependent = true;
    fits::IndentOutcome ok;
    ok.Status = ResultStatus::Ok;
    fits::AddEDepthFlag(raised, ok);
    fits::AddEDepthFlag(raised, ok);
    EXPECT_EQ(ok.Flags, std::vector<std::string>{fits::indentflag::DepthDependent});
    EXPECT_EQ(ok.Status, ResultStatus::Flagged);
    fits::IndentOutcome calm;
    calm.Status = ResultStatus::Ok;
    fits::EDepthResult quiet = raised;
    quiet.DepthDependent = false;
    fits::AddEDepthFlag(quiet, calm);
    EXPECT_TRUE(calm.Flags.empty());
    EXPECT_EQ(calm.Status, ResultStatus::Ok);
}
