// The six-parameter contact model of the retreat trace and the objective the simplex minimises.
//
// Parameters are indexed 1..6 as ContactParameter: ContactSlope, FreeSlope, BreakLow, BreakHigh,
// LevelLow, LevelHigh. Left of BreakLow the model is the contact line, right of BreakHigh the
// free baseline, and in between (break points included) the straight line joining LevelLow at
// BreakLow to LevelHigh at BreakHigh. Values are single precision; every expression is formed in
// double and rounded where it is stored.
#pragma once

#include "numeric/OffsetArrays.h"

#include <array>
#include <span>

namespace quorvex::numeric {

// Indices of the six parameters (index 0 is unused).
enum ContactIndex : int {
    ContactSlopeIndex = 1,
    FreeSlopeIndex,
    BreakLowIndex,
    BreakHighIndex,
    LevelLowIndex,
    LevelHighIndex
};

// The model value at x for parameters p[1..6]. When BreakHigh = BreakLow the middle segment is
// the single point BreakLow and has the value LevelLow.
float ContactModelValue(const float* p, float x);

// The six parameters by name in single precision, as the simplex keeps them. The simplex works
// on vectors indexed 1..6 (ContactIndex); these convert at its edge.
struct SingleContactModel {
    float ContactSlope = 0;
    float FreeSlope = 0;
    float BreakLow = 0;
    float BreakHigh = 0;
    float LevelLow = 0;
    float LevelHigh = 0;
};

// The parameters of a simplex vector p[1..6].
SingleContactModel SingleContactModelOf(const Vector& p);
// The parameters indexed 1..6 as ContactIndex (index 0 is 0).
std::array<float, 7> IndexedParameters(const SingleContactModel& m);
// The model value at x (ContactModelValue on the indexed parameters).
float ContactModelValue(const SingleContactModel& m, float x);

// The contact model in double precision, its parameters by name (the meanings above). Mirrored:
// the displacement falls along the trace and the model is taken mirrored, contact at the high
// end (BreakLow >= BreakHigh in x). Objective: the sum of squared residuals over the points the
// model was made from.
struct ContactModelFit {
    double ContactSlope = 0;
    double FreeSlope = 0;
    double BreakLow = 0;
    double BreakHigh = 0;
    double LevelLow = 0;
    double LevelHigh = 0;
    bool Mirrored = false;
    double Objective = 0;
};

// The model's value at x, evaluated in double in the displacement along the trace (-x when
// mirrored). A point at a break point takes the middle segment; with BreakHigh = BreakLow that
// segment is LevelLow.
double ContactModelAt(const ContactModelFit& model, double x);

// Sum of squared residuals of the points (x[i], y[i]) against the model. An evaluation at
// BreakHigh = BreakLow returns 0 and marks the objective Degenerate, which the fit reports as a
// failure.
class ContactObjective {
  public:
    ContactObjective(std::span<const float> x, std::span<const float> y) : x_(x), y_(y) {}

    float operator()(const Vector& p) const;
    bool Degenerate() const { return degenerate_; }

  private:
    std::span<const float> x_, y_;
    mutable bool degenerate_ = false;
};

} // namespace quorvex::numeric
