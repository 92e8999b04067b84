// Order statistics and the least-squares line, in the one form the analysis and its summaries
// use them.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

namespace quorvex::stats {

// The median: the middle value, or the mean of the two middle values of an even count. NaN for
// no values.
double Median(std::vector<double> values);

// Values already in ascending order, at least one: the quantile p (0..1) by linear
// interpolation at rank (n - 1) p.
double QuantileOfSorted(std::span<const double> sorted, double p);

// The median absolute deviation from the median (not scaled to a standard deviation). NaN for
// no values.
double MedianAbsoluteDeviation(std::span<const double> values);

// The least-squares line y = MeanY + Slope (x - MeanX) and the residuals' standard deviation
// (n - 2 degrees of freedom).
struct Line {
    double MeanX = 0, MeanY = 0, Slope = 0, Noise = 0;
    double At(double x) const { return MeanY + Slope * (x - MeanX); }
};

// The line over points [from, from + count) of x and y; empty below minPoints points (at least
// three), without a spread of x, or where the slope or the noise is not finite.
std::optional<Line> FitLine(std::span<const double> x, std::span<const double> y, std::size_t from,
                            std::size_t count, std::size_t minPoints = 3);

} // namespace quorvex::stats
