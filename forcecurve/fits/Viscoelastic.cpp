#include "fits/Viscoelastic.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace quorvex::fits {

namespace {

bool Takes(ViscoPoints points, std::size_t i, std::size_t approach) {
    return points == ViscoPoints::Both || (points == ViscoPoints::Approach) == (i < approach);
}

// The values at every step-th point counted from the end of the approach (so that evenly spaced
// times stay evenly spaced); thinApproach receives how many of them are of the approach.
std::vector<double> Thin(std::span<const double> v, std::size_t approach, std::size_t step,
                         std::size_t& thinApproach) {
    std::vector<double> out;
    thinApproach = 0;
    for (std::size_t i = (approach - 1) % step; i < v.size(); i += step) {
        out.push_back(v[i]);
        if (i < approach) ++thinApproach;
    }
    return out;
}

std::size_t ThinStep(std::size_t approach, std::size_t retract) {
    const std::size_t longest = std::max(approach, retract);
    return std::max<std::size_t>(1, longest / 100);
}

// Solves the symmetric positive system a x = b (n <= 4) by Gaussian elimination with partial
// pivoting; false when it is singular.
template <std::size_t N>
bool SolveSmall(std::array<std::array<double, N>, N> a, std::array<double, N>& b, std::size_t n) {
    for (std::size_t c = 0; c < n; ++c) {
        std::size_t pivot = c;
        for (std::size_t r = c + 1; r < n; ++r)
            if (std::abs(a[r][c]) > std::abs(a[pivot][c])) pivot = r;
        if (!(std::abs(a[pivot][c]) > 0)) return false;
        std::swap(a[c], a[pivot]);
        std::swap(b[c], b[pivot]);
        for (std::size_t r = c + 1; r < n; ++r) {
            const double f = a[r][c] / a[c][c];
            for (std::size_t k = c; k < n; ++k) a[r][k] -= f * a[c][k];
            b[r] -= f * b[c];
        }
    }
    for (std::size_t c = n; c-- > 0;) {
        double s = b[c];
        for (std::size_t k = c + 1; k < n; ++k) s -= a[c][k] * b[k];
        b[c] = s / a[c][c];
    }
    return true;
}

} // namespace

ViscoProblem::ViscoProblem(const numeric::IndentShape& shape, std::span<const double> time,
                           std::span<const double> tip, std::span<const double> force,
                           std::size_t approachPoints, double t0)
    : shape_(shape), time_(time.begin(), time.end()), tip_(tip.begin(), tip.end()),
      force_(force.begin(), force.end()), approach_(approachPoints), t0_(t0),
      ting_(shape, time, tip, approachPoints, t0),
      step_(ThinStep(approachPoints, time.size() - approachPoints)), coarse_(shape, {}, {}, 0, t0) {
    if (!tip_.empty()) {
        const auto [low, high] = std::minmax_element(tip_.begin(), tip_.end());
        tipRange_ = std::max(*high - *low, 1e-12);
    }
    std::size_t a = 0;
    const std::vector<double> t = Thin(time, approach_, step_, a);
    const std::vector<double> x = Thin(tip, approach_, step_, a);
    coarseForce_ = Thin(force, approach_, step_, coarseApproach_);
    coarse_ = numeric::PowerLawTing(shape, t, x, coarseApproach_, t0);
}

ViscoProblem::Linear ViscoProblem::Solve(const std::vector<double>& unit,
                                         ViscoPoints points) const {
    const bool thin = unit.size() != force_.size();
    const std::vector<double>& f = thin ? coarseForce_ : force_;
    const std::size_t approach = thin ? coarseApproach_ : approach_;
    double n = 0, su = 0, sf = 0;
    for (std::size_t i = 0; i < f.size(); ++i)
        if (Takes(points, i, approach)) {
            n += 1;
            su += unit[i];
            sf += f[i];
        }
    Linear out;
    if (n == 0) return out;
    const double mu = su / n, mf = sf / n;
    double suu = 0, suf = 0;
    for (std::size_t i = 0; i < f.size(); ++i)
        if (Takes(points, i, approach)) {
            const double du = unit[i] - mu, df = f[i] - mf;
            suu += du * du;
            suf += du * df;
        }
    out.E0 = suu > 0 ? std::max(0.0, suf / suu) : 0;
    out.Baseline = mf - out.E0 * mu;
    // The objective summed from the residuals (the expanded form loses the digits of a small
    // residual against a large force).
    double objective = 0;
    for (std::size_t i = 0; i < f.size(); ++i)
        if (Takes(points, i, approach)) {
            const double r = f[i] - out.E0 * unit[i] - out.Baseline;
            objective += r * r;
        }
    out.Objective = objective;
    return out;
}

