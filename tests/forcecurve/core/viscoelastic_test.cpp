// The power-law viscoelastic fit of a curve: synthetic curves from the closed forms of a ramp in
// and out, their E0 and beta, the second reading, and the refusals.
#include "fits/Viscoelastic.h"

#include "fits/Indentation.h"
#include "numeric/PowerLawTing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace quorvex;

namespace {

std::string StatusText(const fits::ViscoOutcome& o) {
    std::string flags;
    for (const std::string& f : o.Flags) flags += (flags.empty() ? "" : ";") + f;
    return o.Status == ResultStatus::Ok        ? "ok"
           : o.Status == ResultStatus::Flagged ? "flagged: " + flags
                                               : "refused: " + o.Reason;
}

struct Synthetic {
    const char* Model = "paraboloid";
    double E0 = 1000, Beta = 0.2, T0 = 1;
    double Noise = 20e-12;   // N, white
    double RetractScale = 1; // the retract's force scaled (a hysteresis the model does not make)
    unsigned Seed = 1;
    std::size_t Points = 1000; // a segment
};

fits::IndentSettings Settings(const char* model) {
    fits::IndentSettings s;
    s.Model = numeric::FindIndentModel(model);
    s.Geometry.TipRadius = 5e-6;
    s.Geometry.TipAngleDegrees = 25;
    s.Geometry.Poisson = 0.5;
    return s;
}

// 1 um free and 1 um indentation at 2 um/s in and out, k = 0.05 N/m: the tip at constant speed,
// the force from the closed forms, the piezo height the tip position less the deflection.
ForceCurve MakeCurve(const Synthetic& c) {
    const double v = 2e-6, k = 0.05, h = 1e-3, top = 2e-6, cp = 1e-6;
    const numeric::IndentShape shape(*numeric::FindIndentModel(c.Model),
                                     Settings(c.Model).Geometry);
    const double power = std::string(c.Model) == "paraboloid" ? 1.5 : 2.0;
    const numeric::PowerLawRamp ramp{shape.Coefficient(), power, c.E0, c.T0, c.Beta, v};
    const double contact = (top - cp) / v;
    const double deepest = static_cast<double>(c.Points - 1) * h;
    std::mt19937 rng(c.Seed);
    std::normal_distribution<double> noise(0, c.Noise);
    auto s = std::make_shared<SourceCurve>();
    s->Unit = DeflectionUnit::Newton;
    for (std::size_t i = 0; i < 2 * c.Points; ++i) {
        const double t = static_cast<double>(i) * h;
        const bool approach = i < c.Points;
        const double x = approach ? top - v * t : top - v * deepest + v * (t - deepest);
        const double f =
            approach
                ? numeric::RampApproachForce(ramp, t - contact)
                : c.RetractScale * numeric::RampRetractForce(ramp, deepest - contact, t - contact);
        s->Time.push_back(t);
        s->HeightPiezo.push_back(x - f / k);
        s->Deflection.push_back(f + noise(rng));
        s->Segment.push_back(approach ? 0 : 1);
    }
    ForceCurve curve;
    curve.Origin.Meta.SpringConstant = k;
    curve.Source = s;
    return curve;
}

// The goal: E0 = 1000 Pa at t0 = 1 s, beta from 0 to 0.5, a paraboloid of R = 5 um and a cone,
// 20 pN of noise: E0 within 3 % and beta within 0.02 on at least 95 of 100 curves.
TEST(Viscoelastic, SyntheticCurvesGiveE0AndBeta) {
    int good = 0, total = 0;
    std::string misses;
    for (const char* model : {"paraboloid", "cone"}) {
        for (int i = 0; i < 50; ++i) {
            Synthetic c;
            c.Model = model;
            c.Beta = 0.5 * i / 49.0;
            c.Seed = 100 + static_cast<unsigned>(i);
            const fits::ViscoOutcome o =
                fits::FitViscoelastic(MakeCurve(c), Settings(model), fits::ViscoSettings{true, 1});
            ++total;
            const bool near = o.Status != ResultStatus::Refused &&
                              std::abs(o.Fit.E0 - c.E0) <= 0.03 * c.E0 &&
                              std::abs(o.Fit.Beta - c.Beta) <= 0.02;
            good += near;
            if (!near)
                misses += std::string(model) + " beta " + std::to_string(c.Beta) + ": E0 " +
                          std::to_string(o.Fit.E0) + " beta " + std::to_string(o.Fit.Beta) + " " +
                          o.Reason + "\n";
        }
    }
    EXPECT_GE(good, 95) << "of " << total << "; missed:\n" << misses;
}

// Data of beta = 0 are elastic: the joint fit gives beta 0 and the elastic fit's E, without noise
// to 1e-5 (the integration and the polish), with noise within the elastic fit's interval.
TEST(Viscoelastic, ElasticDataGiveTheElasticModulus) {
    for (const char* model : {"paraboloid", "cone"}) {
        for (double noise : {0.0, 20e-12}) {
            Synthetic c;
            c.Model = model;
            c.Beta = 0;
            c.Noise = noise;
            const ForceCurve curve = MakeCurve(c);
            const fits::IndentOutcome elastic = fits::FitIndentation(curve, Settings(model));
            const fits::ViscoOutcome o =
                fits::FitViscoelastic(curve, Settings(model), fits::ViscoSettings{true, 1});
            ASSERT_NE(o.Status, ResultStatus::Refused) << o.Reason;
            EXPECT_LE(o.Fit.Beta, noise == 0 ? 1e-6 : 0.02) << model;
            if (noise == 0) {
                EXPECT_NEAR(o.Fit.E0, 1000, 0.01) << model;
                EXPECT_NEAR(elastic.Fit.Best.E, o.Fit.E0, 0.01) << model;
            } else {
                EXPECT_GE(o.Fit.E0, elastic.Fit.ELow) << model;
                EXPECT_LE(o.Fit.E0, elastic.Fit.EHigh) << model;
            }
        }
    }
}

// The status: a curve the model makes is ok (the approach alone and the retract alone agree
// with the joint fit); a retract weaker than the approach's history allows is flagged by the
// second reading; beta 0 is at its bound.
TEST(Viscoelastic, SecondReadingAndFlags) {
    const struct {
        const char* name;
        double beta, retractScale;
        const char* status;
    } cases[] = {
        {"the model's curve", 0.25, 1, "ok"},
        {"a retract at 80 %", 0.25, 0.8, "flagged: ve-disagrees"},
        {"elastic", 0, 1, "flagged: beta-at-bound"},
    };
    for (const auto& c : cases) {
        Synthetic s;
        s.Beta = c.beta;
        s.RetractScale = c.retractScale;
        const fits::ViscoOutcome o = fits::FitViscoelastic(MakeCurve(s), Settings("paraboloid"),
                                                           fits::ViscoSettings{true, 1});
        EXPECT_EQ(StatusText(o), c.status) << c.name;
    }
}

// Refusals with their reasons: no time column, a time that does not increase, a retract that
// does not start where the approach ended, no tip model.
TEST(Viscoelastic, RefusalsSayWhy) {
    auto edited = [](auto edit) {
        ForceCurve c = MakeCurve(Synthetic{});
        auto s = std::make_shared<SourceCurve>(*c.Source);
        edit(*s);
        c.Source = s;
        return c;
    };
    const struct {
        const char* name;
        ForceCurve curve;
        const char* model;
        const char* reason;
    } cases[] = {
        {"no time", edited([](SourceCurve& s) { s.Time.clear(); }), "paraboloid", "no time column"},
        {"time steps back", edited([](SourceCurve& s) { s.Time[700] = s.Time[600]; }), "paraboloid",
         "the time does not increase (point 700)"},
        {"retract later", edited([](SourceCurve& s) {
             for (std::size_t i = 1000; i < s.Time.size(); ++i) s.Time[i] += 0.5;
         }),
         "paraboloid", "the retract does not start where the approach ended"},
        {"retract elsewhere", edited([](SourceCurve& s) {
             for (std::size_t i = 1000; i < s.HeightPiezo.size(); ++i) s.HeightPiezo[i] += 5e-7;
         }),
         "paraboloid", "the retract does not start where the approach ended"},
        {"no model", MakeCurve(Synthetic{}), nullptr, "no tip model (--indent MODEL)"},
    };
    for (const auto& c : cases) {
        fits::IndentSettings settings = Settings("paraboloid");
        if (c.model == nullptr) settings.Model = nullptr;
        const fits::ViscoOutcome o = fits::FitViscoelastic(c.curve, settings, {true, 1});
        EXPECT_EQ(StatusText(o), std::string("refused: ") + c.reason) << c.name;
    }
}

} // namespace
