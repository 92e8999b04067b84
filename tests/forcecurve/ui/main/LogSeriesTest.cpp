// Log, New Log..., Open Next and Log+Open, end to end on files.
#include "WindowFixture.h"

#include "TestText.h"
#include "output/ResultsTable.h"

#include <QAction>
#include <QPushButton>
#include <QToolButton>

#include <filesystem>

namespace quorvex::ui::testing {
namespace {

using LogSeriesTest = WindowTest;

TEST_F(LogSeriesTest, NewLogChoosesTheFileAndCancelKeepsIt) {
    const std::string defaultName = Main().LogSaveDialog.FileName;
    Script().CancelFile();
    Main().FileNewLog->trigger();
    ASSERT_EQ(Script().Shown.size(), 1u);
    EXPECT_EQ(Script().Shown[0].What, ShownDialog::Save);
    EXPECT_EQ(Script().Shown[0].Title, "Save Log File As");
    EXPECT_EQ(Script().Shown[0].Filter, "Text Files (*.txt)|*.txt");
    EXPECT_EQ(Script().Shown[0].FileName, defaultName);
    EXPECT_EQ(Main().LogSaveDialog.FileName, defaultName);

    const std::string chosen = dir_.File("mylog.txt");
    Script().AnswerFile(chosen);
    Main().FileNewLog->trigger();
    EXPECT_EQ(Main().LogSaveDialog.FileName, chosen);
    EXPECT_FALSE(Exists(chosen)) << "choosing the log writes nothing";
}

// The loaded curve's own file, by its name or through a link to it, is never the log: New Log
// refuses it with a message and keeps the log chosen before; nothing is written to the curve.
TEST_F(LogSeriesTest, NewLogRefusesTheLoadedCurvesOwnFile) {
    const std::string curve = LoadGoodCurve();
    const std::string bytes = testsupport::ReadWholeFile(curve);
    const std::string link = dir_.File("link.txt");
    std::filesystem::create_symlink(curve, link);
    const std::string before = Main().LogSaveDialog.FileName;
    for (const std::string& chosen : {curve, link}) {
        SCOPED_TRACE(chosen);
        Script().Clear();
        Script().AnswerFile(chosen);
        Main().FileNewLog->trigger();
        const std::vector<QString> messages = FileMessages();
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_TRUE(messages[0].contains(QString::fromStdString(chosen)))
            << messages[0].toStdString();
        EXPECT_EQ(Main().LogSaveDialog.FileName, before);
    }
    // A log chosen before the curve was opened is refused at the Log press in the same way.
    Script().Clear();
    Main().LogSaveDialog.FileName = link;
    Main().LogButton->click();
    EXPECT_EQ(FileMessages().size(), 1u);
    EXPECT_EQ(testsupport::ReadWholeFile(curve), bytes);
}

TEST_F(LogSeriesTest, LogCreatesTheFileWithItsHeaderThenAppends) {
    const std::string curve = LoadGoodCurve();
    const std::string log = dir_.File("afmlog.txt");
    Main().LogSaveDialog.FileName = log;
    const std::string line = FormatLogLine(
        quorvex::fits::Finish(Main().Curve(), Main().Result(), Main().SpringConstant()), curve);
    Main().LogButton->click();
    EXPECT_EQ(testsupport::ReadWholeFile(log), LogHeader() + line);
    Main().LogButton->click();
    EXPECT_EQ(testsupport::ReadWholeFile(log), LogHeader() + line + line);
    EXPECT_TRUE(Script().Shown.empty());
}

TEST_F(LogSeriesTest, AForeignFileIsAppendedToWithoutHeader) {
    const std::string curve = LoadGoodCurve();
    const std::string log = WriteFile("notes.txt", "my own notes\r\n");
    Main().LogSaveDialog.FileName = log;
    Main().LogButton->click();
    EXPECT_EQ(testsupport::ReadWholeFile(log),
              "my own notes\r\n" +
                  FormatLogLine(quorvex::fits::Finish(Main().Curve(), Main().Result(),
                                                      Main().SpringConstant()),
                                curve));
}

TEST_F(LogSeriesTest, ALogThatCannotBeWrittenIsReported) {
    LoadGoodCurve();
    const std::string log = dir_.File("no such folder/afmlog.txt");
    Main().LogSaveDialog.FileName = log;
    Main().LogButton->click();
    const std::vector<QString> messages = FileMessages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_TRUE(messages[0].contains(QString::fromStdString(log))) << messages[0].toStdString();
    EXPECT_FALSE(Exists(log));
}

// File > Save Results Table...: the rows of the curves logged in this run, in the order logged,
// through the dialog interface.
TEST_F(LogSeriesTest, SaveResultsTableWritesTheCurvesLoggedInThisRun) {
    Main().LogSaveDialog.FileName = dir_.File("afmlog.txt");
    const std::string table = dir_.File("table.csv");
    // Before anything is logged: the header alone.
    Script().AnswerFile(table);
    Main().FileSaveTable->trigger();
    ASSERT_EQ(Script().Shown.size(), 1u);
    EXPECT_EQ(Script().Shown[0].What, ShownDialog::Save);
    EXPECT_EQ(Script().Shown[0].Title, "Save Results Table");
    EXPECT_EQ(Script().Shown[0].Filter, "Comma separated text (*.csv)|*.csv");
    EXPECT_EQ(Script().Shown[0].FileName, "results.csv");
    const std::string header = std::string(output::ResultsTableHeader) + "\n";
    EXPECT_EQ(testsupport::ReadWholeFile(table), header);

    const std::string first = LoadGoodCurve("curve1.txt");
    Main().LogButton->click();
    const std::string second = LoadGoodCurve("curve2.txt");
    Main().SimplexButton->click();
    Main().LogButton->click();
    LoadGoodCurve("curve3.txt");             // shown, not logged: no row
    Script().AnswerFile(dir_.File("table")); // the extension is set
    Main().FileSaveTable->trigger();
    EXPECT_EQ(Main().TableSaveDialog.FileName, table);
    const std::vector<std::string> lines =
        testsupport::Split(testsupport::ReadWholeFile(table), "\n");
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0] + "\n", header);
    EXPECT_EQ(lines[1].rfind(first + ",0,gradient,", 0), 0u) << lines[1];
    EXPECT_EQ(lines[2].rfind(second + ",0,simplex,", 0), 0u) << lines[2];
    EXPECT_TRUE(FileMessages().empty());

