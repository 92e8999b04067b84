#include "output/CurveFigure.h"

#include "fits/Quality.h"

#include "curve/Measurements.h"

#include "fits/FinishedResult.h"
#include "fits/Fits.h"
#include "fits/Methods.h"
#include "fits/Quality.h"
#include "formats/CurveFile.h"
#include "numeric/Units.h"
#include "output/ResultLog.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <span>
#include <utility>
#include <vector>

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
    CurveFigure figure;
    figure.File = finished.File.empty() ? file : finished.File;
    figure.Curve = finished.Index;
    figure.Name = CurveName(figure.File, finished.Index, finished.OneOfSeveral);
    figure.GridX = finished.GridX;
    figure.GridY = finished.GridY;
    // A refused result has no numbers of its fit to show.
    const bool refused = finished.Refused();
    figure.Fad = refused ? NotANumber : result.FsForce;
    figure.S = refused ? NotANumber : result.FsDisplacement;
    figure.Sensitivity = result.Sensitivity;
    figure.SpringConstant = finished.SpringConstant;
    figure.Findent = finished.LoggedLoadingForce;
    if (finished.Calibration) {
        figure.Calibrated = true;
        figure.CalibratedSpring = finished.Calibration->Spring;
        figure.SpringSource = finished.Calibration->SpringSource;
        if (finished.Calibration->Sensitivity) {
            figure.CalibrationSensitivity = *finished.Calibration->Sensitivity;
            figure.SensitivitySource = finished.Calibration->SensitivitySource;
        }
    }
    figure.Points = finished.PointCount;
    figure.Method = finished.Method().empty() ? "unknown" : finished.Method();
    figure.Status = finished.Status();
    figure.Flags = finished.Flags();
    figure.Reason = finished.Reason();
    return figure;
}

namespace {

// fittedForce: a force may be formed from the fitted sensitivity where the file gives none;
// picture: the figure of a picture file.
CurveFigure FigureOf(const ForceCurve& curve, const fits::FinishedResult& finished,
                     const CurvePicks& picks, const std::string& file, bool fittedForce,
                     bool picture) {
    CurveFigure figure = ResultsFigureOf(finished, file);
    const FitResult& result = finished.Fit;
    const MethodEntry* method = FindMethod(result.ResultMethod);
    const bool refused = finished.Refused();
    const int n = ValidPoints(curve);
    // A picture file draws whatever the file gave, an approach alone too.
    figure.Loaded = fittedForce ? curve.Loaded && n > 0 : n > 0 || !ApproachX(curve).empty();

    const double s = result.Sensitivity;
    const double k = finished.SpringConstant;
    // The spring constant the file's force was divided by to form the deflection: the file's own,
    // or for a file of forces that gives none the one that formed its deflection F / k. Either
    // way k x d is the file's own force, as its export and its F ad form it.
    const double fileK = CalibratedSpring(curve).value_or(0);
    figure.FileForce = fileK != 0;
    figure.Scaled = figure.FileForce ||
                    (fittedForce && std::isfinite(s) && s != 0 && std::isfinite(k) && k > 0);
    figure.FileDeflection = !figure.Scaled && curve.Source != nullptr;
    const std::span<const float> retreat = RetreatY(curve);
    const double baseline =
        FreeBaseline(std::vector<double>(retreat.begin(), retreat.end()), FreeLevel::Mean);
    const auto x = [](double displacement) { return units::NanometresPerAngstrom * displacement; };
    // nm of deflection x N/m = nN.
    const auto y = [&](double deflection) {
        if (figure.FileForce) return fileK * deflection;
        return figure.Scaled ? ForceOfDeflection(k, baseline, deflection, s) : deflection;
    };
    figure.XLabel = "displacement";
    figure.XUnit = "nm";
    figure.YLabel = figure.Scaled ? "force" : "deflection";
    figure.YUnit = figure.Scaled ? "nN" : DeflectionUnitOf(curve);
    if (!figure.Loaded) return figure;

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
    figure.Approach.X.reserve(ax.size());
    figure.Approach.Y.reserve(ax.size());
    for (std::size_t i = 0; i < ax.size(); ++i) add(figure.Approach, x(ax[i]), y(ay[i]));
    figure.Retract.X.reserve(static_cast<std::size_t>(n));
    figure.Retract.Y.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) add(figure.Retract, x(curve.Displacement[i]), y(curve.Retreat[i]));

