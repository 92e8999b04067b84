// The Analysis window's lists with the main window: the curve the main window shows is the one
// selected in the curve list and marked on the map; a curve chosen in the list opens there; a
// logged row removed in the list leaves File > Save Results Table, and its undo brings it back.
#include "WindowFixture.h"

#include "ui/AnalysisForm.h"
#include "ui/AnalysisPlots.h"
#include "ui/MainForm.h"

#include <QApplication>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

#include <qcustomplot.h>

#include <filesystem>

namespace quorvex::ui::testing {
namespace {

const std::string MapSample =
    std::string(QUORVEX_SAMPLES_DIR) + "/fmt-jpk-fd_map2x2_extracted.jpk-force-map";

class CurveListFollowTest : public WindowTest {
  protected:
    AnalysisForm& Analysis() { return *Main().Analysis; }
    // The map's cell of the list's row, as the map draws it.
    QPoint CellOf(int row) {
        const SeriesRow& curve = Analysis().MapRows()[static_cast<std::size_t>(row)];
        int x = -1, y = -1;
        const MapGrid& map = Analysis().Map();
        for (int j = 0; j < map.Rows; ++j)
            for (int i = 0; i < map.Columns; ++i)
                if (map.At(i, j).HasCurve && map.At(i, j).CurveIndex == curve.Curve) x = i, y = j;
        return QPoint(x, y);
    }
    // Whether the plot shows the current cell's outline at the left edge of cell c.
    bool Outlined(QPoint c) {
        QCustomPlot* plot = Analysis().MapPlot;
        plot->replot();
        const QImage image = plot->toPixmap(plot->width(), plot->height()).toImage();
        const QRect area = plot->axisRect()->rect();
        const double w = static_cast<double>(area.width()) / Analysis().Map().Columns;
        const double h = static_cast<double>(area.height()) / Analysis().Map().Rows;
        const QPoint edge(area.left() + static_cast<int>(c.x() * w),
                          area.bottom() - static_cast<int>((c.y() + 0.5) * h));
        for (int dx = -3; dx <= 3; ++dx) {
            const QRgb p = image.pixel(edge + QPoint(dx, 0));
            if (std::abs(qRed(p) - CurrentCellPen.red()) < 40 &&
                std::abs(qGreen(p) - CurrentCellPen.green()) < 40 &&
                std::abs(qBlue(p) - CurrentCellPen.blue()) < 40)
                return true;
        }
        return false;
    }
};

TEST_F(CurveListFollowTest, TheListFollowsTheCurveShownAndARemovedRowLeavesTheSavedTable) {
    if (!std::filesystem::exists(MapSample)) GTEST_SKIP() << "no samples at " << MapSample;
    Main().OptionsAnalysis->trigger();
    Analysis().Tabs->setCurrentIndex(2);
    Main().LogSaveDialog.FileName = dir_.File("afmlog.txt");
    OpenThroughMenu(MapSample);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return !Analysis().MapBusy() && Analysis().CurveTable->rowCount() == 4; }, 60000));
    QTableWidget* curves = Analysis().CurveTable;
    EXPECT_EQ(curves->currentRow(), 0);
    EXPECT_TRUE(Outlined(CellOf(0)));
    EXPECT_FALSE(Outlined(CellOf(2)));

    // The third curve chosen in the list is the one the main window shows.
    const QRect cell = curves->visualItemRect(curves->item(2, 0));
    QTest::mouseClick(curves->viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
    QApplication::processEvents();
    EXPECT_EQ(Main().Session().Curve().Origin.Index, Analysis().MapRows()[2].Curve);
    EXPECT_EQ(curves->currentRow(), 2);
    EXPECT_TRUE(Outlined(CellOf(2)));
    EXPECT_FALSE(Outlined(CellOf(0)));

    // Logged, removed in the list: the saved table holds no row; undone: it holds it again.
    Main().LogButton->click();
    QApplication::processEvents();
    ASSERT_EQ(Analysis().LoggedTable->rowCount(), 1);
    Analysis().LoggedTable->setCurrentCell(0, 0);
    Analysis().RemoveLoggedButton->click();
    const std::string table = dir_.File("table.csv");
    Script().AnswerFile(table);
    Main().FileSaveTable->trigger();
    EXPECT_EQ(testsupport::Split(testsupport::ReadWholeFile(table), "\n").size(), 1u);
    Analysis().UndoButton->click();
    Script().AnswerFile(table);
    Main().FileSaveTable->trigger();
    EXPECT_EQ(testsupport::Split(testsupport::ReadWholeFile(table), "\n").size(), 2u);
    // The log file was only ever appended to: its two header lines and its one line stay.
    EXPECT_EQ(testsupport::Split(testsupport::ReadWholeFile(dir_.File("afmlog.txt")), "\n").size(),
              3u);
    EXPECT_EQ(FileMessages(), std::vector<QString>{});
    Analysis().hide();
}

} // namespace
} // namespace quorvex::ui::testing
