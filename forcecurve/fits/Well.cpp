#include "fits/Well.h"

#include "curve/Measurements.h"
#include "fits/Global.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace quorvex {
namespace {

// Refuses the result with the reason; returns FitFailed (true).
bool RefuseResult(FitResult& result, const std::string& reason) {
    RefuseContactModel(result, reason);
    return true;
}

} // namespace

bool WellFit(const ForceCurve& curve, float springConstant, FitResult& result) {
    result.ResultMethod = MethodWell;
    result.FitFailed = false;
    const int count = ValidPoints(curve);
    if (count < 10) return RefuseResult(result, "fewer than 10 points");
    const auto n = static_cast<std::size_t>(count);
    const std::optional<BaselineLine> line = FreeEndLine(curve);
    if (!line) return RefuseResult(result, "the free end gives no baseline line");
    const float* D = curve.Displacement.data();
    const float* R = curve.Retreat.data();
    const auto m = static_cast<std::size_t>(std::min_element(R, R + n) - R);
    const double depth = line->At(D[m]) - R[m];
    if (!(depth > 0) || m == 0 || D[m] == D[0])
        return RefuseResult(result, "no point of the trace lies below its free-end line");
    // A well rises back to the baseline after its lowest point.
    if (m + 1 >= n)
        return RefuseResult(result, "the trace's lowest point is its last: no well rises back");
    std::size_t h = m + 1;
    while (h + 1 < n && R[h] < line->At(D[h]) - 3 * line->Noise) ++h;
    const double contact = (static_cast<double>(R[m]) - R[0]) / (static_cast<double>(D[m]) - D[0]);
    const bool mirrored = D[n - 1] < D[0];
    ContactModelFit model{contact, line->Slope, D[m], D[h], R[m], line->At(D[h]), mirrored, 0};
    const double along = mirrored ? -contact : contact;
    result.Sensitivity = static_cast<float>(along);
    const std::optional<double> k = CalibratedSpring(curve);
    result.FsForce =
        static_cast<float>(k ? *k * depth : ForceOfStep(springConstant, -depth, along));
    result.FsDisplacement = static_cast<float>(std::abs(static_cast<double>(D[h]) - D[m]));
    if (!std::isfinite(result.Sensitivity) || !std::isfinite(result.FsForce) ||
        !std::isfinite(result.FsDisplacement) || result.Sensitivity == 0)
        return RefuseResult(result, "the result is not a finite number");
    for (std::size_t i = 0; i < n; ++i) {
        const double r = R[i] - ContactModelAt(model, D[i]);
        model.Objective += r * r;
    }
    KeepContactModel(result, model);
    return false;
}

} // namespace quorvex
