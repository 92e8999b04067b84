// The batch mode's series outputs end to end: --summary on standard output after the run and
// --plot DIR's pictures, through the built program.
#include "JpkWriter.h"
#include "RunProgram.h"
#include "TestText.h"
#include "output/Series.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

using testsupport::ProgramRun;
using testsupport::ReadWholeFile;
using testsupport::RunProgram;
using testsupport::TempDir;
using testsupport::With;

namespace {

const std::string Quorvex = QUORVEX_BINARY;
const std::string Examples = EXAMPLE_CURVES;
const std::string Samples = QUORVEX_SAMPLES_DIR;

// Width and height from a PNG file's header; {0, 0} when it is no PNG.
std::pair<std::uint32_t, std::uint32_t> PngSize(const std::string& path) {
    const std::string bytes = ReadWholeFile(path);
    if (bytes.size() < 24 || bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 ||
        bytes.compare(12, 4, "IHDR") != 0)
        return {0, 0};
    const auto word = [&](std::size_t at) {
        std::uint32_t v = 0;
        for (std::size_t i = 0; i < 4; ++i)
            v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
        return v;
    };
    return {word(16), word(20)};
}

// The number after "label " up to the next comma in the summary line of a quantity.
double Field(const std::string& line, const std::string& label) {
    const std::size_t at = line.find(label + " ");
    if (at == std::string::npos) return NAN;
    return std::stod(line.substr(at + label.size() + 1));
}

} // namespace

TEST(BatchSeries, SummaryPrintsEachFileThenAllFilesWithTheLoggedValues) {
    TempDir dir;
    const std::vector<std::string> names = testsupport::CopyExampleSeries(Examples, dir.Path());
    ProgramRun run = RunProgram(Quorvex, With({"--batch", "--summary", "--log", "log.txt"}, names),
                                "", dir.Path());
    ASSERT_EQ(run.ExitStatus, 0) << run.Stderr;
    // The statistics of the log it wrote, read back, are the ones printed.
    const quorvex::SeriesTable logged = quorvex::ReadSeriesFile(dir.Path() + "/log.txt");
    ASSERT_TRUE(logged.Ok) << logged.Error;
    ASSERT_EQ(logged.Rows.size(), names.size());
    const quorvex::SeriesStatistics expected = quorvex::ComputeStatistics(logged.Rows);

    const std::vector<std::string> lines = testsupport::Split(run.Stdout, "\n");
    std::vector<std::string> titles;
    for (const std::string& line : lines)
        if (!line.empty() && line[0] != ' ') titles.push_back(line);
    ASSERT_EQ(titles.size(), names.size() + 1) << run.Stdout;
    for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(titles[i], "file " + names[i]);
    EXPECT_EQ(titles.back(), "all files (" + std::to_string(names.size()) + ")");

    const auto all = std::find(lines.begin(), lines.end(), titles.back());
    ASSERT_GE(lines.end() - all, 4);
    EXPECT_EQ(all[1], "  curves 9: usable 9, flagged 0, refused 0");
    ASSERT_EQ(all[2].rfind("  F ad (nN): n 9,", 0), 0u) << all[2];
    EXPECT_NEAR(Field(all[2], "mean"), expected.Fad.Mean, 1e-5 * std::abs(expected.Fad.Mean));
    EXPECT_NEAR(Field(all[2], "median"), expected.Fad.Median, 1e-5);
    EXPECT_NEAR(Field(all[2], "sd"), expected.Fad.StandardDeviation, 1e-5);
    EXPECT_NEAR(Field(all[3], "mean"), expected.S.Mean, 1e-4);
    EXPECT_NEAR(Field(all[3], "Q3"), expected.S.UpperQuartile, 1e-4);

    // Without --summary nothing is printed; the log is the same.
    ProgramRun quiet =
        RunProgram(Quorvex, With({"--batch", "--log", "log2.txt"}, names), "", dir.Path());
    EXPECT_EQ(quiet.Stdout, "");
    EXPECT_EQ(ReadWholeFile(dir.Path() + "/log.txt").size(),
              ReadWholeFile(dir.Path() + "/log2.txt").size());
}

