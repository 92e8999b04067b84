#include "curve/Ranging.h"

namespace quorvex {

void RangeCurve(ForceCurve& curve) {
    const int n = ValidPoints(curve);
    // MinIndex starts from the first point, so nothing of an earlier curve survives even when
    // no value passes the bound.
    float lowest = 99999.0f;
    curve.MinIndex = 0;
    for (int i = 0; i < n; ++i) {
        const float value = curve.Retreat[i];
        if (value < lowest) {
            lowest = value;
            curve.MinIndex = i;
        }
    }
}

} // namespace quorvex
