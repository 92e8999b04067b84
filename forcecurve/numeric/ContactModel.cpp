#include "numeric/ContactModel.h"

#include <algorithm>

namespace quorvex::numeric {

float ContactModelValue(const float* p, float x) {
    const double xd = x;
    if (x < p[BreakLow])
        return static_cast<float>(p[LevelLow] + (xd - p[BreakLow]) * p[ContactSlope]);
    if (x > p[BreakHigh])
        return static_cast<float>(p[LevelHigh] + (xd - p[BreakHigh]) * p[FreeSlope]);
    const double d = static_cast<double>(p[BreakHigh]) - p[BreakLow];
    if (d == 0) return p[LevelLow];
    const float g = static_cast<float>((static_cast<double>(p[LevelHigh]) - p[LevelLow]) / d);
    return static_cast<float>(p[LevelLow] + static_cast<double>(g) * xd -
                              static_cast<double>(g) * p[BreakLow]);
}

float ContactObjective::operator()(const Vector& p) const {
    const float d = static_cast<float>(static_cast<double>(p[4]) - p[3]);
    if (d == 0) {
        result_.FitFailed = true;
        return 0;
    }
    const float g = static_cast<float>((static_cast<double>(p[6]) - p[5]) / d);
    const double p1 = p[1], p2 = p[2], p3 = p[3], p4 = p[4], p5 = p[5], p6 = p[6];
    const int n = std::clamp(curve_.PointCount, 0, MaxPoints);
    float sum = 0;
    for (int i = 0; i < n; ++i) {
        const float x = curve_.Displacement[i];
        const double y = curve_.Retreat[i];
        double r;
        if (x < p[3])
            r = y - (x - p3) * p1 - p5;
        else if (x > p[4])
            r = y - (x - p4) * p2 - p6;
        else
            r = y - static_cast<double>(g) * x - p5 + static_cast<double>(g) * p3;
        const float rs = static_cast<float>(r);
        sum = static_cast<float>(sum + static_cast<double>(rs) * rs);
    }
    return sum;
}

} // namespace quorvex::numeric
