// The starting simplex of the contact-model fit: the initial estimates taken from the curve and
// the seven vertices of a try built around row 1 with that try's step sizes.
#pragma once

#include "numeric/OffsetArrays.h"

#include <span>

namespace quorvex::numeric {

// Step sizes of the three tries (rows 1..3 of the step table), one column per parameter.
inline constexpr float SimplexSteps[3][6] = {
    {0.05f, 0.05001f, 1.0001f, 1.0001f, 1.00015f, 1.00015f},
    {0.01f, 0.01001f, 0.10001f, 0.10001f, 0.100015f, 0.100015f},
    {0.1f, 0.1001f, 1.0001f, 1.0001f, 1.00015f, 1.00015f},
};

// Initial estimates into estimate[1..6] from the n points (x[i], y[i]) whose first smallest y is
// at m: the contact line from
// point 0 to the minimum, the free slope of the last ten points, the break points at m and m + 3,
// LevelLow = Retreat[m], LevelHigh on the baseline through the last point. Returns false, and
// leaves estimate alone, when the curve cannot give them: fewer than 10 points, the minimum at
// point 0 or in the last three points, or an estimate that is not finite (a zero-length contact
// line or baseline).
bool SimplexEstimates(std::span<const float> x, std::span<const float> y, int m, float* estimate);

// Builds the seven vertices of try t (1..3) around row 1 of p: vertex 1 is row 1 itself, vertex
// k + 1 row 1 moved by step[t][k] along parameter k. Each vertex is copied into point and its
// objective value stored in y.
template <typename Objective>
void BuildSimplex(const Matrix& p, const Vector& y, const Vector& point, const Matrix& step, int t,
                  Objective& f) {
    for (int j = 1; j <= 7; ++j) {
        for (int k = 1; k <= 6; ++k) {
            p[j][k] = j == k + 1 ? static_cast<float>(static_cast<double>(p[1][k]) + step[t][k])
                                 : p[1][k];
            point[k] = p[j][k];
        }
        y[j] = f(point);
    }
}

} // namespace quorvex::numeric