ViscoProblem::Point ViscoProblem::At(double cp, double beta, ViscoPoints points,
                                     std::size_t& evaluations) const {
    numeric::PowerLawTing::Evaluation ev;
    // The approach alone needs no retract.
    ting_.Evaluate(cp, beta, ev,
                   points == ViscoPoints::Approach ? approach_ : static_cast<std::size_t>(-1));
    ++evaluations;
    const Linear l = Solve(ev.Unit, points);
    Point p;
    p.Cp = cp;
    p.Beta = beta;
    p.E0 = l.E0;
    p.Baseline = l.Baseline;
    p.Objective = l.Objective;
    p.ContactLost = ev.ContactLost;
    p.Unit = std::move(ev.Unit);
    return p;
}

ViscoProblem::Point ViscoProblem::Polish(Point cur, ViscoPoints points, bool freeContact,
                                         double cpLow, double cpHigh,
                                         std::size_t& evaluations) const {
    // Levenberg-Marquardt on the residuals of the reduced problem (E0 and the baseline solved
    // at each point) in beta and, when free, the contact point (scaled by its range).
    const double cpScale = std::max(cpHigh - cpLow, 1e-12);
    std::vector<std::size_t> taken;
    for (std::size_t i = 0; i < force_.size(); ++i)
        if (Takes(points, i, approach_)) taken.push_back(i);
    auto residual = [&](const Point& p, std::size_t i) {
        return force_[i] - p.E0 * p.Unit[i] - p.Baseline;
    };
    // The Jacobian by forward differences, then kept up to date by Broyden's update from the
    // residuals of each accepted step, formed afresh when a step it proposes fails.
    std::vector<double> r(taken.size()), jb(taken.size()), jc(taken.size(), 0.0);
    auto residuals = [&](const Point& p, std::vector<double>& out) {
        for (std::size_t k = 0; k < taken.size(); ++k) out[k] = residual(p, taken[k]);
    };
    residuals(cur, r);
    bool fresh = false;
    auto refresh = [&] {
        const double hb = cur.Beta + 1e-4 <= MaximumBeta ? 1e-4 : -1e-4;
        const Point pb = At(cur.Cp, cur.Beta + hb, points, evaluations);
        for (std::size_t k = 0; k < taken.size(); ++k) jb[k] = (residual(pb, taken[k]) - r[k]) / hb;
        if (freeContact) {
            const double hc = 1e-5 * cpScale * (cur.Cp + 1e-5 * cpScale <= cpHigh ? 1 : -1);
            const Point pc = At(cur.Cp + hc, cur.Beta, points, evaluations);
            for (std::size_t k = 0; k < taken.size(); ++k)
                jc[k] = (residual(pc, taken[k]) - r[k]) / hc * cpScale;
        }
        fresh = true;
    };
    refresh();
    std::vector<double> next(taken.size());
    double lambda = 1e-3;
    for (int iteration = 0; iteration < 60; ++iteration) {
        double a00 = 0, a01 = 0, a11 = 0, g0 = 0, g1 = 0;
        for (std::size_t k = 0; k < taken.size(); ++k) {
            a00 += jb[k] * jb[k];
            a01 += jb[k] * jc[k];
            a11 += jc[k] * jc[k];
            g0 += jb[k] * r[k];
            g1 += jc[k] * r[k];
        }
        if (!freeContact) a11 = 1;
        bool improved = false, converged = false;
        for (int tries = 0; tries < 12; ++tries) {
            std::array<std::array<double, 2>, 2> a{
                {{a00 * (1 + lambda), a01}, {a01, a11 * (1 + lambda)}}};
            std::array<double, 2> g{-g0, -g1};
            if (!SolveSmall<2>(a, g, 2)) break;
            // Beta held at its bound when the step would leave it: the contact point alone.
            if (freeContact && (cur.Beta + g[0] < 0 || cur.Beta + g[0] > MaximumBeta) &&
                (cur.Beta == 0 || cur.Beta == MaximumBeta)) {
                g[0] = 0;
                g[1] = a[1][1] > 0 ? -g1 / a[1][1] : 0;
            }
            const double beta = std::clamp(cur.Beta + g[0], 0.0, MaximumBeta);
            const double cp =
                freeContact ? std::clamp(cur.Cp + g[1] * cpScale, cpLow, cpHigh) : cur.Cp;
            // A step below 1e-6 of beta and of the contact point's range: converged.
            if (std::abs(beta - cur.Beta) <= 1e-6 && std::abs(cp - cur.Cp) <= 1e-6 * cpScale) {
                converged = true;
                break;
            }
            Point trial = At(cp, beta, points, evaluations);
            if (trial.Objective < cur.Objective) {
                const double gain = cur.Objective - trial.Objective;
                const double db = beta - cur.Beta, dc = (cp - cur.Cp) / cpScale;
                residuals(trial, next);
                const double norm = db * db + dc * dc;
                for (std::size_t k = 0; k < taken.size(); ++k) {
                    const double u = (next[k] - r[k]) - (jb[k] * db + jc[k] * dc);
                    jb[k] += u * db / norm;
                    if (freeContact) jc[k] += u * dc / norm;
                }
                r.swap(next);
                cur = std::move(trial);
                fresh = false;
                lambda = std::max(lambda / 3, 1e-9);
                improved = true;
                converged = !(gain > 1e-9 * cur.Objective);
                break;
            }
            if (!fresh) break; // the updated Jacobian misled: form it afresh first
            lambda *= 4;
        }
        if (improved && !converged) continue;
        if (fresh) break;
        refresh();
    }
    return cur;
}

