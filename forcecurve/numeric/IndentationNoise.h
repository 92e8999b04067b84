// The noise of a curve measured on the curve itself, and what the indentation fit's verdicts take
// from it: whether the residual of the fit is larger than that noise, and how far the residuals'
// serial correlation widens the intervals.
#pragma once

#include "numeric/Indentation.h"

#include <cstddef>
#include <span>
#include <vector>

namespace quorvex::numeric {

// The noise of the pre-contact baseline: the RMS of the points beyond the contact point
// (x > contact point) about their own least-squares line of force against tip position, with
// points - 2 degrees of freedom. Measured only from MinimumBaselinePoints points on.
struct BaselineNoise {
    bool Measured = false;
    double Rms = 0;         // N
    std::size_t Points = 0; // points of the baseline
};
inline constexpr std::size_t MinimumBaselinePoints = 10;
BaselineNoise MeasureBaselineNoise(std::span<const double> x, std::span<const double> y,
                                   double contactPoint);

// The residuals y - (E F(cp - x) + baseline) of the points, unweighted, in the points' order.
std::vector<double> IndentResiduals(const IndentShape& shape, const IndentProfilePoint& best,
                                    std::span<const double> x, std::span<const double> y);

// The RMS of the residuals with points - parameters degrees of freedom (0 for too few points).
double ResidualRms(std::span<const double> residuals, std::size_t parameters);

// The residual is too large for the noise when its RMS exceeds ResidualNoiseRatio times the
// baseline noise, or when the noise could not be measured.
inline constexpr double ResidualNoiseRatio = 2;
bool ResidualAboveNoise(double residualRms, const BaselineNoise& noise);

// How much larger the variance of a fitted parameter is than for independent noise of the same
// variance: the points' number over their effective number of independent points,
// 1 + 2 sum_k rho_k over the residuals' autocorrelations rho_k (in their order along the curve),
// summed in pairs until a pair's sum is no longer positive (the initial positive sequence), or
// the AR(1) factor (1 + rho_1) / (1 - rho_1) where that is larger. At least 1; 1 for fewer than 8
// residuals. The sum runs over at most MaximumCorrelationLag lags.
inline constexpr std::size_t MaximumCorrelationLag = 64;
double CorrelationFactor(std::span<const double> residuals);

// The profile threshold of the 95 % intervals over n points with 3 parameters: the objective at
// the optimum times 1 + f t^2 / (n - 3), the noise variance from the residual taken f times (f the
// correlation factor), t the two-sided 97.5 % Student quantile for the n / f - 3 degrees of
// freedom of the effective points (at least 1). With f = 1 the F test for one parameter.
double IntervalThreshold(double objective, std::size_t n, double factor);

} // namespace quorvex::numeric
