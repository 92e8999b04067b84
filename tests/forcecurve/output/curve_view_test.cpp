// The Curve tab's picture of the loaded record: units, force scale, fit line, break and picked
// points.
#include "output/CurveView.h"

#include "CurveReader.h"
#include "Fits.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

using namespace quorvex;

namespace {

// A contact line falling to a pull-off minimum, a sharp rise and a flat baseline at 0.
ForceCurve LoadedCurve() {
    std::string text = "h1\nh2\nh3\nh4\nh5\n";
    for (int i = 0; i < 100; ++i) {
        const int d = 10 * i;
        const int r = i < 40 ? 200 - 10 * i : i < 45 ? -190 + 38 * (i - 39) : 0;
        const int a = i < 30 ? 200 - 10 * i : 0;
        text += std::to_string(d) + "," + std::to_string(r) + "," + std::to_string(a) + "\n";
    }
    ForceCurve curve;
    EXPECT_EQ(ReadCurveData(text, curve).Outcome, ReadOutcome::Read);
    RangeCurve(curve);
    curve.Loaded = true;
    return curve;
}

} // namespace

TEST(CurveView, ForceInNanonewtonOnceSensitivityAndSpringConstantGiveTheScale) {
    const ForceCurve curve = LoadedCurve();
    FitResult result;
    ASSERT_FALSE(SimplexFit(curve, 0.06f, result));
    const CurveView v = MakeCurveView(curve, result, 0.06f, {}, "/d/curve.txt");
    ASSERT_TRUE(v.Loaded);
    EXPECT_TRUE(v.Scaled);
    EXPECT_EQ(v.XUnit, "nm");
    EXPECT_EQ(v.YUnit, "nN");
    EXPECT_EQ(v.Method, "simplex");
    EXPECT_EQ(v.Status, "ok");
    EXPECT_FLOAT_EQ(v.Fad, result.FsForce);
    ASSERT_EQ(v.Retract.X.size(), 100u);
    ASSERT_EQ(v.Approach.X.size(), 100u);
    EXPECT_DOUBLE_EQ(v.Retract.X[10], 10.0); // 100 Angstrom
    // The baseline is zero force; the contact line is pressing (positive) and falls with slope
    // -0.1 k nN per Angstrom whatever the sign of the sensitivity.
    EXPECT_NEAR(v.Retract.Y[99], 0, 1e-9);
    EXPECT_GT(v.Retract.Y[0], 0);
    const double slope = (v.Retract.Y[20] - v.Retract.Y[10]) / (v.Retract.X[20] - v.Retract.X[10]);
    EXPECT_NEAR(slope, -0.06, 0.006); // nN per nm = 0.1 k per Angstrom x 10
    // The pull-off minimum is an adhesive (negative) force of about F ad.
    double lowest = 0;
    for (double y : v.Retract.Y) lowest = std::min(lowest, y);
    EXPECT_NEAR(-lowest, v.Fad, 0.25 * v.Fad);
    EXPECT_EQ(v.FitLine.X.size(), 4u);
    EXPECT_EQ(v.BreakPoints.X.size(), 2u);
    EXPECT_DOUBLE_EQ(v.BreakPoints.X[0], 0.1 * result.ContactModel[BreakLow]);
}

TEST(CurveView, DeflectionAsReadWithoutAScale) {
    const ForceCurve curve = LoadedCurve();
    FitResult result; // no fit yet: sensitivity 0
    for (float k : {0.06f, 0.0f}) {
        FitResult r = result;
        if (k == 0) {
            ASSERT_FALSE(GradientFit(curve, 0.06f, r));
        }
        const CurveView v = MakeCurveView(curve, r, k, {}, "c.txt");
        EXPECT_FALSE(v.Scaled);
        EXPECT_EQ(v.YLabel, "deflection");
        EXPECT_EQ(v.YUnit, "file unit");
        EXPECT_DOUBLE_EQ(v.Retract.Y[0], 200);
        EXPECT_DOUBLE_EQ(v.Approach.Y[0], 200);
    }
    ForceCurve empty;
    const CurveView none = MakeCurveView(empty, result, 0.06f, {}, "");
    EXPECT_FALSE(none.Loaded);
    EXPECT_TRUE(none.Retract.X.empty());
}

TEST(CurveView, GradientAndManualLinesAndPickedPoints) {
    const ForceCurve curve = LoadedCurve();
    FitResult result;
    ASSERT_FALSE(GradientFit(curve, 0.06f, result));
    CurveView v = MakeCurveView(curve, result, 0.06f, {{39, 45}, {}}, "c.txt");
    EXPECT_EQ(v.Method, "gradient");
    ASSERT_EQ(v.FitLine.X.size(), 4u);
    EXPECT_DOUBLE_EQ(v.FitLine.X[1], 0.1 * curve.Displacement[result.GradientStart]);
    ASSERT_EQ(v.BreakPoints.X.size(), 2u);
    ASSERT_EQ(v.PickedPoints.X.size(), 2u);
    EXPECT_DOUBLE_EQ(v.PickedPoints.X[1], 45.0);

    result.ResultMethod = MethodManual;
    v = MakeCurveView(curve, result, 0.06f, {{}, {5, 20, 500, -1}}, "c.txt");
    EXPECT_EQ(v.Method, "manual");
    EXPECT_EQ(v.FitLine.X.size(), 2u); // indices outside the curve are left out
    EXPECT_EQ(v.PickedPoints.X.size(), 2u);

    result.ResultMethod = MethodSimplex;
    result.FitFailed = true;
    v = MakeCurveView(curve, result, 0.06f, {}, "c.txt");
    EXPECT_EQ(v.Status, "refused");
    EXPECT_TRUE(v.FitLine.X.empty());
}
