// The plot view and the measurements without a window: mapping, zoom with its clamps, scrolling,
// the nearest-point pick, the tools' state machine and the force formula.
#include "curve/Measurements.h"
#include "curve/PlotView.h"

#include <cmath>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

using namespace quorvex;

namespace {

// A loaded curve, viewed whole: displacement 0..90 (or reversed), retreat falling then flat.
ForceCurve Curve(bool descending = false) {
    ForceCurve c;
    const std::vector<float> r = {9, 7, 5, 3, 1, -1, 0, 0, 0, 0};
    c.Resize(10);
    for (int i = 0; i < 10; ++i) {
        c.Displacement[i] = descending ? 90.0f - 10.0f * i : 10.0f * i;
        c.Retreat[i] = r[i];
        c.Approach[i] = r[i];
    }
    c.Loaded = true;
    return c;
}

// The view of that curve, whole.
PlotView WholeView(const ForceCurve& c) {
    PlotView v;
    v.FullLeft = v.ViewLeft = c.Displacement[0];
    v.FullRight = v.ViewRight = c.Displacement[9];
    v.FullBottom = v.ViewBottom = -1;
    v.FullTop = v.ViewTop = 9;
    return v;
}

} // namespace

TEST(PlotView, MapsTheViewIntoThePlotArea) {
    const PlotView v = WholeView(Curve());
    const ViewMapping m = MapView(v, 140, 140); // a plot area of 100 x 100
    EXPECT_EQ(m.X.Map(0), 0);
    EXPECT_NEAR(m.X.Map(90), 100, 1e-4); // the scale is held in single precision
    EXPECT_EQ(m.Y.Map(9), 0);
    EXPECT_EQ(m.Y.Map(-1), 100);
    EXPECT_NEAR(m.X.Unmap(50), 45.0f, 1e-4);
    // A view of no extent is one unit wide, centred on its edge; no plot area unmaps to nan.
    const AxisMapping flat = MapAxis(100, 5, 5, 1.0);
    EXPECT_EQ(flat.Map(5), 50);
    EXPECT_TRUE(std::isnan(MapAxis(0, 0, 10, 1.0).Unmap(3)));
}

TEST(PlotView, ZoomClampsEachEdgeAndRefusesBandsOutsideTheData) {
    const struct {
        const char* Name;
        bool Descending;
        int X0, Y0, X1, Y1;
        bool Changed;
        float Left, Right, Bottom, Top;
    } cases[] = {
        {"inside", false, 10, 20, 50, 60, true, 9, 45, 3, 7},
        {"corners swapped", false, 50, 60, 10, 20, true, 9, 45, 3, 7},
        {"beyond the left and top: clamped", false, -30, -30, 50, 60, true, 0, 45, 3, 9},
        {"wholly right of the data", false, 110, 10, 130, 60, false, 0, 90, -1, 9},
        {"no width", false, 10, 10, 10, 60, false, 0, 90, -1, 9},
        {"running right to left", true, 10, 20, 50, 60, true, 81, 45, 3, 7},
        {"right to left, beyond its left", true, -30, 20, 50, 60, true, 90, 45, 3, 7},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.Name);
        PlotView c = WholeView(Curve(k.Descending));
        const ViewMapping m = MapView(c, 140, 140);
        EXPECT_EQ(ZoomToBand(c, m, k.X0, k.Y0, k.X1, k.Y1), k.Changed);
        EXPECT_NEAR(c.ViewLeft, k.Left, 1e-4);
        EXPECT_NEAR(c.ViewRight, k.Right, 1e-4);
        EXPECT_NEAR(c.ViewBottom, k.Bottom, 1e-4);
        EXPECT_NEAR(c.ViewTop, k.Top, 1e-4);
        ViewAll(c);
        EXPECT_EQ(c.ViewLeft, c.FullLeft);
        EXPECT_EQ(c.ViewBottom, c.FullBottom);
    }
}

