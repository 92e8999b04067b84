#include "numeric/GlobalFit.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <queue>
#include <vector>

namespace quorvex::numeric {

namespace {

constexpr double Infinity = std::numeric_limits<double>::infinity();

// Sums over a set of points of 1, t, t^2, y, t y and y^2.
struct Moments {
    double n = 0, t = 0, tt = 0, y = 0, ty = 0, yy = 0;

    void Add(double tv, double yv) {
        n += 1;
        t += tv;
        tt += tv * tv;
        y += yv;
        ty += tv * yv;
        yy += yv * yv;
    }
    Moments operator-(const Moments& o) const {
        return {n - o.n, t - o.t, tt - o.tt, y - o.y, ty - o.ty, yy - o.yy};
    }
    // Sum of squares of t about its mean; 0 (or a rounding residue) when all t are equal.
    double SpreadT() const { return n > 0 ? tt - t * t / n : 0; }
};

// The residual of the least-squares line through a set of points whose slope has the given sign
// or is 0 (sign -1: falling, +1: rising, 0: any slope).
double LineResidual(const Moments& m, int sign = 0) {
    if (m.n < 2) return 0;
    const double syy = m.yy - m.y * m.y / m.n;
    const double stt = m.SpreadT();
    if (!(stt > 0)) return std::max(0.0, syy);
    const double sty = m.ty - m.t * m.y / m.n;
    if (sign * sty < 0) return std::max(0.0, syy); // the best line of that sign is flat
    return std::max(0.0, syy - sty * sty / stt);
}

// The least-squares line y = alpha + beta t of a set of points, when it is determined.
struct Line {
    bool Ok = false;
    double Alpha = 0, Beta = 0;
};
Line FitLine(const Moments& m, double minSpread) {
    const double stt = m.SpreadT();
    if (m.n < 2 || !(stt > minSpread)) return {};
    const double beta = (m.ty - m.t * m.y / m.n) / stt;
    return {true, (m.y - beta * m.t) / m.n, beta};
}

// The least-squares line of a set of points among those whose slope has the given sign or is 0
// (as LineResidual); not Ok when the points do not determine a slope.
Line FitSignedLine(const Moments& m, int sign, double minSpread) {
    Line l = FitLine(m, minSpread);
    if (l.Ok && sign * l.Beta < 0) l = {true, m.y / m.n, 0};
    return l;
}

// Where two lines y = alpha + beta t cross; false when they are parallel.
bool Crossing(double alpha1, double beta1, double alpha2, double beta2, double& t) {
    if (beta1 == beta2) return false;
    t = (alpha2 - alpha1) / (beta1 - beta2);
    return std::isfinite(t);
}

// The model's four linear parameters for fixed break points, along the trace coordinate t.
struct Solution {
    bool Ok = false; // determined; the residual is finite
    double Residual = Infinity;
    double LevelLow = 0, LevelHigh = 0, ContactSlope = 0, FreeSlope = 0;
    bool FlatContact = false; // the optimum lies on the bound ContactSlope = 0
    bool NoStep = false;      // the optimum lies on the bound LevelHigh = LevelLow
    bool Interior() const { return Ok && !FlatContact && !NoStep; }
};

// The middle stretch's sums in its own coordinate w = (t - a) / (b - a), which runs from 0 at
// break low to 1 at break high: the model there is LevelLow (1 - w) + LevelHigh w. Break points
// that coincide give every middle point (all at the break point) w = 0, the value LevelLow.
struct Segment {
    bool Ok = true; // false: a middle point outside [a, b], or coincident break points off it
    double n = 0, y = 0, yy = 0, w = 0, ww = 0, wy = 0;
};

// The middle sums of points [p, q) of sorted t and y, formed point by point: w = (t - a) / h with
// t - a exact to rounding, however narrow the segment.
Segment DirectSegment(const double* t, const double* y, std::size_t p, std::size_t q, double a,
                      double b) {
    Segment s;
    const double h = b - a;
    for (std::size_t k = p; k < q; ++k) {
        const double d = t[k] - a;
        if (d < 0 || t[k] > b) return {false};
        const double w = h > 0 ? d / h : 0;
        if (!(h > 0) && d != 0) return {false};
        s.n += 1;
        s.y += y[k];
        s.yy += y[k] * y[k];
        s.w += w;
        s.ww += w * w;
        s.wy += w * y[k];
    }
    return s;
}

// The middle sums from running sums: the sums about a lose to cancellation the rounding of the
// running sums (relative to the whole trace), divided by h^2, so only for a segment wide enough.
Segment RunningSegment(const Moments& m, double a, double b) {
    Segment s;
    const double h = b - a;
    s.n = m.n;
    s.y = m.y;
    s.yy = m.yy;
    if (m.n > 0) {
        if (!(h > 0)) return {false};
        s.w = (m.t - m.n * a) / h;
        s.ww = (m.tt - 2 * a * m.t + m.n * a * a) / (h * h);
        s.wy = (m.ty - a * m.y) / h;
    }
    return s;
}

// The least-squares optimum for fixed break points a <= b, within the closed bounds contact
// slope <= 0 and LevelHigh >= LevelLow: contact stretch c (t < a), middle m and free f. The two
// slopes are eliminated, leaving a quadratic in the two levels. The bounded problem is convex, so
// its optimum is the best of the optima with each set of bounds held as equalities that meets
// the others: free, a flat contact, one level, or both.
Solution SolveFixedBreaks(const Moments& c, const Segment& m, const Moments& f, double a, double b,
                          double minSpread) {
    Solution best;
    if (c.n < 2 || f.n < 2 || !(c.SpreadT() > minSpread) || !(f.SpreadT() > minSpread)) return best;
    if (!m.Ok || a > b) return best;

    const double su = c.t - c.n * a, suu = c.tt - 2 * a * c.t + c.n * a * a, suy = c.ty - a * c.y;
    const double sv = f.t - f.n * b, svv = f.tt - 2 * b * f.t + f.n * b * b, svy = f.ty - b * f.y;
    if (!(suu > 0) || !(svv > 0)) return best;
    const double af = f.n - sv * sv / svv, bf = f.y - sv * svy / svv, cf = f.yy - svy * svy / svv;
    const double sw = m.w, sww = m.ww, swy = m.wy;

    for (int flat = 0; flat < 2; ++flat) {
        // The contact stretch's part, a quadratic in LevelLow: ac LL^2 - 2 bc LL + cc.
        const double ac = flat ? c.n : c.n - su * su / suu;
        const double bc = flat ? c.y : c.y - su * suy / suu;
        const double cc = flat ? c.yy : c.yy - suy * suy / suu;
        const double a11 = ac + m.n - 2 * sw + sww, a12 = sw - sww, a22 = af + sww;
        const double r1 = bc + m.y - swy, r2 = bf + swy, constant = cc + cf + m.yy;
        for (int oneLevel = 0; oneLevel < 2; ++oneLevel) {
            Solution s;
            s.FlatContact = flat;
            s.NoStep = oneLevel;
            if (oneLevel) {
                const double q = a11 + 2 * a12 + a22;
                if (!(q > 0)) continue;
                s.LevelLow = s.LevelHigh = (r1 + r2) / q;
                s.Residual = constant - s.LevelLow * (r1 + r2);
            } else {
                const double det = a11 * a22 - a12 * a12;
                if (!(det > 0)) continue;
                s.LevelLow = (r1 * a22 - r2 * a12) / det;
                s.LevelHigh = (a11 * r2 - a12 * r1) / det;
                s.Residual = constant - (s.LevelLow * r1 + s.LevelHigh * r2);
            }
            s.ContactSlope = flat ? 0 : (suy - s.LevelLow * su) / suu;
            s.FreeSlope = (svy - s.LevelHigh * sv) / svv;
            s.Residual = std::max(0.0, s.Residual);
            if (!std::isfinite(s.Residual) || s.ContactSlope > 0 || s.LevelHigh < s.LevelLow)
                continue;
            s.Ok = true;
            // Strictly within the bounds: the unbounded optimum, which no other can beat.
            if (!flat && !oneLevel && s.ContactSlope < 0 && s.LevelHigh > s.LevelLow) return s;
            if (!oneLevel && !flat) s.NoStep = !(s.LevelHigh > s.LevelLow);
            if (!oneLevel && !flat) s.FlatContact = !(s.ContactSlope < 0);
            if (s.Residual < best.Residual) best = s;
        }
    }
    return best;
}

// The fitted points sorted along the trace coordinate, with running sums.
class Search {
  public:
    Search(std::vector<double> t, std::vector<double> y, double tFloor, std::size_t firstRank,
           double minSpread)
        : t_(std::move(t)), y_(std::move(y)), tFloor_(tFloor), minSpread_(minSpread) {
        const std::size_t m = t_.size();
        prefix_.resize(m + 1);
        for (std::size_t k = 0; k < m; ++k) {
            prefix_[k + 1] = prefix_[k];
            prefix_[k + 1].Add(t_[k], y_[k]);
        }
        // Interval i puts points 0..i in contact: at least two points, the trace's first fitted
        // point among them, and room for a break at or beyond the saturated points.
        iMin_ = std::max<std::size_t>(1, firstRank);
        while (iMin_ + 1 < m && t_[iMin_ + 1] < tFloor_) ++iMin_;
        last_ = m - 3; // the free stretch keeps at least two points
        const double total = prefix_[m].yy - prefix_[m].y * prefix_[m].y / prefix_[m].n;
        margin_ = 1e-10 * std::max(total, 0.0) + 1e-300;
        for (double v : t_) tScale2_ = std::max(tScale2_, v * v);
    }

