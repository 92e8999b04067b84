// The plot window inside the whole program: a curve opened through the main window, then zoomed,
// measured, copied and closed with the main window's buttons.
#include "RunProgram.h"
#include "ui/DataForm.h"
#include "ui/MainForm.h"
#include "ui/QuorvexWindows.h"
#include "ui/ScriptedDialogs.h"

#include <QApplication>
#include <QClipboard>
#include <QMenu>
#include <QMouseEvent>
#include <QScrollBar>
#include <QToolButton>

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace quorvex;
using namespace quorvex::ui;

// Sixty points: a contact line falling to a minimum, a rise over three points and a baseline.
std::string CurveText() {
    std::string text = "h1\nh2\nh3\nh4\nh5\n";
    for (int i = 0; i < 60; ++i) {
        const int d = 10 * i;
        const int r = i < 30 ? 300 - 15 * i : (i < 33 ? -150 + 50 * (i - 29) : 0);
        const int a = r + 20;
        text += std::to_string(d) + "," + std::to_string(r) + "," + std::to_string(a) + "\n";
    }
    return text;
}

void Mouse(QWidget& w, QEvent::Type type, QPoint p, Qt::MouseButton button, Qt::MouseButtons held) {
    QMouseEvent event(type, QPointF(p), w.mapToGlobal(QPointF(p)), button, held, Qt::NoModifier);
    QCoreApplication::sendEvent(&w, &event);
}

void Drag(QWidget& w, QPoint from, QPoint to) {
    Mouse(w, QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
    Mouse(w, QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton);
    Mouse(w, QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
}

void Click(QWidget& w, QPoint p) {
    Drag(w, p, p);
}

class PlotEndToEnd : public ::testing::Test {
  protected:
    PlotEndToEnd() : windows_(MakeScript()) {}

    std::unique_ptr<Dialogs> MakeScript() {
        auto script = std::make_unique<ScriptedDialogs>();
        script_ = script.get();
        return script;
    }

    TMainForm& Main() { return *windows_.MainForm; }
    TDataForm& Plot() { return *windows_.DataForm; }
    QString Panel(int i) { return Main().StatusBar->PanelText(i); }

    void Open() {
        path_ = dir_.File("fs1.txt");
        testsupport::WriteWholeFile(path_, CurveText());
        script_->AnswerFile(path_);
        Main().FileOpen->trigger();
        QApplication::processEvents();
    }

    int Count(QRgb colour, QRect area) {
        const QImage& canvas = Plot().Canvas();
        area = area.intersected(canvas.rect());
        int n = 0;
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x) n += canvas.pixel(x, y) == colour;
        return n;
    }

    testsupport::TempDir dir_;
    ScriptedDialogs* script_ = nullptr;
    QuorvexWindows windows_;
    std::string path_;
};

TEST_F(PlotEndToEnd, OpenShowsTheCurveWithItsFitLine) {
    Open();
    ASSERT_TRUE(Main().Curve().Loaded);
    EXPECT_TRUE(Plot().isVisible());
    EXPECT_EQ(Plot().windowTitle().toStdString(), path_);
    // The fit lies over most of the retreat trace; the rise of the pull-off step stays red.
    const ForceCurve& c = Main().Curve();
    const QPoint low = Plot().MapToPixel(c.Displacement[30], c.Retreat[30]);
    const QPoint high = Plot().MapToPixel(c.Displacement[32], c.Retreat[32]);
    EXPECT_GT(Count(qRgb(255, 0, 0),
                    QRect(low.x() - 3, high.y(), high.x() - low.x() + 6, low.y() - high.y())),
              5);
    EXPECT_GT(Count(qRgb(0, 0, 255), QRect(0, 48, 429, 216)), 50) << "approach shown";
    EXPECT_GT(Count(qRgb(0, 255, 0), QRect(0, 48, 429, 216)), 50) << "fit line";
}

TEST_F(PlotEndToEnd, ZoomViewAllAndMeasureThroughTheMainWindow) {
    Open();
    const PlotView& c = Main().View();
    Main().ZoomButton->click();
    EXPECT_EQ(Panel(2), "Zoom");
    Drag(Plot(), {50, 40}, {250, 200});
    EXPECT_EQ(Panel(2), "");
    EXPECT_GT(c.ViewLeft, c.FullLeft);
    EXPECT_LT(c.ViewRight, c.FullRight);
    EXPECT_TRUE(Plot().HorizScrollBar->isEnabled());

    Plot().HorizScrollBar->triggerAction(QAbstractSlider::SliderToMaximum);
    EXPECT_FLOAT_EQ(c.ViewRight, c.FullRight);

    Main().ViewAllButton->click();
    EXPECT_EQ(c.ViewLeft, c.FullLeft);
    EXPECT_EQ(c.ViewTop, c.FullTop);
    EXPECT_FALSE(Plot().HorizScrollBar->isEnabled());

    // Measure FS from the minimum (point 29) to the baseline (point 40).
    Main().ManualFsButton->click();
    EXPECT_EQ(Panel(2), "Measure FS");
    const ForceCurve& curve = Main().Curve();
    Click(Plot(), Plot().MapToPixel(curve.Displacement[29], curve.Retreat[29]));
    Click(Plot(), Plot().MapToPixel(curve.Displacement[40], curve.Retreat[40]));
    EXPECT_EQ(Main().View().FsPicks[0], 29);
    EXPECT_EQ(Main().View().FsPicks[1], 40);
    EXPECT_FLOAT_EQ(Main().Result().FsDisplacement, 110);
    EXPECT_EQ(Panel(2), "");
    EXPECT_TRUE(Panel(0).startsWith("Force:"));
    EXPECT_GT(Panel(0).size(), QString("Force:").size());
}

TEST_F(PlotEndToEnd, CopyTakesThePlotBitmapAndCloseEndsTheCurve) {
    Open();
    Plot().DataPopupMenu->actions().at(4)->trigger(); // "&Copy"
    const QImage copied = QGuiApplication::clipboard()->image();
    EXPECT_EQ(copied.size(), QSize(399, 234));
    EXPECT_EQ(copied.convertToFormat(QImage::Format_RGB32), Plot().PlotBitmap());

    Plot().close();
    EXPECT_FALSE(Main().Curve().Loaded);
    EXPECT_FALSE(Plot().isVisible());
    EXPECT_EQ(Panel(0), "Force:");
    EXPECT_EQ(Panel(1), "Displacement:");
}

} // namespace
