// The indentation models, the contact-point estimators and the global least-squares search of
// the contact point with its intervals.
#include "numeric/Indentation.h"
#include "numeric/ContactPoint.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <numeric>
#include <random>
#include <string>
#include <vector>

using namespace quorvex::numeric;

namespace {

// The force of each model at E = 1000 Pa, nu = 0.5 (E/(1-nu^2) = 1333.33 Pa), R = 10 um,
// angle 25 deg (tan = 0.466308), at d = 1 um, worked by hand:
//   paraboloid 4/3 * 1333.33 * sqrt(1e-5) * 1e-9        = 5.62183e-9 N
//   cone       2 * 0.466308 / pi * 1333.33 * 1e-12       = 3.95814e-10 N
//   pyramid3   0.8887 * 0.466308 * 1333.33 * 1e-12       = 5.52543e-10 N
//   pyramid4   0.7453 * 0.466308 * 1333.33 * 1e-12       = 4.63385e-10 N
//   sphere     paraboloid * (1 - 0.01 - 1.19e-5 + 7.3e-7 + 2.0e-8) = 5.56555e-9 N (u = 0.1)
TEST(IndentModels, ForceAtOneMicrometre) {
    const struct {
        const char* key;
        double force;
    } cases[] = {{"paraboloid", 5.62183e-9},
                 {"cone", 3.95814e-10},
                 {"pyramid3", 5.52543e-10},
                 {"pyramid4", 4.63385e-10},
                 {"sphere", 5.56555e-9}};
    IndentGeometry g;
    g.TipRadius = 10e-6;
    g.TipAngleDegrees = 25;
    g.Poisson = 0.5;
    for (const auto& c : cases) {
        const IndentModel* model = FindIndentModel(c.key);
        ASSERT_NE(model, nullptr) << c.key;
        const IndentShape shape(*model, g);
        EXPECT_NEAR(1000 * shape(1e-6), c.force, c.force * 1e-5) << c.key;
        EXPECT_EQ(shape(0), 0) << c.key;
        EXPECT_EQ(shape(-1e-6), 0) << c.key;
        // The slope agrees with the values.
        const double h = 1e-12;
        EXPECT_NEAR(shape.Slope(1e-6), (shape(1e-6 + h) - shape(1e-6 - h)) / (2 * h),
                    shape.Slope(1e-6) * 1e-5)
            << c.key;
    }
    EXPECT_EQ(FindIndentModel("hertz"), nullptr);
    // The table offers these models and no other.
    std::vector<std::string> keys;
    for (const IndentModel& model : IndentModels()) keys.emplace_back(model.Key);
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(keys,
              (std::vector<std::string>{"cone", "paraboloid", "pyramid3", "pyramid4", "sphere"}));
}

// A flat force (with a little noise in the first tenth) that rises from index K.
std::vector<double> Ramp(std::size_t n, std::size_t k, double offset = 0) {
    std::vector<double> f(n);
    for (std::size_t i = 0; i < n; ++i)
        f[i] = std::max(0.0, static_cast<double>(i) - static_cast<double>(k) - offset);
    return f;
}

TEST(ContactEstimators, IndexOnSmallCurves) {
    // Deviation from baseline: the first tenth (3 points) has mean 0 and largest deviation 0.01;
    // the first point above 0.02 is index 16.
    std::vector<double> dev(30, 0.0);
    dev[0] = 0.01;
    dev[1] = -0.01;
    dev[15] = 0.015;
    for (std::size_t i = 16; i < 30; ++i) dev[i] = 0.03 * static_cast<double>(i - 15);
    EXPECT_EQ(EstimateOnCut(ContactMethod::DeviationFromBaseline, dev), 16);

    // Frechet: flat to 20, then a line to the maximum: the knee is the point farthest below the
    // diagonal.
    EXPECT_EQ(EstimateOnCut(ContactMethod::FrechetDirectPath, Ramp(39, 20)), 20);

    // Gradient zero-crossing, filters of 5 points: the smoothed gradient is 0 up to K - 5 and
    // 0.02 (above 1 % of its maximum 1) from K - 4, so the estimate is (K - 5) + 1 + 5 = K + 1.
    EXPECT_EQ(EstimateOnCut(ContactMethod::GradientZeroCrossing, Ramp(200, 100)), 101);

    // The fits: data of their own model with the knee half-way between samples, truncated.
    EXPECT_EQ(EstimateOnCut(ContactMethod::FitConstantLine, Ramp(60, 30, 0.5)), 30);
    std::vector<double> poly(80), line(80);
    for (std::size_t i = 0; i < 80; ++i) {
        const double t = static_cast<double>(i) - 40.5;
        const double cubic = t > 0 ? t * t * t / ((20 * t + 40) * t + 5) : 0;
        poly[i] = 0.2 + cubic;
        line[i] = 0.2 + 0.01 * t + cubic;
    }
    EXPECT_NEAR(static_cast<double>(*EstimateOnCut(ContactMethod::FitConstantPolynomial, poly)), 40,
                1);
    EXPECT_NEAR(static_cast<double>(*EstimateOnCut(ContactMethod::FitLinePolynomial, line)), 40, 1);
}

TEST(ContactEstimators, CutBeforeTheMaximumAndFallBackToTheMiddle) {
    // Past the maximum the force falls again (as on a curve pushed past its setpoint); the
    // estimate is taken on the part before it.
    std::vector<double> f = Ramp(39, 20);
    f.push_back(100);
    for (int i = 0; i < 40; ++i) f.push_back(-5);
    const ContactEstimate e = EstimateContact(ContactMethod::FrechetDirectPath, f);
    EXPECT_EQ(e.Index, 20u);
    EXPECT_FALSE(e.FellBack);

    // Nothing found: a constant force, too few points for a filter or a fit.
    const std::vector<double> flat(40, 1.0);
    for (const ContactMethodEntry& m : ContactMethods()) {
        const ContactEstimate none = EstimateContact(m.Method, flat);
        EXPECT_TRUE(none.FellBack) << m.Key;
        EXPECT_EQ(none.Index, 20u) << m.Key;
        const ContactEstimate empty = EstimateContact(m.Method, {});
        EXPECT_TRUE(empty.FellBack) << m.Key;
    }
    // A force that never leaves the band of its first tenth before its maximum (one spike in the
    // baseline sets the band; the rise to the maximum at 300 of 400 points stays inside it, and
    // the force falls after it): nothing is found, and the fallback is the middle of the part
    // searched, as on the peer's curves whose maximum lies before the end of the approach.
    std::vector<double> inBand(400, 0.0);
    inBand[5] = 1.0;
    for (std::size_t i = 200; i <= 300; ++i) inBand[i] = 1.5 * static_cast<double>(i - 200) / 100;
    for (std::size_t i = 301; i < 400; ++i) inBand[i] = 0.5;
    const ContactEstimate band = EstimateContact(ContactMethod::DeviationFromBaseline, inBand);
    EXPECT_TRUE(band.FellBack);
    EXPECT_EQ(band.Index, 150u);
    EXPECT_EQ(FindContactMethod("deviation-from-baseline"), &ContactMethods()[0]);
    EXPECT_EQ(FindContactMethod("nope"), nullptr);
}

// Points of tip position x (m) and force for a paraboloid of E at cp on a baseline, with noise.
struct Synthetic {
    std::vector<double> X, Y;
};
Synthetic Paraboloid(const IndentShape& shape, double e, double cp, double baseline, std::size_t n,
                     double noise, std::mt19937& random) {
    Synthetic s;
    std::normal_distribution<double> normal(0.0, noise);
    for (std::size_t i = 0; i < n; ++i) {
        const double x = 1e-6 * static_cast<double>(i) / static_cast<double>(n - 1);
        s.X.push_back(x);
        s.Y.push_back(e * shape(cp - x) + baseline + (noise > 0 ? normal(random) : 0.0));
    }
    return s;
}

// The smallest objective over a dense grid of contact points and every sample.
double DenseMinimum(const IndentProblem& p, const std::vector<double>& x, int grid) {
    double best = p.At(p.MinX()).Objective;
    for (int k = 0; k <= grid; ++k)
        best = std::min(best, p.At(p.MinX() + (p.MaxX() - p.MinX()) * k / grid).Objective);
    for (double v : x) best = std::min(best, p.At(v).Objective);
    return best;
}

TEST(IndentFit, RecoversExactModelForEveryShapeWeightedOrNot) {
    std::mt19937 random(1);
    IndentGeometry g;
    for (const IndentModel& model : IndentModels()) {
        const IndentShape shape(model, g);
        const Synthetic s = Paraboloid(shape, 2000, 0.6137e-6, 3e-10, 300, 0, random);
        for (double weight : {0.0, 0.1e-6}) {
            const IndentProblem p(shape, s.X, s.Y, weight);
            const IndentFitResult r = p.Fit();
            ASSERT_TRUE(r.Found);
            EXPECT_NEAR(r.Best.E, 2000, 2000 * 1e-6) << model.Key << " " << weight;
            EXPECT_NEAR(r.Best.ContactPoint, 0.6137e-6, 1e-13) << model.Key << " " << weight;
            EXPECT_NEAR(r.Best.Baseline, 3e-10, 1e-15) << model.Key << " " << weight;
            EXPECT_LE(r.Gap, 1e-6);
        }
    }
}

// Each row's slope and curvature bound hold for its force: the slope against central
// differences, the bound above the second difference over intervals near the tip and far in;
// a row of power 2 is c d^2.
TEST(IndentModels, EachRowsSlopeAndCurvatureBoundHoldForItsForce) {
    IndentGeometry g;
    for (const IndentModel& model : IndentModels()) {
        const IndentShape shape(model, g);
        EXPECT_EQ(shape.PolynomialPower(), model.PolynomialPower) << model.Key;
        for (double d : {0.05e-6, 0.5e-6, 3e-6}) {
            const double h = d * 1e-4;
            EXPECT_NEAR(shape.Slope(d), (shape(d + h) - shape(d - h)) / (2 * h),
                        shape.Slope(d) * 1e-6)
                << model.Key << " " << d;
            const double second = (shape(d + h) - 2 * shape(d) + shape(d - h)) / (h * h);
            EXPECT_GE(shape.CurvatureBound(d - h, d + h), std::abs(second) * (1 - 1e-4))
                << model.Key << " " << d;
            if (model.PolynomialPower == 2) {
                EXPECT_DOUBLE_EQ(shape(d), shape.Coefficient() * d * d) << model.Key;
            }
        }
        EXPECT_EQ(shape.Slope(0), 0) << model.Key;
        // A row that calls itself convex has a slope that never falls, from contact to
        // indentations of several tip radii (the search bounds a tangent's gap by it).
        if (model.Convex) {
            double last = 0;
            for (int k = 1; k <= 4000; ++k) {
                const double slope = shape.Slope(5 * g.TipRadius * k / 4000);
                EXPECT_GE(slope, last) << model.Key << " " << k;
                last = slope;
            }
        }
    }
}

// A four-sided pyramid's curve, its force written out from the formula at the face angle the
// row offers by default (35 deg), with noise: the fit at that default recovers E, and the
// three-sided pyramid's coefficient would read it 0.8887/0.7453 = 1.19 x too soft.
TEST(IndentFit, RecoversEOfAFourSidedPyramidAtItsDefaultAngle) {
    const IndentModel& model = *FindIndentModel("pyramid4");
    ASSERT_EQ(model.Geometry.size(), 1u);
    EXPECT_EQ(model.Geometry[0].Key, "tip-angle");
    EXPECT_EQ(model.Geometry[0].Default, 35);
    IndentGeometry g;
    g.TipAngleDegrees = 35;
    g.Poisson = 0.3;
    const double e = 4000, cp = 0.55e-6;
    const double c = 0.7453 * std::tan(35 * 3.14159265358979 / 180) / (1 - 0.3 * 0.3);
    std::mt19937 random(7);
    std::normal_distribution<double> noise(0.0, 20e-12);
    Synthetic s;
    for (int i = 0; i < 1000; ++i) {
        const double x = 1e-6 * i / 999.0, d = std::max(0.0, cp - x);
        s.X.push_back(x);
        s.Y.push_back(e * c * d * d - 5e-11 + noise(random));
    }
    const IndentFitResult r = IndentProblem(IndentShape(model, g), s.X, s.Y, 0).Fit();
    ASSERT_TRUE(r.Found);
    EXPECT_NEAR(r.Best.E, e, e * 0.01);
    EXPECT_NEAR(r.Best.ContactPoint, cp, 2e-9);
    EXPECT_LE(r.Gap, 1e-6);
    ASSERT_TRUE(r.HaveIntervals);
    EXPECT_LT(r.ELow, e);
    EXPECT_GT(r.EHigh, e);
}

// A model outside the table is a row of its own: a flat punch of radius R, F = 2 R E/(1-nu^2) d,
// fitted like the table's models.
namespace {
double PunchCoefficient(const IndentGeometry& g) {
    return 2 * g.TipRadius / (1 - g.Poisson * g.Poisson);
}
double PunchForce(const ShapeConstants& k, double d) {
    return k.Coefficient * d;
}
double PunchSlope(const ShapeConstants& k, double) {
    return k.Coefficient;
}
double PunchCurvature(const ShapeConstants&, double, double) {
    return 0;
}
} // namespace

TEST(IndentFit, AModelIsItsRow) {
    const IndentModel punch{.Key = "punch",
                            .Name = "flat punch",
                            .Formula = "F = 2 R E/(1-nu^2) d",
                            .Geometry = {},
                            .Coefficient = PunchCoefficient,
                            .Force = PunchForce,
                            .Slope = PunchSlope,
                            .CurvatureBound = PunchCurvature};
    IndentGeometry g;
    g.TipRadius = 2e-6;
    const IndentShape shape(punch, g);
    // 2 * 2e-6 / 0.75 = 5.3333e-6 N/(Pa m): at E = 1000 Pa, d = 1 um, 5.3333e-9 N.
    EXPECT_NEAR(1000 * shape(1e-6), 5.33333e-9, 1e-14);
    std::mt19937 random(3);
    const Synthetic s = Paraboloid(shape, 1500, 0.4e-6, -2e-10, 200, 0, random);
    const IndentFitResult r = IndentProblem(shape, s.X, s.Y, 0).Fit();
    ASSERT_TRUE(r.Found);
    EXPECT_NEAR(r.Best.E, 1500, 1500 * 1e-6);
    EXPECT_NEAR(r.Best.ContactPoint, 0.4e-6, 1e-12);
    EXPECT_NEAR(r.Best.Baseline, -2e-10, 1e-15);
    EXPECT_LE(r.Gap, 1e-6);
}

TEST(IndentFit, GlobalWhereAStartAtTheEstimateLandsInTheWrongMinimum) {
    // A weak early rise (from 0.8 um) and a steep late one (from 0.3 um): the profile has a
    // local minimum near each. A descent started near the first rise stays there.
    IndentGeometry g;
    const IndentShape shape(*FindIndentModel("paraboloid"), g);
    std::vector<double> x, y;
    for (int i = 0; i < 400; ++i) {
        const double xi = 1e-6 * i / 399.0;
        x.push_back(xi);
        y.push_back(300 * shape(0.8e-6 - xi) + 20000 * shape(0.3e-6 - xi));
    }
    const IndentProblem p(shape, x, y, 0);
    const IndentFitResult r = p.Fit();
    const double dense = DenseMinimum(p, x, 20000);
    EXPECT_LE(r.Best.Objective, dense * (1 + 1e-9));
    // A golden-section descent from a bracket about the early estimate (0.8 um).
    double a = 0.7e-6, b = 0.9e-6;
    for (int k = 0; k < 100; ++k) {
        const double c = b - 0.618 * (b - a), d = a + 0.618 * (b - a);
        if (p.At(c).Objective < p.At(d).Objective)
            b = d;
        else
            a = c;
    }
    const IndentProfilePoint local = p.At(0.5 * (a + b));
    EXPECT_GT(local.Objective, 2 * r.Best.Objective);
    EXPECT_LT(r.Best.ContactPoint, 0.5e-6);
    EXPECT_GT(r.Best.ContactPoint, 0.3e-6);
}

TEST(IndentFit, WeightsNearTheContactPointChangeTheOptimumAndStayGlobal) {
    // A curve with a soft shoulder just below its contact point, which the weights discount.
    IndentGeometry g;
    const IndentShape shape(*FindIndentModel("paraboloid"), g);
    std::mt19937 random(3);
    Synthetic s = Paraboloid(shape, 3000, 0.6e-6, 0, 500, 2e-12, random);
    for (std::size_t i = 0; i < s.X.size(); ++i)
        if (s.X[i] > 0.5e-6 && s.X[i] < 0.6e-6) s.Y[i] += 2e-11 * (0.6e-6 - s.X[i]) / 0.1e-6;
    const IndentProblem plain(shape, s.X, s.Y, 0), weighted(shape, s.X, s.Y, 0.2e-6);
    const IndentFitResult a = plain.Fit(), b = weighted.Fit();
    EXPECT_LE(b.Best.Objective, DenseMinimum(weighted, s.X, 20000) * (1 + 1e-9));
    EXPECT_LE(a.Best.Objective, DenseMinimum(plain, s.X, 20000) * (1 + 1e-9));
    EXPECT_NE(a.Best.E, b.Best.E);
    // The weighted objective is the weighted sum of squares at the reported parameters.
    double sum = 0;
    for (std::size_t i = 0; i < s.X.size(); ++i) {
        const double w = std::min(std::abs(s.X[i] - b.Best.ContactPoint) / 0.2e-6, 1.0);
        const double r =
            s.Y[i] - (b.Best.E * shape(b.Best.ContactPoint - s.X[i]) + b.Best.Baseline);
        sum += w * w * r * r;
    }
    EXPECT_NEAR(b.Best.Objective, sum, sum * 1e-6);
}

TEST(IndentFit, IntervalsCoverTheTruthAboutNinetyFivePercent) {
    IndentGeometry g;
    const IndentShape shape(*FindIndentModel("paraboloid"), g);
    std::mt19937 random(20);
    int eHits = 0, cpHits = 0;
    for (int k = 0; k < 100; ++k) {
        const Synthetic s = Paraboloid(shape, 5000, 0.55e-6, 1e-10, 400, 2e-11, random);
        const IndentFitResult r = IndentProblem(shape, s.X, s.Y, 0).Fit();
        ASSERT_TRUE(r.HaveIntervals);
        EXPECT_LE(r.ELow, r.Best.E);
        EXPECT_GE(r.EHigh, r.Best.E);
        if (r.ELow <= 5000 && 5000 <= r.EHigh) ++eHits;
        if (r.ContactLow <= 0.55e-6 && 0.55e-6 <= r.ContactHigh) ++cpHits;
    }
    std::printf("coverage E %d cp %d\n", eHits, cpHits);
    EXPECT_GE(eHits, 88);
    EXPECT_GE(cpHits, 88);
    EXPECT_LE(eHits, 100);
}

TEST(IndentFit, StudentQuantile) {
    EXPECT_NEAR(StudentQuantile(0.975, 10), 2.2281, 2e-3);
    EXPECT_NEAR(StudentQuantile(0.975, 100), 1.9840, 1e-4);
    EXPECT_NEAR(StudentQuantile(0.975, 1e6), 1.9600, 1e-4);
}

} // namespace