    struct Best {
        double Residual = Infinity;
        std::size_t I = 0, J = 0;
        double A = 0, B = 0;
        Solution Fit;
    };

    Best Run() {
        Best best;
        if (iMin_ > last_) return best;
        struct Block {
            double Bound;
            std::size_t I1, I2, J1, J2;
        };
        auto later = [](const Block& p, const Block& q) {
            if (p.Bound != q.Bound) return p.Bound > q.Bound;
            if (p.I1 != q.I1) return p.I1 > q.I1;
            return p.J1 > q.J1;
        };
        std::priority_queue<Block, std::vector<Block>, decltype(later)> queue(later);
        auto push = [&](std::size_t i1, std::size_t i2, std::size_t j1, std::size_t j2) {
            j1 = std::max(j1, i1);
            i2 = std::min(i2, j2);
            if (i1 > i2 || j1 > j2) return;
            ++work_;
            const double bound = BlockBound(i1, i2, j1, j2);
            if (bound - 2 * margin_ < best.Residual) queue.push({bound, i1, i2, j1, j2});
        };
        push(iMin_, last_, iMin_, last_);
        while (!queue.empty()) {
            if (work_ > GlobalFitWorkBound) {
                exhausted_ = true;
                return best;
            }
            const Block b = queue.top();
            queue.pop();
            if (b.Bound - 2 * margin_ >= best.Residual) break;
            if (b.I1 == b.I2 && b.J1 == b.J2) {
                Best pair = RefinePair(b.I1, b.J1);
                if (pair.Residual < best.Residual) {
                    best = pair;
                    incumbent_ = best.Residual;
                }
                continue;
            }
            if (b.I2 - b.I1 >= b.J2 - b.J1) {
                const std::size_t mid = b.I1 + (b.I2 - b.I1) / 2;
                push(b.I1, mid, b.J1, b.J2);
                push(mid + 1, b.I2, b.J1, b.J2);
            } else {
                const std::size_t mid = b.J1 + (b.J2 - b.J1) / 2;
                push(b.I1, b.I2, b.J1, mid);
                push(b.I1, b.I2, mid + 1, b.J2);
            }
        }
        return best;
    }

