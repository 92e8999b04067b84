// Writes that fail, through the built programs: a full device, a file size limit, folders and
// files the user may not write, and two batch runs logging into one file at the same time. A
// failure is named with its file and turns the exit status non-zero; a good earlier file is
// never left half-written or replaced by a partial one.
#include "RunProgram.h"
#include "TestText.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

using testsupport::CopySeries;
using testsupport::Entries;
using testsupport::Exists;
using testsupport::ProgramRun;
using testsupport::ReadWholeFile;
using testsupport::RealPath;
using testsupport::RunProgram;
using testsupport::Split;
using testsupport::TempDir;
using testsupport::With;
using testsupport::WriteWholeFile;

namespace {

const std::string Quorvex = QUORVEX_PATH;
const std::string RingWeigh2 = RINGWEIGH2_PATH;
const std::string Examples = EXAMPLE_CURVES;
const std::string& LogHeader = testsupport::LogHeaderBytes;

std::vector<std::string> SeriesNames() {
    return testsupport::ExampleSeriesNames();
}

// While alive, the programs this process starts may write no file beyond `bytes`. With
// `ignoreSignal` they start with SIGXFSZ ignored; otherwise they must see to it themselves that a
// write past the limit fails with "File too large" instead of ending them.
class FileSizeLimit {
  public:
    FileSizeLimit(rlim_t bytes, bool ignoreSignal) {
        EXPECT_EQ(getrlimit(RLIMIT_FSIZE, &saved_), 0);
        rlimit limit = saved_;
        limit.rlim_cur = bytes;
        EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
        previous_ = std::signal(SIGXFSZ, ignoreSignal ? SIG_IGN : SIG_DFL);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, previous_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

  private:
    rlimit saved_{};
    void (*previous_)(int) = SIG_DFL;
};

// The log lines the series gives when nothing fails, in order.
std::vector<std::string> GoodLines(const std::string& cwd) {
    ProgramRun run =
        RunProgram(Quorvex, With({"--batch", "--log", "good.txt"}, SeriesNames()), "", cwd);
    EXPECT_EQ(run.ExitStatus, 0) << run.Stderr;
    std::vector<std::string> lines = Split(ReadWholeFile(cwd + "/good.txt"), "\r\n");
    EXPECT_EQ(lines.size(), 2 + SeriesNames().size());
    for (auto& line : lines) line += "\r\n";
    unlink((cwd + "/good.txt").c_str());
    return {lines.begin() + 2, lines.end()};
}

// Every line of standard error, in order, is "quorvex: NAME: WHAT" for the given names.
void ExpectEveryFileNamed(const std::string& stderrText, const std::vector<std::string>& names,
                          const std::string& what) {
    std::vector<std::string> messages = Split(stderrText, "\n");
    ASSERT_EQ(messages.size(), names.size()) << stderrText;
    for (std::size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(messages[i].rfind("quorvex: " + names[i] + ": " + what, 0), 0u) << messages[i];
    }
}

TEST(FullDisk, AppendsToALinkToTheFullDeviceAreReported) {
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full here";
    TempDir dir;
    std::vector<std::string> names = CopySeries(dir.Path());
    ASSERT_EQ(symlink("/dev/full", dir.File("log.txt").c_str()), 0);
    ProgramRun run = RunProgram(
        Quorvex, With({"--batch", "--jobs", "3", "--log", "log.txt"}, names), "", dir.Path());
    EXPECT_EQ(run.ExitStatus, 1);
    EXPECT_EQ(run.Stdout, "");
    ExpectEveryFileNamed(run.Stderr, names,
                         "the result was not logged: cannot write to log.txt: " +
                             std::string(std::strerror(ENOSPC)));
}

TEST(FileSizeLimit, TheLogKeepsItsLinesWholeAndThoseBeforeTheFailure) {
    TempDir dir;
    const std::vector<std::string> names = CopySeries(dir.Path());
    const std::vector<std::string> good = GoodLines(dir.Path());
    // An earlier log that leaves room for the first two lines and part of the third.
    constexpr std::size_t Limit = 1024;
    const std::size_t room = good[0].size() + good[1].size() + good[2].size() / 2;
    const std::string earlier =
        LogHeader + std::string(Limit - room - LogHeader.size() - 2, '#') + "\r\n";
    ASSERT_EQ(earlier.size() + room, Limit);
    WriteWholeFile(dir.File("log.txt"), earlier);

    ProgramRun run;
    {
        FileSizeLimit limit(Limit, true);
        run = RunProgram(Quorvex, With({"--batch", "--log", "log.txt"}, names), "", dir.Path());
    }
    EXPECT_EQ(run.Signal, 0);
    EXPECT_EQ(run.ExitStatus, 1);
    // The third line was cut short by the limit and taken back; no later one fits.
    ExpectEveryFileNamed(run.Stderr, {names.begin() + 2, names.end()},
                         "the result was not logged: cannot write to log.txt: ");
    EXPECT_EQ(ReadWholeFile(dir.File("log.txt")), earlier + good[0] + good[1]);
}

TEST(FileSizeLimit, AnExportTooLargeLeavesTheEarlierExportAndNoTemporaryFile) {
    for (bool ignored : {true, false}) {
        SCOPED_TRACE(ignored ? "SIGXFSZ ignored by the caller" : "SIGXFSZ as it comes");
        TempDir dir;
        CopySeries(dir.Path());
        ASSERT_EQ(mkdir(dir.File("out").c_str(), 0755), 0);
        const std::string earlier = "an earlier export\r\n";
        WriteWholeFile(dir.File("out/fs1.csv"), earlier);
        ProgramRun run;
        {
            // Less than a CSV export of 200 points (some 5 KB), more than the log.
            FileSizeLimit limit(2048, ignored);
            run = RunProgram(
                Quorvex,
                {"--batch", "--log", "log.txt", "--export-csv", "out", "fs1.txt", "fs2.txt"}, "",
                dir.Path());
        }
        EXPECT_EQ(run.Signal, 0);
        EXPECT_EQ(run.ExitStatus, 1);
        std::vector<std::string> messages = Split(run.Stderr, "\n");
        ASSERT_EQ(messages.size(), 2u) << run.Stderr;
        for (std::size_t i = 0; i < 2; ++i) {
            const std::string name = "fs" + std::to_string(i + 1);
            EXPECT_EQ(
                messages[i].rfind("quorvex: " + name + ".txt: the export was not written: ", 0), 0u)
                << messages[i];
            EXPECT_NE(messages[i].find("out/" + name + ".csv"), std::string::npos) << messages[i];
            EXPECT_NE(messages[i].find(std::strerror(EFBIG)), std::string::npos) << messages[i];
        }
        EXPECT_EQ(ReadWholeFile(dir.File("out/fs1.csv")), earlier);
        EXPECT_EQ(Entries(dir.File("out")), std::vector<std::string>{"fs1.csv"});
        EXPECT_EQ(Split(ReadWholeFile(dir.File("log.txt")), "\r\n").size(), 4u); // both logged
    }
}

// Runs a program as an unprivileged user where the test runs as root (whose writes no
// permission stops); as itself otherwise. False when neither is possible here.
class Unprivileged {
  public:
    Unprivileged() {
        if (geteuid() != 0) {
            usable_ = true;
            return;
        }
        if (access(SetPriv, X_OK) != 0) return;
        prefix_ = {"--reuid=65534", "--regid=65534", "--clear-groups"};
        // The user must reach the programs through the folders above them. A build tree it
        // cannot enter (a private checkout) is met by copies in a folder it can.
        if (!Reachable(Quorvex, RingWeigh2)) {
            if (chmod(copies_.Path().c_str(), 0755) != 0) return;
            for (const std::string& program : {Quorvex, RingWeigh2}) {
                const std::string copy = copies_.File(program.substr(program.rfind('/') + 1));
                WriteWholeFile(copy, ReadWholeFile(program));
                if (chmod(copy.c_str(), 0755) != 0) return;
                copyOf_[program] = copy;
            }
        }
        usable_ = Reachable(Program(Quorvex), Program(RingWeigh2));
    }
    bool Usable() const { return usable_; }
    ProgramRun Run(const std::string& program, const std::vector<std::string>& args,
                   const std::string& input, const std::string& cwd) const {
        if (prefix_.empty()) return RunProgram(program, args, input, cwd);
        return RunProgram(SetPriv, With(With(prefix_, {Program(program)}), args), input, cwd);
    }

