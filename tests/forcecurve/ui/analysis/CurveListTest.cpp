// The Analysis window's lists driven by mouse and keys: the map's curves with their status, the
// curve shown marked on the map, a curve excluded from the map and its statistics, a logged row
// removed from the session's results, and the undo and redo of both.
#include "ui/AnalysisForm.h"
#include "ui/AnalysisPlots.h"

#include "RunProgram.h"
#include "session/CurveSession.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

#include <qcustomplot.h>

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace quorvex;
using namespace quorvex::ui;

const std::string MapFile = "/maps/cells.jpk-force-map";

// A 3 x 3 map: curve i at (i % 3, i / 3) with F ad 1 + i; curve 4 refused.
std::vector<SeriesRow> Curves() {
    std::vector<SeriesRow> rows;
    for (std::size_t i = 0; i < 9; ++i) {
        SeriesRow r;
        r.File = MapFile;
        r.Curve = i;
        r.Method = "gradient";
        r.Status = i == 4 ? "refused" : "ok";
        r.Fad = 1 + static_cast<double>(i);
        r.S = 20 + static_cast<double>(i);
        r.GridX = static_cast<std::int64_t>(i % 3);
        r.GridY = static_cast<std::int64_t>(i / 3);
        rows.push_back(r);
    }
    return rows;
}

CurveFigure ShownCurve(std::size_t index) {
    CurveFigure figure;
    figure.Loaded = true;
    figure.File = MapFile;
    figure.Curve = index;
    return figure;
}

bool Near(QRgb pixel, QColor colour, int tolerance = 40) {
    return std::abs(qRed(pixel) - colour.red()) <= tolerance &&
           std::abs(qGreen(pixel) - colour.green()) <= tolerance &&
           std::abs(qBlue(pixel) - colour.blue()) <= tolerance;
}

class CurveListTest : public ::testing::Test {
  protected:
    CurveListTest() {
        form.ShowMessage = [this](const QString& text) { messages.push_back(text); };
        form.SetOpenCurveCallback([this](const std::string& path, std::size_t index) {
            opened.emplace_back(path, index);
        });
        form.resize(1000, 700);
        form.show();
        form.Tabs->setCurrentIndex(2);
        QApplication::processEvents();
    }
    void ShowTheMap() {
        const std::vector<SeriesRow> rows = Curves();
        form.ShowFileMap(MapFile, rows, BuildMapGrid(rows, MapFile));
        QApplication::processEvents();
    }
    void ClickRow(QTableWidget* table, int row) {
        const QRect cell = table->visualItemRect(table->item(row, 0));
        QTest::mouseClick(table->viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
    }
    QImage MapImage() {
        form.MapPlot->replot();
        return form.MapPlot->toPixmap(form.MapPlot->width(), form.MapPlot->height()).toImage();
    }
    // The pixel of grid coordinates (cell centres at whole numbers).
    QPoint At(double x, double y) {
        return QPoint(static_cast<int>(std::lround(form.MapPlot->xAxis->coordToPixel(x))),
                      static_cast<int>(std::lround(form.MapPlot->yAxis->coordToPixel(y))));
    }
    // Whether the cell's left edge, at its middle, is drawn in the current cell's colour.
    bool Outlined(const QImage& image, int x, int y) {
        const QPoint edge = At(x - 0.5, y);
        for (int dx = -2; dx <= 2; ++dx)
            if (Near(image.pixel(edge + QPoint(dx, 0)), CurrentCellPen)) return true;
        return false;
    }
    AnalysisForm form;
    std::vector<QString> messages;
    std::vector<std::pair<std::string, std::size_t>> opened;
};

TEST_F(CurveListTest, ListsTheCurvesAndASelectedOneOpensAndIsMarkedOnTheMap) {
    ShowTheMap();
    QTableWidget* table = form.CurveTable;
    ASSERT_EQ(table->rowCount(), 9);
    EXPECT_EQ(table->item(4, 2)->text(), "refused");
    EXPECT_EQ(table->item(5, 1)->text(), "2, 1");
    EXPECT_EQ(table->item(5, 3)->text(), "6");
    // No curve of the map shown yet: no cell marked.
    QImage image = MapImage();
    for (int i = 0; i < 9; ++i) EXPECT_FALSE(Outlined(image, i % 3, i / 3)) << i;

    ClickRow(table, 5);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened.back(), std::make_pair(MapFile, std::size_t{5}));
    // The main window shows the curve it opened: its cell is marked, the others are not.
    form.ShowCurve(ShownCurve(5));
    image = MapImage();
    EXPECT_TRUE(Outlined(image, 2, 1));
    EXPECT_FALSE(Outlined(image, 0, 0));
    EXPECT_FALSE(Outlined(image, 1, 1));
    // The arrow keys step through the list and open each curve.
    QTest::keyClick(table, Qt::Key_Down);
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(opened.back().second, 6u);
    // A curve shown by other means (a map click, Open Next) is selected in the list, without
    // opening it once more.
    form.ShowCurve(ShownCurve(1));
    EXPECT_EQ(table->currentRow(), 1);
    EXPECT_EQ(opened.size(), 2u);
    EXPECT_TRUE(Outlined(MapImage(), 1, 0));
}

