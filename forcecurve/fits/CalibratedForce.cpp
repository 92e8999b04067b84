#include "fits/CalibratedForce.h"

#include "curve/Measurements.h"
#include "fits/Global.h"

#include <cmath>

namespace quorvex {

std::optional<PullOffPoint> PullOffOf(const ForceCurve& curve, const FitResult& result) {
    if (result.FitFailed || result.Status == ResultStatus::Refused) return {};
    const int n = ValidPoints(curve);
    switch (result.ResultMethod) {
    case MethodGradient:
        if (result.GradientStart < 0 || result.GradientStart >= n) return {};
        return PullOffPoint{curve.Displacement[static_cast<std::size_t>(result.GradientStart)],
                            curve.Retreat[static_cast<std::size_t>(result.GradientStart)]};
    case MethodSimplex:
        return PullOffPoint{result.ContactModel[BreakLow], result.ContactModel[LevelLow]};
    case MethodGlobal:
        if (result.Extra.size() != GlobalExtraCount) return {};
        return PullOffPoint{result.Extra[GlobalParameters + 2], result.Extra[GlobalParameters + 4]};
    default:
        return {};
    }
}

void CalibrateForce(const ForceCurve& curve, FitResult& result) {
    const std::optional<double> k = CalibratedSpring(curve);
    if (!k) return;
    const std::optional<PullOffPoint> p = PullOffOf(curve, result);
    const std::optional<BaselineLine> line = FreeEndLine(curve);
    if (!p || !line) return;
    const double force = *k * (line->At(p->X) - p->Y);
    result.FsForce = std::isfinite(force) ? static_cast<float>(force) : 0.0f;
    if (result.FsForce == 0.0f) result.FsForce = 0.0f; // never -0
}

} // namespace quorvex
