// Power-law viscoelastic indentation by Ting's method: the relaxation modulus
// E(t) = E0 (t / t0)^-beta and the force of an approach followed by a retract.
//
//   approach (indentation growing): F(t) = int_0^t E(t - tau) d/dtau f(d(tau)) dtau
//   retract:  F(t) = int_0^{t1} E(t - tau) d/dtau f(d(tau)) dtau, where t1 <= t_m solves
//             int_{t1}^{t} E(t - tau) d'(tau) dtau = 0 (t_m the end of the approach);
//             contact is lost when t1 reaches the contact time, the force is then 0.
//
// f is the tip model's force per unit modulus (IndentShape). The force is linear in E0, so the
// evaluation gives the force per unit E0 and the fit forms E0 and the baseline in closed form.
//
// The kernel (t - tau)^-beta is singular at tau = t, so the integrals are product integrations on
// the measured samples, the kernel integrated exactly over each sample interval. d(tau) is taken
// linear in time between samples (exact at constant speed), split at the contact time, so that
// the rate of d is constant on each interval (the balance that gives t1). The rate of f,
// f'(d(tau)) d'(tau), is taken quadratic on each interval through its values at the ends and the
// middle; on the first interval, from the contact time, f is taken as a power of the time since
// contact (exact for the paraboloid, the cone and the pyramids), whose integral is an incomplete
// beta function. With evenly spaced times the weights depend on the lag alone and are tabled
// once per beta.
#pragma once

#include "numeric/Indentation.h"

#include <array>
#include <cstddef>
#include <span>
#include <vector>

namespace quorvex::numeric {

// The beta function B(a, b) and the unregularised incomplete beta function
// B(x; a, b) = int_0^x s^(a-1) (1 - s)^(b-1) ds, for a, b > 0 and 0 <= x <= 1.
double BetaFunction(double a, double b);
double IncompleteBeta(double x, double a, double b);

// A constant-speed ramp of a tip model f = c d^n on a power-law material: the closed forms the
// product integration is tested against. Times are measured from the contact.
struct PowerLawRamp {
    double Coefficient = 0; // c, N / (Pa m^n)
    double Power = 1.5;     // n
    double E0 = 0;          // Pa at T0
    double T0 = 1;          // s
    double Beta = 0;        // in [0, 1)
    double Speed = 0;       // m/s, in and out
};
// The approach force at time t since contact.
double RampApproachForce(const PowerLawRamp& ramp, double t);
// t1 of a retract point at time t (t >= tm, the time of the deepest point).
double RampRetractT1(const PowerLawRamp& ramp, double tm, double t);
// The retract force at time t >= tm (0 once contact is lost).
double RampRetractForce(const PowerLawRamp& ramp, double tm, double t);
// The time contact is lost on the retract.
double RampContactEnd(double tm, double beta);
// The force of a ramp of duration tr followed by a hold, at time t >= tr.
double RampHoldForce(const PowerLawRamp& ramp, double tr, double t);

// Creep: the indentation's f(d(t)) = int J(t - tau) dF/dtau dtau under a force history, with the
// power-law creep compliance J(t) = (t / t0)^beta / (E0 Gamma(1 - beta) Gamma(1 + beta)), the
// inverse of E(t) = E0 (t / t0)^-beta. The force is taken linear in time between the samples
// (the kernel is integrated exactly over each interval; it is not singular) from time[0], the
// contact, where a force other than 0 is a step. out: E0 f(d(t)) at every sample, in N (f the
// tip model's force per unit modulus).
void CreepUnitIndentation(std::span<const double> time, std::span<const double> force, double beta,
                          double t0, std::vector<double>& out);

// The measured curve: time (s, increasing), tip position (m) and where the retract begins. The
// indentation is d = contact point - tip position.
class PowerLawTing {
  public:
    // time and tip hold the approach (the first approachPoints points) and then the retract;
    // t0 the reference time of E0.
    PowerLawTing(const IndentShape& shape, std::span<const double> time,
                 std::span<const double> tip, std::size_t approachPoints, double t0);

    struct Evaluation {
        std::vector<double> Unit; // force per unit E0 at every point (N/Pa)
        // The first retract point out of contact (an index into the whole curve); Size() when
        // contact lasts to the end.
        std::size_t ContactLost = 0;
        bool InContact = false; // the approach reaches the contact point
    };
    // The force per unit E0 of every point for a contact point and beta in [0, 1); with points
    // below Size() only the first that many are formed (the others are 0).
    void Evaluate(double contactPoint, double beta, Evaluation& out,
                  std::size_t points = static_cast<std::size_t>(-1)) const;

    std::size_t Size() const { return time_.size(); }
    std::size_t ApproachPoints() const { return approach_; }
    bool Uniform() const { return uniform_; }

  private:
    IndentShape shape_;
    std::vector<double> time_, tip_;
    std::size_t approach_;
    double t0_;
    bool uniform_ = false;
    double step_ = 0; // the time step when uniform
    // log(m h) and log((m - 1/2) h) by lag m, when uniform.
    std::vector<double> logStep_, logMiddle_;
    // The tables of a beta, by the lag m of an interval's far end (u = m h back from the output
    // point): Lag[m] = P(m h) - P((m - 1) h), P(u) = u^(1-beta) / (1-beta), the weight of a
    // constant; Far, Mid, Near the weights of a quadratic's values at the interval's ends and
    // middle; Cumulative[m] = P(m h) and Kernel[m] = ((m - 1/2) h)^-beta. The last few are kept (a
    // search returns to the beta it came from).
    struct Tables {
        double Beta = -1;
        std::vector<double> Lag, Far, Mid, Near, Cumulative, Kernel;
    };
    const Tables& TablesFor(double beta) const;
    mutable std::array<Tables, 3> tables_;
    mutable std::size_t nextTable_ = 0;
};

} // namespace quorvex::numeric
