// The windows as a lab tool uses them day to day: what a refused read leaves, the folders the
// file dialogs open in, the shortcuts and files dropped on the windows, the Map tab's fill, the
// dialogs' keyboard order.
#include "WindowFixture.h"

#include "ui/AnalysisForm.h"

#include <QAction>
#include <QApplication>
#include <QImage>
#include <QPushButton>

#include <qcustomplot.h>

namespace quorvex::ui::testing {
namespace {

class HabitsTest : public WindowTest {};

// The Curve tab's plot as an image of a fixed size, to be compared pixel for pixel.
QImage CurvePlotImage(AnalysisForm& form) {
    return form.CurvePlot->toPixmap(400, 300).toImage();
}

// A curve file that cannot be read after a good one, opened through the menu or reached by Open
// Next: the status bar and the Curve tab look as they did before any curve was read.
TEST_F(HabitsTest, ARefusedReadLeavesNoResultOfTheCurveBefore) {
    const QuorvexWindows pristine(std::make_unique<ScriptedDialogs>());
    const QImage emptyStatus = pristine.MainForm->StatusBar->grab().toImage();
    const QImage emptyCurveTab = CurvePlotImage(*pristine.MainForm->Analysis);
    for (const bool openNext : {false, true}) {
        SCOPED_TRACE(openNext ? "Open Next" : "File > Open");
        QuorvexWindows windows(std::make_unique<ScriptedDialogs>());
        TMainForm& main = *windows.MainForm;
        auto& script = static_cast<ScriptedDialogs&>(main.DialogService());
        const std::string sub = openNext ? "next" : "open";
        const std::string good = WriteFile(sub + "-series1.txt", GoodTextCurve());
        const std::string bad = WriteFile(sub + "-series2.txt", "h\nh\nh\nh\nh\n1,2\n");
        main.OptionsAnalysis->trigger();
        script.AnswerFile(good);
        main.FileOpen->trigger();
        QApplication::processEvents();
        ASSERT_TRUE(main.Curve().Loaded);
        ASSERT_NE(main.StatusBar->PanelText(0), "Force:");
        ASSERT_NE(CurvePlotImage(*main.Analysis), emptyCurveTab);
        main.ZoomButton->click();
        ASSERT_EQ(main.StatusBar->PanelText(2), "Zoom");
        if (openNext) {
            main.LoadNextButton->click();
        } else {
            script.AnswerFile(bad);
            main.FileOpen->trigger();
        }
        QApplication::processEvents();
        ASSERT_FALSE(main.Curve().Loaded);
        EXPECT_EQ(main.OpenDialog.FileName, bad);
        EXPECT_EQ(main.StatusBar->PanelText(0), "Force:");
        EXPECT_EQ(main.StatusBar->PanelText(1), "Displacement:");
        EXPECT_EQ(main.StatusBar->PanelText(2), "");
        EXPECT_EQ(main.StatusBar->grab().toImage(), emptyStatus);
        EXPECT_EQ(main.Analysis->CurveResults->text(), "No curve loaded.");
        EXPECT_EQ(CurvePlotImage(*main.Analysis), emptyCurveTab)
            << "the Curve tab still shows something of the curve before";
        main.Analysis->hide();
        windows.DataForm->hide();
    }
}

} // namespace
} // namespace quorvex::ui::testing