  private:
    bool Reachable(const std::string& a, const std::string& b) const {
        ProgramRun probe = RunProgram(
            SetPriv, With(prefix_, {"/bin/sh", "-c", "test -x \"$0\" && test -x \"$1\"", a, b}), "",
            "/");
        return probe.ExitStatus == 0;
    }
    const std::string& Program(const std::string& program) const {
        auto copy = copyOf_.find(program);
        return copy == copyOf_.end() ? program : copy->second;
    }
    static constexpr const char* SetPriv = "/usr/bin/setpriv";
    bool usable_ = false;
    std::vector<std::string> prefix_;
    TempDir copies_;
    std::map<std::string, std::string> copyOf_;
};

// A test folder the unprivileged user can enter and read, but (as root's) not write; with a
// folder "open" in it that anyone may write, holding an export and a table the user may not.
class ReadOnlyTarget : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!user_.Usable()) GTEST_SKIP() << "cannot run as an unprivileged user here";
        names_ = CopySeries(dir_.Path());
        ASSERT_EQ(mkdir(dir_.File("open").c_str(), 0777), 0);
        ASSERT_EQ(chmod(dir_.File("open").c_str(), 0777), 0);
        ASSERT_EQ(mkdir(dir_.File("out").c_str(), 0755), 0);
        WriteWholeFile(dir_.File("out/fs1.csv"), earlier_);
        WriteWholeFile(dir_.File("log.txt"), LogHeader + "an earlier line\r\n");
        WriteWholeFile(dir_.File("open/fs1.csv"), earlier_);
        WriteWholeFile(dir_.File("open/out.csv"), earlier_);
        ASSERT_EQ(chmod(dir_.File("open/fs1.csv").c_str(), 0444), 0);
        ASSERT_EQ(chmod(dir_.File("open/out.csv").c_str(), 0444), 0);
        if (geteuid() == 0) {
            ASSERT_EQ(chmod(dir_.Path().c_str(), 0755), 0);
        } else {
            ASSERT_EQ(chmod(dir_.File("out").c_str(), 0555), 0);
            ASSERT_EQ(chmod(dir_.File("log.txt").c_str(), 0444), 0);
            ASSERT_EQ(chmod(dir_.Path().c_str(), 0555), 0);
        }
    }
    void TearDown() override { chmod(dir_.File("out").c_str(), 0755); }
    Unprivileged user_;
    TempDir dir_;
    std::vector<std::string> names_;
    const std::string earlier_ = "an earlier export\r\n";
};

