#include "numeric/Indentation.h"
#include "numeric/IndentationNoise.h"
#include "numeric/SampleCorrection.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <numeric>
#include <queue>

namespace quorvex::numeric {
namespace {

constexpr GeometryParameter TipRadius{"tip-radius", "tip radius", "m", 10e-6};
constexpr GeometryParameter TipAngle{"tip-angle", "tip angle", "deg", 25};
// The four-sided pyramid's face angle defaults to that of the common square-based tips.
constexpr GeometryParameter TipAngle4{"tip-angle", "tip angle", "deg", 35};
constexpr GeometryParameter Poisson{"poisson", "Poisson ratio", "", 0.5};

constexpr GeometryParameter RadiusOnly[] = {TipRadius};
constexpr GeometryParameter AngleOnly[] = {TipAngle};
constexpr GeometryParameter Angle4Only[] = {TipAngle4};

double Radians(double degrees) {
    return degrees * std::numbers::pi / 180.0;
}

double Reduced(const IndentGeometry& g) {
    return 1.0 / (1.0 - g.Poisson * g.Poisson);
}

// F = c d^1.5: the paraboloid, c = 4/3 E/(1-nu^2) sqrt(R).
double ParaboloidCoefficient(const IndentGeometry& g) {
    return 4.0 / 3.0 * Reduced(g) * std::sqrt(g.TipRadius);
}
double ParaboloidForce(const ShapeConstants& k, double d) {
    return k.Coefficient * d * std::sqrt(d);
}
double ParaboloidSlope(const ShapeConstants& k, double d) {
    return 1.5 * k.Coefficient * std::sqrt(d);
}
double ParaboloidCurvature(const ShapeConstants& k, double low, double) {
    return 0.75 * k.Coefficient / std::sqrt(low);
}

// F = c d^2: the cone, c = 2 tan(alpha)/pi E/(1-nu^2), the three-sided pyramid,
// c = 0.8887 tan(alpha) E/(1-nu^2), and the four-sided pyramid (Bilodeau),
// c = 0.7453 tan(alpha) E/(1-nu^2).
double ConeCoefficient(const IndentGeometry& g) {
    return 2.0 * std::tan(Radians(g.TipAngleDegrees)) / std::numbers::pi * Reduced(g);
}
double Pyramid3Coefficient(const IndentGeometry& g) {
    return 0.8887 * std::tan(Radians(g.TipAngleDegrees)) * Reduced(g);
}
double Pyramid4Coefficient(const IndentGeometry& g) {
    return 0.7453 * std::tan(Radians(g.TipAngleDegrees)) * Reduced(g);
}
double SquareForce(const ShapeConstants& k, double d) {
    return k.Coefficient * d * d;
}
double SquareSlope(const ShapeConstants& k, double d) {
    return 2 * k.Coefficient * d;
}
double SquareCurvature(const ShapeConstants& k, double, double) {
    return 2 * k.Coefficient;
}

// The sphere: the paraboloid times the series f(u) = 1 - u/10 - u^2/840 + 11 u^3/15120 +
// 1357 u^4/6652800, u = d/R.
double SphereForce(const ShapeConstants& k, double d) {
    // The series in Horner's form.
    const double u = d / k.Radius;
    const double series =
        1 + u * (-1.0 / 10 + u * (-1.0 / 840 + u * (11.0 / 15120 + u * (1357.0 / 6652800))));
    return k.Coefficient * d * std::sqrt(d) * series;
}
double SphereSlope(const ShapeConstants& k, double d) {
    const double radius = k.Radius;
    const double u = d / radius;
    const double f =
        1 - u / 10 - u * u / 840 + 11 * u * u * u / 15120 + 1357 * u * u * u * u / 6652800;
    const double df =
        (-1.0 / 10 - u / 420 + 33 * u * u / 15120 + 4 * 1357 * u * u * u / 6652800) / radius;
    return k.Coefficient * (1.5 * std::sqrt(d) * f + d * std::sqrt(d) * df);
}
double SphereCurvature(const ShapeConstants& k, double low, double high) {
    // (d^1.5 f)'' = 0.75 d^-0.5 f + 3 d^0.5 f' + d^1.5 f'', each factor at its largest over the
    // interval (the series' terms by their absolute values at the largest u).
    const double radius = k.Radius;
    const double u = high / radius;
    const double f =
        1 + u / 10 + u * u / 840 + 11 * u * u * u / 15120 + 1357 * u * u * u * u / 6652800;
    const double df =
        (1.0 / 10 + u / 420 + 33 * u * u / 15120 + 4 * 1357 * u * u * u / 6652800) / radius;
    const double ddf =
        (1.0 / 420 + 66 * u / 15120 + 12 * 1357 * u * u / 6652800) / (radius * radius);
    return k.Coefficient *
           (0.75 / std::sqrt(low) * f + 3 * std::sqrt(high) * df + high * std::sqrt(high) * ddf);
}

// A corrected shape: the base row's force B(d) times the correction's factor G(d) = 1 +
// sum b_k d^(e_k), e_k = k p, held at G(Limit) beyond Limit.
double CorrectionValue(const CorrectionFactor& f, double d) {
    const double r = std::min(d, f.Limit);
    const double t = f.Power == 0.5 ? std::sqrt(r) : std::pow(r, f.Power);
    return 1 + t * (f.B[0] + t * (f.B[1] + t * (f.B[2] + t * f.B[3])));
}
double CorrectionSlope(const CorrectionFactor& f, double d) {
    if (d >= f.Limit) return 0;
    double s = 0;
    for (int k = 0; k < 4; ++k) {
        const double e = (k + 1) * f.Power;
        s += f.B[k] * e * std::pow(d, e - 1);
    }
    return s;
}
double CorrectedForce(const ShapeConstants& k, double d) {
    return k.Base->Force(k, d) * CorrectionValue(k.Correction, d);
}
double CorrectedSlope(const ShapeConstants& k, double d) {
    return k.Base->Slope(k, d) * CorrectionValue(k.Correction, d) +
           k.Base->Force(k, d) * CorrectionSlope(k.Correction, d);
}
// |(B G)''| <= |B''| |G| + 2 |B'| |G'| + |B| |G''|, each factor at its largest over [low, high]:
// |B'| and |B| from their values at either end and |B''|'s bound times the width, G's terms
// by their absolute values at the end where each power is largest. The factor is C1 at Limit
// (its slope is 0 there) and flat beyond, where these bounds hold too.
double CorrectedCurvature(const ShapeConstants& k, double low, double high) {
    const IndentModel& base = *k.Base;
    const CorrectionFactor& f = k.Correction;
    const double width = high - low;
    const double b2 = base.CurvatureBound(k, low, high);
    const double b1 =
        std::min(std::abs(base.Slope(k, low)), std::abs(base.Slope(k, high))) + b2 * width;
    const double b0 =
        std::min(std::abs(base.Force(k, low)), std::abs(base.Force(k, high))) + b1 * width;
    double g0 = 1, g1 = 0, g2 = 0;
    auto largest = [&](double e) { return e >= 0 ? std::pow(high, e) : std::pow(low, e); };
    for (int j = 0; j < 4; ++j) {
        const double e = (j + 1) * f.Power, b = std::abs(f.B[j]);
        g0 += b * largest(e);
        g1 += b * e * largest(e - 1);
        g2 += b * std::abs(e * (e - 1)) * largest(e - 2);
    }
    return b2 * g0 + 2 * b1 * g1 + b0 * g2;
}

// The row of every corrected shape: its functions call the base row's.
constexpr IndentModel CorrectedRow{.Key = "",
                                   .Name = "",
                                   .Formula = "",
                                   .Geometry = {},
                                   .Coefficient = nullptr,
                                   .Force = CorrectedForce,
                                   .Slope = CorrectedSlope,
                                   .CurvatureBound = CorrectedCurvature};

constexpr IndentModel Models[] = {
    {.Key = "paraboloid",
     .Name = "paraboloidal indenter (Hertz)",
     .Formula = "F = 4/3 E/(1-nu^2) sqrt(R) d^1.5",
     .Geometry = RadiusOnly,
     .Coefficient = ParaboloidCoefficient,
     .Force = ParaboloidForce,
     .Slope = ParaboloidSlope,
     .CurvatureBound = ParaboloidCurvature,
     .Convex = true},
    {.Key = "cone",
     .Name = "conical indenter (Hertz)",
     .Formula = "F = 2 tan(alpha)/pi E/(1-nu^2) d^2",
     .Geometry = AngleOnly,
     .Coefficient = ConeCoefficient,
     .Force = SquareForce,
     .Slope = SquareSlope,
     .CurvatureBound = SquareCurvature,
     .PolynomialPower = 2,
     .Convex = true},
    {.Key = "pyramid3",
     .Name = "three-sided pyramidal indenter",
     .Formula = "F = 0.8887 tan(alpha) E/(1-nu^2) d^2",
     .Geometry = AngleOnly,
     .Coefficient = Pyramid3Coefficient,
     .Force = SquareForce,
     .Slope = SquareSlope,
     .CurvatureBound = SquareCurvature,
     .PolynomialPower = 2,
     .Convex = true},
    {.Key = "sphere",
     .Name = "spherical indenter (Sneddon, series approximation)",
     .Formula = "F = paraboloid (1 - u/10 - u^2/840 + 11u^3/15120 + 1357u^4/6652800), u = d/R",
     .Geometry = RadiusOnly,
     .Coefficient = ParaboloidCoefficient,
     .Force = SphereForce,
     .Slope = SphereSlope,
     .CurvatureBound = SphereCurvature,
     .Convex = true},
    {.Key = "pyramid4",
     .Name = "four-sided pyramidal indenter (Bilodeau)",
     .Formula = "F = 0.7453 tan(alpha) E/(1-nu^2) d^2",
     .Geometry = Angle4Only,
     .Coefficient = Pyramid4Coefficient,
     .Force = SquareForce,
     .Slope = SquareSlope,
     .CurvatureBound = SquareCurvature,
     .PolynomialPower = 2,
     .Convex = true},
};

// The squared weight of a point at distance r from the contact point.
inline double WeightSquared(double r, double w) {
    if (w <= 0) return 1.0;
    const double v = std::min(std::abs(r) / w, 1.0);
    return v * v;
}

// The smallest squared weight a point at x has for any contact point in [a, b]: that of the
// nearest end, or none (0) inside.
inline double SmallestWeightSquared(double x, double a, double b, double w) {
    return WeightSquared(x < a ? a - x : (x > b ? x - b : 0.0), w);
}

// The inverse of the standard normal distribution (rational approximation, relative error
// below 1.2e-9).
double NormalQuantile(double p) {
    static const double a[] = {-3.969683028665376e+01, 2.209460984245205e+02,
                               -2.759285104469687e+02, 1.383577518672690e+02,
                               -3.066479806614716e+01, 2.506628277459239e+00};
    static const double b[] = {-5.447609879822406e+01, 1.615858368580409e+02,
                               -1.556989798598866e+02, 6.680131188771972e+01,
                               -1.328068155288572e+01};
    static const double c[] = {-7.784894002430293e-03, -3.223964580411365e-01,
                               -2.400758277161838e+00, -2.549732539343734e+00,
                               4.374664141464968e+00,  2.938163982698783e+00};
    static const double d[] = {7.784695709041462e-03, 3.224671290700398e-01, 2.445134137142996e+00,
                               3.754408661907416e+00};
    const double low = 0.02425;
    if (p < low) {
        const double q = std::sqrt(-2 * std::log(p));
        return (((((c[0] * q + c[1]) * q + c[2]) * q + c[3]) * q + c[4]) * q + c[5]) /
               ((((d[0] * q + d[1]) * q + d[2]) * q + d[3]) * q + 1);
    }
    if (p > 1 - low) return -NormalQuantile(1 - p);
    const double q = p - 0.5;
    const double r = q * q;
    return (((((a[0] * r + a[1]) * r + a[2]) * r + a[3]) * r + a[4]) * r + a[5]) * q /
           (((((b[0] * r + b[1]) * r + b[2]) * r + b[3]) * r + b[4]) * r + 1);
}

} // namespace

std::span<const IndentModel> IndentModels() {
    return Models;
}

const IndentModel* FindIndentModel(std::string_view key) {
    for (const IndentModel& m : Models)
        if (m.Key == key) return &m;
    return nullptr;
}

const GeometryParameter& PoissonParameter() {
    return Poisson;
}

IndentShape::IndentShape(const IndentModel& model, const IndentGeometry& g)
    : model_(&model), constants_{model.Coefficient(g), g.TipRadius, nullptr, {}} {
    if (!(g.SampleThickness > 0)) return;
    if (const SampleCorrection* correction = CorrectionFor(model)) {
        constants_.Base = &model;
        constants_.Correction = MakeCorrectionFactor(*correction, g);
        model_ = &CorrectedRow;
    }
}

double IndentShape::Slope(double d) const {
    if (!(d > 0)) return 0;
    return model_->Slope(constants_, d);
}

double IndentShape::CurvatureBound(double low, double high) const {
    return model_->CurvatureBound(constants_, low, high);
}

double StudentQuantile(double p, double nu) {
    const double z = NormalQuantile(p);
    if (!(nu > 0)) return std::numeric_limits<double>::infinity();
    // The Cornish-Fisher expansion in 1/nu (accurate to 1e-4 from nu = 5 on).
    const double z2 = z * z;
    const double g1 = (z2 + 1) * z / 4;
    const double g2 = ((5 * z2 + 16) * z2 + 3) * z / 96;
    const double g3 = (((3 * z2 + 19) * z2 + 17) * z2 - 15) * z / 384;
    const double g4 = ((((79 * z2 + 776) * z2 + 1482) * z2 - 1920) * z2 - 945) * z / 92160;
    return z + g1 / nu + g2 / (nu * nu) + g3 / (nu * nu * nu) + g4 / (nu * nu * nu * nu);
}

IndentProblem::IndentProblem(const IndentShape& shape, std::span<const double> x,
                             std::span<const double> y, double weight)
    : shape_(shape), weight_(weight > 0 && std::isfinite(weight) ? weight : 0) {
    const std::size_t n = std::min(x.size(), y.size());
    std::vector<std::size_t> order(n);
    std::iota(order.begin(), order.end(), std::size_t{0});
    // By tip position, ties in their given order. An approach runs down in tip position, with
    // the noise turning a few neighbours round: turned round first, insertion sorts it in few
    // moves; past a budget of moves, or with a value that is not a number, a full sort.
    const bool numbers = std::all_of(x.begin(), x.begin() + static_cast<std::ptrdiff_t>(n),
                                     [](double v) { return !std::isnan(v); });
    auto before = [&](std::size_t i, std::size_t j) {
        return x[i] < x[j] || (!(x[j] < x[i]) && i < j);
    };
    bool sorted = false;
    if (numbers && n > 1) {
        if (x[0] > x[n - 1]) std::reverse(order.begin(), order.end());
        std::size_t budget = 8 * n;
        sorted = true;
        for (std::size_t i = 1; i < n && sorted; ++i) {
            const std::size_t v = order[i];
            std::size_t j = i;
            for (; j > 0 && before(v, order[j - 1]); --j) {
                if (budget-- == 0) {
                    sorted = false;
                    break;
                }
                order[j] = order[j - 1];
            }
            order[j] = v;
        }
        if (!sorted) std::sort(order.begin(), order.end(), before);
        sorted = true;
    }
    if (!sorted)
        std::stable_sort(order.begin(), order.end(),
                         [&](std::size_t i, std::size_t j) { return x[i] < x[j]; });
    double mean = 0;
    for (std::size_t i = 0; i < n; ++i) mean += y[i];
    offset_ = n > 0 ? mean / static_cast<double>(n) : 0;
    x_.resize(n);
    y_.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        x_[i] = x[order[i]];
        y_[i] = y[order[i]] - offset_;
    }
    tailY_.assign(n + 1, 0);
    tailYY_.assign(n + 1, 0);
    for (std::size_t i = n; i-- > 0;) {
        tailY_[i] = tailY_[i + 1] + y_[i];
        tailYY_[i] = tailYY_[i + 1] + y_[i] * y_[i];
    }
    polynomial_ = shape_.PolynomialPower() == 2 && weight_ == 0 && n > 0;
    if (polynomial_) {
        // Moments of u = x - min x, which keeps the expansions of (cp - x)^j small.
        const double ybar = tailY_[0] / static_cast<double>(n);
        for (auto& v : px_) v.assign(n + 1, 0);
        for (int j = 0; j < 3; ++j) {
            pxy_[j].assign(n + 1, 0);
            pxyPos_[j].assign(n + 1, 0);
            pxyNeg_[j].assign(n + 1, 0);
        }
        for (std::size_t i = 0; i < n; ++i) {
            const double u = x_[i] - x_[0];
            double power = 1;
            for (int j = 0; j < 5; ++j) {
                px_[j][i + 1] = px_[j][i] + power;
                if (j < 3) {
                    const double v = y_[i] - ybar;
                    pxy_[j][i + 1] = pxy_[j][i] + power * y_[i];
                    pxyPos_[j][i + 1] = pxyPos_[j][i] + (v > 0 ? power * v : 0);
                    pxyNeg_[j][i + 1] = pxyNeg_[j][i] + (v < 0 ? power * v : 0);
                }
                power *= u;
            }
        }
    }
}

