// The batch mode end to end: the built quorvex program on the example series and on bad input.
#include "RunProgram.h"
#include "TestText.h"
#include "batch/Batch.h"
#include "batch/Options.h"

#include <algorithm>
#include <cctype>
#include <dirent.h>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

using testsupport::CopySeries;
using testsupport::ProgramRun;
using testsupport::ReadWholeFile;
using testsupport::RealPath;
using testsupport::RunProgram;
using testsupport::Split;
using testsupport::TempDir;
using testsupport::With;
using testsupport::WriteWholeFile;

namespace {

const std::string Quorvex = QUORVEX_BINARY;
const std::string Examples = EXAMPLE_CURVES;
const std::string& LogHeader = testsupport::LogHeaderBytes;

std::vector<std::string> SeriesNames() {
    return testsupport::ExampleSeriesNames();
}

} // namespace

TEST(BatchMode, LogsTheSeriesInOrderWithAbsolutePaths) {
    for (const char* method : {"gradient", "simplex", "global"}) {
        SCOPED_TRACE(method);
        TempDir dir;
        const std::string cwd = RealPath(dir.Path());
        std::vector<std::string> names = CopySeries(cwd);
        ProgramRun run = RunProgram(
            Quorvex, With({"--batch", "--method", method, "--log", "results.txt"}, names), "", cwd);
        EXPECT_EQ(run.ExitStatus, 0) << run.Stderr;
        EXPECT_EQ(run.Stderr, "");
        EXPECT_EQ(run.Stdout, "");
        const std::string log = ReadWholeFile(cwd + "/results.txt");
        ASSERT_EQ(log.substr(0, LogHeader.size()), LogHeader);
        std::vector<std::string> lines = Split(log.substr(LogHeader.size()), "\r\n");
        ASSERT_EQ(lines.size(), names.size());
        const int points[] = {200, 256, 230, 210, 240, 256, 220, 250, 256};
        for (std::size_t i = 0; i < lines.size(); ++i) {
            std::vector<std::string> fields = Split(lines[i], ",");
            ASSERT_EQ(fields.size(), 6u) << lines[i];
            EXPECT_EQ(fields[3], "0.06");
            EXPECT_EQ(fields[4], cwd + "/" + names[i]);
            EXPECT_EQ(fields[5], std::to_string(points[i]));
            // A sensible fit: the pull-off force of the simulated curves lies between 2 and 4 nN,
            // the step is a few points wide.
            const double force = std::stod(fields[1]);
            const double width = std::stod(fields[0]);
            EXPECT_GT(force, 2.0) << lines[i];
            EXPECT_LT(force, 4.0) << lines[i];
            EXPECT_GT(width, 0.0) << lines[i];
            EXPECT_LT(width, 60.0) << lines[i];
        }
    }
}

TEST(BatchMode, DefaultsToAfmlogInTheWorkingDirectoryAndTheGivenSpring) {
    TempDir dir;
    const std::string cwd = RealPath(dir.Path());
    CopySeries(cwd);
    ProgramRun first = RunProgram(Quorvex, {"--batch", "fs1.txt"}, "", cwd);
    ASSERT_EQ(first.ExitStatus, 0) << first.Stderr;
    ProgramRun second = RunProgram(Quorvex, {"--batch", "--spring", "0.12", "./fs1.txt"}, "", cwd);
    ASSERT_EQ(second.ExitStatus, 0) << second.Stderr;
    std::vector<std::string> lines = Split(ReadWholeFile(cwd + "/afmlog.txt"), "\r\n");
    ASSERT_EQ(lines.size(), 4u); // the header once, then one line per run
    std::vector<std::string> a = Split(lines[2], ","), b = Split(lines[3], ",");
    EXPECT_EQ(a[4], cwd + "/fs1.txt");
    EXPECT_EQ(b[4], cwd + "/./fs1.txt"); // made absolute, nothing more
    EXPECT_EQ(b[3], "0.12");
    EXPECT_NEAR(std::stod(b[1]), 2 * std::stod(a[1]), 1e-4 * std::stod(a[1]));
}

