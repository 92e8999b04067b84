// The two measuring tools: arming them, picking points, and the sensitivity and force they give.
#include "PlotFixture.h"

namespace plottest {
namespace {

TEST_F(PlotTest, ArmSensitivityDropsAnUnfinishedFsMeasurementOnly) {
    struct Case {
        std::uint8_t fromMode;
        int fsPicks;
        int fsPicksAfter;
    } cases[] = {{ToolMeasureFs, 1, 0}, {ToolNone, 2, 2}, {ToolSensitivity, 2, 2}};
    for (const Case& c : cases) {
        host.view.ToolMode = c.fromMode;
        host.view.FsPickCount = c.fsPicks;
        host.view.SensitivityPickCount = 1;
        host.result.ResultMethod = MethodGradient;
        form->ArmSensitivity();
        EXPECT_EQ(host.view.FsPickCount, c.fsPicksAfter) << int(c.fromMode);
        EXPECT_EQ(host.view.SensitivityPickCount, 0);
        EXPECT_EQ(host.view.ToolMode, ToolSensitivity);
        EXPECT_EQ(host.result.ResultMethod, MethodManual);
        EXPECT_EQ(host.panel2, "Sensitivity");
        EXPECT_EQ(form->cursor().shape(), Qt::CrossCursor);
    }
    // The fitted line has gone from the picture.
    EXPECT_EQ(CountColour(Lime, OutsideLegendBelow()), 0);
}

TEST_F(PlotTest, ArmMeasureFsIsRefusedWhileSensitivityIsArmed) {
    host.result.ResultMethod = MethodGradient;
    host.view.FsPickCount = 2;
    form->ArmMeasureFs();
    EXPECT_EQ(host.view.ToolMode, ToolMeasureFs);
    EXPECT_EQ(host.view.FsPickCount, 0);
    EXPECT_EQ(host.panel2, "Measure FS");
    EXPECT_EQ(form->cursor().shape(), Qt::CrossCursor);
    EXPECT_EQ(host.result.ResultMethod, MethodGradient);

    form->ArmSensitivity();
    Click(RetreatPixel(2));
    form->ArmMeasureFs();
    EXPECT_EQ(host.view.ToolMode, ToolSensitivity);
    EXPECT_EQ(host.panel2, "Sensitivity");
    EXPECT_EQ(host.view.SensitivityPickCount, 1);
}

TEST_F(PlotTest, PickNearestPointSearchesInDataUnits) {
    struct Case {
        const char* name;
        float cx, cy;
        int previous, expected;
    } cases[] = {
        {"near point 3", 31, 41, 0, 3},
        {"between 7 and 8: the lower index", 75, 50, 0, 7},
        {"nothing within the bound: previous kept", 50, 1000, 9, 9},
        {"on point 10", 100, 50, 0, 10},
    };
    for (const Case& c : cases)
        EXPECT_EQ(form->PickNearestPoint(c.cx, c.cy, c.previous), c.expected) << c.name;

    // Large deflections beside a fine displacement step: the deflection decides.
    LoadCurve(host.curve, host.view, {0, 1, 2}, {0, 1000, 2000});
    EXPECT_EQ(form->PickNearestPoint(1.9f, 1010, 0), 1);

    // A squared distance of 99998.9975 is rounded to single precision before it is compared:
    // 99999, not below the bound, so the slot keeps its index.
    LoadCurve(host.curve, host.view, {1000, 299.99832f}, {1000, 100.00002f});
    EXPECT_EQ(form->PickNearestPoint(0, 0, 7), 7);
    EXPECT_EQ(form->PickNearestPoint(0, 1, 7), 1);
}

TEST_F(PlotTest, ClickWithNoToolDoesNothing) {
    const QImage before = Canvas().copy();
    Click(RetreatPixel(3));
    EXPECT_EQ(host.view.FsPickCount, 0);
    EXPECT_EQ(host.view.SensitivityPickCount, 0);
    EXPECT_EQ(host.showResultsCalls, 0);
    EXPECT_EQ(Canvas(), before);
}

TEST_F(PlotTest, SensitivityIsMinusTheSlopeAndRescalesTheForce) {
    struct Case {
        const char* name;
        int first, second;
        float sensitivity;
    } cases[] = {
        {"falling", 1, 3, -2},
        {"falling, other order", 3, 1, -2},
        {"rising", 5, 6, -5},
        {"rising, other order", 6, 5, -5},
    };
    for (const Case& c : cases) {
        host.result.Sensitivity = -4;
        host.result.FsForce = 3;
        host.result.FsDisplacement = 17;
        host.showResultsCalls = 0;
        form->ArmSensitivity();
        Click(RetreatPixel(c.first));
        EXPECT_EQ(host.view.SensitivityPickCount, 1);
        EXPECT_EQ(host.showResultsCalls, 0);
        Click(RetreatPixel(c.second));
        EXPECT_EQ(host.view.SensitivityPicks[0], c.first) << c.name;
        EXPECT_EQ(host.view.SensitivityPicks[1], c.second) << c.name;
        EXPECT_FLOAT_EQ(host.result.Sensitivity, c.sensitivity) << c.name;
        EXPECT_FLOAT_EQ(host.result.FsForce, float(-4.0 * 3.0) / c.sensitivity) << c.name;
        EXPECT_FLOAT_EQ(host.result.FsDisplacement, 17) << c.name;
        EXPECT_EQ(host.result.ResultMethod, MethodManual);
        EXPECT_EQ(host.showResultsCalls, 1);
        EXPECT_EQ(host.view.ToolMode, ToolNone);
        EXPECT_EQ(host.panel2, "");
        EXPECT_EQ(form->cursor().shape(), Qt::ArrowCursor);
    }
    // The force is first multiplied by the old sensitivity and stored, then divided by the new
    // one: rounded in between, the result is one step lower than without that rounding.
    host.result.Sensitivity = -0.28248488903045654f;
    host.result.FsForce = 0.664114773273468f;
    form->ArmSensitivity();
    Click(RetreatPixel(5));
    Click(RetreatPixel(6));
    ASSERT_EQ(host.result.Sensitivity, -5);
    EXPECT_EQ(host.result.FsForce, 0.037520475685596466f);

    // The picks stay drawn: two circles joined by lime.
    const QPoint a = RetreatPixel(6), b = RetreatPixel(5);
    EXPECT_TRUE(ColourNear(Fuchsia, a, 2));
    EXPECT_TRUE(ColourNear(Fuchsia, b, 2));
    EXPECT_TRUE(ColourNear(Lime, (a + b) / 2));
}

TEST_F(PlotTest, SensitivityPairWithoutAUsableSlopeWaitsForAnotherPick) {
    // The same point twice; two points one above the other; two at the same height.
    LoadCurve(host.curve, host.view, {0, 10, 10, 20, 30, 40}, {60, 40, 20, 0, 0, 10});
    struct Case {
        const char* name;
        int first, second;
    } cases[] = {{"same point", 3, 3}, {"same displacement", 1, 2}, {"same deflection", 3, 4}};
    for (const Case& c : cases) {
        host.result.Sensitivity = -4;
        host.result.FsForce = 3;
        form->ArmSensitivity();
        form->Repaint();
        Click(RetreatPixel(c.first));
        Click(RetreatPixel(c.second));
        EXPECT_EQ(host.view.SensitivityPickCount, 1) << c.name;
        EXPECT_EQ(host.view.ToolMode, ToolSensitivity) << c.name;
        EXPECT_EQ(host.panel2, "Sensitivity") << c.name;
        EXPECT_EQ(host.result.Sensitivity, -4) << c.name;
        EXPECT_EQ(host.result.FsForce, 3) << c.name;
        // The next click is the second pick again.
        Click(RetreatPixel(5));
        EXPECT_EQ(host.view.ToolMode, ToolNone) << c.name;
        EXPECT_EQ(host.view.SensitivityPicks[1], 5) << c.name;
        EXPECT_LT(host.result.Sensitivity, 0) << c.name;
    }
}

TEST_F(PlotTest, MeasureFsGivesForceFromTheDeflectionDifference) {
    struct Case {
        const char* name;
        int first, second;
        float spring, sensitivity, force, displacement;
    } cases[] = {
        {"pull-off step", 5, 8, 0.06f, -2, float(50.0 * (-0.1 * double(0.06f)) / -2.0), 30},
        {"other order", 8, 5, 0.06f, -2, float(50.0 * (-0.1 * double(0.06f)) / -2.0), 30},
        {"stiffer lever", 5, 8, 0.2f, -0.5f, float(50.0 * (-0.1 * double(0.2f)) / -0.5), 30},
        {"same point twice", 4, 4, 0.06f, -2, 0, 0},
        {"no sensitivity yet", 5, 8, 0.06f, 0, 0, 30},
    };
    for (const Case& c : cases) {
        host.spring = c.spring;
        host.result.Sensitivity = c.sensitivity;
        host.result.ResultMethod = MethodGradient;
        host.showResultsCalls = 0;
        form->ArmMeasureFs();
        Click(RetreatPixel(c.first));
        EXPECT_EQ(host.view.ToolMode, ToolMeasureFs);
        EXPECT_TRUE(ColourNear(Fuchsia, RetreatPixel(c.first), 2)) << "first marker";
        Click(RetreatPixel(c.second));
        EXPECT_EQ(host.view.FsPickCount, 2);
        EXPECT_FLOAT_EQ(host.result.FsForce, c.force) << c.name;
        EXPECT_FALSE(std::signbit(host.result.FsForce)) << c.name;
        EXPECT_FLOAT_EQ(host.result.FsDisplacement, c.displacement) << c.name;
        EXPECT_EQ(host.result.Sensitivity, c.sensitivity) << c.name;
        EXPECT_EQ(host.result.ResultMethod, MethodGradient) << c.name;
        EXPECT_EQ(host.showResultsCalls, 1) << c.name;
        EXPECT_EQ(host.view.ToolMode, ToolNone) << c.name;
        EXPECT_EQ(host.panel2, "") << c.name;
        EXPECT_EQ(form->cursor().shape(), Qt::ArrowCursor) << c.name;
    }
    // The right angle between the last two picks stays drawn.
    host.view.FsPicks[0] = 5;
    host.view.FsPicks[1] = 8;
    form->Repaint();
    EXPECT_EQ(Pixel(RetreatPixel(5).x(), RetreatPixel(8).y()), Green);
}

TEST_F(PlotTest, PickUsesTheReleasePosition) {
    form->ArmMeasureFs();
    Press(RetreatPixel(2).x(), RetreatPixel(2).y());
    Move(RetreatPixel(8).x(), RetreatPixel(8).y());
    Release(RetreatPixel(8).x(), RetreatPixel(8).y());
    EXPECT_EQ(host.view.FsPicks[0], 8);
}

TEST_F(PlotTest, PickBeyondTheBoundCountsAndKeepsTheSlot) {
    LoadCurve(host.curve, host.view, {0, 100}, {0, 5000});
    host.result.Sensitivity = -1;
    form->Repaint();
    host.view.FsPicks[0] = 1;
    form->ArmMeasureFs();
    Click(194, 112); // (50, 2500): every point is farther than the bound
    EXPECT_EQ(host.view.FsPickCount, 1);
    EXPECT_EQ(host.view.FsPicks[0], 1);
    Click(RetreatPixel(0));
    EXPECT_EQ(host.view.FsPicks[1], 0);
    EXPECT_FLOAT_EQ(host.result.FsDisplacement, 100);
}

TEST_F(PlotTest, ForceMeasuredThenSensitivitySetIsRescaled) {
    host.result.Sensitivity = -2;
    form->ArmMeasureFs();
    Click(RetreatPixel(5));
    Click(RetreatPixel(8));
    const float force = host.result.FsForce;
    form->ArmSensitivity();
    EXPECT_EQ(host.view.FsPickCount, 2) << "a finished FS measurement stays drawn";
    Click(RetreatPixel(5));
    Click(RetreatPixel(6));
    EXPECT_FLOAT_EQ(host.result.Sensitivity, -5);
    EXPECT_FLOAT_EQ(host.result.FsForce, float(-2.0 * force) / -5.0f);
    EXPECT_FLOAT_EQ(host.result.FsDisplacement, 30);
}

} // namespace
} // namespace plottest