IndentProfilePoint IndentProblem::Finish(double cp, double sw, double swy, double swyy, double swg,
                                         double swgg, double swgy) const {
    IndentProfilePoint p;
    p.ContactPoint = cp;
    const double ybar = swy / sw;
    const double syy = std::max(0.0, swyy - swy * ybar);
    const double cross = swgy - swg * ybar;
    const double q = swgg - swg * swg / sw;
    if (q > 1e-12 * swgg && q > 0) {
        p.EFree = cross / q;
        p.FreeObjective = std::max(0.0, syy - cross * cross / q);
        p.Curvature = q;
    } else {
        p.EFree = 0;
        p.FreeObjective = syy;
        p.Curvature = 0;
    }
    p.E = std::max(p.EFree, 0.0);
    p.Objective = p.E > 0 ? p.FreeObjective : syy;
    p.Baseline = (swy - p.E * swg) / sw + offset_;
    return p;
}

IndentProfilePoint IndentProblem::At(double cp) const {
    const std::size_t n = x_.size();
    const std::size_t end =
        static_cast<std::size_t>(std::lower_bound(x_.begin(), x_.end(), cp + weight_) - x_.begin());
    double sw = 0, swy = 0, swyy = 0, swg = 0, swgg = 0, swgy = 0;
    for (std::size_t i = 0; i < end; ++i) {
        const double w = WeightSquared(x_[i] - cp, weight_);
        const double y = y_[i];
        const double g = shape_(cp - x_[i]);
        sw += w;
        swy += w * y;
        swyy += w * y * y;
        swg += w * g;
        swgg += w * g * g;
        swgy += w * g * y;
    }
    sw += static_cast<double>(n - end);
    swy += tailY_[end];
    swyy += tailYY_[end];
    return Finish(cp, sw, swy, swyy, swg, swgg, swgy);
}

