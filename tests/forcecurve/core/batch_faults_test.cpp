// The batch mode on faults of its surroundings: output paths that cannot take the results,
// standard output that cannot be written, memory that runs out, runs that are interrupted.
#include "JpkWriter.h"
#include "RunProgram.h"
#include "TestText.h"
#include "batch/Batch.h"
#include "batch/StopSignals.h"
#include "output/ResultLog.h"
#include "output/ResultsRows.h"
#include "output/ResultsTable.h"
#include "session/CurvePipeline.h"
#include "session/MemoryBudget.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <limits>
#include <memory>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using testsupport::Exists;
using testsupport::ProgramRun;
using testsupport::ReadWholeFile;
using testsupport::RealPath;
using testsupport::RunProgram;
using testsupport::TempDir;
using testsupport::With;
using testsupport::WriteWholeFile;

namespace {

const std::string Quorvex = QUORVEX_BINARY;
const std::string Examples = EXAMPLE_CURVES;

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
        // A curve file the run does not read is no output either.
        {{"--log", "log.txt", "--table", "fs3.txt", "fs1.txt"},
         "quorvex: --table fs3.txt: not exported: fs3.txt is a curve file"},
        {{"--log", "fs3.txt", "fs1.txt"},
         "quorvex: --log fs3.txt: not logged: fs3.txt is a curve file"},
        // The calibration table is an input as well: no output replaces it or appends to it,
        // by its name, through a link, or as the export or picture a curve would get.
        {{"--calibration", "fs1.csv", "--log", "log.txt", "--table", "fs1.csv", "fs1.txt"},
         "quorvex: --table fs1.csv: not exported: fs1.csv is the calibration table of this run"},
        {{"--calibration", "fs1.csv", "--log", "log.txt", "--table", "cal-link.csv", "fs1.txt"},
         "quorvex: --table cal-link.csv: not exported: cal-link.csv is the calibration table of "
         "this run"},
        {{"--calibration", "fs1.csv", "--log", "fs1.csv", "fs1.txt"},
         "quorvex: --log fs1.csv: not logged: fs1.csv is the calibration table of this run"},
        {{"--calibration", "fs1.csv", "--log", "log.txt", "--export-csv", ".", "fs1.txt"},
         "quorvex: --export-csv .: not exported: ./fs1.csv is the calibration table of this run "
         "(an export of fs1.txt is named so)"},
        {{"--calibration", "cal-link.csv", "--log", "log.txt", "--export-csv", "./", "fs1.txt"},
         "quorvex: --export-csv ./: not exported: ./fs1.csv is the calibration table of this run "
         "(an export of fs1.txt is named so)"},
        {{"--calibration", "fs2.txt.tab", "--log", "log.txt", "--export-tab", ".", "fs1.txt",
          "fs2.txt"},
         "quorvex: --export-tab .: not exported: ./fs2.txt.tab is the calibration table of this "
         "run (an export of fs2.txt is named so)"},
        {{"--calibration", "fs1-histogram.png", "--log", "log.txt", "--plot", ".", "fs1.txt"},
         "quorvex: --plot .: not drawn: ./fs1-histogram.png is the calibration table of this run "
         "(a picture may be named so)"},
    };
    const std::string calibration = "file,spring constant (N/m),sensitivity (m/V)\nfs*.txt,0.1,\n";
    const char* tables[] = {"fs1.csv", "fs2.txt.tab", "fs1-histogram.png"};
    for (const Case& c : cases) {
        std::string command;
        for (const std::string& arg : c.args) command += arg + ' ';
        SCOPED_TRACE(command);
        TempDir dir;
        testsupport::CopyExampleSeries(Examples, dir.Path());
        WriteWholeFile(dir.File("afmlog.txt"), ReadWholeFile(Examples + "/fs3.txt"));
        ASSERT_EQ(::symlink("fs2.txt", dir.File("link.txt").c_str()), 0);
        ASSERT_EQ(::mkdir(dir.File("folder").c_str(), 0755), 0);
        for (const char* table : tables) WriteWholeFile(dir.File(table), calibration);
        ASSERT_EQ(::symlink("fs1.csv", dir.File("cal-link.csv").c_str()), 0);
        ProgramRun run = RunProgram(Quorvex, With({"--batch"}, c.args), "", dir.Path());
        EXPECT_EQ(run.ExitStatus, 1);
        std::string message = c.message;
        for (std::size_t at; (at = message.find("DIR")) != std::string::npos;)
            message.replace(at, 3, RealPath(dir.Path()));
        EXPECT_EQ(run.Stderr, message + "\n");
        for (const char* name : {"fs1.txt", "fs2.txt", "fs3.txt"})
            EXPECT_EQ(ReadWholeFile(dir.File(name)), ReadWholeFile(Examples + "/" + name));
        EXPECT_EQ(ReadWholeFile(dir.File("afmlog.txt")), ReadWholeFile(Examples + "/fs3.txt"));
        for (const char* table : tables) EXPECT_EQ(ReadWholeFile(dir.File(table)), calibration);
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
        EXPECT_EQ(closed.Stderr,
                  "quorvex: cannot write to standard output (Bad file descriptor)\n");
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

// A .tab curve of the given counts with a spring constant of 0.05 N/m, as DIR/NAME.
void WriteCalibratedTab(const TempDir& dir, const std::string& name, int approach, int retract) {
    WriteWholeFile(dir.File(name), TabCurve("\"spring constant\": 0.05", approach, retract));
}

// A JPK force map of columns x rows generated curves, as DIR/map.jpk-force-map.
void WriteMap(const TempDir& dir, int columns, int rows) {
    std::string error;
    ASSERT_TRUE(quorvex::testjpk::WriteZip(quorvex::testjpk::MakeMap(columns, rows),
                                           dir.File("map.jpk-force-map"), true, error))
        << error;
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

// A spring constant on the command line that cannot be is refused, and one that single
// precision cannot hold is out of range, not "not a number".
TEST(BatchFaults, SpringConstantsOutOfRangeAreSaidSo) {
    struct Case {
        std::string value, problem;
    };
    const std::string range =
        "is out of range (a spring constant is from 1.17549e-38 to 3.40282e+38 N/m, as single "
        "precision holds it)";
    for (const Case& c : std::vector<Case>{{"1e308", range},
                                           {"1e39", range},
                                           {"1e-60", range},
                                           {"1e-300", range},
                                           {"1e-400", range},
                                           {"-1e39", "is not a positive number"},
                                           {"-0.06", "is not a positive number"},
                                           {"0", "is not a positive number"},
                                           {"-0", "is not a positive number"},
                                           {"0x10", "is not a decimal number"},
                                           {"inf", "is not a decimal number"},
                                           {"nan", "is not a decimal number"},
                                           {" 0.06", "is not a decimal number"},
                                           {"0.06 N/m", "is not a decimal number"},
                                           {"k", "is not a decimal number"}}) {
        ProgramRun run = RunProgram(Quorvex, {"--batch", "--spring", c.value, "x.txt"}, "");
        EXPECT_EQ(run.ExitStatus, 2);
        EXPECT_EQ(run.Stderr, "quorvex: --spring: \"" + c.value + "\" " + c.problem +
                                  "\nTry 'quorvex --help'.\n");
    }
}

// The calibration table is read from a regular file of at most 64 MiB: a device, a pipe or a
// folder is refused with what it is, never read until it ends; nothing is logged.
TEST(BatchFaults, TheCalibrationTableIsARegularFileOfBoundedSize) {
    TempDir dir;
    WriteWholeFile(dir.File("k.tab"), TabCurve("\"spring constant\": 0.1", 20, 40));
    ASSERT_EQ(::mkfifo(dir.File("pipe.csv").c_str(), 0600), 0);
    ASSERT_EQ(::mkdir(dir.File("folder.csv").c_str(), 0700), 0);
    // A file one byte beyond the bound (sparse: it takes no room on the disk).
    WriteWholeFile(dir.File("large.csv"), "file,spring constant (N/m),sensitivity (m/V)\n");
    ASSERT_EQ(::truncate(dir.File("large.csv").c_str(), (off_t{64} << 20) + 1), 0);
    const std::string notRegular = "is not a regular file (a device, a pipe or a socket): the "
                                   "calibration table is read from a CSV file";
    struct Case {
        std::string Table, Problem;
    };
    for (const Case& c : std::vector<Case>{
             {"/dev/zero", notRegular},
             {"pipe.csv", notRegular},
             {"folder.csv", "is a folder: the calibration table is a CSV file"},
             {"large.csv", "is larger than the 64 MiB a calibration table may hold"},
             {"missing.csv", "cannot be read (No such file or directory)"},
         }) {
        const ProgramRun run =
            RunProgram(Quorvex, {"--batch", "--log", "log.txt", "--calibration", c.Table, "k.tab"},
                       "", dir.Path(), {"LC_ALL=C"});
        EXPECT_EQ(run.ExitStatus, 1) << c.Table;
        EXPECT_EQ(run.Stderr, "quorvex: --calibration " + c.Table + ": " + c.Problem + "\n");
        EXPECT_FALSE(Exists(dir.File("log.txt"))) << c.Table;
    }
    // At the bound it is read: a row, then empty lines up to 64 MiB.
    std::string table = "file,spring constant (N/m),sensitivity (m/V)\nk.tab,0.2,\n";
    table.resize(std::size_t{64} << 20, '\n');
    WriteWholeFile(dir.File("large.csv"), table);
    const ProgramRun bound =
        RunProgram(Quorvex, {"--batch", "--log", "log.txt", "--calibration", "large.csv", "k.tab"},
                   "", dir.Path());
    EXPECT_EQ(bound.ExitStatus, 0) << bound.Stderr;
    const std::vector<std::string> lines =
        testsupport::Split(ReadWholeFile(dir.File("log.txt")), "\r\n");
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(testsupport::Split(lines[2], ",")[3], "0.2");
}

// A file's own spring constant that no analysis can use refuses the curve with that reason,
// unless --spring gives one in its place; never a silent default.
TEST(BatchFaults, AFilesUnusableSpringConstantRefusesTheCurveUnlessOneIsGiven) {
    TempDir dir;
    for (const char* k : {"-1", "0", "1e+300"}) {
        SCOPED_TRACE(k);
        WriteWholeFile(dir.File("k.tab"),
                       TabCurve("\"spring constant\": " + std::string(k), 20, 40));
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
    EXPECT_EQ(quorvex::FormatLogLine(quorvex::fits::Finish(curve, result, 0.06f), "f.txt"),
              "0,0,0,0.06,f.txt,3\r\n");
    const quorvex::output::ResultsRow row =
        quorvex::output::MakeResultsRow(quorvex::fits::Finish(curve, result, 0.06f), "f.txt");
    ASSERT_TRUE(row.ForceAdhesion && row.StepWidth);
    EXPECT_EQ(quorvex::output::FormatNumber(*row.ForceAdhesion), "0");
    EXPECT_EQ(quorvex::output::FormatNumber(*row.StepWidth), "0");
}

// The memory budget's rule: curves are admitted while their charges fit into what is left, a
// curve larger than the whole budget only when nothing else is in flight.
TEST(MemoryBudget, AdmitsBySizeAndABigCurveAlone) {
    using quorvex::MemoryBudget;
    MemoryBudget budget(1000);
    struct Step {
        char what; // 'a' TryAcquire, 'r' Release
        std::uint64_t bytes;
        bool admitted; // for 'a'
        std::uint64_t inFlight;
    };
    for (const Step& s : std::vector<Step>{{'a', 600, true, 600},
                                           {'a', 600, false, 600},
                                           {'a', 400, true, 1000},
                                           {'a', 1, false, 1000},
                                           {'r', 600, true, 400},
                                           {'r', 400, true, 0},
                                           {'a', 5000, true, 5000}, // alone: nothing in flight
                                           {'a', 1, false, 5000},
                                           {'r', 5000, true, 0},
                                           {'a', 1, true, 1}}) {
        SCOPED_TRACE(std::string(1, s.what) + std::to_string(s.bytes));
        if (s.what == 'a') {
            EXPECT_EQ(budget.TryAcquire(s.bytes), s.admitted);
        } else {
            budget.Release(s.bytes);
        }
        EXPECT_EQ(budget.InFlight(), s.inFlight);
    }
    // A waiting Acquire goes on once enough is released.
    budget.Release(1);
    budget.TryAcquire(900);
    std::atomic<bool> admitted{false};
    std::thread waiter([&] {
        budget.Acquire(500);
        admitted = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(admitted);
    budget.Release(900);
    waiter.join();
    EXPECT_TRUE(admitted);
    EXPECT_EQ(budget.InFlight(), 500u);
    // The charge of a curve by its points, and of one whose size is not known.
    EXPECT_EQ(MemoryBudget::CostOf(1000), 1000 * MemoryBudget::BytesPerPoint);
    EXPECT_EQ(MemoryBudget::CostOf(std::nullopt),
              MemoryBudget::UnknownPoints * MemoryBudget::BytesPerPoint);
}

#ifndef QUORVEX_SANITIZED
// The sanitizers reserve terabytes of address space: no address-space limit can be set for the
// tests below in that build.

// The budget follows the process's own address-space limit.
TEST(MemoryBudget, FollowsTheAddressSpaceLimit) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        long pages = 0;
        FILE* statm = std::fopen("/proc/self/statm", "r");
        if (statm == nullptr || std::fscanf(statm, "%ld", &pages) != 1) _exit(3);
        std::fclose(statm);
        const rlim_t mapped = static_cast<rlim_t>(pages) * ::sysconf(_SC_PAGESIZE);
        rlimit limit{};
        ::getrlimit(RLIMIT_AS, &limit);
        limit.rlim_cur = mapped + (rlim_t{200} << 20); // 200 MiB more than is mapped
        if (::setrlimit(RLIMIT_AS, &limit) != 0) _exit(4);
        const std::uint64_t budget = quorvex::MemoryBudget::FromSystem();
        // Half of what is left, give or take what the check itself maps.
        _exit(budget > (std::uint64_t{90} << 20) && budget <= (std::uint64_t{100} << 20) ? 0 : 5);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Under an address-space limit a curve too large to be held is refused with its name and point
// count; the files before and after it are analysed, logged and tabled in order, for any number
// of workers, and no exception ends the run.
TEST(BatchFaults, ACurveTooLargeForTheMemoryIsRefusedAndTheRunGoesOn) {
    TempDir dir;
    WriteCalibratedTab(dir, "a.tab", 20, 40);
    WriteCalibratedTab(dir, "c.tab", 30, 50);
    {
        // Three million points: far more than the limit below can hold, with every worker.
        constexpr int Points = 3000000;
        std::string text = "# BEGIN METADATA\n# {\"imaging mode\": \"force-distance\"}\n"
                           "# END METADATA\n# force\theight (piezo)\tsegment\n";
        text.reserve(text.size() + Points * 24);
        char row[64];
        for (int i = 0; i < Points; ++i) {
            const int segment = i < Points / 2 ? 0 : 1;
            const int n = std::snprintf(row, sizeof row, "%de-12\t%de-12\t%d\n", i % 1000 - 500,
                                        i % 100000, segment);
            text.append(row, static_cast<std::size_t>(n));
        }
        WriteWholeFile(dir.File("big.tab"), text);
    }
    for (const char* jobs : {"1", "4", "16"}) {
        SCOPED_TRACE(jobs);
        ::unlink(dir.File("log.txt").c_str());
        ProgramRun run =
            Shell(std::string("ulimit -v 200000 && exec \"$Q\" --batch --jobs ") + jobs +
                      " --log log.txt --table t.csv --export-tab out a.tab big.tab "
                      "c.tab",
                  dir.Path());
        EXPECT_EQ(run.Signal, 0);
        EXPECT_EQ(run.ExitStatus, 1);
        EXPECT_EQ(run.Stderr, "quorvex: big.tab: not enough memory for 3000000 points\n");
        const std::vector<std::string> lines =
            testsupport::Split(ReadWholeFile(dir.File("log.txt")), "\r\n");
        ASSERT_EQ(lines.size(), 4u);
        EXPECT_NE(lines[2].find("/a.tab,40"), std::string::npos) << lines[2];
        EXPECT_NE(lines[3].find("/c.tab,50"), std::string::npos) << lines[3];
        const auto rows = TableRows(dir.File("t.csv"));
        ASSERT_EQ(rows.size(), 3u);
        EXPECT_EQ(rows[1][0], RealPath(dir.Path()) + "/a.tab");
        EXPECT_EQ(rows[2][0], RealPath(dir.Path()) + "/c.tab");
        EXPECT_TRUE(Exists(dir.File("out/c.tab.tab")));
        EXPECT_FALSE(Exists(dir.File("out/big.tab.tab")));
    }
}
#endif

// A file name that is not UTF-8 is written into the table with its bytes escaped, so the row
// still names the file; the legacy log keeps the raw bytes.
TEST(BatchFaults, AFileNameThatIsNotUtf8CanBeRecoveredFromTheTable) {
    TempDir dir;
    const std::string name = "a\xFF\\b\xC5.txt";
    WriteWholeFile(dir.File(name), ReadWholeFile(Examples + "/fs1.txt"));
    ProgramRun run = RunProgram(Quorvex, {"--batch", "--log", "log.txt", "--table", "t.csv", name},
                                "", dir.Path());
    ASSERT_EQ(run.ExitStatus, 0) << run.Stderr;
    const auto rows = TableRows(dir.File("t.csv"));
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1][0], RealPath(dir.Path()) + "/a\\xFF\\\\b\\xC5.txt");
    EXPECT_NE(ReadWholeFile(dir.File("log.txt")).find("/" + name + ",200\r\n"), std::string::npos);
}

// The pipeline's admission by size, for any number of workers: curves whose reader cannot tell
// their size are admitted as unknown and charged by what they hold once read, so that a big one
// waits for those before it to be committed and never shares the budget with another big one.
TEST(CurvePipeline, CurvesReadWithoutAKnownSizeAreChargedByWhatTheyHold) {
    using quorvex::CurvePipeline;
    using quorvex::MemoryBudget;
    struct Work {
        std::uint64_t Points = 0;
    };
    for (std::size_t workers : {1u, 4u}) {
        SCOPED_TRACE(workers);
        std::atomic<std::uint64_t> inFlight{0}, most{0};
        std::vector<std::uint64_t> committed;
        // Room for one big curve of 1,000,000 points, or many small ones.
        const std::uint64_t budget = MemoryBudget::CostOf(1'500'000);
        CurvePipeline<Work> pipeline(
            workers,
            {[](quorvex::CurveFile&, std::size_t, std::size_t, Work&) {},
             [&](Work&) { std::this_thread::sleep_for(std::chrono::milliseconds(2)); },
             [&](Work& w) {
                 committed.push_back(w.Points);
                 inFlight -= w.Points;
             },
             {},
             {}},
            budget);
        const std::vector<std::uint64_t> sizes = {1'000'000, 10, 1'000'000, 1'000'000,
                                                  10,        10, 1'000'000};
        for (std::uint64_t points : sizes) {
            std::uint64_t charge = pipeline.Admit(std::nullopt);
            // The curve is read here: its points are held from now on.
            inFlight += points;
            most = std::max<std::uint64_t>(most, inFlight);
            charge = pipeline.Recharge(charge, points);
            pipeline.AddItem(Work{points}, true, charge);
        }
        pipeline.Finish();
        EXPECT_EQ(committed, sizes);
        // At most one big curve held beside the one just read.
        EXPECT_LE(most.load(), 2'000'000u + 100u);
    }
}

namespace {

// A tree of control group files under a temporary folder standing for "/".
struct CgroupCase {
    std::string name;
    std::string processGroups, mountInfo;
    std::vector<std::pair<std::string, std::string>> files; // path under the root, content
    std::uint64_t room;
};

constexpr std::uint64_t NoLimit = std::numeric_limits<std::uint64_t>::max();
const std::string V2Mount = "30 20 0:26 / /sys/fs/cgroup rw,nosuid - cgroup2 cgroup2 rw\n";
const std::string HybridMounts =
    "36 27 0:32 / /sys/fs/cgroup rw,relatime - tmpfs tmpfs rw,mode=755\n"
    "37 36 0:33 / /sys/fs/cgroup/cpu,cpuacct rw,relatime - cgroup cgroup rw,cpu,cpuacct\n"
    "40 36 0:36 / /sys/fs/cgroup/memory rw,relatime - cgroup cgroup rw,memory\n"
    "46 36 0:42 / /sys/fs/cgroup/unified rw,relatime - cgroup2 cgroup2 rw\n";
const std::string V1None = "9223372036854771712";

} // namespace

// The room under the memory limits is the least over the process's own group and every group
// above it, in either version of the hierarchy, wherever the mount table puts them; a level
// without a limit, or without its files, bounds nothing.
TEST(MemoryBudget, TheRoomIsTheLeastLeftByTheProcessGroupAndItsAncestors) {
    const std::vector<CgroupCase> cases = {
        {"v2: the group's own limit, smaller than its parent's",
         "0::/job/step\n",
         V2Mount,
         {{"/sys/fs/cgroup/job/memory.max", "1000000\n"},
          {"/sys/fs/cgroup/job/memory.current", "200000\n"},
          {"/sys/fs/cgroup/job/step/memory.max", "500000\n"},
          {"/sys/fs/cgroup/job/step/memory.current", "100000\n"}},
         400000},
        {"v2: the parent's room, smaller than the group's",
         "0::/job/step\n",
         V2Mount,
         {{"/sys/fs/cgroup/job/memory.max", "300000\n"},
          {"/sys/fs/cgroup/job/memory.current", "200000\n"},
          {"/sys/fs/cgroup/job/step/memory.max", "5000000\n"},
          {"/sys/fs/cgroup/job/step/memory.current", "100000\n"}},
         100000},
        {"v2: max at every level",
         "0::/job/step\n",
         V2Mount,
         {{"/sys/fs/cgroup/job/memory.max", "max\n"},
          {"/sys/fs/cgroup/job/memory.current", "200000\n"},
          {"/sys/fs/cgroup/job/step/memory.max", "max\n"},
          {"/sys/fs/cgroup/job/step/memory.current", "100000\n"}},
         NoLimit},
        {"v2: usage past the limit leaves nothing",
         "0::/job\n",
         V2Mount,
         {{"/sys/fs/cgroup/job/memory.max", "1000\n"},
          {"/sys/fs/cgroup/job/memory.current", "4096\n"}},
         0},
        {"v2: no usage file: the limit itself",
         "0::/job\n",
         V2Mount,
         {{"/sys/fs/cgroup/job/memory.max", "700000\n"}},
         700000},
        {"v2: no files at all", "0::/job/step\n", V2Mount, {}, NoLimit},
        {"v1: the limit of the group named in the memory line, below an unlimited root",
         "4:memory:/process_api/f4c6\n3:cpu,cpuacct:/\n0::/\n",
         HybridMounts,
         {{"/sys/fs/cgroup/memory/memory.limit_in_bytes", V1None},
          {"/sys/fs/cgroup/memory/memory.usage_in_bytes", "4000000000"},
          {"/sys/fs/cgroup/memory/process_api/memory.limit_in_bytes", V1None},
          {"/sys/fs/cgroup/memory/process_api/f4c6/memory.limit_in_bytes", "600000000\n"},
          {"/sys/fs/cgroup/memory/process_api/f4c6/memory.usage_in_bytes", "100000000\n"}},
         500000000},
        {"v1: a parent's limit",
         "4:memory:/process_api/f4c6\n0::/\n",
         HybridMounts,
         {{"/sys/fs/cgroup/memory/process_api/memory.limit_in_bytes", "300000000\n"},
          {"/sys/fs/cgroup/memory/process_api/memory.usage_in_bytes", "250000000\n"},
          {"/sys/fs/cgroup/memory/process_api/f4c6/memory.limit_in_bytes", V1None},
          {"/sys/fs/cgroup/memory/process_api/f4c6/memory.usage_in_bytes", "100000000\n"}},
         50000000},
        {"v1: unlimited everywhere",
         "4:memory:/a\n",
         HybridMounts,
         {{"/sys/fs/cgroup/memory/memory.limit_in_bytes", V1None},
          {"/sys/fs/cgroup/memory/a/memory.limit_in_bytes", V1None},
          {"/sys/fs/cgroup/memory/a/memory.usage_in_bytes", "100"}},
         NoLimit},
        {"v1 and v2 side by side: the lesser",
         "4:memory:/a\n0::/b\n",
         HybridMounts,
         {{"/sys/fs/cgroup/memory/a/memory.limit_in_bytes", "900000\n"},
          {"/sys/fs/cgroup/memory/a/memory.usage_in_bytes", "100000\n"},
          {"/sys/fs/cgroup/unified/b/memory.max", "600000\n"},
          {"/sys/fs/cgroup/unified/b/memory.current", "100000\n"}},
         500000},
        {"v1: no mount table: the usual layout",
         "4:memory:/a\n",
         "",
         {{"/sys/fs/cgroup/memory/a/memory.limit_in_bytes", "900000\n"},
          {"/sys/fs/cgroup/memory/a/memory.usage_in_bytes", "100000\n"}},
         800000},
        {"v1: a container's mount of its own group",
         "4:memory:/docker/c0ffee\n",
         "50 40 0:36 /docker/c0ffee /sys/fs/cgroup/memory ro - cgroup cgroup rw,memory\n",
         {{"/sys/fs/cgroup/memory/memory.limit_in_bytes", "2000000\n"},
          {"/sys/fs/cgroup/memory/memory.usage_in_bytes", "500000\n"}},
         1500000},
        {"v1: a mount point with a blank",
         "4:memory:/a\n",
         "40 36 0:36 / /srv/cg\\040mem rw - cgroup cgroup rw,memory\n",
         {{"/srv/cg mem/a/memory.limit_in_bytes", "900000\n"},
          {"/srv/cg mem/a/memory.usage_in_bytes", "1\n"}},
         899999},
        {"no groups", "", HybridMounts, {}, NoLimit},
    };
    for (const CgroupCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir root;
        for (const auto& [path, content] : c.files) {
            std::filesystem::create_directories(
                std::filesystem::path(root.Path() + path).parent_path());
            WriteWholeFile(root.Path() + path, content);
        }
        EXPECT_EQ(quorvex::CgroupRoom({c.processGroups, c.mountInfo, root.Path()}), c.room);
    }
}

namespace {

// The batch mode run in this process, as the program runs it.
struct InProcessRun {
    int Status = -1;
    std::string Stdout, Stderr;
};

InProcessRun RunInProcess(const std::vector<std::string>& args, const quorvex::BatchHooks& hooks) {
    std::ostringstream out, err;
    InProcessRun run;
    run.Status = quorvex::RunBatch(With({"--batch"}, args), out, err, false, hooks);
    run.Stdout = out.str();
    run.Stderr = err.str();
    return run;
}

// The files of the log's result lines (after its header), by their names in the folder.
std::vector<std::string> LoggedFiles(const std::string& log, const std::string& folder) {
    std::vector<std::string> files;
    const std::string prefix = RealPath(folder) + "/";
    for (const std::string& line : testsupport::Split(ReadWholeFile(log), "\r\n")) {
        const std::size_t start = line.find(prefix), end = line.rfind(',');
        if (start != std::string::npos && end != std::string::npos && end > start)
            files.push_back(line.substr(start + prefix.size(), end - start - prefix.size()));
    }
    return files;
}

} // namespace

// A curve whose charge passes the room the memory limits leave is refused before it is read
// (past such a limit the kernel would end the process instead of failing an allocation), with
// the points its reader announced; the curves around it, in files read in order and in a map
// read by the workers, are analysed, logged and tabled in order.
TEST(BatchFaults, ACurvePastTheRoomOfTheMemoryLimitsIsRefusedUnread) {
    TempDir dir;
    WriteCalibratedTab(dir, "a.tab", 20, 40);
    WriteCalibratedTab(dir, "big.tab", 1000, 1000);
    WriteCalibratedTab(dir, "c.tab", 30, 50);
    WriteMap(dir, 3, 1);
    if (HasFatalFailure()) return;
    using quorvex::MemoryBudget;
    for (const char* jobs : {"1", "4"}) {
        SCOPED_TRACE(jobs);
        // By size: room for 1,000 points, and big.tab announces 2,000.
        ::unlink(dir.File("log.txt").c_str());
        quorvex::BatchHooks hooks;
        hooks.MemoryBudget = [] { return MemoryBudget::CostOf(100); };
        hooks.MemoryRoom = [] { return MemoryBudget::CostOf(1000); };
        InProcessRun run = RunInProcess({"--jobs", jobs, "--log", dir.File("log.txt"), "--table",
                                         dir.File("t.csv"), dir.File("a.tab"), dir.File("big.tab"),
                                         dir.File("c.tab")},
                                        hooks);
        EXPECT_EQ(run.Status, 1);
        EXPECT_EQ(run.Stderr,
                  "quorvex: " + dir.File("big.tab") + ": not enough memory for 2000 points\n");
        EXPECT_EQ(LoggedFiles(dir.File("log.txt"), dir.Path()),
                  (std::vector<std::string>{"a.tab", "c.tab"}));
        const auto rows = TableRows(dir.File("t.csv"));
        ASSERT_EQ(rows.size(), 3u);
        EXPECT_EQ(rows[2][0], RealPath(dir.Path()) + "/c.tab");

        // The room shrinks while the map's second curve is considered: that curve alone is left
        // out, its neighbours are read by the workers and committed around it.
        ::unlink(dir.File("log.txt").c_str());
        auto asked = std::make_shared<int>(0);
        hooks.MemoryBudget = [] { return std::uint64_t{1}; };
        hooks.MemoryRoom = [asked] { return ++*asked == 3 ? std::uint64_t{0} : NoLimit; };
        run = RunInProcess({"--jobs", jobs, "--log", dir.File("log.txt"), dir.File("a.tab"),
                            dir.File("map.jpk-force-map"), dir.File("c.tab")},
                           hooks);
        EXPECT_EQ(run.Status, 1);
        EXPECT_EQ(run.Stderr.rfind("quorvex: " + dir.File("map.jpk-force-map") +
                                       "#1: not enough memory for ",
                                   0),
                  0u)
            << run.Stderr;
        EXPECT_EQ(run.Stderr.find('\n'), run.Stderr.size() - 1) << run.Stderr;
        EXPECT_EQ(*asked, 5);
        EXPECT_EQ(LoggedFiles(dir.File("log.txt"), dir.Path()),
                  (std::vector<std::string>{"a.tab", "map.jpk-force-map#0", "map.jpk-force-map#2",
                                            "c.tab"}));
    }
}

// A stop asked for while the run commits its curves (the program's handlers of SIGINT and
// SIGTERM ask for it so): no further curve is taken, the curves committed are in the log in
// order and the run says how many; the table and the summary are not written and an existing
// table keeps its content; the status is 128 + the signal. With workers, the curves they had
// begun are still committed in order.
TEST(BatchFaults, AStopAskedForMidRunKeepsTheCommittedCurvesAndSaysSo) {
    TempDir dir;
    WriteCalibratedTab(dir, "a.tab", 20, 40);
    WriteCalibratedTab(dir, "b.tab", 25, 45);
    WriteCalibratedTab(dir, "c.tab", 30, 50);
    WriteMap(dir, 3, 2);
    if (HasFatalFailure()) return;
    const std::vector<std::string> everyCurve = {"a.tab",
                                                 "b.tab",
                                                 "map.jpk-force-map#0",
                                                 "map.jpk-force-map#1",
                                                 "map.jpk-force-map#2",
                                                 "map.jpk-force-map#3",
                                                 "map.jpk-force-map#4",
                                                 "map.jpk-force-map#5",
                                                 "c.tab"};
    struct Case {
        std::string jobs;
        int signal;
        std::size_t at; // the curves committed when the stop is asked for
        std::vector<std::string> options;
        std::string tail; // of the message, after "the log holds them"
    };
    const std::vector<Case> cases = {
        {"1", SIGINT, 2, {"--table", "t.csv"}, "; the table was not written"},
        {"1",
         SIGTERM,
         4,
         {"--table", "t.csv", "--summary"},
         "; the table was not written; the summary was not printed"},
        {"1", SIGINT, 1, {}, ""},
        {"4", SIGTERM, 3, {"--table", "t.csv"}, "; the table was not written"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.jobs + " " + std::to_string(c.at));
        // The log holds a line of an earlier run; the table is an earlier run's too.
        ::unlink(dir.File("log.txt").c_str());
        ASSERT_EQ(quorvex::AppendLogLine(dir.File("log.txt"), "earlier\r\n").Ok, true);
        const std::string earlierLog = ReadWholeFile(dir.File("log.txt"));
        WriteWholeFile(dir.File("t.csv"), "earlier table\n");
        quorvex::BatchHooks hooks;
        hooks.CurveCommitted = [&c](std::size_t curves) {
            if (curves == c.at) quorvex::batch::RequestStop(c.signal);
        };
        std::vector<std::string> args = {"--jobs", c.jobs, "--log", dir.File("log.txt")};
        for (const std::string& option : c.options)
            args.push_back(option == "t.csv" ? dir.File(option) : option);
        for (const char* name : {"a.tab", "b.tab", "map.jpk-force-map", "c.tab"})
            args.push_back(dir.File(name));
        const InProcessRun run = RunInProcess(args, hooks);
        EXPECT_EQ(run.Status, 128 + c.signal);
        EXPECT_EQ(run.Stdout, "");
        EXPECT_EQ(ReadWholeFile(dir.File("t.csv")), "earlier table\n");
        const std::string log = ReadWholeFile(dir.File("log.txt"));
        EXPECT_EQ(log.rfind(earlierLog, 0), 0u);
        const std::vector<std::string> logged = LoggedFiles(dir.File("log.txt"), dir.Path());
        // One worker: exactly the curves before the stop. More: those the workers had begun
        // too, in order.
        if (c.jobs == "1") {
            EXPECT_EQ(logged.size(), c.at);
        } else {
            EXPECT_GE(logged.size(), c.at);
        }
        ASSERT_LE(logged.size(), everyCurve.size());
        EXPECT_EQ(logged, std::vector<std::string>(everyCurve.begin(),
                                                   everyCurve.begin() +
                                                       static_cast<std::ptrdiff_t>(logged.size())));
        // The last message (a curve of the map may say its fit failed before).
        const std::string told =
            "\nquorvex: interrupted after " + std::to_string(logged.size()) +
            (logged.size() == 1 ? " curve: the log holds it" : " curves: the log holds them") +
            c.tail + "\n";
        EXPECT_TRUE(("\n" + run.Stderr).ends_with(told)) << run.Stderr;
    }
}

// The program itself, stopped by a real SIGINT or SIGTERM: the curves committed before the signal
// are in the log, the table keeps its earlier content, the run says so and exits 130 or 143. The
// run is held inside the read of its third file, an HDF5 file whose reader (a stand-in beside a
// copy of quorvex) waits until the test lets it go; the test signals once the log holds the two
// curves before it, and only then lets the reader go. Whether the signal comes before the run
// starts the reader or while it waits, the third file's curve is never committed.
TEST(BatchFaults, SigintAndSigtermStopTheProgramWithItsCommittedCurvesLogged) {
    for (int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        TempDir dir;
        const std::string bin = dir.File("bin");
        std::filesystem::create_directory(bin);
        const std::string program = bin + "/quorvex";
        std::filesystem::copy_file(Quorvex, program);
        std::filesystem::copy_file(std::string(QUORVEX_HDF5_READER_DOUBLES) + "/blocking",
                                   bin + "/quorvex-hdf5-reader");
        std::filesystem::permissions(program, std::filesystem::perms::owner_all);
        std::filesystem::permissions(bin + "/quorvex-hdf5-reader",
                                     std::filesystem::perms::owner_all);
        WriteCalibratedTab(dir, "a.tab", 20, 40);
        WriteCalibratedTab(dir, "b.tab", 25, 45);
        WriteCalibratedTab(dir, "c.tab", 30, 50);
        std::filesystem::copy_file(std::string(QUORVEX_SAMPLES_DIR) +
                                       "/fmt-hdf5-fd_version_0.13.3.h5",
                                   dir.File("held.h5"));
        WriteWholeFile(dir.File("t.csv"), "earlier table\n");
        // The reader waits until this fifo has a writer.
        ASSERT_EQ(::mkfifo(dir.File("held.h5.release").c_str(), 0600), 0);
        const int watch = ::inotify_init1(IN_CLOEXEC);
        ASSERT_GE(watch, 0);
        ASSERT_GE(::inotify_add_watch(watch, dir.Path().c_str(),
                                      IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE),
                  0);
        int errPipe[2];
        ASSERT_EQ(::pipe2(errPipe, O_CLOEXEC), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::setsid();
            ::dup2(errPipe[1], 2);
            const int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, 0);
            ::dup2(null, 1);
            if (::chdir(dir.Path().c_str()) != 0) _exit(126);
            const char* argv[] = {program.c_str(), "--batch", "--jobs", "1",     "--log",
                                  "log.txt",       "--table", "t.csv",  "a.tab", "b.tab",
                                  "held.h5",       "c.tab",   nullptr};
            ::execv(program.c_str(), const_cast<char* const*>(argv));
            _exit(127);
        }
        ::close(errPipe[1]);
        // Waits, on the log's changes, until it holds the two curves; the program's standard
        // error ending first means it ended before.
        std::string err;
        bool ended = false;
        while (LoggedFiles(dir.File("log.txt"), dir.Path()).size() < 2 && !ended) {
            pollfd fds[2] = {{watch, POLLIN, 0}, {errPipe[0], POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) continue;
            char buffer[4096];
            if (fds[0].revents & POLLIN) (void)::read(watch, buffer, sizeof buffer);
            if (fds[1].revents & (POLLIN | POLLHUP)) {
                const ssize_t n = ::read(errPipe[0], buffer, sizeof buffer);
                if (n <= 0)
                    ended = true;
                else
                    err.append(buffer, static_cast<std::size_t>(n));
            }
        }
        ASSERT_FALSE(ended) << err;
        ASSERT_EQ(::kill(child, signal), 0);
        // Now the reader may go on, whenever it starts: a fifo opened for reading and writing
        // does not wait, and is a writer for the reader's open.
        const int release = ::open(dir.File("held.h5.release").c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(release, 0);
        char buffer[4096];
        for (ssize_t n; (n = ::read(errPipe[0], buffer, sizeof buffer)) > 0;)
            err.append(buffer, static_cast<std::size_t>(n));
        ::close(errPipe[0]);
        ::close(watch);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ::close(release);
        ASSERT_TRUE(WIFEXITED(status)) << "signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), 128 + signal);
        EXPECT_EQ(err, "quorvex: interrupted after 2 curves: the log holds them; the table was "
                       "not written\n");
        EXPECT_EQ(LoggedFiles(dir.File("log.txt"), dir.Path()),
                  (std::vector<std::string>{"a.tab", "b.tab"}));
        EXPECT_EQ(ReadWholeFile(dir.File("t.csv")), "earlier table\n");
    }
}
