#include "fits/Quality.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <string>
#include <vector>

#include "numeric/GlobalFit.h"

using namespace quorvex;
using namespace quorvex::fits;

namespace {

struct Trace {
    std::vector<double> x, y;
};

// A clean curve of 60 points, 10 A apart: contact line (slope -0.05) from 5 down to -10 at 300 A,
// the step up to 2 at 340 A, a flat baseline with a small alternating noise of 0.01.
Trace Clean(int direction = 1) {
    Trace tr;
    for (int k = 0; k < 60; ++k) {
        const double t = 10.0 * k;
        double v = t < 300 ? -10 + (t - 300) * -0.05 : t > 340 ? 2 : -10 + 12 * (t - 300) / 40;
        v += (k % 2 ? 0.01 : -0.01);
        tr.x.push_back(direction * t);
        tr.y.push_back(v);
    }
    return tr;
}

// The summary of a good simplex-like result on Clean().
ResultSummary GoodModel(std::uint8_t kind = MethodSimplex) {
    ResultSummary r;
    r.Kind = kind;
    r.Sensitivity = -0.05;
    r.Force = 1.44;
    r.StepWidth = 40;
    r.Model = ContactModelFit{-0.05, 0, 300, 340, -10, 2};
    return r;
}

TEST(Quality, AGoodResultIsOkAndItsNumbersAreGiven) {
    const Trace tr = Clean();
    for (std::uint8_t kind : {MethodSimplex, MethodGlobal}) {
        const Quality q = AssessResult(tr.x, tr.y, GoodModel(kind));
        EXPECT_EQ(q.State, Status::Ok) << q.FlagText();
        EXPECT_EQ(q.FlagText(), "");
        ASSERT_TRUE(q.BaselineNoise && q.Objective && q.ResidualRms);
        // The alternating +-0.01 about a flat baseline: the line's RMS residual, sqrt(SSE/(n-2)).
        EXPECT_NEAR(*q.BaselineNoise, 0.01 * std::sqrt(26.0 / 24.0), 1e-3);
        EXPECT_NEAR(*q.Objective, 60 * 1e-4, 1e-9);
    }
    // The gradient's three lines through points 0, 30, 34 and 59.
    ResultSummary g;
    g.Kind = MethodGradient;
    g.Sensitivity = -0.05;
    g.Force = 3.6;
    g.StepWidth = 40;
    g.BreakLowIndex = 30;
    g.BreakHighIndex = 34;
    const Quality q = AssessResult(tr.x, tr.y, g);
    EXPECT_EQ(q.State, Status::Ok) << q.FlagText();
    EXPECT_TRUE(q.Objective);
}

TEST(Quality, FlagsOfCraftedResults) {
    struct Case {
        const char* name;
        void (*change)(ResultSummary&, Trace&);
        const char* flags;
    };
    const Case cases[] = {
        {"negative step width", [](ResultSummary& r, Trace&) { r.StepWidth = -40; }, "step-width"},
        {"zero step width", [](ResultSummary& r, Trace&) { r.StepWidth = 0; }, "step-width"},
        {"negative force", [](ResultSummary& r, Trace&) { r.Force = -41; }, "force"},
        {"force not a number", [](ResultSummary& r, Trace&) { r.Force = std::nan(""); }, "force"},
        {"rising contact", [](ResultSummary& r, Trace&) { r.Sensitivity = 0.05; }, "slope-sign"},
        {"flat contact", [](ResultSummary& r, Trace&) { r.Sensitivity = -0.0; }, "slope-sign"},
        {"break at the second point", [](ResultSummary& r, Trace&) { r.BreakLowIndex = 1; },
         "break-near-end"},
        {"break four points from the end", [](ResultSummary& r, Trace&) { r.BreakHighIndex = 56; },
         "break-near-end"},
        {"break five points from the end", [](ResultSummary& r, Trace&) { r.BreakHighIndex = 55; },
         ""},
        {"a model break at the first point",
         [](ResultSummary& r, Trace&) { r.Model->BreakLow = -5; }, "break-near-end;residual"},
        {"saturated contact",
         [](ResultSummary&, Trace& t) {
             for (int k = 0; k < 5; ++k) t.y[k] = t.y[0];
         },
         "saturated"},
        {"a line from the first to the last point",
         [](ResultSummary& r, Trace& t) {
             // The model of a fit gone wrong: one straight line, no step.
             const double slope = (t.y.back() - t.y[0]) / (t.x.back() - t.x[0]);
             r.Model = ContactModelFit{
                 slope, slope, 200, 400, t.y[0] + 200 * slope, t.y[0] + 400 * slope};
         },
         "residual"},
        {"everything at once",
         [](ResultSummary& r, Trace& t) {
             r.StepWidth = -1;
             r.Force = -1;
             r.Sensitivity = 1;
             r.BreakLowIndex = 3;
             t.y[1] = t.y[0];
         },
         "step-width;force;slope-sign;break-near-end;saturated"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Trace tr = Clean();
        ResultSummary r = GoodModel();
        c.change(r, tr);
        const Quality q = AssessResult(tr.x, tr.y, r);
        EXPECT_EQ(q.FlagText(), c.flags);
        EXPECT_EQ(q.State, *c.flags ? Status::Flagged : Status::Ok);
    }
}

TEST(Quality, AReversedDisplacementIsFlaggedExceptForTheMirroredGlobalFit) {
    const Trace tr = Clean(-1);
    // The simplex's model in x puts its "contact" on the baseline at the low end: a flat contact,
    // the step falling towards the real contact, no force.
    ResultSummary simplex = GoodModel();
    simplex.Model = ContactModelFit{0, 0.05, -340, -300, 2, -10};
    simplex.Sensitivity = 0;
    simplex.Force = -std::numeric_limits<double>::infinity();
    EXPECT_EQ(AssessResult(tr.x, tr.y, simplex).FlagText(), "force;slope-sign;reversed");
    ResultSummary global = GoodModel(MethodGlobal); // Sensitivity along the trace
    global.Model = ContactModelFit{0.05, 0, -300, -340, -10, 2, true};
    const Quality q = AssessResult(tr.x, tr.y, global);
    EXPECT_EQ(q.State, Status::Ok) << q.FlagText();
    EXPECT_NEAR(*q.Objective, 60 * 1e-4, 1e-9);
}

TEST(Quality, ARefusedResultKeepsItsReasonAndTheTracesOwnFlags) {
    Trace tr = Clean(-1);
    tr.y[1] = tr.y[0];
    ResultSummary r;
    r.Kind = MethodGlobal;
    r.Refused = true;
    r.Reason = "too short for three segments";
    Quality q = AssessResult(tr.x, tr.y, r);
    EXPECT_EQ(q.State, Status::Refused);
    EXPECT_EQ(q.Reason, "too short for three segments");
    EXPECT_EQ(q.FlagText(), "saturated");
    r.Kind = MethodSimplex;
    q = AssessResult(tr.x, tr.y, r);
    EXPECT_EQ(q.FlagText(), "saturated;reversed");
    EXPECT_FALSE(q.Objective);
    // Spans of different lengths are no result to judge.
    tr.y.pop_back();
    EXPECT_EQ(AssessResult(tr.x, tr.y, GoodModel()).State, Status::Refused);
}

TEST(Quality, TheGlobalFitsOwnResultIsJudgedOk) {
    const Trace tr = Clean();
    const quorvex::numeric::GlobalFitResult fit = quorvex::numeric::GlobalFit(tr.x, tr.y);
    ASSERT_TRUE(fit.Ok) << fit.Reason;
    ResultSummary r;
    r.Kind = MethodGlobal;
    r.Sensitivity = fit.Sensitivity;
    r.Force = quorvex::numeric::GlobalPullOffForce(fit, 0.06);
    r.StepWidth = fit.StepWidth;
    r.Model = ContactModelFit{fit.ContactSlope, fit.FreeSlope, fit.BreakLow,
                              fit.BreakHigh,    fit.LevelLow,  fit.LevelHigh};
    r.BreakLowIndex = fit.ContactLast;
    r.BreakHighIndex = fit.FreeFirst;
    const Quality q = AssessResult(tr.x, tr.y, r);
    EXPECT_EQ(q.State, Status::Ok) << q.FlagText();
    ASSERT_TRUE(q.Objective);
    EXPECT_NEAR(*q.Objective, fit.Objective, 1e-12 * fit.Objective);
}

TEST(Quality, KeysOfTheTable) {
    EXPECT_EQ(MethodKey(MethodGradient), "gradient");
    EXPECT_EQ(MethodKey(MethodSimplex), "simplex");
    EXPECT_EQ(MethodKey(MethodGlobal), "global");
    EXPECT_EQ(MethodKey(MethodManual), "manual");
    EXPECT_STREQ(StatusKey(Status::Ok), "ok");
    EXPECT_STREQ(StatusKey(Status::Flagged), "flagged");
    EXPECT_STREQ(StatusKey(Status::Refused), "refused");
}

} // namespace