IndentProfilePoint IndentProblem::AtPolynomial(double cp) const {
    const std::size_t n = x_.size();
    const std::size_t k =
        static_cast<std::size_t>(std::lower_bound(x_.begin(), x_.end(), cp) - x_.begin());
    const double t = cp - x_[0];
    const double c = shape_.Coefficient();
    const double s0 = px_[0][k], s1 = px_[1][k], s2 = px_[2][k], s3 = px_[3][k], s4 = px_[4][k];
    const double d2 = t * t * s0 - 2 * t * s1 + s2;
    const double d4 = (((t * s0 - 4 * s1) * t + 6 * s2) * t - 4 * s3) * t + s4;
    const double d2y = t * t * pxy_[0][k] - 2 * t * pxy_[1][k] + pxy_[2][k];
    return Finish(cp, static_cast<double>(n), tailY_[0], tailYY_[0], c * std::max(d2, 0.0),
                  c * c * std::max(d4, 0.0), c * d2y);
}

namespace {

// The bound syy - phi^2 / qlow of the profile, from the sums of the points a bound keeps with
// their weights fixed: sw, swy, swyy; phi0 the cross sum about zero force at its largest, s2 the
// sum of the squared shape values at their smallest, s1Low and s1High the sum of the shape
// values at their smallest and largest. The cross sum about the mean ybar is phi0 - ybar s1,
// at most phi0 - ybar s1Low or phi0 - ybar s1High by the sign of ybar.
double ProfileBound(double sw, double swy, double swyy, double phi0, double s2, double s1Low,
                    double s1High) {
    if (!(sw > 0)) return 0;
    const double ybar = swy / sw;
    const double syy = std::max(0.0, swyy - swy * ybar);
    const double phi = phi0 - ybar * (ybar > 0 ? s1Low : s1High);
    if (phi <= 0) return syy;
    const double qlow = s2 - s1High * s1High / sw;
    if (qlow <= 0) return 0;
    return std::max(0.0, syy - phi * phi / qlow);
}

} // namespace

