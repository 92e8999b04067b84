// The global fit: the simplex's six-parameter contact model, its least-squares optimum
// found globally and deterministically in double precision within the bounds of the physics
// (numeric::GlobalFit), written into the result record like the other fits.
#pragma once

#include "curve/ForceCurve.h"
#include "fits/Methods.h"
#include "numeric/GlobalFit.h"

#include <optional>
#include <string>
#include <vector>

namespace quorvex {

// The contact model a result of the global fit or the well method keeps in double precision
// (FitResult::Model; ContactModel holds the same six parameters rounded to single precision):
// the method table's model of those methods. Empty for a refused result.
std::optional<ContactModelFit> KeptContactModel(const FitResult& result);

// Refuses a result of this layout: the model and the three results 0, Model empty, FitFailed
// set and the reason in Reason.
void RefuseContactModel(FitResult& result, const std::string& reason);

// Writes a model of this layout: Model, and ContactModel rounded to single precision.
void KeepContactModel(FitResult& result, const ContactModelFit& model);

// Fits the retreat trace (its float columns taken as double) and writes ContactModel, Model,
// Sensitivity (the contact slope along the trace: deflection per Angstrom travelled away from the
// first point), FsForce = 0.1 x k x (LevelLow - LevelHigh) / Sensitivity, FsDisplacement (the
// step's width), FitFailed and ResultMethod. A curve on which no fit meets the bounds is refused:
// FitFailed set, the model and the three results 0, Model empty and the reason in Reason.
// Returns FitFailed: true when the caller must show "Incorrect fit.".
bool GlobalModelFit(const ForceCurve& curve, float springConstant, FitResult& result);

// The plot's line over [left, right] and the CSV export's model column of a result kept in this
// layout (none when refused).
FitLine GlobalLine(const ForceCurve& curve, const FitResult& result, float left, float right);
std::vector<std::string> GlobalColumn(const ForceCurve& curve, const FitResult& result);

} // namespace quorvex