namespace {

// A small curve for the bound checks: n points over 1 um in descending tip position, a model
// of E at cp on a baseline with noise, and a shoulder below the contact point that the weights
// discount.
struct BoundCase {
    const char* model;
    double weight; // m
    double noise;  // N
    double shoulder;
    unsigned seed;
    double scale = 2500; // the modulus of the indentation (Pa); small: a nearly flat profile
};

Synthetic SmallCurve(const IndentShape& shape, const BoundCase& c, std::size_t n) {
    std::mt19937 random(c.seed);
    std::normal_distribution<double> normal(0.0, c.noise);
    Synthetic s;
    for (std::size_t i = 0; i < n; ++i) {
        const double x = 1e-6 * static_cast<double>(n - 1 - i) / static_cast<double>(n - 1);
        double y = c.scale * shape(0.55e-6 - x) + 1e-10 + normal(random);
        if (x > 0.45e-6 && x < 0.55e-6) y += c.shoulder * (0.55e-6 - x) / 0.1e-6;
        s.X.push_back(x);
        s.Y.push_back(y);
    }
    return s;
}

const BoundCase BoundCases[] = {
    {"paraboloid", 0, 2e-12, 0, 1},
    {"paraboloid", 0.05e-6, 2e-12, 0, 2},
    {"paraboloid", 0.2e-6, 2e-12, 2e-11, 3},
    {"paraboloid", 0.5e-6, 1e-11, 0, 4},
    {"cone", 0, 1e-12, 0, 5},
    {"cone", 0.05e-6, 1e-12, 1e-11, 6},
    {"cone", 0.3e-6, 5e-12, 0, 7},
    {"pyramid3", 0.1e-6, 2e-12, 0, 8},
    {"pyramid3", 1e-6, 2e-12, 2e-11, 9},
    {"sphere", 0, 2e-12, 0, 10},
    {"sphere", 0.05e-6, 2e-12, 2e-11, 11},
    {"sphere", 0.25e-6, 1e-11, 0, 12},
    // Nearly flat: the indentation's force about the noise.
    {"paraboloid", 0, 2e-12, 0, 13, 1},
    {"paraboloid", 0, 2e-12, 1e-12, 14, 0.1},
    {"cone", 0, 2e-12, 0, 15, 10},
    {"pyramid3", 0, 2e-12, 0, 16, 3},
    {"sphere", 0, 2e-12, 0, 17, 1},
    {"sphere", 0.1e-6, 2e-12, 0, 18, 0.3},
    {"paraboloid", 0.3e-6, 2e-12, 0, 19, 1},
};

// The smallest profile over [a, b] on a grid, and at every sample and weight corner inside:
// the true minimum is at most this, so a valid bound never exceeds it.
double ScanMinimum(const IndentProblem& p, const Synthetic& s, double weight, double a, double b) {
    constexpr int Grid = 400;
    double least = std::numeric_limits<double>::infinity();
    for (int k = 0; k <= Grid; ++k) least = std::min(least, p.At(a + (b - a) * k / Grid).Objective);
    for (double x : s.X)
        for (double v : {x, x - weight, x + weight})
            if (v >= a && v <= b) least = std::min(least, p.At(v).Objective);
    return least;
}

} // namespace