// A lower bound of the profile over contact points in [a, b], the larger of two. Each fixes the
// weights at their smallest over the interval (at the point's distance from it) and lets every
// indentation range between its values at the interval's ends; the profile is then
// syy - max(P, 0)^2 / Q with the cross sum P at most phi and the spread Q at least qlow. The
// first keeps every point (those coming into contact inside the interval between 0 and their
// value at b); the second leaves those out, which can only lower the objective, and is the
// tighter one where few points are in contact.
double IndentProblem::SpreadBound(double a, double b) const {
    if (polynomial_) return SpreadBoundPolynomial(a, b);
    const std::size_t n = x_.size();
    auto index = [&](double v) {
        return static_cast<std::size_t>(std::lower_bound(x_.begin(), x_.end(), v) - x_.begin());
    };
    const std::size_t ka = index(a), kb = index(b), end = std::max(kb, index(b + weight_));
    auto weight = [&](double x) {
        if (weight_ <= 0) return 1.0;
        const double r = x < a ? a - x : (x > b ? x - b : 0.0);
        return WeightSquared(r, weight_);
    };
    // The points that never touch: beyond b.
    double sw = static_cast<double>(n - end), swy = tailY_[end], swyy = tailYY_[end];
    for (std::size_t i = kb; i < end; ++i) {
        const double w = weight(x_[i]);
        sw += w;
        swy += w * y_[i];
        swyy += w * y_[i] * y_[i];
    }
    // The points in contact over the whole interval: x < a.
    double phi = 0, s2 = 0, s1Low = 0, s1High = 0;
    for (std::size_t i = 0; i < ka; ++i) {
        const double w = weight(x_[i]);
        const double y = y_[i];
        const double ga = shape_(a - x_[i]), gb = shape_(b - x_[i]);
        const double lowG = std::min(ga, gb), highG = std::max(ga, gb);
        sw += w;
        swy += w * y;
        swyy += w * y * y;
        const double v = w * y;
        phi += v > 0 ? highG * v : lowG * v;
        s2 += w * lowG * lowG;
        s1Low += w * lowG;
        s1High += w * highG;
    }
    const double dropped = ProfileBound(sw, swy, swyy, phi, s2, s1Low, s1High);
    // The points coming into contact inside: their shape value between 0 and its value at b.
    for (std::size_t i = ka; i < kb; ++i) {
        const double w = weight(x_[i]);
        const double y = y_[i];
        const double gb = shape_(b - x_[i]);
        sw += w;
        swy += w * y;
        swyy += w * y * y;
        if (y > 0) phi += gb * w * y;
        s1High += w * gb;
    }
    const double kept = ProfileBound(sw, swy, swyy, phi, s2, s1Low, s1High);
    return std::max(dropped, kept);
}

double IndentProblem::SpreadBoundPolynomial(double a, double b) const {
    const std::size_t n = x_.size();
    const double c = shape_.Coefficient();
    const std::size_t ka =
        static_cast<std::size_t>(std::lower_bound(x_.begin(), x_.end(), a) - x_.begin());
    const std::size_t kb =
        static_cast<std::size_t>(std::lower_bound(x_.begin(), x_.end(), b) - x_.begin());
    const double ta = a - x_[0], tb = b - x_[0];
    // Sums over the first k points of (t - u)^2 times the prefix sums' weights, u = x - min x.
    auto d2 = [&](const std::vector<double>* s, std::size_t k, double t) {
        return t * t * s[0][k] - 2 * t * s[1][k] + s[2][k];
    };
    const double s0 = px_[0][ka], s1 = px_[1][ka], s2 = px_[2][ka], s3 = px_[3][ka],
                 s4 = px_[4][ka];
    const double d4 = std::max(0.0, (((ta * s0 - 4 * s1) * ta + 6 * s2) * ta - 4 * s3) * ta + s4);
    const double squares = c * c * d4;
    const double lowG = c * std::max(0.0, d2(px_, ka, ta));
    // The split by sign was made about the mean of all points, mean; phi0 below is about it.
    const double mean = tailY_[0] / static_cast<double>(n);
    // Left out: the points in [a, b).
    const double swD = static_cast<double>(n - (kb - ka));
    const double swyD = tailY_[0] - (tailY_[ka] - tailY_[kb]) - mean * swD;
    const double swyyD = tailYY_[0] - (tailYY_[ka] - tailYY_[kb]);
    const double highA = c * std::max(0.0, d2(px_, ka, tb));
    const double phiD = c * d2(pxyPos_, ka, tb) + c * d2(pxyNeg_, ka, ta);
    // swyy about the mean: sum (y - mean)^2 = swyy - 2 mean sum y + n mean^2.
    const double yyD = swyyD - 2 * mean * (swyD + mean * swD) + mean * mean * swD;
    const double dropped = ProfileBound(swD, swyD, yyD, phiD, squares, lowG, highA);
    // Kept: all points, those in [a, b) between 0 and their value at b.
    const double sw = static_cast<double>(n);
    const double highB = c * std::max(0.0, d2(px_, kb, tb));
    const double phiK = c * d2(pxyPos_, kb, tb) + c * d2(pxyNeg_, ka, ta);
    const double yyK = tailYY_[0] - mean * tailY_[0];
    const double kept = ProfileBound(sw, 0.0, yyK, phiK, squares, lowG, highB);
    // The prefix sums carry rounding of their largest terms; the bound gives some away.
    return std::max(dropped, kept) * (1 - 1e-10);
}

namespace {

// The profile over an interval of contact points is at least min over E >= 0 of
// (sqrt(r0 + q (E - e0)^2) - E d)^2 where sqrt(r0 + q (E - e0)^2) is the norm of the residuals
// at the interval's middle for modulus E (the baseline at its best) and E d bounds how far the
// residuals move over the interval (d the norm of the largest change of the shape values). The
// function under the square is convex in E; its minimum is where its slope is zero.
double TriangleBound(double r0, double q, double e0, double d) {
    if (!(q > d * d) || !(r0 > 0)) return 0;
    const double u = d * std::sqrt(r0 / (q * (q - d * d)));
    const double e = std::max(0.0, e0 + u);
    const double h = std::sqrt(r0 + q * (e - e0) * (e - e0)) - e * d;
    return h > 0 ? h * h : 0.0;
}

} // namespace

