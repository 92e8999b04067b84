// The plot window's layout, its mapping and its picture.
#include "PlotFixture.h"

#include "fits/Fits.h"

#include <QMenu>

#include <cmath>

namespace plottest {
namespace {

TEST_F(PlotTest, StartsWithTheFormsLayout) {
    TDataForm fresh(host);
    EXPECT_EQ(fresh.windowTitle(), "FS Data");
    EXPECT_EQ(fresh.size(), QSize(429, 264));
    EXPECT_EQ(fresh.pos(), QPoint(18, 302));
    EXPECT_TRUE(fresh.isWindow());
    EXPECT_EQ(fresh.HorizScrollBar->geometry(), QRect(0, 248, 412, 16));
    EXPECT_EQ(fresh.VertScrollBar->geometry(), QRect(412, 0, 17, 248));
    for (QScrollBar* bar : {fresh.HorizScrollBar, fresh.VertScrollBar}) {
        EXPECT_FALSE(bar->isEnabled());
        EXPECT_EQ(bar->minimum(), 0);
        EXPECT_EQ(bar->maximum(), 100);
        EXPECT_EQ(bar->singleStep(), 1);
        EXPECT_EQ(bar->pageStep(), 10);
        EXPECT_EQ(bar->value(), 0);
    }
    EXPECT_EQ(fresh.HorizScrollBar->orientation(), Qt::Horizontal);
    EXPECT_EQ(fresh.VertScrollBar->orientation(), Qt::Vertical);
    EXPECT_EQ(host.view.FsPickCount, 0);
    EXPECT_EQ(host.view.SensitivityPickCount, 0);
    EXPECT_EQ(fresh.cursor().shape(), Qt::ArrowCursor);
}

TEST_F(PlotTest, PopupMenuItemsRunTheMainWindowsHandlers) {
    const QList<QAction*> items = form->DataPopupMenu->actions();
    const char* texts[] = {"&Zoom", "&View All", "&Sensitivity", "Measure &FS", "&Copy"};
    const char* commands[] = {"Zoom", "ViewAll", "Sensitivity", "MeasureFs", "Copy"};
    ASSERT_EQ(items.size(), 5);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(items[i]->text(), texts[i]);
        items[i]->trigger();
        ASSERT_EQ(host.commands.size(), size_t(i + 1));
        EXPECT_EQ(host.commands.back(), commands[i]);
    }
    // The popup's Zoom armed the zoom through the main window; Measure FS was refused because
    // Sensitivity was armed first.
    EXPECT_TRUE(host.view.ZoomArmed);
    EXPECT_EQ(host.view.ToolMode, ToolSensitivity);
}

TEST_F(PlotTest, MapsTheViewEdgesAndTruncatesTowardZero) {
    const float left = host.view.ViewLeft;
    EXPECT_FLOAT_EQ(form->ScaleX, 389.0f / 100.0f);
    EXPECT_FLOAT_EQ(form->ScaleY, 224.0f / -100.0f);
    struct Case {
        float x, y;
        QPoint pixel;
    } cases[] = {
        {0, 100, {0, 0}},                           // ViewLeft, ViewTop
        {100, 0, {389, 224}},                       // ViewRight, ViewBottom
        {left - 0.7f / form->ScaleX, 100, {0, 0}},  // 0.7 pixel left of the view: column 0
        {left - 1.5f / form->ScaleX, 100, {-1, 0}}, // 1.5 pixels left: column -1
        {50, 50, {194, 112}},                       // 194.5 and 112 truncated
        {100, -1000, {389, 2464}},                  // below the view, drawn where it maps
        // 90.7455 x 3.89 is 352.9999993 in double but rounds to 353 in single precision: the
        // product is not rounded before it is truncated.
        {90.7455f, 100, {352, 0}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(form->MapToPixel(c.x, c.y), c.pixel) << c.x << ", " << c.y;
}

TEST_F(PlotTest, DrawsTheRetreatInRedAndTheApproachInBlueOnlyWhenShown) {
    for (int i = 2; i < host.curve.PointCount; ++i) {
        EXPECT_EQ(Pixel(RetreatPixel(i)), Red) << i;
        const QPoint a = form->MapToPixel(host.curve.Displacement[i], host.curve.Approach[i]);
        if (a.y() > 48) {
            EXPECT_EQ(Pixel(a), Blue) << i;
        }
    }
    // Midway along the contact line between points 2 and 3.
    const QPoint mid = (RetreatPixel(2) + RetreatPixel(3)) / 2;
    EXPECT_TRUE(ColourNear(Red, mid));

    host.doubleFs = false;
    form->Repaint();
    EXPECT_EQ(CountColour(Blue, OutsideLegendBelow()), 0);
    EXPECT_GT(CountColour(Blue, QRect(0, 0, 60, 14)), 0) << "the Approach label stays";
    EXPECT_EQ(Pixel(RetreatPixel(7)), Red);
}

TEST_F(PlotTest, LegendIsDrawnIntoTheCanvasOverTheTraces) {
    const QRect approachLabel(0, 0, 60, 14);
    const QRect retreatLabel(0, 16, 60, 14);
    const QRect fitLabel(0, 32, 60, 14);
    host.doubleFs = false;
    LoadCurve(host.curve, host.view, {0, 100}, {0, 100}); // nothing crosses the legend
    form->Repaint();
    const int blue = CountColour(Blue, approachLabel);
    EXPECT_GT(blue, 10);
    EXPECT_GT(CountColour(Red, retreatLabel), 10);
    EXPECT_GT(CountColour(Lime, fitLabel), 5);

    // A red trace through the middle of the Approach label: the label's pixels are all still
    // there, drawn over it, and the bitmap carries them.
    LoadCurve(host.curve, host.view, {0, 10, 60, 100}, {100, 97.3f, 97.3f, 0});
    form->Repaint();
    EXPECT_EQ(CountColour(Blue, approachLabel), blue);
    EXPECT_GT(CountColour(Red, approachLabel), 0);
    const QImage bitmap = form->PlotBitmap();
    int inBitmap = 0;
    for (int y = 0; y < 14; ++y)
        for (int x = 0; x < 60; ++x) inBitmap += bitmap.pixel(x, y) == Blue;
    EXPECT_EQ(inBitmap, blue);
}

TEST_F(PlotTest, CornerSquareAndBitmapFollowTheClientSize) {
    const QRgb face = form->palette().color(QPalette::Button).rgb();
    struct Case {
        QSize client;
        QSize bitmap;
    } cases[] = {{{429, 264}, {399, 234}}, {{437, 291}, {407, 261}}, {{600, 400}, {570, 370}}};
    for (const Case& c : cases) {
        form->resize(c.client);
        QApplication::processEvents();
        const int w = c.client.width(), h = c.client.height();
        ASSERT_EQ(Canvas().size(), c.client);
        EXPECT_EQ(Pixel(w - 17, h - 17), face);
        EXPECT_EQ(Pixel(w - 1, h - 1), face);
        EXPECT_EQ(CountColour(face, QRect(w - 17, h - 17, 17, 17)), 17 * 17);
        EXPECT_NE(Pixel(w - 18, h - 18), face);
        EXPECT_EQ(form->HorizScrollBar->geometry(), QRect(0, h - 16, w - 17, 16));
        EXPECT_EQ(form->VertScrollBar->geometry(), QRect(w - 17, 0, 17, h - 16));
        const QImage bitmap = form->PlotBitmap();
        ASSERT_EQ(bitmap.size(), c.bitmap);
        EXPECT_EQ(bitmap, Canvas().copy(0, 0, w - 30, h - 30));
        // The same view stretched to the new client.
        EXPECT_FLOAT_EQ(form->ScaleX, float(w - 40) / 100.0f);
        EXPECT_EQ(Pixel(RetreatPixel(8)), Red);
    }
}

TEST_F(PlotTest, SimplexModelLineRunsFromEdgeToEdgeThroughTheBreakPoints) {
    FitResult& r = host.result;
    r.ResultMethod = MethodSimplex;
    r.ContactModel.ContactSlope = -2;
    r.ContactModel.FreeSlope = 0;
    r.ContactModel.BreakLow = 50;
    r.ContactModel.LevelLow = 0;
    r.ContactModel.BreakHigh = 60;
    r.ContactModel.LevelHigh = 50;
    form->Repaint();
    const QPoint low = form->MapToPixel(50, 0);
    const QPoint high = form->MapToPixel(60, 50);
    EXPECT_EQ(Pixel(low), Lime);
    EXPECT_EQ(Pixel(high), Lime);
    EXPECT_TRUE(ColourNear(Lime, (low + high) / 2));
    const QPoint last = form->MapToPixel(100, EvaluateContactModel(r, 100));
    EXPECT_EQ(Pixel(last), Lime);
    const QPoint first(0, form->MapToPixel(0, EvaluateContactModel(r, 0)).y());
    if (first.y() > 48 && first.y() < 264) {
        EXPECT_EQ(Pixel(first), Lime);
    }

    // Zoomed: the line starts in column 0 at the model's value at ViewLeft and ends in column
    // trunc((ViewRight - ViewLeft) x ScaleX) at its value at ViewRight, whatever the data there.
    PlotView& c = host.view;
    c.ViewLeft = 20;
    c.ViewRight = 90;
    c.ViewTop = 90;
    c.ViewBottom = -10;
    form->Repaint();
    const int startRow = form->MapToPixel(20, EvaluateContactModel(r, 20)).y();
    const int endColumn = int((double(c.ViewRight) - double(c.ViewLeft)) * double(form->ScaleX));
    const int endRow = form->MapToPixel(90, EvaluateContactModel(r, 90)).y();
    ASSERT_EQ(startRow, 67);
    EXPECT_EQ(Pixel(0, startRow), Lime);
    EXPECT_EQ(Pixel(endColumn, endRow), Lime);
    EXPECT_NE(Pixel(endColumn + 1, endRow), Lime);
}

TEST_F(PlotTest, ARefusedResultDrawsNoFitLine) {
    // The model of the simplex test above, refused by its fit or by the quality checks.
    for (const bool failed : {true, false}) {
        FitResult& r = host.result;
        r = FitResult{};
        r.ResultMethod = MethodSimplex;
        r.ContactModel.ContactSlope = -2;
        r.ContactModel.BreakLow = 50;
        r.ContactModel.BreakHigh = 60;
        r.ContactModel.LevelHigh = 50;
        r.FitFailed = failed;
        r.Status = failed ? ResultStatus::Ok : ResultStatus::Refused;
        form->Repaint();
        for (const QPoint p : {form->MapToPixel(50, 0), form->MapToPixel(60, 50)})
            EXPECT_NE(Pixel(p), Lime) << (failed ? "failed fit" : "refused by the checks");
    }
}

TEST_F(PlotTest, GradientLineJoinsItsFourRetreatPoints) {
    host.result.ResultMethod = MethodGradient;
    host.result.Gradient.GradientStart = 5;
    host.result.Gradient.GradientEnd = 7;
    form->Repaint();
    for (int i : {5, 7, 10}) EXPECT_EQ(Pixel(RetreatPixel(i)), Lime) << i;
    // From point 0 straight to point 5: across the red contact line's corner points.
    EXPECT_TRUE(ColourNear(Lime, (RetreatPixel(0) + RetreatPixel(5)) / 2));
    EXPECT_EQ(Pixel(RetreatPixel(6)), Red) << "point 6 is not on the gradient line";

    // Indices outside the curve are left out instead of read.
    host.result.Gradient.GradientStart = -3;
    host.result.Gradient.GradientEnd = 4000;
    form->Repaint();
    EXPECT_TRUE(ColourNear(Lime, (RetreatPixel(0) + RetreatPixel(10)) / 2));
}

TEST_F(PlotTest, PicksAreCirclesWithTheRightAngleAndTheSensitivityLine) {
    const QRgb face = form->palette().color(QPalette::Button).rgb();
    auto circleAt = [&](QPoint p) {
        return CountColour(Fuchsia, QRect(p.x() - 2, p.y() - 2, 5, 5)) >= 4;
    };
    // One FS pick: a circle and no green.
    host.view.FsPicks[0] = 8;
    host.view.FsPickCount = 1;
    form->Repaint();
    EXPECT_TRUE(circleAt(RetreatPixel(8)));
    EXPECT_EQ(CountColour(Green), 0);

    // Two: a horizontal green leg from the second pick to the column of the first, then a
    // vertical one up to the first.
    host.view.FsPicks[0] = 3;
    host.view.FsPicks[1] = 8;
    host.view.FsPickCount = 2;
    form->Repaint();
    const QPoint a = RetreatPixel(3), b = RetreatPixel(8);
    EXPECT_TRUE(circleAt(a));
    EXPECT_TRUE(circleAt(b));
    EXPECT_EQ(Pixel((a.x() + b.x()) / 2, b.y()), Green);
    EXPECT_EQ(Pixel(a.x(), (a.y() + b.y()) / 2), Green);
    EXPECT_EQ(Pixel(a.x(), b.y()), Green);

    // Manual method: two sensitivity picks joined by lime in place of the fit line; the inside
    // of a circle is the brush the paint leaves at the button face.
    host.result.ResultMethod = MethodManual;
    host.view.FsPickCount = 0;
    host.view.SensitivityPicks[0] = 2;
    host.view.SensitivityPicks[1] = 4;
    host.view.SensitivityPickCount = 2;
    form->Repaint();
    const QPoint s0 = RetreatPixel(2), s1 = RetreatPixel(4);
    EXPECT_TRUE(circleAt(s0));
    EXPECT_TRUE(circleAt(s1));
    EXPECT_EQ(Pixel((s0 + s1) / 2), Lime);
    // The box trunc(f - 2) .. trunc(f + 2) less its right and bottom edges: a 4 x 4 ring with a
    // 2 x 2 inside that covers the red trace.
    EXPECT_EQ(Pixel(s0.x() - 1, s0.y() - 1), face);
    EXPECT_EQ(Pixel(s0.x() - 2, s0.y() - 1), Fuchsia);
    EXPECT_EQ(CountColour(Red, QRect(s0.x() - 2, s0.y() - 2, 4, 4)), 0);

    host.view.SensitivityPickCount = 1;
    form->Repaint();
    EXPECT_TRUE(circleAt(s0));
    EXPECT_FALSE(circleAt(s1));
    EXPECT_EQ(CountColour(Lime, OutsideLegendBelow()), 0);
}

TEST_F(PlotTest, MarkerBoxComesFromTheProductHeldInSinglePrecision) {
    // Point 1 lies at column 352.9999993, truncated to 352 for lines; held as a float the product
    // is 353, so the marker's box runs from column 351 to 355 (its last column left out).
    LoadCurve(host.curve, host.view, {0, 90.7455f, 100}, {100, 50, 0});
    host.view.FsPicks[0] = 1;
    host.view.FsPickCount = 1;
    form->Repaint();
    ASSERT_EQ(RetreatPixel(1), QPoint(352, 112));
    EXPECT_EQ(CountColour(Fuchsia, QRect(350, 100, 1, 30)), 0);
    EXPECT_GT(CountColour(Fuchsia, QRect(351, 110, 1, 4)), 0);
    EXPECT_GT(CountColour(Fuchsia, QRect(354, 110, 1, 4)), 0);
    EXPECT_EQ(CountColour(Fuchsia, QRect(355, 100, 1, 30)), 0);
}

TEST_F(PlotTest, DegenerateViewsAreDrawnCentred) {
    // A view of zero width or height is drawn as one unit wide, centred in the plot area.
    struct Case {
        const char* name;
        std::vector<float> displacement, retreat;
        QPoint expectRed; // a pixel of the trace
    } cases[] = {
        {"flat retreat", {0, 50, 100}, {7, 7, 7}, {300, 112}},
        {"equal displacements", {5, 5, 5}, {0, 50, 100}, {194, 150}},
        {"one value", {5, 5}, {7, 7}, {194, 112}},
    };
    for (const Case& c : cases) {
        LoadCurve(host.curve, host.view, c.displacement, c.retreat);
        form->Repaint();
        EXPECT_TRUE(std::isfinite(form->ScaleX) && std::isfinite(form->ScaleY)) << c.name;
        EXPECT_EQ(Pixel(c.expectRed), Red) << c.name;
    }
    // One point: no segment, and nothing to crash on.
    LoadCurve(host.curve, host.view, {5}, {7});
    form->Repaint();
    EXPECT_EQ(CountColour(Red, OutsideLegendBelow()), 0);
}

TEST_F(PlotTest, SegmentsToFarPointsKeepTheirDirection) {
    // From the pixel (100, 100) towards a point a billion pixels away along (2, 1): the visible
    // part must run along that direction, not be bent by clamping each coordinate alone.
    const float sx = form->ScaleX, sy = form->ScaleY;
    const float x0 = 100.5f / sx, y0 = 100 + 100.5f / sy;
    LoadCurve(host.curve, host.view, {0, x0, x0 + 2e9f / sx, 100}, {100, y0, y0 + 1e9f / sy, 0});
    host.view.FullBottom = host.view.ViewBottom = 0;
    host.view.FullTop = host.view.ViewTop = 100;
    form->Repaint();
    ASSERT_EQ(RetreatPixel(1), QPoint(100, 100));
    EXPECT_TRUE(ColourNear(Red, QPoint(300, 200), 2));
    EXPECT_TRUE(ColourNear(Red, QPoint(400, 250), 2));
    EXPECT_FALSE(ColourNear(Red, QPoint(250, 250), 5));
    EXPECT_EQ(RetreatPixel(2), QPoint(int(TDataForm::PixelLimit), int(TDataForm::PixelLimit)));
}

TEST_F(PlotTest, NonNumbersInTheCurveAreLeftOut) {
    LoadCurve(host.curve, host.view, {0, 50, 100}, {0, 50, 100});
    host.curve.Retreat[1] = std::nanf("");
    host.curve.Displacement[2] = INFINITY;
    form->Repaint();
    EXPECT_EQ(CountColour(Red, OutsideLegendBelow()), 0);
}

TEST_F(PlotTest, CloseTellsTheMainWindowAndHides) {
    form->close();
    EXPECT_EQ(host.plotClosedCalls, 1);
    EXPECT_FALSE(host.curve.Loaded);
    EXPECT_FALSE(form->isVisible());
    // With no curve the tools do nothing.
    form->ArmZoom();
    EXPECT_FALSE(host.view.ZoomArmed);
}

} // namespace
} // namespace plottest
