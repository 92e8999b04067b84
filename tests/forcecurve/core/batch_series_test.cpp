// The batch mode's series outputs end to end: --summary on standard output after the run and
// --plot DIR's pictures, through the built program.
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

TEST(BatchSeries, SummaryCountsUnreadableCurvesAsRefused) {
    TempDir dir;
    testsupport::WriteWholeFile(dir.Path() + "/bad.tab",
                                "# force\theight (piezo)\tsegment\n1e-9\tnot a number\t1\n");
    const std::vector<std::string> names = testsupport::CopyExampleSeries(Examples, dir.Path());
    ProgramRun run = RunProgram(
        Quorvex, {"--batch", "--summary", "--log", "log.txt", names[0], "bad.tab"}, "", dir.Path());
    EXPECT_EQ(run.ExitStatus, 1);
    EXPECT_NE(run.Stdout.find("file bad.tab\n  curves 1: usable 0, flagged 0, refused 1\n"),
              std::string::npos)
        << run.Stdout;
    EXPECT_NE(run.Stdout.find("all files (2)\n  curves 2: usable 1, flagged 0, refused 1\n"),
              std::string::npos)
        << run.Stdout;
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