    // The points of sorted range [p, q).
    Moments Range(std::size_t p, std::size_t q) const { return prefix_[q] - prefix_[p]; }

    // The middle sums of points [p, q) for break points a <= b. From the running sums only where
    // their rounding, relative to the whole trace, stays small against the segment's width: a
    // few points, or a narrow segment, are summed point by point.
    Segment Middle(std::size_t p, std::size_t q, double a, double b) const {
        const double h = b - a;
        if (q - p <= DirectPoints || !(h * h > NarrowSegment * tScale2_))
            return DirectSegment(t_.data(), y_.data(), p, q, a, b);
        return RunningSegment(Range(p, q), a, b);
    }

    // The interval of break low for interval i, and of break high for interval j.
    double ALow(std::size_t i) const { return std::max(t_[i], tFloor_); }
    double AHigh(std::size_t i) const { return t_[i + 1]; }
    double BLow(std::size_t j) const { return t_[j]; }
    double BHigh(std::size_t j) const { return t_[j + 1]; }

  private:
    // Every pair (i, j) of the block has points 0..i1 in contact, i2+1..j1 in the middle and
    // j2+1.. free: separate lines through these bound the block from below.
    double BlockBound(std::size_t i1, std::size_t i2, std::size_t j1, std::size_t j2) const {
        const std::size_t m = t_.size();
        const Moments c = Range(0, i1 + 1), f = Range(j2 + 1, m);
        double bound = LineResidual(c, -1) + LineResidual(f);
        if (i2 + 1 > j1) return bound;
        const Moments mid = Range(i2 + 1, j1 + 1);
        bound += LineResidual(mid, +1);
        // Tighter where it matters: the same points under the model itself, continuous at both
        // break points, with break low anywhere in the block's range of it and break high in
        // its range. Its least residual is one of the stationary candidates.
        // A curve the model describes is done with separate lines before it would pay off.
        if (work_ < TightAfter || bound - 2 * margin_ >= incumbent_) return bound;
        double tight = Infinity;
        auto visit = [&](double a, double b) {
            const Solution s =
                SolveFixedBreaks(c, Middle(i2 + 1, j1 + 1, a, b), f, a, b, minSpread_);
            if (s.Ok) tight = std::min(tight, s.Residual);
        };
        if (!StationaryCandidates(c, mid, f, ALow(i1), AHigh(i2), BLow(j1), BHigh(j2), visit) ||
            !std::isfinite(tight))
            return bound;
        return std::max(bound, tight);
    }