// The bound the search prunes with never exceeds the profile over its interval: checked
// against a brute-force scan on wide and narrow intervals all over the range, near the optimum
// (where the narrow intervals of a weighted fit take their second-order bound), across
// samples and across the weight's corners; and the reported optimum is no worse than a dense
// scan of the whole range.
TEST(IndentFit, TheSearchBoundIsALowerBoundOfTheProfile) {
    IndentGeometry g;
    for (const BoundCase& c : BoundCases) {
        const IndentShape shape(*FindIndentModel(c.model), g);
        const Synthetic s = SmallCurve(shape, c, 48);
        const IndentProblem p(shape, s.X, s.Y, c.weight);
        const IndentFitResult r = p.Fit(false);
        ASSERT_TRUE(r.Found);
        const std::string label = std::string(c.model) + " W " + std::to_string(c.weight);
        EXPECT_LE(r.Best.Objective, DenseMinimum(p, s.X, 20000) * (1 + 1e-9)) << label;
        EXPECT_LE(r.Gap, 1e-6) << label;
        std::vector<double> centres = {r.Best.ContactPoint, s.X[10], s.X[30], 0.5e-6};
        for (double x : {s.X[20], s.X[24]})
            for (double v : {x, x - c.weight, x + c.weight}) centres.push_back(v);
        // Where the profile is concave its first-order expansion lies above it: the local
        // maxima of a scan.
        constexpr int Grid = 2000;
        std::vector<double> profile(Grid + 1);
        for (int k = 0; k <= Grid; ++k)
            profile[k] = p.At(p.MinX() + (p.MaxX() - p.MinX()) * k / Grid).Objective;
        for (int k = 1; k < Grid; ++k)
            if (profile[k] > profile[k - 1] && profile[k] > profile[k + 1])
                centres.push_back(p.MinX() + (p.MaxX() - p.MinX()) * k / Grid);
        std::mt19937 random(c.seed);
        std::uniform_real_distribution<double> unit(0.0, 1.0);
        for (double centre : centres) {
            for (double width : {0.4e-6, 0.5 * c.weight, 0.2 * c.weight, 0.05e-6, 1e-8, 1e-9, 1e-10,
                                 1e-11, 1e-12}) {
                if (!(width > 0)) continue;
                for (int k = 0; k < 3; ++k) {
                    const double a = std::max(p.MinX(), centre - width * unit(random));
                    const double b = std::min(p.MaxX(), a + width);
                    if (!(b > a)) continue;
                    const double bound = p.IntervalBound(a, b);
                    const double scan = ScanMinimum(p, s, c.weight, a, b);
                    EXPECT_LE(bound, scan * (1 + 1e-9) + 1e-40)
                        << label << " [" << a << ", " << b << "]";
                }
            }
        }
    }
}

