#include "numeric/Stats.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quorvex::stats {

double Median(std::vector<double> values) {
    if (values.empty()) return std::numeric_limits<double>::quiet_NaN();
    std::sort(values.begin(), values.end());
    const std::size_t h = values.size() / 2;
    return values.size() % 2 == 1 ? values[h] : 0.5 * (values[h - 1] + values[h]);
}

double QuantileOfSorted(std::span<const double> sorted, double p) {
    const double rank = p * static_cast<double>(sorted.size() - 1);
    const auto low = static_cast<std::size_t>(std::floor(rank));
    const std::size_t high = std::min(low + 1, sorted.size() - 1);
    const double t = rank - static_cast<double>(low);
    return sorted[low] + t * (sorted[high] - sorted[low]);
}

double MedianAbsoluteDeviation(std::span<const double> values) {
    const double centre = Median({values.begin(), values.end()});
    std::vector<double> deviations;
    deviations.reserve(values.size());
    for (double v : values) deviations.push_back(std::fabs(v - centre));
    return Median(std::move(deviations));
}

std::optional<Line> FitLine(std::span<const double> x, std::span<const double> y, std::size_t from,
                            std::size_t count, std::size_t minPoints) {
    if (count < std::max<std::size_t>(3, minPoints) || from + count > x.size() ||
        from + count > y.size())
        return {};
    Line line;
    const double n = static_cast<double>(count);
    for (std::size_t k = from; k < from + count; ++k) {
        line.MeanX += x[k];
        line.MeanY += y[k];
    }
    line.MeanX /= n;
    line.MeanY /= n;
    double sxx = 0, sxy = 0;
    for (std::size_t k = from; k < from + count; ++k) {
        sxx += (x[k] - line.MeanX) * (x[k] - line.MeanX);
        sxy += (x[k] - line.MeanX) * (y[k] - line.MeanY);
    }
    if (!(sxx > 0)) return {};
    line.Slope = sxy / sxx;
    double sse = 0;
    for (std::size_t k = from; k < from + count; ++k) {
        const double r = y[k] - line.At(x[k]);
        sse += r * r;
    }
    line.Noise = std::sqrt(sse / (n - 2));
    if (!std::isfinite(line.Slope) || !std::isfinite(line.Noise)) return {};
    return line;
}

} // namespace quorvex::stats
