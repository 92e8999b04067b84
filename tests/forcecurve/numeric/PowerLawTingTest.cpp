// Power-law Ting forces by product integration against the closed forms of a constant-speed ramp,
// and the incomplete beta function they use.
#include "numeric/PowerLawTing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

using namespace quorvex::numeric;

namespace {

// B(x; a, b) against forms that hold for particular a or b, on both sides of x = 1/2 (the
// function takes the complement above it).
TEST(PowerLawTing, IncompleteBetaIdentities) {
    const struct {
        double x, a, b, expected;
    } cases[] = {
        {0.3, 1.5, 1.0, std::pow(0.3, 1.5) / 1.5},            // b = 1: x^a / a
        {0.9, 2.0, 1.0, 0.81 / 2},                            //
        {0.2, 1.0, 0.7, (1 - std::pow(0.8, 0.7)) / 0.7},      // a = 1
        {0.95, 1.0, 0.55, (1 - std::pow(0.05, 0.55)) / 0.55}, //
        {0.5, 1.5, 1.5, BetaFunction(1.5, 1.5) / 2},          // symmetric at 1/2
        {1.0, 1.5, 0.6, BetaFunction(1.5, 0.6)},              // complete
        {0.0, 2.0, 0.5, 0.0},                                 //
        {0.64, 2.0, 0.5, 4.0 / 3 - 2 * 0.6 + 2 * 0.216 / 3},  // int s (1-s)^-1/2: worked by hand
    };
    for (const auto& c : cases)
        EXPECT_NEAR(IncompleteBeta(c.x, c.a, c.b), c.expected, 1e-13 * std::max(1.0, c.expected))
            << c.x << " " << c.a << " " << c.b;
    // B(1.5, 0.5) = Gamma(1.5) Gamma(0.5) / Gamma(2) = pi / 2.
    EXPECT_NEAR(BetaFunction(1.5, 0.5), M_PI / 2, 1e-14);
}

// The closed forms agree with each other: t1 = t at the deepest point, the retract force there is
// the approach force, and contact ends where t1 reaches 0.
TEST(PowerLawTing, ClosedFormsMeetAtTheDeepestPoint) {
    for (double beta : {0.0, 0.3, 0.6}) {
        const PowerLawRamp r{2.0, 1.5, 1000, 1, beta, 2e-6};
        EXPECT_NEAR(RampRetractForce(r, 0.5, 0.5), RampApproachForce(r, 0.5),
                    1e-12 * RampApproachForce(r, 0.5));
        EXPECT_NEAR(RampRetractT1(r, 0.5, RampContactEnd(0.5, beta)), 0, 1e-12);
        // Elastic: contact ends where the tip is back at the contact point.
        if (beta == 0) {
            EXPECT_DOUBLE_EQ(RampContactEnd(0.5, 0), 1.0);
        }
    }
}

// A ramp in and out at speed v through a contact point between samples: n points a segment over
// duration T each, evenly spaced (or jittered by a fraction of a step).
struct Ramp {
    std::vector<double> time, tip;
    std::size_t approach = 0;
    double contactTime = 0, deepest = 0, cp = 0;
};
Ramp MakeRamp(std::size_t n, double T, double v, double freeLength, double jitter,
              unsigned seed = 1) {
    Ramp r;
    const double h = T / static_cast<double>(n - 1);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-jitter, jitter);
    const double top = 0; // tip position at the start
    for (std::size_t i = 0; i < 2 * n; ++i) {
        const double t = static_cast<double>(i) * h + (i == 0 || i == n - 1 ? 0 : u(rng) * h);
        r.time.push_back(t);
        r.tip.push_back(i < n ? top - v * t : top - v * T + v * (t - T));
    }
    r.approach = n;
    r.contactTime = freeLength / v;
    r.cp = top - freeLength;
    r.deepest = T;
    return r;
}

// The largest error of the product integration against the closed forms, relative to the largest
// force, for the paraboloid (n = 3/2) and the cone (n = 2): at most 1e-6 for evenly spaced times
// and beta up to 0.5; jittered times (the weights formed interval by interval) and beta = 0.8
// within 2e-5.
TEST(PowerLawTing, ProductIntegrationMatchesClosedForms) {
    IndentGeometry geometry;
    geometry.TipRadius = 5e-6;
    geometry.TipAngleDegrees = 25;
    geometry.Poisson = 0.5;
    const struct {
        const char* model;
        double power;
    } models[] = {{"paraboloid", 1.5}, {"cone", 2.0}};
    for (const auto& m : models) {
        const IndentShape shape(*FindIndentModel(m.model), geometry);
        for (double jitter : {0.0, 0.3}) {
            const Ramp ramp = MakeRamp(1000, 1.0, 2e-6, 1e-6, jitter);
            const PowerLawTing ting(shape, ramp.time, ramp.tip, ramp.approach, 1.0);
            EXPECT_EQ(ting.Uniform(), jitter == 0);
            for (double beta : {0.0, 0.1, 0.25, 0.5, 0.8}) {
                PowerLawTing::Evaluation ev;
                ting.Evaluate(ramp.cp, beta, ev);
                const PowerLawRamp r{shape.Coefficient(), m.power, 1.0, 1.0, beta, 2e-6};
                const double tm = ramp.deepest - ramp.contactTime;
                double worst = 0, largest = 0;
                for (std::size_t i = 0; i < ramp.time.size(); ++i) {
                    const double ts = ramp.time[i] - ramp.contactTime;
                    const double exact =
                        i < ramp.approach ? RampApproachForce(r, ts) : RampRetractForce(r, tm, ts);
                    largest = std::max(largest, exact);
                    worst = std::max(worst, std::abs(ev.Unit[i] - exact));
                }
                const double bound = jitter == 0 && beta <= 0.5 ? 1e-6 : 2e-5;
                EXPECT_LE(worst / largest, bound)
                    << m.model << " beta " << beta << " jitter " << jitter;
                // Contact is lost at the closed form's time (within a step).
                const double end = RampContactEnd(tm, beta) + ramp.contactTime;
                if (end < ramp.time.back()) {
                    ASSERT_LT(ev.ContactLost, ramp.time.size());
                    EXPECT_NEAR(ramp.time[ev.ContactLost], end, 2e-3) << m.model << " " << beta;
                }
            }
        }
    }
}

