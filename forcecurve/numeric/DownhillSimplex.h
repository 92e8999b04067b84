// The downhill simplex minimiser of Nelder and Mead on index-offset arrays: n + 1 vertices in the
// rows 1..n+1 of a matrix over columns 1..n, their objective values in a vector over 1..n+1.
// All arithmetic is single precision: each expression is formed in double and rounded to float
// where it is stored, step by step.
#pragma once

#include <cmath>

#include "numeric/OffsetArrays.h"

namespace quorvex::numeric {

// A try stops once its counted evaluations reach this.
constexpr int MaxEvaluations = 5000;

namespace detail {

// psum[j] = sum of p[i][j] over the vertices i = 1..n+1, in vertex order. The simplex does its
// arithmetic in single precision (only rtol is formed in double), so the running sum is a float
// rounded after every addition, and the order of the vertices matters.
inline void ColumnSums(const Matrix& p, const Vector& psum, int n) {
    for (int j = 1; j <= n; ++j) {
        float sum = 0;
        for (int i = 1; i <= n + 1; ++i)
            sum = static_cast<float>(static_cast<double>(sum) + p[i][j]);
        psum[j] = sum;
    }
}

// The best (lo), worst (hi) and second-worst (nhi) of the n + 1 values. Among equal lowest
// values the last one is best.
inline void RankVertices(const Vector& y, int n, int& lo, int& hi, int& nhi) {
    lo = 1;
    if (y[1] > y[2]) {
        hi = 1;
        nhi = 2;
    } else {
        hi = 2;
        nhi = 1;
    }
    for (int i = 1; i <= n + 1; ++i) {
        if (y[i] <= y[lo]) lo = i;
        if (y[i] > y[hi]) {
            nhi = hi;
            hi = i;
        } else if (y[i] > y[nhi] && i != hi) {
            nhi = i;
        }
    }
}

} // namespace detail

// Moves the worst vertex hi through the opposite face by the factor fac (-1 reflects, 2 expands,
// 0.5 contracts) and keeps the trial point when it is better. Returns the value at the trial
// point. The trial point lives in a scratch vector allocated and released here.
template <typename Objective>
float SimplexTrial(const Matrix& p, const Vector& y, const Vector& psum, int n, Objective& f,
                   int hi, float fac) {
    const float fac1 = static_cast<float>((1.0 - fac) / n);
    const float fac2 = static_cast<float>(static_cast<double>(fac1) - fac);
    Vector trial = vector(1, n);
    for (int j = 1; j <= n; ++j)
        trial[j] = static_cast<float>(static_cast<double>(psum[j]) * fac1 -
                                      static_cast<double>(p[hi][j]) * fac2);
    const float value = f(trial);
    if (value < y[hi]) {
        y[hi] = value;
        for (int j = 1; j <= n; ++j) {
            psum[j] = static_cast<float>(psum[j] + (static_cast<double>(trial[j]) - p[hi][j]));
            p[hi][j] = trial[j];
        }
    }
    release_vector(trial, 1, n);
    return value;
}

// Minimises f from the simplex p with values y. On convergence (the fractional spread of the
// values below ftol) the best vertex is swapped into row 1 and true is returned. When count
// reaches MaxEvaluations first it returns false at once, leaving the vertices where they are.
// count is set to 0 at the start and counts reflections, expansions and contractions (2 per
// step, 1 when the reflection alone was kept) and the n evaluations of a shrink.
template <typename Objective>
bool DownhillSimplex(const Matrix& p, const Vector& y, int n, float ftol, Objective& f,
                     int& count) {
    Vector psum = vector(1, n);
    count = 0;
    detail::ColumnSums(p, psum, n);
    for (;;) {
        int lo, hi, nhi;
        detail::RankVertices(y, n, lo, hi, nhi);
        const double yhi = y[hi], ylo = y[lo];
        const float rtol = static_cast<float>(2.0 * std::fabs(yhi - ylo) /
                                              (std::fabs(yhi) + std::fabs(ylo) + 1e-10));
        if (rtol < ftol) {
            const float t = y[1];
            y[1] = y[lo];
            y[lo] = t;
            for (int j = 1; j <= n; ++j) {
                const float s = p[1][j];
                p[1][j] = p[lo][j];
                p[lo][j] = s;
            }
            release_vector(psum, 1, n);
            return true;
        }
        if (count >= MaxEvaluations) {
            release_vector(psum, 1, n);
            return false;
        }
        count += 2;
        float v = SimplexTrial(p, y, psum, n, f, hi, -1.0f);
        if (v <= y[lo]) {
            SimplexTrial(p, y, psum, n, f, hi, 2.0f);
        } else if (v >= y[nhi]) {
            const float saved = y[hi];
            v = SimplexTrial(p, y, psum, n, f, hi, 0.5f);
            if (v >= saved) {
                for (int i = 1; i <= n + 1; ++i) {
                    if (i == lo) continue;
                    for (int j = 1; j <= n; ++j) {
                        const float mid =
                            static_cast<float>(0.5 * (static_cast<double>(p[i][j]) + p[lo][j]));
                        p[i][j] = mid;
                        psum[j] = mid;
                    }
                    y[i] = f(psum);
                }
                count += n;
                detail::ColumnSums(p, psum, n);
            }
        } else {
            count -= 1;
        }
    }
}

} // namespace quorvex::numeric
