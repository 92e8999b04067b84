// The plot window as a form: its controls, its popup menu, the events it handles and the canvas
// image that everything is drawn into.
#include "ui/DataForm.h"

#include "ui/FormFont.h"

#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>

namespace quorvex::ui {

namespace {

QScrollBar* MakeScrollBar(Qt::Orientation orientation, QWidget* parent) {
    auto* bar = new QScrollBar(orientation, parent);
    bar->setRange(0, 100);
    bar->setSingleStep(1);
    bar->setPageStep(10);
    bar->setValue(0);
    bar->setTracking(true);
    bar->setEnabled(false);
    return bar;
}

} // namespace

TDataForm::TDataForm(PlotHost& host, QWidget* parent) : QWidget(parent, Qt::Window), host_(host) {
    setWindowTitle("FS Data");
    // A window of its own even when given a parent; closing it never ends the program.
    setAttribute(Qt::WA_QuitOnClose, false);
    // Width 437 and Height 291 are the outer size with the frame; the client is 429 x 264.
    move(18, 302);
    resize(429, 264);
    setAutoFillBackground(false);
    setAttribute(Qt::WA_OpaquePaintEvent);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);
    // The forms' face; the legend is drawn without smoothing, in the labels' pure colours.
    QFont formFont = FormFont();
    formFont.setStyleStrategy(QFont::NoAntialias);
    setFont(formFont);

    HorizScrollBar = MakeScrollBar(Qt::Horizontal, this);
    HorizScrollBar->setObjectName("HorizScrollBar");
    HorizScrollBar->setGeometry(0, 248, 412, 16);
    VertScrollBar = MakeScrollBar(Qt::Vertical, this);
    VertScrollBar->setObjectName("VertScrollBar");
    VertScrollBar->setGeometry(412, 0, 17, 248);
    WireScrollBar(HorizScrollBar, &TDataForm::HorizScrollBarScroll);
    WireScrollBar(VertScrollBar, &TDataForm::VertScrollBarScroll);

    DataPopupMenu = new QMenu(this);
    DataPopupMenu->setObjectName("DataPopupMenu");
    auto addItem = [this](const char* name, const char* text, void (TDataForm::*slot)()) {
        QAction* action = DataPopupMenu->addAction(QString::fromLatin1(text));
        action->setObjectName(QString::fromLatin1(name));
        connect(action, &QAction::triggered, this, slot);
    };
    addItem("N1", "&Zoom", &TDataForm::N1Click);
    addItem("ViewAll1", "&View All", &TDataForm::ViewAll1Click);
    addItem("Sensitivity1", "&Sensitivity", &TDataForm::Sensitivity1Click);
    addItem("MeasureFS1", "Measure &FS", &TDataForm::MeasureFS1Click);
    addItem("Copy", "&Copy", &TDataForm::CopyClick);

    canvas_ = QImage(429, 264, QImage::Format_RGB32);
    canvas_.fill(Qt::white);
    host_.Session().ClearPicks();
}

// Every way the user moves a bar reaches its handler with the bar's new position: an action
// (arrow, page, thumb tracking, ends, wheel, keys) through the change of value it leads to, or at
// once when it leaves the position where it was (an arrow at an end of the range still pans to
// that end); a position chosen in the bar's own context menu ("Scroll here") through its change
// of value; and the release of the thumb once more. The zoom sets the positions with the bars'
// signals blocked, so that does not run the handlers.
void TDataForm::WireScrollBar(QScrollBar* bar, void (TDataForm::*scroll)(int, int)) {
    connect(bar, &QAbstractSlider::actionTriggered, this, [this, bar, scroll](int action) {
        if (bar->sliderPosition() == bar->value()) (this->*scroll)(action, bar->sliderPosition());
    });
    connect(bar, &QAbstractSlider::valueChanged, this, [this, scroll](int position) {
        (this->*scroll)(QAbstractSlider::SliderMove, position);
    });
    connect(bar, &QAbstractSlider::sliderReleased, this, [this, bar, scroll] {
        (this->*scroll)(QAbstractSlider::SliderNoAction, bar->value());
    });
}

void TDataForm::Repaint() {
    // The canvas in device pixels at the screen's ratio, painted in the window's own
    // coordinates: sharp on a scaled screen, the very pixels of a ratio of 1 elsewhere.
    const qreal ratio = devicePixelRatioF();
    const QSize pixels(qRound(width() * ratio), qRound(height() * ratio));
    if (canvas_.size() != pixels || canvas_.devicePixelRatio() != ratio) {
        canvas_ = QImage(pixels, QImage::Format_RGB32);
        canvas_.setDevicePixelRatio(ratio);
    }
    if (!canvas_.isNull()) {
        canvas_.fill(Qt::white);
        FormPaint();
    }
    update();
}

QImage TDataForm::PlotBitmap() const {
    const QSize logical = CanvasSize();
    const int w = std::max(0, logical.width() - 30);
    const int h = std::max(0, logical.height() - 30);
    if (w == 0 || h == 0) return QImage();
    const qreal ratio = canvas_.devicePixelRatio();
    QImage bitmap = canvas_.copy(0, 0, qRound(w * ratio), qRound(h * ratio));
    bitmap.setDevicePixelRatio(ratio);
    return bitmap;
}

QSize TDataForm::CanvasSize() const {
    return canvas_.deviceIndependentSize().toSize();
}

void TDataForm::FormResize() {
    const int w = width();
    const int h = height();
    HorizScrollBar->setGeometry(0, h - 16, w - 17, 16);
    VertScrollBar->setGeometry(w - 17, 0, 17, h - 16);
    Repaint();
}

void TDataForm::N1Click() {
    host_.ZoomButtonClick();
}
void TDataForm::ViewAll1Click() {
    host_.ViewAllButtonClick();
}
void TDataForm::Sensitivity1Click() {
    host_.ManualSensitivityButtonClick();
}
void TDataForm::MeasureFS1Click() {
    host_.ManualFsButtonClick();
}
void TDataForm::CopyClick() {
    host_.EditMenuCopyClick();
}

void TDataForm::paintEvent(QPaintEvent*) {
    QPainter screen(this);
    screen.drawImage(0, 0, canvas_);
}

void TDataForm::resizeEvent(QResizeEvent*) {
    FormResize();
}

void TDataForm::showEvent(QShowEvent*) {
    Repaint();
}

void TDataForm::closeEvent(QCloseEvent* event) {
    host_.PlotClosed();
    host_.Session().ClosePlot();
    event->accept(); // a secondary window is hidden, not destroyed
}

void TDataForm::mousePressEvent(QMouseEvent* event) {
    const QPoint p = event->position().toPoint();
    FormMouseDown(event->button(), event->modifiers(), p.x(), p.y());
}

void TDataForm::mouseMoveEvent(QMouseEvent* event) {
    const QPoint p = event->position().toPoint();
    FormMouseMove(event->buttons(), event->modifiers(), p.x(), p.y());
}

void TDataForm::mouseReleaseEvent(QMouseEvent* event) {
    const QPoint p = event->position().toPoint();
    FormMouseUp(event->button(), event->modifiers(), p.x(), p.y());
}

void TDataForm::contextMenuEvent(QContextMenuEvent* event) {
    DataPopupMenu->popup(event->globalPos());
}

} // namespace quorvex::ui
