// The measurements on a curve, without any window: the force formula, the manual sensitivity,
// Measure FS, the spring-constant rescale and the loading force.
#pragma once

#include "curve/ForceCurve.h"

namespace quorvex {

// The force in nN of a deflection step: 0.1 x spring constant (N/m) x step / sensitivity
// (deflection per Angstrom), formed in double in that order. The one place the formula lives.
inline double ForceOfStep(double springConstant, double deflectionStep, double sensitivity) {
    return 0.1 * springConstant * deflectionStep / sensitivity;
}

// The manual sensitivity from the retreat points a and b: their slope, made negative, becomes the
// Sensitivity and the FsForce is carried over to it (FsForce x old / new). Returns false, and
// changes nothing, when the two points give no usable slope (the same point, one above the
// other, or two at the same height): the caller drops the second pick.
bool ApplyManualSensitivity(const ForceCurve& curve, int a, int b, FitResult& result);

// Measure FS from the retreat points a and b: FsDisplacement = |D[a] - D[b]| and FsForce the
// force of |R[a] - R[b]| through the Sensitivity (0 without one). Points outside the curve
// change nothing.
void MeasureFs(const ForceCurve& curve, int a, int b, float springConstant, FitResult& result);

// A new spring constant in the Parameters carries the FsForce over: FsForce / old x new, each
// step in single precision.
float RescaleForce(float force, float oldSpring, float newSpring);

// The loading force as the log and the CSV export write it: the force of (last - first Retreat
// value), in double; 0 when the curve holds no points, the Sensitivity is 0 or the force is not
// finite.
double LoadingForceOf(const ForceCurve& curve, const FitResult& result, float springConstant);

} // namespace quorvex
