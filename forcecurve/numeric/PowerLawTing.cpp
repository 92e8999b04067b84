#include "numeric/PowerLawTing.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>

namespace quorvex::numeric {

namespace {

// Two doubles at a time (SSE2 on x86-64, NEON on AArch64): the sums of products below are the
// evaluation's cost, and a sum is not reordered into vectors by the compiler on its own.
typedef double Pair __attribute__((vector_size(16)));

Pair Load(const double* p) {
    Pair v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// sum_i w[i] x[i] over len values.
double Dot(const double* w, const double* x, std::size_t len) {
    Pair a = {0, 0}, b = {0, 0};
    std::size_t i = 0;
    for (; i + 4 <= len; i += 4) {
        a += Load(w + i) * Load(x + i);
        b += Load(w + i + 2) * Load(x + i + 2);
    }
    a += b;
    double sum = a[0] + a[1];
    for (; i < len; ++i) sum += w[i] * x[i];
    return sum;
}

// sum_i (u[i] x[i] + v[i] y[i] + w[i] z[i]) over len values.
double Dot3(const double* u, const double* x, const double* v, const double* y, const double* w,
            const double* z, std::size_t len) {
    Pair a = {0, 0}, b = {0, 0}, c = {0, 0};
    std::size_t i = 0;
    for (; i + 2 <= len; i += 2) {
        a += Load(u + i) * Load(x + i);
        b += Load(v + i) * Load(y + i);
        c += Load(w + i) * Load(z + i);
    }
    a += b + c;
    double sum = a[0] + a[1];
    for (; i < len; ++i) sum += u[i] * x[i] + v[i] * y[i] + w[i] * z[i];
    return sum;
}

// sum_k (1 - b)_k x^k / (k! (a + k)), for 0 <= x <= 1/2: the incomplete beta function over x^a.
double IncompleteBetaSum(double x, double a, double b) {
    double c = 1, sum = 1 / a;
    for (int k = 0; k < 2000; ++k) {
        c *= (k + 1 - b) * x / (k + 1);
        const double term = c / (a + k + 1);
        sum += term;
        if (std::abs(term) <= 1e-17 * std::abs(sum)) break;
    }
    return sum;
}

// x^a sum_k (1 - b)_k x^k / (k! (a + k)), for 0 <= x <= 1/2.
double IncompleteBetaSeries(double x, double a, double b) {
    if (x <= 0) return 0;
    return std::pow(x, a) * IncompleteBetaSum(x, a, b);
}

// The moments N_q = int (u_m + v)^-beta v^q dv over [vlo, vhi], q = 0, 1, 2, of the kernel about
// the middle u_m of an interval (u = t - tau, the time back from the output point).
// kernelAtMiddle, when finite, is u_m^-beta (a table's, formed once).
std::array<double, 3>
KernelMoments(double beta, double um, double vlo, double vhi,
              double kernelAtMiddle = std::numeric_limits<double>::quiet_NaN()) {
    std::array<double, 3> n{};
    const double reach = std::max(std::abs(vlo), std::abs(vhi));
    if (reach * 8 <= um) {
        // Far from the singularity: the binomial series of (1 + v/u_m)^-beta.
        // I[j] = int v^j dv; the terms fall by reach / u_m <= 1/8 at least.
        constexpr int Terms = 24;
        double I[Terms + 3];
        double ph = vhi, pl = vlo;
        for (int j = 0; j < Terms + 3; ++j) {
            I[j] = (ph - pl) / (j + 1);
            ph *= vhi;
            pl *= vlo;
        }
        const double base = std::isfinite(kernelAtMiddle) ? kernelAtMiddle : std::pow(um, -beta);
        double c = 1, scale = 1, s0 = 0, s1 = 0, s2 = 0;
        const double ratio = reach / um;
        double bound = 1;
        for (int k = 0; k < Terms; ++k) {
            const double w = c * scale;
            s0 += w * I[k];
            s1 += w * I[k + 1];
            s2 += w * I[k + 2];
            c *= (-beta - k) / (k + 1);
            scale /= um;
            bound *= ratio;
            if (std::abs(c) * bound <= 1e-18) break;
        }
        n = {base * s0, base * s1, base * s2};
        return n;
    }
    // Near it: the moments of u^-beta in closed form, moved to u_m.
    const double e = 1 - beta, u0 = std::max(um + vlo, 0.0), u1 = um + vhi;
    double m[3];
    for (int q = 0; q < 3; ++q) {
        const double p = e + q;
        m[q] = (std::pow(u1, p) - std::pow(u0, p)) / p;
    }
    n[0] = m[0];
    n[1] = m[1] - um * m[0];
    n[2] = m[2] - 2 * um * m[1] + um * um * m[0];
    return n;
}

// The weights of the values of a quadratic q at the ends and the middle of [a, b] (a < b <= t) in
// int_lo^hi (t - tau)^-beta q(tau) dtau, [lo, hi] within [a, b]: {at a, at the middle, at b}.
std::array<double, 3>
QuadraticWeights(double beta, double t, double a, double b, double lo, double hi,
                 double kernelAtMiddle = std::numeric_limits<double>::quiet_NaN()) {
    const double h = b - a, um = t - 0.5 * (a + b);
    // v = u - u_m: the node b at -h/2, a at +h/2.
    const std::array<double, 3> n =
        KernelMoments(beta, um, (t - hi) - um, (t - lo) - um, kernelAtMiddle);
    const double hh = h * h;
    return {(n[2] + 0.5 * h * n[1]) / (0.5 * hh), (0.25 * hh * n[0] - n[2]) / (0.25 * hh),
            (n[2] - 0.5 * h * n[1]) / (0.5 * hh)};
}

} // namespace

double BetaFunction(double a, double b) {
    return std::exp(std::lgamma(a) + std::lgamma(b) - std::lgamma(a + b));
}

double IncompleteBeta(double x, double a, double b) {
    x = std::clamp(x, 0.0, 1.0);
    if (x <= 0.5) return IncompleteBetaSeries(x, a, b);
    return BetaFunction(a, b) - IncompleteBetaSeries(1 - x, b, a);
}

double RampApproachForce(const PowerLawRamp& r, double t) {
    if (!(t > 0)) return 0;
    const double n = r.Power, b = r.Beta;
    return r.Coefficient * r.E0 * std::pow(r.T0, b) * std::pow(r.Speed, n) * n *
           BetaFunction(n, 1 - b) * std::pow(t, n - b);
}

double RampRetractT1(const PowerLawRamp& r, double tm, double t) {
    return t - std::pow(2.0, 1 / (1 - r.Beta)) * (t - tm);
}

double RampContactEnd(double tm, double beta) {
    const double q = std::pow(2.0, 1 / (1 - beta));
    return tm * q / (q - 1);
}

double RampRetractForce(const PowerLawRamp& r, double tm, double t) {
    const double t1 = RampRetractT1(r, tm, t);
    if (!(t1 > 0)) return 0;
    const double n = r.Power, b = r.Beta;
    return r.Coefficient * r.E0 * std::pow(r.T0, b) * n * std::pow(r.Speed, n) *
           std::pow(t, n - b) * IncompleteBeta(t1 / t, n, 1 - b);
}

double RampHoldForce(const PowerLawRamp& r, double tr, double t) {
    if (!(t > 0)) return 0;
    const double n = r.Power, b = r.Beta;
    return r.Coefficient * r.E0 * std::pow(r.T0, b) * n * std::pow(r.Speed, n) *
           std::pow(t, n - b) * IncompleteBeta(std::min(tr / t, 1.0), n, 1 - b);
}

void CreepUnitIndentation(std::span<const double> time, std::span<const double> force, double beta,
                          double t0, std::vector<double>& out) {
    const std::size_t n = std::min(time.size(), force.size());
    out.assign(n, 0.0);
    if (n == 0) return;
    // J(u) E0 = u^beta / (t0^beta Gamma(1 - beta) Gamma(1 + beta)); its integral over an interval
    // [a, b] of lags is (b^(1+beta) - a^(1+beta)) / (1 + beta) over the same constant.
    const double scale = 1 / (std::pow(t0, beta) * std::tgamma(1 - beta) * std::tgamma(1 + beta));
    const double p = 1 + beta;
    std::vector<double> rate(n, 0.0); // dF/dt on the interval ending at each sample
    for (std::size_t k = 1; k < n; ++k) {
        const double dt = time[k] - time[k - 1];
        rate[k] = dt > 0 ? (force[k] - force[k - 1]) / dt : 0.0;
    }
    // A force that does not start from 0 is a step at the contact: J(t) F(0).
    for (std::size_t i = 0; i < n; ++i) {
        double sum = force[0] * std::pow(time[i] - time[0], beta) * p;
        for (std::size_t k = 1; k <= i; ++k)
            sum += rate[k] * (std::pow(time[i] - time[k - 1], p) - std::pow(time[i] - time[k], p));
        out[i] = scale * sum / p;
    }
}

PowerLawTing::PowerLawTing(const IndentShape& shape, std::span<const double> time,
                           std::span<const double> tip, std::size_t approachPoints, double t0)
    : shape_(shape), time_(time.begin(), time.end()), tip_(tip.begin(), tip.end()),
      approach_(std::min(approachPoints, time.size())), t0_(t0) {
    const std::size_t n = time_.size();
    if (n >= 2) {
        step_ = (time_.back() - time_.front()) / static_cast<double>(n - 1);
        uniform_ = step_ > 0;
        for (std::size_t i = 0; i < n && uniform_; ++i)
            uniform_ = std::abs(time_[i] - (time_.front() + static_cast<double>(i) * step_)) <=
                       1e-7 * step_;
    }
    if (uniform_) {
        logStep_.assign(n + 1, 0.0);
        logMiddle_.assign(n + 1, 0.0);
        for (std::size_t m = 1; m <= n; ++m) {
            logStep_[m] = std::log(static_cast<double>(m) * step_);
            logMiddle_[m] = std::log((static_cast<double>(m) - 0.5) * step_);
        }
    }
}

const PowerLawTing::Tables& PowerLawTing::TablesFor(double beta) const {
    for (const Tables& t : tables_)
        if (t.Beta == beta) return t;
    Tables& t = tables_[nextTable_];
    nextTable_ = (nextTable_ + 1) % tables_.size();
    const std::size_t n = time_.size();
    const double e = 1 - beta;
    t.Lag.assign(n + 1, 0.0);
    t.Far.assign(n + 1, 0.0);
    t.Mid.assign(n + 1, 0.0);
    t.Near.assign(n + 1, 0.0);
    t.Cumulative.assign(n + 1, 0.0);
    t.Kernel.assign(n + 1, 0.0);
    // The binomial coefficients of (1 + x)^-beta and the integrals of v^j over [-h/2, h/2].
    constexpr int Terms = 24;
    double coefficient[Terms + 1], I[Terms + 3];
    coefficient[0] = 1;
    for (int k = 0; k < Terms; ++k) coefficient[k + 1] = coefficient[k] * (-beta - k) / (k + 1);
    const double half = 0.5 * step_, hh = step_ * step_;
    double power = half;
    for (int j = 0; j < Terms + 3; ++j) {
        I[j] = j % 2 == 0 ? 2 * power / (j + 1) : 0.0;
        power *= half;
    }
    // P(m h) = exp(e log(m h)) / e from the logarithms formed once.
    double previous = 0;
    for (std::size_t m = 1; m <= n; ++m) {
        const double ua = static_cast<double>(m) * step_;
        const double pa = std::exp(e * logStep_[m]) / e;
        t.Lag[m] = pa - previous;
        t.Cumulative[m] = pa;
        previous = pa;
        const double base = std::exp(-beta * logMiddle_[m]);
        t.Kernel[m] = base;
        std::array<double, 3> w;
        const double um = (static_cast<double>(m) - 0.5) * step_;
        if (m >= 5) {
            // The far branch of KernelMoments with its sums of v^j formed once.
            double scale = 1, bound = 1, s0 = 0, s1 = 0, s2 = 0;
            const double ratio = 0.5 * step_ / um;
            for (int k = 0; k < Terms; ++k) {
                const double c = coefficient[k] * scale;
                s0 += c * I[k];
                s1 += c * I[k + 1];
                s2 += c * I[k + 2];
                scale /= um;
                bound *= ratio;
                if (std::abs(coefficient[k + 1]) * bound <= 1e-18) break;
            }
            const double n0 = base * s0, n1 = base * s1, n2 = base * s2;
            w = {(n2 + 0.5 * step_ * n1) / (0.5 * hh), (0.25 * hh * n0 - n2) / (0.25 * hh),
                 (n2 - 0.5 * step_ * n1) / (0.5 * hh)};
        } else {
            w = QuadraticWeights(beta, ua, 0, step_, 0, step_, base);
        }
        t.Far[m] = w[0];
        t.Mid[m] = w[1];
        t.Near[m] = w[2];
    }
    t.Beta = beta;
    return t;
}

void PowerLawTing::Evaluate(double cp, double beta, Evaluation& out, std::size_t points) const {
    const std::size_t n = time_.size();
    const std::size_t formed = std::min(points, n);
    out.Unit.assign(n, 0.0);
    out.ContactLost = n;
    out.InContact = false;
    if (approach_ < 2 || n < approach_) return;
    const double e = 1 - beta;
    const double scale = std::pow(t0_, beta);
    auto P = [e](double u) { return u > 0 ? std::pow(u, e) / e : 0.0; };
    const std::vector<double>& t = time_;
    static const Tables none;
    const Tables& L = uniform_ ? TablesFor(beta) : none;
    // The weight of a constant over the whole interval [t_j, t_j+1] for the point k > j.
    auto w = [&](std::size_t k, std::size_t j) {
        return uniform_ ? L.Lag[k - j] : P(t[k] - t[j]) - P(t[k] - t[j + 1]);
    };
    auto wp = [&](std::size_t k, double a, double b) { return P(t[k] - a) - P(t[k] - b); };

    const std::size_t p = approach_ - 1; // the end of the approach
    std::vector<double> d(n);
    for (std::size_t i = 0; i < n; ++i) d[i] = cp - tip_[i];
    if (!(d[p] > 0)) return;
    out.InContact = true;
    // The last contact of the approach: d > 0 from c to p, from the contact time tc.
    std::size_t c = p;
    while (c > 0 && d[c - 1] > 0) --c;
    double tc = t[c];
    if (c > 0) tc = t[c - 1] + (t[c] - t[c - 1]) * (-d[c - 1] / (d[c] - d[c - 1]));
    tc = std::min(tc, t[c]);
    const double firstLength = t[c] - tc;
    // The first interval: f = A (tau - tc)^power.
    const double fc = shape_(d[c]);
    double power = 1, amplitude = 0;
    if (firstLength > 0 && fc > 0) {
        const double half = shape_(0.5 * d[c]);
        power = half > 0 ? std::log(fc / half) / std::log(2.0) : 1;
        if (!(power > 0.5 && power < 10)) power = 1;
        amplitude = fc / std::pow(firstLength, power);
    }
    const double completeBeta = BetaFunction(power, e);
    // int_tc^hi (t_k - tau)^-beta d/dtau [A (tau - tc)^power] dtau.
    auto first = [&](std::size_t k, double hi) {
        if (amplitude == 0 || !(hi > tc)) return 0.0;
        const double u = t[k] - tc;
        const double x = std::min((hi - tc) / u, 1.0);
        const double b = x >= 1     ? completeBeta
                         : x <= 0.5 ? IncompleteBetaSeries(x, power, e)
                                    : completeBeta - IncompleteBetaSeries(1 - x, e, power);
        return amplitude * power * std::pow(u, power - beta) * b;
    };
    // The same over the whole first interval: with x = (t_c - tc) / u at most 1/2,
    // A u^(power - beta) x^power = f(d_c) u^-beta, one power fewer.
    auto firstWhole = [&](std::size_t k) {
        if (amplitude == 0) return 0.0;
        const double u = t[k] - tc, x = firstLength / u;
        if (!(x <= 0.5)) return first(k, t[c]);
        return fc * power * std::pow(u, -beta) * IncompleteBetaSum(x, power, e);
    };
    // P(t_k - t_j) for j <= k.
    auto back = [&](std::size_t k, std::size_t j) {
        return uniform_ ? L.Cumulative[k - j] : P(t[k] - t[j]);
    };
    // The rate of f at the far end, the middle and the near end of each approach interval, and
    // the rate of d on every interval.
    std::vector<double> qa(approach_, 0.0), qm(approach_, 0.0), qb(approach_, 0.0), s(n, 0.0);
    auto slope = [&](double x) { return x > 0 ? shape_.Slope(x) : 0.0; };
    for (std::size_t j = c; j + 1 < n; ++j) s[j] = (d[j + 1] - d[j]) / (t[j + 1] - t[j]);
    for (std::size_t j = c; j < p; ++j) {
        qa[j] = slope(d[j]) * s[j];
        qm[j] = slope(0.5 * (d[j] + d[j + 1])) * s[j];
        qb[j] = slope(d[j + 1]) * s[j];
    }
    const double sFirst = firstLength > 0 ? d[c] / firstLength : 0;
    // With evenly spaced times the rates reversed, x[j] at n - 1 - j, so that the sums over j
    // for a point run forward through the tables by lag and through these alike.
    std::vector<double> ra, rm, rb, rs;
    if (uniform_) {
        ra.assign(n, 0.0);
        rm.assign(n, 0.0);
        rb.assign(n, 0.0);
        rs.assign(n, 0.0);
        for (std::size_t j = 0; j < n; ++j) {
            if (j < approach_) {
                ra[n - 1 - j] = qa[j];
                rm[n - 1 - j] = qm[j];
                rb[n - 1 - j] = qb[j];
            }
            rs[n - 1 - j] = s[j];
        }
    }
    // The sums over the whole intervals [from, to) for the point k: of the rate of f, and of the
    // rate of d (four partial sums, for speed).
    auto rateSum = [&](std::size_t k, std::size_t from, std::size_t to) {
        if (to <= from) return 0.0;
        if (uniform_) {
            // Over the lags m = k - j, both the tables and the reversed rates in order.
            const std::size_t m = k - (to - 1), at = n - 1 - (to - 1), len = to - from;
            return Dot3(&L.Far[m], &ra[at], &L.Mid[m], &rm[at], &L.Near[m], &rb[at], len);
        }
        double a0 = 0;
        for (std::size_t j = from; j < to; ++j) {
            const std::array<double, 3> q =
                QuadraticWeights(beta, t[k], t[j], t[j + 1], t[j], t[j + 1]);
            a0 += q[0] * qa[j] + q[1] * qm[j] + q[2] * qb[j];
        }
        return a0;
    };
    auto speedSum = [&](std::size_t k, std::size_t from, std::size_t to) {
        if (to <= from) return 0.0;
        if (uniform_) return Dot(&L.Lag[k - (to - 1)], &rs[n - 1 - (to - 1)], to - from);
        double a0 = 0;
        for (std::size_t j = from; j < to; ++j) a0 += s[j] * w(k, j);
        return a0;
    };
    // The approach.
    for (std::size_t k = c; k <= p; ++k) {
        out.Unit[k] = (firstWhole(k) + rateSum(k, c, k)) * scale;
    }
    // The retract: t1 from the balance of the indentation rate, then the force up to t1.
    for (std::size_t k = approach_; k < formed; ++k) {
        double balance = speedSum(k, p, k);
        double t1 = t[p];
        std::size_t j1 = p;   // t1 lies in [t_j1, t_j1+1] (j1 = p: at the end of the approach)
        bool inFirst = false; // t1 lies in [tc, t_c]
        if (balance < 0) {
            bool found = false;
            for (std::size_t j = p; j-- > c;) {
                const double part = s[j] * w(k, j);
                if (balance + part >= 0 && s[j] > 0) {
                    const double u = std::pow(e * (back(k, j + 1) - balance / s[j]), 1 / e);
                    t1 = std::clamp(t[k] - u, t[j], t[j + 1]);
                    j1 = j;
                    found = true;
                    break;
                }
                balance += part;
            }
            if (!found && sFirst > 0 && balance + sFirst * wp(k, tc, t[c]) >= 0) {
                const double u = std::pow(e * (back(k, c) - balance / sFirst), 1 / e);
                t1 = std::clamp(t[k] - u, tc, t[c]);
                inFirst = true;
                found = true;
            }
            if (!found) {
                out.ContactLost = k;
                break;
            }
        }
        double sum = 0;
        if (inFirst) {
            sum = first(k, t1);
        } else {
            sum = firstWhole(k) + rateSum(k, c, j1);
            if (j1 < p) {
                const std::array<double, 3> q = QuadraticWeights(
                    beta, t[k], t[j1], t[j1 + 1], t[j1], t1,
                    uniform_ ? L.Kernel[k - j1] : std::numeric_limits<double>::quiet_NaN());
                sum += q[0] * qa[j1] + q[1] * qm[j1] + q[2] * qb[j1];
            }
        }
        out.Unit[k] = sum * scale;
    }
}

} // namespace quorvex::numeric