TEST_F(ReadOnlyTarget, TheBatchModeReportsALogItMayNotWriteOrCreate) {
    const std::string denied = std::strerror(EACCES);
    ProgramRun append =
        user_.Run(Quorvex, {"--batch", "--log", "log.txt", "fs1.txt", "fs2.txt"}, "", dir_.Path());
    EXPECT_EQ(append.ExitStatus, 1);
    ExpectEveryFileNamed(append.Stderr, {"fs1.txt", "fs2.txt"},
                         "the result was not logged: cannot open log.txt: " + denied);
    EXPECT_EQ(ReadWholeFile(dir_.File("log.txt")), LogHeader + "an earlier line\r\n");

    ProgramRun create =
        user_.Run(Quorvex, {"--batch", "--log", "new.txt", "fs1.txt"}, "", dir_.Path());
    EXPECT_EQ(create.ExitStatus, 1);
    ExpectEveryFileNamed(create.Stderr, {"fs1.txt"},
                         "the result was not logged: cannot create new.txt: " + denied);
    EXPECT_FALSE(Exists(dir_.File("new.txt")));
}

TEST_F(ReadOnlyTarget, TheBatchModeReportsAnExportFolderItMayNotWrite) {
    ProgramRun run = user_.Run(
        Quorvex, {"--batch", "--log", "open/log.txt", "--export-csv", "out", "fs1.txt", "fs2.txt"},
        "", dir_.Path());
    EXPECT_EQ(run.ExitStatus, 1);
    // fs1.csv is there already and not the user's to write; fs2.csv cannot be created.
    ExpectEveryFileNamed(run.Stderr, {"fs1.txt", "fs2.txt"}, "the export was not written: ");
    EXPECT_NE(run.Stderr.find("cannot write out/fs1.csv: " + std::string(std::strerror(EACCES))),
              std::string::npos)
        << run.Stderr;
    EXPECT_NE(run.Stderr.find("cannot create out/fs2.csv"), std::string::npos) << run.Stderr;
    EXPECT_EQ(ReadWholeFile(dir_.File("out/fs1.csv")), earlier_);
    EXPECT_EQ(Entries(dir_.File("out")), std::vector<std::string>{"fs1.csv"});
    EXPECT_EQ(Split(ReadWholeFile(dir_.File("open/log.txt")), "\r\n").size(), 4u);
}

