// The thin-sample correction of the contact models: its coefficients, the corrected shape's
// slope and curvature bound, the search's bound and optimum on a corrected model, and E
// recovered from a thin sample.
#include "numeric/SampleCorrection.h"
#include "numeric/Indentation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <vector>

using namespace quorvex::numeric;

namespace {

IndentGeometry Thin(double thickness, bool bonded, double poisson = 0.5, double radius = 10e-6) {
    IndentGeometry g;
    g.TipRadius = radius;
    g.Poisson = poisson;
    g.SampleThickness = thickness;
    g.SampleBonded = bonded;
    return g;
}

// The general form's coefficients at nu = 0.5, as the paper tabulates them to its digits (its
// simplified bonded equation prints +0.0975 for a4; the general form gives -0.0975); at another
// nu they differ (nu = 0.3, bonded: alpha0 = -1.3832, a1 = 0.8806, a2 = 0.7754).
TEST(SampleCorrection, CoefficientsOfTheGeneralForm) {
    const SampleCorrection* c = CorrectionFor(*FindIndentModel("paraboloid"));
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(CorrectionFor(*FindIndentModel("sphere")), c);
    for (const char* other : {"cone", "pyramid3", "pyramid4"})
        EXPECT_EQ(CorrectionFor(*FindIndentModel(other)), nullptr) << other;
    const struct {
        bool bonded;
        double poisson;
        double a[4];
        double tolerance;
    } cases[] = {
        {true, 0.5, {1.133, 1.283, 0.769, -0.0975}, 0.0005},
        {false, 0.5, {0.884, 0.781, 0.386, 0.0048}, 0.0005},
        {true, 0.3, {0.8806, 0.7754}, 0.0001},
    };
    for (const auto& k : cases) {
        const std::array<double, 4> a = c->Coefficients(Thin(1e-6, k.bonded, k.poisson));
        for (int j = 0; j < (k.poisson == 0.5 ? 4 : 2); ++j)
            EXPECT_NEAR(a[j], k.a[j], k.tolerance) << k.bonded << " " << k.poisson << " a" << j + 1;
    }
    // The shape is the model's times 1 + a1 chi + ... at chi = sqrt(R d) / H = 0.5.
    const IndentGeometry g = Thin(2e-6, true);
    const IndentShape plain(*FindIndentModel("paraboloid"), Thin(0, true));
    const IndentShape thin(*FindIndentModel("paraboloid"), g);
    const double d = 0.1e-6; // sqrt(10e-6 * 0.1e-6) = 1e-6
    const std::array<double, 4> a = c->Coefficients(g);
    const double factor = 1 + 0.5 * a[0] + 0.25 * a[1] + 0.125 * a[2] + 0.0625 * a[3];
    EXPECT_NEAR(thin(d), plain(d) * factor, plain(d) * factor * 1e-12);
    EXPECT_EQ(thin(0), 0);
    EXPECT_EQ(thin.Model().Key, "paraboloid");
    EXPECT_EQ(thin.PolynomialPower(), 0);
}

// The corrected shape's slope against central differences, its curvature bound above the
// second difference, and the shape rising, for both models, bonded or not, from a thick
// sample to one so thin that the bonded factor passes the depth where it stops rising and is
// held there.
TEST(SampleCorrection, SlopeCurvatureBoundAndRiseHoldForTheCorrectedShape) {
    for (const char* key : {"paraboloid", "sphere"})
        for (bool bonded : {true, false})
            for (double thickness : {20e-6, 2e-6, 0.3e-6, 0.05e-6}) {
                const IndentShape shape(*FindIndentModel(key), Thin(thickness, bonded));
                const std::string label =
                    std::string(key) + (bonded ? " bonded " : " free ") + std::to_string(thickness);
                double previous = 0;
                for (double d : {0.01e-6, 0.05e-6, 0.2e-6, 0.5e-6, 1e-6, 2e-6, 3e-6}) {
                    const double h = d * 1e-4;
                    EXPECT_NEAR(shape.Slope(d), (shape(d + h) - shape(d - h)) / (2 * h),
                                std::abs(shape.Slope(d)) * 1e-5)
                        << label << " " << d;
                    EXPECT_GT(shape(d), previous) << label << " " << d;
                    previous = shape(d);
                    for (double width : {h, d * 0.5}) {
                        // The largest second difference over the interval.
                        double second = 0;
                        const double lo = d - width, hi = d + width, step = (hi - lo) / 40;
                        for (int k = 1; k < 40; ++k) {
                            const double v = lo + step * k, e = step * 0.5;
                            second = std::max(second,
                                              std::abs(shape(v + e) - 2 * shape(v) + shape(v - e)) /
                                                  (e * e));
                        }
                        EXPECT_GE(shape.CurvatureBound(lo, hi), second * (1 - 1e-3))
                            << label << " [" << lo << ", " << hi << "]";
                    }
                }
            }
}

// A small thin-sample curve: a corrected model of E at 0.55 um, with noise.
struct Curve {
    std::vector<double> X, Y;
};
Curve ThinCurve(const IndentShape& shape, double e, double noise, std::size_t n, unsigned seed) {
    std::mt19937 random(seed);
    std::normal_distribution<double> normal(0.0, noise);
    Curve c;
    for (std::size_t i = 0; i < n; ++i) {
        const double x = 1e-6 * static_cast<double>(n - 1 - i) / static_cast<double>(n - 1);
        c.X.push_back(x);
        c.Y.push_back(e * shape(0.55e-6 - x) + 1e-10 + (noise > 0 ? normal(random) : 0.0));
    }
    return c;
}

// The least profile on a grid of [a, b] and at the samples inside.
double Scan(const IndentProblem& p, const Curve& c, double a, double b, int grid) {
    double least = std::numeric_limits<double>::infinity();
    for (int k = 0; k <= grid; ++k) least = std::min(least, p.At(a + (b - a) * k / grid).Objective);
    for (double x : c.X)
        if (x >= a && x <= b) least = std::min(least, p.At(x).Objective);
    return least;
}

} // namespace

