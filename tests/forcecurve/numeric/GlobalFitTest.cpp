#include "numeric/GlobalFit.h"
#include "MeasuredTrace.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iostream>
#include <limits>
#include <numeric>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "curve/Ranging.h"
#include "fits/Fits.h"
#include "formats/CurveFile.h"
#include "formats/CurveReader.h"

using namespace quorvex;
using numeric::GlobalFit;
using numeric::GlobalFitResult;

namespace {

constexpr double Inf = std::numeric_limits<double>::infinity();

struct Trace {
    std::vector<double> x, y;
};

// The true model along the trace coordinate t (t rises away from the first point): contact line
// of slope `contact` down to (low, levelLow), straight to (high, levelHigh), then the baseline.
struct TrueModel {
    double Contact, Free, Low, High, LevelLow, LevelHigh;
    double operator()(double t) const {
        if (t < Low) return LevelLow + (t - Low) * Contact;
        if (t > High) return LevelHigh + (t - High) * Free;
        return LevelLow + (LevelHigh - LevelLow) * (t - Low) / (High - Low);
    }
};

// Deterministic uniform noise in [-1, 1).
struct Noise {
    std::uint64_t state;
    double operator()() {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<double>(state >> 11) / static_cast<double>(1ull << 52) - 1;
    }
};

// n points spaced `spacing` apart from t = 0 along the trace; x = direction * t + offset.
Trace Generate(const TrueModel& model, int n, double spacing, double noise, std::uint64_t seed,
               int direction = 1, double offset = 0) {
    Trace tr;
    Noise u{seed};
    for (int k = 0; k < n; ++k) {
        const double t = k * spacing;
        tr.x.push_back(direction * t + offset);
        tr.y.push_back(model(t) + noise * u());
    }
    return tr;
}

// ---- An independent reference: every pair of point intervals, sampled densely, each sample
// solved by Gaussian elimination of the 4 x 4 normal equations built point by point. ----

struct RefFit {
    bool Ok = false;
    double Residual = Inf;
    bool OnBound = false; // the optimum holds contact slope = 0 or LevelHigh = LevelLow
};

// Least squares over k columns by Gaussian elimination of the normal equations.
bool SolveNormal(const std::vector<std::array<double, 4>>& rows, const std::vector<double>& y,
                 std::size_t k, std::array<double, 4>& theta) {
    double N[4][5] = {};
    for (std::size_t r = 0; r < rows.size(); ++r)
        for (std::size_t p = 0; p < k; ++p) {
            for (std::size_t q = 0; q < k; ++q) N[p][q] += rows[r][p] * rows[r][q];
            N[p][k] += rows[r][p] * y[r];
        }
    for (std::size_t c = 0; c < k; ++c) {
        std::size_t p = c;
        for (std::size_t r = c + 1; r < k; ++r)
            if (std::abs(N[r][c]) > std::abs(N[p][c])) p = r;
        if (std::abs(N[p][c]) < 1e-300) return false;
        for (std::size_t q = 0; q <= k; ++q) std::swap(N[c][q], N[p][q]);
        for (std::size_t r = c + 1; r < k; ++r) {
            const double f = N[r][c] / N[c][c];
            for (std::size_t q = c; q <= k; ++q) N[r][q] -= f * N[c][q];
        }
    }
    theta = {};
    for (std::size_t c = k; c-- > 0;) {
        double v = N[c][k];
        for (std::size_t q = c + 1; q < k; ++q) v -= N[c][q] * theta[q];
        theta[c] = v / N[c][c];
    }
    return true;
}

// The best linear parameters for break points a <= b along t (points sorted by t and split by
// rank: 0..i contact, i+1..j middle, the rest free) within the closed bounds contact slope <= 0,
// LevelHigh >= LevelLow: the best of the four problems with bounds held as equalities.
RefFit ReferenceAt(const std::vector<double>& t, const std::vector<double>& y, std::size_t i,
                   std::size_t j, double a, double b) {
    const std::size_t m = t.size();
    if (j > i && !(b > a)) return {};
    // Coincident break points at a point give that point LevelLow: a discontinuous model.
    if (a == b && (a == t[i] || a == t[i + 1])) return {};
    // Full rows over (LevelLow, LevelHigh, contact slope, free slope).
    std::vector<std::array<double, 4>> full(m);
    for (std::size_t k = 0; k < m; ++k) {
        if (k <= i)
            full[k] = {1, 0, t[k] - a, 0};
        else if (k <= j) {
            const double w = (t[k] - a) / (b - a);
            full[k] = {1 - w, w, 0, 0};
        } else {
            full[k] = {0, 1, 0, t[k] - b};
        }
    }
    RefFit best;
    for (int flat = 0; flat < 2; ++flat)
        for (int oneLevel = 0; oneLevel < 2; ++oneLevel) {
            std::vector<std::array<double, 4>> rows(m);
            std::size_t k = 0;
            for (std::size_t p = 0; p < m; ++p) {
                const auto& r = full[p];
                k = 0;
                if (oneLevel) {
                    rows[p][k++] = r[0] + r[1];
                } else {
                    rows[p][k++] = r[0];
                    rows[p][k++] = r[1];
                }
                if (!flat) rows[p][k++] = r[2];
                rows[p][k++] = r[3];
            }
            std::array<double, 4> phi;
            if (!SolveNormal(rows, y, k, phi)) continue;
            std::size_t q = 0;
            const double ll = phi[q++], lh = oneLevel ? ll : phi[q++];
            const double cs = flat ? 0 : phi[q++];
            const double fs = phi[q];
            if (cs > 0 || lh < ll) continue;
            double sum = 0;
            for (std::size_t k = 0; k < m; ++k) {
                const auto& r = full[k];
                const double e = y[k] - (r[0] * ll + r[1] * lh + r[2] * cs + r[3] * fs);
                sum += e * e;
            }
            if (sum < best.Residual) best = {true, sum, flat || oneLevel || cs == 0 || lh == ll};
        }
    return best;
}

// The best residual over every pair of intervals (the trace has no saturated run and a rising
// displacement times `direction`).
RefFit ExhaustiveSearch(const Trace& tr, int direction) {
    std::vector<std::size_t> order(tr.x.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](std::size_t p, std::size_t q) {
        return direction * tr.x[p] < direction * tr.x[q];
    });
    std::vector<double> t, y;
    for (std::size_t k : order) {
        t.push_back(direction * tr.x[k]);
        y.push_back(tr.y[k]);
    }
    const std::size_t m = t.size();
    const std::size_t firstRank =
        static_cast<std::size_t>(std::find(order.begin(), order.end(), 0) - order.begin());
    RefFit best;
    for (std::size_t i = std::max<std::size_t>(1, firstRank); i + 3 <= m; ++i) {
        for (std::size_t j = i; j + 3 <= m; ++j) {
            const double a0 = t[i], a1 = t[i + 1], b0 = t[j], b1 = t[j + 1];
            constexpr int G = 21;
            double bestHere = Inf, ba = 0, bb = 0;
            bool onBound = false;
            for (int u = 0; u < G; ++u)
                for (int v = 0; v < G; ++v) {
                    const double a = a0 + (a1 - a0) * u / (G - 1), b = b0 + (b1 - b0) * v / (G - 1);
                    if (a > b) continue;
                    const RefFit f = ReferenceAt(t, y, i, j, a, b);
                    if (f.Ok && f.Residual < bestHere) {
                        bestHere = f.Residual;
                        onBound = f.OnBound;
                        ba = a;
                        bb = b;
                    }
                }
            if (!std::isfinite(bestHere)) continue;
            // Compass search from the best sample, within the two intervals.
            double da = (a1 - a0) / (G - 1), db = (b1 - b0) / (G - 1);
            for (int it = 0; it < 4000 && (da > 1e-14 || db > 1e-14); ++it) {
                bool moved = false;
                const double cand[4][2] = {{std::min(ba + da, a1), bb},
                                           {std::max(ba - da, a0), bb},
                                           {ba, std::min(bb + db, b1)},
                                           {ba, std::max(bb - db, b0)}};
                for (const auto& c : cand) {
                    if (c[0] > c[1]) continue;
                    const RefFit f = ReferenceAt(t, y, i, j, c[0], c[1]);
                    if (f.Ok && f.Residual < bestHere) {
                        bestHere = f.Residual;
                        onBound = f.OnBound;
                        ba = c[0];
                        bb = c[1];
                        moved = true;
                    }
                }
                if (!moved) {
                    da /= 2;
                    db /= 2;
                }
            }
            if (bestHere < best.Residual) best = {true, bestHere, onBound};
        }
    }
    return best;
}