// A weighted search prunes about as well as an unweighted one: near the optimum its bound is
// second order in the interval's width, so it visits a few times as many intervals, not
// thousands of times as many.
TEST(IndentFit, AWeightedSearchVisitsAboutAsManyIntervalsAsAnUnweightedOne) {
    IndentGeometry g;
    for (const IndentModel& model : IndentModels()) {
        const IndentShape shape(model, g);
        const Synthetic s = SmallCurve(shape, {"", 0, 5e-12, 0, 21}, 400);
        const IndentFitResult plain = IndentProblem(shape, s.X, s.Y, 0).Fit(false);
        for (double weight : {0.05e-6, 0.2e-6}) {
            const IndentFitResult weighted = IndentProblem(shape, s.X, s.Y, weight).Fit(false);
            EXPECT_LE(weighted.Gap, 1e-6) << model.Key;
            EXPECT_LE(weighted.Nodes, 20 * plain.Nodes) << model.Key << " " << weight;
        }
    }
}

// A profile nearly flat over much of the range (the indentation's force about the noise, over
// many points) is certified in a few hundred intervals: the bound of an interval holding samples
// is second order in its width away from their contact, not first; and the optimum stays
// global.
TEST(IndentFit, ANearlyFlatProfileIsCertifiedInFewIntervals) {
    IndentGeometry g;
    for (const IndentModel& model : IndentModels()) {
        const IndentShape shape(model, g);
        for (double scale : {1.0, 0.3}) {
            const Synthetic s = SmallCurve(shape, {"", 0, 2e-12, 0, 21, scale}, 2000);
            const IndentProblem p(shape, s.X, s.Y, 0);
            const IndentFitResult r = p.Fit(false);
            const std::string label = std::string(model.Key) + " " + std::to_string(scale);
            ASSERT_TRUE(r.Found) << label;
            EXPECT_LE(r.Gap, 1e-6) << label;
            EXPECT_LE(r.Best.Objective, DenseMinimum(p, s.X, 4000) * (1 + 1e-9)) << label;
            EXPECT_LE(r.Nodes, 1000u) << label;
        }
    }
}

