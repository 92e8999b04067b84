#include "numeric/SimplexStart.h"

#include <cmath>

namespace quorvex::numeric {

namespace {

// Slope between two points, formed in double and stored as single.
float Slope(const float* r, const float* d, int to, int from) {
    return static_cast<float>((static_cast<double>(r[to]) - r[from]) /
                              (static_cast<double>(d[to]) - d[from]));
}

} // namespace

bool SimplexEstimates(const ForceCurve& curve, float* estimate) {
    const int n = curve.PointCount;
    const int m = curve.MinIndex;
    if (n < 10 || n > MaxPoints || m < 1 || m + 3 > n - 1) return false;
    const float* D = curve.Displacement;
    const float* R = curve.Retreat;
    float e[7] = {};
    e[ContactSlope] = Slope(R, D, m, 0);
    e[FreeSlope] = Slope(R, D, n - 1, n - 10);
    e[BreakLow] = D[m];
    e[BreakHigh] = D[m + 3];
    e[LevelLow] = R[m];
    e[LevelHigh] =
        static_cast<float>((static_cast<double>(D[m + 3]) - D[n - 1]) * e[FreeSlope] + R[n - 1]);
    for (int k = ContactSlope; k <= LevelHigh; ++k) {
        if (!std::isfinite(e[k])) return false;
    }
    for (int k = ContactSlope; k <= LevelHigh; ++k) estimate[k] = e[k];
    return true;
}

} // namespace quorvex::numeric
