// The well method: the adhesion well of the retreat trace measured below the line fitted to its
// free end, for the gradual wells of cells and gels, which have no sharp pull-off step to fit,
// as much as for sharp steps.
#pragma once

#include "curve/ForceCurve.h"
#include "fits/Methods.h"

#include <string>
#include <vector>

namespace quorvex {

// Measures the well: the free-end line (curve/Measurements.h: FreeEndLine, the last quarter of
// the trace) is the baseline; the rupture point is the trace's minimum. The result is written as
// a contact model in the global fit's layout (fits/Global.h: ContactModel, and Model in double):
// from the first point straight to the minimum (BreakLow, LevelLow), up to the first point after
// it that is back within three times the line's noise of the line (BreakHigh, LevelHigh on the
// line), then along the line (FreeSlope). FsForce = k x the depth of the minimum below the line
// on a calibrated curve (nN), else the legacy 0.1 x k x (LevelLow - line) / Sensitivity with the
// Sensitivity the slope from the first point to the minimum; FsDisplacement = the rise's width.
// Refused (FitFailed, the reason in Reason) below 10 points, without a free-end line, or when no
// point lies below the line. Returns FitFailed.
bool WellFit(const ForceCurve& curve, float springConstant, FitResult& result);

// A well result is drawn and exported as the global fit's model is (fits/Global.h: GlobalLine,
// GlobalColumn).

} // namespace quorvex