double IndentProblem::LowerBound(double a, double b, IndentProfilePoint& mid,
                                 const IndentProfilePoint* ref) const {
    const double m = 0.5 * (a + b);
    const std::size_t n = x_.size();
    auto index = [&](double v) {
        return static_cast<std::size_t>(std::lower_bound(x_.begin(), x_.end(), v) - x_.begin());
    };
    const std::size_t ka = index(a), kb = index(b);
    double d2 = 0;
    // Narrow intervals of a weighted fit: the bound second order in the width.
    if (weight_ > 0 && 2 * (b - a) <= weight_) {
        double taylor;
        if (ref != nullptr) {
            taylor = WeightedTaylorBound(a, b, *ref, mid);
        } else {
            mid = At(m);
            IndentProfilePoint again;
            taylor = WeightedTaylorBound(a, b, mid, again);
        }
        if (taylor > 0) return taylor;
    }
    if (polynomial_) {
        mid = AtPolynomial(m);
        // Points in contact over the whole interval: the shape value moves by at most
        // c h (b + m - 2x), h = b - m.
        const double c = shape_.Coefficient(), h = b - m;
        const double t = (b - x_[0]) + (m - x_[0]);
        d2 =
            c * c * h * h * std::max(0.0, t * t * px_[0][ka] - 4 * t * px_[1][ka] + 4 * px_[2][ka]);
        for (std::size_t i = ka; i < kb; ++i) {
            const double gm = shape_(m - x_[i]);
            const double delta = std::max(shape_(b - x_[i]) - gm, gm);
            d2 += delta * delta;
        }
    } else {
        const std::size_t end = std::max(kb, index(b + weight_));
        double sw = static_cast<double>(n - end), swy = tailY_[end], swyy = tailYY_[end];
        double swg = 0, swgg = 0, swgy = 0;
        for (std::size_t i = 0; i < end; ++i) {
            const double x = x_[i], y = y_[i];
            double w = 1.0;
            if (weight_ > 0) w = SmallestWeightSquared(x, a, b, weight_);
            sw += w;
            swy += w * y;
            swyy += w * y * y;
            if (i >= kb) continue;
            const double gm = shape_(m - x);
            const double delta = std::max(shape_(b - x) - gm, gm - shape_(a - x));
            swg += w * gm;
            swgg += w * gm * gm;
            swgy += w * gm * y;
            d2 += w * delta * delta;
        }
        mid = Finish(m, sw, swy, swyy, swg, swgg, swgy);
    }
    const IndentProfilePoint bounded = mid;
    // With weights the sums above hold the smallest weights, not those at the middle.
    if (weight_ > 0) mid = At(m);
    return FirstOrderBound(a, b, bounded, d2);
}

double IndentProblem::FirstOrderBound(double a, double b, const IndentProfilePoint& bounded,
                                      double d2) const {
    const double triangle =
        TriangleBound(bounded.FreeObjective, bounded.Curvature, bounded.EFree, std::sqrt(d2));
    // With E clamped at 0 the objective is syy; the bound above covers E > 0 only when the
    // free optimum allows it, and the clamped case is never below the free one.
    if (triangle > 0) return triangle * (1 - 1e-10);
    return SpreadBound(a, b);
}

// A second-order bound over [a, b]. About the middle m the shape values are
// G(t) = g(m) + t g'(m) up to e_i: for a convex shape the tangent's gap at the interval's ends,
// else g''max h^2 / 2 (h = (b - a) / 2; for the points coming into contact inside, |e_i| is
// bounded by the first-order change). The
// objective of the linearised shape, r(t) = syy - P(t)^2 / Q(t) with P linear and Q quadratic
// in t, has its smallest value over [-h, h] at an end or where its slope is zero (a linear
// equation); with the norm d of the e_i the objective is at least
// (sqrt(rmin (1 - d^2 / qmin)) - emax d)^2, emax = pmax / qmin the largest modulus.
double IndentProblem::SecondOrderBound(double a, double b, double* changes,
                                       IndentProfilePoint* mid) const {
    const std::size_t n = x_.size();
    auto index = [&](double v) {
        return static_cast<std::size_t>(std::lower_bound(x_.begin(), x_.end(), v) - x_.begin());
    };
    const std::size_t ka = index(a), kb = index(b), end = std::max(kb, index(b + weight_));
    const double m = 0.5 * (a + b), h = 0.5 * (b - a);
    double sw = static_cast<double>(n - end), swy = tailY_[end], swyy = tailYY_[end];
    double sg = 0, sgg = 0, sgy = 0, sp = 0, spp = 0, sgp = 0, spy = 0, e2 = 0, d2 = 0;
    const bool convex = shape_.Convex();
    for (std::size_t i = 0; i < end; ++i) {
        const double x = x_[i], y = y_[i];
        double w = 1.0;
        if (weight_ > 0) w = SmallestWeightSquared(x, a, b, weight_);
        sw += w;
        swy += w * y;
        swyy += w * y * y;
        if (i >= kb) continue;
        const double gm = shape_(m - x), gp = shape_.Slope(m - x);
        const double ga = shape_(a - x), gb = shape_(b - x);
        double e;
        if (convex) {
            // The tangent at the middle lies below the shape over the interval, and the gap is
            // convex: at its largest at an end.
            e = std::max(gb - gm - h * gp, ga - gm + h * gp);
        } else if (i < ka) {
            e = 0.5 * shape_.CurvatureBound(a - x, b - x) * h * h;
        } else {
            e = std::max(gb - gm, gm) + h * gp;
        }
        if (changes != nullptr) {
            const double delta = std::max(gb - gm, gm - ga);
            d2 += w * delta * delta;
        }
        sg += w * gm;
        sgg += w * gm * gm;
        sgy += w * gm * y;
        sp += w * gp;
        spp += w * gp * gp;
        sgp += w * gm * gp;
        spy += w * gp * y;
        e2 += w * e * e;
    }
    if (changes != nullptr) {
        *changes = d2;
        // Unweighted, the sums at the middle are those of its profile.
        if (mid != nullptr) *mid = Finish(m, sw, swy, swyy, sg, sgg, sgy);
    }
    if (!(sw > 0)) return 0;
    const double ybar = swy / sw;
    const double syy = std::max(0.0, swyy - swy * ybar);
    const double p0 = sgy - sg * ybar, p1 = spy - sp * ybar;
    const double q0 = sgg - sg * sg / sw, q1 = sgp - sg * sp / sw, q2 = spp - sp * sp / sw;
    auto pAt = [&](double t) { return p0 + t * p1; };
    auto qAt = [&](double t) { return q0 + 2 * t * q1 + t * t * q2; };
    double qmin = std::min(qAt(-h), qAt(h));
    if (q2 > 0 && std::abs(q1 / q2) < h) qmin = std::min(qmin, qAt(-q1 / q2));
    if (!(qmin > 0)) return 0;
    double ratio = 0;
    auto consider = [&](double t) {
        const double p = pAt(t), q = qAt(t);
        if (q > 0) ratio = std::max(ratio, p * p / q);
    };
    consider(-h);
    consider(h);
    const double denominator = p1 * q1 - p0 * q2;
    if (denominator != 0) {
        const double t = (p0 * q1 - p1 * q0) / denominator;
        if (std::abs(t) < h) consider(t);
    }
    const double rmin = std::max(0.0, syy - ratio);
    const double pmax = std::max({pAt(-h), pAt(h), 0.0});
    const double d = std::sqrt(e2);
    if (!(d * d < qmin)) return 0;
    const double root = std::sqrt(rmin * (1 - d * d / qmin)) - pmax / qmin * d;
    return root > 0 ? root * root * (1 - 1e-10) : 0.0;
}