    // The candidates for break low in [a0, a1] and break high in [b0, b1] (a1 <= b0) of the model
    // over fixed sets of contact, middle and free points, offered to `consider`: among them is
    // the least residual over the two intervals. False when a stretch does not determine its own
    // line, where the candidates are not complete.
    template <class Consider>
    bool StationaryCandidates(const Moments& c, const Moments& mid, const Moments& f, double a0,
                              double a1, double b0, double b1, Consider& consider) const {
        const Line lc = FitSignedLine(c, -1, minSpread_), lm = FitSignedLine(mid, +1, minSpread_),
                   lf = FitSignedLine(f, 0, minSpread_);
        if (!lc.Ok || !lm.Ok || !lf.Ok) return false;
        // Both continuities free: the three separate lines, which no pair can beat.
        double a = 0, b = 0;
        if (Crossing(lc.Alpha, lc.Beta, lm.Alpha, lm.Beta, a) &&
            Crossing(lm.Alpha, lm.Beta, lf.Alpha, lf.Beta, b) && a >= a0 && a <= a1 && b >= b0 &&
            b <= b1) {
            consider(a, b);
            return true;
        }
        // Both break points at ends of their intervals.
        for (double aa : {a0, a1})
            for (double bb : {b0, b1}) consider(aa, bb);
        // Break high at an end, the continuity at break low free: the contact line alone and the
        // middle and free lines joined at break high (middle slope >= 0).
        for (double bb : {b0, b1}) {
            const double sv = f.t - f.n * bb, svv = f.tt - 2 * bb * f.t + f.n * bb * bb,
                         svy = f.ty - bb * f.y;
            if (!(svv > 0)) continue;
            const double af = f.n - sv * sv / svv, bf = f.y - sv * svy / svv;
            const double mu = mid.t - mid.n * bb, muu = mid.tt - 2 * bb * mid.t + mid.n * bb * bb,
                         muy = mid.ty - bb * mid.y;
            const double a11 = af + mid.n, r1 = bf + mid.y;
            double level = 0, slope = 0;
            const double det = a11 * muu - mu * mu;
            if (det > 0) {
                level = (r1 * muu - mu * muy) / det;
                slope = (a11 * muy - mu * r1) / det;
            }
            if (!(det > 0) || slope < 0) {
                if (!(a11 > 0)) continue;
                level = r1 / a11;
                slope = 0;
            }
            if (Crossing(lc.Alpha, lc.Beta, level - slope * bb, slope, a) && a >= a0 && a <= a1)
                consider(a, bb);
        }
        // Break low at an end, the continuity at break high free: the contact and middle lines
        // joined at break low (contact slope <= 0, middle slope >= 0) and the free line alone.
        for (double aa : {a0, a1}) {
            const double su = c.t - c.n * aa, suu = c.tt - 2 * aa * c.t + c.n * aa * aa,
                         suy = c.ty - aa * c.y;
            const double mu = mid.t - mid.n * aa, muu = mid.tt - 2 * aa * mid.t + mid.n * aa * aa,
                         muy = mid.ty - aa * mid.y;
            if (!(suu > 0) || !(muu > 0)) continue;
            double bestObjective = Infinity, level = 0, slope = 0;
            for (int flatContact = 0; flatContact < 2; ++flatContact)
                for (int flatMiddle = 0; flatMiddle < 2; ++flatMiddle) {
                    const double ac = flatContact ? c.n : c.n - su * su / suu;
                    const double bc = flatContact ? c.y : c.y - su * suy / suu;
                    const double am = flatMiddle ? mid.n : mid.n - mu * mu / muu;
                    const double bm = flatMiddle ? mid.y : mid.y - mu * muy / muu;
                    const double cc = flatContact ? c.yy : c.yy - suy * suy / suu;
                    const double cm = flatMiddle ? mid.yy : mid.yy - muy * muy / muu;
                    if (!(ac + am > 0)) continue;
                    const double ll = (bc + bm) / (ac + am);
                    const double sc = flatContact ? 0 : (suy - ll * su) / suu;
                    const double sm = flatMiddle ? 0 : (muy - ll * mu) / muu;
                    if (sc > 0 || sm < 0) continue;
                    const double objective = cc + cm - ll * (bc + bm);
                    if (objective < bestObjective) {
                        bestObjective = objective;
                        level = ll;
                        slope = sm;
                    }
                }
            if (!std::isfinite(bestObjective)) continue;
            if (Crossing(level - slope * aa, slope, lf.Alpha, lf.Beta, b) && b >= b0 && b <= b1)
                consider(aa, b);
        }
        return true;
    }

