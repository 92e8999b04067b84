// The plot window's tools: the zoom with its rubber band, view all, panning with the scroll bars,
// and the two measuring tools (manual sensitivity and FS measurement).
#include "ui/DataForm.h"

#include "curve/PlotView.h"

#include <QPainter>
#include <QScrollBar>
#include <QSignalBlocker>

#include <algorithm>
#include <cmath>
#include <limits>

namespace quorvex::ui {

namespace {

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

} // namespace

// ---- Commands -------------------------------------------------------------------------------

void TDataForm::ArmZoom() {
    if (!host_.Session().ArmZoom()) return;
    host_.SetToolPanel(QStringLiteral("Zoom"));
    setCursor(Qt::CrossCursor);
}

void TDataForm::ViewAll() {
    if (!host_.Session().ViewAll()) return;
    HorizScrollBar->setEnabled(false);
    VertScrollBar->setEnabled(false);
    Repaint();
}

void TDataForm::ArmSensitivity() {
    if (!host_.Session().ArmSensitivity()) return;
    host_.SetToolPanel(QStringLiteral("Sensitivity"));
    setCursor(Qt::CrossCursor);
    Repaint();
}

void TDataForm::ArmMeasureFs() {
    if (!host_.Session().ArmMeasureFs()) return;
    host_.SetToolPanel(QStringLiteral("Measure FS"));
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
    if (!(buttons & Qt::LeftButton) || !Shown().View().ZoomArmed) return;
    DrawRubberBand(); // removes the outline of the previous move
    DragCorner = QPoint(x, y);
    DrawRubberBand();
    update();
}

void TDataForm::FormMouseUp(Qt::MouseButton button, Qt::KeyboardModifiers, int x, int y) {
    if (button != Qt::LeftButton) return;
    ComputeScales();
    if (Shown().View().ZoomArmed)
        FinishZoom(x, y);
    else
        TakePick(x, y);
}

// The outline from DragAnchor to DragCorner, in XOR so that the same drawing again removes it.
// A white dotted pen in XOR inverts the plot under each dot and leaves it alone between them: a
// dotted black outline on the white plot, whatever it crosses.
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
    const PlotView& v = Shown().View();
    if (v.ToolMode == ToolNone) setCursor(Qt::ArrowCursor);

    host_.Session().ZoomToBand(ViewMapping{{ScaleX, originX_}, {ScaleY, originY_}}, DragAnchor.x(),
                               DragAnchor.y(), x, y);

    host_.SetToolPanel(ToolName(v.ToolMode));
    SetScrollPositions();
    Repaint();
}

void TDataForm::SetScrollPositions() {
    const ScrollPositions positions = ScrollPositionsOf(Shown().View());
    HorizScrollBar->setEnabled(true);
    VertScrollBar->setEnabled(true);
    // The positions are set with the bars' signals blocked, so the scroll handlers do not run.
    {
        const QSignalBlocker blocker(HorizScrollBar);
        HorizScrollBar->setValue(positions.Horizontal);
    }
    {
        const QSignalBlocker blocker(VertScrollBar);
        VertScrollBar->setValue(positions.Vertical);
    }
}

// ---- Scroll bars ----------------------------------------------------------------------------

void TDataForm::HorizScrollBarScroll(int, int position) {
    host_.Session().ScrollHorizontally(position);
    Repaint();
}

void TDataForm::VertScrollBarScroll(int, int position) {
    host_.Session().ScrollVertically(position);
    Repaint();
}

// ---- Measuring tools ------------------------------------------------------------------------

int TDataForm::PickNearestPoint(float cx, float cy, int previous) const {
    return quorvex::PickNearestPoint(Shown().Curve(), cx, cy, previous);
}

void TDataForm::TakePick(int x, int y) {
    const AxisMapping mapX{ScaleX, originX_}, mapY{ScaleY, originY_};
    const bool sensitivity = Shown().View().ToolMode == ToolSensitivity;
    const PickOutcome outcome = host_.Session().Pick(mapX.Unmap(x), mapY.Unmap(y));
    if (outcome == PickOutcome::Ignored) return;
    if (outcome == PickOutcome::Finished) {
        host_.ShowResults();
        setCursor(Qt::ArrowCursor);
        host_.SetToolPanel(QString());
        if (sensitivity) host_.SensitivityMeasured();
    }
    Repaint();
}

} // namespace quorvex::ui
