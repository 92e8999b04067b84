#include "output/CurveFigure.h"

#include "fits/Quality.h"

#include "curve/Measurements.h"

#include "fits/FinishedResult.h"
#include "fits/Fits.h"
#include "fits/Methods.h"
#include "fits/Quality.h"
#include "formats/CurveFile.h"
#include "output/ResultLog.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <span>

namespace quorvex {

namespace {

// The unit of the deflection column of the analysis record when no force in newtons is formed.
std::string DeflectionUnitOf(const ForceCurve& curve) {
    if (!curve.Source) return "file unit";
    switch (curve.Source->Unit) {
    case DeflectionUnit::Newton:
        return "N";
    case DeflectionUnit::Metre:
        return "nm";
    case DeflectionUnit::Volt:
        return curve.Origin.Meta.Sensitivity ? "nm" : "V";
    case DeflectionUnit::FileUnit:
        break;
    }
    return "file unit";
}

} // namespace

CurveFigure ResultsFigureOf(const fits::FinishedResult& finished, const std::string& file) {
    const FitResult& result = finished.Fit;
    CurveFigure view;
    view.File = finished.File.empty() ? file : finished.File;
    view.Curve = finished.Index;
    view.Name = CurveName(view.File, finished.Index, finished.OneOfSeveral);
    view.GridX = finished.GridX;
    view.GridY = finished.GridY;
    // A refused result has no numbers of its fit to show.
    const bool refused = finished.Refused();
    view.Fad = refused ? NotANumber : result.FsForce;
    view.S = refused ? NotANumber : result.FsDisplacement;
    view.Sensitivity = result.Sensitivity;
    view.SpringConstant = finished.SpringConstant;
    view.Findent = finished.LoggedLoadingForce;
    if (finished.Calibration) {
        view.Calibrated = true;
        view.CalibratedSpring = finished.Calibration->Spring;
        view.SpringSource = finished.Calibration->SpringSource;
        if (finished.Calibration->Sensitivity) {
            view.CalibrationSensitivity = *finished.Calibration->Sensitivity;
            view.SensitivitySource = finished.Calibration->SensitivitySource;
        }
    }
    view.Points = finished.PointCount;
    view.Method = finished.Method().empty() ? "unknown" : finished.Method();
    view.Status = finished.Status();
    view.Flags = finished.Flags();
    view.Reason = finished.Reason();
    return view;
}

namespace {

// fittedForce: a force may be formed from the fitted sensitivity where the file gives none.
CurveFigure ViewOf(const ForceCurve& curve, const fits::FinishedResult& finished,
                   const CurvePicks& picks, const std::string& file, bool fittedForce) {
    CurveFigure view = ResultsFigureOf(finished, file);
    const FitResult& result = finished.Fit;
    const MethodEntry* method = FindMethod(result.ResultMethod);
    const bool refused = finished.Refused();
    const int n = ValidPoints(curve);
    // A picture file draws whatever the file gave, an approach alone too.
    view.Loaded = fittedForce ? curve.Loaded && n > 0 : n > 0 || !ApproachX(curve).empty();

    const double s = result.Sensitivity;
    const double k = finished.SpringConstant;
    const double fileK = curve.Origin.Meta.SpringConstant.value_or(0);
    view.FileForce =
        curve.Origin.Calibration.PhysicalDeflection && std::isfinite(fileK) && fileK != 0;
    view.Scaled =
        view.FileForce || (fittedForce && std::isfinite(s) && s != 0 && std::isfinite(k) && k > 0);
    view.FileDeflection = !view.Scaled && curve.Source != nullptr;
    const std::span<const float> retreat = RetreatY(curve);
    const double baseline =
        FreeBaseline(std::vector<double>(retreat.begin(), retreat.end()), FreeLevel::Mean);
    const auto x = [](double displacement) { return 0.1 * displacement; }; // Angstrom to nm
    // nm of deflection x N/m = nN.
    const auto y = [&](double deflection) {
        if (view.FileForce) return fileK * deflection;
        return view.Scaled ? ForceOfDeflection(k, baseline, deflection, s) : deflection;
    };
    view.XLabel = "displacement";
    view.XUnit = "nm";
    view.YLabel = view.Scaled ? "force" : "deflection";
    view.YUnit = view.Scaled ? "nN" : DeflectionUnitOf(curve);
    if (!view.Loaded) return view;

    const auto add = [](PlotPoints& p, double px, double py) {
        if (!std::isfinite(px) || !std::isfinite(py)) return;
        p.X.push_back(px);
        p.Y.push_back(py);
    };
    const auto addIndex = [&](PlotPoints& p, int i) {
        if (i >= 0 && i < n) add(p, x(curve.Displacement[i]), y(curve.Retreat[i]));
    };
    // Each trace over its own displacement (the approach has its own where it has one).
    const std::span<const float> ax = ApproachX(curve), ay = ApproachY(curve);
    view.Approach.X.reserve(ax.size());
    view.Approach.Y.reserve(ax.size());
    for (std::size_t i = 0; i < ax.size(); ++i) add(view.Approach, x(ax[i]), y(ay[i]));
    view.Retract.X.reserve(static_cast<std::size_t>(n));
    view.Retract.Y.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) add(view.Retract, x(curve.Displacement[i]), y(curve.Retreat[i]));