TEST_F(ReadOnlyTarget, TheMassTableReportsAFolderItMayNotWrite) {
    ProgramRun run = user_.Run(RingWeigh2, {}, "2 113.084 97.0528 3", dir_.File("out"));
    EXPECT_EQ(run.ExitStatus, 1);
    EXPECT_EQ(run.Stdout.find("Done"), std::string::npos) << run.Stdout;
    EXPECT_EQ(run.Stderr, "\nCannot write out.csv: " + std::string(std::strerror(EACCES)) + "\n");
    EXPECT_EQ(ReadWholeFile(dir_.File("out/fs1.csv")), earlier_);
    EXPECT_EQ(Entries(dir_.File("out")), std::vector<std::string>{"fs1.csv"});
}

// The folder would let the rename through; the file's own permissions still hold.
TEST_F(ReadOnlyTarget, AFileItMayNotWriteIsNotReplacedThoughItsFolderIsOpen) {
    const std::string denied = std::strerror(EACCES);
    ProgramRun batch = user_.Run(
        Quorvex, {"--batch", "--log", "open/log.txt", "--export-csv", "open", "fs1.txt", "fs2.txt"},
        "", dir_.Path());
    EXPECT_EQ(batch.ExitStatus, 1);
    EXPECT_EQ(batch.Stderr,
              "quorvex: fs1.txt: the export was not written: cannot write open/fs1.csv: " + denied +
                  "\n");
    EXPECT_EQ(ReadWholeFile(dir_.File("open/fs1.csv")), earlier_);
    EXPECT_NE(ReadWholeFile(dir_.File("open/fs2.csv")).find("/fs2.txt\r\n"), std::string::npos);

    ProgramRun table = user_.Run(RingWeigh2, {}, "2 113.084 97.0528 3", dir_.File("open"));
    EXPECT_EQ(table.ExitStatus, 1);
    EXPECT_EQ(table.Stderr, "\nCannot write out.csv: " + denied + "\n");
    EXPECT_EQ(ReadWholeFile(dir_.File("open/out.csv")), earlier_);
    EXPECT_EQ(Entries(dir_.File("open")),
              (std::vector<std::string>{"fs1.csv", "fs2.csv", "log.txt", "out.csv"}));
}

