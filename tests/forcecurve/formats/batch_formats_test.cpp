// The batch mode over files of the format table, through the built program: --export-tab,
// --info, and the calibration given on the command line.
#include "RunProgram.h"
#include "TestText.h"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <set>
#include <sstream>
#include <string>
#include <vector>
#include <zip.h>

#ifdef QUORVEX_BINARY

using testsupport::ProgramRun;
using testsupport::ReadWholeFile;
using testsupport::RunProgram;
using testsupport::TempDir;
using testsupport::WriteWholeFile;

namespace {

const std::string Quorvex = QUORVEX_BINARY;

// A .tab curve of n points per segment: the approach onto the surface and the retract with an
// adhesion step, heights in metres, force in newtons.
std::string TabCurve(int n, const std::string& meta) {
    std::string text = "# BEGIN METADATA\n# {" + meta +
                       "}\n# END METADATA\n#\n"
                       "# force\theight (piezo)\tsegment\n";
    auto row = [&](double force, double height, int segment) {
        text += std::to_string(force) + "e-9\t" + std::to_string(height) + "e-9\t" +
                std::to_string(segment) + "\n";
    };
    for (int i = 0; i < n; ++i) {
        const double z = 200.0 - 200.0 * i / n; // nm, down to the surface at 0
        row(z < 50 ? (50 - z) * 0.05 : 0, z, 0);
    }
    for (int i = 0; i < n; ++i) {
        const double z = 200.0 * i / n;
        row(z < 50 ? (50 - z) * 0.05 - 1.5 : (z < 80 ? -1.5 : 0), z, 1);
    }
    return text;
}

} // namespace

TEST(BatchFormats, ExportTabInfoAndCalibration) {
    TempDir dir;
    WriteWholeFile(dir.File("k.tab"), TabCurve(300, "\"spring constant\": 0.1"));
    WriteWholeFile(dir.File("bare.tab"), TabCurve(300, ""));
    WriteWholeFile(dir.File("bad.tab"), "# force\theight (piezo)\tsegment\n1\t2\n");
    WriteWholeFile(dir.File("legacy.txt"), "a\nb\nc\nd\ne\n0,1,1\n10,0.5,0.4\n20,0.2,0.2\n");

    // The file's own spring constant is used and logged; the one without is analysed with
    // --spring's default, and its force column (in newtons as it is) still exported.
    ProgramRun run = RunProgram(Quorvex,
                                {"--batch", "--log", "log.txt", "--export-tab", "out", "k.tab",
                                 "bare.tab", "bad.tab", "legacy.txt"},
                                "", dir.Path());
    EXPECT_EQ(run.ExitStatus, 1);
    EXPECT_EQ(run.Stderr.find("not exported"), std::string::npos) << run.Stderr;
    EXPECT_NE(run.Stderr.find("bad.tab: Cannot read file (line 2: 2 fields where the header "
                              "names 3)"),
              std::string::npos)
        << run.Stderr;
    const std::vector<std::string> log =
        testsupport::Split(ReadWholeFile(dir.File("log.txt")), "\r\n");
    ASSERT_GE(log.size(), 5u);
    EXPECT_NE(log[2].find(",0.1," + dir.File("k.tab") + ",300"), std::string::npos) << log[2];
    EXPECT_NE(log[3].find(",0.06," + dir.File("bare.tab") + ",300"), std::string::npos) << log[3];
    EXPECT_NE(log[4].find(dir.File("legacy.txt") + ",3"), std::string::npos) << log[4];
    EXPECT_EQ(testsupport::Entries(dir.File("out")),
              (std::vector<std::string>{"bare.tab.tab", "k.tab.tab", "legacy.txt.tab"}));

    // Given on the command line, the spring constant fills in what the file lacks; the export
    // then reads back as a curve of the same points.
    run = RunProgram(Quorvex,
                     {"--batch", "--spring", "0.2", "--log", "log2.txt", "--export-tab", "out2",
                      "k.tab", "bare.tab"},
                     "", dir.Path());
    EXPECT_EQ(run.ExitStatus, 0) << run.Stderr;
    const std::string log2 = ReadWholeFile(dir.File("log2.txt"));
    EXPECT_NE(log2.find(",0.1," + dir.File("k.tab")), std::string::npos) << log2;
    EXPECT_NE(log2.find(",0.2," + dir.File("bare.tab")), std::string::npos) << log2;
    run =
        RunProgram(Quorvex, {"--batch", "--log", "log3.txt", "out2/bare.tab.tab"}, "", dir.Path());
    EXPECT_EQ(run.ExitStatus, 0) << run.Stderr;
    // The same analysis from the export as from the file it came from.
    const std::string line2 = testsupport::Split(log2, "\r\n")[3];
    const std::string line3 = testsupport::Split(ReadWholeFile(dir.File("log3.txt")), "\r\n")[2];
    EXPECT_EQ(line2.substr(0, line2.find(",/")), line3.substr(0, line3.find(",/")));

    // --info: the format and the curves.
    run = RunProgram(Quorvex, {"--info", "k.tab", "legacy.txt", "bad.tab"}, "", dir.Path());
    EXPECT_EQ(run.ExitStatus, 1);
    EXPECT_NE(run.Stdout.find("k.tab: Tab-separated curves (tab), 1 curve\n"
                              "  curve 0: 600 points; approach 300, retract 300; spring "
                              "constant: 0.1"),
              std::string::npos)
        << run.Stdout;
    EXPECT_NE(run.Stdout.find("legacy.txt: Text Files (legacy-text), 1 curve\n"
                              "  curve 0: 6 points; approach 3, retract 3\n"),
              std::string::npos)
        << run.Stdout;
    EXPECT_NE(run.Stderr.find("bad.tab: Cannot read file"), std::string::npos) << run.Stderr;

    // The help lists the formats of the table and the new options.
    run = RunProgram(Quorvex, {"--help"}, "", dir.Path());
    for (const char* part : {"--export-tab DIR", "--sensitivity S", "--info", "  tab ",
                             "  legacy-text ", "  legacy-binary "})
        EXPECT_NE(run.Stdout.find(part), std::string::npos) << part;
    run = RunProgram(Quorvex, {"--batch", "--sensitivity", "-1", "k.tab"}, "", dir.Path());
    EXPECT_EQ(run.ExitStatus, 2);
}

