// The indentation fit of a curve: the approach (or retract) force in newtons against the tip
// position, its contact-point estimate, the global least-squares fit of a contact model and
// the assessment of the result.
#pragma once

#include "curve/ForceCurve.h"
#include "numeric/ContactPoint.h"
#include "numeric/Indentation.h"
#include "numeric/IndentationNoise.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quorvex::fits {

struct IndentSettings {
    const numeric::IndentModel* Model = nullptr; // null: no indentation fit
    numeric::IndentGeometry Geometry;
    numeric::ContactMethod Contact = numeric::ContactMethod::DeviationFromBaseline;
    double Weight = 0; // m; 0 unweighted
    // Tip position relative to the estimator's contact point (m): the points fitted.
    std::optional<std::pair<double, double>> Range;
    bool Retract = false; // fit the retract segment instead of the approach
};

namespace indentflag {
inline constexpr const char* FewPoints = "few-indentation-points";
inline constexpr const char* ModulusZero = "modulus-at-zero";
inline constexpr const char* ContactAtEnd = "contact-at-end";
inline constexpr const char* Residual = "indentation-residual";
inline constexpr const char* EstimateFallback = "contact-estimate-middle";
inline constexpr const char* NotCertified = "optimum-not-certified";
} // namespace indentflag

// The fewest points in the indentation before a fit is flagged.
inline constexpr std::size_t MinimumIndentingPoints = 10;
// The largest certified gap between the reported optimum and any other contact point's bound.
inline constexpr double CertifiedGap = 1e-6;

struct IndentOutcome {
    ResultStatus Status = ResultStatus::Refused;
    std::vector<std::string> Flags;
    std::string Reason;
    std::string ModelKey, MethodKey;
    std::size_t ContactIndex = 0; // the estimator's index into the segment, time order
    numeric::IndentFitResult Fit;
    // The noise of the segment's baseline beyond the contact point, the RMS of the fit's
    // unweighted residuals (points - 3 degrees of freedom) and their correlation factor, by which
    // the intervals' noise variance is widened.
    numeric::BaselineNoise Noise;
    double ResidualRms = 0;
    double CorrelationFactor = 1;
    // The segment as fitted, in time order: tip position (m) and force (N); Used marks the points
    // inside --indent-range.
    std::vector<double> TipPosition, Force;
    std::vector<bool> Used;
};

// The tip position and force of a segment (0 approach, 1 retract) in time order, or a reason
// why they cannot be formed.
bool IndentSegment(const ForceCurve& curve, int segment, std::vector<double>& tipPosition,
                   std::vector<double>& force, std::string& reason);

IndentOutcome FitIndentation(const ForceCurve& curve, const IndentSettings& settings);

// The model's force at tip position x for the outcome (N).
double IndentModelForce(const IndentSettings& settings, const IndentOutcome& outcome, double x);

} // namespace quorvex::fits
