// Placeholder plot window until the real one lands: a blank canvas with its two scroll bars.
#include "DataForm.h"

#include <QMenu>
#include <QScrollBar>

namespace quorvex::ui {

TDataForm::TDataForm(PlotHost& host, QWidget* parent) : QWidget(parent), host_(host) {
    setWindowTitle("FS Data");
    resize(429, 264);
    HorizScrollBar = new QScrollBar(Qt::Horizontal, this);
    VertScrollBar = new QScrollBar(Qt::Vertical, this);
    DataPopupMenu = new QMenu(this);
    canvas_ = QImage(429, 264, QImage::Format_RGB32);
    canvas_.fill(Qt::white);
}

void TDataForm::Repaint() { update(); }
QImage TDataForm::PlotBitmap() const {
    return canvas_.copy(0, 0, canvas_.width() - 30, canvas_.height() - 30);
}
void TDataForm::ArmZoom() {}
void TDataForm::ViewAll() {}
void TDataForm::ArmSensitivity() {}
void TDataForm::ArmMeasureFs() {}

} // namespace quorvex::ui