// The intervals are those of the profile: each end of the contact point's interval is where the
// profile crosses the threshold (inside at the end, outside just beyond it), and the modulus'
// interval is the union over the contact interval of the moduli within the threshold, checked
// against a dense scan of it.
TEST(IndentFit, IntervalsAreTheProfilesToTheirTolerance) {
    IndentGeometry g;
    const BoundCase cases[] = {{"paraboloid", 0, 5e-12, 0, 31},
                               {"cone", 0, 2e-12, 0, 32},
                               {"sphere", 0.1e-6, 5e-12, 1e-11, 33},
                               {"pyramid3", 0.3e-6, 1e-11, 0, 34}};
    for (const BoundCase& c : cases) {
        const IndentShape shape(*FindIndentModel(c.model), g);
        const Synthetic s = SmallCurve(shape, c, 300);
        const IndentProblem p(shape, s.X, s.Y, c.weight);
        const IndentFitResult r = p.Fit();
        ASSERT_TRUE(r.HaveIntervals) << c.model;
        const double nu = static_cast<double>(s.X.size()) - 3;
        const double t = StudentQuantile(0.975, nu);
        const double threshold = r.Best.Objective * (1 + t * t / nu);
        const double width = r.ContactHigh - r.ContactLow;
        ASSERT_GT(width, 0) << c.model;
        // Inside just within each end, outside just beyond (the search sums the d^2 models'
        // profile from prefix sums, At directly: a few roundings apart).
        const double step = 1e-5 * width;
        EXPECT_LE(p.At(r.ContactLow + step).Objective, threshold) << c.model;
        EXPECT_LE(p.At(r.ContactHigh - step).Objective, threshold) << c.model;
        EXPECT_GT(p.At(r.ContactLow - step).Objective, threshold) << c.model;
        EXPECT_GT(p.At(r.ContactHigh + step).Objective, threshold) << c.model;
        double low = std::numeric_limits<double>::infinity(), high = 0;
        constexpr int Grid = 20000;
        for (int k = 0; k <= Grid; ++k) {
            const IndentProfilePoint q = p.At(r.ContactLow + width * k / Grid);
            if (!(q.Curvature > 0) || q.FreeObjective > threshold) continue;
            const double half = std::sqrt((threshold - q.FreeObjective) / q.Curvature);
            low = std::min(low, std::max(0.0, q.EFree - half));
            high = std::max(high, q.EFree + half);
        }
        const double eWidth = r.EHigh - r.ELow;
        EXPECT_NEAR(r.ELow, low, 1e-6 * eWidth) << c.model;
        EXPECT_NEAR(r.EHigh, high, 1e-6 * eWidth) << c.model;
    }
}

