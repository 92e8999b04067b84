#include "fits/Quality.h"

#include <algorithm>
#include <cmath>

#include "curve/Measurements.h"
#include "fits/CalibratedForce.h"
#include "fits/Methods.h"
#include "numeric/GlobalFit.h"

namespace quorvex::fits {

namespace {

// The point of the trace nearest to displacement v.
std::size_t NearestPoint(std::span<const double> x, double v) {
    std::size_t best = 0;
    for (std::size_t k = 1; k < x.size(); ++k)
        if (std::abs(x[k] - v) < std::abs(x[best] - v)) best = k;
    return best;
}

// sqrt(SSE / (count - 2)) of the least-squares line over points [from, to); empty below 4 points
// or without a spread of the displacement.
std::optional<double> LineNoise(std::span<const double> x, std::span<const double> y,
                                std::size_t from, std::size_t to) {
    if (to < from + 4) return {};
    const double n = static_cast<double>(to - from);
    double mx = 0, my = 0;
    for (std::size_t k = from; k < to; ++k) {
        mx += x[k];
        my += y[k];
    }
    mx /= n;
    my /= n;
    double sxx = 0, sxy = 0;
    for (std::size_t k = from; k < to; ++k) {
        sxx += (x[k] - mx) * (x[k] - mx);
        sxy += (x[k] - mx) * (y[k] - my);
    }
    if (!(sxx > 0)) return {};
    const double slope = sxy / sxx;
    double sse = 0;
    for (std::size_t k = from; k < to; ++k) {
        const double r = y[k] - my - slope * (x[k] - mx);
        sse += r * r;
    }
    const double noise = std::sqrt(sse / (n - 2));
    if (!std::isfinite(noise)) return {};
    return noise;
}

bool Positive(double v) {
    return std::isfinite(v) && v > 0;
}

} // namespace

std::string_view MethodKey(std::uint8_t method) {
    const MethodEntry* entry = FindMethod(method);
    return entry != nullptr ? entry->BatchKey : std::string_view();
}

const char* StatusKey(Status status) {
    switch (status) {
    case Status::Ok:
        return "ok";
    case Status::Flagged:
        return "flagged";
    case Status::Refused:
        return "refused";
    }
    return "";
}

std::string Quality::FlagText() const {
    std::string text;
    for (const std::string& f : Flags) {
        if (!text.empty()) text += ';';
        text += f;
    }
    return text;
}

bool Quality::Has(const char* token) const {
    return std::find(Flags.begin(), Flags.end(), token) != Flags.end();
}

std::optional<double> ModelLineValue(std::span<const double> x, std::span<const double> y,
                                     const ResultSummary& result, std::size_t k) {
    const std::size_t n = x.size();
    if (k >= n || y.size() != n || result.Refused) return {};
    const MethodEntry* method = FindMethod(result.Kind);
    if (method == nullptr || method->LineValue == nullptr) return {};
    return method->LineValue(x, y, result, k);
}

Quality AssessResult(std::span<const double> x, std::span<const double> y,
                     const ResultSummary& result) {
    Quality q;
    if (x.size() != y.size()) {
        q.State = Status::Refused;
        q.Reason = "displacement and deflection differ in length";
        return q;
    }
    const std::size_t n = x.size();
    const numeric::PointRange saturated = numeric::SaturatedRun(y);
    const int direction = numeric::TraceDirection(x);
    const MethodEntry* method = FindMethod(result.Kind);
    const bool mirrors = method != nullptr && method->Mirrors;
    const bool reversed = direction <= 0 && !mirrors;

    if (result.Refused) {
        q.State = Status::Refused;
        q.Reason = result.Reason.empty() ? "refused" : result.Reason;
        if (!saturated.Empty()) q.Flags.push_back(flag::Saturated);
        if (reversed) q.Flags.push_back(flag::Reversed);
        return q;
    }

    // Break points as trace indices.
    std::optional<std::size_t> low = result.BreakLowIndex, high = result.BreakHighIndex;
    if (result.Model && n > 0) {
        if (!low) low = NearestPoint(x, result.Model->BreakLow);
        if (!high) high = NearestPoint(x, result.Model->BreakHigh);
    }

    // The baseline's noise over the free stretch.
    std::size_t freeFrom = n - std::min(n, std::max<std::size_t>(4, n / 4));
    if (high && *high < n) freeFrom = *high;
    q.BaselineNoise = LineNoise(x, y, freeFrom, n);
    const std::optional<CalibratedCheck>& cal = result.Calibrated;
    if (cal) q.BaselineNoise = cal->LineNoise;

    // The model's residuals over the trace, less a saturated run.
    if (method != nullptr && method->LineValue != nullptr) {
        double sse = 0;
        std::size_t count = 0;
        bool defined = true;
        for (std::size_t k = 0; k < n && defined; ++k) {
            if (k >= saturated.Begin && k < saturated.End) continue;
            const std::optional<double> v = ModelLineValue(x, y, result, k);
            if (!v) {
                defined = false;
                break;
            }
            sse += (y[k] - *v) * (y[k] - *v);
            ++count;
        }
        if (defined && count > 0) {
            q.Objective = sse;
            q.ResidualRms = std::sqrt(sse / static_cast<double>(count));
        }
    }

    double along = result.Sensitivity;
    if (!mirrors && direction < 0) along = -along;
    const double noiseForce = cal ? 3 * cal->LineNoise * std::abs(cal->Spring) : 0;
    if (!Positive(result.StepWidth) || (cal && result.StepWidth > cal->Range / 3))
        q.Flags.push_back(flag::StepWidth);
    if (!Positive(result.Force) || (cal && !(result.Force >= noiseForce)))
        q.Flags.push_back(flag::Force);
    if (!Positive(-along)) q.Flags.push_back(flag::SlopeSign);
    auto nearEnd = [n](std::size_t k) { return k <= 3 || k + 4 >= n; };
    if ((low && nearEnd(*low)) || (high && nearEnd(*high))) q.Flags.push_back(flag::BreakNearEnd);
    if (!saturated.Empty()) q.Flags.push_back(flag::Saturated);
    // A model through chosen points (the gradient's lines, a measured well) says nothing about
    // trust by its residuals.
    if (method != nullptr && method->LeastSquares && q.ResidualRms && q.BaselineNoise) {
        const auto [lo, hi] = std::minmax_element(y.begin(), y.end());
        const double floor = 1e-9 * (*hi - *lo);
        if (!(*q.ResidualRms <= ResidualFactor * *q.BaselineNoise + floor))
            q.Flags.push_back(flag::Residual);
    }
    if (reversed) q.Flags.push_back(flag::Reversed);
    if (cal) {
        const bool agrees =
            std::abs(result.Force - cal->Adhesion) <= StepAgreement * std::abs(cal->Adhesion) ||
            (result.Force < noiseForce && cal->Adhesion < noiseForce);
        if (!agrees) q.Flags.push_back(flag::StepDisagrees);
        if (cal->Well && !(cal->LineNoise <= BaselineStraightness * cal->StepNoise))
            q.Flags.push_back(flag::Baseline);
        if (cal->Well && cal->WellPoints < MinimumWellPoints) q.Flags.push_back(flag::WellWidth);
        if (cal->Well && cal->Crest > 0 && !(cal->Depth > RippleFactor * cal->Crest))
            q.Flags.push_back(flag::Ripple);
    }
    q.State = q.Flags.empty() ? Status::Ok : Status::Flagged;
    return q;
}

} // namespace quorvex::fits

