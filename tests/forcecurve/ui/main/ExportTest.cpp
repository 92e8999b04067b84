// Save As (CSV and bitmap) and Copy, end to end on files and the clipboard.
#include "WindowFixture.h"
#include "output/CsvExport.h"

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>

#include <filesystem>

namespace quorvex::ui::testing {
namespace {

using ExportTest = WindowTest;

TEST_F(ExportTest, CsvIsWrittenUnderTheConfirmedNameWithItsExtension) {
    const std::string curve = LoadGoodCurve("run.01.txt");
    Script().AnswerFile(dir_.File("result.txt"), 1);
    Main().FileMenuSave->trigger();
    ASSERT_EQ(Script().Shown.size(), 1u);
    EXPECT_EQ(Script().Shown[0].What, ShownDialog::Save);
    EXPECT_EQ(Script().Shown[0].Title, "Save Data As");
    EXPECT_EQ(Script().Shown[0].Filter, "Comma separated text (*.csv)|*.csv|Bitmap (*.bmp)|*.bmp");
    EXPECT_EQ(Script().Shown[0].FilterIndex, 1);
    EXPECT_EQ(Script().Shown[0].FileName, dir_.File("run.01.csv"));
    const std::string saved = dir_.File("result.csv");
    EXPECT_EQ(Main().SaveAsDialog.FileName, saved);
    EXPECT_EQ(testsupport::ReadWholeFile(saved),
              FormatCsvExport(Main().Curve(), Main().Result(), Main().SpringConstant(), curve));
    EXPECT_FALSE(Exists(dir_.File("result.txt")));
}

TEST_F(ExportTest, BitmapIsThePlotAsShownAndTheTypeIsRemembered) {
    LoadGoodCurve("curve7.txt");
    Script().AnswerFile(dir_.File("picture"), 2);
    Main().FileMenuSave->trigger();
    const std::string saved = dir_.File("picture.bmp");
    QImage image;
    ASSERT_TRUE(image.load(QString::fromStdString(saved), "BMP"));
    const QImage plot = Plot().PlotBitmap();
    EXPECT_EQ(image.size(), plot.size());
    EXPECT_EQ(image.convertToFormat(QImage::Format_RGB32),
              plot.convertToFormat(QImage::Format_RGB32));
    const std::string bytes = testsupport::ReadWholeFile(saved);
    EXPECT_EQ(bytes.substr(0, 2), "BM");

    // The next Save As offers the bitmap again, under the curve's name.
    Script().Clear();
    Script().CancelFile();
    Main().FileMenuSave->trigger();
    ASSERT_EQ(Script().Shown.size(), 1u);
    EXPECT_EQ(Script().Shown[0].FilterIndex, 2);
    EXPECT_EQ(Script().Shown[0].FileName, dir_.File("curve7.bmp"));
}

TEST_F(ExportTest, CancelWritesNothing) {
    LoadGoodCurve();
    Script().CancelFile();
    Main().FileMenuSave->trigger();
    EXPECT_FALSE(Exists(dir_.File("curve1.csv")));
    EXPECT_EQ(Script().Shown.size(), 1u);
}

TEST_F(ExportTest, AFailedExportIsReportedWithTheFileName) {
    LoadGoodCurve();
    for (int index : {1, 2}) {
        SCOPED_TRACE(index);
        Script().Clear();
        const std::string target = dir_.File("no folder/out");
        Script().AnswerFile(target, index);
        Main().FileMenuSave->trigger();
        const std::vector<QString> messages = FileMessages();
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_TRUE(
            messages[0].contains(QString::fromStdString(target) + (index == 1 ? ".csv" : ".bmp")))
            << messages[0].toStdString();
    }
}

TEST_F(ExportTest, AnExistingFileIsReplaced) {
    const std::string curve = LoadGoodCurve();
    const std::string target = WriteFile("old.csv", std::string(10000, 'x'));
    Script().AnswerFile(target, 1);
    Main().FileMenuSave->trigger();
    EXPECT_EQ(testsupport::ReadWholeFile(target),
              FormatCsvExport(Main().Curve(), Main().Result(), Main().SpringConstant(), curve));
}

TEST_F(ExportTest, CopyPutsThePlotBitmapOnTheClipboard) {
    LoadGoodCurve();
    QGuiApplication::clipboard()->clear();
    Main().EditMenuCopy->trigger();
    const QImage copied = QGuiApplication::clipboard()->image();
    const QImage plot = Plot().PlotBitmap();
    ASSERT_FALSE(copied.isNull());
    EXPECT_EQ(copied.size(), plot.size());
    EXPECT_EQ(copied.convertToFormat(QImage::Format_RGB32),
              plot.convertToFormat(QImage::Format_RGB32));
    // The plot's popup menu reaches the same handler through the host.
    QGuiApplication::clipboard()->clear();
    static_cast<PlotHost&>(Main()).EditMenuCopyClick();
    EXPECT_EQ(QGuiApplication::clipboard()->image().convertToFormat(QImage::Format_RGB32),
              plot.convertToFormat(QImage::Format_RGB32));
    EXPECT_TRUE(Script().Shown.empty());
}

} // namespace
} // namespace quorvex::ui::testing