// A bound for the weighted objective over a narrow interval [a, b] (at most half the weight's
// width W), second order in its width. With t = cp - m (m the middle, |t| <= h) each point's
// term T(theta, t) = w(t) e(t)^2, e = y - baseline - E g(m + t - x), is bounded below by its
// Taylor expansion T(0) + t T'(0) less h^2 / 2 times a bound of the negative part of T''. The
// points fall into classes by where the interval lies from them:
// - in contact over the whole interval at a distance of at least W: weight 1;
// - in contact, the weight's corner at distance W inside the interval: its smallest weight,
//   held fixed (its term is at least that);
// - in contact within W over the whole interval: w = ((cp - x) / W)^2, smooth;
// - within the interval's width of its lower end or inside it: left out (their weights are at
//   most (2 (b - a) / W)^2, and a term left out only lowers the bound);
// - not in contact within W: w = ((x - cp) / W)^2 and e free of cp, T exactly quadratic in t
//   with a positive t^2 term, so T(0) + t T'(0) is below it;
// - not in contact with the corner inside: the smallest weight, fixed; beyond: weight 1.
// T'' >= -|e| |E| K with K = 4 max|w'| max|g'| + 2 max w max|g''| (the terms w'' e^2 and
// 2 w e'^2 are positive), and |e| |E| <= (e_m^2 / l + l E^2) / 2 + E^2 max|g - g(m)| for any
// l > 0, e_m the residual at the middle. The sum is L(theta, t) = P(theta) + t R(theta), P and R
// quadratic in theta = (E, baseline): its minimum over theta (E >= 0) is concave in t, so its
// least over [-h, h] is at an end. The quadratic is formed about a nearby optimum, ref,
// whose residuals are summed directly; the same pass sums the profile at the middle, mid.
double IndentProblem::WeightedTaylorBound(double a, double b, const IndentProfilePoint& ref,
                                          IndentProfilePoint& mid) const {
    const double w = weight_;
    const double width = b - a;
    const std::size_t n = x_.size();
    const double m = 0.5 * (a + b), h = 0.5 * width;
    const double e0 = ref.E, beta = ref.Baseline - offset_;
    const double rms = std::sqrt(std::max(ref.Objective, 0.0) / static_cast<double>(n));
    // l balances the remainder between the residuals and the modulus: the residuals' scale
    // over the modulus, or over the modulus that would raise the objective by itself.
    const double modulus = std::max(
        e0, ref.Curvature > 0 ? std::sqrt(std::max(ref.Objective, 0.0) / ref.Curvature) : 0.0);
    const double l = rms > 0 && modulus > 0 ? rms / modulus : 0;
    const auto end =
        static_cast<std::size_t>(std::lower_bound(x_.begin(), x_.end(), b + w) - x_.begin());
    // The profile at the middle, summed as At sums it.
    const auto endM =
        static_cast<std::size_t>(std::lower_bound(x_.begin(), x_.end(), m + w) - x_.begin());
    double sw = 0, swy = 0, swyy = 0, swg = 0, swgg = 0, swgy = 0;
    // Sums over c e_m^2 (c the weight of the t^0 part), c1 e_m^2 (that of t^1), the E g' e_m
    // term of t^1 with weight v, and the E^2 remainder.
    double c0 = 0, c0r = 0, c0rr = 0, c0g = 0, c0gg = 0, c0gr = 0;
    double c1 = 0, c1r = 0, c1rr = 0, c1g = 0, c1gg = 0, c1gr = 0;
    double v0 = 0, vr = 0, vg = 0, rem = 0;
    const double inv = 1 / (w * w);
    bool usable = true;
    // The points in contact at a distance of at least W over the whole interval, most of the
    // indentation: weight 1 at the middle and over the interval, one curvature bound for all.
    auto deep = std::min(
        endM, static_cast<std::size_t>(std::lower_bound(x_.begin(), x_.end(), a - w) - x_.begin()));
    if (deep > 0 && 2 * width <= w && l > 0) {
        const double g2 = shape_.CurvatureBound(std::max(w, a - x_[deep - 1]), b - x_[0]);
        double sr = 0, srr = 0, sg = 0, sgg = 0, sgr = 0, s1 = 0, s1r = 0, s1g = 0, s1abs = 0;
        for (std::size_t i = 0; i < deep; ++i) {
            const double d = m - x_[i], y = y_[i];
            const double g = shape_(d), g1 = shape_.Slope(d);
            sw += 1.0;
            swy += y;
            swyy += y * y;
            swg += g;
            swgg += g * g;
            swgy += g * y;
            const double r = y - beta - e0 * g;
            sr += r;
            srr += r * r;
            sg += g;
            sgg += g * g;
            sgr += g * r;
            s1 += g1;
            s1r += g1 * r;
            s1g += g1 * g;
            s1abs += std::abs(g1);
        }
        const double k = 2 * g2;
        const double ua = 1 - h * h * 0.5 * k / (2 * l);
        const double count = static_cast<double>(deep);
        c0 += ua * count;
        c0r += ua * sr;
        c0rr += ua * srr;
        c0g += ua * sg;
        c0gg += ua * sgg;
        c0gr += ua * sgr;
        v0 -= 2 * s1;
        vr -= 2 * s1r;
        vg -= 2 * s1g;
        rem += h * h * 0.5 * k * (count * (0.5 * l + g2 * h * h) + h * s1abs);
    } else {
        deep = 0;
    }
    for (std::size_t i = deep; i < end; ++i) {
        const double x = x_[i];
        if (i < endM) {
            const double wm = WeightSquared(x - m, w);
            const double y = y_[i];
            const double gm = shape_(m - x);
            sw += wm;
            swy += wm * y;
            swyy += wm * y * y;
            swg += wm * gm;
            swgg += wm * gm * gm;
            swgy += wm * gm * y;
        }
        const double lowR = a - x, highR = b - x;
        double u = 0, u1 = 0, g = 0, g1 = 0, k = 0, dg = 0, wc = 0;
        if (highR <= 0) {
            const double near = x - b, far = x - a;
            if (near >= w) {
                u = 1;
            } else if (far > w) {
                u = near * near * inv;
            } else {
                const double s = x - m;
                u = s * s * inv;
                u1 = -2 * s * inv;
            }
        } else if (lowR < width) {
            continue;
        } else {
            g = shape_(m - x);
            g1 = shape_.Slope(m - x);
            const double g2 = shape_.CurvatureBound(lowR, highR);
            const double g1max = std::abs(g1) + g2 * h;
            dg = g1max * h;
            if (lowR >= w) {
                u = wc = 1;
                k = 2 * g2;
            } else if (highR > w) {
                u = wc = lowR * lowR * inv;
                k = 2 * u * g2;
            } else {
                const double s = m - x;
                u = wc = s * s * inv;
                u1 = 2 * s * inv;
                k = 4 * (2 * highR * inv) * g1max + 2 * (highR * highR * inv) * g2;
            }
        }
        const double r = y_[i] - beta - e0 * g;
        double ua = u;
        if (k > 0) {
            if (!(l > 0)) {
                usable = false;
                continue;
            }
            ua -= h * h * 0.5 * k / (2 * l);
            rem += h * h * 0.5 * k * (0.5 * l + dg);
        }
        c0 += ua;
        c0r += ua * r;
        c0rr += ua * r * r;
        c0g += ua * g;
        c0gg += ua * g * g;
        c0gr += ua * g * r;
        c1 += u1;
        c1r += u1 * r;
        c1rr += u1 * r * r;
        c1g += u1 * g;
        c1gg += u1 * g * g;
        c1gr += u1 * g * r;
        const double v = -2 * wc * g1;
        v0 += v;
        vr += v * r;
        vg += v * g;
    }
    sw += static_cast<double>(n - endM);
    swy += tailY_[endM];
    swyy += tailYY_[endM];
    mid = Finish(m, sw, swy, swyy, swg, swgg, swgy);
    if (!usable || !(w > 0) || !(width > 0) || !(2 * width <= w)) return 0;
    // The points beyond b + W: weight 1, not in contact.
    {
        const double count = static_cast<double>(n - end);
        const double sy = tailY_[end], syy = tailYY_[end];
        c0 += count;
        c0r += sy - beta * count;
        c0rr += syy - 2 * beta * sy + beta * beta * count;
    }
    double least = std::numeric_limits<double>::infinity();
    for (const double t : {-h, h}) {
        // L = k0 + 2 kE dE + 2 kB dB + aEE dE^2 + 2 aEB dE dB + aBB dB^2.
        const double s = c0 + t * c1, sr = c0r + t * c1r, srr = c0rr + t * c1rr, sg = c0g + t * c1g,
                     sgg = c0gg + t * c1gg, sgr = c0gr + t * c1gr;
        const double k0 = srr + t * e0 * vr - rem * e0 * e0;
        const double kE = -sgr + 0.5 * t * (vr - e0 * vg) - rem * e0;
        const double kB = -sr - 0.5 * t * e0 * v0;
        const double aEE = sgg - t * vg - rem;
        const double aEB = sg - 0.5 * t * v0;
        const double aBB = s;
        if (!(aBB > 0)) return 0;
        const double q = aEE - aEB * aEB / aBB;
        if (!(q > 0)) return 0;
        const double p = kE - aEB * kB / aBB;
        const double c = k0 - kB * kB / aBB;
        const double dE = std::max(-e0, -p / q);
        least = std::min(least, c + 2 * p * dE + q * dE * dE);
    }
    return least > 0 ? least * (1 - 1e-10) : 0.0;
}

