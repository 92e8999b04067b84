// The windows over the files of the format table: a long .tab curve through every command, and
// the curves of a file of several stepped through by Open Next and Log+Open.
#include "WindowFixture.h"

#include "formats/CurveFile.h"
#include "formats/Hdf5.h"
#include "output/TabExport.h"

#include "TestText.h"

#include <QPushButton>
#include <QRegularExpression>
#include <QToolButton>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace quorvex::ui::testing {
namespace {

using CurveFilesTest = WindowTest;

// A stand-in for the HDF5 reader that behaves in the named way
// (tests/support/Hdf5ReaderDouble.cpp).
std::string ReaderDouble(const char* way) {
    return std::string(QUORVEX_HDF5_READER_DOUBLES) + "/" + way;
}

// The HDF5 reader program for one test, the build's own again after it.
class ReaderProgram {
  public:
    explicit ReaderProgram(const std::string& program) { SetHdf5ReaderProgramForTests(program); }
    ~ReaderProgram() { SetHdf5ReaderProgramForTests(QUORVEX_REAL_HDF5_READER); }
};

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

// A sample file of several curves, with what its curves are according to the samples' README.
struct CurveOfFile {
    int RetractPoints;
    std::optional<std::int64_t> GridX, GridY; // where the README gives them
};

struct SeriesSample {
    const char* Sample; // in the samples folder
    const char* Stem;   // the copies are STEM1.jpk and STEM2.jpk, a series of two files
    std::vector<CurveOfFile> Curves;
};

void PrintTo(const SeriesSample& s, std::ostream* out) {
    *out << s.Sample;
}

class SeriesOfCurveFilesTest : public WindowTest,
                               public ::testing::WithParamInterface<SeriesSample> {
  protected:
    // What a user sees of curve k of the file at path: the plot window's caption, the curve's
    // point count and grid index, the fit's results in the status bar.
    void ExpectShowing(const std::string& path, std::size_t k) {
        SCOPED_TRACE(path + " curve " + std::to_string(k));
        const CurveOfFile& expected = GetParam().Curves[k];
        ASSERT_TRUE(Main().Curve().Loaded);
        EXPECT_TRUE(Plot().isVisible());
        EXPECT_EQ(Plot().windowTitle(), QString::fromStdString(path + "#" + std::to_string(k)));
        EXPECT_EQ(Main().OpenDialog.FileName, path) << "the dialog keeps the file";
        EXPECT_EQ(Main().Curve().PointCount, expected.RetractPoints);
        if (expected.GridX) {
            EXPECT_EQ(Main().Curve().Origin.Meta.GridIndexX, expected.GridX);
        }
        if (expected.GridY) {
            EXPECT_EQ(Main().Curve().Origin.Meta.GridIndexY, expected.GridY);
        }
        EXPECT_TRUE(QRegularExpression("^Force:-?\\d+\\.\\d{3} nN$").match(Panel(0)).hasMatch())
            << Panel(0).toStdString();
        EXPECT_TRUE(
            QRegularExpression(QString("^Displacement:-?\\d+\\.\\d{3} ") + QChar(0x00C5) + "$")
                .match(Panel(1))
                .hasMatch())
            << Panel(1).toStdString();
    }
};

TEST_P(SeriesOfCurveFilesTest, OpenNextAndLogOpenStepThroughTheCurvesThenTheSeries) {
    const SeriesSample& param = GetParam();
    const std::string sample = std::string(QUORVEX_SAMPLES_DIR) + "/" + param.Sample;
    if (!std::filesystem::exists(sample)) GTEST_SKIP() << "no samples at " << sample;
    // Found by their content; the series' names keep within its limits (an extension of at most
    // ten characters).
    const std::string stem = dir_.File(param.Stem);
    const std::string first = stem + "1.jpk", second = stem + "2.jpk";
    std::filesystem::copy_file(sample, first);
    std::filesystem::copy_file(sample, second);
    Main().LogSaveDialog.FileName = dir_.File("log.txt");
    const std::size_t count = param.Curves.size();

    // The first file opens at its first curve; Log+Open logs each curve and shows the next, the
    // last one's followed by the next file of the series at its first curve.
    OpenThroughMenu(first);
    for (std::size_t k = 0; k < count; ++k) {
        ExpectShowing(first, k);
        Main().LoadAndLogButton->click();
    }
    ExpectShowing(second, 0);
    EXPECT_EQ(FileMessages(), std::vector<QString>{});
    const std::vector<std::string> log = Lines(testsupport::ReadWholeFile(dir_.File("log.txt")));
    ASSERT_EQ(log.size(), 2 + count);
    for (std::size_t k = 0; k < count; ++k) {
        const std::string field = "," + first + "#" + std::to_string(k) + "," +
                                  std::to_string(param.Curves[k].RetractPoints);
        EXPECT_TRUE(log[2 + k].ends_with(field)) << log[2 + k];
    }

    // Open Next through the second file; after its last curve there is no third file, and its
    // last curve stays shown.
    for (std::size_t k = 1; k < count; ++k) {
        Main().LoadNextButton->click();
        ExpectShowing(second, k);
    }
    EXPECT_EQ(FileMessages(), std::vector<QString>{});
    Main().LoadNextButton->click();
    EXPECT_EQ(FileMessages(), std::vector<QString>{"File does not exist."});
    ExpectShowing(second, count - 1);
}

INSTANTIATE_TEST_SUITE_P(
    Samples, SeriesOfCurveFilesTest,
    ::testing::Values(SeriesSample{"fmt-jpk-fd_2020.02.07-16.29.05.036.jpk-qi-data",
                                   "qi",
                                   {{300, 0, 0}, {300, 1, 0}, {300, {}, {}}, {300, 3, 0}}},
                      SeriesSample{"fmt-jpk-fd_map2x2_extracted.jpk-force-map",
                                   "map",
                                   {{12030, 0, 0}, {12030, 9, 0}, {1599, {}, {}}, {4069, 0, 9}}}),
    [](const ::testing::TestParamInfo<SeriesSample>& info) {
        return std::string(info.param.Stem);
    });

TEST_F(CurveFilesTest, ARefusedTabFileSaysWhy) {
    LoadGoodCurve();
    OpenThroughMenu(WriteFile("approach.tab", "# force\theight (piezo)\tsegment\n1e-9\t1e-6\t0\n"));
    EXPECT_EQ(FileMessages(),
              std::vector<QString>{"Cannot read file (no retract segment (segment 1))"});
    EXPECT_FALSE(Main().Curve().Loaded);
    EXPECT_FALSE(Main().FileMenuSave->isEnabled());
}

// A damaged HDF5 file on which the HDF5 reader crashes (a stand-in for it that does, whatever the
// library makes of the file here) is refused with the reason; the window lives on.
TEST_F(CurveFilesTest, AnHdf5FileThatCrashesTheReaderIsRefused) {
    LoadGoodCurve();
    const ReaderProgram crashing(ReaderDouble("crash-reading"));
    const std::string path = std::string(QUORVEX_DAMAGED_HDF5_DIR) + "/crash-attribute.h5";
    OpenThroughMenu(path);
    const std::vector<QString> messages = FileMessages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].toStdString(),
              "Cannot read file (" + path +
                  "#0 (group \"0\"): the HDF5 reader stopped (signal 11 SEGV) on this curve)");
    EXPECT_FALSE(Main().Curve().Loaded);
    EXPECT_TRUE(Main().isEnabled());
}