    // The best model whose break points lie in intervals i and j.
    Best RefinePair(std::size_t i, std::size_t j) const {
        const std::size_t m = t_.size();
        const Moments c = Range(0, i + 1), mid = Range(i + 1, j + 1), f = Range(j + 1, m);
        Best best;
        best.I = i;
        best.J = j;
        const double a0 = ALow(i), a1 = AHigh(i), b0 = BLow(j), b1 = BHigh(j);
        auto consider = [&](double a, double b) {
            if (a > b || (a == b && (a == t_[i] || a == t_[i + 1]))) return false;
            const Solution s = SolveFixedBreaks(c, Middle(i + 1, j + 1, a, b), f, a, b, minSpread_);
            if (s.Interior() && s.Residual < interior_.Residual)
                interior_ = {s.Residual, i, j, a, b, s};
            if (s.Ok && s.Residual < best.Residual) {
                best.Residual = s.Residual;
                best.A = a;
                best.B = b;
                best.Fit = s;
                return true;
            }
            return false;
        };

        if (i == j) {
            // No point between the break points: the residual is that of the two outer lines
            // wherever the breaks lie in the gap, so take the widest step that meets the bounds.
            // Coincident break points at a point would give that point LevelLow: not taken.
            constexpr int Steps = 16;
            for (int width = Steps; width >= 0; --width)
                for (int start = 0; start + width <= Steps; ++start) {
                    const double a = start == 0 ? a0 : a0 + (a1 - a0) * start / Steps;
                    const double b =
                        start + width == Steps ? b1 : b0 + (b1 - b0) * (start + width) / Steps;
                    if (a > b || (a == b && (a == t_[i] || a == t_[i + 1]))) continue;
                    const Solution s =
                        SolveFixedBreaks(c, Middle(i + 1, j + 1, a, b), f, a, b, minSpread_);
                    if (s.Interior()) {
                        if (s.Residual < interior_.Residual)
                            interior_ = {s.Residual, i, j, a, b, s};
                        best.Residual = s.Residual;
                        best.A = a;
                        best.B = b;
                        best.Fit = s;
                        return best;
                    }
                }
            // Nowhere in the gap within the bounds strictly: the bounded optimum below.
        }

        // With a middle stretch, the residual over the two intervals is smallest either with a
        // break point at an end of its interval or where the continuity at that break point
        // costs nothing: the optimum without it, whose lines then cross within the interval
        // (its derivative along the break point is the continuity's multiplier times the
        // difference of the slopes). So the optimum is one of nine candidates, each a closed form.
        if (i != j && StationaryCandidates(c, mid, f, a0, a1, b0, b1, consider)) return best;
        // A grid over the two intervals, then a compass search from its best point.
        work_ += CompassWork;
        constexpr int Grid = 7;
        const double da0 = (a1 - a0) / (Grid - 1), db0 = (b1 - b0) / (Grid - 1);
        for (int u = 0; u < Grid; ++u)
            for (int v = 0; v < Grid; ++v)
                consider(u == Grid - 1 ? a1 : a0 + u * da0, v == Grid - 1 ? b1 : b0 + v * db0);
        if (!std::isfinite(best.Residual)) return best;
        double da = da0, db = db0;
        const double scale = std::max({std::abs(a1), std::abs(b1), a1 - a0, b1 - b0, 1.0});
        const double stop = 1e-13 * scale;
        for (int step = 0; step < 2000 && (da > stop || db > stop); ++step) {
            const double a = best.A, b = best.B;
            bool moved = false;
            moved |= consider(std::min(a + da, a1), b);
            moved |= consider(std::max(a - da, a0), b);
            moved |= consider(a, std::min(b + db, b1));
            moved |= consider(a, std::max(b - db, b0));
            if (!moved) {
                da /= 2;
                db /= 2;
            }
        }
        return best;
    }