    // The fit line as the method draws it in the plot window, over the whole curve; its inner
    // corners are the break points. A refused result draws none.
    if (!refused && method != nullptr && method->PlotLine != nullptr) {
        // The line spans the whole curve, not the plot window's zoom.
        const float left = n > 0 ? curve.Displacement[0] : 0.0f;
        const float right = n > 0 ? curve.Displacement[static_cast<std::size_t>(n - 1)] : 0.0f;
        const FitLine points = method->PlotLine(curve, result, left, right);
        const std::size_t m = std::min(points.X.size(), points.Y.size());
        for (std::size_t i = 0; i < m; ++i) add(figure.FitLine, x(points.X[i]), y(points.Y[i]));
        for (std::size_t i = 1; i + 1 < m; ++i)
            add(figure.BreakPoints, x(points.X[i]), y(points.Y[i]));
        // A picture of the well draws its line along the trace down into the well and back up
        // to the free-end line, then along that line: the model's straight segment from the
        // first point to the minimum would run through empty space beside a gradual well.
        if (picture && result.ResultMethod == MethodWell && result.Model && n > 0) {
            const auto count = static_cast<std::size_t>(n);
            std::size_t rise = count;
            for (std::size_t i = 0; i < count; ++i)
                if (static_cast<double>(curve.Displacement[i]) == result.Model->BreakHigh) {
                    rise = i;
                    break;
                }
            if (rise < count) {
                figure.FitLine = {};
                for (std::size_t i = 0; i <= rise; ++i)
                    add(figure.FitLine, x(curve.Displacement[i]), y(curve.Retreat[i]));
                add(figure.FitLine, x(right), y(ContactModelAt(*result.Model, right)));
            }
        }
    } else if (method != nullptr && method->Fit == nullptr) {
        // The sensitivity tool's result: the line through its picks.
        for (int i : picks.Sensitivity) addIndex(figure.FitLine, i);
    }
    for (int i : picks.Fs) addIndex(figure.PickedPoints, i);
    for (int i : picks.Sensitivity) addIndex(figure.PickedPoints, i);
    return figure;
}

} // namespace

CurveFigure MakeCurveFigure(const ForceCurve& curve, const fits::FinishedResult& finished,
                            const CurvePicks& picks, const std::string& file) {
    return FigureOf(curve, finished, picks, file, true, false);
}

CurveFigure MakeCurvePictureFigure(const ForceCurve& curve, const fits::FinishedResult& finished,
                                   const std::string& file) {
    // A curve of an instrument file shows its own force or its own deflection, never a force
    // formed from a fitted slope; a legacy curve is drawn as the Analysis window draws it.
    CurveFigure figure = FigureOf(curve, finished, CurvePicks{}, file, !curve.Source, true);
    // A refused result has no pull-off step to show, whatever the trace holds.
    if (!finished.Refused() && (figure.Scaled || figure.FileDeflection)) {
        const PullOffStep step = PullOffStepOf(figure.Retract.Y);
        if (step.Shown) figure.PullOff = step;
    }
    // The tip position needs the cantilever's own spring constant: a file of forces that gives
    // none is drawn over its piezo displacement.
    const double k = curve.Origin.Meta.SpringConstant.value_or(0);
    if (!figure.FileForce || !(k != 0) || !std::isfinite(k)) return figure;
    // y = k d nN with d the deflection in nm.
    for (PlotPoints* p : {&figure.Approach, &figure.Retract, &figure.FitLine, &figure.BreakPoints,
                          &figure.PickedPoints, &figure.ModelLine, &figure.ContactPoint})
        for (std::size_t i = 0; i < p->X.size() && i < p->Y.size(); ++i)
            p->X[i] = TipPosition(p->X[i], p->Y[i], k);
    figure.XLabel = "tip position";
    return figure;
}

namespace {

// Whether a picture's trace (nN) holds a segment's forces (N) point for point: 1 in time order,
// -1 reversed (contact first), 0 neither.
int TraceOrder(const PlotPoints& trace, const std::vector<double>& force) {
    const std::size_t n = force.size();
    if (n == 0 || trace.X.size() != n || trace.Y.size() != n) return 0;
    const auto same = [](double nN, double newtons) {
        return std::fabs(nN - newtons * units::NanonewtonsPerNewton) <=
               1e-6 * std::max(1.0, std::fabs(nN));
    };
    bool forward = true, backward = true;
    for (std::size_t i = 0; i < n && (forward || backward); i += std::max<std::size_t>(1, n / 16)) {
        forward = forward && same(trace.Y[i], force[i]);
        backward = backward && same(trace.Y[n - 1 - i], force[i]);
    }
    return forward ? 1 : backward ? -1 : 0;
}

// The map of a trace's x from one frame to another, from its points in both (old, new in nm):
// linear between them, shifted by the nearest end's difference beyond them.
class FrameMap {
  public:
    void Add(double from, double to) { pairs_.emplace_back(from, to); }
    void Sort() { std::sort(pairs_.begin(), pairs_.end()); }
    double operator()(double x) const {
        if (pairs_.empty()) return x;
        if (x <= pairs_.front().first) return x + (pairs_.front().second - pairs_.front().first);
        if (x >= pairs_.back().first) return x + (pairs_.back().second - pairs_.back().first);
        const auto hi = std::lower_bound(pairs_.begin(), pairs_.end(),
                                         std::pair{x, -std::numeric_limits<double>::infinity()});
        const auto lo = hi - 1;
        const double w = hi->first > lo->first ? (x - lo->first) / (hi->first - lo->first) : 0;
        return lo->second + w * (hi->second - lo->second);
    }

