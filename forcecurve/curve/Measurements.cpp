#include "curve/Measurements.h"

#include "numeric/Stats.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace quorvex {
namespace {

// A force with no sign: -0 becomes 0 so that the status bar and the log never show "-0".
float Unsigned0(float v) {
    return v == 0.0f ? 0.0f : v;
}

bool InCurve(const ForceCurve& c, int i) {
    return i >= 0 && i < ValidPoints(c);
}

} // namespace

bool ApplyManualSensitivity(const ForceCurve& c, int a, int b, FitResult& r) {
    double slope = 0.0;
    if (a != b && InCurve(c, a) && InCurve(c, b)) {
        const auto ia = static_cast<std::size_t>(a), ib = static_cast<std::size_t>(b);
        const double dd = static_cast<double>(c.Displacement[ia]) - c.Displacement[ib];
        if (dd != 0.0) slope = (static_cast<double>(c.Retreat[ia]) - c.Retreat[ib]) / dd;
    }
    const float sensitivity = static_cast<float>(slope);
    if (sensitivity == 0.0f || !std::isfinite(sensitivity)) return false;
    // A calibrated curve's force needs no sensitivity: it stays as it is.
    const bool calibrated = CalibratedSpring(c).has_value();
    if (!calibrated) r.FsForce = static_cast<float>(static_cast<double>(r.Sensitivity) * r.FsForce);
    r.Sensitivity = sensitivity;
    if (r.Sensitivity >= 0.0f) r.Sensitivity = -r.Sensitivity;
    if (!calibrated)
        r.FsForce = Unsigned0(static_cast<float>(static_cast<double>(r.FsForce) / r.Sensitivity));
    return true;
}

bool SensitivityFormsForce(const ForceCurve& c) {
    const SourceCurve* source = c.Source.get();
    return source == nullptr || source->Unit == DeflectionUnit::Volt || source->RawSignalAvailable;
}

double FreeBaseline(std::span<const double> y, FreeLevel statistic) {
    if (y.empty()) return 0;
    const std::size_t tail = std::max<std::size_t>(1, y.size() / 10);
    const std::span<const double> end = y.last(tail);
    switch (statistic) {
    case FreeLevel::Median:
        return stats::Median({end.begin(), end.end()});
    case FreeLevel::UpperMedian: {
        std::vector<double> sorted(end.begin(), end.end());
        std::nth_element(sorted.begin(),
                         sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 2),
                         sorted.end());
        return sorted[sorted.size() / 2];
    }
    case FreeLevel::Mean:
        break;
    }
    double sum = 0;
    for (double v : end) sum += v;
    return sum / static_cast<double>(tail);
}

std::optional<double> CalibratedSpring(const ForceCurve& c) {
    if (!c.Origin.Calibration.PhysicalDeflection || !c.Origin.Calibration.Problem.empty())
        return {};
    const std::optional<double>& spring = c.Origin.Meta.SpringConstant
                                              ? c.Origin.Meta.SpringConstant
                                              : c.Origin.Calibration.FormingSpring;
    if (!spring) return {};
    const double k = *spring;
    if (k == 0 || !std::isfinite(k)) return {};
    return k;
}

std::optional<BaselineLine> FitBaselineLine(std::span<const double> x, std::span<const double> y,
                                            std::size_t from, std::size_t count) {
    const std::optional<stats::Line> fit = stats::FitLine(x, y, from, count, 4);
    if (!fit) return {};
    BaselineLine line;
    line.MeanX = fit->MeanX;
    line.MeanY = fit->MeanY;
    line.Slope = fit->Slope;
    line.Noise = fit->Noise;
    line.From = from;
    line.Count = count;
    return line;
}

std::size_t FreeEndPoints(std::size_t n) {
    return std::min(n, std::max<std::size_t>(4, n / 4));
}

std::optional<double> FreeEndBaselineAt(std::span<const double> x, std::span<const double> y,
                                        std::size_t m) {
    const std::size_t n = std::min(x.size(), y.size());
    if (m >= n) return {};
    const std::size_t count = FreeEndPoints(n);
    if (m >= n - count) return FreeBaseline(y.first(n), FreeLevel::Median);
    const std::optional<BaselineLine> line = FitBaselineLine(x, y, n - count, count);
    if (!line) return {};
    return line->At(x[m]);
}

