#include "curve/Measurements.h"

#include <cmath>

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
    r.FsForce = static_cast<float>(static_cast<double>(r.Sensitivity) * r.FsForce);
    r.Sensitivity = sensitivity;
    if (r.Sensitivity >= 0.0f) r.Sensitivity = -r.Sensitivity;
    r.FsForce = Unsigned0(static_cast<float>(static_cast<double>(r.FsForce) / r.Sensitivity));
    return true;
}

void MeasureFs(const ForceCurve& c, int a, int b, float springConstant, FitResult& r) {
    if (!InCurve(c, a) || !InCurve(c, b)) return;
    const auto ia = static_cast<std::size_t>(a), ib = static_cast<std::size_t>(b);
    r.FsDisplacement =
        static_cast<float>(std::fabs(static_cast<double>(c.Displacement[ia]) - c.Displacement[ib]));
    const double difference = std::fabs(static_cast<double>(c.Retreat[ia]) - c.Retreat[ib]);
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
    if (n < 1 || result.Sensitivity == 0) return 0;
    const double force = ForceOfStep(
        springConstant,
        static_cast<double>(curve.Retreat[static_cast<std::size_t>(n - 1)]) - curve.Retreat[0],
        result.Sensitivity);
    return std::isfinite(force) ? force : 0;
}

} // namespace quorvex