TEST(BatchMode, BadFilesAreNamedAndTheRunGoesOn) {
    TempDir dir;
    const std::string cwd = RealPath(dir.Path());
    CopySeries(cwd);
    WriteWholeFile(cwd + "/blank.txt", "h\nh\nh\nh\nh\n1 ,2,3\n");
    WriteWholeFile(cwd + "/empty.txt", "");
    WriteWholeFile(cwd + "/zero.IV", std::string("\xBA\0\0\0", 4) + std::string(700, '\0'));
    mkdir((cwd + "/folder.txt").c_str(), 0755);
    ProgramRun run = RunProgram(Quorvex,
                                {"--batch", "--log", "log.txt", "missing.txt", "fs1.txt",
                                 "blank.txt", "folder.txt", "empty.txt", "zero.IV", "fs2.txt"},
                                "", cwd);
    EXPECT_EQ(run.ExitStatus, 1);
    std::vector<std::string> messages = Split(run.Stderr, "\n");
    ASSERT_EQ(messages.size(), 5u) << run.Stderr;
    EXPECT_EQ(messages[0], "quorvex: missing.txt: File open error (No such file or directory)");
    EXPECT_EQ(messages[1].rfind("quorvex: blank.txt: Cannot read file (", 0), 0u) << messages[1];
    EXPECT_NE(messages[1].find("not a number"), std::string::npos);
    EXPECT_EQ(messages[2],
              "quorvex: folder.txt: a folder is not read; give its files, e.g. folder.txt/*");
    EXPECT_EQ(messages[3].rfind("quorvex: empty.txt: Cannot read file (", 0), 0u);
    EXPECT_EQ(messages[4].rfind("quorvex: zero.IV: Cannot read file (", 0), 0u);
    std::vector<std::string> lines = Split(ReadWholeFile(cwd + "/log.txt"), "\r\n");
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_NE(lines[2].find("/fs1.txt,200"), std::string::npos);
    EXPECT_NE(lines[3].find("/fs2.txt,256"), std::string::npos);
}

TEST(BatchMode, AFailedFitIsReportedAndStillLogged) {
    for (const char* method : {"simplex", "global"}) {
        SCOPED_TRACE(method);
        TempDir dir;
        const std::string cwd = RealPath(dir.Path());
        WriteWholeFile(cwd + "/tiny.txt", "h\nh\nh\nh\nh\n0,1,1\n10,0,0\n20,2,2\n");
        ProgramRun run = RunProgram(
            Quorvex, {"--batch", "--method", method, "--log", "log.txt", "tiny.txt"}, "", cwd);
        EXPECT_EQ(run.ExitStatus, 0);
        EXPECT_EQ(run.Stderr, "quorvex: tiny.txt: Incorrect fit.\n");
        std::vector<std::string> lines = Split(ReadWholeFile(cwd + "/log.txt"), "\r\n");
        ASSERT_EQ(lines.size(), 3u);
        EXPECT_NE(lines[2].find("/tiny.txt,3"), std::string::npos);
    }
}

TEST(BatchMode, UsageErrorsAndHelp) {
    TempDir dir;
    const std::string cwd = RealPath(dir.Path());
    CopySeries(cwd);
    const std::vector<std::vector<std::string>> usageErrors = {
        {"--batch"},
        {"--batch", "--method", "fancy", "fs1.txt"},
        {"--batch", "--method"},
        {"--batch", "--spring", "abc", "fs1.txt"},
        {"--batch", "--spring", "0", "fs1.txt"},
        {"--batch", "--spring", "0.06N/m", "fs1.txt"},
        {"--batch", "--spring", "", "fs1.txt"},
        {"--batch", "--spring", "inf", "fs1.txt"},
        {"--batch", "--jobs", "0", "fs1.txt"},
        {"--batch", "--jobs", "two", "fs1.txt"},
        {"--batch", "--jobs=-3", "fs1.txt"},
        {"--batch", "--log", "", "fs1.txt"},
        {"--batch", "--frobnicate", "fs1.txt"},
    };
    for (const auto& args : usageErrors) {
        SCOPED_TRACE(args.back());
        ProgramRun run = RunProgram(Quorvex, args, "", cwd);
        EXPECT_EQ(run.ExitStatus, 2);
        EXPECT_EQ(run.Stdout, "");
        // One line naming the problem and where the usage is, not the usage itself.
        std::vector<std::string> lines = Split(run.Stderr, "\n");
        ASSERT_EQ(lines.size(), 2u) << run.Stderr;
        EXPECT_EQ(lines[0].rfind("quorvex: ", 0), 0u) << run.Stderr;
        EXPECT_EQ(lines[1], "Try 'quorvex --help'.");
    }
    struct stat info {};
    EXPECT_NE(stat((cwd + "/afmlog.txt").c_str(), &info), 0); // nothing was logged

    for (const auto& args :
         std::vector<std::vector<std::string>>{{"--help"}, {"--batch", "--help"}}) {
        ProgramRun help = RunProgram(Quorvex, args, "", cwd);
        EXPECT_EQ(help.ExitStatus, 0);
        EXPECT_EQ(help.Stderr, "");
        EXPECT_NE(help.Stdout.find("Usage: quorvex --batch"), std::string::npos);
        EXPECT_NE(help.Stdout.find("--export-csv DIR"), std::string::npos);
        EXPECT_NE(help.Stdout.find("Exit status"), std::string::npos);
    }
    // After "--" a name that looks like an option is a file.
    WriteWholeFile(cwd + "/--odd.txt", ReadWholeFile(cwd + "/fs1.txt"));
    ProgramRun odd = RunProgram(Quorvex, {"--batch", "--log", "l.txt", "--", "--odd.txt"}, "", cwd);
    EXPECT_EQ(odd.ExitStatus, 0) << odd.Stderr;
}