// While the HDF5 reader works on a file (a stand-in for it that waits until the test lets it go,
// then reads as the real one), the windows go on: an event posted to the main window is handled
// before the reader is let go; meanwhile the window is disabled and a second File > Open is not
// taken. Once read, the curve is shown as any File > Open shows it.
TEST_F(CurveFilesTest, TheWindowsHandleTheirEventsWhileTheHdf5ReaderWorks) {
    const std::string sample = std::string(QUORVEX_SAMPLES_DIR) + "/fmt-hdf5-fd_version_0.13.3.h5";
    if (!std::filesystem::exists(sample)) GTEST_SKIP() << "no sample " << sample;
    const std::string other = LoadGoodCurve("other.txt");
    const std::string path = dir_.File("held.h5");
    std::filesystem::copy_file(sample, path);
    const std::string release = path + ".release";
    ASSERT_EQ(::mkfifo(release.c_str(), 0600), 0);
    const ReaderProgram blocking(ReaderDouble("blocking"));
    bool opened = false, handledMeanwhile = false, disabledMeanwhile = false;
    std::size_t dialogsMeanwhile = 0;
    QMetaObject::invokeMethod(
        &Main(),
        [&] {
            if (opened) return; // the read did not let the window go on: nothing to let go
            handledMeanwhile = true;
            disabledMeanwhile = !Main().isEnabled() && Main().Reading();
            Script().AnswerFile(other);
            Main().FileOpenClick(Main().FileOpen);
            Main().OpenChosenFile(other);
            dialogsMeanwhile = Script().Shown.size();
            const int fifo = ::open(release.c_str(), O_WRONLY);
            if (fifo >= 0) ::close(fifo);
        },
        Qt::QueuedConnection);
    OpenThroughMenu(path);
    opened = true;
    EXPECT_TRUE(handledMeanwhile);
    EXPECT_TRUE(disabledMeanwhile);
    EXPECT_EQ(dialogsMeanwhile, 1u); // the first Open's own dialog only
    EXPECT_EQ(FileMessages(), std::vector<QString>{});
    ASSERT_TRUE(Main().Curve().Loaded);
    EXPECT_EQ(Main().Curve().Origin.File, path);
    EXPECT_EQ(Main().OpenDialog.FileName, path);
    EXPECT_TRUE(Main().isEnabled());
    EXPECT_FALSE(Main().Reading());
}

} // namespace quorvex::ui::testing