// The sum of squared residuals of the fit's model, formed here from its parameters.
double ModelResidual(const GlobalFitResult& fit, const Trace& tr) {
    double sum = 0;
    for (std::size_t k = 0; k < tr.x.size(); ++k) {
        if (k >= fit.SaturatedBegin && k < fit.SaturatedEnd) continue;
        const double r = tr.y[k] - numeric::GlobalModelValue(fit, tr.x[k]);
        sum += r * r;
    }
    return sum;
}

TEST(GlobalFit, MatchesAnExhaustiveSearchOnSmallCurves) {
    // Clean and noisy small curves, rising and falling displacement, a jittered displacement,
    // and pure noise: the same optimum (or the same refusal) as the exhaustive search.
    const TrueModel step{-0.5, 0.02, 6, 8, -3, 1};
    const TrueModel wide{-0.3, -0.01, 3, 9, -2, 0.5};
    int compared = 0, onBound = 0;
    for (std::uint64_t seed = 1; seed <= 12; ++seed) {
        for (int direction : {1, -1}) {
            const TrueModel& model = seed % 2 ? step : wide;
            const int n = 8 + static_cast<int>(seed % 7);
            const double noise = seed % 3 == 0 ? 2.0 : 0.05 * static_cast<double>(seed % 4);
            Trace tr = Generate(model, n, 1.0, noise, seed, direction, 100);
            if (seed % 5 == 0) {
                Noise jitter{seed + 99};
                for (double& v : tr.x) v += 0.3 * jitter();
            }
            const GlobalFitResult fit = GlobalFit(tr.x, tr.y);
            const RefFit ref = ExhaustiveSearch(tr, numeric::TraceDirection(tr.x));
            const double reference = ref.Residual;
            SCOPED_TRACE("seed " + std::to_string(seed) + " direction " +
                         std::to_string(direction));
            // Refused exactly where the best fit within the closed bounds lies on a bound.
            ASSERT_EQ(fit.Ok, ref.Ok && !ref.OnBound) << fit.Reason;
            if (ref.OnBound) ++onBound;
            if (!fit.Ok) continue;
            ++compared;
            // Relative to the optimum, or to the trace's own spread where the fit is exact.
            double spread = 0, mean = std::accumulate(tr.y.begin(), tr.y.end(), 0.0) / n;
            for (double v : tr.y) spread += (v - mean) * (v - mean);
            EXPECT_NEAR(fit.Objective, reference, 1e-9 * reference + 1e-15 * spread);
            EXPECT_DOUBLE_EQ(fit.Objective, ModelResidual(fit, tr));
            EXPECT_EQ(fit.Mirrored, direction < 0);
            EXPECT_LT(fit.Sensitivity, 0);
            EXPECT_GT(fit.LevelHigh, fit.LevelLow);
            EXPECT_GE(fit.StepWidth, 0);
        }
    }
    EXPECT_GE(compared, 16);
    EXPECT_GE(onBound, 1); // pure noise: no step within the bounds
}