// The command-line conventions of both modes, each line run in a fresh folder holding the
// example series and a plain file, plain.txt, that no folder can be made in.
TEST(CommandLine, ConventionsOfBothModes) {
    const std::string tryHelp = "Try 'quorvex --help'.\n";
    const std::string noDisplay = "quorvex: there is no display";
    enum Mode { Batch, NoDisplay, Offscreen }; // the windows without a display, or on offscreen
    struct Case {
        Mode Env;
        std::vector<std::string> Args;
        int Status;
        std::string Stdout;
        std::string Stderr;              // exactly, or its start when ending in "..."
        std::vector<std::string> Made;   // files and folders there afterwards
        std::vector<std::string> Absent; // and those not
    };
    const Case cases[] = {
        {NoDisplay, {"--version"}, 0, "quorvex 1.2\n", "", {}, {"afmlog.txt"}},
        {Batch, {"--log", "l.txt", "--version", "fs1.txt"}, 0, "quorvex 1.2\n", "", {}, {"l.txt"}},
        {NoDisplay,
         {"--frobnicate"},
         2,
         "",
         "quorvex: unknown option --frobnicate\n" + tryHelp,
         {},
         {}},
        {Offscreen,
         {"fs1.txt", "--frobnicate"},
         2,
         "",
         "quorvex: unknown option --frobnicate\n" + tryHelp,
         {},
         {}},
        {Offscreen,
         {"--log", "l.txt", "fs1.txt"},
         2,
         "",
         "quorvex: --log is an option of the batch mode (quorvex --batch ... FILE...)\n" + tryHelp,
         {},
         {"l.txt"}},
        // After "--" an option's name is a file's, in the windows too (which then need a display).
        {NoDisplay, {"--", "--frobnicate"}, 1, "", noDisplay + "...", {}, {}},
        {Batch,
         {"--frobnicate", "fs1.txt"},
         2,
         "",
         "quorvex: unknown option --frobnicate\n" + tryHelp,
         {},
         {"afmlog.txt"}},
        {Batch,
         {"--method", "fancy", "fs1.txt"},
         2,
         "",
         "quorvex: --method: \"fancy\" is not one of gradient, simplex, global, well\n" + tryHelp,
         {},
         {"afmlog.txt"}},
        {Batch, {"--help=yes"}, 2, "", "quorvex: --help takes no value\n" + tryHelp, {}, {}},
        {Batch,
         {"--log", "l.txt", "--", "--version", "fs1.txt"},
         1,
         "",
         "quorvex: --version: File open error (No such file or directory)\n",
         {"l.txt"},
         {}},
        {Batch,
         {"--log", "l.txt", "--export-csv", "new/deeper/out", "fs1.txt", "fs2.txt"},
         0,
         "",
         "",
         {"new/deeper/out/fs1.csv", "new/deeper/out/fs2.csv"},
         {}},
        {Batch, {"--export-csv=out/", "fs1.txt"}, 0, "", "", {"out/fs1.csv", "afmlog.txt"}, {}},
        // A folder that cannot be made is told once, and no curve is read.
        {Batch,
         {"--export-csv", "plain.txt/out", "fs1.txt", "fs2.txt", "missing.txt"},
         1,
         "",
         "quorvex: --export-csv plain.txt/out: cannot create the folder (Not a directory)\n",
         {},
         {"afmlog.txt"}},
        {Batch,
         {"--export-csv", "plain.txt", "fs1.txt", "fs2.txt"},
         1,
         "",
         "quorvex: --export-csv plain.txt: not a folder\n",
         {},
         {"afmlog.txt"}},
        {Batch,
         {"--export-csv=", "fs1.txt"},
         2,
         "",
         "quorvex: --export-csv: the folder name is empty\n" + tryHelp,
         {},
         {"afmlog.txt"}},
        // A usage error makes no folder.
        {Batch,
         {"--export-csv", "out", "--jobs", "0", "fs1.txt"},
         2,
         "",
         "quorvex: --jobs: \"0\" is not a whole number from 1 to 1024\n" + tryHelp,
         {},
         {"out", "afmlog.txt"}},
        {Batch,
         {"--export-csv", "out"},
         2,
         "",
         "quorvex: no curve file given\n" + tryHelp,
         {},
         {"out"}},
        // The name of the table or the log forgotten: the option took the curve file. A name
        // that only a curve format gives counts too; a table's or a log's own name does not,
        // nor a file that is no curve.
        {Batch,
         {"--table", "fs1.txt"},
         2,
         "",
         "quorvex: --table took the curve file fs1.txt as its value; give the table's name "
         "before the curve files (--table NAME FILE...)\n" +
             tryHelp,
         {"fs1.txt"},
         {"afmlog.txt"}},
        {Batch,
         {"--log", "fs2.txt"},
         2,
         "",
         "quorvex: --log took the curve file fs2.txt as its value; give the log's name before "
         "the curve files (--log NAME FILE...)\n" +
             tryHelp,
         {},
         {"afmlog.txt"}},
        {Batch,
         {"--table", "x.jpk-force"},
         2,
         "",
         "quorvex: --table took the curve file x.jpk-force as its value; give the table's name "
         "before the curve files (--table NAME FILE...)\n" +
             tryHelp,
         {},
         {"x.jpk-force"}},
        {Batch,
         {"--table", "results.csv"},
         2,
         "",
         "quorvex: no curve file given\n" + tryHelp,
         {},
         {"results.csv"}},
        {Batch, {"--log", "plain.txt"}, 2, "", "quorvex: no curve file given\n" + tryHelp, {}, {}},
    };
    for (const Case& c : cases) {
        std::string line = c.Env == Batch ? "--batch" : c.Env == Offscreen ? "(offscreen)" : "";
        for (const auto& arg : c.Args) line += " " + arg;
        SCOPED_TRACE(line);
        TempDir dir;
        const std::string cwd = RealPath(dir.Path());
        CopySeries(cwd);
        WriteWholeFile(cwd + "/plain.txt", "not a folder");
        // The windows' cases run with no display at all, or on Qt's offscreen platform.
        std::vector<std::string> env = {"DISPLAY=", "WAYLAND_DISPLAY=", "QT_QPA_PLATFORM="};
        if (c.Env == Offscreen) env = {"QT_QPA_PLATFORM=offscreen", "XDG_RUNTIME_DIR=" + cwd};
        ProgramRun run =
            RunProgram(Quorvex, c.Env == Batch ? With({"--batch"}, c.Args) : c.Args, "", cwd, env);
        EXPECT_EQ(run.ExitStatus, c.Status) << run.Stderr;
        EXPECT_EQ(run.Stdout, c.Stdout);
        if (c.Stderr.ends_with("...")) {
            const std::string start = c.Stderr.substr(0, c.Stderr.size() - 3);
            EXPECT_EQ(run.Stderr.substr(0, start.size()), start) << run.Stderr;
        } else {
            EXPECT_EQ(run.Stderr, c.Stderr);
        }
        struct stat info {};
        for (const auto& name : c.Made)
            EXPECT_EQ(stat((cwd + "/" + name).c_str(), &info), 0) << name;
        for (const auto& name : c.Absent)
            EXPECT_NE(stat((cwd + "/" + name).c_str(), &info), 0) << name;
    }
}