// A folder given as a glob: besides the curves, a README, a file no reader takes and a folder,
// none of which is a curve, and two maps, one with a curve that cannot be read and one of which
// no curve can be.
TEST(BatchSeries, FilesNotReadAreCountedApartFromRefusedCurvesAndGetNoPictures) {
    namespace tj = quorvex::testjpk;
    TempDir dir;
    const std::vector<std::string> names = testsupport::CopyExampleSeries(Examples, dir.Path());
    testsupport::WriteWholeFile(dir.File("README"),
                                "Force curves of the May series\n\nEach file is one curve.\n"
                                "Spring constant 0.06 N/m.\nTip 12.\nSample: mica.\n"
                                "Measured by the lab.\n");
    testsupport::WriteWholeFile(dir.File("bad.tab"),
                                "# force\theight (piezo)\tsegment\n1e-9\tnot a number\t1\n");
    std::filesystem::create_directory(dir.File("raw"));
    tj::Archive partly = tj::MakeMap(3, 1);
    partly.Remove("index/1/segments/1/segment-header.properties");
    tj::Archive broken = tj::MakeMap(2, 1);
    for (const char* member : {"index/0/segments/1/segment-header.properties",
                               "index/1/segments/1/segment-header.properties"})
        broken.Remove(member);
    std::string error;
    ASSERT_TRUE(tj::WriteZip(partly, dir.File("partly.jpk-force-map"), true, error)) << error;
    ASSERT_TRUE(tj::WriteZip(broken, dir.File("broken.jpk-force-map"), true, error)) << error;
    const std::vector<std::string> files = {names[0],  "README", "partly.jpk-force-map",
                                            "bad.tab", "raw",    "broken.jpk-force-map"};

    ProgramRun run = RunProgram(
        Quorvex, With({"--batch", "--summary", "--plot", "pictures", "--log", "log.txt"}, files),
        "", dir.Path());
    EXPECT_EQ(run.ExitStatus, 1);
    // Each is named with its reason, the folder with the pattern that gives its files.
    for (const std::string& told :
         {std::string("quorvex: README: Cannot read file (point 1"),
          std::string("quorvex: bad.tab: Cannot read file ("),
          std::string("quorvex: raw: a folder is not read; give its files, e.g. raw/*\n"),
          std::string("quorvex: partly.jpk-force-map#1: Cannot read curve (")})
        EXPECT_NE(run.Stderr.find(told), std::string::npos) << told << "\n" << run.Stderr;
    // Files not read are no curves of the series; a map's curves that cannot be read are.
    for (const char* absent : {"file README", "file bad.tab", "file raw"})
        EXPECT_EQ(run.Stdout.find(absent), std::string::npos) << absent << "\n" << run.Stdout;
    for (const std::string& shown :
         {"file " + names[0] + "\n  curves 1: usable 1, flagged 0, refused 0\n",
          std::string("file partly.jpk-force-map\n  curves 3: "),
          std::string("file broken.jpk-force-map\n  curves 2: usable 0, flagged 0, refused 2\n"),
          std::string("all files (3)\n  curves 6: "),
          std::string("files not read: 3 (README, bad.tab, raw)\n")})
        EXPECT_NE(run.Stdout.find(shown), std::string::npos) << shown << "\n" << run.Stdout;
    // A histogram for each file with an analysed curve, none for the others.
    const std::string stem = std::filesystem::path(names[0]).stem().string();
    for (const std::string& written :
         {stem + "-curve.png", stem + "-histogram.png", std::string("partly-histogram.png")})
        EXPECT_TRUE(std::filesystem::exists(dir.File("pictures/" + written))) << written;
    for (const char* none : {"README-histogram.png", "bad-histogram.png", "raw-histogram.png",
                             "broken-histogram.png", "broken-map-fad.png"})
        EXPECT_FALSE(std::filesystem::exists(dir.File("pictures/" + std::string(none)))) << none;

    // --info: a file that cannot be read gets no format and curve count, only its reason.
    run = RunProgram(Quorvex, With({"--info"}, files), "", dir.Path());
    EXPECT_EQ(run.ExitStatus, 1);
    EXPECT_NE(run.Stdout.find(names[0] + ": Text Files (legacy-text), 1 curve\n"),
              std::string::npos)
        << run.Stdout;
    EXPECT_NE(run.Stdout.find("partly.jpk-force-map: "), std::string::npos) << run.Stdout;
    for (const char* absent : {"README", "bad.tab", "raw"})
        EXPECT_EQ(run.Stdout.find(absent), std::string::npos) << absent << "\n" << run.Stdout;
    for (const char* told :
         {"quorvex: README: Cannot read file (point 1", "quorvex: bad.tab: Cannot read file (",
          "quorvex: raw: a folder is not read; give its files, e.g. raw/*\n"})
        EXPECT_NE(run.Stderr.find(told), std::string::npos) << told << "\n" << run.Stderr;
}

