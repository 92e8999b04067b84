#include "numeric/SimplexStart.h"

#include "numeric/ContactModel.h"

#include <algorithm>
#include <cmath>

namespace quorvex::numeric {

namespace {

// Slope between two points, formed in double and stored as single.
float Slope(const float* r, const float* d, int to, int from) {
    return static_cast<float>((static_cast<double>(r[to]) - r[from]) /
                              (static_cast<double>(d[to]) - d[from]));
}

} // namespace

bool SimplexEstimates(std::span<const float> x, std::span<const float> y, int m, float* estimate) {
    const int n = static_cast<int>(std::min(x.size(), y.size()));
    if (n < 10 || m < 1 || m + 3 > n - 1) return false;
    const float* D = x.data();
    const float* R = y.data();
    float e[7] = {};
    e[ContactSlopeIndex] = Slope(R, D, m, 0);
    e[FreeSlopeIndex] = Slope(R, D, n - 1, n - 10);
    e[BreakLowIndex] = D[m];
    e[BreakHighIndex] = D[m + 3];
    e[LevelLowIndex] = R[m];
    e[LevelHighIndex] = static_cast<float>(
        (static_cast<double>(D[m + 3]) - D[n - 1]) * e[FreeSlopeIndex] + R[n - 1]);
    for (int k = ContactSlopeIndex; k <= LevelHighIndex; ++k) {
        if (!std::isfinite(e[k])) return false;
    }
    for (int k = ContactSlopeIndex; k <= LevelHighIndex; ++k) estimate[k] = e[k];
    return true;
}

} // namespace quorvex::numeric