TEST(CommandLine, TheWindowsTakeFilesAndRefuseOptions) {
    struct Case {
        std::vector<std::string> Args;
        std::vector<std::string> Files;
        std::string Problem;
    };
    const Case cases[] = {
        {{}, {}, ""},
        {{"fs1.txt", "-", "-x"}, {"fs1.txt", "-", "-x"}, ""},
        {{"--", "--odd.txt", "--"}, {"--odd.txt", "--"}, ""},
        {{"fs1.txt", "--bogus", "--"}, {"fs1.txt"}, "unknown option --bogus"},
        {{"--jobs=2", "fs1.txt"},
         {},
         "--jobs is an option of the batch mode (quorvex --batch ... FILE...)"},
    };
    for (const Case& c : cases) {
        quorvex::WindowArguments parsed = quorvex::ParseWindowArguments(c.Args);
        EXPECT_EQ(parsed.Files, c.Files);
        EXPECT_EQ(parsed.Problem, c.Problem);
    }
}

TEST(BatchMode, OneWorkerAndFourGiveTheSameLogAndMessages) {
    TempDir dir;
    const std::string cwd = RealPath(dir.Path());
    std::vector<std::string> names = CopySeries(cwd);
    WriteWholeFile(cwd + "/bad.txt", "not a curve");
    std::vector<std::string> files;
    for (int round = 0; round < 12; ++round) {
        files.insert(files.end(), names.begin(), names.end());
        files.push_back(round % 3 ? "bad.txt" : "missing.txt");
    }
    ProgramRun one =
        RunProgram(Quorvex, With({"--batch", "--jobs", "1", "--log", "one.txt"}, files), "", cwd);
    ProgramRun four =
        RunProgram(Quorvex, With({"--batch", "--jobs=4", "--log", "four.txt"}, files), "", cwd);
    ProgramRun all = RunProgram(Quorvex, With({"--batch", "--log", "all.txt"}, files), "", cwd);
    EXPECT_EQ(one.ExitStatus, 1);
    EXPECT_EQ(four.ExitStatus, 1);
    EXPECT_EQ(all.ExitStatus, 1);
    const std::string log = ReadWholeFile(cwd + "/one.txt");
    EXPECT_EQ(Split(log, "\r\n").size(), 2 + 12 * names.size());
    EXPECT_EQ(ReadWholeFile(cwd + "/four.txt"), log);
    EXPECT_EQ(ReadWholeFile(cwd + "/all.txt"), log);
    EXPECT_EQ(four.Stderr, one.Stderr);
    EXPECT_EQ(all.Stderr, one.Stderr);
    EXPECT_EQ(one.Stderr.find('\r'), std::string::npos); // no progress line off a terminal
}

