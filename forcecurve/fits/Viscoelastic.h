// The power-law viscoelastic fit of a curve: E0 (at the reference time t0), the fluidity beta,
// the contact point and the force baseline fitted by least squares on the approach and the
// retract together (numeric/PowerLawTing.h gives the force per unit E0).
//
// For a fixed contact point and beta the force is linear in E0 and the baseline, which are then
// closed form; the search is over (contact point, beta): a grid on every tenth point or so,
// bracketed about the elastic fit's contact point (FitIndentation on the approach), then a
// Levenberg-Marquardt polish at full resolution. The 95 % intervals of E0 and beta follow the
// threshold of the elastic fit's profile rule, S (1 + t^2 / nu), on the linearised profile.
//
// The second reading: the approach alone and the retract alone, each fitted (E0, beta, baseline)
// at the joint contact point, must hold the joint E0 and beta within their intervals.
#pragma once

#include "curve/ForceCurve.h"
#include "fits/Indentation.h"
#include "numeric/Indentation.h"
#include "numeric/PowerLawTing.h"

#include <cstddef>
#include <span>
#include <string>
#include <vector>

namespace quorvex::fits {

struct ViscoSettings {
    bool Enabled = false; // --viscoelastic power-law
    double T0 = 1;        // s, the reference time of E0
};

namespace veflag {
inline constexpr const char* Disagrees = "ve-disagrees";
inline constexpr const char* BetaAtBound = "beta-at-bound";
inline constexpr const char* Residual = "ve-residual";
inline constexpr const char* ContactLostEarly = "contact-lost-early";
} // namespace veflag

// The largest beta searched; a beta within 0.01 of 1 is at its bound.
inline constexpr double MaximumBeta = 0.99;

struct ViscoFit {
    bool Found = false;
    double E0 = 0, Beta = 0, ContactPoint = 0, Baseline = 0;
    double Objective = 0; // sum of squared residuals over the points fitted, N^2
    std::size_t Points = 0;
    std::size_t Evaluations = 0;
    bool HaveIntervals = false;
    double E0Low = 0, E0High = 0, BetaLow = 0, BetaHigh = 0;
    // The first retract point out of contact (index into the curve), the curve's size when none.
    std::size_t ContactLost = 0;
};

// Which points a fit takes.
enum class ViscoPoints { Both, Approach, Retract };

// The fit over arrays: time (s, increasing), tip position (m) and force (N), the approach first.
class ViscoProblem {
  public:
    ViscoProblem(const numeric::IndentShape& shape, std::span<const double> time,
                 std::span<const double> tip, std::span<const double> force,
                 std::size_t approachPoints, double t0);

    // The joint fit with the contact point searched in [cpLow, cpHigh] from cpStart.
    ViscoFit Fit(double cpLow, double cpHigh, double cpStart, bool intervals = true) const;
    // E0, beta and the baseline at a fixed contact point over some of the points; startBeta >= 0
    // is tried beside the grid.
    ViscoFit FitAt(double cp, ViscoPoints points, bool intervals = true,
                   double startBeta = -1) const;
    // The model force (N) at every point for a fit.
    std::vector<double> ModelForce(const ViscoFit& fit) const;

    std::size_t Size() const { return force_.size(); }

  private:
    struct Linear {
        double E0 = 0, Baseline = 0, Objective = 0;
    };
    Linear Solve(const std::vector<double>& unit, ViscoPoints points) const;
    // A point of the search and what it gives.
    struct Point {
        double Cp = 0, Beta = 0;
        double E0 = 0, Baseline = 0, Objective = 0;
        std::size_t ContactLost = 0;
        std::vector<double> Unit;
    };
    Point At(double cp, double beta, ViscoPoints points, std::size_t& evaluations) const;
    Point Polish(Point start, ViscoPoints points, bool freeContact, double cpLow, double cpHigh,
                 std::size_t& evaluations) const;
    ViscoFit Conclude(const Point& p, ViscoPoints points, bool freeContact, std::size_t evaluations,
                      bool intervals) const;
    // unit: the force per unit E0 at the fit's optimum.
    void Intervals(ViscoFit& fit, const std::vector<double>& unit, ViscoPoints points,
                   bool freeContact) const;

    numeric::IndentShape shape_;
    std::vector<double> time_, tip_, force_;
    std::size_t approach_;
    double t0_;
    double tipRange_ = 1e-12;
    numeric::PowerLawTing ting_;
    // Every step-th point, for the grid.
    std::size_t step_ = 1;
    std::vector<double> coarseForce_;
    std::size_t coarseApproach_ = 0;
    numeric::PowerLawTing coarse_;
};

struct ViscoOutcome {
    ResultStatus Status = ResultStatus::Refused;
    std::vector<std::string> Flags;
    std::string Reason;
    std::string Experiment = "force-distance";
    double T0 = 1;
    ViscoFit Fit, Approach, Retract; // the joint fit and the two readings of the second check
    // The curve as fitted: time (s), tip position (m), force (N), the approach first.
    std::vector<double> Time, TipPosition, Force;
    std::size_t ApproachPoints = 0;
};

// The viscoelastic fit of a curve with the tip model of indent (its Model set).
ViscoOutcome FitViscoelastic(const ForceCurve& curve, const IndentSettings& indent,
                             const ViscoSettings& settings);

} // namespace quorvex::fits
