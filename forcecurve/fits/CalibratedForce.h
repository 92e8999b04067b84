// The pull-off force of a fitted result on a calibrated curve: a force from the file's own
// calibration, never from a fitted slope.
#pragma once

#include "curve/ForceCurve.h"

#include <optional>

namespace quorvex {

// The pull-off point of a result in data units: the fitted rupture point its method gives
// (MethodEntry::PullOff: the simplex's and the global model's BreakLow with the model's LevelLow
// there, the gradient's start point). Empty for a result that has none (a refused fit, a manual
// result, a measured well).
struct PullOffPoint {
    double X = 0, Y = 0;
};
std::optional<PullOffPoint> PullOffOf(const ForceCurve& curve, const FitResult& result);

// On a calibrated curve (CalibratedSpring), replaces the fit's FsForce by
// k x (the free-end line at the pull-off point - the fitted deflection there), in nN: the step of
// the fitted deflection measured from the baseline with its tilt and drift taken out. Every other
// curve, and a result without a pull-off point, is left as the fit made it (the legacy rule).
void CalibrateForce(const ForceCurve& curve, FitResult& result);

// The adhesion read directly from a calibrated curve's force as the file gives it (curve.Source,
// SI): the baseline minus the minimum of the retract segment's force, in nN. The baseline is the
// median of the last tenth (at least one point) of the retract segment in time order, the free
// end far from the surface. Empty for a curve whose force in newtons cannot be formed (the legacy
// formats, a file unit, a missing spring constant or sensitivity) or that has no retract points.
std::optional<double> CalibratedAdhesion(const ForceCurve& curve);

} // namespace quorvex
