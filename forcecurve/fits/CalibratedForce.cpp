#include "fits/CalibratedForce.h"

#include "curve/Measurements.h"
#include "fits/Methods.h"

#include <cmath>

namespace quorvex {

std::optional<PullOffPoint> PullOffOf(const ForceCurve& curve, const FitResult& result) {
    if (result.FitFailed || result.Status == ResultStatus::Refused) return {};
    const MethodEntry* method = FindMethod(result.ResultMethod);
    if (method == nullptr || method->PullOff == nullptr) return {};
    return method->PullOff(curve, result);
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
