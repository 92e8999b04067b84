#include "fits/Well.h"

#include "curve/Measurements.h"
#include "curve/NumberFormat.h"
#include "fits/Global.h"
#include "numeric/GlobalFit.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace quorvex {
namespace {

bool Refuse(FitResult& result, const std::string& reason) {
    for (int k = ContactSlope; k <= LevelHigh; ++k) result.ContactModel[k] = 0;
    result.Extra.clear();
    result.Sensitivity = 0;
    result.FsForce = 0;
    result.FsDisplacement = 0;
    result.FitFailed = true;
    result.Reason = reason;
    return true;
}

bool StoredWell(const FitResult& r, numeric::GlobalFitResult& fit) {
    if (r.ResultMethod != MethodWell || r.FitFailed || r.Extra.size() != GlobalExtraCount)
        return false;
    fit.Ok = true;
    fit.Mirrored = r.Extra[GlobalMirrored] != 0;
    fit.ContactSlope = r.Extra[GlobalParameters + 0];
    fit.FreeSlope = r.Extra[GlobalParameters + 1];
    fit.BreakLow = r.Extra[GlobalParameters + 2];
    fit.BreakHigh = r.Extra[GlobalParameters + 3];
    fit.LevelLow = r.Extra[GlobalParameters + 4];
    fit.LevelHigh = r.Extra[GlobalParameters + 5];
    return true;
}

} // namespace

bool WellFit(const ForceCurve& curve, float springConstant, FitResult& result) {
    result.ResultMethod = MethodWell;
    result.FitFailed = false;
    const int count = ValidPoints(curve);
    if (count < 10) return Refuse(result, "fewer than 10 points");
    const auto n = static_cast<std::size_t>(count);
    const std::optional<BaselineLine> line = FreeEndLine(curve);
    if (!line) return Refuse(result, "the free end gives no baseline line");
    const float* D = curve.Displacement.data();
    const float* R = curve.Retreat.data();
    const auto m = static_cast<std::size_t>(std::min_element(R, R + n) - R);
    const double depth = line->At(D[m]) - R[m];
    if (!(depth > 0) || m == 0 || D[m] == D[0])
        return Refuse(result, "no point of the trace lies below its free-end line");
    // A well rises back to the baseline after its lowest point.
    if (m + 1 >= n) return Refuse(result, "the trace's lowest point is its last: no well rises back");
    std::size_t h = m + 1;
    while (h + 1 < n && R[h] < line->At(D[h]) - 3 * line->Noise) ++h;
    const double contact = (static_cast<double>(R[m]) - R[0]) / (static_cast<double>(D[m]) - D[0]);
    const bool mirrored = D[n - 1] < D[0];
    const double parameters[6] = {contact, line->Slope, D[m], D[h], R[m], line->At(D[h])};
    result.Extra.assign(GlobalExtraCount, 0);
    result.Extra[GlobalMirrored] = mirrored ? 1 : 0;
    for (int k = 0; k < 6; ++k) {
        result.Extra[GlobalParameters + static_cast<std::size_t>(k)] = parameters[k];
        result.ContactModel[ContactSlope + k] = static_cast<float>(parameters[k]);
    }
    const double along = mirrored ? -contact : contact;
    result.Sensitivity = static_cast<float>(along);
    const std::optional<double> k = CalibratedSpring(curve);
    result.FsForce =
        static_cast<float>(k ? *k * depth : ForceOfStep(springConstant, -depth, along));
    result.FsDisplacement = static_cast<float>(std::abs(static_cast<double>(D[h]) - D[m]));
    if (!std::isfinite(result.Sensitivity) || !std::isfinite(result.FsForce) ||
        !std::isfinite(result.FsDisplacement) || result.Sensitivity == 0)
        return Refuse(result, "the result is not a finite number");
    numeric::GlobalFitResult model;
    StoredWell(result, model);
    double objective = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double r = R[i] - numeric::GlobalModelValue(model, D[i]);
        objective += r * r;
    }
    result.Extra[GlobalObjective] = objective;
    return false;
}

FitLine WellLine(const ForceCurve& c, const FitResult& r) {
    FitLine line;
    numeric::GlobalFitResult fit;
    if (!StoredWell(r, fit)) return line;
    const double a = std::min(fit.BreakLow, fit.BreakHigh),
                 b = std::max(fit.BreakLow, fit.BreakHigh);
    for (double x : {static_cast<double>(c.ViewLeft), a, b, static_cast<double>(c.ViewRight)}) {
        line.X.push_back(static_cast<float>(x));
        line.Y.push_back(static_cast<float>(numeric::GlobalModelValue(fit, x)));
    }
    line.Truncate = true;
    return line;
}

std::vector<std::string> WellColumn(const ForceCurve& c, const FitResult& r) {
    std::vector<std::string> cells;
    numeric::GlobalFitResult fit;
    if (!StoredWell(r, fit)) return cells;
    for (float x : RetreatX(c)) cells.push_back(FormatG(numeric::GlobalModelValue(fit, x)));
    return cells;
}

} // namespace quorvex