// On small noisy thin-sample curves, weighted or not: the certified optimum is no worse than a
// brute-force scan of the whole range, and the bound the search prunes with never exceeds the
// profile's scanned minimum over intervals wide and narrow all over the range.
TEST(SampleCorrection, TheCertifiedOptimumAndItsBoundsHoldAgainstBruteForce) {
    const struct {
        const char* model;
        bool bonded;
        double thickness, weight, noise;
        unsigned seed;
    } cases[] = {
        {"paraboloid", true, 1e-6, 0, 2e-12, 1},
        {"paraboloid", false, 0.5e-6, 0.1e-6, 5e-12, 2},
        {"sphere", true, 0.3e-6, 0, 2e-12, 3},
        {"sphere", false, 2e-6, 0.2e-6, 1e-11, 4},
    };
    for (const auto& k : cases) {
        const IndentShape shape(*FindIndentModel(k.model), Thin(k.thickness, k.bonded));
        // E for a deepest force of 2 nN, as on the other models' small curves (a force a
        // thousand times the noise leaves the objective's rounding below the 1e-9 compared).
        const Curve c = ThinCurve(shape, 2e-9 / shape(0.55e-6), k.noise, 48, k.seed);
        const IndentProblem p(shape, c.X, c.Y, k.weight);
        const IndentFitResult r = p.Fit(false);
        ASSERT_TRUE(r.Found);
        const std::string label = std::string(k.model) + " " + std::to_string(k.seed);
        EXPECT_LE(r.Best.Objective, Scan(p, c, p.MinX(), p.MaxX(), 20000) * (1 + 1e-9)) << label;
        EXPECT_LE(r.Gap, 1e-6) << label;
        std::mt19937 random(k.seed);
        std::uniform_real_distribution<double> unit(0.0, 1.0);
        for (double centre : {r.Best.ContactPoint, c.X[10], c.X[24], c.X[40], 0.3e-6})
            for (double width : {0.4e-6, 0.05e-6, 1e-8, 1e-10, 1e-12})
                for (int j = 0; j < 3; ++j) {
                    const double a = std::max(p.MinX(), centre - width * unit(random));
                    const double b = std::min(p.MaxX(), a + width);
                    if (!(b > a)) continue;
                    EXPECT_LE(p.IntervalBound(a, b), Scan(p, c, a, b, 400) * (1 + 1e-9) + 1e-40)
                        << label << " [" << a << ", " << b << "]";
                }
    }
}

// A thin sample (R = 10 um on 3 um, bonded or not, 0.55 um deep: chi up to 0.78) generated
// with the correction: fitted with it E is recovered within 2 %; fitted as a thick sample it
// reads stiffer, by the bias printed (and asserted above 20 %).
TEST(SampleCorrection, RecoversEOfAThinSampleThatTheUncorrectedModelReadsTooStiff) {
    for (const char* key : {"paraboloid", "sphere"})
        for (bool bonded : {true, false}) {
            const IndentGeometry g = Thin(3e-6, bonded);
            const IndentShape thin(*FindIndentModel(key), g);
            const IndentShape thick(*FindIndentModel(key), Thin(0, bonded));
            const Curve c = ThinCurve(thin, 1000, 20e-12, 1000, 17);
            const IndentFitResult corrected = IndentProblem(thin, c.X, c.Y, 0).Fit();
            const IndentFitResult plain = IndentProblem(thick, c.X, c.Y, 0).Fit();
            ASSERT_TRUE(corrected.Found && plain.Found);
            const std::string label = std::string(key) + (bonded ? " bonded" : " free");
            EXPECT_NEAR(corrected.Best.E, 1000, 20) << label;
            EXPECT_NEAR(corrected.Best.ContactPoint, 0.55e-6, 5e-9) << label;
            std::printf("%s: E %.1f Pa corrected, %.1f Pa uncorrected (bias %+.0f %%)\n",
                        label.c_str(), corrected.Best.E, plain.Best.E,
                        100 * (plain.Best.E / 1000 - 1));
            EXPECT_GT(plain.Best.E, 1200) << label;
        }
}