double IndentProblem::SplitBound(double a, double b, IndentProfilePoint& mid,
                                 const IndentProfilePoint* ref, double target) const {
    // Unweighted, with the shape summed point by point: the first-order bound, the profile at
    // the middle and the second-order bound from one pass.
    if (weight_ == 0 && !polynomial_ && shape_.Convex()) {
        double d2 = 0;
        const double second = SecondOrderBound(a, b, &d2, &mid);
        return std::max(FirstOrderBound(a, b, mid, d2), second);
    }
    double low = LowerBound(a, b, mid, ref);
    // The second-order bound, far tighter once narrow (a weighted fit's narrow intervals have
    // their own); unweighted, with samples inside too, the points coming into contact there
    // taken by their tangent's gap, which a convex shape bounds to its values at the ends
    // (with weights their smallest weights make it too loose to be worth its pass).
    if (!(weight_ > 0 && 2 * (b - a) <= weight_) && low < target &&
        ((weight_ == 0 && shape_.Convex()) ||
         std::upper_bound(x_.begin(), x_.end(), a) >= std::lower_bound(x_.begin(), x_.end(), b)))
        low = std::max(low, SecondOrderBound(a, b));
    return low;
}

double IndentProblem::IntervalBound(double a, double b) const {
    IndentProfilePoint mid;
    return SplitBound(a, b, mid);
}

// The exact minimum near the best point: golden section within the interval it was found in.
void IndentProblem::PolishBest(IndentProfilePoint& best, double bestWidth) const {
    const double lo = x_.front(), hi = x_.back();
    const double span = hi - lo;
    auto at = [&](double cp) { return polynomial_ ? AtPolynomial(cp) : At(cp); };
    auto consider = [&](const IndentProfilePoint& p) {
        if (p.Objective < best.Objective) best = p;
    };
    double a = std::max(lo, best.ContactPoint - bestWidth),
           b = std::min(hi, best.ContactPoint + bestWidth);
    const double r = (std::sqrt(5.0) - 1) / 2;
    double c = b - r * (b - a), d = a + r * (b - a);
    IndentProfilePoint fc = at(c), fd = at(d);
    for (int k = 0; k < 60 && b - a > span * 1e-15; ++k) {
        if (fc.Objective < fd.Objective) {
            b = d;
            d = c;
            fd = fc;
            c = b - r * (b - a);
            fc = at(c);
        } else {
            a = c;
            c = d;
            fc = fd;
            d = a + r * (b - a);
            fd = at(d);
        }
    }
    consider(fc);
    consider(fd);
}

// The reported optimum is summed directly over the points, whatever path found it.
void IndentProblem::Conclude(IndentFitResult& result, double contactPoint, bool openEmpty,
                             double openLow, double floor, bool intervals) const {
    const std::size_t n = x_.size();
    result.Found = true;
    result.Best = At(contactPoint);
    double lower = openEmpty ? result.Best.Objective : openLow;
    lower = std::min({lower, floor, result.Best.Objective});
    result.LowerBound = lower;
    result.Gap =
        result.Best.Objective > 0 ? (result.Best.Objective - lower) / result.Best.Objective : 0;
    result.Fitted = n;
    for (std::size_t i = 0; i < n && x_[i] < result.Best.ContactPoint; ++i) {
        ++result.Indenting;
        result.MaxIndentation = std::max(result.MaxIndentation, result.Best.ContactPoint - x_[i]);
    }
    if (intervals) Intervals(result);
}

IndentFitResult IndentProblem::Fit(bool intervals, double tolerance) const {
    IndentFitResult result;
    const std::size_t n = x_.size();
    if (n == 0) return result;
    const double lo = x_.front(), hi = x_.back();
    auto at = [&](double cp) { return polynomial_ ? AtPolynomial(cp) : At(cp); };
    IndentProfilePoint best = at(lo);
    double bestWidth = 0;
    auto consider = [&](const IndentProfilePoint& p, double width) {
        if (p.Objective < best.Objective) {
            best = p;
            bestWidth = width;
        }
    };
    consider(at(hi), 0);
    struct Node {
        double A, B, Low;
        bool operator<(const Node& o) const { return Low > o.Low; } // smallest bound on top
    };
    std::priority_queue<Node> open;
    const double span = hi - lo;
    double floor =
        std::numeric_limits<double>::infinity(); // bounds of intervals too small to split
    if (span > 0) {
        constexpr int Start = 8;
        for (int k = 0; k < Start; ++k) {
            const double a = lo + span * k / Start;
            const double b = k + 1 == Start ? hi : lo + span * (k + 1) / Start;
            IndentProfilePoint mid;
            const double low = LowerBound(a, b, mid);
            consider(mid, b - a);
            open.push({a, b, low});
            ++result.Nodes;
        }
        const double smallest = span * 1e-13;
        while (!open.empty()) {
            const Node node = open.top();
            if (node.Low >= best.Objective * (1 - tolerance)) break;
            open.pop();
            if (node.B - node.A <= smallest) {
                floor = std::min(floor, node.Low);
                continue;
            }
            // Split at the middle sample strictly inside, so that intervals end on samples;
            // between two samples at the middle.
            const auto first = std::upper_bound(x_.begin(), x_.end(), node.A);
            const auto last = std::lower_bound(x_.begin(), x_.end(), node.B);
            double m = 0.5 * (node.A + node.B);
            if (first < last) m = *(first + (last - first) / 2);
            for (const auto& [a, b] : {std::pair{node.A, m}, std::pair{m, node.B}}) {
                IndentProfilePoint mid;
                const double low = SplitBound(a, b, mid, &best, best.Objective * (1 - tolerance));
                consider(mid, b - a);
                ++result.Nodes;
                if (low < best.Objective * (1 - tolerance)) open.push({a, b, low});
            }
        }
        if (bestWidth > 0) PolishBest(best, bestWidth);
    }
    Conclude(result, best.ContactPoint, open.empty(), open.empty() ? 0 : open.top().Low, floor,
             intervals);
    return result;
}

