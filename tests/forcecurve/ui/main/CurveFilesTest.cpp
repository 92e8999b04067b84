// The windows over the files of the format table: a long .tab curve through every command, and
// the curves of a file of several stepped through by Open Next and Log+Open.
#include "WindowFixture.h"

#include "formats/CurveFile.h"
#include "output/TabExport.h"

#include "TestText.h"

#include <QPushButton>
#include <QToolButton>

#include <cstdio>
#include <filesystem>

namespace quorvex::ui::testing {
namespace {

using CurveFilesTest = WindowTest;

// A .tab curve of n points per segment: the approach onto the surface, the retract with an
// adhesion step, force in newtons, piezo height in metres.
std::string LongTabCurve(int n) {
    std::string text = "# BEGIN METADATA\n# {\"spring constant\": 0.1}\n# END METADATA\n"
                       "# force\theight (piezo)\tsegment\n";
    char row[96];
    for (int s = 0; s < 2; ++s) {
        for (int i = 0; i < n; ++i) {
            const double z = s == 0 ? 200.0 - 200.0 * i / n : 200.0 * i / n; // nm
            double f = z < 50 ? (50 - z) * 0.05 : 0;
            if (s == 1 && z < 80) f -= 1.5;
            std::snprintf(row, sizeof row, "%.17g\t%.17g\t%d\n", f * 1e-9, z * 1e-9, s);
            text += row;
        }
    }
    return text;
}

std::vector<std::string> Lines(const std::string& text) {
    return testsupport::Split(text, "\r\n");
}

} // namespace

TEST_F(CurveFilesTest, ALongTabCurveGoesThroughEveryCommand) {
    const std::string path = WriteFile("long.tab", LongTabCurve(10000));
    OpenThroughMenu(path);
    ASSERT_TRUE(Main().Curve().Loaded)
        << (FileMessages().empty() ? "" : FileMessages()[0].toStdString());
    EXPECT_EQ(Main().Curve().PointCount, 10000);
    EXPECT_EQ(Plot().windowTitle(), QString::fromStdString(path));
    EXPECT_EQ(Main().SpringConstant(), 0.1f) << "the file's own spring constant";
    for (QToolButton* fit : {Main().SimplexButton, Main().GradButton}) {
        fit->click();
        EXPECT_GT(Main().Result().FsForce, 0.0f);
        EXPECT_NE(Main().Result().Sensitivity, 0.0f);
    }
    Main().LogSaveDialog.FileName = dir_.File("log.txt");
    Main().LogButton->click();
    const std::vector<std::string> log = Lines(testsupport::ReadWholeFile(dir_.File("log.txt")));
    ASSERT_EQ(log.size(), 3u);
    EXPECT_NE(log[2].find(",0.1," + path + ",10000"), std::string::npos) << log[2];

    Script().AnswerFile(dir_.File("long.csv"), 1);
    Main().FileMenuSave->trigger();
    const std::vector<std::string> csv = Lines(testsupport::ReadWholeFile(dir_.File("long.csv")));
    EXPECT_EQ(csv.size(), 3u + 10000u + 5u);
    EXPECT_EQ(csv[3 + 10000], "Gradient fit");

    // Its .tab export reads back as the same curve.
    std::string text, reason;
    ASSERT_TRUE(FormatTabExport(Main().Curve(), text, reason)) << reason;
    const std::string again = WriteFile("again.tab", text);
    CurveFile file;
    ASSERT_EQ(file.Open(again, reason), OpenStatus::Opened) << reason;
    ForceCurve back;
    ASSERT_EQ(file.Next(back, reason), SourceStep::Curve) << reason;
    EXPECT_EQ(back.Displacement, Main().Curve().Displacement);
    EXPECT_EQ(back.Retreat, Main().Curve().Retreat);
    EXPECT_EQ(back.Approach, Main().Curve().Approach);
}

TEST_F(CurveFilesTest, OpenNextStepsThroughTheCurvesOfAFileThenTheSeries) {
    const std::string sample =
        std::string(QUORVEX_SAMPLES_DIR) + "/fmt-jpk-fd_2020.02.07-16.29.05.036.jpk-qi-data";
    if (!std::filesystem::exists(sample)) GTEST_SKIP() << "no samples at " << sample;
    // Found by their content; the series' names keep within its limits (an extension of at most
    // ten characters).
    const std::string first = dir_.File("qi1.jpk");
    std::filesystem::copy_file(sample, first);
    std::filesystem::copy_file(sample, dir_.File("qi2.jpk"));
    Main().LogSaveDialog.FileName = dir_.File("log.txt");

    OpenThroughMenu(first);
    ASSERT_TRUE(Main().Curve().Loaded);
    EXPECT_EQ(Plot().windowTitle(), QString::fromStdString(first + "#0"));
    for (int k = 1; k < 4; ++k) {
        Main().LoadNextButton->click();
        EXPECT_EQ(Plot().windowTitle(), QString::fromStdString(first + "#" + std::to_string(k)));
        EXPECT_EQ(Main().OpenDialog.FileName, first) << "the dialog keeps the file";
    }
    // The last curve logged, then the next file of the series at its first curve.
    Main().LoadAndLogButton->click();
    EXPECT_EQ(Plot().windowTitle(), QString::fromStdString(dir_.File("qi2.jpk") + "#0"));
    EXPECT_EQ(FileMessages(), std::vector<QString>{});
    const std::vector<std::string> log = Lines(testsupport::ReadWholeFile(dir_.File("log.txt")));
    ASSERT_EQ(log.size(), 3u);
    EXPECT_NE(log[2].find("," + first + "#3,300"), std::string::npos) << log[2];
}

TEST_F(CurveFilesTest, ARefusedTabFileSaysWhy) {
    LoadGoodCurve();
    OpenThroughMenu(WriteFile("approach.tab", "# force\theight (piezo)\tsegment\n1e-9\t1e-6\t0\n"));
    EXPECT_EQ(FileMessages(),
              std::vector<QString>{"Cannot read file (no retract segment (segment 1))"});
    EXPECT_FALSE(Main().Curve().Loaded);
    EXPECT_FALSE(Main().FileMenuSave->isEnabled());
}

} // namespace quorvex::ui::testing
