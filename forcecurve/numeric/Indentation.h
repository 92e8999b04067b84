// Indentation of an elastic sample: the contact-mechanics models, the least-squares fit of the
// approach force against the tip position, and the intervals of its contact point and modulus.
//
// A model gives the force F(d) + baseline at indentation d = contact point - x where positive
// (else 0), x the tip position in m. F is linear in the Young's modulus E: F = E * shape(d), so
// for a fixed contact point E and the baseline follow from a linear least-squares problem in
// closed form (E clamped at 0). The contact point is searched globally over the range of tip
// position by branch and bound on the profile objective (the objective minimised over E and the
// baseline at each contact point), with a certified bound on how far any other contact point
// could lie below the reported optimum.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <limits>
#include <span>
#include <string_view>
#include <vector>

namespace quorvex::numeric {

// A geometry parameter of a model: its option name (without "--"), its name, unit and default.
struct GeometryParameter {
    std::string_view Key;
    std::string_view Name;
    std::string_view Unit;
    double Default;
};

// The geometry a fit uses; each model reads the parameters it names.
struct IndentGeometry {
    double TipRadius = 10e-6;    // m
    double TipAngleDegrees = 25; // half cone angle or pyramid face angle, degrees
    double Poisson = 0.5;        // Poisson ratio of the sample
    // A sample of this thickness on a rigid substrate takes the model's thin-sample correction
    // (numeric/SampleCorrection.h), bonded to it or not; 0: a sample of infinite thickness.
    double SampleThickness = 0; // m
    bool SampleBonded = true;
};

struct IndentModel;

// The force factor of a thin-sample correction at one geometry: 1 + sum b_k d^(k p), b_k =
// a_k scale^k, held at its value at Limit beyond it, the first depth where it stops rising
// (infinite when it never does), so that the corrected force keeps rising with the depth.
struct CorrectionFactor {
    std::array<double, 4> B{};
    double Power = 0;
    double Limit = 0;
};

// What a model's shape functions are formed from: the coefficient c of F = E c shape(d) (its
// Coefficient of the geometry) and the tip radius, for the shapes that depend on d / R.
struct ShapeConstants {
    double Coefficient = 0;
    double Radius = 0;
    // A corrected shape: the model row it multiplies by the correction's factor; null for none.
    const IndentModel* Base = nullptr;
    CorrectionFactor Correction;
};

// One row of the model table: a model is its row and the functions it names.
struct IndentModel {
    std::string_view Key;
    std::string_view Name;
    std::string_view Formula;
    std::span<const GeometryParameter> Geometry;
    // The coefficient c of the geometry (the Poisson ratio's 1/(1 - nu^2) included).
    double (*Coefficient)(const IndentGeometry& geometry);
    // The force per unit modulus at indentation d > 0 (N/Pa).
    double (*Force)(const ShapeConstants& k, double d);
    // The slope dF/dd per unit modulus at d > 0.
    double (*Slope)(const ShapeConstants& k, double d);
    // A bound of |d^2F/dd^2| per unit modulus over [low, high], 0 < low <= high.
    double (*CurvatureBound)(const ShapeConstants& k, double low, double high);
    // 2 where F = c d^2, whose sums over the contact points are polynomial in the contact point
    // (the fit then forms them from prefix sums); 0 otherwise.
    int PolynomialPower = 0;
    // Whether F is convex in d >= 0 (with F(0) = 0 and a slope >= 0, then also the force as a
    // function of the contact point, 0 out of contact): the search then bounds how far the
    // shape departs from its tangent by its values at the interval's ends.
    bool Convex = false;
};

// The model table, in the order the options, the dialog and the README list it.
std::span<const IndentModel> IndentModels();
const IndentModel* FindIndentModel(std::string_view key);
// The Poisson ratio, which every model takes.
const GeometryParameter& PoissonParameter();

// A model at one geometry: the force per unit modulus at indentation d (N/Pa); 0 for d <= 0.
class IndentShape {
  public:
    IndentShape(const IndentModel& model, const IndentGeometry& geometry);
    double operator()(double d) const;
    // The slope dF/dd per unit modulus at d > 0.
    double Slope(double d) const;
    // A bound of |d^2F/dd^2| per unit modulus over [low, high], 0 < low <= high.
    double CurvatureBound(double low, double high) const;
    // The model's row (that of the model the shape corrects, for a corrected shape).
    const IndentModel& Model() const { return constants_.Base ? *constants_.Base : *model_; }
    int PolynomialPower() const { return model_->PolynomialPower; }
    bool Convex() const { return model_->Convex; }
    double Coefficient() const { return constants_.Coefficient; }

