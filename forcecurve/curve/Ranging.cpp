#include "curve/Ranging.h"

namespace quorvex {

void RangeCurve(ForceCurve& curve) {
    const int n = ValidPoints(curve);
    // Both the view and its whole-curve copy start from the same bounds, and MinIndex from the
    // first point, so nothing of an earlier curve survives even when no value passes a bound.
    curve.ViewTop = curve.FullTop = -99999.0f;
    curve.ViewBottom = curve.FullBottom = 99999.0f;
    curve.MinIndex = 0;
    for (int i = 0; i < n; ++i) {
        const float value = curve.Retreat[i];
        if (value > curve.ViewTop) curve.ViewTop = curve.FullTop = value;
        if (value < curve.ViewBottom) {
            curve.ViewBottom = curve.FullBottom = value;
            curve.MinIndex = i;
        }
    }
    if (n >= 1) {
        curve.ViewLeft = curve.FullLeft = curve.Displacement[0];
        curve.ViewRight = curve.FullRight = curve.Displacement[n - 1];
    }
    curve.ToolMode = ToolNone;
}

} // namespace quorvex