TEST_F(CurveListTest, AnExcludedCurveLeavesTheMapAndItsStatisticsUndoably) {
    ShowTheMap();
    ASSERT_TRUE(form.ShowMapSeries());
    EXPECT_EQ(form.Statistics().Usable, 8u);
    const QImage before = MapImage();
    const QRgb colour = before.pixel(At(2, 2));
    ASSERT_FALSE(Near(colour, UnusableCell, 10));

    QTableWidget* table = form.CurveTable;
    ClickRow(table, 8);
    EXPECT_EQ(form.ExcludeButton->text(), "Exclude");
    QTest::keyClick(table, Qt::Key_Delete);
    EXPECT_EQ(table->item(8, 2)->text(), "excluded");
    EXPECT_EQ(form.ExcludeButton->text(), "Include");
    EXPECT_EQ(form.Statistics().Usable, 7u);
    EXPECT_EQ(form.Statistics().Total, 8u);
    EXPECT_TRUE(Near(MapImage().pixel(At(2, 2)), UnusableCell, 10));
    EXPECT_TRUE(form.MapInfo->text().contains("no usable result (2)"));

    // Ctrl+Z anywhere in the window undoes it, Ctrl+Shift+Z does it again.
    QTest::keyClick(&form, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(table->item(8, 2)->text(), "ok");
    EXPECT_EQ(form.Statistics().Usable, 8u);
    EXPECT_EQ(MapImage().pixel(At(2, 2)), colour);
    QTest::keyClick(&form, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(form.Statistics().Usable, 7u);
    QTest::keyClick(&form, Qt::Key_Z, Qt::ControlModifier);
    QTest::keyClick(&form, Qt::Key_Y, Qt::ControlModifier);
    EXPECT_EQ(form.Statistics().Usable, 7u);
    // The button counts it in again, and the undo button undoes that.
    form.ExcludeButton->click();
    EXPECT_EQ(form.Statistics().Usable, 8u);
    EXPECT_EQ(form.UndoButton->toolTip(), "Undo include curve 8");
    form.UndoButton->click();
    EXPECT_EQ(form.Statistics().Usable, 7u);
    EXPECT_TRUE(messages.empty());
}

TEST_F(CurveListTest, ARemovedLoggedRowLeavesTheSessionsResultsUndoably) {
    testsupport::TempDir dir;
    CurveSession session;
    form.UseList(session.List());
    const std::string log = dir.File("afmlog.txt");
    for (const char* name : {"fs1.txt", "fs2.txt", "fs3.txt"}) {
        ASSERT_TRUE(session.Open(std::string(EXAMPLE_CURVES) + "/" + name).Read());
        ASSERT_TRUE(session.Log(log).Ok);
        form.ListChanged();
    }
    const std::string logText = testsupport::ReadWholeFile(log);
    form.Tabs->setCurrentIndex(1);
    QApplication::processEvents();
    QTableWidget* table = form.LoggedTable;
    ASSERT_EQ(table->rowCount(), 3);
    EXPECT_EQ(form.Statistics().Total, 3u);
    EXPECT_EQ(table->item(1, 3)->text(), "fs2.txt#0");

    ClickRow(table, 1);
    form.RemoveLoggedButton->click();
    ASSERT_EQ(table->rowCount(), 2);
    EXPECT_EQ(table->item(1, 3)->text(), "fs3.txt#0");
    EXPECT_EQ(table->item(1, 0)->text(), "3"); // the row's place in the log
    EXPECT_EQ(form.Statistics().Total, 2u);
    ASSERT_EQ(session.TableRows().size(), 2u);
    EXPECT_NE(session.TableRows()[1].File.find("fs3.txt"), std::string::npos);
    EXPECT_EQ(testsupport::ReadWholeFile(log), logText);
    // Delete removes the row selected too.
    ClickRow(table, 0);
    QTest::keyClick(table, Qt::Key_Delete);
    EXPECT_EQ(session.TableRows().size(), 1u);

    form.UndoButton->click();
    form.UndoButton->click();
    EXPECT_FALSE(form.UndoButton->isEnabled());
    EXPECT_EQ(table->rowCount(), 3);
    EXPECT_EQ(session.TableRows().size(), 3u);
    EXPECT_EQ(form.Statistics().Total, 3u);
    EXPECT_TRUE(form.RedoButton->isEnabled());
}

} // namespace