TEST(BatchMode, ExportsOneCsvPerCurve) {
    TempDir dir;
    const std::string cwd = RealPath(dir.Path());
    std::vector<std::string> names = CopySeries(cwd);
    mkdir((cwd + "/out").c_str(), 0755);
    ProgramRun run = RunProgram(
        Quorvex, With({"--batch", "--log", "log.txt", "--export-csv", "out"}, names), "", cwd);
    ASSERT_EQ(run.ExitStatus, 0) << run.Stderr;
    for (const auto& name : names) {
        const std::string csvName = name.substr(0, name.rfind('.')) + ".csv";
        const std::string csv = ReadWholeFile(cwd + "/out/" + csvName);
        std::vector<std::string> lines = Split(csv, "\r\n");
        ASSERT_GT(lines.size(), 8u) << csvName;
        EXPECT_EQ(lines[0], "Quorvex data file");
        EXPECT_EQ(lines[1], cwd + "/" + name);
        EXPECT_EQ(lines[2], "s,F app,F retreat,F fit");
        EXPECT_EQ(lines[lines.size() - 5], "Gradient fit");
        EXPECT_EQ(lines[lines.size() - 4], "Spring(N/m),0.06");
        EXPECT_EQ(Split(lines[3], ",").size(), 4u);
    }
    EXPECT_EQ(Split(ReadWholeFile(cwd + "/out/fs1.csv"), "\r\n").size(), 208u);

    ProgramRun simplex = RunProgram(
        Quorvex,
        {"--batch", "--method", "simplex", "--log", "log.txt", "--export-csv", "out/", "fs1.txt"},
        "", cwd);
    ASSERT_EQ(simplex.ExitStatus, 0) << simplex.Stderr;
    std::vector<std::string> lines = Split(ReadWholeFile(cwd + "/out/fs1.csv"), "\r\n");
    ASSERT_EQ(lines.size(), 208u);
    EXPECT_EQ(lines[203], "Simplex fit");
}