// A curve of an approach only cannot be ranged or fitted, but it was read whole: it is logged
// with zero results, the message says why it was not analysed, and its .tab export is written
// (nothing lost); its CSV export, one row per retreat point, is refused.
TEST(BatchFormats, AnApproachOnlyIsExportedThoughNotAnalysed) {
    TempDir dir;
    std::string text = TabCurve(50, "\"spring constant\": 0.1");
    text.resize(text.find("\t1\n")); // the approach rows only
    text.resize(text.rfind('\n') + 1);
    WriteWholeFile(dir.File("approach.tab"), text);
    ProgramRun run = RunProgram(Quorvex,
                                {"--batch", "--log", "log.txt", "--export-tab", "out",
                                 "--export-csv", "csv", "approach.tab"},
                                "", dir.Path());
    EXPECT_EQ(run.Signal, 0);
    EXPECT_EQ(run.ExitStatus, 1) << run.Stderr; // the CSV export
    EXPECT_NE(run.Stderr.find("approach.tab: not analysed (no retract segment (segment 1))"),
              std::string::npos)
        << run.Stderr;
    EXPECT_NE(run.Stderr.find("approach.tab: not exported as CSV"), std::string::npos)
        << run.Stderr;
    const std::vector<std::string> log =
        testsupport::Split(ReadWholeFile(dir.File("log.txt")), "\r\n");
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ(log[2], "0,0,0,0.1," + dir.File("approach.tab") + ",0");
    EXPECT_EQ(testsupport::Entries(dir.File("csv")), std::vector<std::string>{});
    const std::string exported = ReadWholeFile(dir.File("out/approach.tab.tab"));
    EXPECT_NE(exported.find("\"point count\": 50"), std::string::npos) << exported;

    // --info shows its points and why it cannot be analysed; the windows' reader refuses it.
    run = RunProgram(Quorvex, {"--info", "approach.tab"}, "", dir.Path());
    EXPECT_EQ(run.ExitStatus, 0) << run.Stderr;
    EXPECT_NE(run.Stdout.find("curve 0: 50 points; approach 50, retract 0;"), std::string::npos)
        << run.Stdout;
    EXPECT_NE(run.Stdout.find("analysis: not possible (no retract segment (segment 1))"),
              std::string::npos)
        << run.Stdout;
}