ViscoFit ViscoProblem::Conclude(const Point& p, ViscoPoints points, bool freeContact,
                                std::size_t evaluations, bool intervals) const {
    ViscoFit out;
    out.Found = std::isfinite(p.Objective);
    out.E0 = p.E0;
    out.Beta = p.Beta;
    out.ContactPoint = p.Cp;
    out.Baseline = p.Baseline;
    out.Objective = p.Objective;
    out.ContactLost = p.ContactLost;
    out.Evaluations = evaluations;
    for (std::size_t i = 0; i < force_.size(); ++i) out.Points += Takes(points, i, approach_);
    if (intervals && out.Found) Intervals(out, p.Unit, points, freeContact);
    return out;
}

ViscoFit ViscoProblem::FitAt(double cp, ViscoPoints points, bool intervals,
                             double startBeta) const {
    // The grid over beta on the thinned curve (and the start given), then the polish in beta
    // alone.
    numeric::PowerLawTing::Evaluation ev;
    const std::size_t formed =
        points == ViscoPoints::Approach ? coarseApproach_ : static_cast<std::size_t>(-1);
    double bestBeta = 0, bestObjective = std::numeric_limits<double>::infinity();
    if (startBeta >= 0) {
        coarse_.Evaluate(cp, startBeta, ev, formed);
        bestObjective = Solve(ev.Unit, points).Objective;
        bestBeta = startBeta;
    }
    for (int b = 0; b <= 9; ++b) {
        coarse_.Evaluate(cp, 0.1 * b, ev, formed);
        const Linear l = Solve(ev.Unit, points);
        if (l.Objective < bestObjective) {
            bestObjective = l.Objective;
            bestBeta = 0.1 * b;
        }
    }
    std::size_t evaluations = 0;
    const Point best =
        Polish(At(cp, bestBeta, points, evaluations), points, false, cp, cp, evaluations);
    return Conclude(best, points, false, evaluations, intervals);
}