  private:
    std::vector<std::pair<double, double>> pairs_;
};

// The indentation panel's points: force, model and residual against the indentation depth, from
// a tenth of the deepest indentation before the contact point on, and the fitted range.
void AddIndentationPanel(const fits::IndentSettings& settings, const fits::IndentOutcome& outcome,
                         CurveFigure& figure) {
    const std::size_t n = outcome.Force.size();
    if (settings.Model == nullptr || outcome.TipPosition.size() != n || n == 0) return;
    const double cp = outcome.Fit.Best.ContactPoint;
    double deepest = -std::numeric_limits<double>::infinity();
    for (const double x : outcome.TipPosition)
        if (std::isfinite(x)) deepest = std::max(deepest, cp - x);
    if (!(deepest > 0) || !std::isfinite(deepest)) return;
    const double from = -0.1 * deepest;
    double low = std::numeric_limits<double>::infinity(), high = -low;
    for (std::size_t i = 0; i < n; ++i) {
        const double d = cp - outcome.TipPosition[i];
        const double f = outcome.Force[i];
        if (!std::isfinite(d) || !std::isfinite(f)) continue;
        if (outcome.Used.empty() || (i < outcome.Used.size() && outcome.Used[i])) {
            low = std::min(low, d);
            high = std::max(high, d);
        }
        if (d < from) continue;
        const double model = fits::IndentModelForce(settings, outcome, outcome.TipPosition[i]);
        const double nm = d * units::NanometresPerMetre;
        figure.IndentForce.X.push_back(nm);
        figure.IndentForce.Y.push_back(f * units::NanonewtonsPerNewton);
        figure.IndentModel.X.push_back(nm);
        figure.IndentModel.Y.push_back(model * units::NanonewtonsPerNewton);
        figure.IndentResidual.X.push_back(nm);
        figure.IndentResidual.Y.push_back((f - model) * units::NanonewtonsPerNewton);
    }
    if (figure.IndentForce.X.empty() || !(low <= high)) {
        figure.IndentForce = figure.IndentModel = figure.IndentResidual = {};
        return;
    }
    figure.IndentFitLow = low * units::NanometresPerMetre;
    figure.IndentFitHigh = high * units::NanometresPerMetre;
}

} // namespace