TEST(PlotView, ScrollingKeepsTheExtentAndMatchesThePositions) {
    PlotView c = WholeView(Curve());
    c.ViewLeft = 0, c.ViewRight = 45, c.ViewTop = 9, c.ViewBottom = 4;
    EXPECT_EQ(ScrollPositionsOf(c).Horizontal, 0);
    ScrollHorizontally(c, 100);
    EXPECT_EQ(c.ViewLeft, 45);
    EXPECT_EQ(c.ViewRight, 90);
    EXPECT_EQ(ScrollPositionsOf(c).Horizontal, 100);
    ScrollVertically(c, 50);
    EXPECT_FLOAT_EQ(c.ViewTop - c.ViewBottom, 5);
    EXPECT_NEAR(ScrollPositionsOf(c).Vertical, 50, 1); // truncated from a single step
    ViewAll(c);
    EXPECT_EQ(ScrollPositionsOf(c).Horizontal, 50) << "no room to scroll: the middle";
}

TEST(PlotView, PickTakesTheNearestPointFirstOfTiesWithinTheBound) {
    const ForceCurve c = Curve();
    EXPECT_EQ(PickNearestPoint(c, 21, 5, -1), 2);
    EXPECT_EQ(PickNearestPoint(c, 75, 0, -1), 7); // 70 and 80 tie: the lower index
    EXPECT_EQ(PickNearestPoint(c, 1e6f, 0, 4), 4);
    EXPECT_EQ(PickNearestPoint(c, NAN, 0, 3), 3);
}

TEST(PlotTools, TheStateMachineOfTheTwoTools) {
    ForceCurve c = Curve();
    FitResult r;
    r.Sensitivity = -0.2f;
    r.FsForce = 3;
    PlotView v = WholeView(c);
    v.FsPickCount = 2, v.FsPicks[0] = 1, v.FsPicks[1] = 2;
    int& fsCount = v.FsPickCount;
    int& sensCount = v.SensitivityPickCount;

    EXPECT_EQ(TakePick(v, c, r, 10, 7, 0.06f), PickOutcome::Ignored);
    ASSERT_TRUE(ArmMeasureFs(v, c));
    EXPECT_EQ(fsCount, 0);
    // The sensitivity tool takes over and drops the FS picks; Measure FS waits its turn.
    ASSERT_TRUE(ArmSensitivity(v, c, r));
    EXPECT_EQ(v.ToolMode, ToolSensitivity);
    EXPECT_EQ(r.ResultMethod, SensitivityToolMethod);
    EXPECT_FALSE(ArmMeasureFs(v, c));
    // Two points at one height give no slope: the second pick is dropped.
    EXPECT_EQ(TakePick(v, c, r, 60, 0, 0.06f), PickOutcome::Waiting);
    EXPECT_EQ(TakePick(v, c, r, 70, 0, 0.06f), PickOutcome::Waiting);
    EXPECT_EQ(sensCount, 1);
    // 60 -> 0 and 0 -> 9: slope 9 / -60 = -0.15; the FsForce is carried to it: 3 x 0.2 / 0.15.
    EXPECT_EQ(TakePick(v, c, r, 0, 9, 0.06f), PickOutcome::Finished);
    EXPECT_EQ(v.ToolMode, ToolNone);
    EXPECT_FLOAT_EQ(r.Sensitivity, -0.15f);
    EXPECT_FLOAT_EQ(r.FsForce, 4.0f);

    // Measure FS: the width and the force of the step through the sensitivity.
    ASSERT_TRUE(ArmMeasureFs(v, c));
    EXPECT_EQ(TakePick(v, c, r, 50, -1, 0.06f), PickOutcome::Waiting);
    EXPECT_EQ(TakePick(v, c, r, 70, 0, 0.06f), PickOutcome::Finished);
    EXPECT_FLOAT_EQ(r.FsDisplacement, 20);
    EXPECT_FLOAT_EQ(r.FsForce, static_cast<float>(-ForceOfStep(0.06f, 1.0, -0.15f)));
    EXPECT_GT(r.FsForce, 0);

    c.Loaded = false;
    EXPECT_FALSE(ArmSensitivity(v, c, r));
    EXPECT_FALSE(ArmMeasureFs(v, c));
}