ViscoFit ViscoProblem::Fit(double cpLow, double cpHigh, double cpStart, bool intervals) const {
    const ViscoPoints points = ViscoPoints::Both;
    numeric::PowerLawTing::Evaluation ev;
    // The grid on the thinned curve: beta outer (its tables are made once), contact point inner.
    double bestCp = cpStart, bestBeta = 0, bestObjective = std::numeric_limits<double>::infinity();
    constexpr int CpSteps = 16;
    for (int b = 0; b <= 9; ++b) {
        const double beta = 0.1 * b;
        for (int c = 0; c <= CpSteps + 1; ++c) {
            const double cp = c > CpSteps ? cpStart : cpLow + (cpHigh - cpLow) * c / CpSteps;
            coarse_.Evaluate(cp, beta, ev);
            const Linear l = Solve(ev.Unit, points);
            if (l.Objective < bestObjective) {
                bestObjective = l.Objective;
                bestCp = cp;
                bestBeta = beta;
            }
        }
    }
    std::size_t evaluations = 0;
    const Point best =
        Polish(At(bestCp, bestBeta, points, evaluations), points, true, cpLow, cpHigh, evaluations);
    return Conclude(best, points, true, evaluations, intervals);
}

void ViscoProblem::Intervals(ViscoFit& fit, const std::vector<double>& unit, ViscoPoints points,
                             bool freeContact) const {
    // The Jacobian of the model force in (E0, baseline, beta[, contact point]) at the optimum.
    const std::size_t p = freeContact ? 4 : 3;
    numeric::PowerLawTing::Evaluation at, db, dc;
    const std::size_t formed =
        points == ViscoPoints::Approach ? approach_ : static_cast<std::size_t>(-1);
    at.Unit = unit;
    const double hb = fit.Beta + 1e-4 <= MaximumBeta ? 1e-4 : -1e-4;
    ting_.Evaluate(fit.ContactPoint, fit.Beta + hb, db, formed);
    const double hc = 1e-5 * tipRange_;
    if (freeContact) ting_.Evaluate(fit.ContactPoint + hc, fit.Beta, dc);
    std::array<std::array<double, 4>, 4> a{};
    std::array<double, 4> scale{};
    std::vector<std::array<double, 4>> rows;
    std::size_t n = 0;
    for (std::size_t i = 0; i < force_.size(); ++i) {
        if (!Takes(points, i, approach_)) continue;
        ++n;
        std::array<double, 4> j{at.Unit[i], 1, fit.E0 * (db.Unit[i] - at.Unit[i]) / hb, 0};
        if (freeContact) j[3] = fit.E0 * (dc.Unit[i] - at.Unit[i]) / hc;
        rows.push_back(j);
        for (std::size_t k = 0; k < p; ++k) scale[k] += j[k] * j[k];
    }
    const double nu = static_cast<double>(n) - static_cast<double>(p);
    if (!(nu >= 1) || !(fit.Objective > 0)) return;
    for (std::size_t k = 0; k < p; ++k) {
        if (!(scale[k] > 0)) return;
        scale[k] = std::sqrt(scale[k]);
    }
    for (const auto& j : rows)
        for (std::size_t r = 0; r < p; ++r)
            for (std::size_t c = 0; c < p; ++c) a[r][c] += j[r] / scale[r] * (j[c] / scale[c]);
    const double t = numeric::StudentQuantile(0.975, nu);
    const double excess = fit.Objective * t * t / nu;
    auto half = [&](std::size_t k) {
        std::array<double, 4> e{};
        e[k] = 1;
        if (!SolveSmall<4>(a, e, p)) return std::numeric_limits<double>::quiet_NaN();
        return std::sqrt(excess * std::max(e[k], 0.0)) / scale[k];
    };
    const double he = half(0), hbeta = half(2);
    if (!std::isfinite(he) || !std::isfinite(hbeta)) return;
    fit.E0Low = std::max(0.0, fit.E0 - he);
    fit.E0High = fit.E0 + he;
    fit.BetaLow = std::max(0.0, fit.Beta - hbeta);
    fit.BetaHigh = std::min(1.0, fit.Beta + hbeta);
    fit.HaveIntervals = true;
}