namespace quorvex::fits {

namespace {

struct Trace {
    std::vector<double> x, y;
};

Trace TraceOf(const ForceCurve& curve) {
    const std::span<const float> xs = RetreatX(curve), ys = RetreatY(curve);
    return {std::vector<double>(xs.begin(), xs.end()), std::vector<double>(ys.begin(), ys.end())};
}

std::optional<CalibratedCheck> CalibratedCheckOf(const ForceCurve& curve, const FitResult& r) {
    const std::optional<double> k = CalibratedSpring(curve);
    const std::optional<BaselineLine> line = FreeEndLine(curve);
    const std::optional<double> adhesion = TraceAdhesion(curve);
    if (!k || !line || !adhesion) return {};
    CalibratedCheck c;
    c.Spring = *k;
    c.Adhesion = *adhesion;
    c.LineNoise = line->Noise;
    const float* D = curve.Displacement.data();
    const float* R = curve.Retreat.data();
    const std::size_t n = static_cast<std::size_t>(ValidPoints(curve));
    double sum = 0;
    for (std::size_t i = line->From + 1; i < line->From + line->Count; ++i) {
        const double d = static_cast<double>(R[i]) - R[i - 1];
        sum += d * d;
    }
    c.StepNoise = std::sqrt(sum / static_cast<double>(line->Count - 1) / 2);
    const auto [lo, hi] = std::minmax_element(D, D + n);
    c.Range = static_cast<double>(*hi) - *lo;
    const MethodEntry* method = FindMethod(r.ResultMethod);
    c.Well = method != nullptr && method->MeasuresWell;
    if (c.Well) {
        const std::size_t m = static_cast<std::size_t>(std::min_element(R, R + n) - R);
        auto below = [&](std::size_t i) { return R[i] < line->At(D[i]) - 3 * line->Noise; };
        std::size_t from = m, to = m;
        while (from > 0 && below(from - 1)) --from;
        while (to + 1 < n && below(to + 1)) ++to;
        c.WellPoints = below(m) ? to - from + 1 : 0;
        c.Depth = line->At(D[m]) - R[m];
        // The trace past the well is free: what it does above its line, a ripple does below.
        for (std::size_t i = to + 1; i < n; ++i) c.Crest = std::max(c.Crest, R[i] - line->At(D[i]));
    }
    return c;
}

} // namespace

ResultSummary Summarise(const ForceCurve& curve, const FitResult& result) {
    ResultSummary s;
    const MethodEntry* method = FindMethod(result.ResultMethod);
    s.Kind = result.ResultMethod;
    // A result no fit produced (the manual sensitivity) is a result of its own whatever the
    // record said of the fit before it.
    s.Refused =
        result.Status == ResultStatus::Refused && (method == nullptr || method->Fit != nullptr);
    s.Reason = result.Reason;
    s.Sensitivity = result.Sensitivity;
    s.Force = result.FsForce;
    s.StepWidth = result.FsDisplacement;
    if (!s.Refused && method != nullptr && method->Model != nullptr)
        s.Model = method->Model(result);
    s.Calibrated = CalibratedCheckOf(curve, result);
    if (method != nullptr && method->Summarise != nullptr) method->Summarise(curve, result, s);
    return s;
}

Quality AssessRecord(const ForceCurve& curve, const FitResult& result) {
    const Trace t = TraceOf(curve);
    return AssessResult(t.x, t.y, Summarise(curve, result));
}

Quality AssessInto(const ForceCurve& curve, FitResult& result) {
    Quality q = AssessRecord(curve, result);
    result.Status = q.State;
    result.Flags = q.Flags;
    result.Reason = q.State == ResultStatus::Refused ? q.Reason : std::string();
    return q;
}

} // namespace quorvex::fits