TEST(BatchMode, ExportsNeverOverwriteEachOtherOrTheCurves) {
    TempDir dir;
    const std::string cwd = RealPath(dir.Path());
    CopySeries(cwd);
    mkdir((cwd + "/other").c_str(), 0755);
    WriteWholeFile(cwd + "/other/fs1.txt", ReadWholeFile(cwd + "/fs2.txt"));
    const std::string curveAsCsv = ReadWholeFile(cwd + "/fs3.txt");
    WriteWholeFile(cwd + "/fs3.csv", curveAsCsv);
    ProgramRun run = RunProgram(Quorvex,
                                {"--batch", "--log", "log.txt", "--export-csv", ".", "fs1.txt",
                                 "other/fs1.txt", "fs1.txt", "fs3.csv"},
                                "", cwd);
    EXPECT_EQ(run.ExitStatus, 1);
    std::vector<std::string> messages = Split(run.Stderr, "\n");
    ASSERT_EQ(messages.size(), 2u) << run.Stderr;
    EXPECT_NE(messages[0].find("other/fs1.txt: not exported"), std::string::npos);
    EXPECT_NE(messages[1].find("fs3.csv: not exported"), std::string::npos);
    EXPECT_NE(ReadWholeFile(cwd + "/fs1.csv").find(cwd + "/fs1.txt\r\n"), std::string::npos);
    EXPECT_EQ(ReadWholeFile(cwd + "/fs3.csv"), curveAsCsv);               // the curve is untouched
    EXPECT_EQ(Split(ReadWholeFile(cwd + "/log.txt"), "\r\n").size(), 6u); // all four logged
}

TEST(BatchMode, AFailedLogWriteIsReported) {
    TempDir dir;
    const std::string cwd = RealPath(dir.Path());
    CopySeries(cwd);
    // A log that is a folder or in a missing folder is refused before any curve is read.
    mkdir((cwd + "/log.txt").c_str(), 0755);
    ProgramRun run = RunProgram(Quorvex, {"--batch", "--log", "log.txt", "fs1.txt"}, "", cwd);
    EXPECT_EQ(run.ExitStatus, 1);
    EXPECT_EQ(run.Stderr, "quorvex: --log log.txt: is a folder, not a file\n");
    ProgramRun missing =
        RunProgram(Quorvex, {"--batch", "--log", "no/such/log.txt", "fs1.txt"}, "", cwd);
    EXPECT_EQ(missing.ExitStatus, 1);
    EXPECT_NE(missing.Stderr.find("No such file or directory"), std::string::npos);
    // One that fails on the write itself is named with each curve.
    ProgramRun full = RunProgram(Quorvex, {"--batch", "--log", "/dev/full", "fs1.txt"}, "", cwd);
    EXPECT_EQ(full.ExitStatus, 1);
    EXPECT_NE(full.Stderr.find("fs1.txt: the result was not logged"), std::string::npos)
        << full.Stderr;
}

TEST(Examples, TheGeneratorMakesTheStoredSeries) {
    TempDir dir;
    ProgramRun run = RunProgram(GENERATOR, {dir.Path()}, "");
    ASSERT_EQ(run.ExitStatus, 0) << run.Stderr;
    for (const auto& name : SeriesNames()) {
        EXPECT_EQ(ReadWholeFile(dir.File(name)), ReadWholeFile(Examples + "/" + name)) << name;
    }
    EXPECT_EQ(static_cast<unsigned char>(ReadWholeFile(Examples + "/fs9.IV")[0]), 0xBA);
}

// Every option --help names is taken by a branch of the parser: given a value, it is read or it
// is refused for that value, never dropped as an option nobody takes.
TEST(BatchMode, EveryOptionOfTheHelpIsTakenByTheParser) {
    const std::string usage = quorvex::batch::UsageText();
    std::vector<std::string> names;
    for (std::size_t at = usage.find("--"); at != std::string::npos;
         at = usage.find("--", at + 2)) {
        std::size_t end = at + 2;
        while (end < usage.size() &&
               (std::isalnum(static_cast<unsigned char>(usage[end])) || usage[end] == '-'))
            ++end;
        if (end > at + 2) names.push_back(usage.substr(at, end - at));
        at = end - 2;
    }
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    ASSERT_GT(names.size(), 20u) << usage;
    for (const std::string& name : names) {
        for (const char* value : {"1", "x"}) {
            quorvex::batch::Options options;
            const std::string problem =
                quorvex::batch::ParseArguments({"--batch", name, value, "c.tab"}, options);
            EXPECT_EQ(problem.find("not taken"), std::string::npos) << name << ": " << problem;
        }
    }
}