// A curve the model describes badly: pure noise, or a contact line into a broad adhesion well that
// recovers smoothly, without a step, to the baseline.
// An exhaustive reference at 48 points takes minutes in an unoptimised, instrumented build; the
// sanitizer stage compares at the smaller sizes and the ordinary build at every size.
#if defined(__SANITIZE_ADDRESS__) || !defined(__OPTIMIZE__)
constexpr int LargestExhaustiveSize = 24;
#else
constexpr int LargestExhaustiveSize = 48;
#endif

Trace BadCurve(bool well, int n, std::uint64_t seed) {
    Trace tr;
    Noise u{seed};
    for (int k = 0; k < n; ++k) {
        const double t = 10.0 * k / n;
        const double model = t < 3 ? -10 - 2 * (t - 3) : -10 + 12 * (1 - std::exp(-(t - 3) / 2));
        tr.x.push_back(t);
        tr.y.push_back(well ? model + 0.05 * u() : u());
    }
    return tr;
}

TEST(GlobalFit, MatchesAnExhaustiveSearchOnCurvesTheModelDescribesBadly) {
    // Where bounds prune poorly: small sizes, and sizes at which the search also bounds blocks
    // by the continuous model itself.
    for (bool well : {false, true})
        for (int n : {9, 12, 16, 48})
            for (std::uint64_t seed : {3u, 7u}) {
                if (n > LargestExhaustiveSize) continue;
                SCOPED_TRACE(std::string(well ? "well" : "noise") + " n " + std::to_string(n) +
                             " seed " + std::to_string(seed));
                const Trace tr = BadCurve(well, n, seed);
                const GlobalFitResult fit = GlobalFit(tr.x, tr.y);
                const RefFit ref = ExhaustiveSearch(tr, 1);
                ASSERT_EQ(fit.Ok, ref.Ok && !ref.OnBound) << fit.Reason;
                if (!fit.Ok) {
                    EXPECT_EQ(fit.Reason.find("work bound"), std::string::npos) << fit.Reason;
                    continue;
                }
                EXPECT_NEAR(fit.Objective, ref.Residual, 1e-9 * ref.Residual);
                EXPECT_DOUBLE_EQ(fit.Objective, ModelResidual(fit, tr));
            }
}

