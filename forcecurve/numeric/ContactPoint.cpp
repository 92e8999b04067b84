#include "numeric/ContactPoint.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <numbers>
#include <vector>

namespace quorvex::numeric {
namespace {

constexpr ContactMethodEntry Methods[] = {
    {"deviation-from-baseline", "Deviation from baseline",
     "the first point above the mean of the first 10 % of the force by twice their largest "
     "deviation from it",
     ContactMethod::DeviationFromBaseline},
    {"fit-constant-line", "Piecewise fit with constant and line",
     "least squares of max(d, m (i - i0) + d) on the normalised force; the index i0",
     ContactMethod::FitConstantLine},
    {"fit-constant-polynomial", "Piecewise fit with constant and polynomial",
     "least squares of d + t^3 / (a t^2 + b t + c), t = i - i0 > 0, on the normalised force",
     ContactMethod::FitConstantPolynomial},
    {"fit-line-polynomial", "Piecewise fit with line and polynomial",
     "least squares of m t + d + t^3 / (a t^2 + b t + c) (the cubic for t = i - i0 > 0)",
     ContactMethod::FitLinePolynomial},
    {"frechet-direct-path", "Frechet distance to the direct path",
     "the point of the normalised curve farthest below the line from its first to its last point",
     ContactMethod::FrechetDirectPath},
    {"gradient-zero-crossing", "Gradient zero-crossing",
     "the last point, from the maximum back, where the smoothed gradient of the smoothed force "
     "is at most 1 % of its maximum",
     ContactMethod::GradientZeroCrossing},
};

// The moving average over size points with the ends mirrored (the edge point repeated), the
// window reaching size/2 points back.
std::vector<double> MovingAverage(std::span<const double> v, std::size_t size) {
    const auto n = static_cast<long long>(v.size());
    std::vector<double> out(v.size());
    if (n == 0) return out;
    auto at = [&](long long i) {
        const long long period = 2 * n;
        i %= period;
        if (i < 0) i += period;
        return v[static_cast<std::size_t>(i < n ? i : period - 1 - i)];
    };
    const auto s = static_cast<long long>(size);
    const long long back = s / 2;
    double sum = 0;
    for (long long j = 0; j < s; ++j) sum += at(j - back);
    for (long long i = 0; i < n; ++i) {
        out[static_cast<std::size_t>(i)] = sum / static_cast<double>(s);
        sum += at(i + 1 + s - 1 - back) - at(i - back);
    }
    return out;
}

// The gradient: central differences inside, one-sided at the ends.
std::vector<double> Gradient(std::span<const double> v) {
    const std::size_t n = v.size();
    std::vector<double> g(n);
    if (n < 2) return g;
    g[0] = v[1] - v[0];
    g[n - 1] = v[n - 1] - v[n - 2];
    for (std::size_t i = 1; i + 1 < n; ++i) g[i] = (v[i + 1] - v[i - 1]) / 2;
    return g;
}

std::optional<long long> DeviationFromBaseline(std::span<const double> f) {
    const std::size_t m = static_cast<std::size_t>(static_cast<double>(f.size()) * 0.1);
    if (m == 0) return {};
    double mean = 0;
    for (std::size_t i = 0; i < m; ++i) mean += f[i];
    mean /= static_cast<double>(m);
    double range = 0;
    for (std::size_t i = 0; i < m; ++i) range = std::max(range, std::abs(f[i] - mean));
    range *= 2;
    for (std::size_t i = 0; i < f.size(); ++i)
        if (f[i] - mean > range) return static_cast<long long>(i);
    return {};
}

std::optional<long long> FrechetDirectPath(std::span<const double> f) {
    if (f.empty()) return {};
    const auto [lo, hi] = std::minmax_element(f.begin(), f.end());
    if (!(*hi > *lo)) return {};
    const std::size_t n = f.size();
    const double s = std::sin(-std::numbers::pi / 4), c = std::cos(-std::numbers::pi / 4);
    std::size_t best = 0;
    double bestValue = std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i < n; ++i) {
        const double x = n > 1 ? static_cast<double>(i) / static_cast<double>(n - 1) : 0.0;
        const double y = (f[i] - *lo) / (*hi - *lo);
        const double r = x * s + y * c;
        if (r < bestValue) {
            bestValue = r;
            best = i;
        }
    }
    return static_cast<long long>(best);
}

std::optional<long long> GradientZeroCrossing(std::span<const double> f) {
    const std::size_t size =
        std::max<std::size_t>(5, static_cast<std::size_t>(static_cast<double>(f.size()) * 0.01));
    if (f.size() <= 1) return {};
    const std::vector<double> y = MovingAverage(f, size);
    const auto peak = static_cast<std::size_t>(std::max_element(y.begin(), y.end()) - y.begin());
    // The gradient up to 10 points before the maximum.
    if (peak <= 10) return {};
    const std::size_t keep = peak - 10;
    std::vector<double> grad = Gradient(y);
    grad.resize(keep);
    if (grad.size() <= 50) return {};
    const std::vector<double> smooth = MovingAverage(grad, size);
    const double threshold = 0.01 * *std::max_element(smooth.begin(), smooth.end());
    for (std::size_t j = smooth.size(); j-- > 0;) {
        // Shifted by the two filters' reach from the edge.
        if (smooth[j] <= threshold) return static_cast<long long>(j + 1 + size);
    }
    return {};
}

// A parameter of a least-squares fit with its bounds, mapped to an unbounded internal value.
struct Parameter {
    double Value;
    double Min = -std::numeric_limits<double>::infinity();
    double Max = std::numeric_limits<double>::infinity();
    double Internal() const {
        const bool lo = std::isfinite(Min), hi = std::isfinite(Max);
        if (lo && hi) return std::asin(std::clamp(2 * (Value - Min) / (Max - Min) - 1, -1.0, 1.0));
        if (lo) return std::sqrt((Value - Min + 1) * (Value - Min + 1) - 1);
        if (hi) return std::sqrt((Max - Value + 1) * (Max - Value + 1) - 1);
        return Value;
    }
    double External(double internal) const {
        const bool lo = std::isfinite(Min), hi = std::isfinite(Max);
        if (lo && hi) return Min + (std::sin(internal) + 1) * (Max - Min) / 2;
        if (lo) return Min - 1 + std::sqrt(internal * internal + 1);
        if (hi) return Max + 1 - std::sqrt(internal * internal + 1);
        return internal;
    }
};

using Residuals = std::function<void(const std::vector<double>& p, std::vector<double>& r)>;

double SumSquares(const std::vector<double>& r) {
    double s = 0;
    for (double v : r) s += v * v;
    return std::isfinite(s) ? s : std::numeric_limits<double>::infinity();
}

// The normal equations of the Jacobian jac (n columns of m) and the residuals r: JtJ and Jt r.
void NormalEquations(const std::vector<std::vector<double>>& jac, const std::vector<double>& r,
                     std::size_t n, std::size_t m, std::vector<double>& jtj,
                     std::vector<double>& jtr) {
    jtj.assign(n * n, 0);
    jtr.assign(n, 0);
    for (std::size_t a = 0; a < n; ++a) {
        for (std::size_t i = 0; i < m; ++i) jtr[a] += jac[a][i] * r[i];
        for (std::size_t b = a; b < n; ++b) {
            double s = 0;
            for (std::size_t i = 0; i < m; ++i) s += jac[a][i] * jac[b][i];
            jtj[a * n + b] = jtj[b * n + a] = s;
        }
    }
}

// Solves (JtJ + lambda diag) delta = -Jt r by elimination with partial pivoting. Returns false,
// leaving delta alone, when the system is singular.
bool SolveDamped(const std::vector<double>& jtj, const std::vector<double>& jtr,
                 const std::vector<double>& scale, double lambda, std::size_t n,
                 std::vector<double>& delta) {
    std::vector<double> a = jtj;
    std::vector<double> rhs(n);
    for (std::size_t k = 0; k < n; ++k) {
        a[k * n + k] += lambda * std::max(scale[k], 1e-30);
        rhs[k] = -jtr[k];
    }
    bool singular = false;
    for (std::size_t k = 0; k < n; ++k) {
        std::size_t pivot = k;
        for (std::size_t i = k + 1; i < n; ++i)
            if (std::abs(a[i * n + k]) > std::abs(a[pivot * n + k])) pivot = i;
        if (a[pivot * n + k] == 0) {
            singular = true;
            break;
        }
        if (pivot != k) {
            for (std::size_t c = 0; c < n; ++c) std::swap(a[k * n + c], a[pivot * n + c]);
            std::swap(rhs[k], rhs[pivot]);
        }
        for (std::size_t i = k + 1; i < n; ++i) {
            const double f = a[i * n + k] / a[k * n + k];
            for (std::size_t c = k; c < n; ++c) a[i * n + c] -= f * a[k * n + c];
            rhs[i] -= f * rhs[k];
        }
    }
    if (singular) return false;
    for (std::size_t k = n; k-- > 0;) {
        double s = rhs[k];
        for (std::size_t c = k + 1; c < n; ++c) s -= a[k * n + c] * delta[c];
        delta[k] = s / a[k * n + k];
    }
    return true;
}

// Levenberg-Marquardt with a forward-difference Jacobian in the internal values. Returns false
// when it did not converge within its evaluations.
bool LeastSquares(std::vector<Parameter>& params, std::size_t m, const Residuals& residuals) {
    const std::size_t n = params.size();
    std::vector<double> q(n), ext(n), r(m), trial(m);
    for (std::size_t j = 0; j < n; ++j) q[j] = params[j].Internal();
    auto evaluate = [&](const std::vector<double>& internal, std::vector<double>& out) {
        for (std::size_t j = 0; j < n; ++j) ext[j] = params[j].External(internal[j]);
        residuals(ext, out);
        return SumSquares(out);
    };
    double cost = evaluate(q, r);
    if (!std::isfinite(cost)) return false;
    std::vector<std::vector<double>> jac(n, std::vector<double>(m));
    double lambda = 1e-3;
    std::vector<double> scale(n, 0.0); // the largest diagonal of JtJ seen, per parameter
    const std::size_t maxEvaluations = 2000 * (n + 1);
    std::size_t evaluations = 1;
    const double eps = std::sqrt(std::numeric_limits<double>::epsilon());
    std::vector<double> column(m);
    while (evaluations < maxEvaluations) {
        for (std::size_t j = 0; j < n; ++j) {
            std::vector<double> shifted = q;
            const double h = q[j] != 0 ? eps * std::abs(q[j]) : eps;
            shifted[j] += h;
            evaluate(shifted, column);
            ++evaluations;
            for (std::size_t i = 0; i < m; ++i) jac[j][i] = (column[i] - r[i]) / h;
        }
        std::vector<double> jtj, jtr;
        NormalEquations(jac, r, n, m, jtj, jtr);
        for (std::size_t k = 0; k < n; ++k) scale[k] = std::max(scale[k], jtj[k * n + k]);
        bool improved = false;
        for (int attempt = 0; attempt < 30 && evaluations < maxEvaluations; ++attempt) {
            std::vector<double> delta(n);
            if (!SolveDamped(jtj, jtr, scale, lambda, n, delta)) {
                lambda *= 10;
                continue;
            }
            std::vector<double> next(n);
            double stepNorm = 0, norm = 0;
            for (std::size_t k = 0; k < n; ++k) {
                next[k] = q[k] + delta[k];
                stepNorm += delta[k] * delta[k];
                norm += q[k] * q[k];
            }
            const double nextCost = evaluate(next, trial);
            ++evaluations;
            if (nextCost < cost) {
                const double reduction = (cost - nextCost) / std::max(cost, 1e-300);
                q = next;
                r = trial;
                cost = nextCost;
                lambda = std::max(lambda / 3, 1e-12);
                improved = true;
                if (reduction < 1.5e-8 ||
                    std::sqrt(stepNorm) < 1.5e-8 * (std::sqrt(norm) + 1.5e-8)) {
                    for (std::size_t j = 0; j < n; ++j) params[j].Value = params[j].External(q[j]);
                    return true;
                }
                break;
            }
            lambda *= 4;
            if (std::sqrt(stepNorm) < 1e-15 * (std::sqrt(norm) + 1e-15)) {
                for (std::size_t j = 0; j < n; ++j) params[j].Value = params[j].External(q[j]);
                return true; // no step left that lowers the cost: converged
            }
        }
        if (!improved) {
            for (std::size_t j = 0; j < n; ++j) params[j].Value = params[j].External(q[j]);
            return true;
        }
    }
    return false;
}

// The force scaled to [0, 1], and the start index from the Frechet estimator.
struct Normalised {
    std::vector<double> Y;
    double Start;
};

std::optional<Normalised> Normalise(std::span<const double> f) {
    const auto [lo, hi] = std::minmax_element(f.begin(), f.end());
    if (!(*hi > *lo)) return {};
    Normalised n;
    n.Y.resize(f.size());
    for (std::size_t i = 0; i < f.size(); ++i) n.Y[i] = (f[i] - *lo) / (*hi - *lo);
    const std::optional<long long> start = FrechetDirectPath(f);
    n.Start = static_cast<double>(start ? *start : static_cast<long long>(f.size() / 2));
    return n;
}

double MeanOfFirst(const std::vector<double>& y, std::size_t count) {
    const std::size_t m = std::min(count, y.size());
    double s = 0;
    for (std::size_t i = 0; i < m; ++i) s += y[i];
    return m > 0 ? s / static_cast<double>(m) : 0;
}

std::optional<long long> Truncated(double index) {
    if (!std::isfinite(index) || std::abs(index) > 9e18) return {};
    return static_cast<long long>(std::trunc(index));
}

std::optional<long long> FitConstantLine(std::span<const double> f) {
    if (f.size() <= 4) return {};
    const auto norm = Normalise(f);
    if (!norm) return {};
    const std::vector<double>& y = norm->Y;
    std::vector<Parameter> p = {{MeanOfFirst(y, 10)}, {norm->Start}, {1.0}};
    const bool ok =
        LeastSquares(p, y.size(), [&](const std::vector<double>& v, std::vector<double>& r) {
            for (std::size_t i = 0; i < y.size(); ++i) {
                const double x = static_cast<double>(i);
                r[i] = y[i] - std::max(v[0], v[2] * (x - v[1]) + v[0]);
            }
        });
    if (!ok) return {};
    return Truncated(p[1].Value);
}

std::optional<long long> FitPolynomial(std::span<const double> f, bool line) {
    if (f.size() <= (line ? 7u : 6u)) return {};
    const auto norm = Normalise(f);
    if (!norm) return {};
    const std::vector<double>& y = norm->Y;
    const double size = static_cast<double>(y.size());
    const double x0 = norm->Start;
    // d, x0, a, b, c (and m for the line).
    std::vector<Parameter> p = {{MeanOfFirst(y, 10)},
                                {x0},
                                {size - x0, 1e-3, 100 * (size - x0)},
                                {size, 1e-3},
                                {0.5, 1e-3}};
    if (line) {
        const auto start = static_cast<std::size_t>(x0);
        const double slope = start > 0 ? (y[start] - y[0]) / x0 : 0.0;
        p.push_back({slope});
    }
    if (!(p[2].Max > p[2].Min)) return {};
    const bool ok =
        LeastSquares(p, y.size(), [&](const std::vector<double>& v, std::vector<double>& r) {
            for (std::size_t i = 0; i < y.size(); ++i) {
                const double t = static_cast<double>(i) - v[1];
                double model = line ? v[5] * t + v[0] : v[0];
                if (t > 0) model += t * t * t / ((v[2] * t + v[3]) * t + v[4]);
                r[i] = y[i] - model;
            }
        });
    if (!ok) return {};
    return Truncated(p[1].Value);
}

} // namespace

