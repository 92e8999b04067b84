// The batch mode on faults of its surroundings: output paths that cannot take the results,
// standard output that cannot be written, memory that runs out, runs that are interrupted.
#include "ResultLog.h"
#include "RunProgram.h"
#include "TestText.h"
#include "output/ResultsRows.h"
#include "output/ResultsTable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using testsupport::ProgramRun;
using testsupport::ReadWholeFile;
using testsupport::RunProgram;
using testsupport::TempDir;
using testsupport::With;
using testsupport::WriteWholeFile;

namespace {

const std::string Quorvex = QUORVEX_BINARY;
const std::string Examples = EXAMPLE_CURVES;

bool Exists(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

std::string RealPath(const std::string& path) {
    char buffer[4096];
    return ::realpath(path.c_str(), buffer) ? buffer : path;
}

// Runs a shell command line with $Q standing for the program.
ProgramRun Shell(const std::string& command, const std::string& cwd) {
    return RunProgram("/bin/sh", {"-c", command}, "", cwd, {"Q=" + Quorvex});
}

} // namespace

// A log, table or plot folder the run could not use is named before the first curve is read:
// nothing is logged, no curve file is touched, exit 1.
TEST(BatchFaults, OutputPathsAreCheckedBeforeAnyCurveIsRead) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{"--log", "fs1.txt", "fs1.txt", "fs2.txt"},
         "quorvex: --log fs1.txt: not logged: fs1.txt is a curve file of this run"},
        {{"--log", "link.txt", "fs1.txt", "fs2.txt"},
         "quorvex: --log link.txt: not logged: link.txt is a curve file of this run"},
        {{"afmlog.txt", "fs1.txt"},
         "quorvex: the log DIR/afmlog.txt: not logged: DIR/afmlog.txt is a curve file of this "
         "run"},
        {{"--log", "folder", "fs1.txt"}, "quorvex: --log folder: is a folder, not a file"},
        {{"--log", "no/such/log.txt", "fs1.txt"},
         "quorvex: --log no/such/log.txt: cannot be created in no/such (No such file or "
         "directory)"},
        {{"--log", "log.txt", "--table", "folder", "fs1.txt"},
         "quorvex: --table folder: is a folder, not a file"},
        {{"--log", "log.txt", "--table", "fs1.txt/t.csv", "fs1.txt"},
         "quorvex: --table fs1.txt/t.csv: cannot be written (Not a directory)"},
        {{"--log", "log.txt", "--table", "log.txt", "fs1.txt"},
         "quorvex: --table log.txt: not exported: log.txt is a curve file or the log of this "
         "run"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[1]);
        TempDir dir;
        testsupport::CopyExampleSeries(Examples, dir.Path());
        WriteWholeFile(dir.File("afmlog.txt"), ReadWholeFile(Examples + "/fs3.txt"));
        ASSERT_EQ(::symlink("fs2.txt", dir.File("link.txt").c_str()), 0);
        ASSERT_EQ(::mkdir(dir.File("folder").c_str(), 0755), 0);
        ProgramRun run = RunProgram(Quorvex, With({"--batch"}, c.args), "", dir.Path());
        EXPECT_EQ(run.ExitStatus, 1);
        std::string message = c.message;
        for (std::size_t at; (at = message.find("DIR")) != std::string::npos;)
            message.replace(at, 3, RealPath(dir.Path()));
        EXPECT_EQ(run.Stderr, message + "\n");
        for (const char* name : {"fs1.txt", "fs2.txt"})
            EXPECT_EQ(ReadWholeFile(dir.File(name)), ReadWholeFile(Examples + "/" + name));
        EXPECT_EQ(ReadWholeFile(dir.File("afmlog.txt")), ReadWholeFile(Examples + "/fs3.txt"));
        EXPECT_FALSE(Exists(dir.File("log.txt")));
    }
}

