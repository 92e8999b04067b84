// The plot window. It paints into an image the size of its client area and shows that image, so
// painting, the rubber band, the bitmap export and Copy all work on the same pixels.
#pragma once

#include "PlotHost.h"

#include <QImage>
#include <QWidget>

class QScrollBar;
class QMenu;

namespace quorvex::ui {

class TDataForm : public QWidget {
    Q_OBJECT
  public:
    explicit TDataForm(PlotHost& host, QWidget* parent = nullptr);

    int SensitivityPicks[2]{};
    int FsPicks[2]{};
    int FsPickCount = 0;
    int SensitivityPickCount = 0;

    QScrollBar* HorizScrollBar = nullptr;
    QScrollBar* VertScrollBar = nullptr;
    QMenu* DataPopupMenu = nullptr;

    // Redraws the whole picture at once (before returning) and shows it.
    void Repaint();

    // The picture as the user sees it, without the 30-pixel strips at the right and bottom:
    // (ClientWidth - 30) x (ClientHeight - 30) pixels. Save As (bitmap) and Copy use it.
    QImage PlotBitmap() const;

    // The whole painted client area, for tests.
    const QImage& Canvas() const { return canvas_; }

    // The four tool commands. The main window's handlers call them once a curve is loaded.
    void ArmZoom();
    void ViewAll();
    void ArmSensitivity();
    void ArmMeasureFs();

  protected:
    PlotHost& host_;
    QImage canvas_;
};

} // namespace quorvex::ui
