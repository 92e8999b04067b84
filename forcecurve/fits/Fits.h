// The two fits of the retreat trace. Both work only on the curve and the result record handed
// to them, so curves can be fitted in parallel.
#pragma once

#include "curve/ForceCurve.h"

namespace quorvex {

// Fits the six-parameter contact model by the downhill simplex and writes ContactModel,
// Sensitivity, FsForce, FsDisplacement, FitFailed and ResultMethod. Returns FitFailed: true when
// the caller must show "Incorrect fit.". A curve the fit cannot start from (fewer than 10 points,
// the minimum at point 0 or in the last three points, a zero-length contact line or baseline) is
// refused: the model and the three results are set to 0. A result that would be inf or nan is
// stored as 0 and the fit fails.
bool SimplexFit(const ForceCurve& curve, float springConstant, FitResult& result);

// Finds the rising point and the return to the baseline by local slopes and writes Gradient
// (GradientStart, GradientEnd), Sensitivity, FsForce, FsDisplacement and ResultMethod. Returns
// true when the curve gave no usable result (the caller shows "Incorrect fit."): fewer than 10
// points (indices and results set to 0), or a result that would be inf or nan (stored as 0).
bool GradientFit(const ForceCurve& curve, float springConstant, FitResult& result);

// The fitted contact model's value at displacement x (for the plot and the CSV export). A point
// at a break point takes the middle segment; with BreakHigh = BreakLow that segment is LevelLow.
float EvaluateContactModel(const FitResult& result, float x);

} // namespace quorvex