namespace quorvex {

// The deflection quantities of a result (its slopes, levels and sensitivity) times factor.
void ScaleDeflection(const MethodEntry& entry, FitResult& r, double factor) {
    r.Sensitivity = static_cast<float>(r.Sensitivity * factor);
    if (entry.HasContactModel()) {
        SingleContactModel& m = r.ContactModel;
        for (float* v : {&m.ContactSlope, &m.FreeSlope, &m.LevelLow, &m.LevelHigh})
            *v = static_cast<float>(*v * factor);
    }
    if (r.Model) {
        for (double* v :
             {&r.Model->ContactSlope, &r.Model->FreeSlope, &r.Model->LevelLow, &r.Model->LevelHigh})
            *v *= factor;
        r.Model->Objective *= factor * factor;
    }
}

// Runs the fit and forms a calibrated curve's force. A calibrated file of forces is fitted on its
// force in nN (the deflection at 1 N/m, which no spring constant enters) and the model scaled to
// the deflection F / k afterwards, so its forces are the same whatever the spring constant.
bool FitOnForce(const MethodEntry& entry, const ForceCurve& curve, float springConstant,
                FitResult& result) {
    const std::optional<double> k = CalibratedSpring(curve);
    const int n = ValidPoints(curve);
    if (!k || !(*k > 0) || n == 0 || curve.RetreatForce.size() != curve.Retreat.size()) {
        const bool failed = entry.Fit(curve, springConstant, result);
        if (!failed) CalibrateForce(curve, result);
        return failed;
    }
    ForceCurve force = curve;
    force.Retreat = curve.RetreatForce;
    force.RetreatForce.clear();
    force.Origin.Meta.SpringConstant = 1.0;
    force.Origin.Calibration.FormingSpring.reset();
    force.MinIndex = static_cast<std::int32_t>(
        std::min_element(force.Retreat.begin(), force.Retreat.begin() + n) - force.Retreat.begin());
    const bool failed = entry.Fit(force, springConstant, result);
    if (!failed) CalibrateForce(force, result);
    ScaleDeflection(entry, result, 1 / *k);
    return failed;
}

bool RunFit(std::uint8_t method, const ForceCurve& curve, float springConstant, FitResult& result) {
    const MethodEntry* entry = FindMethod(method);
    if (entry == nullptr || entry->Fit == nullptr) return false;
    result.Status = ResultStatus::Ok;
    result.Flags.clear();
    result.Reason.clear();
    result.Model.reset();
    const bool failed = FitOnForce(*entry, curve, springConstant, result);
    if (failed) {
        result.Status = ResultStatus::Refused;
        if (result.Reason.empty())
            result.Reason =
                entry->RefusalReason != nullptr ? entry->RefusalReason(curve, result) : "no result";
    }
    fits::AssessInto(curve, result);
    return failed;
}

} // namespace quorvex