// Output that cannot be written to standard output (a full device, a closed descriptor) is a
// failure told on standard error, never success.
TEST(BatchFaults, AFailedWriteToStandardOutputIsAFailure) {
    TempDir dir;
    testsupport::CopyExampleSeries(Examples, dir.Path());
    const std::vector<std::string> commands = {
        "\"$Q\" --version",
        "\"$Q\" --help",
        "\"$Q\" --info fs1.txt fs9.IV",
        "\"$Q\" --batch --log log.txt --summary fs1.txt fs2.txt",
    };
    const bool haveFull = ::access("/dev/full", W_OK) == 0;
    for (const std::string& command : commands) {
        SCOPED_TRACE(command);
        ProgramRun good = Shell(command + " > /dev/null", dir.Path());
        EXPECT_EQ(good.ExitStatus, 0) << good.Stderr;
        EXPECT_EQ(good.Stderr, "");
        if (haveFull) {
            ProgramRun full = Shell(command + " > /dev/full", dir.Path());
            EXPECT_EQ(full.ExitStatus, 1);
            EXPECT_EQ(full.Stderr.rfind("quorvex: cannot write to standard output", 0), 0u)
                << full.Stderr;
        }
        ProgramRun closed = Shell(command + " >&-", dir.Path());
        EXPECT_EQ(closed.ExitStatus, 1);
        EXPECT_EQ(closed.Stderr, "quorvex: cannot write to standard output (Bad file descriptor)\n");
    }
    // Nothing of the run went where standard output would have been: the log has its lines only.
    const std::size_t runs = haveFull ? 3 : 2;
    EXPECT_EQ(testsupport::Split(ReadWholeFile(dir.File("log.txt")), "\r\n").size(), 2 + 2 * runs);
}

namespace {

// A small .tab curve: metadata (JSON members, may be empty), then the approach and retract
// segments of a force column in newtons with a 2 nN well near the start of the retract.
std::string TabCurve(const std::string& metadata, int approach, int retract) {
    std::ostringstream tab;
    tab << "# BEGIN METADATA\n# {\"imaging mode\": \"force-distance\""
        << (metadata.empty() ? "" : ", " + metadata) << "}\n# END METADATA\n"
        << "# force\theight (piezo)\tsegment\n";
    for (int i = 0; i < approach; ++i)
        tab << (5 - 0.25 * i) * 1e-9 << '\t' << 1e-6 - i * 1e-8 << "\t0\n";
    for (int i = 0; i < retract; ++i) {
        const double force = i < 10 ? (2 - 0.4 * i) * 1e-9 : (i < 14 ? -2e-9 : 0.0);
        tab << force << '\t' << 8e-7 + i * 1e-8 << "\t1\n";
    }
    return tab.str();
}

// The results table's rows and fields (quoted fields hold commas, never line breaks here).
std::vector<std::vector<std::string>> TableRows(const std::string& path) {
    std::vector<std::vector<std::string>> rows;
    for (const std::string& line : testsupport::Split(ReadWholeFile(path), "\n")) {
        if (line.empty()) continue;
        std::vector<std::string> fields(1);
        bool quoted = false;
        for (std::size_t i = 0; i < line.size(); ++i) {
            const char c = line[i];
            if (c == '"' && quoted && i + 1 < line.size() && line[i + 1] == '"') {
                fields.back() += '"';
                ++i;
            } else if (c == '"') {
                quoted = !quoted;
            } else if (c == ',' && !quoted) {
                fields.emplace_back();
            } else {
                fields.back() += c;
            }
        }
        rows.push_back(fields);
    }
    return rows;
}

std::size_t Column(const std::vector<std::string>& header, const std::string& name) {
    const auto it = std::find(header.begin(), header.end(), name);
    EXPECT_NE(it, header.end()) << name;
    return static_cast<std::size_t>(it - header.begin());
}

} // namespace

// A spring constant on the command line that single precision cannot hold is out of range, not
// "not a number".
TEST(BatchFaults, SpringConstantsOutOfRangeAreSaidSo) {
    struct Case {
        std::string value, problem;
    };
    for (const Case& c : std::vector<Case>{{"1e308", "is out of range"},
                                           {"-1e39", "is out of range"},
                                           {"1e-60", "is out of range"},
                                           {"0", "is not a non-zero number"},
                                           {"inf", "is not a non-zero number"},
                                           {"k", "is not a non-zero number"}}) {
        ProgramRun run = RunProgram(Quorvex, {"--batch", "--spring", c.value, "x.txt"}, "");
        EXPECT_EQ(run.ExitStatus, 2);
        EXPECT_EQ(run.Stderr, "quorvex: --spring: \"" + c.value + "\" " + c.problem +
                                  "\nTry 'quorvex --help'.\n");
    }
}

