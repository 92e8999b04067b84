#include "fits/Fits.h"

#include "curve/Measurements.h"
#include "fits/Methods.h"

#include <cmath>
#include <initializer_list>
#include <span>

#include "numeric/ContactModel.h"
#include "numeric/DownhillSimplex.h"
#include "numeric/OffsetArrays.h"
#include "numeric/SimplexStart.h"

namespace quorvex {

namespace {

using numeric::Matrix;
using numeric::Vector;

// The three results as the fits form them: 0.1 (double) x spring x deflection step / sensitivity.
float ForceFrom(float springConstant, double deflectionStep, float sensitivity) {
    return static_cast<float>(ForceOfStep(springConstant, deflectionStep, sensitivity));
}

// A result that would be inf or nan (a zero sensitivity, a zero-length contact line) is stored
// as 0 and makes the fit report failure. Returns true when something had to be replaced.
bool ClearNonFinite(FitResult& result) {
    bool replaced = false;
    for (float* value : {&result.Sensitivity, &result.FsForce, &result.FsDisplacement}) {
        if (!std::isfinite(*value)) {
            *value = 0;
            replaced = true;
        }
    }
    return replaced;
}

// A refused simplex fit: the model and the three results are zero, FitFailed is set.
bool RefuseSimplex(FitResult& result) {
    result.ContactModel = {};
    result.Sensitivity = 0;
    result.FsForce = 0;
    result.FsDisplacement = 0;
    result.FitFailed = true;
    result.ResultMethod = MethodSimplex;
    return true;
}

// A difference of two curve values, stored as single.
float Difference(const float* v, int to, int from) {
    return static_cast<float>(static_cast<double>(v[to]) - v[from]);
}

// Slope between two points of the gradient fit: both differences are single values before the
// division, and so is the quotient.
float Slope(const float* r, const float* d, int to, int from) {
    return static_cast<float>(static_cast<double>(Difference(r, to, from)) /
                              Difference(d, to, from));
}

} // namespace

bool SimplexFit(const ForceCurve& curve, float springConstant, FitResult& result) {
    result.FitFailed = false;
    float estimate[7] = {};
    const std::span<const float> xs = RetreatX(curve), ys = RetreatY(curve);
    if (!numeric::SimplexEstimates(xs, ys, curve.MinIndex, estimate)) return RefuseSimplex(result);

    Matrix p = numeric::matrix(1, 7, 1, 6);
    Vector point = numeric::vector(1, 6);
    Vector y = numeric::vector(1, 7);
    Matrix step = numeric::matrix(1, 3, 1, 6);
    for (int t = 1; t <= 3; ++t)
        for (int k = 1; k <= 6; ++k) step[t][k] = numeric::SimplexSteps[t - 1][k - 1];
    for (int k = 1; k <= 6; ++k) p[1][k] = estimate[k];

    numeric::ContactObjective objective(xs, ys);
    bool allTriesExhausted = true;
    for (int t = 1; t <= 3; ++t) {
        numeric::BuildSimplex(p, y, point, step, t, objective);
        int count = 0;
        numeric::DownhillSimplex(p, y, 6, result.SimplexTolerance, objective, count);
        if (count < numeric::MaxEvaluations) {
            allTriesExhausted = false;
            break;
        }
    }
    if (allTriesExhausted || objective.Degenerate()) result.FitFailed = true;

    result.ContactModel = numeric::SingleContactModelOf(p[1]);
    const SingleContactModel& model = result.ContactModel;
    result.Sensitivity = model.ContactSlope;
    result.FsForce = ForceFrom(
        springConstant, static_cast<double>(model.LevelLow) - model.LevelHigh, result.Sensitivity);
    result.FsDisplacement =
        static_cast<float>(static_cast<double>(model.BreakHigh) - model.BreakLow);
    if (ClearNonFinite(result)) result.FitFailed = true;

    numeric::release_matrix(step, 1, 3, 1, 6);
    numeric::release_vector(y, 1, 7);
    numeric::release_vector(point, 1, 6);
    numeric::release_matrix(p, 1, 7, 1, 6);
    result.ResultMethod = MethodSimplex;
    return result.FitFailed;
}

bool GradientFit(const ForceCurve& curve, float springConstant, FitResult& result) {
    const int n = ValidPoints(curve);
    result.ResultMethod = MethodGradient;
    if (n < 10) {
        // The baseline needs the last ten points: the curve gives no result.
        result.Gradient.GradientStart = 0;
        result.Gradient.GradientEnd = 0;
        result.Sensitivity = 0;
        result.FsForce = 0;
        result.FsDisplacement = 0;
        return true;
    }
    const float* D = curve.Displacement.data();
    const float* R = curve.Retreat.data();

    // The first point from which the trace rises, both to the next point and to the third on.
    int i = 0;
    float a = -1, b = -1;
    while (!(a > 0 && b > 0) && i < n - 4) {
        ++i;
        a = Slope(R, D, i + 1, i);
        b = Slope(R, D, i + 3, i);
    }

    // The first segment after it that runs within about 16 degrees of the baseline. A segment or
    // a baseline of zero length has no direction and never passes.
    const float bx = static_cast<float>(static_cast<double>(D[n - 1]) - D[n - 10]);
    const float by = static_cast<float>(static_cast<double>(R[n - 1]) - R[n - 10]);
    const double baseLength =
        std::sqrt(static_cast<double>(bx) * bx + static_cast<double>(by) * by);
    int j = i + 1;
    bool found = false;
    while (!found && j < n - 2) {
        ++j;
        const float dx = static_cast<float>(static_cast<double>(D[j + 1]) - D[j]);
        const float dy = static_cast<float>(static_cast<double>(R[j + 1]) - R[j]);
        const double length =
            std::sqrt(static_cast<double>(dx) * dx + static_cast<double>(dy) * dy);
        const double denominator = length * baseLength;
        if (denominator > 0)
            found =
                (static_cast<double>(bx) * dx + static_cast<double>(by) * dy) / denominator > 0.96;
    }

    result.Sensitivity = Slope(R, D, i, 0);
    result.FsForce = ForceFrom(springConstant, Difference(R, i, j), result.Sensitivity);
    result.FsDisplacement = Difference(D, j, i);
    result.Gradient.GradientStart = i;
    result.Gradient.GradientEnd = j;
    return ClearNonFinite(result);
}

float EvaluateContactModel(const FitResult& result, float x) {
    return numeric::ContactModelValue(result.ContactModel, x);
}

} // namespace quorvex
