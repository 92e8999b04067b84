#include "numeric/Stats.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace quorvex::stats {
namespace {

TEST(Stats, MediansQuantilesAndDeviations) {
    const struct {
        std::vector<double> Values;
        double Median, Mad;
    } cases[] = {
        {{5}, 5, 0},
        {{3, 1, 2}, 2, 1},
        {{4, 1, 3, 2}, 2.5, 1},
        {{1, 1, 1, 100}, 1, 0},     // one outlier moves neither
        {{-2, 10, 0, -1, 7}, 0, 2}, // deviations 2 10 0 1 7
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.Values));
        EXPECT_EQ(Median(c.Values), c.Median);
        EXPECT_EQ(MedianAbsoluteDeviation(c.Values), c.Mad);
    }
    EXPECT_TRUE(std::isnan(Median({})));
    EXPECT_TRUE(std::isnan(MedianAbsoluteDeviation({})));

    const std::vector<double> sorted = {1, 2, 4, 8, 16};
    const struct {
        double P, Want;
    } quantiles[] = {{0, 1}, {0.25, 2}, {0.5, 4}, {0.625, 6}, {0.75, 8}, {1, 16}};
    for (const auto& q : quantiles) EXPECT_EQ(QuantileOfSorted(sorted, q.P), q.Want) << q.P;
    EXPECT_EQ(QuantileOfSorted(std::vector<double>{7}, 0.3), 7);
}

TEST(Stats, LineOverASpan) {
    // The line through points 2..5; the points outside the span are far off it.
    const std::vector<double> x = {0, 1, 2, 3, 4, 5, 6, 7};
    const std::vector<double> y = {99, -99, 5.5, 6.5, 9.5, 10.5, 13.5, 99};
    const std::optional<Line> line = FitLine(x, y, 2, 4);
    ASSERT_TRUE(line);
    EXPECT_DOUBLE_EQ(line->Slope, 1.8);
    EXPECT_DOUBLE_EQ(line->At(3.5), 8);
    EXPECT_DOUBLE_EQ(line->Noise, std::sqrt(0.8 / 2));

    const std::optional<Line> exact =
        FitLine(x, std::vector<double>{1, 3, 5, 7, 9, 11, 13, 15}, 0, 8);
    ASSERT_TRUE(exact);
    EXPECT_EQ(exact->Slope, 2);
    EXPECT_EQ(exact->Noise, 0);

    const std::vector<double> flat(8, 3.0);
    EXPECT_FALSE(FitLine(flat, y, 0, 8)); // no spread of x
    EXPECT_FALSE(FitLine(x, y, 6, 3));    // past the end
    EXPECT_FALSE(FitLine(x, y, 0, 2));    // too few for a noise
    EXPECT_FALSE(FitLine(x, y, 2, 3, 4)); // fewer than asked for
    EXPECT_TRUE(FitLine(x, y, 2, 3));
}

} // namespace
} // namespace quorvex::stats
