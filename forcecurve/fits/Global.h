// The global fit: the simplex's six-parameter contact model, its least-squares optimum
// found globally and deterministically in double precision within the bounds of the physics
// (numeric::GlobalFit), written into the result record like the other fits.
#pragma once

#include "curve/ForceCurve.h"
#include "fits/Methods.h"
#include "numeric/GlobalFit.h"

#include <string>
#include <vector>

namespace quorvex {

// Where the global fit keeps its model in double precision in FitResult::Extra (ContactModel holds
// the same six parameters rounded to single precision): whether the model is mirrored (1: the
// displacement falls along the trace, contact at the high end), the six parameters in the order
// of ContactParameter, and the objective (sum of squared residuals over the fitted points).
enum GlobalExtra : std::size_t {
    GlobalMirrored = 0,
    GlobalParameters = 1, // 1..6: ContactSlope, FreeSlope, BreakLow, BreakHigh, LevelLow, LevelHigh
    GlobalObjective = 7,
    GlobalExtraCount = 8
};

// A result whose model is kept in this layout (the global fit's and the well method's) as the
// numeric layer's result, for its evaluation; false for any other result and a refused one.
bool StoredContactModel(const FitResult& result, numeric::GlobalFitResult& fit);

// Refuses a result of this layout: the model and the three results 0, Extra empty, FitFailed
// set and the reason in Reason.
void RefuseContactModel(FitResult& result, const std::string& reason);

// Fits the retreat trace (its float columns taken as double) and writes ContactModel, Extra,
// Sensitivity (the contact slope along the trace: deflection per Angstrom travelled away from the
// first point), FsForce = 0.1 x k x (LevelLow - LevelHigh) / Sensitivity, FsDisplacement (the
// step's width), FitFailed and ResultMethod. A curve on which no fit meets the bounds is refused:
// FitFailed set, the model and the three results 0, Extra empty and the reason in Reason.
// Returns FitFailed: true when the caller must show "Incorrect fit.".
bool GlobalModelFit(const ForceCurve& curve, float springConstant, FitResult& result);

// The global model's value at displacement x, mirrored where the fit mirrored it; 0 for a
// result without the global model.
double GlobalModelAt(const FitResult& result, double x);

// The plot's line and the CSV export's model column of a result kept in this layout (none when
// refused).
FitLine GlobalLine(const ForceCurve& curve, const FitResult& result);
std::vector<std::string> GlobalColumn(const ForceCurve& curve, const FitResult& result);

} // namespace quorvex
