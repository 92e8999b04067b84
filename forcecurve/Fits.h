// The two fits of the retreat trace. Both work only on the curve and the result record handed
// to them, so curves can be fitted in parallel.
#pragma once

#include "ForceCurve.h"

namespace quorvex {

// Fits the six-parameter contact model by the downhill simplex and writes ContactModel,
// Sensitivity, FsForce, FsDisplacement, FitFailed and ResultMethod. Returns FitFailed: true when
// the caller must show "Incorrect fit.".
bool SimplexFit(const ForceCurve& curve, float springConstant, FitResult& result);

// Finds the rising point and the return to the baseline by local slopes and writes
// GradientStart, GradientEnd, Sensitivity, FsForce, FsDisplacement and ResultMethod. Returns
// true when the curve gave no usable result (the caller shows "Incorrect fit.").
bool GradientFit(const ForceCurve& curve, float springConstant, FitResult& result);

// The fitted contact model's value at displacement x (for the plot and the CSV export).
float EvaluateContactModel(const FitResult& result, float x);

// The loading force: 0.1 x spring constant x (last - first Retreat) / Sensitivity, in nN.
float LoadingForce(const ForceCurve& curve, const FitResult& result, float springConstant);

} // namespace quorvex
