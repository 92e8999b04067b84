// The batch mode on faults of its surroundings: output paths that cannot take the results,
// standard output that cannot be written, memory that runs out, runs that are interrupted.
#include "RunProgram.h"
#include "TestText.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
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