  private:
    const IndentModel* model_; // the row whose functions the shape calls
    ShapeConstants constants_;
};

// The best E and baseline for one contact point, and the objective there.
struct IndentProfilePoint {
    double ContactPoint = 0;
    double Objective = 0;     // weighted sum of squared residuals, E clamped at 0
    double E = 0;             // Pa, >= 0
    double Baseline = 0;      // N
    double EFree = 0;         // the unclamped least-squares E
    double FreeObjective = 0; // the objective at EFree (below Objective when E was clamped)
    double Curvature =
        0; // d(objective)/dE^2 / 2: the objective is FreeObjective + Curvature (E - EFree)^2
};

struct IndentFitResult {
    bool Found = false;
    IndentProfilePoint Best;
    // The lowest objective any contact point of the range could reach by the bounds when the
    // search stopped, and the relative gap (Best.Objective - LowerBound) / Best.Objective.
    double LowerBound = 0;
    double Gap = 0;
    std::size_t Nodes = 0;     // intervals of contact point bounded
    double MaxIndentation = 0; // the largest d of the points fitted, m
    std::size_t Fitted = 0;    // points fitted
    std::size_t Indenting = 0; // points with d > 0
    // 95 % intervals from the profile (empty when they could not be formed).
    bool HaveIntervals = false;
    double ELow = 0, EHigh = 0, ContactLow = 0, ContactHigh = 0;
};

// The points fitted, sorted by tip position once, and the fit over them.
class IndentProblem {
  public:
    // x tip position (m), y force (N); weight W (m): residuals times min(|x - cp| / W, 1), 0 for
    // none.
    IndentProblem(const IndentShape& shape, std::span<const double> x, std::span<const double> y,
                  double weight);

    // The profile at one contact point, summed directly over every point.
    IndentProfilePoint At(double contactPoint) const;

    // The global least-squares optimum over contact points in [min x, max x], certified to the
    // relative gap tolerance, with the 95 % intervals when intervals is set.
    IndentFitResult Fit(bool intervals = true, double tolerance = 1e-9) const;
    // The 95 % intervals of a result of Fit(false), the noise variance from the residual taken
    // factor times (the correlation factor of the residuals, numeric/IndentationNoise.h).
    void AddIntervals(IndentFitResult& result, double factor) const { Intervals(result, factor); }

    // The lower bound the search takes for the profile over contact points in [a, b]
    // (min x <= a < b <= max x).
    double IntervalBound(double a, double b) const;

    std::size_t Size() const { return x_.size(); }
    double MinX() const { return x_.empty() ? 0 : x_.front(); }
    double MaxX() const { return x_.empty() ? 0 : x_.back(); }

  private:
    // A lower bound of the profile over [a, b]; mid receives the profile at the middle.
    // ref, when given, is a profile point near the interval that a weighted fit's narrow
    // intervals expand their bound about (else the middle's).
    double LowerBound(double a, double b, IndentProfilePoint& mid,
                      const IndentProfilePoint* ref = nullptr) const;
    IndentProfilePoint Finish(double cp, double sw, double swy, double swyy, double swg,
                              double swgg, double swgy) const;
    IndentProfilePoint AtPolynomial(double contactPoint) const;
    double SpreadBound(double a, double b) const;
    // changes, when given, receives the squared norm of the largest changes of the shape values
    // over the interval (the first-order bound's), and, unweighted, mid the profile at the
    // middle.
    double SecondOrderBound(double a, double b, double* changes = nullptr,
                            IndentProfilePoint* mid = nullptr) const;
    // The first-order bound from the sums of the middle with the smallest weights, bounded, and
    // the squared norm d2 of the shape values' largest changes.
    double FirstOrderBound(double a, double b, const IndentProfilePoint& bounded, double d2) const;
    // The bound of an interval split off in the search; the second, costlier bound is formed
    // only while the first stays below target.
    double SplitBound(double a, double b, IndentProfilePoint& mid,
                      const IndentProfilePoint* ref = nullptr,
                      double target = std::numeric_limits<double>::infinity()) const;
    // Also forms the profile at the middle, mid, in the same pass.
    double WeightedTaylorBound(double a, double b, const IndentProfilePoint& ref,
                               IndentProfilePoint& mid) const;
    double SpreadBoundPolynomial(double a, double b) const;
    void Intervals(IndentFitResult& result, double factor = 1) const;
    // The steps of Fit: the golden-section polish of the best point within the interval of
    // width bestWidth it was found in, and the result from the optimum found.
    void PolishBest(IndentProfilePoint& best, double bestWidth) const;
    void Conclude(IndentFitResult& result, double contactPoint, bool openEmpty, double openLow,
                  double floor, bool intervals) const;

    IndentShape shape_;
    double weight_;
    double offset_ = 0;         // mean force, subtracted from y
    std::vector<double> x_, y_; // sorted by x, y less offset_
    // Suffix sums from index i to the end: count, y, y^2.
    std::vector<double> tailY_, tailYY_;
    // Prefix sums for the d^2 models without weights: x^j and x^j y, j = 0..4 and
    // x^j y split by the sign of y - mean.
    std::vector<double> px_[5], pxy_[3], pxyPos_[3], pxyNeg_[3];
    bool polynomial_ = false;
};

// Called for every point of every bound: inline.
inline double IndentShape::operator()(double d) const {
    if (!(d > 0)) return 0;
    return model_->Force(constants_, d);
}

// The two-sided Student t quantile for probability p (0.5 < p < 1) and nu degrees of freedom.
double StudentQuantile(double p, double nu);

} // namespace quorvex::numeric