std::vector<double> ViscoProblem::ModelForce(const ViscoFit& fit) const {
    numeric::PowerLawTing::Evaluation ev;
    ting_.Evaluate(fit.ContactPoint, fit.Beta, ev);
    std::vector<double> f(ev.Unit.size());
    for (std::size_t i = 0; i < f.size(); ++i) f[i] = fit.E0 * ev.Unit[i] + fit.Baseline;
    return f;
}

namespace {

// The times of a segment's points in the order IndentSegment gives them (time order).
std::vector<double> SegmentTimes(const SourceCurve& source, int segment) {
    std::vector<double> t;
    for (std::size_t i = 0; i < source.Segment.size() && i < source.Time.size(); ++i)
        if (source.Segment[i] == segment) t.push_back(source.Time[i]);
    if (t.size() >= 2 && t.front() > t.back()) std::reverse(t.begin(), t.end());
    return t;
}

double MedianStep(const std::vector<double>& v) {
    std::vector<double> steps;
    for (std::size_t i = 1; i < v.size(); ++i) steps.push_back(std::abs(v[i] - v[i - 1]));
    if (steps.empty()) return 0;
    std::nth_element(steps.begin(), steps.begin() + steps.size() / 2, steps.end());
    return steps[steps.size() / 2];
}

// E0 and beta of one reading hold the joint values within its intervals.
bool Holds(const ViscoFit& reading, const ViscoFit& joint) {
    return reading.Found && reading.HaveIntervals && joint.E0 >= reading.E0Low &&
           joint.E0 <= reading.E0High && joint.Beta >= reading.BetaLow &&
           joint.Beta <= reading.BetaHigh;
}

// The points a hold experiment's fit keeps at most.
constexpr std::size_t HoldPoints = 2000;

// Every every-th point of a segment, its last one too.
void ThinTo(std::size_t every, std::vector<double>& time, std::vector<double>& tip,
            std::vector<double>& force) {
    const std::size_t n = time.size();
    std::size_t kept = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (i % every != 0 && i + 1 != n) continue;
        time[kept] = time[i];
        tip[kept] = tip[i];
        force[kept] = force[i];
        ++kept;
    }
    time.resize(kept);
    tip.resize(kept);
    force.resize(kept);
}

} // namespace