// A file's own spring constant that no analysis can use refuses the curve with that reason,
// unless --spring gives one in its place; never a silent default.
TEST(BatchFaults, AFilesUnusableSpringConstantRefusesTheCurveUnlessOneIsGiven) {
    TempDir dir;
    for (const char* k : {"-1", "0", "1e+300"}) {
        SCOPED_TRACE(k);
        WriteWholeFile(dir.File("k.tab"), TabCurve("\"spring constant\": " + std::string(k), 20, 40));
        ProgramRun refused =
            RunProgram(Quorvex, {"--batch", "--log", "log.txt", "k.tab"}, "", dir.Path());
        EXPECT_EQ(refused.ExitStatus, 1);
        EXPECT_EQ(refused.Stderr.rfind("quorvex: k.tab: Cannot read file (", 0), 0u)
            << refused.Stderr;
        EXPECT_NE(refused.Stderr.find("spring constant " + std::string(k) + " N/m"),
                  std::string::npos)
            << refused.Stderr;
        EXPECT_FALSE(Exists(dir.File("log.txt")));
        ProgramRun given = RunProgram(
            Quorvex, {"--batch", "--log", "log.txt", "--spring", "0.25", "k.tab"}, "", dir.Path());
        EXPECT_EQ(given.ExitStatus, 0) << given.Stderr;
        const std::vector<std::string> lines =
            testsupport::Split(ReadWholeFile(dir.File("log.txt")), "\r\n");
        ASSERT_EQ(lines.size(), 3u);
        EXPECT_EQ(testsupport::Split(lines[2], ",")[3], "0.25");
        ::unlink(dir.File("log.txt").c_str());
    }
}

// The results table of curves that were not fitted: the method asked for, and the calibrated
// adhesion, a property of the curve, kept by a refused fit.
TEST(BatchFaults, CurvesNotFittedKeepTheRequestedMethodAndTheirCalibratedAdhesion) {
    TempDir dir;
    WriteWholeFile(dir.File("approach.tab"), TabCurve("", 20, 0));
    // Five retract points with a 2 nN well: too few for any fit.
    std::ostringstream tooShort;
    tooShort << TabCurve("", 20, 0);
    for (int i = 0; i < 5; ++i)
        tooShort << (i == 1 || i == 2 ? -2e-9 : 0.0) << '\t' << 8e-7 + i * 1e-8 << "\t1\n";
    WriteWholeFile(dir.File("short.tab"), tooShort.str());
    for (const char* method : {"gradient", "simplex", "global"}) {
        SCOPED_TRACE(method);
        ProgramRun run = RunProgram(Quorvex,
                                    {"--batch", "--method", method, "--log", "log.txt", "--table",
                                     "t.csv", "approach.tab", "short.tab"},
                                    "", dir.Path());
        EXPECT_NE(run.ExitStatus, 2) << run.Stderr;
        const auto rows = TableRows(dir.File("t.csv"));
        ASSERT_EQ(rows.size(), 3u);
        for (std::size_t r = 1; r < 3; ++r) {
            EXPECT_EQ(rows[r][Column(rows[0], "method")], method);
            EXPECT_EQ(rows[r][Column(rows[0], "status")], "refused");
        }
        EXPECT_EQ(rows[1][Column(rows[0], "calibrated F ad (nN)")], ""); // no retract
        EXPECT_EQ(rows[2][Column(rows[0], "calibrated F ad (nN)")], "2");
    }
}

// A zero result is written "0" in the log and the table, never "-0".
TEST(BatchFaults, NegativeZeroIsWrittenAsZero) {
    quorvex::ForceCurve curve;
    curve.PointCount = 3;
    quorvex::FitResult result;
    result.FsForce = -0.0f;
    result.FsDisplacement = -0.0f;
    EXPECT_EQ(quorvex::FormatLogLine(curve, result, 0.06f, "f.txt"), "0,0,0,0.06,f.txt,3\r\n");
    const quorvex::output::ResultsRow row =
        quorvex::output::MakeResultsRow(curve, result, 0.06f, "f.txt");
    ASSERT_TRUE(row.ForceAdhesion && row.StepWidth);
    EXPECT_EQ(quorvex::output::FormatNumber(*row.ForceAdhesion), "0");
    EXPECT_EQ(quorvex::output::FormatNumber(*row.StepWidth), "0");
}
