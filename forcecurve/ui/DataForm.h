// The plot window. It paints into an image the size of its client area and shows that image, so
// painting, the rubber band, the bitmap export and Copy all work on the same pixels.
#pragma once

#include "curve/PlotView.h"

#include "ui/PlotHost.h"

#include <QColor>
#include <QImage>
#include <QPoint>
#include <QWidget>

class QPainter;
class QScrollBar;
class QMenu;

namespace quorvex::ui {

class TDataForm : public QWidget {
    Q_OBJECT
  public:
    explicit TDataForm(PlotHost& host, QWidget* parent = nullptr);

    QPoint DragAnchor; // client point where the left button last went down
    QPoint DragCorner; // moving corner of the rubber band

    // Recomputed at the start of every paint and every mouse-up from the client size and the view.
    float ScaleX = 0;
    float ScaleY = 0;

    QScrollBar* HorizScrollBar = nullptr;
    QScrollBar* VertScrollBar = nullptr;
    QMenu* DataPopupMenu = nullptr;

    // Redraws the whole picture at once (before returning) and shows it.
    void Repaint();

    // The picture as the user sees it, without the 30-pixel strips at the right and bottom:
    // (ClientWidth - 30) x (ClientHeight - 30) pixels, times the screen's pixel ratio (which
    // the image carries). Save As (bitmap) and Copy use it.
    QImage PlotBitmap() const;

    // The whole painted client area, for tests.
    const QImage& Canvas() const { return canvas_; }
    // The canvas in the window's coordinates (its pixels are these times the screen's ratio).
    QSize CanvasSize() const;

    // The four tool commands. The main window's handlers call them once a curve is loaded; each
    // does nothing while no curve is loaded.
    void ArmZoom();
    void ViewAll();
    void ArmSensitivity();
    void ArmMeasureFs();

    // The window's event handlers, reached through Qt's events; public so that the main window
    // and the tests can run them as the toolkit would.
    void FormPaint();
    void FormResize();
    void FormMouseDown(Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y);
    void FormMouseMove(Qt::MouseButtons buttons, Qt::KeyboardModifiers shift, int x, int y);
    void FormMouseUp(Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y);
    void HorizScrollBarScroll(int scrollCode, int position);
    void VertScrollBarScroll(int scrollCode, int position);

    // The Retreat point nearest to (cx, cy) in data units, searched within the bound 99999;
    // returns `previous` when no point comes closer than the bound. Ties go to the lower index.
    int PickNearestPoint(float cx, float cy, int previous) const;

    // The client pixel of a data point under the current view and scale factors (after a paint
    // or a mouse-up), clamped to the safe pixel range.
    QPoint MapToPixel(float x, float y) const;

    // Coordinates are clamped to +-PixelLimit before they become ints, so a point that maps far
    // outside the window can never overflow a pixel coordinate.
    static constexpr double PixelLimit = 1.0e6;

  public slots:
    // The popup menu's items; each runs the main window's handler of the same command.
    void N1Click();
    void ViewAll1Click();
    void Sensitivity1Click();
    void MeasureFS1Click();
    void CopyClick();

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

    PlotHost& host_;
    QImage canvas_;
    // The analysis shown, to be looked at; it changes through its commands only.
    const CurveSession& Shown() const { return host_.Session(); }

  private:
    void ComputeScales();
    double MapXd(double x) const; // unrounded column of a displacement
    double MapYd(double y) const; // unrounded row of a deflection
    // The steps of a paint, in the order they draw.
    void PaintTraces(QPainter& painter) const;
    void PaintFsPicks(QPainter& painter) const;
    void PaintFitLine(QPainter& painter) const;
    void PaintCornerAndLegend(QPainter& painter);
    void DrawRubberBand();
    void FinishZoom(int x, int y);
    void TakePick(int x, int y);
    void SetScrollPositions();
    void WireScrollBar(QScrollBar* bar, void (TDataForm::*scroll)(int, int));

    // The mapping's origin: the view's left and top edges, except for a view of zero extent, which
    // is drawn one unit wide centred on its edge.
    double originX_ = 0;
    double originY_ = 0;
    // The canvas brush: white until the first paint, which leaves it at the button-face colour.
    QColor brush_{Qt::white};
};

} // namespace quorvex::ui
