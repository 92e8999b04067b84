#include "fits/CalibratedForce.h"

#include "curve/Measurements.h"
#include "curve/PhysicalUnits.h"
#include "fits/FinishedResult.h"
#include "fits/Methods.h"
#include "numeric/Units.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace quorvex {

std::optional<PullOffPoint> PullOffOf(const ForceCurve& curve, const FitResult& result) {
    if (fits::IsRefused(result)) return {};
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

std::optional<double> CalibratedAdhesion(const ForceCurve& curve) {
    const SourceCurve* source = curve.Source.get();
    if (source == nullptr || source->Legacy || source->Unit == DeflectionUnit::FileUnit) return {};
    // A force column is calibrated as it stands; a deflection needs the file's calibration.
    if (source->Unit != DeflectionUnit::Newton &&
        (!curve.Origin.Calibration.PhysicalDeflection || !curve.Origin.Calibration.Problem.empty()))
        return {};
    auto force = [&](double value) { return SiForce(*source, curve.Origin.Meta, value); };
    const std::vector<double>& height = AnalysisHeight(*source);
    const std::size_t n = source->Deflection.size();
    if (height.size() != n) return {};
    const std::vector<std::size_t> retract = SegmentInTimeOrder(*source, 1, n);
    if (retract.empty()) return {};
    std::vector<double> x, f;
    x.reserve(retract.size());
    f.reserve(retract.size());
    for (std::size_t i : retract) {
        x.push_back(height[i]);
        f.push_back(force(source->Deflection[i]));
    }
    const std::size_t m =
        static_cast<std::size_t>(std::min_element(f.begin(), f.end()) - f.begin());
    const std::optional<double> baseline = FreeEndBaselineAt(x, f, m);
    if (!baseline) return {};
    const double adhesion = (*baseline - f[m]) * units::NanonewtonsPerNewton;
    if (!std::isfinite(adhesion)) return {};
    return adhesion;
}

} // namespace quorvex
