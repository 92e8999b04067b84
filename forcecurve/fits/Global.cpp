#include "fits/Global.h"

#include "curve/Measurements.h"
#include "curve/NumberFormat.h"
#include "numeric/GlobalFit.h"

#include <algorithm>
#include <cmath>

namespace quorvex {
bool StoredContactModel(const FitResult& r, numeric::GlobalFitResult& fit) {
    if ((r.ResultMethod != MethodGlobal && r.ResultMethod != MethodWell) || r.FitFailed ||
        r.Extra.size() != GlobalExtraCount)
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

void RefuseContactModel(FitResult& result, const std::string& reason) {
    for (int k = ContactSlope; k <= LevelHigh; ++k) result.ContactModel[k] = 0;
    result.Extra.clear();
    result.Sensitivity = 0;
    result.FsForce = 0;
    result.FsDisplacement = 0;
    result.FitFailed = true;
    result.Reason = reason;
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
    const double parameters[6] = {fit.ContactSlope, fit.FreeSlope, fit.BreakLow,
                                  fit.BreakHigh,    fit.LevelLow,  fit.LevelHigh};
    result.Extra.assign(GlobalExtraCount, 0);
    result.Extra[GlobalMirrored] = fit.Mirrored ? 1 : 0;
    for (int k = 0; k < 6; ++k) {
        result.Extra[GlobalParameters + static_cast<std::size_t>(k)] = parameters[k];
        result.ContactModel[ContactSlope + k] = static_cast<float>(parameters[k]);
    }
    result.Extra[GlobalObjective] = fit.Objective;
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

double GlobalModelAt(const FitResult& result, double x) {
    numeric::GlobalFitResult fit;
    if (!StoredContactModel(result, fit)) return 0;
    return numeric::GlobalModelValue(fit, x);
}

// As the simplex draws its model: from the view's left edge through both break points to the
// view's right edge, each end point truncated to whole pixels.
FitLine GlobalLine(const ForceCurve& c, const FitResult& r) {
    FitLine line;
    numeric::GlobalFitResult fit;
    if (!StoredContactModel(r, fit)) return line;
    const double a = std::min(fit.BreakLow, fit.BreakHigh),
                 b = std::max(fit.BreakLow, fit.BreakHigh);
    for (double x : {static_cast<double>(c.ViewLeft), a, b, static_cast<double>(c.ViewRight)}) {
        line.X.push_back(static_cast<float>(x));
        line.Y.push_back(static_cast<float>(numeric::GlobalModelValue(fit, x)));
    }
    line.Truncate = true;
    return line;
}

std::vector<std::string> GlobalColumn(const ForceCurve& c, const FitResult& r) {
    std::vector<std::string> cells;
    numeric::GlobalFitResult fit;
    if (!StoredContactModel(r, fit)) return cells;
    for (float x : RetreatX(c)) cells.push_back(FormatG(numeric::GlobalModelValue(fit, x)));
    return cells;
}

} // namespace quorvex