  public:
    // The best model strictly within the bounds among those the search evaluated.
    const Best& Interior() const { return interior_; }
    double Margin() const { return margin_; }
    // The search stopped at its work bound before it could prove its best pair the optimum.
    bool Exhausted() const { return exhausted_; }

  private:
    mutable Best interior_;
    double incumbent_ = Infinity; // the best residual found so far
    // Work done, in bounds of blocks: a grid and compass search counts as many as it costs.
    static constexpr std::size_t CompassWork = 50;
    static constexpr std::size_t TightAfter = 200; // separate lines alone for the first bounds
    // Middle sums point by point for this many points or fewer, or for a segment narrower (in
    // square) than this fraction of the largest t^2.
    static constexpr std::size_t DirectPoints = 16;
    static constexpr double NarrowSegment = 1e-6;
    double tScale2_ = 0;
    mutable std::size_t work_ = 0;
    bool exhausted_ = false;
    std::vector<double> t_, y_;
    std::vector<Moments> prefix_;
    double tFloor_;
    double minSpread_;
    double margin_ = 0;
    std::size_t iMin_ = 1, last_ = 0;
};

GlobalFitResult Refuse(std::string reason) {
    GlobalFitResult r;
    r.Reason = std::move(reason);
    return r;
}

// The fitted points, in order and centred, of one trace.
struct CentredPoints {
    std::vector<std::size_t> order;
    double tMean = 0, yMean = 0;
    std::vector<double> t, v;
    double tMin = Infinity, tMax = -Infinity;
};

CentredPoints CentreFitted(std::span<const double> x, std::span<const double> y,
                           const PointRange& saturated, std::size_t fitted, double s) {
    const std::size_t n = x.size();
    CentredPoints out;
    // The fitted points in the order of the displacement along the trace (stable, so equal
    // displacements keep their trace order), centred for the running sums.
    out.order.reserve(fitted);
    for (std::size_t k = 0; k < n; ++k)
        if (k < saturated.Begin || k >= saturated.End) out.order.push_back(k);
    const bool sorted =
        std::is_sorted(out.order.begin(), out.order.end(),
                       [&](std::size_t p, std::size_t q) { return s * x[p] < s * x[q]; });
    if (!sorted)
        std::stable_sort(out.order.begin(), out.order.end(),
                         [&](std::size_t p, std::size_t q) { return s * x[p] < s * x[q]; });
    for (std::size_t k : out.order) {
        out.tMean += s * x[k];
        out.yMean += y[k];
    }
    out.tMean /= static_cast<double>(fitted);
    out.yMean /= static_cast<double>(fitted);
    out.t.resize(fitted);
    out.v.resize(fitted);
    for (std::size_t r = 0; r < fitted; ++r) {
        out.t[r] = s * x[out.order[r]] - out.tMean;
        out.v[r] = y[out.order[r]] - out.yMean;
        out.tMin = std::min(out.tMin, out.t[r]);
        out.tMax = std::max(out.tMax, out.t[r]);
    }
    return out;
}

// The result from the search's best breaks: the four linear parameters again, from sums taken
// directly over the points, and the objective over the fitted points.
GlobalFitResult FinishFit(std::span<const double> x, std::span<const double> y,
                          const CentredPoints& p, const Search::Best& best,
                          const PointRange& saturated, int direction, double minSpread) {
    const double s = direction;
    const std::size_t fitted = p.order.size();
    const std::vector<std::size_t>& order = p.order;
    const std::vector<double>& t = p.t;
    const std::vector<double>& v = p.v;
    const double tMean = p.tMean, yMean = p.yMean;
    Moments c, f;
    for (std::size_t r = 0; r < fitted; ++r)
        if (r <= best.I || r > best.J) (r <= best.I ? c : f).Add(t[r], v[r]);
    const Segment mid = DirectSegment(t.data(), v.data(), best.I + 1, best.J + 1, best.A, best.B);
    Solution fit = SolveFixedBreaks(c, mid, f, best.A, best.B, minSpread);
    if (!fit.Interior()) fit = best.Fit;

    GlobalFitResult result;
    result.Ok = true;
    result.Mirrored = direction < 0;
    result.BreakLow = s * (best.A + tMean);
    result.BreakHigh = s * (best.B + tMean);
    result.LevelLow = fit.LevelLow + yMean;
    result.LevelHigh = fit.LevelHigh + yMean;
    result.ContactSlope = s * fit.ContactSlope;
    result.FreeSlope = s * fit.FreeSlope;
    result.Sensitivity = fit.ContactSlope;
    result.StepWidth = best.B - best.A;
    result.ContactLast = order[best.I];
    result.FreeFirst = order[best.J + 1];
    result.SaturatedBegin = saturated.Begin;
    result.SaturatedEnd = saturated.End;
    result.FittedPoints = fitted;
    double objective = 0;
    for (std::size_t k : order) {
        const double r = y[k] - GlobalModelValue(result, x[k]);
        objective += r * r;
    }
    result.Objective = objective;
    return result;
}

} // namespace

int TraceDirection(std::span<const double> x) {
    const std::size_t n = x.size();
    if (n < 2) return 0;
    double mean = 0;
    for (double v : x) {
        if (!std::isfinite(v)) return 0;
        mean += v;
    }
    mean /= static_cast<double>(n);
    const double centre = (static_cast<double>(n) - 1) / 2;
    double trend = 0;
    for (std::size_t k = 0; k < n; ++k) trend += (static_cast<double>(k) - centre) * (x[k] - mean);
    return trend > 0 ? 1 : trend < 0 ? -1 : 0;
}

PointRange SaturatedRun(std::span<const double> y) {
    if (y.size() < 2) return {};
    const double top = *std::max_element(y.begin(), y.end());
    std::size_t end = 0;
    while (end < y.size() && y[end] == top) ++end;
    if (end < 2) return {};
    return {0, end};
}

GlobalFitResult GlobalFit(std::span<const double> x, std::span<const double> y) {
    if (x.size() != y.size()) return Refuse("displacement and deflection differ in length");
    const std::size_t n = x.size();
    for (std::size_t k = 0; k < n; ++k)
        if (!std::isfinite(x[k]) || !std::isfinite(y[k]))
            return Refuse("a value that is not a finite number at point " + std::to_string(k));
    const PointRange saturated = SaturatedRun(y);
    const std::size_t fitted = n - (saturated.End - saturated.Begin);
    if (fitted < GlobalFitMinimumPoints)
        return Refuse("too short for three segments: " + std::to_string(fitted) +
                      " points to fit, at least " + std::to_string(GlobalFitMinimumPoints) +
                      " needed");
    const int direction = TraceDirection(x);
    if (direction == 0) return Refuse("the displacement does not advance along the trace");
    const double s = direction;

    const CentredPoints p = CentreFitted(x, y, saturated, fitted, s);
    const std::vector<std::size_t>& order = p.order;
    const std::vector<double>& t = p.t;
    const std::vector<double>& v = p.v;
    const double tMean = p.tMean, tMin = p.tMin, tMax = p.tMax;
    // The contact stretch reaches at least to the first point and the saturated run.
    double tFloor = -Infinity;
    for (std::size_t k = saturated.Begin; k < saturated.End; ++k)
        tFloor = std::max(tFloor, s * x[k] - tMean);
    const std::size_t firstFitted = saturated.Empty() ? 0 : saturated.End;
    const std::size_t firstRank = static_cast<std::size_t>(
        std::find(order.begin(), order.end(), firstFitted) - order.begin());
    // A stretch whose displacements agree to rounding has no slope.
    const double minSpread = 1e-24 * (tMax - tMin) * (tMax - tMin) * static_cast<double>(fitted);

    Search search(t, v, tFloor, firstRank, minSpread);
    Search::Best best = search.Run();
    if (search.Exhausted())
        return Refuse("the fit did not converge within its work bound: the search could not prove "
                      "a best fit (the curve is described by the model no better than noise)");
    // A model strictly within the bounds as good as the optimum to rounding is taken instead of
    // one on a bound (an exact fit can be reached both ways).
    if (!best.Fit.Interior() && search.Interior().Residual <= best.Residual + search.Margin())
        best = search.Interior();
    if (!std::isfinite(best.Residual))
        return Refuse("no fit within the bounds: no contact line falling along the trace "
                      "followed by a rising pull-off step");
    // The optimum on a bound is a model without a contact slope or without a step: no fit.
    if (best.Fit.FlatContact)
        return Refuse("no fit within the bounds: the best fit has no contact line falling along "
                      "the trace");
    if (best.Fit.NoStep)
        return Refuse("no fit within the bounds: the best fit has no rising pull-off step");

    return FinishFit(x, y, p, best, saturated, direction, minSpread);
}

ContactModelFit ModelOf(const GlobalFitResult& fit) {
    if (!fit.Ok) return {};
    return {fit.ContactSlope, fit.FreeSlope, fit.BreakLow, fit.BreakHigh,
            fit.LevelLow,     fit.LevelHigh, fit.Mirrored, fit.Objective};
}

double GlobalModelValue(const GlobalFitResult& fit, double x) {
    if (!fit.Ok) return 0;
    return ContactModelAt(ModelOf(fit), x);
}

double GlobalPullOffForce(const GlobalFitResult& fit, double springConstant) {
    if (!fit.Ok || fit.Sensitivity == 0) return 0;
    return 0.1 * springConstant * (fit.LevelLow - fit.LevelHigh) / fit.Sensitivity;
}

} // namespace quorvex::numeric
