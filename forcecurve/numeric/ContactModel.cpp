#include "numeric/ContactModel.h"

#include <algorithm>

namespace quorvex::numeric {

float ContactModelValue(const float* p, float x) {
    const double xd = x;
    if (x < p[BreakLowIndex])
        return static_cast<float>(p[LevelLowIndex] +
                                  (xd - p[BreakLowIndex]) * p[ContactSlopeIndex]);
    if (x > p[BreakHighIndex])
        return static_cast<float>(p[LevelHighIndex] + (xd - p[BreakHighIndex]) * p[FreeSlopeIndex]);
    const double d = static_cast<double>(p[BreakHighIndex]) - p[BreakLowIndex];
    if (d == 0) return p[LevelLowIndex];
    const float g =
        static_cast<float>((static_cast<double>(p[LevelHighIndex]) - p[LevelLowIndex]) / d);
    return static_cast<float>(p[LevelLowIndex] + static_cast<double>(g) * xd -
                              static_cast<double>(g) * p[BreakLowIndex]);
}

SingleContactModel SingleContactModelOf(const Vector& p) {
    SingleContactModel m;
    m.ContactSlope = p[ContactSlopeIndex];
    m.FreeSlope = p[FreeSlopeIndex];
    m.BreakLow = p[BreakLowIndex];
    m.BreakHigh = p[BreakHighIndex];
    m.LevelLow = p[LevelLowIndex];
    m.LevelHigh = p[LevelHighIndex];
    return m;
}

std::array<float, 7> IndexedParameters(const SingleContactModel& m) {
    std::array<float, 7> p{};
    p[ContactSlopeIndex] = m.ContactSlope;
    p[FreeSlopeIndex] = m.FreeSlope;
    p[BreakLowIndex] = m.BreakLow;
    p[BreakHighIndex] = m.BreakHigh;
    p[LevelLowIndex] = m.LevelLow;
    p[LevelHighIndex] = m.LevelHigh;
    return p;
}

float ContactModelValue(const SingleContactModel& m, float x) {
    return ContactModelValue(IndexedParameters(m).data(), x);
}

double ContactModelAt(const ContactModelFit& m, double x) {
    const double s = m.Mirrored ? -1 : 1;
    const double t = s * x, low = s * m.BreakLow, high = s * m.BreakHigh;
    if (t < low) return m.LevelLow + (t - low) * s * m.ContactSlope;
    if (t > high) return m.LevelHigh + (t - high) * s * m.FreeSlope;
    if (high == low) return m.LevelLow;
    return m.LevelLow + (m.LevelHigh - m.LevelLow) * ((t - low) / (high - low));
}

float ContactObjective::operator()(const Vector& p) const {
    const float d = static_cast<float>(static_cast<double>(p[4]) - p[3]);
    if (d == 0) {
        degenerate_ = true;
        return 0;
    }
    const float g = static_cast<float>((static_cast<double>(p[6]) - p[5]) / d);
    const double p1 = p[1], p2 = p[2], p3 = p[3], p4 = p[4], p5 = p[5], p6 = p[6];
    const std::size_t n = std::min(x_.size(), y_.size());
    float sum = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const float x = x_[i];
        const double y = y_[i];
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