// Stress relaxation: a constant-speed ramp of duration tr from the contact, then the indentation
// held. The whole curve is the approach of the integral (d never falls); the hold's force follows
// the closed form c E0 t0^beta n v^n t^(n-beta) B(tr/t; n, 1-beta). The hold sampled as finely as
// the ramp, and four times coarser (the times then uneven, as in a measured hold).
TEST(PowerLawTing, HoldAfterARampMatchesTheStressRelaxationClosedForm) {
    IndentGeometry geometry;
    geometry.TipRadius = 5e-6;
    geometry.TipAngleDegrees = 25;
    geometry.Poisson = 0.5;
    const double v = 2e-6, h = 1e-3, freeTime = 0.5, tr = 0.5, hold = 2.0;
    for (const char* model : {"paraboloid", "cone"}) {
        const IndentShape shape(*FindIndentModel(model), geometry);
        const double power = std::string(model) == "cone" ? 2.0 : 1.5;
        for (double holdStep : {h, 4 * h}) {
            std::vector<double> time, tip;
            for (double t = 0; t < freeTime + tr - 0.5 * h; t += h) {
                time.push_back(t);
                tip.push_back(-v * t);
            }
            const std::size_t rampEnd = time.size();
            for (double t = freeTime + tr; t < freeTime + tr + hold; t += holdStep) {
                time.push_back(t);
                tip.push_back(-v * (freeTime + tr));
            }
            const double cp = -v * freeTime;
            const PowerLawTing ting(shape, time, tip, time.size(), 1.0);
            for (double beta : {0.0, 0.2, 0.5}) {
                SCOPED_TRACE(std::string(model) + " beta " + std::to_string(beta) + " step " +
                             std::to_string(holdStep));
                PowerLawTing::Evaluation ev;
                ting.Evaluate(cp, beta, ev);
                ASSERT_TRUE(ev.InContact);
                const PowerLawRamp r{shape.Coefficient(), power, 1.0, 1.0, beta, v};
                double worst = 0, largest = 0;
                for (std::size_t i = rampEnd; i < time.size(); ++i) {
                    const double exact = RampHoldForce(r, tr, time[i] - freeTime);
                    largest = std::max(largest, exact);
                    worst = std::max(worst, std::abs(ev.Unit[i] - exact));
                }
                EXPECT_LE(worst / largest, 1e-5);
                // The force relaxes: the hold's last force below its first, unless elastic.
                const double first = ev.Unit[rampEnd], last = ev.Unit.back();
                if (beta > 0)
                    EXPECT_LT(last, 0.9 * first);
                else
                    EXPECT_NEAR(last, first, 1e-9 * first);
            }
        }
    }
}

// Creep compliance against relaxation: the force of a constant-speed ramp from the closed form,
// put through the creep integral with J(t) = (t/t0)^beta / (E0 Gamma(1-beta) Gamma(1+beta)), gives
// back the indentation's f(d) = c (v t)^n, for the paraboloid and the cone; and a force step
// creeps as J(t) F.
TEST(PowerLawTing, CreepComplianceInvertsTheRelaxationModulus) {
    const double v = 2e-6, c = 3.0, e0 = 1000, t0 = 0.5;
    for (double power : {1.5, 2.0}) {
        for (double beta : {0.0, 0.2, 0.5}) {
            SCOPED_TRACE("n " + std::to_string(power) + " beta " + std::to_string(beta));
            const PowerLawRamp r{c, power, e0, t0, beta, v};
            std::vector<double> time, force;
            for (std::size_t i = 0; i <= 2000; ++i) {
                time.push_back(static_cast<double>(i) * 5e-4);
                force.push_back(RampApproachForce(r, time.back()));
            }
            std::vector<double> unit;
            CreepUnitIndentation(time, force, beta, t0, unit);
            double worst = 0, largest = 0;
            for (std::size_t i = 0; i < time.size(); ++i) {
                const double f = c * std::pow(v * time[i], power);
                largest = std::max(largest, f);
                worst = std::max(worst, std::abs(unit[i] / e0 - f));
            }
            EXPECT_LE(worst / largest, 1e-4);
            // A step of 1 nN at the contact, held.
            const std::vector<double> step(time.size(), 1e-9);
            CreepUnitIndentation(time, step, beta, t0, unit);
            for (std::size_t i : {std::size_t{1}, std::size_t{400}, std::size_t{2000}}) {
                const double j =
                    std::pow(time[i] / t0, beta) / (std::tgamma(1 - beta) * std::tgamma(1 + beta));
                EXPECT_NEAR(unit[i], 1e-9 * j, 1e-12 * 1e-9 * j + 1e-24) << "point " << i;
            }
        }
    }
}

} // namespace