TEST(Measurements, TheForceFormulaInItsPlaces) {
    const ForceCurve c = Curve();
    FitResult r;
    r.Sensitivity = -0.2f;
    // Loading force: 0.1 x k x (last - first) / sensitivity, in double.
    EXPECT_DOUBLE_EQ(LoadingForceOf(c, r, 0.06f),
                     0.1 * double(0.06f) * (0.0 - 9.0) / double(-0.2f));
    r.Sensitivity = 0;
    EXPECT_EQ(LoadingForceOf(c, r, 0.06f), 0);
    // Measure FS without a sensitivity: 0 nN, never -0.
    MeasureFs(c, 0, 5, 0.06f, r);
    EXPECT_EQ(r.FsDisplacement, 50);
    EXPECT_EQ(r.FsForce, 0);
    EXPECT_FALSE(std::signbit(r.FsForce));
    // Points outside the curve change nothing.
    r.FsDisplacement = 7;
    MeasureFs(c, 0, 10, 0.06f, r);
    EXPECT_EQ(r.FsDisplacement, 7);
    EXPECT_FALSE(ApplyManualSensitivity(c, 3, 3, r));
    EXPECT_FLOAT_EQ(RescaleForce(3, 0.06f, 0.12f), 6);
}

TEST(PlotView, PullOffStepFromTheLowestPointToTheFreeBaseline) {
    const struct {
        const char* Name;
        std::vector<double> Force;
        bool Shown;
        std::size_t Lowest;
        double Free;
    } cases[] = {
        // Twenty points: the last tenth is the last two, whose upper median is the larger.
        {"a step", {5, 3, -4, -4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2}, true, 2, 2},
        {"the baseline is the lowest", {3, 2, 1}, false, 2, 1},
        {"one point", {-1}, false, 0, 0},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.Name);
        const PullOffStep step = PullOffStepOf(k.Force);
        EXPECT_EQ(step.Shown, k.Shown);
        if (k.Force.size() < 2) continue;
        EXPECT_EQ(step.Lowest, k.Lowest);
        EXPECT_EQ(step.Free, k.Free);
    }
}

TEST(Measurements, TheFreeBaselineIsAStatisticOfTheLastTenth) {
    // 40 points: the last tenth is the last 4 (9, 1, 5, 3 in trace order; 1, 3, 5, 9 sorted);
    // everything before them is far off and must not count. Fewer than 10 points: the last one.
    std::vector<double> trace(36, -100.0);
    for (double v : {9.0, 1.0, 5.0, 3.0}) trace.push_back(v);
    struct Case {
        std::vector<double> Trace;
        FreeLevel Statistic;
        double Expected;
    };
    const Case cases[] = {
        {trace, FreeLevel::Median, 4},      // (3 + 5) / 2
        {trace, FreeLevel::UpperMedian, 5}, // the upper of 3 and 5
        {trace, FreeLevel::Mean, 4.5},      // 18 / 4
        {{7, -2, 6}, FreeLevel::Median, 6}, {{7, -2, 6}, FreeLevel::UpperMedian, 6},
        {{7, -2, 6}, FreeLevel::Mean, 6},   {{}, FreeLevel::Mean, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FreeBaseline(c.Trace, c.Statistic), c.Expected)
            << c.Trace.size() << " points, statistic " << static_cast<int>(c.Statistic);
    // The tip's position and the legacy force of a deflection, in their units.
    EXPECT_DOUBLE_EQ(TipPosition(100, 2, 0.5), 104);              // nm + nN / (N/m)
    EXPECT_DOUBLE_EQ(ForceOfDeflection(0.06, 10, 4, -2), -0.018); // 0.1 x 0.06 x 6 / -2
}

TEST(Measurements, TheSensitivityTakesPartOnlyInAForceFromVolts) {
    struct Case {
        bool HasSource;
        DeflectionUnit Unit;
        bool RawSignal;
        bool Forms;
    };
    const Case cases[] = {
        {false, DeflectionUnit::Volt, false, true},  {true, DeflectionUnit::Volt, false, true},
        {true, DeflectionUnit::Metre, false, false}, {true, DeflectionUnit::Newton, false, false},
        {true, DeflectionUnit::Newton, true, true},  {true, DeflectionUnit::FileUnit, false, false},
    };
    for (const Case& c : cases) {
        ForceCurve curve;
        if (c.HasSource) {
            auto source = std::make_shared<SourceCurve>();
            source->Unit = c.Unit;
            source->RawSignalAvailable = c.RawSignal;
            curve.Source = source;
        }
        EXPECT_EQ(SensitivityFormsForce(curve), c.Forms)
            << c.HasSource << " " << static_cast<int>(c.Unit) << " " << c.RawSignal;
    }
}
