#include "fits/Indentation.h"

#include "curve/PhysicalUnits.h"

#include <algorithm>
#include <cmath>

namespace quorvex::fits {

bool IndentSegment(const ForceCurve& curve, int segment, std::vector<double>& tip,
                   std::vector<double>& force, std::string& reason) {
    tip.clear();
    force.clear();
    const SourceCurve* source = curve.Source.get();
    if (source == nullptr || source->Legacy) {
        reason = "a legacy curve: no force in newtons";
        return false;
    }
    if (source->Unit == DeflectionUnit::FileUnit) {
        reason = "no force in newtons";
        return false;
    }
    const std::optional<double>& kValue = curve.Origin.Meta.SpringConstant;
    const bool haveK = kValue && std::isfinite(*kValue) && *kValue > 0;
    if (source->Unit != DeflectionUnit::Newton && !curve.Origin.Calibration.Problem.empty()) {
        reason = "no calibration (" + curve.Origin.Calibration.Problem + ")";
        return false;
    }
    if (!haveK) {
        reason = "no spring constant (the tip position needs it)";
        return false;
    }
    const double k = *kValue;
    auto toForce = [&](double value) { return SiForce(*source, curve.Origin.Meta, value); };
    const std::size_t n = source->Deflection.size();
    const std::vector<double>& height =
        source->HeightMeasured.size() == n ? source->HeightMeasured : source->HeightPiezo;
    if (height.size() != n || source->Segment.size() != n) {
        reason = "no height column";
        return false;
    }
    std::vector<std::size_t> points;
    for (std::size_t i = 0; i < n; ++i)
        if (source->Segment[i] == segment) points.push_back(i);
    if (points.empty()) {
        reason = segment == 0 ? "no approach segment" : "no retract segment";
        return false;
    }
    if (source->Time.size() == n && points.size() >= 2 &&
        source->Time[points.front()] > source->Time[points.back()])
        std::reverse(points.begin(), points.end());
    tip.reserve(points.size());
    force.reserve(points.size());
    for (std::size_t i : points) {
        const double f = toForce(source->Deflection[i]);
        const double x = height[i] + f / k;
        if (!std::isfinite(f) || !std::isfinite(x)) {
            reason = "a force or height that is not a finite number";
            return false;
        }
        force.push_back(f);
        tip.push_back(x);
    }
    return true;
}

IndentOutcome FitIndentation(const ForceCurve& curve, const IndentSettings& settings) {
    IndentOutcome out;
    if (settings.Model == nullptr) {
        out.Reason = "no model";
        return out;
    }
    out.ModelKey = std::string(settings.Model->Key);
    out.MethodKey = std::string(numeric::ContactMethodOf(settings.Contact).Key);
    const int segment = settings.Retract ? 1 : 0;
    if (!IndentSegment(curve, segment, out.TipPosition, out.Force, out.Reason)) return out;
    const std::size_t n = out.Force.size();
    if (n < 5) {
        out.Reason =
            std::string(settings.Retract ? "a retract" : "an approach") + " of fewer than 5 points";
        return out;
    }
    // The estimate runs on the segment's force in time order, the free baseline first: the
    // retract is turned round for it and its index taken back.
    std::vector<double> ordered = out.Force;
    if (settings.Retract) std::reverse(ordered.begin(), ordered.end());
    const numeric::ContactEstimate estimate = numeric::EstimateContact(settings.Contact, ordered);
    out.ContactIndex = settings.Retract ? n - 1 - estimate.Index : estimate.Index;

    std::vector<double> x, y;
    out.Used.assign(n, true);
    const double anchor = out.TipPosition[out.ContactIndex];
    for (std::size_t i = 0; i < n; ++i) {
        if (settings.Range) {
            const double r = out.TipPosition[i] - anchor;
            if (r < settings.Range->first || r > settings.Range->second) {
                out.Used[i] = false;
                continue;
            }
        }
        x.push_back(out.TipPosition[i]);
        y.push_back(out.Force[i]);
    }
    constexpr std::size_t Parameters = 3;
    if (x.size() <= Parameters) {
        out.Reason = "fewer points than parameters (" + std::to_string(x.size()) +
                     " points fitted, 3 parameters)";
        return out;
    }
    const numeric::IndentShape shape(*settings.Model, settings.Geometry);
    const numeric::IndentProblem problem(shape, x, y, settings.Weight);
    out.Fit = problem.Fit(false);
    if (!out.Fit.Found) {
        out.Reason = "no fit";
        return out;
    }
    // The intervals and the residual's verdict from the noise of the curve itself.
    const std::vector<double> residuals = numeric::IndentResiduals(shape, out.Fit.Best, x, y);
    out.CorrelationFactor = numeric::CorrelationFactor(residuals);
    problem.AddIntervals(out.Fit, out.CorrelationFactor);
    out.Noise =
        numeric::MeasureBaselineNoise(out.TipPosition, out.Force, out.Fit.Best.ContactPoint);
    out.ResidualRms = numeric::ResidualRms(residuals, Parameters);
    const numeric::IndentProfilePoint& best = out.Fit.Best;
    if (estimate.FellBack) out.Flags.push_back(indentflag::EstimateFallback);
    if (out.Fit.Indenting < MinimumIndentingPoints) out.Flags.push_back(indentflag::FewPoints);
    if (!(best.E > 0)) out.Flags.push_back(indentflag::ModulusZero);
    const double span = problem.MaxX() - problem.MinX();
    if (best.ContactPoint <= problem.MinX() + span * 1e-9 ||
        best.ContactPoint >= problem.MaxX() - span * 1e-9)
        out.Flags.push_back(indentflag::ContactAtEnd);
    if (numeric::ResidualAboveNoise(out.ResidualRms, out.Noise))
        out.Flags.push_back(indentflag::Residual);
    if (!(out.Fit.Gap <= CertifiedGap)) out.Flags.push_back(indentflag::NotCertified);
    out.Status = out.Flags.empty() ? ResultStatus::Ok : ResultStatus::Flagged;
    return out;
}

double IndentModelForce(const IndentSettings& settings, const IndentOutcome& outcome, double x) {
    if (settings.Model == nullptr) return 0;
    const numeric::IndentShape shape(*settings.Model, settings.Geometry);
    const numeric::IndentProfilePoint& p = outcome.Fit.Best;
    return p.E * shape(p.ContactPoint - x) + p.Baseline;
}

} // namespace quorvex::fits