void AddIndentationToPicture(const fits::IndentSettings& settings,
                             const fits::IndentOutcome& outcome, const ForceCurve& curve,
                             CurveFigure& figure) {
    if (outcome.Status == ResultStatus::Refused || !outcome.Fit.Found) {
        figure.Indentation = "indentation refused";
        return;
    }
    {
        char e[32];
        std::snprintf(e, sizeof e, "%.4g", outcome.Fit.Best.E);
        figure.Indentation = std::string("E ") + e + " Pa, " + fits::StatusKey(outcome.Status);
    }
    for (const std::string& flag : outcome.Flags)
        figure.IndentFlags += (figure.IndentFlags.empty() ? "" : ";") + flag;
    AddIndentationPanel(settings, outcome, figure);
    if (!figure.FileForce) return;
    PlotPoints& trace = settings.Retract ? figure.Retract : figure.Approach;
    PlotPoints& other = settings.Retract ? figure.Approach : figure.Retract;
    const std::size_t n = outcome.Force.size();
    if (outcome.TipPosition.size() != n) return;
    const int order = TraceOrder(trace, outcome.Force);
    if (order == 0) return;
    // The other segment in the fit's frame too, where the picture holds it point for point.
    std::vector<double> otherTip, otherForce;
    std::string reason;
    const bool haveOther = !other.X.empty() && fits::IndentSegment(curve, settings.Retract ? 0 : 1,
                                                                   otherTip, otherForce, reason);
    const int otherOrder = haveOther ? TraceOrder(other, otherForce) : 0;
    const bool reframe = other.X.empty() || otherOrder != 0;
    const auto at = [&](std::size_t i, std::size_t size, int o) {
        return o > 0 ? i : size - 1 - i;
    };
    if (reframe) {
        // Every trace and line in the frame of the fit (and of the results table): the tip
        // position from the height the fit took. The fit line and the points of the retract's
        // result follow the retract's points from the picture's frame into it.
        FrameMap retract;
        const std::vector<double>& retractTip = settings.Retract ? outcome.TipPosition : otherTip;
        const int retractOrder = settings.Retract ? order : otherOrder;
        PlotPoints& retractTrace = figure.Retract;
        if (retractOrder != 0)
            for (std::size_t i = 0; i < retractTip.size(); ++i)
                retract.Add(retractTrace.X[at(i, retractTip.size(), retractOrder)],
                            retractTip[i] * units::NanometresPerMetre);
        retract.Sort();
        for (PlotPoints* p : {&figure.FitLine, &figure.BreakPoints, &figure.PickedPoints})
            for (double& x : p->X) x = retract(x);
        for (std::size_t i = 0; i < n; ++i)
            trace.X[at(i, n, order)] = outcome.TipPosition[i] * units::NanometresPerMetre;
        for (std::size_t i = 0; i < otherTip.size() && otherOrder != 0; ++i)
            other.X[at(i, otherTip.size(), otherOrder)] = otherTip[i] * units::NanometresPerMetre;
        const SourceCurve* source = curve.Source.get();
        const bool measured = source != nullptr && !source->HeightMeasured.empty() &&
                              source->HeightMeasured.size() == source->Deflection.size();
        figure.XLabel = measured ? "tip position, measured height + deflection"
                                 : "tip position, piezo height + deflection";
        figure.FitFrame = true;
    }
    const double cp = outcome.Fit.Best.ContactPoint;
    std::size_t nearest = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (!outcome.Used.empty() && !outcome.Used[i]) continue;
        figure.ModelLine.X.push_back(trace.X[at(i, n, order)]);
        figure.ModelLine.Y.push_back(
            fits::IndentModelForce(settings, outcome, outcome.TipPosition[i]) *
            units::NanonewtonsPerNewton);
        if (std::fabs(outcome.TipPosition[i] - cp) < std::fabs(outcome.TipPosition[nearest] - cp))
            nearest = i;
    }
    // In the fit's frame the contact point itself; otherwise at the fitted point nearest it.
    figure.ContactPoint.X.push_back(reframe ? cp * units::NanometresPerMetre
                                            : trace.X[at(nearest, n, order)]);
    figure.ContactPoint.Y.push_back(outcome.Fit.Best.Baseline * units::NanonewtonsPerNewton);
}

void AddViscoelasticToPicture(const fits::IndentSettings& settings,
                              const fits::ViscoOutcome& outcome, CurveFigure& figure) {
    if (outcome.Status == ResultStatus::Refused || !outcome.Fit.Found) {
        figure.Viscoelastic = "viscoelastic refused";
        return;
    }
    {
        char text[64];
        std::snprintf(text, sizeof text, "E0 %.4g Pa, beta %.3g, ", outcome.Fit.E0,
                      outcome.Fit.Beta);
        figure.Viscoelastic = std::string(text) + fits::StatusKey(outcome.Status);
    }
    const std::size_t n = outcome.Time.size(), approach = outcome.ApproachPoints;
    if (!figure.FileForce || settings.Model == nullptr || n == 0 ||
        outcome.TipPosition.size() != n || outcome.Force.size() != n || approach > n)
        return;
    const numeric::IndentShape shape(*settings.Model, settings.Geometry);
    const fits::ViscoProblem problem(shape, outcome.Time, outcome.TipPosition, outcome.Force,
                                     approach, outcome.T0);
    const std::vector<double> model = problem.ModelForce(outcome.Fit);
    if (model.size() != n) return;
    const double start = outcome.Time.front();
    for (std::size_t i = 0; i < n; ++i) {
        const double force = model[i] * units::NanonewtonsPerNewton;
        figure.ViscoTimeModel.X.push_back(outcome.Time[i] - start);
        figure.ViscoTimeModel.Y.push_back(force);
        figure.ViscoTimeForce.X.push_back(outcome.Time[i] - start);
        figure.ViscoTimeForce.Y.push_back(outcome.Force[i] * units::NanonewtonsPerNewton);
        if (!figure.FitFrame) continue;
        PlotPoints& line = i < approach ? figure.ViscoApproach : figure.ViscoRetract;
        line.X.push_back(outcome.TipPosition[i] * units::NanometresPerMetre);
        line.Y.push_back(force);
    }
}

} // namespace quorvex