std::optional<BaselineLine> FreeEndLine(const ForceCurve& c) {
    const auto n = static_cast<std::size_t>(ValidPoints(c));
    const std::vector<double> x(c.Displacement.begin(),
                                c.Displacement.begin() + static_cast<std::ptrdiff_t>(n));
    const std::vector<double> y(c.Retreat.begin(),
                                c.Retreat.begin() + static_cast<std::ptrdiff_t>(n));
    const std::size_t count = FreeEndPoints(n);
    return FitBaselineLine(x, y, n - count, count);
}

std::optional<double> TraceAdhesion(const ForceCurve& c) {
    const std::optional<double> k = CalibratedSpring(c);
    const auto n = static_cast<std::size_t>(ValidPoints(c));
    if (!k || n == 0) return {};
    // A file of forces: its force in nN, which no spring constant enters; else k x deflection.
    const bool forces = c.RetreatForce.size() == c.Retreat.size();
    const std::vector<float>& trace = forces ? c.RetreatForce : c.Retreat;
    const double scale = forces ? 1.0 : *k;
    const std::vector<double> x(c.Displacement.begin(),
                                c.Displacement.begin() + static_cast<std::ptrdiff_t>(n));
    const std::vector<double> y(trace.begin(), trace.begin() + static_cast<std::ptrdiff_t>(n));
    const auto m = static_cast<std::size_t>(std::min_element(y.begin(), y.end()) - y.begin());
    const std::optional<double> baseline = FreeEndBaselineAt(x, y, m);
    if (!baseline) return {};
    const double force = scale * (*baseline - y[m]);
    if (!std::isfinite(force)) return {};
    return force;
}

void MeasureFs(const ForceCurve& c, int a, int b, float springConstant, FitResult& r) {
    if (!InCurve(c, a) || !InCurve(c, b)) return;
    const auto ia = static_cast<std::size_t>(a), ib = static_cast<std::size_t>(b);
    r.FsDisplacement =
        static_cast<float>(std::fabs(static_cast<double>(c.Displacement[ia]) - c.Displacement[ib]));
    const double difference = std::fabs(static_cast<double>(c.Retreat[ia]) - c.Retreat[ib]);
    if (const std::optional<double> k = CalibratedSpring(c)) {
        // A file of forces: the difference of its forces, which no spring constant enters.
        const double force =
            c.RetreatForce.size() == c.Retreat.size()
                ? std::fabs(static_cast<double>(c.RetreatForce[ia]) - c.RetreatForce[ib])
                : *k * difference;
        r.FsForce = std::isfinite(force) ? Unsigned0(static_cast<float>(force)) : 0.0f;
        return;
    }
    // Without a sensitivity (zero, as before any fit) no force can be formed: 0 nN. The step is
    // measured downwards, so the force carries the opposite sign of the formula's.
    const double sens = r.Sensitivity;
    const double force =
        sens == 0.0 || !std::isfinite(sens) ? 0.0 : -ForceOfStep(springConstant, difference, sens);
    r.FsForce = Unsigned0(static_cast<float>(force));
}

float RescaleForce(float force, float oldSpring, float newSpring) {
    float carried = force / oldSpring;
    carried = carried * newSpring;
    return carried;
}

double LoadingForceOf(const ForceCurve& curve, const FitResult& result, float springConstant) {
    const int n = ValidPoints(curve);
    if (n < 1) return 0;
    if (const std::optional<double> k = CalibratedSpring(curve)) {
        const auto last = static_cast<std::size_t>(n - 1);
        const double force =
            curve.RetreatForce.size() == curve.Retreat.size()
                ? static_cast<double>(curve.RetreatForce[last]) - curve.RetreatForce[0]
                : *k * (static_cast<double>(curve.Retreat[last]) - curve.Retreat[0]);
        return std::isfinite(force) ? force : 0;
    }
    if (result.Sensitivity == 0) return 0;
    const double force = ForceOfStep(
        springConstant,
        static_cast<double>(curve.Retreat[static_cast<std::size_t>(n - 1)]) - curve.Retreat[0],
        result.Sensitivity);
    return std::isfinite(force) ? force : 0;
}

} // namespace quorvex