// What --info, the readers and --help say is true of the file: a force column is in newtons
// though its deflection cannot be formed; the NT-MDT signal is in nA, not volts; a zip of another
// layout is said not to be an AFM Workshop map; each file pattern is listed once.
TEST(BatchFormats, MessagesSayWhatIsTrue) {
    const std::string samples = QUORVEX_SAMPLES_DIR;
    if (!std::filesystem::is_directory(samples)) GTEST_SKIP() << "no samples at " << samples;
    TempDir dir;
    const auto zip = [&](const std::string& name, const std::string& member,
                         const std::string& bytes) {
        int error = 0;
        zip_t* z = zip_open(dir.File(name).c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
        ASSERT_NE(z, nullptr);
        zip_source_t* source = zip_source_buffer(z, bytes.data(), bytes.size(), 0);
        ASSERT_GE(zip_file_add(z, member.c_str(), source, ZIP_FL_OVERWRITE), 0);
        ASSERT_EQ(zip_close(z), 0);
    };
    zip("tables.zip", "other.csv", "a,b,c,d\n1,2,3,4\n");
    zip("notes.zip", "notes.txt", "hello\n");
    const struct {
        std::vector<std::string> Args;
        bool Stderr;
        std::string Says, Never;
    } cases[] = {
        {{"--info", samples + "/fmt-afm-workshop-fd_single_2020-02-14_13.41.25.csv"},
         false,
         "force in newtons: the file's own (its export needs no calibration); deflection formed "
         "with spring constant: 0.06 (default; its forces need none)",
         "force in newtons: cannot be formed"},
        {{"--info",
          samples + "/fmt-ntmdt-txt-fd_2015_01_17_gel4-0,1_mQ_adh_6B_Curve_DFL_Height_51.txt"},
         false,
         "force in newtons: cannot be formed (no spring constant and no sensitivity (its "
         "deflection is a detector signal in nA))",
         "volts"},
        {{"--info", "tables.zip"},
         true,
         "tables.zip: Cannot read file (tables.zip: not an AFM Workshop force map: none of its "
         ".csv "
         "files is an AFM Workshop force curve",
         "#0"},
        {{"--info", "notes.zip"},
         true,
         "notes.zip: Cannot read file (notes.zip: not an AFM Workshop force map: the archive holds "
         "no .csv curve files (its 1 member: notes.txt))",
         "#0"},
        {{"--help"},
         false,
         "  afm-workshop-csv AFM Workshop force curve (*.csv)\n",
         "(*.csv) (*.csv)"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.Args.back());
        const ProgramRun run = RunProgram(Quorvex, k.Args, "", dir.Path());
        const std::string& text = k.Stderr ? run.Stderr : run.Stdout;
        EXPECT_NE(text.find(k.Says), std::string::npos) << text;
        EXPECT_EQ(text.find(k.Never), std::string::npos) << text;
    }
    // Every line of the help's format list names each of its patterns once.
    const std::string help = RunProgram(Quorvex, {"--help"}, "", dir.Path()).Stdout;
    std::stringstream lines(help.substr(help.find("Formats:\n")));
    std::string line;
    std::getline(lines, line); // "Formats:"
    while (std::getline(lines, line) && !line.empty()) {
        std::set<std::string> seen;
        std::stringstream words(line);
        for (std::string word; words >> word;) {
            if (word.find('*') == std::string::npos) continue;
            word.erase(std::remove_if(word.begin(), word.end(),
                                      [](char c) { return c == '(' || c == ')'; }),
                       word.end());
            EXPECT_TRUE(seen.insert(word).second) << line;
        }
    }
}

TEST(BatchFormats, SameLogForAnyNumberOfJobs) {
    TempDir dir;
    std::vector<std::string> files;
    for (int i = 0; i < 24; ++i) {
        const std::string name = "c" + std::to_string(i) + (i % 3 == 0 ? ".txt" : ".tab");
        WriteWholeFile(dir.File(name), i % 3 == 0 ? "a\nb\nc\nd\ne\n0,1,1\n10,0.5,0.4\n20,0.2,0.2\n"
                                                  : TabCurve(50 + i, "\"spring constant\": 0.1"));
        files.push_back(name);
    }
    std::string first;
    for (const char* jobs : {"1", "3", "16"}) {
        SCOPED_TRACE(jobs);
        const std::string log = std::string("log") + jobs + ".txt";
        ProgramRun run =
            RunProgram(Quorvex, testsupport::With({"--batch", "--jobs", jobs, "--log", log}, files),
                       "", dir.Path());
        EXPECT_EQ(run.ExitStatus, 0) << run.Stderr;
        const std::string text = ReadWholeFile(dir.File(log));
        if (first.empty()) first = text;
        EXPECT_EQ(text, first);
    }
    EXPECT_EQ(testsupport::Split(first, "\r\n").size(), 2u + files.size());
}

#endif

#ifdef QUORVEX_BINARY
TEST(BatchFormats, EveryCurveOfAFileOfSeveralInOrderForAnyJobs) {
    const std::string map =
        std::string(QUORVEX_SAMPLES_DIR) + "/fmt-afm-workshop-fd_mapping_16_2018-08-01_13.07.zip";
    if (!std::filesystem::exists(map)) GTEST_SKIP() << "no samples at " << map;
    TempDir dir;
    std::filesystem::copy_file(map, dir.File("map.zip"));
    WriteWholeFile(dir.File("one.txt"), "a\nb\nc\nd\ne\n0,1,1\n10,0.5,0.4\n20,0.2,0.2\n");
    std::string first;
    for (const char* jobs : {"1", "8"}) {
        SCOPED_TRACE(jobs);
        const std::string log = std::string("log") + jobs + ".txt";
        ProgramRun run = RunProgram(Quorvex,
                                    {"--batch", "--jobs", jobs, "--log", log, "--spring", "0.1",
                                     "--sensitivity", "6e-8", "--export-tab",
                                     std::string("tab") + jobs, "one.txt", "map.zip", "one.txt"},
                                    "", dir.Path());
        EXPECT_EQ(run.ExitStatus, 0) << run.Stderr;
        const std::vector<std::string> lines =
            testsupport::Split(ReadWholeFile(dir.File(log)), "\r\n");
        ASSERT_EQ(lines.size(), 2u + 1u + 16u + 1u);
        EXPECT_NE(lines[2].find(dir.File("one.txt") + ",3"), std::string::npos) << lines[2];
        for (int k = 0; k < 16; ++k) {
            const std::string name = dir.File("map.zip") + "#" + std::to_string(k) + ",";
            EXPECT_NE(lines[3 + static_cast<std::size_t>(k)].find(name), std::string::npos)
                << lines[3 + static_cast<std::size_t>(k)];
        }
        EXPECT_NE(lines[19].find(dir.File("one.txt") + ",3"), std::string::npos) << lines[19];
        const std::vector<std::string> written =
            testsupport::Entries(dir.File(std::string("tab") + jobs));
        EXPECT_EQ(written.size(), 17u);
        EXPECT_NE(std::find(written.begin(), written.end(), "map.zip.15.tab"), written.end());
        if (first.empty()) first = ReadWholeFile(dir.File(log));
        EXPECT_EQ(ReadWholeFile(dir.File(log)), first);
    }
}
#endif
