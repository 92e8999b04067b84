// A fake main window for the plot window, a loaded example curve, and helpers that drive the
// window with real mouse events and read the pixels of its canvas.
#pragma once

#include "ui/DataForm.h"

#include <QApplication>
#include <QMouseEvent>
#include <QScrollBar>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace plottest {

using namespace quorvex;
using namespace quorvex::ui;

class FakeHost : public PlotHost {
  public:
    // The session the plot window shows; the tests set its curve, view, result and input.
    CurveSession session;
    ForceCurve& curve = session.Curve();
    PlotView& view = session.View();
    FitResult& result = session.Result();
    float& spring = session.ParameterSpring;
    bool& doubleFs = session.ShowDoubleFs;
    QString panel2;
    int showResultsCalls = 0;
    int plotClosedCalls = 0;
    std::vector<std::string> commands; // popup menu handlers run, in order
    TDataForm* form = nullptr;

    CurveSession& Session() override { return session; }
    void SetToolPanel(const QString& text) override { panel2 = text; }
    void ShowResults() override { ++showResultsCalls; }
    void PlotClosed() override { ++plotClosedCalls; }
    // The main window's handlers run the plot window's commands, as TMainForm does.
    void ZoomButtonClick() override {
        commands.push_back("Zoom");
        form->ArmZoom();
    }
    void ViewAllButtonClick() override {
        commands.push_back("ViewAll");
        form->ViewAll();
    }
    void ManualSensitivityButtonClick() override {
        commands.push_back("Sensitivity");
        form->ArmSensitivity();
    }
    void ManualFsButtonClick() override {
        commands.push_back("MeasureFs");
        form->ArmMeasureFs();
    }
    void EditMenuCopyClick() override { commands.push_back("Copy"); }
};

const QRgb White = qRgb(255, 255, 255);
const QRgb Black = qRgb(0, 0, 0);
const QRgb Blue = qRgb(0, 0, 255);
const QRgb Red = qRgb(255, 0, 0);
const QRgb Fuchsia = qRgb(255, 0, 255);
const QRgb Green = qRgb(0, 128, 0);
const QRgb Lime = qRgb(0, 255, 0);

// Sets a curve into the record as a successful open leaves it: view = full range of the retreat.
inline void LoadCurve(ForceCurve& c, PlotView& v, const std::vector<float>& displacement,
                      const std::vector<float>& retreat, const std::vector<float>& approach = {}) {
    c = ForceCurve{};
    c.Resize(static_cast<int>(displacement.size()));
    float lo = retreat.empty() ? 0 : retreat[0];
    float hi = lo;
    for (size_t i = 0; i < displacement.size(); ++i) {
        c.Displacement[i] = displacement[i];
        c.Retreat[i] = retreat[i];
        c.Approach[i] = approach.empty() ? retreat[i] : approach[i];
        lo = std::min(lo, retreat[i]);
        hi = std::max(hi, retreat[i]);
    }
    v.FullLeft = v.ViewLeft = displacement.front();
    v.FullRight = v.ViewRight = displacement.back();
    v.FullBottom = v.ViewBottom = lo;
    v.FullTop = v.ViewTop = hi;
    v.ToolMode = ToolNone;
    v.ZoomArmed = false;
    c.Loaded = true;
}

class PlotTest : public ::testing::Test {
  protected:
    FakeHost host;
    std::unique_ptr<TDataForm> form;

    void SetUp() override {
        // Displacement 0..100 in steps of 10; a contact line falling from 100 to 0, then a
        // baseline at 50. The client is 429 x 264: ScaleX = 389 / 100, ScaleY = 224 / -100.
        LoadCurve(host.curve, host.view, {0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100},
                  {100, 80, 60, 40, 20, 0, 50, 50, 50, 50, 50},
                  {90, 70, 50, 30, 10, 10, 30, 30, 30, 30, 30});
        host.result.ResultMethod = 255; // no method of the table: no fit line unless asked
        form = std::make_unique<TDataForm>(host);
        host.form = form.get();
        form->show();
        QApplication::processEvents();
        form->Repaint();
    }

    const QImage& Canvas() const { return form->Canvas(); }
    QRgb Pixel(int x, int y) const { return Canvas().pixel(x, y); }
    QRgb Pixel(QPoint p) const { return Canvas().pixel(p); }

    // The pixel of Retreat point i under the current view.
    QPoint RetreatPixel(int i) const {
        return form->MapToPixel(host.curve.Displacement[i], host.curve.Retreat[i]);
    }

    void Send(QEvent::Type type, int x, int y, Qt::MouseButton button, Qt::MouseButtons held) {
        const QPointF local(x, y);
        QMouseEvent event(type, local, form->mapToGlobal(local), button, held, Qt::NoModifier);
        QCoreApplication::sendEvent(form.get(), &event);
    }
    void Press(int x, int y, Qt::MouseButton b = Qt::LeftButton) {
        Send(QEvent::MouseButtonPress, x, y, b, b);
    }
    void Move(int x, int y, Qt::MouseButtons held = Qt::LeftButton) {
        Send(QEvent::MouseMove, x, y, Qt::NoButton, held);
    }
    void Release(int x, int y, Qt::MouseButton b = Qt::LeftButton) {
        Send(QEvent::MouseButtonRelease, x, y, b, Qt::NoButton);
    }
    void Drag(int x0, int y0, int x1, int y1) {
        Press(x0, y0);
        Move((x0 + x1) / 2, (y0 + y1) / 2);
        Move(x1, y1);
        Release(x1, y1);
    }
    void Click(int x, int y) {
        Press(x, y);
        Release(x, y);
    }
    void Click(QPoint p) { Click(p.x(), p.y()); }

    // Pixels of one colour inside a rectangle of the canvas.
    int CountColour(QRgb colour, QRect area) const {
        area = area.intersected(Canvas().rect());
        int n = 0;
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x)
                if (Pixel(x, y) == colour) ++n;
        return n;
    }
    int CountColour(QRgb colour) const { return CountColour(colour, Canvas().rect()); }

    // Whether a pixel of the colour lies within `radius` of p.
    bool ColourNear(QRgb colour, QPoint p, int radius = 1) const {
        return CountColour(colour, QRect(p.x() - radius, p.y() - radius, 2 * radius + 1,
                                         2 * radius + 1)) > 0;
    }

    // The canvas outside the legend (the three labels are at most 60 x 48 pixels).
    static QRect OutsideLegendBelow() { return QRect(0, 48, 2000, 2000); }
};

} // namespace plottest
