// The measurements on a curve, without any window: the force formula, the manual sensitivity,
// Measure FS, the spring-constant rescale and the loading force.
#pragma once

#include "curve/ForceCurve.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace quorvex {

// The force in nN of a deflection step: 0.1 x spring constant (N/m) x step / sensitivity
// (deflection per Angstrom), formed in double in that order. The one place the formula lives.
inline double ForceOfStep(double springConstant, double deflectionStep, double sensitivity) {
    return 0.1 * springConstant * deflectionStep / sensitivity;
}

// The force in nN of a deflection of a curve of the legacy rule: the step from its free baseline
// down to it, ForceOfStep(k, baseline - deflection, s), so that a force pressing on the surface
// is positive and adhesion negative.
inline double ForceOfDeflection(double springConstant, double freeBaseline, double deflection,
                                double sensitivity) {
    return ForceOfStep(springConstant, freeBaseline - deflection, sensitivity);
}

// The tip's position (nm): the piezo height (nm) plus the cantilever's deflection, a force (nN)
// over the spring constant (N/m).
inline double TipPosition(double heightNm, double forceNn, double springConstant) {
    return heightNm + forceNn / springConstant;
}

// The free baseline of a trace: a statistic of its last tenth (at least one point), where the
// tip is free. Which statistic a caller takes is part of what it has always shown.
enum class FreeLevel : std::uint8_t {
    Median,      // the median (the mean of the middle two of an even count)
    UpperMedian, // the upper median of an even count
    Mean,
};
double FreeBaseline(std::span<const double> trace, FreeLevel statistic);

// The spring constant (N/m) of a curve whose force in newtons can be formed: its deflection is
// the cantilever deflection in nm from its calibration, so k x deflection is a force in nN. Empty
// for the legacy formats and for a curve whose calibration is incomplete: they keep the rule of
// ForceOfStep.
std::optional<double> CalibratedSpring(const ForceCurve& curve);

// Whether the detector's sensitivity (m/V) takes part in a curve's force: its file holds the
// deflection as a signal in volts, or its raw signal beside it. A curve that carries no source
// is taken as read from volts, the case in which a file gives a sensitivity at all.
bool SensitivityFormsForce(const ForceCurve& curve);

// A least-squares line y = MeanY + Slope x (x - MeanX) and the RMS of its residuals,
// sqrt(SSE / (count - 2)).
struct BaselineLine {
    double MeanX = 0, MeanY = 0, Slope = 0, Noise = 0;
    std::size_t From = 0, Count = 0; // the points it was fitted to: [From, From + Count)
    double At(double x) const { return MeanY + Slope * (x - MeanX); }
};

// The line over points [from, from + count); empty below four points or without a spread of x.
std::optional<BaselineLine> FitBaselineLine(std::span<const double> x, std::span<const double> y,
                                            std::size_t from, std::size_t count);

// The free end of a trace in contact-first order: its last quarter, at least four points.
std::size_t FreeEndPoints(std::size_t n);

// The free end's baseline under point m of a trace in contact-first order: the free-end line at
// x[m]; where m lies within the free end itself (a trace too short to have one apart from its
// well), the median of its last tenth, at least one point. Empty without a line.
std::optional<double> FreeEndBaselineAt(std::span<const double> x, std::span<const double> y,
                                        std::size_t m);

// The line fitted to the free end of the retreat trace: the baseline a calibrated curve's steps
// and wells are measured from, tilt and drift included.
std::optional<BaselineLine> FreeEndLine(const ForceCurve& curve);

// The adhesion of a calibrated curve read from its retreat trace: k x (the free-end line at the
// minimum - the minimum), nN; empty for a curve that is not calibrated or has no free-end line.
std::optional<double> TraceAdhesion(const ForceCurve& curve);

// The manual sensitivity from the retreat points a and b: their slope, made negative, becomes the
// Sensitivity and the FsForce is carried over to it (FsForce x old / new; on a calibrated curve,
// whose force needs no sensitivity, it stays). Returns false, and
// changes nothing, when the two points give no usable slope (the same point, one above the
// other, or two at the same height): the caller drops the second pick.
bool ApplyManualSensitivity(const ForceCurve& curve, int a, int b, FitResult& result);

// Measure FS from the retreat points a and b: FsDisplacement = |D[a] - D[b]| and FsForce the
// force of |R[a] - R[b]| through the Sensitivity (0 without one); on a calibrated curve
// k x |R[a] - R[b]|, with no sensitivity. Points outside the curve change nothing.
void MeasureFs(const ForceCurve& curve, int a, int b, float springConstant, FitResult& result);

// A new spring constant in the Parameters carries the FsForce over: FsForce / old x new, each
// step in single precision.
float RescaleForce(float force, float oldSpring, float newSpring);

// The loading force as the log and the CSV export write it: the force of (last - first Retreat
// value), in double; on a calibrated curve k x (last - first), needing no sensitivity; 0 when the
// curve holds no points, the Sensitivity is 0 (legacy rule) or the force is not finite.
double LoadingForceOf(const ForceCurve& curve, const FitResult& result, float springConstant);

} // namespace quorvex