TEST(BatchSeries, PlotWritesAHistogramPerFileIntoAFolderMadeBeforehand) {
    TempDir dir;
    const std::vector<std::string> names = testsupport::CopyExampleSeries(Examples, dir.Path());
    ProgramRun run = RunProgram(
        Quorvex, With({"--batch", "--plot", "pictures/of/run", "--log", "log.txt"}, names), "",
        dir.Path());
    ASSERT_EQ(run.ExitStatus, 0) << run.Stderr;
    for (const std::string& name : names) {
        const std::string stem = std::filesystem::path(name).stem().string();
        const auto size = PngSize(dir.Path() + "/pictures/of/run/" + stem + "-histogram.png");
        EXPECT_EQ(size, std::make_pair(800u, 600u)) << name;
        EXPECT_FALSE(
            std::filesystem::exists(dir.Path() + "/pictures/of/run/" + stem + "-map-fad.png"));
    }
    // A folder that cannot be made stops the run before any curve is read: no log line.
    testsupport::WriteWholeFile(dir.Path() + "/file", "x");
    ProgramRun refused =
        RunProgram(Quorvex, With({"--batch", "--plot", "file/sub", "--log", "log2.txt"}, names), "",
                   dir.Path());
    EXPECT_EQ(refused.ExitStatus, 1);
    EXPECT_NE(refused.Stderr.find("--plot file/sub"), std::string::npos) << refused.Stderr;
    EXPECT_FALSE(std::filesystem::exists(dir.Path() + "/log2.txt"));
    // Documented, and no option of the windows.
    ProgramRun help = RunProgram(Quorvex, {"--help"}, "", dir.Path());
    EXPECT_NE(help.Stdout.find("  --summary "), std::string::npos);
    EXPECT_NE(help.Stdout.find("  --plot DIR "), std::string::npos);
}

TEST(BatchSeries, PlotDrawsTheMapOfAForceMapAndAQiFile) {
    const std::string map = Samples + "/fmt-jpk-fd_map2x2_extracted.jpk-force-map";
    const std::string qi = Samples + "/fmt-jpk-fd_2020.02.07-16.29.05.036.jpk-qi-data";
    if (!std::filesystem::exists(map) || !std::filesystem::exists(qi))
        GTEST_SKIP() << "no samples at " << Samples;
    TempDir dir;
    ProgramRun run =
        RunProgram(Quorvex, {"--batch", "--summary", "--plot", "out", "--log", "log.txt", map, qi},
                   "", dir.Path());
    ASSERT_EQ(run.ExitStatus, 0) << run.Stderr;
    EXPECT_NE(run.Stdout.find("file " + map + "\n  curves 4:"), std::string::npos) << run.Stdout;
    EXPECT_NE(run.Stdout.find("all files (2)\n  curves 8:"), std::string::npos) << run.Stdout;
    for (const char* name : {"fmt-jpk-fd_map2x2_extracted", "fmt-jpk-fd_2020.02.07-16.29.05.036"}) {
        for (const char* picture : {"-histogram.png", "-map-fad.png"}) {
            EXPECT_EQ(PngSize(dir.Path() + "/out/" + name + picture), std::make_pair(800u, 600u))
                << name << picture;
        }
    }
}
