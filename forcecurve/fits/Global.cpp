#include "fits/Global.h"

#include "curve/Measurements.h"
#include "curve/NumberFormat.h"
#include "numeric/GlobalFit.h"

#include <algorithm>
#include <cmath>

namespace quorvex {
std::optional<ContactModelFit> KeptContactModel(const FitResult& r) {
    return r.Model;
}

void RefuseContactModel(FitResult& result, const std::string& reason) {
    result.ContactModel = {};
    result.Model.reset();
    result.Sensitivity = 0;
    result.FsForce = 0;
    result.FsDisplacement = 0;
    result.FitFailed = true;
    result.Reason = reason;
}

void KeepContactModel(FitResult& result, const ContactModelFit& model) {
    result.Model = model;
    for (const ModelParameter& p : ContactModelParameters)
        result.ContactModel.*p.Single = static_cast<float>(model.*p.Value);
}

bool GlobalModelFit(const ForceCurve& curve, float springConstant, FitResult& result) {
    result.ResultMethod = MethodGlobal;
    result.FitFailed = false;
    const std::span<const float> xs = RetreatX(curve), ys = RetreatY(curve);
    const std::vector<double> x(xs.begin(), xs.end()), y(ys.begin(), ys.end());
    const numeric::GlobalFitResult fit = numeric::GlobalFit(x, y);
    if (!fit.Ok) {
        RefuseContactModel(result, fit.Reason.empty() ? "no fit meets the bounds" : fit.Reason);
        return true;
    }
    KeepContactModel(result, numeric::ModelOf(fit));
    const double force = ForceOfStep(springConstant, fit.LevelLow - fit.LevelHigh, fit.Sensitivity);
    result.Sensitivity = static_cast<float>(fit.Sensitivity);
    result.FsForce = static_cast<float>(force);
    result.FsDisplacement = static_cast<float>(fit.StepWidth);
    if (!std::isfinite(result.Sensitivity) || !std::isfinite(result.FsForce) ||
        !std::isfinite(result.FsDisplacement) || result.Sensitivity == 0) {
        RefuseContactModel(result, "the result is not a finite number");
        return true;
    }
    return false;
}

// As the simplex draws its model: from the left edge through both break points to the right
// edge, each end point truncated to whole pixels.
FitLine GlobalLine(const ForceCurve&, const FitResult& r, float left, float right) {
    FitLine line;
    if (!r.Model) return line;
    const ContactModelFit& m = *r.Model;
    const double a = std::min(m.BreakLow, m.BreakHigh), b = std::max(m.BreakLow, m.BreakHigh);
    for (double x : {static_cast<double>(left), a, b, static_cast<double>(right)}) {
        line.X.push_back(static_cast<float>(x));
        line.Y.push_back(static_cast<float>(ContactModelAt(m, x)));
    }
    line.Truncate = true;
    return line;
}

std::vector<std::string> GlobalColumn(const ForceCurve& c, const FitResult& r) {
    std::vector<std::string> cells;
    if (!r.Model) return cells;
    for (float x : RetreatX(c)) cells.push_back(FormatG(ContactModelAt(*r.Model, x)));
    return cells;
}

} // namespace quorvex
