// Zoom with the rubber band, view all and panning with the scroll bars.
#include "PlotFixture.h"

#include <QContextMenuEvent>
#include <QMenu>
#include <QStyleOptionSlider>
#include <QTest>
#include <QTimer>

#include <cmath>

namespace plottest {
namespace {

struct View {
    float left, right, bottom, top;
};

View ViewOf(const PlotView& c) {
    return {c.ViewLeft, c.ViewRight, c.ViewBottom, c.ViewTop};
}

void ExpectView(const PlotView& c, View v, const std::string& what = "") {
    EXPECT_FLOAT_EQ(c.ViewLeft, v.left) << what;
    EXPECT_FLOAT_EQ(c.ViewRight, v.right) << what;
    EXPECT_FLOAT_EQ(c.ViewBottom, v.bottom) << what;
    EXPECT_FLOAT_EQ(c.ViewTop, v.top) << what;
}

// Pixel to data in the full fixture view: 389 / 100 pixels per unit across, 224 / -100 down.
float DataX(int px) {
    return float(double(px) / double(389.0f / 100.0f));
}
float DataY(int py) {
    return float(double(py) / double(224.0f / -100.0f) + 100.0);
}

TEST_F(PlotTest, ArmZoomNamesTheToolAndShowsTheCross) {
    host.view.ToolMode = ToolMeasureFs;
    form->ArmZoom();
    EXPECT_TRUE(host.view.ZoomArmed);
    EXPECT_EQ(host.panel2, "Zoom");
    EXPECT_EQ(form->cursor().shape(), Qt::CrossCursor);
    EXPECT_EQ(host.view.ToolMode, ToolMeasureFs);
}

TEST_F(PlotTest, CommandsDoNothingWithoutACurve) {
    host.curve.Loaded = false;
    host.result.ResultMethod = MethodGradient;
    host.view.FsPickCount = 1;
    host.view.ViewLeft = 20;
    form->ArmZoom();
    form->ViewAll();
    form->ArmSensitivity();
    form->ArmMeasureFs();
    EXPECT_FALSE(host.view.ZoomArmed);
    EXPECT_EQ(host.view.ViewLeft, 20);
    EXPECT_EQ(host.view.ToolMode, ToolNone);
    EXPECT_EQ(host.result.ResultMethod, MethodGradient);
    EXPECT_EQ(host.view.FsPickCount, 1);
    EXPECT_EQ(host.panel2, "");
    EXPECT_EQ(form->cursor().shape(), Qt::ArrowCursor);
}

TEST_F(PlotTest, ZoomTakesTheBandWhicheverWayItIsDrawn) {
    // The same band from any corner to the opposite one.
    const int corners[][4] = {
        {100, 50, 200, 150}, {200, 150, 100, 50}, {200, 50, 100, 150}, {100, 150, 200, 50}};
    const View expected{DataX(100), DataX(200), DataY(150), DataY(50)};
    for (const auto& c : corners) {
        LoadCurve(host.curve, host.view, {0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100},
                  {100, 80, 60, 40, 20, 0, 50, 50, 50, 50, 50});
        form->Repaint();
        form->ArmZoom();
        Drag(c[0], c[1], c[2], c[3]);
        ExpectView(host.view, expected,
                   "from " + std::to_string(c[0]) + "," + std::to_string(c[1]));
        EXPECT_FALSE(host.view.ZoomArmed);
        EXPECT_EQ(form->cursor().shape(), Qt::ArrowCursor);
        EXPECT_EQ(host.panel2, "");
    }
    // Scroll bars: enabled, at trunc(offset / step) with step = (full - view) / 100.
    const PlotView& c = host.view;
    EXPECT_TRUE(form->HorizScrollBar->isEnabled());
    EXPECT_TRUE(form->VertScrollBar->isEnabled());
    const float stepX = float(((100.0 - c.ViewRight) + c.ViewLeft) / 100.0);
    const float stepY = float(((-100.0 - c.ViewBottom) + c.ViewTop) / 100.0);
    EXPECT_EQ(form->HorizScrollBar->value(), int((c.ViewLeft - 0.0) / stepX));
    EXPECT_EQ(form->VertScrollBar->value(), int((c.ViewTop - 100.0) / stepY));
    EXPECT_EQ(form->HorizScrollBar->value(), 34);
    EXPECT_EQ(form->VertScrollBar->value(), 40);
    // The zoomed picture: point 3 (30, 40) now maps through the new view.
    EXPECT_FLOAT_EQ(form->ScaleX, float(389.0 / (double(c.ViewRight) - c.ViewLeft)));
    EXPECT_EQ(Pixel(RetreatPixel(3)), Red);
}

TEST_F(PlotTest, ZoomThatMovesAlongOneAxisOrNotAtAllKeepsTheView) {
    const int drags[][4] = {{150, 100, 150, 100}, {100, 100, 250, 100}, {100, 60, 100, 200}};
    for (const auto& d : drags) {
        form->HorizScrollBar->setEnabled(false);
        form->VertScrollBar->setEnabled(false);
        form->ArmZoom();
        Drag(d[0], d[1], d[2], d[3]);
        ExpectView(host.view, {0, 100, 0, 100});
        EXPECT_FALSE(host.view.ZoomArmed);
        EXPECT_TRUE(form->HorizScrollBar->isEnabled());
        EXPECT_TRUE(form->VertScrollBar->isEnabled());
        // The full view: both steps are 0, both bars in the middle.
        EXPECT_EQ(form->HorizScrollBar->value(), 50);
        EXPECT_EQ(form->VertScrollBar->value(), 50);
    }
}

TEST_F(PlotTest, BandIntoTheMarginIsCutBackEdgeByEdge) {
    form->ArmZoom();
    Drag(300, 100, 420, 250); // right and bottom beyond the data
    ExpectView(host.view, {DataX(300), 100, 0, DataY(100)});
    // trunc(offset / step) of a step held in single precision: the last position, or just short.
    EXPECT_GE(form->HorizScrollBar->value(), 99);
    EXPECT_GE(form->VertScrollBar->value(), 99);

    // Dragged out of the window up and to the left: cut back to the left and top ends.
    form->ViewAll();
    form->ArmZoom();
    Drag(200, 150, -50, -30);
    ExpectView(host.view, {0, DataX(200), DataY(150), 100});
    EXPECT_EQ(form->HorizScrollBar->value(), 0);
    EXPECT_EQ(form->VertScrollBar->value(), 0);
}

TEST_F(PlotTest, BandWhollyBeyondTheDataIsRefused) {
    // In the margin right of the data, and below it: the view would come out mirrored.
    const int bands[][4] = {{395, 50, 420, 100}, {100, 230, 200, 250}, {395, 230, 420, 250}};
    for (const auto& b : bands) {
        form->ArmZoom();
        Drag(b[0], b[1], b[2], b[3]);
        ExpectView(host.view, {0, 100, 0, 100});
        EXPECT_FALSE(host.view.ZoomArmed);
        EXPECT_TRUE(form->HorizScrollBar->isEnabled());
    }
}

TEST_F(PlotTest, ZoomWithAMeasuringToolKeepsTheTool) {
    form->ArmMeasureFs();
    form->ArmZoom();
    Drag(100, 50, 200, 150);
    EXPECT_EQ(host.view.ToolMode, ToolMeasureFs);
    EXPECT_EQ(host.panel2, "Measure FS");
    EXPECT_EQ(form->cursor().shape(), Qt::CrossCursor);
    EXPECT_EQ(host.view.FsPickCount, 0) << "the zoom's click is not a pick";
    Click(RetreatPixel(4));
    EXPECT_EQ(host.view.FsPickCount, 1);
    EXPECT_EQ(host.view.FsPicks[0], 4);

    host.view.ToolMode = ToolNone;
    form->ArmSensitivity();
    form->ArmZoom();
    Click(10, 10);
    EXPECT_EQ(host.panel2, "Sensitivity");
    EXPECT_EQ(host.view.SensitivityPickCount, 0);
}

TEST_F(PlotTest, OnlyTheLeftButtonZooms) {
    form->ArmZoom();
    Press(100, 50, Qt::RightButton);
    Move(200, 150, Qt::RightButton);
    Release(200, 150, Qt::RightButton);
    EXPECT_TRUE(host.view.ZoomArmed);
    ExpectView(host.view, {0, 100, 0, 100});

    // Nor does any other button pick.
    host.view.ZoomArmed = false;
    form->ArmMeasureFs();
    for (Qt::MouseButton b : {Qt::RightButton, Qt::MiddleButton}) {
        Press(RetreatPixel(4).x(), RetreatPixel(4).y(), b);
        Release(RetreatPixel(4).x(), RetreatPixel(4).y(), b);
    }
    EXPECT_EQ(host.view.FsPickCount, 0);
    EXPECT_EQ(host.view.ToolMode, ToolMeasureFs);
}

TEST_F(PlotTest, RubberBandIsDrawnInXorAndRemovedByTheSameDrawing) {
    const QImage before = Canvas().copy();
    // Without the zoom armed a drag draws nothing, and its release with no tool does nothing.
    Press(100, 50);
    Move(200, 150);
    EXPECT_EQ(Canvas(), before);
    Release(200, 150);
    EXPECT_EQ(Canvas(), before);
    ExpectView(host.view, {0, 100, 0, 100});

    form->ArmZoom();
    Press(100, 60);
    Move(250, 200);
    const QImage band = Canvas().copy();
    EXPECT_NE(band, before);
    // A dotted black outline on the white plot, along all four sides.
    EXPECT_GT(CountColour(Black, QRect(150, 60, 60, 1)), 10);
    EXPECT_GT(CountColour(Black, QRect(150, 200, 60, 1)), 10);
    EXPECT_GT(CountColour(Black, QRect(100, 80, 1, 60)), 10);
    EXPECT_GT(CountColour(Black, QRect(250, 80, 1, 60)), 10);
    EXPECT_GT(CountColour(White, QRect(150, 60, 60, 1)), 10) << "dotted, not solid";

    Move(300, 220); // the old outline goes, a new one comes
    EXPECT_EQ(CountColour(Black, QRect(150, 200, 60, 1)), 0);
    Move(250, 200);
    EXPECT_EQ(Canvas(), band);
    Move(100, 60); // back to the anchor: a single point draws nothing
    EXPECT_EQ(Canvas(), before);

    Move(250, 200);
    Release(250, 200); // the zoom's repaint wipes the band
    EXPECT_EQ(CountColour(Black), 0);
}

TEST_F(PlotTest, ViewAllRestoresTheFullRangeAndDisablesTheBars) {
    form->ArmMeasureFs();
    form->ArmZoom();
    Drag(100, 50, 200, 150);
    const int h = form->HorizScrollBar->value();
    const int v = form->VertScrollBar->value();
    form->ArmZoom();
    form->ViewAll();
    ExpectView(host.view, {0, 100, 0, 100});
    EXPECT_FALSE(form->HorizScrollBar->isEnabled());
    EXPECT_FALSE(form->VertScrollBar->isEnabled());
    EXPECT_EQ(form->HorizScrollBar->value(), h);
    EXPECT_EQ(form->VertScrollBar->value(), v);
    EXPECT_TRUE(host.view.ZoomArmed);
    EXPECT_EQ(host.view.ToolMode, ToolMeasureFs);
    EXPECT_EQ(host.panel2, "Zoom");
    EXPECT_EQ(form->cursor().shape(), Qt::CrossCursor);
    EXPECT_EQ(Pixel(RetreatPixel(8)), Red);
}

TEST_F(PlotTest, ScrollActionsPanTheViewToTheNewPosition) {
    form->ArmZoom();
    Drag(100, 50, 200, 150);
    const View zoomed = ViewOf(host.view);
    const float width = zoomed.right - zoomed.left;
    const float height = zoomed.bottom - zoomed.top;
    const double freeX = (100.0 - zoomed.right) + zoomed.left;
    const double freeY = (-100.0 - zoomed.bottom) + zoomed.top;
    ASSERT_EQ(form->HorizScrollBar->value(), 34);

    struct Case {
        QAbstractSlider::SliderAction action;
        int expected; // the position the action leads to
    } cases[] = {
        {QAbstractSlider::SliderSingleStepAdd, 35}, {QAbstractSlider::SliderPageStepAdd, 45},
        {QAbstractSlider::SliderSingleStepSub, 44}, {QAbstractSlider::SliderPageStepSub, 34},
        {QAbstractSlider::SliderToMaximum, 100},    {QAbstractSlider::SliderToMinimum, 0},
    };
    for (const Case& c : cases) {
        form->HorizScrollBar->triggerAction(c.action);
        EXPECT_EQ(form->HorizScrollBar->value(), c.expected);
        EXPECT_FLOAT_EQ(host.view.ViewLeft, float(c.expected * freeX / 100.0));
        EXPECT_FLOAT_EQ(host.view.ViewRight, host.view.ViewLeft + width);
    }
    // Thumb tracking: every position on the way reaches the handler.
    form->HorizScrollBar->setSliderPosition(37);
    EXPECT_FLOAT_EQ(host.view.ViewLeft, float(37 * freeX / 100.0));

    form->VertScrollBar->triggerAction(QAbstractSlider::SliderToMinimum);
    EXPECT_FLOAT_EQ(host.view.ViewTop, 100);
    form->VertScrollBar->triggerAction(QAbstractSlider::SliderToMaximum);
    EXPECT_NEAR(host.view.ViewBottom, 0, 1e-4);
    EXPECT_NEAR(host.view.ViewBottom - host.view.ViewTop, height, 1e-4);
    form->VertScrollBar->setSliderPosition(20);
    EXPECT_FLOAT_EQ(host.view.ViewTop, float(100 + 20 * freeY / 100.0));
    EXPECT_EQ(Pixel(RetreatPixel(3)), Red) << "repainted";
}

TEST_F(PlotTest, FullRangeDirectionHasAStepOfZeroAndDoesNotPan) {
    form->ArmZoom();
    Drag(-10, 50, 420, 150); // the whole width, part of the height
    ExpectView(host.view, {0, 100, DataY(150), DataY(50)});
    EXPECT_EQ(form->HorizScrollBar->value(), 50);
    for (int p : {0, 50, 100}) {
        form->HorizScrollBar->setSliderPosition(p == 50 ? 49 : p);
        EXPECT_FLOAT_EQ(host.view.ViewLeft, 0);
        EXPECT_FLOAT_EQ(host.view.ViewRight, 100);
    }
}

TEST_F(PlotTest, ZoomingFarInStaysFiniteAndDrawable) {
    // A one-pixel band forty times over: down to the resolution of a float and beyond.
    for (int k = 0; k < 40; ++k) {
        form->ArmZoom();
        Drag(150, 120, 151, 121);
        const PlotView& c = host.view;
        ASSERT_TRUE(std::isfinite(c.ViewLeft) && std::isfinite(c.ViewRight));
        ASSERT_TRUE(std::isfinite(c.ViewBottom) && std::isfinite(c.ViewTop));
        ASSERT_LE(c.ViewLeft, c.ViewRight);
        ASSERT_LE(c.ViewBottom, c.ViewTop);
        ASSERT_GE(form->HorizScrollBar->value(), 0);
        ASSERT_LE(form->HorizScrollBar->value(), 100);
        form->HorizScrollBar->triggerAction(QAbstractSlider::SliderSingleStepAdd);
        form->VertScrollBar->triggerAction(QAbstractSlider::SliderPageStepSub);
    }
    EXPECT_TRUE(std::isfinite(form->ScaleX));
    EXPECT_TRUE(std::isfinite(form->ScaleY));
    // A click anywhere still picks a point of the curve.
    form->ArmMeasureFs();
    Click(200, 100);
    EXPECT_GE(host.view.FsPicks[0], 0);
    EXPECT_LT(host.view.FsPicks[0], host.curve.PointCount);
}

TEST_F(PlotTest, ZeroExtentViewsZoomAlongTheOtherAxis) {
    // A flat retreat: rows have no range, the zoom still narrows the displacement.
    LoadCurve(host.curve, host.view, {0, 50, 100}, {7, 7, 7});
    form->Repaint();
    form->ArmZoom();
    Drag(100, 60, 200, 150);
    ExpectView(host.view, {DataX(100), DataX(200), 7, 7});
    EXPECT_EQ(form->VertScrollBar->value(), 50);
    EXPECT_EQ(Pixel(300, 112), Red);
    // A band off the flat line would leave the deflection mirrored: refused.
    form->ArmZoom();
    Drag(100, 10, 200, 50);
    ExpectView(host.view, {DataX(100), DataX(200), 7, 7});
}

TEST_F(PlotTest, WindowSmallerThanTheMarginNeitherCrashesNorZooms) {
    // A client of 40 x 40 or less leaves no plot area: scale factors of 0 or below.
    for (QSize client : {QSize(40, 40), QSize(25, 30)}) {
        form->resize(client);
        QApplication::processEvents();
        form->Repaint();
        EXPECT_TRUE(std::isfinite(form->ScaleX) && std::isfinite(form->ScaleY));
        EXPECT_TRUE(form->PlotBitmap().size().width() <= 10);
        form->ArmZoom();
        Drag(2, 3, 20, 25);
        ExpectView(host.view, {0, 100, 0, 100});
        form->ArmMeasureFs();
        Click(5, 5);
        EXPECT_EQ(host.view.FsPickCount, 1);
    }
}

TEST_F(PlotTest, DisplacementRunningRightToLeftZoomsToo) {
    LoadCurve(host.curve, host.view, {100, 50, 0}, {0, 50, 100});
    form->Repaint();
    EXPECT_LT(form->ScaleX, 0);
    form->ArmZoom();
    Drag(100, 50, 200, 150);
    const PlotView& c = host.view;
    EXPECT_FLOAT_EQ(c.ViewLeft, float(100.0 + 100 / double(-3.89f)));
    EXPECT_GT(c.ViewLeft, c.ViewRight);
    EXPECT_LT(c.ViewLeft, 100);
    EXPECT_GT(c.ViewRight, 0);
    EXPECT_GE(form->HorizScrollBar->value(), 0);
    form->HorizScrollBar->triggerAction(QAbstractSlider::SliderToMaximum);
    EXPECT_NEAR(c.ViewRight, 0, 1e-4);
}

// Where a part of a scroll bar (an arrow, the thumb) lies in the bar, as its style draws it.
QRect BarPart(QScrollBar* bar, QStyle::SubControl part) {
    QStyleOptionSlider opt;
    opt.initFrom(bar);
    opt.orientation = bar->orientation();
    opt.minimum = bar->minimum();
    opt.maximum = bar->maximum();
    opt.sliderPosition = bar->sliderPosition();
    opt.sliderValue = bar->value();
    opt.singleStep = bar->singleStep();
    opt.pageStep = bar->pageStep();
    if (bar->orientation() == Qt::Horizontal) opt.state |= QStyle::State_Horizontal;
    return bar->style()->subControlRect(QStyle::CC_ScrollBar, &opt, part, bar);
}

// Chooses an item of the scroll bar's own context menu, as the user would.
void ChooseFromBarMenu(QScrollBar* bar, QPoint at, const QString& item) {
    QTimer::singleShot(0, [item] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu) return;
        for (QAction* action : menu->actions())
            if (action->text() == item) menu->setActiveAction(action);
        QTest::keyClick(menu, Qt::Key_Return);
    });
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, bar->mapToGlobal(at));
    QCoreApplication::sendEvent(bar, &event);
}