// The points are taken by tip position whatever order they come in: rising, falling (an
// approach), falling with neighbours turned round by noise, shuffled, with repeated points; the
// fit is the same (to the rounding of the mean force, summed in the order given).
TEST(IndentFit, TheOrderOfThePointsDoesNotChangeTheFit) {
    IndentGeometry g;
    const IndentShape shape(*FindIndentModel("paraboloid"), g);
    std::mt19937 random(41);
    Synthetic s = SmallCurve(shape, {"", 0, 5e-12, 0, 42}, 200);
    // Repeated points (the same tip position and force).
    for (int k : {5, 60, 61, 150}) {
        s.X.push_back(s.X[k]);
        s.Y.push_back(s.Y[k]);
    }
    std::vector<std::size_t> falling(s.X.size());
    std::iota(falling.begin(), falling.end(), std::size_t{0});
    std::sort(falling.begin(), falling.end(),
              [&](std::size_t i, std::size_t j) { return s.X[i] > s.X[j]; });
    std::vector<std::size_t> rising(falling.rbegin(), falling.rend());
    std::vector<std::size_t> noisy = falling;
    for (std::size_t i = 1; i + 1 < noisy.size(); i += 7) std::swap(noisy[i], noisy[i + 1]);
    std::vector<std::size_t> shuffled = falling;
    std::shuffle(shuffled.begin(), shuffled.end(), random);
    auto fit = [&](const std::vector<std::size_t>& order) {
        std::vector<double> x, y;
        for (std::size_t i : order) {
            x.push_back(s.X[i]);
            y.push_back(s.Y[i]);
        }
        return IndentProblem(shape, x, y, 0.1e-6).Fit();
    };
    const IndentFitResult reference = fit(falling);
    for (const auto* order : {&rising, &noisy, &shuffled}) {
        const IndentFitResult r = fit(*order);
        ASSERT_TRUE(r.HaveIntervals);
        EXPECT_NEAR(r.Best.ContactPoint, reference.Best.ContactPoint, 1e-18);
        EXPECT_NEAR(r.Best.E, reference.Best.E, reference.Best.E * 1e-12);
        EXPECT_NEAR(r.Best.Objective, reference.Best.Objective, reference.Best.Objective * 1e-9);
        EXPECT_NEAR(r.ELow, reference.ELow, reference.ELow * 1e-9);
        EXPECT_NEAR(r.ContactHigh, reference.ContactHigh, 1e-18);
    }
}