// Names of the longest length the folder allows leave no room for a suffix on a temporary name;
// they are written all the same, and one character more is reported with nothing left behind.
TEST(LongNames, ALogAndAnExportOfTheLongestNameAreWritten) {
    TempDir dir;
    const long longest = pathconf(dir.Path().c_str(), _PC_NAME_MAX);
    if (longest < 16 || longest > 4096) GTEST_SKIP() << "no usable name length limit here";
    const std::string base(static_cast<std::size_t>(longest) - 4, 'n');
    WriteWholeFile(dir.File(base + ".txt"), ReadWholeFile(Examples + "/fs1.txt"));
    ASSERT_EQ(mkdir(dir.File("out").c_str(), 0755), 0);
    const std::string log(static_cast<std::size_t>(longest), 'l');
    for (int round = 0; round < 2; ++round) { // creating the log, then appending to it
        ProgramRun run =
            RunProgram(Quorvex, {"--batch", "--log", log, "--export-csv", "out", base + ".txt"}, "",
                       dir.Path());
        EXPECT_EQ(run.ExitStatus, 0) << run.Stderr;
        EXPECT_EQ(run.Stderr, "");
    }
    EXPECT_EQ(Split(ReadWholeFile(dir.File(log)), "\r\n").size(), 4u);
    EXPECT_NE(ReadWholeFile(dir.File("out/" + base + ".csv")).find("Gradient fit"),
              std::string::npos);
    EXPECT_EQ(Entries(dir.File("out")), std::vector<std::string>{base + ".csv"});
    EXPECT_EQ(Entries(dir.Path()), (std::vector<std::string>{log, base + ".txt", "out"}));

    ProgramRun tooLong =
        RunProgram(Quorvex, {"--batch", "--log", log + "l", base + ".txt"}, "", dir.Path());
    EXPECT_EQ(tooLong.ExitStatus, 1);
    EXPECT_NE(tooLong.Stderr.find(std::strerror(ENAMETOOLONG)), std::string::npos)
        << tooLong.Stderr;
    EXPECT_EQ(Entries(dir.Path()), (std::vector<std::string>{log, base + ".txt", "out"}));
}

TEST(ConcurrentBatches, TwoRunsIntoOneLogKeepWholeLinesInTheirOrderAndOneHeader) {
    TempDir temporary;
    const std::string cwd = RealPath(temporary.Path());
    constexpr int Rounds = 30;
    std::map<std::string, std::vector<std::string>> files; // per run, in its order
    for (const std::string run : {"a", "b"}) {
        ASSERT_EQ(mkdir((cwd + "/" + run).c_str(), 0755), 0);
        std::vector<std::string> names = CopySeries((cwd + "/" + run));
        for (int round = 0; round < Rounds; ++round) {
            for (const auto& name : names) files[run].push_back(run + "/" + name);
        }
    }
    // Three times over, each time into a log neither run has created yet.
    for (int attempt = 0; attempt < 3; ++attempt) {
        SCOPED_TRACE(attempt);
        const std::string log = "shared" + std::to_string(attempt) + ".txt";
        ProgramRun a, b;
        std::thread first([&] {
            a = RunProgram(Quorvex, With({"--batch", "--jobs", "2", "--log", log}, files["a"]), "",
                           cwd);
        });
        std::thread second([&] {
            b = RunProgram(Quorvex, With({"--batch", "--jobs", "2", "--log", log}, files["b"]), "",
                           cwd);
        });
        first.join();
        second.join();
        EXPECT_EQ(a.ExitStatus, 0) << a.Stderr;
        EXPECT_EQ(b.ExitStatus, 0) << b.Stderr;

        const std::string text = ReadWholeFile((cwd + "/" + log));
        ASSERT_EQ(text.substr(0, LogHeader.size()), LogHeader);
        ASSERT_EQ(text.substr(text.size() - 2), "\r\n");
        std::vector<std::string> lines = Split(text.substr(LogHeader.size()), "\r\n");
        ASSERT_EQ(lines.size(), files["a"].size() + files["b"].size());
        std::map<std::string, std::size_t> next;
        for (const auto& line : lines) {
            std::vector<std::string> fields = Split(line, ",");
            ASSERT_EQ(fields.size(), 6u) << line;
            const std::string path = fields[4];
            const std::string run = path.substr(cwd.size() + 1, 1);
            ASSERT_EQ(path.rfind(cwd + "/" + run + "/", 0), 0u) << line;
            ASSERT_LT(next[run], files[run].size());
            EXPECT_EQ(path, cwd + "/" + files[run][next[run]++]) << line;
        }
        EXPECT_EQ(Entries(cwd).size(), 3u + attempt); // a, b and the logs: nothing else
    }
}

} // namespace
