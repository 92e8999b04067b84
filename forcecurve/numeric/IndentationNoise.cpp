#include "numeric/IndentationNoise.h"

#include <algorithm>
#include <cmath>

namespace quorvex::numeric {

BaselineNoise MeasureBaselineNoise(std::span<const double> x, std::span<const double> y,
                                   double contactPoint) {
    BaselineNoise noise;
    const std::size_t n = std::min(x.size(), y.size());
    // The line through the baseline's points, about their means (x in units of its spread).
    double sx = 0, sy = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (!(x[i] > contactPoint)) continue;
        sx += x[i];
        sy += y[i];
        ++noise.Points;
    }
    if (noise.Points < MinimumBaselinePoints) return noise;
    const double count = static_cast<double>(noise.Points);
    const double mx = sx / count, my = sy / count;
    double sxx = 0, sxy = 0, syy = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (!(x[i] > contactPoint)) continue;
        const double dx = x[i] - mx, dy = y[i] - my;
        sxx += dx * dx;
        sxy += dx * dy;
        syy += dy * dy;
    }
    const double explained = sxx > 0 ? sxy * sxy / sxx : 0;
    noise.Rms = std::sqrt(std::max(0.0, syy - explained) / (count - 2));
    noise.Measured = std::isfinite(noise.Rms);
    return noise;
}

std::vector<double> IndentResiduals(const IndentShape& shape, const IndentProfilePoint& best,
                                    std::span<const double> x, std::span<const double> y) {
    const std::size_t n = std::min(x.size(), y.size());
    std::vector<double> r(n);
    for (std::size_t i = 0; i < n; ++i)
        r[i] = y[i] - (best.E * shape(best.ContactPoint - x[i]) + best.Baseline);
    return r;
}

double ResidualRms(std::span<const double> residuals, std::size_t parameters) {
    if (residuals.size() <= parameters) return 0;
    double sum = 0;
    for (double r : residuals) sum += r * r;
    return std::sqrt(sum / static_cast<double>(residuals.size() - parameters));
}

bool ResidualAboveNoise(double residualRms, const BaselineNoise& noise) {
    if (!noise.Measured) return true;
    return !(residualRms <= ResidualNoiseRatio * noise.Rms);
}

double CorrelationFactor(std::span<const double> residuals) {
    const std::size_t n = residuals.size();
    if (n < 8) return 1;
    double mean = 0;
    for (double r : residuals) mean += r;
    mean /= static_cast<double>(n);
    auto autocovariance = [&](std::size_t lag) {
        double sum = 0;
        for (std::size_t i = lag; i < n; ++i)
            sum += (residuals[i] - mean) * (residuals[i - lag] - mean);
        return sum / static_cast<double>(n);
    };
    const double c0 = autocovariance(0);
    if (!(c0 > 0) || !std::isfinite(c0)) return 1;
    // Pairs (rho_2m + rho_2m+1) from m = 0 (rho_0 = 1), while positive and at most the pair
    // before (the sequence of an autocorrelation of a reversible chain falls).
    // At most MaximumCorrelationLag lags: the cost stays a few passes over the points, and a
    // correlation still positive there is covered by the AR(1) factor below.
    double sum = 0, previous = 2;
    const std::size_t lags = std::min(n / 2, MaximumCorrelationLag);
    for (std::size_t lag = 0; lag + 1 < lags; lag += 2) {
        double pair = (lag == 0 ? 1.0 : autocovariance(lag) / c0) + autocovariance(lag + 1) / c0;
        if (!(pair > 0)) break;
        pair = std::min(pair, previous);
        sum += pair;
        previous = pair;
    }
    // The sum falls short where the pairs sink into their own scatter before their tail is
    // spent (strong correlation over few points); the AR(1) factor of the lag-1 autocorrelation
    // does not, and the larger of the two is taken.
    const double rho1 = std::clamp(autocovariance(1) / c0, -1.0, 1.0 - 1e-9);
    const double factor = std::max(2 * sum - 1, (1 + rho1) / (1 - rho1));
    return std::isfinite(factor) ? std::max(1.0, factor) : 1.0;
}

double IntervalThreshold(double objective, std::size_t n, double factor) {
    constexpr double Parameters = 3;
    const double points = static_cast<double>(n);
    const double f = std::isfinite(factor) ? std::max(1.0, factor) : 1.0;
    const double nu = std::max(points / f - Parameters, 1.0);
    const double t = StudentQuantile(0.975, nu);
    return objective * (1 + f * t * t / (points - Parameters));
}

} // namespace quorvex::numeric