    // The fit line as the method draws it in the plot window, over the whole curve; its inner
    // corners are the break points. A refused result draws none.
    if (!refused && method != nullptr && method->PlotLine != nullptr) {
        // The line spans the whole curve, not the plot window's zoom.
        const float left = n > 0 ? curve.Displacement[0] : 0.0f;
        const float right = n > 0 ? curve.Displacement[static_cast<std::size_t>(n - 1)] : 0.0f;
        const FitLine points = method->PlotLine(curve, result, left, right);
        const std::size_t m = std::min(points.X.size(), points.Y.size());
        for (std::size_t i = 0; i < m; ++i) add(view.FitLine, x(points.X[i]), y(points.Y[i]));
        for (std::size_t i = 1; i + 1 < m; ++i)
            add(view.BreakPoints, x(points.X[i]), y(points.Y[i]));
    } else if (method != nullptr && method->Fit == nullptr) {
        // The sensitivity tool's result: the line through its picks.
        for (int i : picks.Sensitivity) addIndex(view.FitLine, i);
    }
    for (int i : picks.Fs) addIndex(view.PickedPoints, i);
    for (int i : picks.Sensitivity) addIndex(view.PickedPoints, i);
    return view;
}

} // namespace

CurveFigure MakeCurveFigure(const ForceCurve& curve, const fits::FinishedResult& finished,
                            const CurvePicks& picks, const std::string& file) {
    return ViewOf(curve, finished, picks, file, true);
}

CurveFigure MakeCurvePictureFigure(const ForceCurve& curve, const fits::FinishedResult& finished,
                                   const std::string& file) {
    // A curve of an instrument file shows its own force or its own deflection, never a force
    // formed from a fitted slope; a legacy curve is drawn as the Analysis window draws it.
    CurveFigure view = ViewOf(curve, finished, CurvePicks{}, file, !curve.Source);
    // A refused result has no pull-off step to show, whatever the trace holds.
    if (!finished.Refused() && (view.Scaled || view.FileDeflection)) {
        const PullOffStep step = PullOffStepOf(view.Retract.Y);
        if (step.Shown) view.PullOff = step;
    }
    const double k = curve.Origin.Meta.SpringConstant.value_or(0);
    if (!view.FileForce || !(k != 0) || !std::isfinite(k)) return view;
    // y = k d nN with d the deflection in nm.
    for (PlotPoints* p : {&view.Approach, &view.Retract, &view.FitLine, &view.BreakPoints,
                          &view.PickedPoints, &view.ModelLine, &view.ContactPoint})
        for (std::size_t i = 0; i < p->X.size() && i < p->Y.size(); ++i)
            p->X[i] = TipPosition(p->X[i], p->Y[i], k);
    view.XLabel = "tip position";
    return view;
}

void AddIndentationToPicture(const fits::IndentSettings& settings,
                             const fits::IndentOutcome& outcome, CurveFigure& view) {
    if (outcome.Status == ResultStatus::Refused || !outcome.Fit.Found) {
        view.Indentation = "indentation refused";
        return;
    }
    {
        char e[32];
        std::snprintf(e, sizeof e, "%.4g", outcome.Fit.Best.E);
        view.Indentation = std::string("E ") + e + " Pa, " + fits::StatusKey(outcome.Status);
    }
    if (!view.FileForce) return;
    const PlotPoints& trace = settings.Retract ? view.Retract : view.Approach;
    const std::size_t n = outcome.Force.size();
    if (n == 0 || trace.X.size() != n || trace.Y.size() != n || outcome.TipPosition.size() != n)
        return;
    // The picture's trace runs in time order or reversed (contact first); its forces say which.
    const auto same = [](double nN, double newtons) {
        return std::fabs(nN - newtons * 1e9) <= 1e-6 * std::max(1.0, std::fabs(nN));
    };
    bool forward = true, backward = true;
    for (std::size_t i = 0; i < n && (forward || backward); i += std::max<std::size_t>(1, n / 16)) {
        forward = forward && same(trace.Y[i], outcome.Force[i]);
        backward = backward && same(trace.Y[n - 1 - i], outcome.Force[i]);
    }
    if (!forward && !backward) return;
    const auto at = [&](std::size_t i) { return forward ? i : n - 1 - i; };
    const double cp = outcome.Fit.Best.ContactPoint;
    std::size_t nearest = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (!outcome.Used.empty() && !outcome.Used[i]) continue;
        view.ModelLine.X.push_back(trace.X[at(i)]);
        view.ModelLine.Y.push_back(
            fits::IndentModelForce(settings, outcome, outcome.TipPosition[i]) * 1e9);
        if (std::fabs(outcome.TipPosition[i] - cp) < std::fabs(outcome.TipPosition[nearest] - cp))
            nearest = i;
    }
    view.ContactPoint.X.push_back(trace.X[at(nearest)]);
    view.ContactPoint.Y.push_back(outcome.Fit.Best.Baseline * 1e9);
}

} // namespace quorvex