TEST(GlobalFit, MatchesAnExhaustiveSearchOnNoiseWithNearlyCoincidentBreaks) {
    // On noise the search probes pairs with a single middle point and break points closing in on
    // it from both sides (the middle segment nearly vertical through that point): the segment's
    // sums must stay exact however narrow it is, or such a pair scores far below its true
    // residual and the search settles above the optimum.
    for (int n : {9, 12, 16, 24, 48})
        for (std::uint64_t seed = 1; seed <= 9; ++seed) {
            if (n > LargestExhaustiveSize) continue;
            SCOPED_TRACE("n " + std::to_string(n) + " seed " + std::to_string(seed));
            const Trace tr = BadCurve(false, n, seed);
            const GlobalFitResult fit = GlobalFit(tr.x, tr.y);
            const RefFit ref = ExhaustiveSearch(tr, 1);
            ASSERT_EQ(fit.Ok, ref.Ok && !ref.OnBound) << fit.Reason;
            if (!fit.Ok) continue;
            EXPECT_NEAR(fit.Objective, ref.Residual, 1e-9 * ref.Residual);
            EXPECT_DOUBLE_EQ(fit.Objective, ModelResidual(fit, tr));
            EXPECT_LT(fit.Sensitivity, 0);
            EXPECT_GT(fit.LevelHigh, fit.LevelLow);
        }
}

TEST(GlobalFit, RefusesPureNoiseAtItsWorkBoundAlwaysTheSameWay) {
    // 20,000 points of noise: near-optimal pairs everywhere, so the search stops at its fixed
    // work bound and refuses, whatever the machine; a clean curve as long is fitted.
    const Trace noise = BadCurve(false, 20000, 5);
    const GlobalFitResult a = GlobalFit(noise.x, noise.y), b = GlobalFit(noise.x, noise.y);
    EXPECT_FALSE(a.Ok);
    EXPECT_NE(a.Reason.find("did not converge within its work bound"), std::string::npos)
        << a.Reason;
    EXPECT_EQ(a.Reason, b.Reason);
    EXPECT_EQ(a.Objective, 0);
    const Trace well = BadCurve(true, 20000, 5);
    const GlobalFitResult w = GlobalFit(well.x, well.y);
    EXPECT_EQ(w.Reason.find("work bound"), std::string::npos) << w.Reason;
    const TrueModel model{-0.02, 0.001, 803, 847, -10, 2};
    const Trace clean = Generate(model, 20000, 0.128, 0.5, 9);
    const GlobalFitResult c = GlobalFit(clean.x, clean.y);
    ASSERT_TRUE(c.Ok) << c.Reason;
    EXPECT_NEAR(c.BreakLow, 803, 3);
}