std::span<const ContactMethodEntry> ContactMethods() {
    return Methods;
}

const ContactMethodEntry* FindContactMethod(std::string_view key) {
    for (const ContactMethodEntry& m : Methods)
        if (m.Key == key) return &m;
    return nullptr;
}

const ContactMethodEntry& ContactMethodOf(ContactMethod method) {
    for (const ContactMethodEntry& m : Methods)
        if (m.Method == method) return m;
    return Methods[0];
}

std::optional<long long> EstimateOnCut(ContactMethod method, std::span<const double> f) {
    for (double v : f)
        if (!std::isfinite(v)) return {};
    switch (method) {
    case ContactMethod::DeviationFromBaseline:
        return DeviationFromBaseline(f);
    case ContactMethod::FitConstantLine:
        return FitConstantLine(f);
    case ContactMethod::FitConstantPolynomial:
        return FitPolynomial(f, false);
    case ContactMethod::FitLinePolynomial:
        return FitPolynomial(f, true);
    case ContactMethod::FrechetDirectPath:
        return FrechetDirectPath(f);
    case ContactMethod::GradientZeroCrossing:
        return GradientZeroCrossing(f);
    }
    return {};
}

ContactEstimate EstimateContact(ContactMethod method, std::span<const double> force) {
    ContactEstimate e;
    e.Index = force.size() / 2;
    e.FellBack = true;
    if (force.empty()) return e;
    const auto peak =
        static_cast<std::size_t>(std::max_element(force.begin(), force.end()) - force.begin());
    // The fallback is the middle of the part searched, the force before its maximum (the middle
    // of the whole segment only where nothing comes before the maximum).
    if (peak > 0) e.Index = peak / 2;
    const std::optional<long long> index = EstimateOnCut(method, force.first(peak));
    if (index && *index >= 0 && static_cast<unsigned long long>(*index) < force.size()) {
        e.Index = static_cast<std::size_t>(*index);
        e.FellBack = false;
    }
    return e;
}

} // namespace quorvex::numeric
