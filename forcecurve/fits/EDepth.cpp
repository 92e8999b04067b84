#include "fits/EDepth.h"

#include "numeric/IndentationNoise.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quorvex::fits {

HeldContactModulus FitHeldContact(const numeric::IndentShape& shape, std::span<const double> x,
                                  std::span<const double> y, double cp, double weight) {
    HeldContactModulus out;
    out.Points = x.size();
    for (double xi : x)
        if (cp - xi > 0) ++out.Indenting;
    // As the elastic fit's intervals: more points than its three parameters and one.
    if (x.size() < 5 || out.Indenting == 0) return out;
    const numeric::IndentProblem problem(shape, x, y, weight);
    const numeric::IndentProfilePoint p = problem.At(cp);
    if (!(p.Curvature > 0) || !std::isfinite(p.EFree)) return out;
    const std::vector<double> residuals = numeric::IndentResiduals(shape, p, x, y);
    const double factor = numeric::CorrelationFactor(residuals);
    const double threshold = numeric::IntervalThreshold(p.Objective, x.size(), factor);
    const double half = std::sqrt(std::max(0.0, threshold - p.FreeObjective) / p.Curvature);
    if (!std::isfinite(half)) return out;
    out.E = p.E;
    out.ELow = std::max(0.0, p.EFree - half);
    out.EHigh = std::max(0.0, p.EFree + half);
    out.Formed = true;
    return out;
}

EDepthResult FitEDepth(const IndentSettings& settings, const IndentOutcome& outcome) {
    EDepthResult out;
    if (settings.Model == nullptr || !outcome.Fit.Found) {
        out.Reason = outcome.Reason.empty() ? "no indentation fit" : outcome.Reason;
        return out;
    }
    const double cp = outcome.Fit.Best.ContactPoint;
    out.ContactPoint = cp;
    // The points the fit used, in their order along the curve, with their indentation.
    std::vector<double> x, y, d;
    for (std::size_t i = 0; i < outcome.TipPosition.size() && i < outcome.Force.size(); ++i) {
        if (i < outcome.Used.size() && !outcome.Used[i]) continue;
        x.push_back(outcome.TipPosition[i]);
        y.push_back(outcome.Force[i]);
        d.push_back(cp - outcome.TipPosition[i]);
    }
    std::vector<double> depths;
    for (double di : d)
        if (di > 0) depths.push_back(di);
    if (depths.size() < MinimumIndentingPoints) {
        out.Reason = "fewer than " + std::to_string(MinimumIndentingPoints) +
                     " indenting points (" + std::to_string(depths.size()) + ")";
        return out;
    }
    std::sort(depths.begin(), depths.end());
    const double low = depths[MinimumIndentingPoints - 1], high = depths.back();
    const numeric::IndentShape shape(*settings.Model, settings.Geometry);
    // The points with indentation in (from, to], in their order.
    std::vector<double> cx, cy;
    auto cut = [&](double from, double to) {
        cx.clear();
        cy.clear();
        for (std::size_t i = 0; i < x.size(); ++i) {
            if (d[i] <= to && d[i] > from) {
                cx.push_back(x[i]);
                cy.push_back(y[i]);
            }
        }
        return FitHeldContact(shape, cx, cy, cp, settings.Weight);
    };
    const double below = -std::numeric_limits<double>::infinity();
    out.Points.reserve(EDepthGridPoints);
    for (std::size_t k = 0; k < EDepthGridPoints; ++k) {
        // The last depth is the deepest exactly, so that it keeps every point.
        const double depth = k + 1 == EDepthGridPoints
                                 ? high
                                 : low + (high - low) * static_cast<double>(k) /
                                             static_cast<double>(EDepthGridPoints - 1);
        out.Points.push_back({depth, cut(below, depth)});
    }
    out.MiddleDepth = 0.5 * (low + high);
    out.Shallow = cut(below, out.MiddleDepth);
    out.Deep = cut(out.MiddleDepth, high);
    out.DepthDependent = out.Shallow.Formed && out.Deep.Formed &&
                         (out.Shallow.EHigh < out.Deep.ELow || out.Deep.EHigh < out.Shallow.ELow);
    out.Formed = true;
    return out;
}

void AddEDepthFlag(const EDepthResult& result, IndentOutcome& outcome) {
    if (!result.Formed || !result.DepthDependent) return;
    if (std::find(outcome.Flags.begin(), outcome.Flags.end(), indentflag::DepthDependent) !=
        outcome.Flags.end())
        return;
    outcome.Flags.push_back(indentflag::DepthDependent);
    if (outcome.Status == ResultStatus::Ok) outcome.Status = ResultStatus::Flagged;
}

} // namespace quorvex::fits