    // Cancelled: nothing written; a table that cannot be written is named.
    Script().CancelFile();
    Main().FileSaveTable->trigger();
    const std::string bad = dir_.File("no such folder/t.csv");
    Script().AnswerFile(bad);
    Main().FileSaveTable->trigger();
    const std::vector<QString> messages = FileMessages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_TRUE(messages[0].contains(QString::fromStdString(bad))) << messages[0].toStdString();
}

TEST_F(LogSeriesTest, OpenNextStepsThroughTheSeries) {
    struct Case {
        const char* First;
        const char* Next; // nothing: the message below
        const char* Message;
    };
    const Case cases[] = {
        {"fs9.txt", "fs10.txt", nullptr},
        {"fs099.txt", "fs100.txt", nullptr},
        {"12.txt", "13.txt", nullptr},
        {"run7.a1.txt", "run7.a2.txt", nullptr},
        {"fs001.txt", nullptr, "File does not exist."}, // looks for fs2.txt
        {"curve.txt", nullptr, "Invalid Filename"},
        {"curve5", nullptr, "Invalid Filename"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.First);
        const std::string first = LoadGoodCurve(c.First);
        if (c.Next) WriteFile(c.Next, GoodBinaryCurve(60));
        Main().LoadNextButton->click();
        if (c.Next) {
            EXPECT_TRUE(FileMessages().empty());
            EXPECT_EQ(Main().OpenDialog.FileName, dir_.File(c.Next));
            EXPECT_EQ(Main().Curve().PointCount, 60);
            EXPECT_EQ(Plot().windowTitle(), QString::fromStdString(dir_.File(c.Next)));
            EXPECT_EQ(Script().Shown.size(), Script().Messages().size()) << "no open dialog";
        } else {
            EXPECT_EQ(FileMessages(), std::vector<QString>{c.Message});
            EXPECT_EQ(Main().OpenDialog.FileName, first);
            EXPECT_TRUE(Main().Curve().Loaded);
            EXPECT_EQ(Main().Curve().PointCount, 100);
        }
        Script().Clear();
    }
}

