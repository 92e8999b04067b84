// The plot window's tools: the zoom with its rubber band, view all, panning with the scroll bars,
// and the two measuring tools (manual sensitivity and FS measurement).
#include "DataForm.h"

#include <QPainter>
#include <QScrollBar>
#include <QSignalBlocker>

#include <algorithm>
#include <cmath>
#include <limits>

namespace quorvex::ui {

namespace {

constexpr float PickBound = 99999.0f;
constexpr double ForceFactor = -0.1;

QString ToolName(std::uint8_t mode) {
    switch (mode) {
    case ToolMeasureFs:
        return QStringLiteral("Measure FS");
    case ToolSensitivity:
        return QStringLiteral("Sensitivity");
    default:
        return QString();
    }
}

// trunc(offset / step) as a scroll position, or 50 (the middle of 0..100) when the step is 0.
int ScrollPosition(double offset, float step) {
    if (step == 0.0f) return 50;
    const double position = offset / static_cast<double>(step);
    if (std::isnan(position)) return 50;
    return static_cast<int>(std::clamp(position, 0.0, 100.0));
}

// ((full difference - far edge) + near edge) / 100, held in single precision.
float ScrollStep(float fullNear, float fullFar, float viewNear, float viewFar) {
    const double full = static_cast<double>(fullFar) - static_cast<double>(fullNear);
    return static_cast<float>(
        ((full - static_cast<double>(viewFar)) + static_cast<double>(viewNear)) / 100.0);
}

// The inverse mapping of one coordinate: pixel / scale + origin, held in single precision. With
// no plot area (a client no larger than the margin) the scale is 0 and no data value answers to
// the pixel: not a number, which no zoom edge and no pick accepts.
float Unmap(int pixel, float scale, double origin) {
    if (scale == 0.0f) return std::numeric_limits<float>::quiet_NaN();
    return static_cast<float>(static_cast<double>(pixel) / static_cast<double>(scale) + origin);
}

// A force with no sign: -0 becomes 0 so that the status bar and the log never show "-0".
float Unsigned0(float v) {
    return v == 0.0f ? 0.0f : v;
}

} // namespace

// ---- Commands -------------------------------------------------------------------------------

void TDataForm::ArmZoom() {
    ForceCurve& c = host_.Curve();
    if (!c.Loaded) return;
    host_.SetToolPanel(QStringLiteral("Zoom"));
    c.ZoomArmed = true;
    setCursor(Qt::CrossCursor);
}

void TDataForm::ViewAll() {
    ForceCurve& c = host_.Curve();
    if (!c.Loaded) return;
    c.ViewRight = c.FullRight;
    c.ViewTop = c.FullTop;
    c.ViewLeft = c.FullLeft;
    c.ViewBottom = c.FullBottom;
    HorizScrollBar->setEnabled(false);
    VertScrollBar->setEnabled(false);
    Repaint();
}

void TDataForm::ArmSensitivity() {
    ForceCurve& c = host_.Curve();
    if (!c.Loaded) return;
    if (c.ToolMode == ToolMeasureFs) FsPickCount = 0;
    host_.SetToolPanel(QStringLiteral("Sensitivity"));
    c.ToolMode = ToolSensitivity;
    setCursor(Qt::CrossCursor);
    host_.Result().ResultMethod = MethodManual;
    SensitivityPickCount = 0;
    Repaint();
}

void TDataForm::ArmMeasureFs() {
    ForceCurve& c = host_.Curve();
    if (!c.Loaded || c.ToolMode == ToolSensitivity) return;
    host_.SetToolPanel(QStringLiteral("Measure FS"));
    c.ToolMode = ToolMeasureFs;
    FsPickCount = 0;
    setCursor(Qt::CrossCursor);
    Repaint();
}

// ---- Mouse ----------------------------------------------------------------------------------

void TDataForm::FormMouseDown(Qt::MouseButton button, Qt::KeyboardModifiers, int x, int y) {
    if (button != Qt::LeftButton) return;
    DragAnchor = QPoint(x, y);
    DragCorner = QPoint(x, y);
}

void TDataForm::FormMouseMove(Qt::MouseButtons buttons, Qt::KeyboardModifiers, int x, int y) {
    if (!(buttons & Qt::LeftButton) || !host_.Curve().ZoomArmed) return;
    DrawRubberBand(); // removes the outline of the previous move
    DragCorner = QPoint(x, y);
    DrawRubberBand();
    update();
}

void TDataForm::FormMouseUp(Qt::MouseButton button, Qt::KeyboardModifiers, int x, int y) {
    if (button != Qt::LeftButton) return;
    ComputeScales();
    if (host_.Curve().ZoomArmed)
        FinishZoom(x, y);
    else
        TakePick(x, y);
}

// The outline from DragAnchor to DragCorner, in XOR so that the same drawing again removes it.
// The original canvas draws a black dotted pen over an opaque white background, which in XOR
// leaves the dots alone and inverts the gaps between them; a white dotted pen in XOR gives the
// same look: a dotted black outline on the white plot.
void TDataForm::DrawRubberBand() {
    if (canvas_.isNull() || DragAnchor == DragCorner) return;
    QPainter painter(&canvas_);
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
    painter.setPen(QPen(Qt::white, 1, Qt::DotLine, Qt::FlatCap, Qt::MiterJoin));
    const QPoint a = DragAnchor;
    const QPoint c = DragCorner;
    const QPoint outline[5] = {a, QPoint(a.x(), c.y()), c, QPoint(c.x(), a.y()), a};
    painter.drawPolyline(outline, 5);
}

void TDataForm::FinishZoom(int x, int y) {
    ForceCurve& c = host_.Curve();
    c.ZoomArmed = false;
    if (c.ToolMode == ToolNone) setCursor(Qt::ArrowCursor);

    if (x != DragAnchor.x() && y != DragAnchor.y()) {
        const int right = std::max(x, DragAnchor.x());
        const int left = std::min(x, DragAnchor.x());
        const int bottom = std::max(y, DragAnchor.y());
        const int top = std::min(y, DragAnchor.y());
        float newRight = Unmap(right, ScaleX, originX_);
        float newLeft = Unmap(left, ScaleX, originX_);
        float newBottom = Unmap(bottom, ScaleY, originY_);
        float newTop = Unmap(top, ScaleY, originY_);

        // Each edge is cut back to the full range by itself. A displacement column that runs
        // from right to left has its full range the other way round; its edges are cut back the
        // same way with the comparisons turned round.
        const bool ascending = !(c.FullLeft > c.FullRight);
        if (ascending ? newRight > c.FullRight : newRight < c.FullRight) newRight = c.FullRight;
        if (newBottom < c.FullBottom) newBottom = c.FullBottom;
        if (ascending ? newLeft < c.FullLeft : newLeft > c.FullLeft) newLeft = c.FullLeft;
        if (newTop > c.FullTop) newTop = c.FullTop;

        // A band wholly beyond one end of the data (in the margin right of or below it) would
        // leave the view mirrored or empty; such a band is refused and the view stays. An axis
        // whose whole range is a single value keeps its zero extent.
        const bool finite = std::isfinite(newRight) && std::isfinite(newLeft) &&
                            std::isfinite(newBottom) && std::isfinite(newTop);
        const bool xGood = newLeft == newRight
                               ? c.FullLeft == c.FullRight
                               : (ascending ? newLeft < newRight : newLeft > newRight);
        const bool yGood = newBottom == newTop ? c.FullBottom == c.FullTop : newBottom < newTop;
        if (finite && xGood && yGood) {
            c.ViewRight = newRight;
            c.ViewLeft = newLeft;
            c.ViewBottom = newBottom;
            c.ViewTop = newTop;
        }
    }

    host_.SetToolPanel(ToolName(c.ToolMode));
    SetScrollPositions();
    Repaint();
}

void TDataForm::SetScrollPositions() {
    const ForceCurve& c = host_.Curve();
    const float stepX = ScrollStep(c.FullLeft, c.FullRight, c.ViewLeft, c.ViewRight);
    HorizScrollBar->setEnabled(true);
    VertScrollBar->setEnabled(true);
    // The positions are set with the bars' signals blocked, so the scroll handlers do not run.
    {
        const QSignalBlocker blocker(HorizScrollBar);
        HorizScrollBar->setValue(ScrollPosition(
            static_cast<double>(c.ViewLeft) - static_cast<double>(c.FullLeft), stepX));
    }
    const float stepY = ScrollStep(c.FullTop, c.FullBottom, c.ViewTop, c.ViewBottom);
    {
        const QSignalBlocker blocker(VertScrollBar);
        VertScrollBar->setValue(
            ScrollPosition(static_cast<double>(c.ViewTop) - static_cast<double>(c.FullTop), stepY));
    }
}

// ---- Scroll bars ----------------------------------------------------------------------------

void TDataForm::HorizScrollBarScroll(int, int position) {
    ForceCurve& c = host_.Curve();
    const float width = static_cast<float>(static_cast<double>(c.ViewRight) - c.ViewLeft);
    const double free =
        ((static_cast<double>(c.FullRight) - c.FullLeft) - c.ViewRight) + c.ViewLeft;
    c.ViewLeft = static_cast<float>(c.FullLeft + position * free / 100.0);
    c.ViewRight = static_cast<float>(static_cast<double>(c.ViewLeft) + width);
    Repaint();
}

void TDataForm::VertScrollBarScroll(int, int position) {
    ForceCurve& c = host_.Curve();
    const float height = static_cast<float>(static_cast<double>(c.ViewBottom) - c.ViewTop);
    const double free =
        ((static_cast<double>(c.FullBottom) - c.FullTop) - c.ViewBottom) + c.ViewTop;
    c.ViewTop = static_cast<float>(c.FullTop + position * free / 100.0);
    c.ViewBottom = static_cast<float>(static_cast<double>(c.ViewTop) + height);
    Repaint();
}

// ---- Measuring tools ------------------------------------------------------------------------

int TDataForm::PickNearestPoint(float cx, float cy, int previous) const {
    const ForceCurve& c = host_.Curve();
    const int n = ValidPoints(c);
    float best = PickBound;
    int index = previous;
    for (int i = 0; i < n; ++i) {
        const double dx = static_cast<double>(c.Displacement[i]) - cx;
        const double dy = static_cast<double>(c.Retreat[i]) - cy;
        const float d = static_cast<float>(dx * dx + dy * dy);
        if (d < best) {
            best = d;
            index = i;
        }
    }
    return index;
}

void TDataForm::TakePick(int x, int y) {
    ForceCurve& c = host_.Curve();
    if (c.ToolMode != ToolSensitivity && c.ToolMode != ToolMeasureFs) return;
    const bool sensitivity = c.ToolMode == ToolSensitivity;
    int& count = sensitivity ? SensitivityPickCount : FsPickCount;
    int* picks = sensitivity ? SensitivityPicks : FsPicks;
    if (count < 0 || count > 1) count = 0; // a full list while the tool is armed starts again

    const float cx = Unmap(x, ScaleX, originX_);
    const float cy = Unmap(y, ScaleY, originY_);
    picks[count] = PickNearestPoint(cx, cy, picks[count]);
    ++count;

    FitResult& r = host_.Result();
    const int n = ValidPoints(c);
    auto inCurve = [n](int i) { return i >= 0 && i < n; };

    if (SensitivityPickCount == 2 && c.ToolMode == ToolSensitivity) {
        const int a = SensitivityPicks[0];
        const int b = SensitivityPicks[1];
        double slope = 0.0;
        if (a != b && inCurve(a) && inCurve(b)) {
            const double dd = static_cast<double>(c.Displacement[a]) - c.Displacement[b];
            if (dd != 0.0) slope = (static_cast<double>(c.Retreat[a]) - c.Retreat[b]) / dd;
        }
        const float sensitivity = static_cast<float>(slope);
        // The same point twice, two points one above the other (no slope) or two at the same
        // height (a slope of 0, which no force can be divided by): the second pick is dropped
        // and the tool waits for another.
        if (sensitivity == 0.0f || !std::isfinite(sensitivity)) {
            SensitivityPickCount = 1;
        } else {
            r.FsForce = static_cast<float>(static_cast<double>(r.Sensitivity) * r.FsForce);
            r.Sensitivity = sensitivity;
            if (r.Sensitivity >= 0.0f) r.Sensitivity = -r.Sensitivity;
            r.FsForce =
                Unsigned0(static_cast<float>(static_cast<double>(r.FsForce) / r.Sensitivity));
            host_.ShowResults();
            setCursor(Qt::ArrowCursor);
            host_.SetToolPanel(QString());
            c.ToolMode = ToolNone;
        }
    }
    if (FsPickCount == 2 && c.ToolMode == ToolMeasureFs) {
        const int a = FsPicks[0];
        const int b = FsPicks[1];
        if (inCurve(a) && inCurve(b)) {
            r.FsDisplacement = static_cast<float>(
                std::fabs(static_cast<double>(c.Displacement[a]) - c.Displacement[b]));
            const double factor = ForceFactor * static_cast<double>(host_.SpringConstant());
            const double difference = std::fabs(static_cast<double>(c.Retreat[a]) - c.Retreat[b]);
            // Without a sensitivity (zero, as before any fit) no force can be formed: 0 nN.
            const double sens = r.Sensitivity;
            const double force =
                sens == 0.0 || !std::isfinite(sens) ? 0.0 : difference * factor / sens;
            r.FsForce = Unsigned0(static_cast<float>(force));
        }
        host_.ShowResults();
        setCursor(Qt::ArrowCursor);
        host_.SetToolPanel(QString());
        c.ToolMode = ToolNone;
    }
    Repaint();
}

} // namespace quorvex::ui
