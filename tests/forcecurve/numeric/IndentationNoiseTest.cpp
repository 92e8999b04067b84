// The noise of a curve measured on itself: the baseline's RMS about its line and the correlation
// factor of a series.
#include "numeric/IndentationNoise.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

using namespace quorvex::numeric;

namespace {

TEST(BaselineNoise, RmsAboutTheBaselinesOwnLineBeyondTheContactPoint) {
    // Beyond x = 0.5 a tilted line with +-a alternating on it; before it a steep rise that must
    // not count. About its line the baseline's RMS is a (times sqrt(m / (m - 2)) for m points).
    std::vector<double> x, y;
    const double a = 3e-11;
    for (int i = 0; i < 100; ++i) {
        const double v = i / 99.0;
        x.push_back(v);
        y.push_back(v > 0.5 ? 1e-9 + 4e-10 * v + (i % 2 == 0 ? a : -a) : 1e-7 * (0.5 - v));
    }
    const BaselineNoise noise = MeasureBaselineNoise(x, y, 0.5);
    ASSERT_TRUE(noise.Measured);
    EXPECT_EQ(noise.Points, 50u);
    // The alternation is not quite orthogonal to the line: within 2 % of a.
    EXPECT_NEAR(noise.Rms, a * std::sqrt(50.0 / 48.0), a * 0.02);
    // Too few points beyond the contact point: not measured, and the residual is then too large
    // whatever it is.
    const BaselineNoise few = MeasureBaselineNoise(x, y, 0.92);
    EXPECT_FALSE(few.Measured);
    EXPECT_TRUE(ResidualAboveNoise(0, few));
    EXPECT_FALSE(ResidualAboveNoise(2 * noise.Rms, noise));
    EXPECT_TRUE(ResidualAboveNoise(2.01 * noise.Rms, noise));
}

TEST(CorrelationFactor, EffectivePointsOfKnownSeries) {
    // AR(1) series of 20000 points: the factor is (1 + rho) / (1 - rho) within its scatter; white
    // noise gives 1; a series too short, or constant, gives 1.
    std::mt19937 random(5);
    std::normal_distribution<double> normal(0.0, 1.0);
    for (double rho : {0.0, 0.4, 0.9}) {
        std::vector<double> e(20000);
        double v = normal(random);
        for (double& value : e) {
            value = v;
            v = rho * v + std::sqrt(1 - rho * rho) * normal(random);
        }
        const double expected = (1 + rho) / (1 - rho);
        EXPECT_NEAR(CorrelationFactor(e), expected, 0.1 * expected) << rho;
    }
    // Anticorrelated noise: never below 1 (the intervals are not narrowed).
    std::vector<double> alternating(1000);
    for (std::size_t i = 0; i < alternating.size(); ++i) alternating[i] = i % 2 == 0 ? 1 : -1;
    EXPECT_EQ(CorrelationFactor(alternating), 1);
    EXPECT_EQ(CorrelationFactor(std::vector<double>{1, 2, 3}), 1);
    EXPECT_EQ(CorrelationFactor(std::vector<double>(100, 2.5)), 1);
    // A slow drift (a linear trend) is long-range correlation: a large factor.
    std::vector<double> drift(1000);
    for (std::size_t i = 0; i < drift.size(); ++i) drift[i] = static_cast<double>(i);
    EXPECT_GT(CorrelationFactor(drift), 100);
}

TEST(CorrelationFactor, ThresholdOfTheIntervalsIsTheFTestForIndependentNoise) {
    // f = 1: objective (1 + t^2 / (n - 3)) with t for n - 3 degrees of freedom, as before; f = 4:
    // four times the variance with t for n / 4 - 3.
    const double t97 = StudentQuantile(0.975, 97);
    EXPECT_DOUBLE_EQ(IntervalThreshold(2.0, 100, 1), 2.0 * (1 + t97 * t97 / 97));
    const double t22 = StudentQuantile(0.975, 22);
    EXPECT_DOUBLE_EQ(IntervalThreshold(2.0, 100, 4), 2.0 * (1 + 4 * t22 * t22 / 97));
    EXPECT_DOUBLE_EQ(IntervalThreshold(2.0, 100, 0.5), IntervalThreshold(2.0, 100, 1));
}

} // namespace