// The 95 % intervals: the contact points whose profile lies within the threshold, and the union
// of the moduli within it over them. Each end of the contact point's interval is found outwards
// from the optimum by steps (the second where a parabola through the optimum and the first
// crosses the threshold, then doubling), then by regula falsi with the Illinois rule on the
// bracket (the profile is smooth there), to 1e-10 of the interval's half-width. The modulus'
// ends are the extremes of E free -/+ the half-width of its quadratic over the contact points
// of the interval: a grid of 17 points, then golden section about the best of them.
void IndentProblem::Intervals(IndentFitResult& result, double factor) const {
    const std::size_t n = x_.size();
    constexpr double Parameters = 3;
    if (static_cast<double>(n) <= Parameters + 1 || !(result.Best.Objective > 0)) return;
    const double threshold = IntervalThreshold(result.Best.Objective, n, factor);
    const double lo = x_.front(), hi = x_.back();
    const double cp = result.Best.ContactPoint;
    auto at = [&](double c) { return polynomial_ ? AtPolynomial(c) : At(c); };
    auto edge = [&](double direction) {
        const double limit = direction < 0 ? lo : hi;
        double inside = cp, insideF = result.Best.Objective - threshold;
        double step = std::max((hi - lo) * 1e-6, std::abs(cp) * 1e-12);
        double outside = limit, outsideF = 0;
        for (;;) {
            const double probe = cp + direction * step;
            if ((direction < 0 && probe <= limit) || (direction > 0 && probe >= limit)) {
                outsideF = at(limit).Objective - threshold;
                if (outsideF <= 0) return limit;
                outside = limit;
                break;
            }
            const double f = at(probe).Objective - threshold;
            if (f > 0) {
                outside = probe;
                outsideF = f;
                break;
            }
            // The first step inside sets the next one where a parabola through the optimum
            // and it crosses the threshold (a little beyond), then doubling.
            double next = 2 * step;
            if (inside == cp) {
                const double rise = f - insideF;
                if (rise > 0) next = std::max(next, 1.25 * step * std::sqrt(-insideF / rise));
            }
            inside = probe;
            insideF = f;
            step = next;
        }
        const double tolerance = std::max(1e-10 * std::abs(outside - cp), (hi - lo) * 1e-15);
        int kept = 0; // the end kept by the last step: -1 inside, +1 outside
        for (int k = 0; k < 60 && std::abs(outside - inside) > tolerance; ++k) {
            double c = (inside * outsideF - outside * insideF) / (outsideF - insideF);
            const double width = outside - inside;
            // Within the bracket, away from its ends.
            if (!((c - inside) / width > 1e-3 && (outside - c) / width > 1e-3))
                c = 0.5 * (inside + outside);
            const double f = at(c).Objective - threshold;
            if (f <= 0) {
                inside = c;
                insideF = f;
                if (kept == -1) outsideF *= 0.5;
                kept = -1;
            } else {
                outside = c;
                outsideF = f;
                if (kept == 1) insideF *= 0.5;
                kept = 1;
            }
        }
        return inside;
    };
    result.ContactLow = edge(-1);
    result.ContactHigh = edge(+1);
    // E: at each contact point of the interval the objective is quadratic in E about its free
    // optimum; the union of the E within the threshold.
    double eLow = std::numeric_limits<double>::infinity(), eHigh = 0;
    // The moduli within the threshold at c: low and high, or none.
    auto moduli = [&](double c, double& low, double& high) {
        const IndentProfilePoint p = at(c);
        if (p.Curvature <= 0) {
            if (p.Objective <= threshold) {
                low = 0;
                high = -1;
                return true;
            }
            return false;
        }
        if (p.FreeObjective > threshold) return false;
        const double half = std::sqrt((threshold - p.FreeObjective) / p.Curvature);
        low = std::max(0.0, p.EFree - half);
        high = std::max(0.0, p.EFree + half);
        return true;
    };
    auto take = [&](double low, double high) {
        eLow = std::min(eLow, low);
        eHigh = std::max(eHigh, high);
    };
    constexpr int Grid = 16;
    const double cl = result.ContactLow, ch = result.ContactHigh;
    auto gridAt = [&](int k) { return cl + (ch - cl) * k / Grid; };
    std::vector<double> lows(Grid + 1, std::numeric_limits<double>::infinity()),
        highs(Grid + 1, -std::numeric_limits<double>::infinity());
    for (int k = 0; k <= Grid; ++k) {
        double low, high;
        if (moduli(gridAt(k), low, high)) {
            lows[k] = low;
            highs[k] = high;
            take(low, high);
        }
    }
    {
        double low, high;
        if (moduli(cp, low, high)) take(low, high);
    }
    // Golden section about the grid's extreme, for the smallest low and the largest high.
    auto refine = [&](const std::vector<double>& values, double sign) {
        int best = 0;
        for (int k = 1; k <= Grid; ++k)
            if (sign * values[k] > sign * values[best]) best = k;
        if (!std::isfinite(values[best])) return;
        double a = gridAt(std::max(best - 1, 0)), b = gridAt(std::min(best + 1, Grid));
        const double r = (std::sqrt(5.0) - 1) / 2;
        auto value = [&](double c) {
            double low, high;
            if (!moduli(c, low, high)) return -std::numeric_limits<double>::infinity();
            take(low, high);
            return sign * (sign > 0 ? high : low);
        };
        double c = b - r * (b - a), d = a + r * (b - a);
        double fc = value(c), fd = value(d);
        for (int k = 0; k < 10; ++k) {
            if (fc > fd) {
                b = d;
                d = c;
                fd = fc;
                c = b - r * (b - a);
                fc = value(c);
            } else {
                a = c;
                c = d;
                fc = fd;
                d = a + r * (b - a);
                fd = value(d);
            }
        }
    };
    refine(lows, -1);
    refine(highs, +1);
    if (!std::isfinite(eLow)) return;
    result.ELow = eLow;
    result.EHigh = eHigh;
    result.HaveIntervals = true;
}

} // namespace quorvex::numeric