TEST(GlobalFit, RecoversKnownParametersFromNoisyCurves) {
    // Contact line down to the pull-off at 803 A, the step up to the baseline at 847 A.
    const TrueModel model{-0.02, 0.001, 803, 847, -10, 2};
    struct Case {
        const char* name;
        int n;
        double spacing;
        int direction;
    };
    for (const Case& c :
         {Case{"256 points rising", 256, 10, 1}, Case{"256 points falling", 256, 10, -1},
          Case{"5000 points rising", 5000, 0.5, 1}, Case{"5000 points falling", 5000, 0.5, -1}}) {
        SCOPED_TRACE(c.name);
        const Trace tr = Generate(model, c.n, c.spacing, 0.05, 7, c.direction, 14000);
        const GlobalFitResult fit = GlobalFit(tr.x, tr.y);
        ASSERT_TRUE(fit.Ok) << fit.Reason;
        EXPECT_EQ(fit.Mirrored, c.direction < 0);
        const double s = c.direction;
        EXPECT_NEAR(fit.Sensitivity, -0.02, 2e-4);
        EXPECT_NEAR(fit.ContactSlope, s * -0.02, 2e-4);
        EXPECT_NEAR(fit.FreeSlope, s * 0.001, 2e-4);
        EXPECT_NEAR(fit.BreakLow, s * 803 + 14000, 3);
        EXPECT_NEAR(fit.BreakHigh, s * 847 + 14000, 3);
        EXPECT_NEAR(fit.LevelLow, -10, 0.1);
        EXPECT_NEAR(fit.LevelHigh, 2, 0.1);
        EXPECT_NEAR(fit.StepWidth, 44, 5);
        // 0.1 x 0.06 x 12 / 0.02 = 3.6 nN.
        EXPECT_NEAR(numeric::GlobalPullOffForce(fit, 0.06), 3.6, 0.05);
        // The break indices bracket the step in trace order.
        EXPECT_LE(fit.ContactLast, fit.FreeFirst);
        EXPECT_NEAR(static_cast<double>(fit.ContactLast) * c.spacing, 803, 3 * c.spacing + 3);
        EXPECT_NEAR(static_cast<double>(fit.FreeFirst) * c.spacing, 847, 3 * c.spacing + 3);
        EXPECT_EQ(fit.FittedPoints, static_cast<std::size_t>(c.n));
    }
}

TEST(GlobalFit, LeavesASaturatedContactStretchOutOfTheFit) {
    // The detector clips the contact stretch at 12: the first points are all exactly 12.
    const TrueModel model{-0.04, 0.001, 803, 847, -10, 2};
    for (int direction : {1, -1}) {
        SCOPED_TRACE(direction);
        Trace tr = Generate(model, 256, 10, 0.05, 11, direction);
        std::size_t clipped = 0;
        for (double& v : tr.y)
            if (v >= 12) {
                v = 12;
                ++clipped;
            }
        ASSERT_GT(clipped, 20u);
        const numeric::PointRange run = numeric::SaturatedRun(tr.y);
        EXPECT_EQ(run.Begin, 0u);
        EXPECT_EQ(run.End, clipped);
        const GlobalFitResult fit = GlobalFit(tr.x, tr.y);
        ASSERT_TRUE(fit.Ok) << fit.Reason;
        EXPECT_EQ(fit.SaturatedBegin, 0u);
        EXPECT_EQ(fit.SaturatedEnd, clipped);
        EXPECT_EQ(fit.FittedPoints, 256 - clipped);
        EXPECT_NEAR(fit.Sensitivity, -0.04, 3e-4);
        EXPECT_NEAR(numeric::GlobalPullOffForce(fit, 0.06), 1.8, 0.04);
        EXPECT_NEAR(std::abs(fit.BreakLow), 803, 5);
        EXPECT_DOUBLE_EQ(fit.Objective, ModelResidual(fit, tr));
    }
}