TEST_F(LogSeriesTest, AnUnreadableNextFileStopsTheSeries) {
    LoadGoodCurve("fs1.txt");
    const std::string bad = WriteFile("fs2.txt", "not a curve");
    WriteFile("fs3.txt", GoodTextCurve());
    Main().LoadNextButton->click();
    EXPECT_EQ(FileMessages(), std::vector<QString>{"Cannot read file"});
    EXPECT_EQ(Main().OpenDialog.FileName, bad);
    EXPECT_FALSE(Main().Curve().Loaded);
    Script().Clear();
    Main().LoadNextButton->click();
    Main().LoadAndLogButton->click();
    EXPECT_TRUE(Script().Shown.empty());
    EXPECT_EQ(Main().OpenDialog.FileName, bad);
}

TEST_F(LogSeriesTest, AFileThatCannotBeOpenedKeepsTheCurrentCurve) {
    const std::string first = LoadGoodCurve("fs1.txt");
    // A folder of the next name exists but cannot be read as a file.
    std::filesystem::create_directory(dir_.File("fs2.txt"));
    Main().LoadNextButton->click();
    EXPECT_EQ(FileMessages(), std::vector<QString>{"File open error"});
    EXPECT_EQ(Main().OpenDialog.FileName, first) << "the name of the loaded curve is put back";
    EXPECT_TRUE(Main().Curve().Loaded);
    EXPECT_TRUE(Plot().isVisible());
    EXPECT_EQ(Plot().windowTitle(), QString::fromStdString(first));
}

TEST_F(LogSeriesTest, LogAndOpenLogsThenMovesOn) {
    const std::string first = LoadGoodCurve("fs1.txt");
    const std::string second = WriteFile("fs2.txt", GoodBinaryCurve(80));
    const std::string log = dir_.File("series.txt");
    Main().LogSaveDialog.FileName = log;
    const std::string line1 = FormatLogLine(
        quorvex::fits::Finish(Main().Curve(), Main().Result(), Main().SpringConstant()), first);
    Main().LoadAndLogButton->click();
    EXPECT_EQ(Main().OpenDialog.FileName, second);
    EXPECT_EQ(Main().Curve().PointCount, 80);
    const std::string line2 = FormatLogLine(
        quorvex::fits::Finish(Main().Curve(), Main().Result(), Main().SpringConstant()), second);
    // The last of the series: the line is written, then the next file is missing.
    Main().LoadAndLogButton->click();
    EXPECT_EQ(FileMessages(), std::vector<QString>{"File does not exist."});
    EXPECT_EQ(testsupport::ReadWholeFile(log), LogHeader() + line1 + line2);
    EXPECT_EQ(Main().OpenDialog.FileName, second);
    EXPECT_TRUE(Main().Curve().Loaded);
}

TEST_F(LogSeriesTest, LogAndOpenStaysOnTheCurveWhenTheLogFails) {
    const std::string first = LoadGoodCurve("fs1.txt");
    WriteFile("fs2.txt", GoodTextCurve());
    Main().LogSaveDialog.FileName = dir_.File("missing folder/log.txt");
    Main().LoadAndLogButton->click();
    ASSERT_EQ(FileMessages().size(), 1u);
    EXPECT_TRUE(FileMessages()[0].contains("missing folder"));
    EXPECT_EQ(Main().OpenDialog.FileName, first) << "the unlogged curve is not left behind";
}

} // namespace
} // namespace quorvex::ui::testing
