// The six-parameter contact model of the retreat trace and the objective the simplex minimises.
//
// Parameters are indexed 1..6 as ContactParameter: ContactSlope, FreeSlope, BreakLow, BreakHigh,
// LevelLow, LevelHigh. Left of BreakLow the model is the contact line, right of BreakHigh the
// free baseline, and in between (break points included) the straight line joining LevelLow at
// BreakLow to LevelHigh at BreakHigh. Values are single precision; every expression is formed in
// double and rounded where it is stored.
#pragma once

#include "ForceCurve.h"
#include "numeric/OffsetArrays.h"

namespace quorvex::numeric {

// The model value at x for parameters p[1..6]. When BreakHigh = BreakLow the middle segment is
// the single point BreakLow and has the value LevelLow.
float ContactModelValue(const float* p, float x);

// Sum of squared residuals of a curve's retreat trace against the model. Bound to the curve and
// to the result record of the fit that uses it: an evaluation at BreakHigh = BreakLow sets the
// record's FitFailed and returns 0.
class ContactObjective {
  public:
    ContactObjective(const ForceCurve& curve, FitResult& result) : curve_(curve), result_(result) {}

    float operator()(const Vector& p) const;

  private:
    const ForceCurve& curve_;
    FitResult& result_;
};

} // namespace quorvex::numeric