TEST_F(PlotTest, EveryWayOfMovingABarPansTheViewToItsPosition) {
    // A band starting one pixel right of the data's left end: the offset is less than one step,
    // so the bar stands at 0 while the view does not start at FullLeft.
    form->ArmZoom();
    Drag(1, 50, 200, 150);
    const float width = host.view.ViewRight - host.view.ViewLeft;
    const double freeX = (100.0 - host.view.ViewRight) + host.view.ViewLeft;
    QScrollBar* bar = form->HorizScrollBar;
    ASSERT_EQ(bar->value(), 0);
    ASSERT_GT(host.view.ViewLeft, 0);
    auto expectViewAtBar = [&](const char* what, int position) {
        EXPECT_EQ(bar->value(), position) << what;
        EXPECT_FLOAT_EQ(host.view.ViewLeft, float(position * freeX / 100.0)) << what;
        EXPECT_NEAR(host.view.ViewRight - host.view.ViewLeft, width, 1e-4) << what;
    };

    // Taking the thumb and letting it go where it is is a scroll to position 0 of its own.
    const QPoint thumbAtZero = BarPart(bar, QStyle::SC_ScrollBarSlider).center();
    QTest::mousePress(bar, Qt::LeftButton, Qt::NoModifier, thumbAtZero);
    QTest::mouseRelease(bar, Qt::LeftButton, Qt::NoModifier, thumbAtZero);
    expectViewAtBar("thumb released where it was", 0);

    form->ViewAll();
    form->ArmZoom();
    Drag(1, 50, 200, 150);
    ASSERT_GT(host.view.ViewLeft, 0);
    QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier,
                      BarPart(bar, QStyle::SC_ScrollBarSubLine).center());
    expectViewAtBar("left arrow at position 0", 0);

    QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier,
                      BarPart(bar, QStyle::SC_ScrollBarAddLine).center());
    expectViewAtBar("right arrow", 1);

    QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier,
                      BarPart(bar, QStyle::SC_ScrollBarAddPage).center());
    expectViewAtBar("page right", 11);

    const QPoint thumb = BarPart(bar, QStyle::SC_ScrollBarSlider).center();
    QTest::mousePress(bar, Qt::LeftButton, Qt::NoModifier, thumb);
    QTest::mouseMove(bar, thumb + QPoint(60, 0));
    const int tracked = bar->sliderPosition();
    ASSERT_GT(tracked, 11);
    expectViewAtBar("thumb tracking", tracked);
    QTest::mouseRelease(bar, Qt::LeftButton, Qt::NoModifier, thumb + QPoint(60, 0));
    expectViewAtBar("thumb released", tracked);

    // The bar's own menu sets the position directly; the view must follow it there too.
    ChooseFromBarMenu(bar, QPoint(bar->width() - 60, 8), "Scroll here");
    ASSERT_GT(bar->value(), tracked);
    expectViewAtBar("scroll here", bar->value());

    // The same for the vertical bar: its up arrow at position 0 pans to the top end.
    form->ViewAll();
    form->ArmZoom();
    Drag(100, 1, 200, 100);
    ASSERT_EQ(form->VertScrollBar->value(), 0);
    ASSERT_LT(host.view.ViewTop, 100);
    QTest::mouseClick(form->VertScrollBar, Qt::LeftButton, Qt::NoModifier,
                      BarPart(form->VertScrollBar, QStyle::SC_ScrollBarSubLine).center());
    EXPECT_EQ(form->VertScrollBar->value(), 0);
    EXPECT_FLOAT_EQ(host.view.ViewTop, 100);
}

} // namespace
} // namespace plottest
