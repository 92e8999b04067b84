#include "output/CurveView.h"

#include "Fits.h"
#include "ResultLog.h"

#include <algorithm>
#include <cmath>
#include <span>

namespace quorvex {

CurveView MakeCurveView(const ForceCurve& curve, const FitResult& result, float springConstant,
                        const CurvePicks& picks, const std::string& file) {
    CurveView view;
    view.File = file;
    view.Fad = result.FsForce;
    view.S = result.FsDisplacement;
    view.Sensitivity = result.Sensitivity;
    view.SpringConstant = springConstant;
    view.Findent = LoggedLoadingForce(curve, result, springConstant);
    view.Points = curve.PointCount;
    switch (result.ResultMethod) {
    case MethodSimplex:
        view.Method = "simplex";
        break;
    case MethodGradient:
        view.Method = "gradient";
        break;
    case MethodManual:
        view.Method = "manual";
        break;
    default:
        view.Method = "unknown";
        break;
    }
    const bool simplexFailed = result.ResultMethod == MethodSimplex && result.FitFailed;
    view.Status = simplexFailed ? "fit failed" : "ok";

    const int n = ValidPoints(curve);
    view.Loaded = curve.Loaded && n > 0;

    const double s = result.Sensitivity;
    const double k = springConstant;
    view.Scaled = std::isfinite(s) && s != 0 && std::isfinite(k) && k > 0;
    double baseline = 0;
    if (n > 0) {
        const int tail = std::max(1, n / 10);
        for (int i = n - tail; i < n; ++i) baseline += curve.Retreat[i];
        baseline /= tail;
    }
    const auto x = [](double displacement) { return 0.1 * displacement; }; // Angstrom to nm
    const auto y = [&](double deflection) {
        return view.Scaled ? 0.1 * k * (baseline - deflection) / s : deflection;
    };
    view.XLabel = "displacement";
    view.XUnit = "nm";
    view.YLabel = view.Scaled ? "force" : "deflection";
    view.YUnit = view.Scaled ? "nN" : "file unit";
    if (!view.Loaded) return view;

    const auto add = [](PlotPoints& p, double px, double py) {
        if (!std::isfinite(px) || !std::isfinite(py)) return;
        p.X.push_back(px);
        p.Y.push_back(py);
    };
    const auto addIndex = [&](PlotPoints& p, int i) {
        if (i >= 0 && i < n) add(p, x(curve.Displacement[i]), y(curve.Retreat[i]));
    };
    // The approach trace over its own displacement where it has one.
    const std::span<const float> ax = ApproachX(curve), ay = ApproachY(curve);
    for (std::size_t i = 0; i < ax.size(); ++i) add(view.Approach, x(ax[i]), y(ay[i]));
    for (int i = 0; i < n; ++i) add(view.Retract, x(curve.Displacement[i]), y(curve.Retreat[i]));

    // The fit line as the plot window draws it, over the whole curve.
    switch (result.ResultMethod) {
    case MethodSimplex: {
        if (result.FitFailed) break;
        const float* p = result.ContactModel;
        const float left = curve.Displacement[0], right = curve.Displacement[n - 1];
        const double xs[4] = {left, p[BreakLow], p[BreakHigh], right};
        const double ys[4] = {EvaluateContactModel(result, left), p[LevelLow], p[LevelHigh],
                              EvaluateContactModel(result, right)};
        for (int i = 0; i < 4; ++i) add(view.FitLine, x(xs[i]), y(ys[i]));
        add(view.BreakPoints, x(p[BreakLow]), y(p[LevelLow]));
        add(view.BreakPoints, x(p[BreakHigh]), y(p[LevelHigh]));
        break;
    }
    case MethodGradient: {
        for (int i : {0, result.GradientStart, result.GradientEnd, n - 1})
            addIndex(view.FitLine, i);
        addIndex(view.BreakPoints, result.GradientStart);
        addIndex(view.BreakPoints, result.GradientEnd);
        break;
    }
    case MethodManual:
        for (int i : picks.Sensitivity) addIndex(view.FitLine, i);
        break;
    default:
        break;
    }
    for (int i : picks.Fs) addIndex(view.PickedPoints, i);
    for (int i : picks.Sensitivity) addIndex(view.PickedPoints, i);
    return view;
}

SeriesRow SeriesRowOf(const CurveView& view) {
    SeriesRow row;
    row.File = view.File;
    row.Method = view.Method;
    row.Status = view.Status == "fit failed" ? "refused" : view.Status;
    row.Flags = view.Flags;
    // As the log writes them: single precision values.
    row.Fad = view.Fad;
    row.S = view.S;
    row.Sensitivity = view.Sensitivity;
    row.SpringConstant = view.SpringConstant;
    row.Findent = view.Findent;
    row.Points = view.Points;
    return row;
}

} // namespace quorvex