ViscoOutcome FitViscoelastic(const ForceCurve& curve, const IndentSettings& indent,
                             const ViscoSettings& settings) {
    ViscoOutcome out;
    out.T0 = settings.T0;
    out.Experiment = curve.Origin.Meta.Modality;
    if (indent.Model == nullptr) {
        out.Reason = "no tip model (--indent MODEL)";
        return out;
    }
    const SourceCurve* source = curve.Source.get();
    if (source == nullptr || source->Legacy) {
        out.Reason = "a legacy curve: no time column";
        return out;
    }
    if (source->Time.size() != source->Deflection.size() || source->Time.empty()) {
        out.Reason = "no time column";
        return out;
    }
    std::vector<double> tipA, forceA, tipR, forceR;
    if (!IndentSegment(curve, 0, tipA, forceA, out.Reason) ||
        !IndentSegment(curve, 1, tipR, forceR, out.Reason))
        return out;
    std::vector<double> timeA = SegmentTimes(*source, 0), timeR = SegmentTimes(*source, 1);
    if (timeA.size() != tipA.size() || timeR.size() != tipR.size()) {
        out.Reason = "no time column";
        return out;
    }
    if (tipA.size() < 5 || tipR.size() < 5) {
        out.Reason = "an approach or retract of fewer than 5 points";
        return out;
    }
    out.Time = timeA;
    out.Time.insert(out.Time.end(), timeR.begin(), timeR.end());
    for (std::size_t i = 0; i < out.Time.size(); ++i)
        if (!std::isfinite(out.Time[i]) || (i > 0 && !(out.Time[i] > out.Time[i - 1]))) {
            out.Reason = "the time does not increase (point " + std::to_string(i) + ")";
            out.Time.clear();
            return out;
        }
    // The retract begins where the approach ended: within a few steps in time and in tip
    // position.
    const double dt = MedianStep(timeA), dx = MedianStep(tipA);
    const auto [lowA, highA] = std::minmax_element(tipA.begin(), tipA.end());
    if (timeR.front() - timeA.back() > 3 * dt ||
        std::abs(tipR.front() - tipA.back()) > 5 * dx + 0.01 * (*highA - *lowA)) {
        out.Reason = "the retract does not start where the approach ended";
        out.Time.clear();
        return out;
    }
    // A hold experiment's ramp and long hold are thinned to some two thousand points in all (each
    // segment's first and last kept): d(t) is taken linear between the samples kept, and the
    // integrals over unevenly spaced times cost the square of the points.
    if (out.Experiment != "force-distance") {
        const std::size_t total = tipA.size() + tipR.size();
        const std::size_t every = (total + HoldPoints - 1) / HoldPoints;
        if (every > 1) {
            ThinTo(every, timeA, tipA, forceA);
            ThinTo(every, timeR, tipR, forceR);
            out.Time = timeA;
            out.Time.insert(out.Time.end(), timeR.begin(), timeR.end());
        }
    }
    out.ApproachPoints = tipA.size();
    out.TipPosition = tipA;
    out.TipPosition.insert(out.TipPosition.end(), tipR.begin(), tipR.end());
    out.Force = forceA;
    out.Force.insert(out.Force.end(), forceR.begin(), forceR.end());

    // The elastic fit of the approach gives the start and the bracket of the contact point.
    IndentSettings elasticSettings = indent;
    elasticSettings.Retract = false;
    const IndentOutcome elastic = FitIndentation(curve, elasticSettings);
    if (elastic.Status == ResultStatus::Refused || !elastic.Fit.Found) {
        out.Reason = "the elastic fit is refused (" + elastic.Reason + ")";
        return out;
    }
    const double cpStart = elastic.Fit.Best.ContactPoint;
    const double reach = 0.5 * std::max(elastic.Fit.MaxIndentation, 0.0);
    double cpLow = cpStart - reach, cpHigh = cpStart + reach;
    if (elastic.Fit.HaveIntervals) {
        cpLow = std::min(cpLow, elastic.Fit.ContactLow);
        cpHigh = std::max(cpHigh, elastic.Fit.ContactHigh);
    }
    cpLow = std::max(cpLow, *lowA);
    cpHigh = std::min(cpHigh, *highA);
    if (!(cpHigh > cpLow)) {
        out.Reason = "no range of contact point about the elastic fit's";
        return out;
    }
    const numeric::IndentShape shape(*indent.Model, indent.Geometry);
    const ViscoProblem problem(shape, out.Time, out.TipPosition, out.Force, out.ApproachPoints,
                               settings.T0);
    out.Fit = problem.Fit(cpLow, cpHigh, cpStart);
    if (!out.Fit.Found) {
        out.Reason = "no fit";
        return out;
    }
    out.Approach = problem.FitAt(out.Fit.ContactPoint, ViscoPoints::Approach, true, out.Fit.Beta);
    out.Retract = problem.FitAt(out.Fit.ContactPoint, ViscoPoints::Retract, true, out.Fit.Beta);
    if (!Holds(out.Approach, out.Fit) || !Holds(out.Retract, out.Fit) || !out.Fit.HaveIntervals)
        out.Flags.push_back(veflag::Disagrees);
    if (!(out.Fit.Beta > 0) || out.Fit.Beta >= MaximumBeta - 1e-12)
        out.Flags.push_back(veflag::BetaAtBound);
    const std::vector<double> model = problem.ModelForce(out.Fit);
    const auto [lowM, highM] = std::minmax_element(model.begin(), model.end());
    const double range = *highM - *lowM;
    const double rms = std::sqrt(out.Fit.Objective / static_cast<double>(model.size()));
    if (!(rms <= 0.1 * range)) out.Flags.push_back(veflag::Residual);
    const std::size_t retract = out.Force.size() - out.ApproachPoints;
    if ((out.Fit.ContactLost - out.ApproachPoints) * 10 < retract)
        out.Flags.push_back(veflag::ContactLostEarly);
    out.Status = out.Flags.empty() ? ResultStatus::Ok : ResultStatus::Flagged;
    return out;
}

} // namespace quorvex::fits
