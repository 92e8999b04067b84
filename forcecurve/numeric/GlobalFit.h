// The global fit of the contact model: the least-squares optimum of the six-parameter continuous
// piecewise-linear model over the retreat trace, found by an exact, deterministic search in double
// precision within the bounds of the physics.
//
// The trace is given as two spans of the same length in trace order (point 0 is the first point
// of the retreat): the displacement x (Angstrom) and the deflection y. The model is the contact
// model of the simplex fit: the contact line (slope ContactSlope) up to BreakLow, the straight
// line from (BreakLow, LevelLow) to (BreakHigh, LevelHigh), and the free baseline (slope
// FreeSlope) beyond BreakHigh; a point at a break point takes the middle segment.
//
// Bounds:
//  - the contact stretch holds the trace's first point. When the displacement falls along the
//    trace the model is taken mirrored: contact at the high end, BreakLow >= BreakHigh in x;
//  - in contact the deflection falls along the trace away from the first point (Sensitivity < 0);
//  - the pull-off step rises: LevelHigh > LevelLow;
//  - BreakLow comes before (or at) BreakHigh in trace order;
//  - the contact and the free stretch hold at least two points each, at distinct displacements.
// The optimum is sought within the closed bounds (a flat contact, LevelHigh = LevelLow allowed);
// when it lies on one of them (and no model strictly within the bounds is as good to rounding)
// the data describe no contact line or no step, and the curve is refused with that reason.
// Saturation: a run of at least two equal values at the trace's maximum that starts at point 0 (the
// detector at its limit while the tip is pressed on the surface) is left out of the fit; the
// model's contact stretch still covers it.
//
// How: for fixed break points the model is linear in its other four parameters and its optimum is
// a closed form of running sums. Between two neighbouring points (in the order of the displacement
// along the trace) a break point changes no point's segment, so the break points range over pairs
// of point intervals. A best-first branch and bound over blocks of such pairs bounds each block
// from below by separate line fits of the points that lie in the contact, middle and free stretch
// for every pair of the block (a line fitted to a subset has no more residual than the model has on
// it); each pair that survives is minimised over its two intervals. The search is exact up to the
// rounding of the running sums; a middle stretch of a few points or a narrow one is summed point
// by point instead, since break points that close in on its points leave the running sums nothing
// but their rounding. The result is recomputed directly from the points.
// Work bound: on a curve the model describes no better than noise, near-optimal pairs are many and
// bounds prune them poorly; the search stops after GlobalFitWorkBound block bounds (a fixed count,
// so the outcome does not depend on the machine) and the curve is refused with that reason.
#pragma once

#include "numeric/ContactModel.h"

#include <cstddef>
#include <span>
#include <string>

namespace quorvex::numeric {

struct GlobalFitResult {
    bool Ok = false;    // false: refused, Reason says why; the numbers below are then 0
    std::string Reason; // empty when Ok

    // The model in the curve's own displacement (the simplex's parameter meanings). Slopes are
    // deflection per Angstrom of x; BreakLow is the contact-side break point.
    double ContactSlope = 0;
    double FreeSlope = 0;
    double BreakLow = 0;
    double BreakHigh = 0;
    double LevelLow = 0;
    double LevelHigh = 0;

    bool Mirrored = false;  // the displacement falls along the trace: contact at the high end
    double Sensitivity = 0; // contact slope along the trace (per Angstrom travelled away from
                            // point 0): negative for an ordinary curve either way x runs
    double StepWidth = 0;   // |BreakHigh - BreakLow|, Angstrom
    double Objective = 0;   // sum of squared residuals over the fitted (non-saturated) points

    // Trace indices: the last point of the contact stretch and the first of the free stretch.
    std::size_t ContactLast = 0;
    std::size_t FreeFirst = 0;
    // The saturated run left out of the fit, [SaturatedBegin, SaturatedEnd) in trace order;
    // empty (both 0) when the detector never saturated.
    std::size_t SaturatedBegin = 0;
    std::size_t SaturatedEnd = 0;
    std::size_t FittedPoints = 0; // points the objective sums over
};

// The smallest number of fitted points the search accepts: two per outer stretch, and six in all
// so that the model's six parameters are determined.
inline constexpr std::size_t GlobalFitMinimumPoints = 6;

// The most block bounds the search evaluates before it refuses the curve. A curve the model
// describes needs a few thousand at 20,000 points.
inline constexpr std::size_t GlobalFitWorkBound = 40000;

// Fits the model to the trace. Refuses (Ok = false, with the reason) spans of different lengths,
// non-finite values, a displacement that does not advance, a trace too short for three segments,
// and a trace on which no fit meets the bounds.
GlobalFitResult GlobalFit(std::span<const double> x, std::span<const double> y);

// The fitted model by name (its parameters, orientation and objective); all 0 when refused.
ContactModelFit ModelOf(const GlobalFitResult& fit);

// The fitted model's value at displacement x (ContactModelAt). 0 when refused.
double GlobalModelValue(const GlobalFitResult& fit, double x);

// FsForce as the fits form it: 0.1 x k x (LevelLow - LevelHigh) / Sensitivity, in nN for a spring
// constant k in N/m; positive for an adhesive pull-off. 0 when refused.
double GlobalPullOffForce(const GlobalFitResult& fit, double springConstant);

// +1 when the displacement rises along the trace, -1 when it falls, 0 when it does not advance
// (or holds a non-finite value). Taken from the sign of the least-squares trend of x over the
// point index, so a noisy displacement is judged by its course, not by two points.
int TraceDirection(std::span<const double> x);

// The saturated run of a trace: [begin, end) of the run of at least two points, starting at point
// 0, whose values equal the trace's largest value exactly. {0, 0} when there is none.
struct PointRange {
    std::size_t Begin = 0;
    std::size_t End = 0;
    bool Empty() const { return End <= Begin; }
};
PointRange SaturatedRun(std::span<const double> y);

} // namespace quorvex::numeric