TEST(GlobalFit, RefusesWithTheReason) {
    struct Case {
        const char* name;
        Trace trace;
        const char* reason;
    };
    const TrueModel model{-0.5, 0.02, 2, 3, -3, 1};
    Trace five = Generate(model, 5, 1, 0, 1);
    Trace nan = Generate(model, 20, 1, 0.01, 1);
    nan.y[7] = std::nan("");
    Trace unequal = Generate(model, 20, 1, 0.01, 1);
    unequal.y.pop_back();
    Trace still = Generate(model, 20, 0, 0.01, 1);
    Trace rising; // a straight line rising along the trace: no falling contact, no step
    for (int k = 0; k < 30; ++k) {
        rising.x.push_back(k);
        rising.y.push_back(0.5 * k);
    }
    // Saturation leaves five points to fit.
    Trace clipped = Generate(model, 12, 1, 0, 1);
    for (int k = 0; k < 7; ++k) clipped.y[k] = 100;
    const Case cases[] = {
        {"five points", five, "too short for three segments"},
        {"saturated down to five points", clipped, "too short for three segments"},
        {"empty", Trace{}, "too short for three segments"},
        {"not a number", nan, "not a finite number at point 7"},
        {"unequal spans", unequal, "differ in length"},
        {"displacement standing still", still, "does not advance"},
        {"rising line", rising, "no fit within the bounds"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const GlobalFitResult fit = GlobalFit(c.trace.x, c.trace.y);
        EXPECT_FALSE(fit.Ok);
        EXPECT_NE(fit.Reason.find(c.reason), std::string::npos) << fit.Reason;
        EXPECT_EQ(fit.Objective, 0);
        EXPECT_EQ(fit.Sensitivity, 0);
        EXPECT_EQ(numeric::GlobalPullOffForce(fit, 0.06), 0);
        EXPECT_EQ(numeric::GlobalModelValue(fit, 1.0), 0);
    }
    // Six points are enough.
    const GlobalFitResult six =
        GlobalFit(Generate(model, 6, 1, 0.01, 3).x, Generate(model, 6, 1, 0.01, 3).y);
    EXPECT_TRUE(six.Ok) << six.Reason;
}

TEST(GlobalFit, IsDeterministicAndIndependentOfTheDisplacementOrigin) {
    const TrueModel model{-0.02, 0.001, 803, 847, -10, 2};
    const Trace tr = Generate(model, 400, 5, 0.1, 5);
    const GlobalFitResult a = GlobalFit(tr.x, tr.y), b = GlobalFit(tr.x, tr.y);
    ASSERT_TRUE(a.Ok);
    EXPECT_EQ(a.Objective, b.Objective);
    EXPECT_EQ(a.BreakLow, b.BreakLow);
    EXPECT_EQ(a.ContactLast, b.ContactLast);
    Trace shifted = tr;
    for (double& v : shifted.x) v += 1e5;
    const GlobalFitResult c = GlobalFit(shifted.x, shifted.y);
    ASSERT_TRUE(c.Ok);
    EXPECT_NEAR(c.Objective, a.Objective, 1e-6 * a.Objective);
    EXPECT_NEAR(c.BreakLow - 1e5, a.BreakLow, 1e-3);
    EXPECT_EQ(c.ContactLast, a.ContactLast);
}

TEST(GlobalFit, ModelValueIsContinuousAndMirrored) {
    GlobalFitResult fit;
    fit.Ok = true;
    fit.Mirrored = true;
    fit.BreakLow = 10; // contact above x = 10
    fit.BreakHigh = 6;
    fit.LevelLow = -4;
    fit.LevelHigh = 2;
    fit.ContactSlope = 0.5; // along the trace: -0.5
    fit.FreeSlope = -0.1;
    EXPECT_DOUBLE_EQ(numeric::GlobalModelValue(fit, 12), -3);
    EXPECT_DOUBLE_EQ(numeric::GlobalModelValue(fit, 10), -4);
    EXPECT_DOUBLE_EQ(numeric::GlobalModelValue(fit, 8), -1);
    EXPECT_DOUBLE_EQ(numeric::GlobalModelValue(fit, 6), 2);
    EXPECT_DOUBLE_EQ(numeric::GlobalModelValue(fit, 4), 2.2);
}

// ---- Never worse than the simplex where the simplex's own result lies within the bounds. ----

// The simplex's model in double over the points the global fit sums, or Inf when the simplex's
// result breaks one of the global fit's bounds.
double SimplexResidualWithinBounds(const FitResult& r, const Trace& tr,
                                   const GlobalFitResult& global) {
    const auto p = numeric::IndexedParameters(r.ContactModel);
    const double cs = p[ContactSlope], fs = p[FreeSlope], lo = p[BreakLow], hi = p[BreakHigh],
                 ll = p[LevelLow], lh = p[LevelHigh];
    if (r.FitFailed || numeric::TraceDirection(tr.x) != 1) return Inf;
    if (!(cs < 0) || !(lh > ll) || !(lo < hi) || !(tr.x[0] < lo)) return Inf;
    int contact = 0, free = 0;
    double sum = 0;
    for (std::size_t k = 0; k < tr.x.size(); ++k) {
        const double x = tr.x[k];
        const bool saturated = k >= global.SaturatedBegin && k < global.SaturatedEnd;
        if (saturated) {
            if (!(x < lo)) return Inf;
            continue;
        }
        double model;
        if (x < lo) {
            model = ll + (x - lo) * cs;
            ++contact;
        } else if (x > hi) {
            model = lh + (x - hi) * fs;
            ++free;
        } else {
            model = ll + (lh - ll) * (x - lo) / (hi - lo);
        }
        sum += (tr.y[k] - model) * (tr.y[k] - model);
    }
    if (contact < 2 || free < 2) return Inf;
    return sum;
}

Trace TraceOf(const ForceCurve& c) {
    Trace tr;
    for (int k = 0; k < c.PointCount; ++k) {
        tr.x.push_back(c.Displacement[k]);
        tr.y.push_back(c.Retreat[k]);
    }
    return tr;
}

ForceCurve CurveOf(const Trace& tr) {
    ForceCurve c;
    c.Resize(static_cast<int>(tr.x.size()));
    for (int k = 0; k < c.PointCount; ++k) {
        c.Displacement[k] = static_cast<float>(tr.x[k]);
        c.Retreat[k] = static_cast<float>(tr.y[k]);
    }
    RangeCurve(c);
    c.Loaded = true;
    return c;
}

struct Comparison {
    int Compared = 0;
};

// Fits a curve both ways; returns whether the simplex's result was within the bounds.
bool CompareWithSimplex(const ForceCurve& curve, const std::string& name) {
    SCOPED_TRACE(name);
    // The global fit works on the values as the simplex sees them (single precision).
    const Trace tr = TraceOf(curve);
    FitResult result;
    SimplexFit(curve, DefaultSpringConstant, result);
    const GlobalFitResult global = GlobalFit(tr.x, tr.y);
    const double simplex = SimplexResidualWithinBounds(result, tr, global);
    if (!std::isfinite(simplex)) return false;
    EXPECT_TRUE(global.Ok) << global.Reason;
    if (global.Ok) {
        EXPECT_LE(global.Objective, simplex * (1 + 1e-9) + 1e-300);
    }
    return true;
}

std::vector<std::filesystem::path> FilesIn(const std::string& folder) {
    std::vector<std::filesystem::path> files;
    if (!std::filesystem::is_directory(folder)) return files;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        if (e.is_regular_file()) files.push_back(e.path());
    std::sort(files.begin(), files.end());
    return files;
}

TEST(GlobalFit, NeverAboveTheSimplexOnTheExamplesAndTheFuzzCorpus) {
    int compared = 0, read = 0;
    for (const std::string& folder : {std::string(EXAMPLE_CURVES), std::string(FUZZ_CORPUS)}) {
        for (const auto& file : FilesIn(folder)) {
            ForceCurve curve;
            if (ReadCurveFile(file.string(), curve).Outcome != ReadOutcome::Read) continue;
            RangeCurve(curve);
            curve.Loaded = true;
            ++read;
            compared += CompareWithSimplex(curve, file.filename().string());
        }
    }
    EXPECT_GE(read, 9);
    EXPECT_GE(compared, 8); // the nine examples, less any whose simplex leaves the bounds
}

TEST(GlobalFit, NeverAboveTheSimplexOnGeneratedCurves) {
    int compared = 0;
    for (std::uint64_t seed = 1; seed <= 40; ++seed) {
        Noise u{seed};
        const double low = 400 + 300 * (u() + 1);
        const TrueModel model{-0.01 - 0.02 * (u() + 1),  0.002 * u(),   low,
                              low + 20 + 40 * (u() + 1), -10 + 3 * u(), 2 + u()};
        const int n = 40 + static_cast<int>(seed * 5 % 217);
        const Trace tr = Generate(model, n, 1500.0 / n, 0.05 + 0.3 * (u() + 1), seed);
        compared += CompareWithSimplex(CurveOf(tr), "seed " + std::to_string(seed));
    }
    EXPECT_GE(compared, 20);
}

// Every force-distance curve of the shared samples, read through the program's own path (the
// file's format detected, its curves mapped into the analysis record), with the calibration the
// samples' README gives where a file lacks it (a file without any, whose force cannot be made a
// deflection, is fitted in its own unit: the objectives compare all the same). A curve that cannot
// be analysed (the creep-compliance experiment, the approach-only wave) is refused by the readers
// and left out.
struct SampleFile {
    std::string Name;
    Calibration Given;
};

std::vector<SampleFile> SamplesListed(const std::string& readme) {
    static const std::regex file(R"(^## (\S+)$)");
    static const std::regex calibration(R"(^- with calibration given \((.*)\):$)");
    static const std::regex given(R"re("(sensitivity|spring constant)": ([0-9.e+-]+))re");
    std::vector<SampleFile> files;
    std::ifstream in(readme);
    std::smatch m;
    for (std::string line; std::getline(in, line);) {
        if (std::regex_match(line, m, file)) {
            files.push_back({m[1], {}});
        } else if (!files.empty() && std::regex_match(line, m, calibration)) {
            const std::string values = m[1];
            for (auto it = std::sregex_iterator(values.begin(), values.end(), given);
                 it != std::sregex_iterator(); ++it) {
                const double v = std::strtod((*it)[2].str().c_str(), nullptr);
                ((*it)[1] == "sensitivity" ? files.back().Given.Sensitivity
                                           : files.back().Given.SpringConstant) = v;
            }
        }
    }
    return files;
}

TEST(GlobalFit, NeverAboveTheSimplexOnTheSharedSamples) {
    const std::string folder = SAMPLES_DIR;
    const std::vector<SampleFile> files = SamplesListed(folder + "/README.md");
    if (files.empty()) GTEST_SKIP() << "no shared samples in " << folder;
    int compared = 0;
    std::vector<std::string> excluded, refused;
    for (const SampleFile& sample : files) {
        SCOPED_TRACE(sample.Name);
        CurveFile file;
        std::string reason;
        if (file.Open(folder + "/" + sample.Name, reason) != OpenStatus::Opened) {
            refused.push_back(sample.Name + " (" + reason + ")");
            continue;
        }
        for (;;) {
            ForceCurve curve;
            const std::size_t index = file.NextIndex();
            reason.clear();
            const SourceStep step = file.Next(curve, reason, sample.Given);
            if (step == SourceStep::End) break;
            const std::string name = sample.Name + "#" + std::to_string(index);
            if (step == SourceStep::Refused) {
                refused.push_back(name + " (" + reason + ")");
                continue;
            }
            RangeCurve(curve);
            curve.Loaded = true;
            if (CompareWithSimplex(curve, name))
                ++compared;
            else
                excluded.push_back(name);
        }
    }
    std::string summary = std::to_string(compared) + " sample curves compared with the simplex, " +
                          std::to_string(excluded.size()) +
                          " left out (the simplex's result outside the bounds):";
    for (const std::string& e : excluded) summary += "\n  " + e;
    summary += "\nnot analysed:";
    for (const std::string& r : refused) summary += "\n  " + r;
    SCOPED_TRACE(summary);
    std::cout << summary << '\n';
    // Only the two files that hold no force-distance curve to analyse are refused.
    for (const std::string& r : refused)
        EXPECT_TRUE(r.find("creep-compliance") != std::string::npos ||
                    r.find("no retract segment") != std::string::npos)
            << r;
}

// The two single-curve text exports of the shared samples: four columns (extend and retract
// height in nm and deflection in V) after a header; the retract is fitted, its height in A.
std::vector<Trace> SharedSampleTraces() {
    std::vector<Trace> traces;
    for (const auto& file : FilesIn(SAMPLES_DIR)) {
        if (file.extension() != ".csv") continue;
        Trace tr;
        testsupport::ReadMeasuredRetract(file.string(), tr.x, tr.y);
        if (tr.x.size() > 100) traces.push_back(tr);
    }
    return traces;
}

TEST(GlobalFit, MeasuredCurvesFallingAlongTheTraceGiveAPositivePullOffOrARefusal) {
    // Both measured curves run their displacement down along the retract. The one of 2018 (a
    // deflection in V) has a clean pull-off step; the one of 2020 (a force in nN) recovers from
    // its adhesion over a micrometre, which the best fit within the bounds can describe only
    // without a step: refused, with that reason.
    const std::vector<Trace> traces = SharedSampleTraces();
    if (traces.empty()) GTEST_SKIP() << "no shared samples in " << SAMPLES_DIR;
    int fitted = 0;
    for (const Trace& tr : traces) {
        const GlobalFitResult fit = GlobalFit(tr.x, tr.y);
        if (!fit.Ok) {
            EXPECT_NE(fit.Reason.find("no rising pull-off step"), std::string::npos) << fit.Reason;
            continue;
        }
        ++fitted;
        EXPECT_TRUE(fit.Mirrored);
        EXPECT_LT(fit.Sensitivity, 0);
        EXPECT_GT(numeric::GlobalPullOffForce(fit, 0.06), 0);
        EXPECT_GT(fit.StepWidth, 0);
        EXPECT_DOUBLE_EQ(fit.Objective, ModelResidual(fit, tr));
    }
    EXPECT_GE(fitted, 1);
}

} // namespace
