// The files the core writes: whole-file replacement, the result log and the CSV export.
#include "RunProgram.h"
#include "TestText.h"
#include "curve/NumberFormat.h"
#include "fits/Fits.h"
#include "fits/Methods.h"
#include "output/CsvExport.h"
#include "output/FileWrite.h"
#include "output/ResultLog.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <map>
#include <sstream>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace quorvex;
using testsupport::Entries;
using testsupport::ReadWholeFile;
using testsupport::TempDir;
using testsupport::WriteWholeFile;

namespace {

// Splits at CR LF; fails the test on a line feed without its carriage return.
std::vector<std::string> CrLfLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find("\r\n", start);
        EXPECT_NE(end, std::string::npos) << "text does not end with CR LF";
        if (end == std::string::npos) break;
        std::string line = text.substr(start, end - start);
        EXPECT_EQ(line.find('\n'), std::string::npos) << "a bare line feed in: " << line;
        lines.push_back(line);
        start = end + 2;
    }
    return lines;
}

std::vector<std::string> Fields(const std::string& line) {
    std::vector<std::string> fields;
    std::stringstream in(line);
    std::string field;
    while (std::getline(in, field, ',')) fields.push_back(field);
    return fields;
}

class CurrentDirectory {
  public:
    explicit CurrentDirectory(const std::string& to) {
        char buffer[4096];
        previous_ = getcwd(buffer, sizeof buffer) ? buffer : "/";
        EXPECT_EQ(chdir(to.c_str()), 0);
    }
    ~CurrentDirectory() { (void)chdir(previous_.c_str()); }

  private:
    std::string previous_;
};

// A curve of n points: a contact line falling to a minimum two thirds in, then a flat baseline.
ForceCurve SampleCurve(int n) {
    ForceCurve curve;
    curve.Resize(n);
    for (int i = 0; i < n; ++i) {
        curve.Displacement[i] = 10.0f * static_cast<float>(i);
        curve.Retreat[i] = i < 2 * n / 3 ? 1.0f - 0.02f * static_cast<float>(i) : 0.0f;
        curve.Approach[i] = 0.5f * static_cast<float>(i);
    }
    return curve;
}

} // namespace

TEST(WriteFileAtomically, CreatesAndReplacesLeavingNoTemporaryFile) {
    TempDir dir;
    const std::string target = dir.File("out.csv");
    ASSERT_TRUE(WriteFileAtomically(target, "first\r\n").Ok);
    EXPECT_EQ(ReadWholeFile(target), "first\r\n");
    ASSERT_EQ(chmod(target.c_str(), 0640), 0);
    WriteStatus status = WriteFileAtomically(target, std::string("second\0\xC5", 8));
    ASSERT_TRUE(status.Ok) << status.Error;
    EXPECT_EQ(ReadWholeFile(target), std::string("second\0\xC5", 8));
    struct stat info {};
    ASSERT_EQ(stat(target.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u); // a replaced file keeps its permissions
    EXPECT_EQ(Entries(dir.Path()), std::vector<std::string>{"out.csv"});
}

TEST(WriteFileAtomically, WritesThroughASymbolicLink) {
    TempDir dir;
    ASSERT_EQ(mkdir(dir.File("real").c_str(), 0755), 0);
    WriteWholeFile(dir.File("real/out.csv"), "old");
    ASSERT_EQ(symlink("real/out.csv", dir.File("link.csv").c_str()), 0);
    WriteStatus status = WriteFileAtomically(dir.File("link.csv"), "new\r\n");
    ASSERT_TRUE(status.Ok) << status.Error;
    struct stat info {};
    ASSERT_EQ(lstat(dir.File("link.csv").c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode)); // the link is kept
    EXPECT_EQ(ReadWholeFile(dir.File("real/out.csv")), "new\r\n");
    EXPECT_EQ(Entries(dir.File("real")), std::vector<std::string>{"out.csv"});
}

TEST(WriteFileAtomically, WhatIsNotALoneRegularFileIsWrittenInPlace) {
    TempDir dir;
    const auto inode = [](const std::string& path) {
        struct stat info {};
        return lstat(path.c_str(), &info) == 0 ? info.st_ino : 0;
    };

    // A hard link: both names read the new bytes, and they stay one file.
    WriteWholeFile(dir.File("one.csv"), "old and longer");
    ASSERT_EQ(link(dir.File("one.csv").c_str(), dir.File("two.csv").c_str()), 0);
    const ino_t before = inode(dir.File("one.csv"));
    WriteStatus status = WriteFileAtomically(dir.File("one.csv"), "new\r\n");
    ASSERT_TRUE(status.Ok) << status.Error;
    EXPECT_EQ(ReadWholeFile(dir.File("one.csv")), "new\r\n");
    EXPECT_EQ(ReadWholeFile(dir.File("two.csv")), "new\r\n");
    EXPECT_EQ(inode(dir.File("one.csv")), before);
    EXPECT_EQ(inode(dir.File("two.csv")), before);

    // A symbolic link to nothing: the file appears where it points, the link stays.
    ASSERT_EQ(mkdir(dir.File("real").c_str(), 0755), 0);
    ASSERT_EQ(symlink("real/made.bmp", dir.File("dangling.bmp").c_str()), 0);
    status = WriteFileAtomically(dir.File("dangling.bmp"), "BM");
    ASSERT_TRUE(status.Ok) << status.Error;
    struct stat info {};
    ASSERT_EQ(lstat(dir.File("dangling.bmp").c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
    EXPECT_EQ(ReadWholeFile(dir.File("real/made.bmp")), "BM");

    // A FIFO with a reader gets the bytes and stays a FIFO. The test is the reader (and a
    // writer, so that its open does not wait).
    const std::string fifo = dir.File("pipe.csv");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int readEnd = open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(readEnd, 0);
    status = WriteFileAtomically(fifo, "through the pipe\r\n");
    EXPECT_TRUE(status.Ok) << status.Error;
    std::string received;
    char buffer[64];
    for (ssize_t got; (got = read(readEnd, buffer, sizeof buffer)) > 0;)
        received.append(buffer, static_cast<std::size_t>(got));
    close(readEnd);
    EXPECT_EQ(received, "through the pipe\r\n");
    ASSERT_EQ(lstat(fifo.c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));

    // Without a reader it is refused at once, not waited for, and stays a FIFO.
    status = WriteFileAtomically(fifo, "x");
    EXPECT_FALSE(status.Ok);
    ASSERT_EQ(lstat(fifo.c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));

    // A device is written to, not replaced (only tried where /dev cannot be written, so a
    // rename over it could never succeed).
    if (access("/dev/null", W_OK) == 0 && access("/dev", W_OK) != 0) {
        status = WriteFileAtomically("/dev/null", "x");
        EXPECT_TRUE(status.Ok) << status.Error;
    }
    // And as root, a device node of one's own making (the null device) stays one.
    const std::string device = dir.File("null.csv");
    if (mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) {
        status = WriteFileAtomically(device, "x");
        EXPECT_TRUE(status.Ok) << status.Error;
        ASSERT_EQ(lstat(device.c_str(), &info), 0);
        EXPECT_TRUE(S_ISCHR(info.st_mode));
        unlink(device.c_str());
    }
    EXPECT_EQ(Entries(dir.Path()),
              (std::vector<std::string>{"dangling.bmp", "one.csv", "pipe.csv", "real", "two.csv"}));
}

TEST(WriteFileAtomically, ANameAtTheLengthLimitIsWritten) {
    // 255 bytes is the longest name a folder holds: the temporary file cannot carry it plus a
    // suffix, yet the file itself must be written.
    TempDir dir;
    const std::string name = std::string(251, 'n') + ".csv";
    WriteStatus status = WriteFileAtomically(dir.File(name), "data\r\n");
    ASSERT_TRUE(status.Ok) << status.Error;
    EXPECT_EQ(ReadWholeFile(dir.File(name)), "data\r\n");
    status = WriteFileAtomically(dir.File(name), "again\r\n");
    ASSERT_TRUE(status.Ok) << status.Error;
    EXPECT_EQ(ReadWholeFile(dir.File(name)), "again\r\n");
    EXPECT_EQ(Entries(dir.Path()), std::vector<std::string>{name});

    const std::string log = std::string(247, 'l') + "-log.txt";
    ASSERT_TRUE(AppendLogLine(dir.File(log), "1\r\n").Ok);
    ASSERT_TRUE(AppendLogLine(dir.File(log), "2\r\n").Ok);
    EXPECT_EQ(ReadWholeFile(dir.File(log)), LogHeader() + "1\r\n2\r\n");
    EXPECT_EQ(Entries(dir.Path()).size(), 2u);
}

TEST(WriteFileAtomically, FailuresLeaveTheTargetAndNoTemporaryFile) {
    TempDir dir;
    WriteStatus missing = WriteFileAtomically(dir.File("no/such/folder/out.csv"), "x");
    EXPECT_FALSE(missing.Ok);
    EXPECT_NE(missing.Error.find("No such file or directory"), std::string::npos) << missing.Error;

    // A folder in the target's place cannot be replaced by a file.
    ASSERT_EQ(mkdir(dir.File("taken.csv").c_str(), 0755), 0);
    WriteFileAtomically(dir.File("taken.csv/inner"), "keep");
    WriteStatus folder = WriteFileAtomically(dir.File("taken.csv"), "x");
    EXPECT_FALSE(folder.Ok);
    EXPECT_FALSE(folder.Error.empty());
    EXPECT_EQ(ReadWholeFile(dir.File("taken.csv/inner")), "keep");
    EXPECT_EQ(Entries(dir.Path()), std::vector<std::string>{"taken.csv"});

    EXPECT_FALSE(WriteFileAtomically("", "x").Ok);
}

// A process ended by SIGINT, SIGTERM or SIGHUP while writing a file whole leaves no temporary
// file: the handler removes it, then the signal ends the process as it would have.
TEST(WriteFileAtomically, TemporaryFilesAreRemovedWhenASignalEndsTheProcess) {
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal);
        TempDir dir;
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Mid-write of a whole-file export and of a new log's first line.
            std::string tab, log;
            const int a = CreateTemporaryBeside(dir.File("curve.tab"), ".tmp", tab);
            const int b = CreateTemporaryBeside(dir.File("afmlog.txt"), ".new", log);
            if (a < 0 || b < 0 || ::write(a, "partial", 7) != 7) _exit(3);
            ::kill(::getpid(), signal);
            _exit(4); // not reached: the signal ends the process
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "exit " << WEXITSTATUS(status);
        EXPECT_EQ(WTERMSIG(status), signal);
        EXPECT_EQ(Entries(dir.Path()), std::vector<std::string>{});
    }
}

// A process killed outright (SIGKILL) can leave its temporary files; the next write into that
// folder removes those of this host whose process is gone, and nothing else.
TEST(WriteFileAtomically, TemporaryFilesOfGoneProcessesOfThisHostAreRemovedLater) {
    TempDir dir;
    char buffer[256] = {};
    ASSERT_EQ(gethostname(buffer, sizeof buffer - 1), 0);
    const std::string host = buffer;
    for (char c : host)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-')
            GTEST_SKIP() << "a host name the temporary names change: " << host;
    // A process that is gone: a child that has ended and been waited for.
    const pid_t gone = fork();
    ASSERT_GE(gone, 0);
    if (gone == 0) _exit(0);
    ASSERT_EQ(waitpid(gone, nullptr, 0), gone);
    const std::string dead = std::to_string(gone), alive = std::to_string(getppid());
    const std::vector<std::string> removed = {
        "run.tab.tmp_" + host + "_" + dead + "-0",
        "afmlog.txt.new_" + host + "_" + dead + "-3",
        ".quorvex.tmp_" + host + "_" + dead + "-12",
    };
    const std::vector<std::string> kept = {
        "run.tab.tmp_other-host_" + dead + "-0",    // another host sharing the folder
        "run.tab.tmp_" + host + "_" + alive + "-0", // a live process
        "run.tab.tmp" + dead + "-0",                // no host: not known to be ours
        "notes.tmp_" + host + "_" + dead + "-x",    // not a temporary name of ours
        "run.csv_" + host + "_" + dead + "-0",
    };
    for (const auto* names : {&removed, &kept})
        for (const std::string& name : *names) WriteWholeFile(dir.File(name), "left");
    ASSERT_TRUE(WriteFileAtomically(dir.File("out.tab"), "new").Ok);
    std::vector<std::string> expected = kept;
    expected.push_back("out.tab");
    std::sort(expected.begin(), expected.end());
    std::vector<std::string> entries = Entries(dir.Path());
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(entries, expected);
}

TEST(ResultLog, DefaultNameIsInTheWorkingDirectory) {
    TempDir dir;
    {
        CurrentDirectory here(dir.Path());
        char buffer[4096];
        ASSERT_NE(getcwd(buffer, sizeof buffer), nullptr);
        EXPECT_EQ(DefaultLogFileName(), std::string(buffer) + "/afmlog.txt");
    }
    {
        CurrentDirectory root("/");
        EXPECT_EQ(DefaultLogFileName(), "/afmlog.txt");
    }
    // A working directory far longer than any fixed buffer.
    std::string deep = dir.Path();
    for (int i = 0; i < 12; ++i) {
        deep += "/" + std::string(40, static_cast<char>('a' + i));
        ASSERT_EQ(mkdir(deep.c_str(), 0755), 0);
    }
    {
        CurrentDirectory here(deep);
        char buffer[4096];
        ASSERT_NE(getcwd(buffer, sizeof buffer), nullptr);
        EXPECT_GT(std::string(buffer).size(), 400u);
        EXPECT_EQ(DefaultLogFileName(), std::string(buffer) + "/afmlog.txt");
    }
}

TEST(ResultLog, HeaderAndLine) {
    EXPECT_EQ(LogHeader(),
              "Quorvex log file\r\nS (\xC5),F ad(nN),F indent(nN),k(N/m),file,n points\r\n");

    ForceCurve curve = SampleCurve(4);
    curve.Retreat[0] = 1;
    curve.Retreat[3] = 3;
    FitResult result;
    result.Sensitivity = 0.5f;
    result.FsForce = 3.0f;
    result.FsDisplacement = 12.3456789f;
    // The loading force: 0.1 x 0.06 x (3 - 1) / 0.5 = 0.024.
    EXPECT_EQ(FormatLogLine(quorvex::fits::Finish(curve, result, 0.06f), "/data/a,b/fs1.txt"),
              "12.3457,3,0.024,0.06,/data/a,b/fs1.txt,4\r\n");
    // Logging the same curve twice gives the same line.
    EXPECT_EQ(FormatLogLine(quorvex::fits::Finish(curve, result, 0.06f), "x"),
              FormatLogLine(quorvex::fits::Finish(curve, result, 0.06f), "x"));
    // A line break in a name would split the line.
    EXPECT_EQ(FormatLogLine(quorvex::fits::Finish(curve, result, 0.06f), "a\r\nb").find('\n'),
              FormatLogLine(quorvex::fits::Finish(curve, result, 0.06f), "a\r\nb").size() - 1);
}

TEST(ResultLog, LoadingForceIsWrittenAsFormedInDouble) {
    // 0.1 x 0.06 x (-1.91067827 - 0.86131835) / -0.00692775426 is 2.4007749996...: "%g" of the
    // double gives 2.40078, of the nearest single (2.4007749557) 2.40077.
    ForceCurve curve = SampleCurve(5);
    curve.Retreat[0] = 0.86131835f;
    curve.Retreat[4] = -1.91067827f;
    FitResult result;
    result.ResultMethod = MethodManual;
    result.Sensitivity = -0.00692775426f;
    EXPECT_EQ(FormatG(LoggedLoadingForce(curve, result, 0.06f)), "2.40078");
    EXPECT_EQ(Fields(FormatLogLine(quorvex::fits::Finish(curve, result, 0.06f), "f"))[2],
              "2.40078");
    std::vector<std::string> csv = CrLfLines(FormatCsvExport(curve, result, 0.06f, "f"));
    EXPECT_EQ(csv.back(), "Indentation(nN),2.40078");

    // A zero Sensitivity or an invalid point count: 0, never inf or nan.
    result.Sensitivity = 0;
    EXPECT_EQ(Fields(FormatLogLine(quorvex::fits::Finish(curve, result, 0.06f), "f"))[2], "0");
    result.Sensitivity = 1;
    curve.PointCount = 0;
    EXPECT_EQ(LoggedLoadingForce(curve, result, 0.06f), 0.0);
    curve.PointCount = 257;
    EXPECT_EQ(LoggedLoadingForce(curve, result, 0.06f), 0.0);
}

TEST(ResultLog, CreatedWithHeaderThenAppended) {
    TempDir dir;
    const std::string log = dir.File("afmlog.txt");
    ASSERT_TRUE(AppendLogLine(log, "1,2,3,0.06,/a/fs1.txt,200\r\n").Ok);
    EXPECT_EQ(ReadWholeFile(log), LogHeader() + "1,2,3,0.06,/a/fs1.txt,200\r\n");
    ASSERT_TRUE(AppendLogLine(log, "4,5,6,0.06,/a/fs2.txt,200\r\n").Ok);
    EXPECT_EQ(ReadWholeFile(log),
              LogHeader() + "1,2,3,0.06,/a/fs1.txt,200\r\n" + "4,5,6,0.06,/a/fs2.txt,200\r\n");

    // A file of someone else's is appended to as it is, without a header.
    const std::string foreign = dir.File("mine.txt");
    WriteWholeFile(foreign, "my notes\n");
    ASSERT_TRUE(AppendLogLine(foreign, "line\r\n").Ok);
    EXPECT_EQ(ReadWholeFile(foreign), "my notes\nline\r\n");
}

TEST(ResultLog, ALinkToAFileNotThereYetCreatesItsTarget) {
    TempDir dir;
    ASSERT_EQ(mkdir(dir.File("logs").c_str(), 0755), 0);
    struct Case {
        const char* Name;
        std::vector<std::pair<std::string, std::string>> Links; // name, what it points to
        std::string Target;
    };
    const Case cases[] = {
        {"relative", {{"a.txt", "logs/a-real.txt"}}, "logs/a-real.txt"},
        {"absolute", {{"b.txt", dir.File("logs/b-real.txt")}}, "logs/b-real.txt"},
        {"a chain", {{"c.txt", "logs/c-link"}, {"logs/c-link", "c-real.txt"}}, "logs/c-real.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        for (const auto& [name, target] : c.Links)
            ASSERT_EQ(symlink(target.c_str(), dir.File(name).c_str()), 0);
        const std::string log = dir.File(c.Links.front().first);
        ASSERT_TRUE(AppendLogLine(log, "1\r\n").Ok);
        ASSERT_TRUE(AppendLogLine(log, "2\r\n").Ok);
        EXPECT_EQ(ReadWholeFile(dir.File(c.Target)), LogHeader() + "1\r\n2\r\n");
        for (const auto& link : c.Links) {
            struct stat info {};
            ASSERT_EQ(lstat(dir.File(link.first).c_str(), &info), 0);
            EXPECT_TRUE(S_ISLNK(info.st_mode)) << link.first << " stays a link";
        }
    }
    // No temporary file is left beside any of the targets.
    EXPECT_EQ(Entries(dir.File("logs")),
              (std::vector<std::string>{"a-real.txt", "b-real.txt", "c-link", "c-real.txt"}));
}

TEST(ResultLog, FailuresAreReported) {
    TempDir dir;
    struct Case {
        const char* Name;
        std::string Path;
        const char* ReasonPart;
    };
    ASSERT_EQ(mkdir(dir.File("folder.txt").c_str(), 0755), 0);
    std::vector<Case> cases = {
        {"missing folder", dir.File("missing/afmlog.txt"), "No such file or directory"},
        {"a folder in the log's place", dir.File("folder.txt"), "Is a directory"},
        {"empty name", "", "no log file name"},
    };
    if (access("/dev/full", W_OK) == 0) {
        cases.push_back({"a full device", "/dev/full", "No space left on device"});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        WriteStatus status = AppendLogLine(c.Path, "1,2,3\r\n");
        EXPECT_FALSE(status.Ok);
        EXPECT_NE(status.Error.find(c.ReasonPart), std::string::npos) << status.Error;
    }
    EXPECT_EQ(Entries(dir.Path()), std::vector<std::string>{"folder.txt"});
}

TEST(ResultLog, ALockHeldElsewhereIsWaitedForAFewSecondsAtMost) {
    TempDir dir;
    const std::string log = dir.File("afmlog.txt");
    ASSERT_TRUE(AppendLogLine(log, "1\r\n").Ok);
    const int holder = open(log.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(flock(holder, LOCK_EX), 0);

    // Held throughout: the log is reported busy, and nothing is written.
    const WriteStatus busy = AppendLogLine(log, "2\r\n");
    EXPECT_FALSE(busy.Ok);
    EXPECT_NE(busy.Error.find("busy"), std::string::npos) << busy.Error;
    EXPECT_EQ(ReadWholeFile(log), LogHeader() + "1\r\n");

    // Released during the wait: the line goes in.
    std::thread release([holder] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        flock(holder, LOCK_UN);
    });
    const WriteStatus appended = AppendLogLine(log, "3\r\n");
    release.join();
    close(holder);
    EXPECT_TRUE(appended.Ok) << appended.Error;
    EXPECT_EQ(ReadWholeFile(log), LogHeader() + "1\r\n3\r\n");
}

TEST(ResultLog, ConcurrentProcessesNeverInterleave) {
    // Several processes log into one file that none of them finds at first. They are released
    // together, so their first appends race to create the log in every round; a log that ever
    // appeared without its header (a line appended between the creation and the header) or a
    // torn line would show. The rounds only repeat that race; nothing depends on timing.
    constexpr int Rounds = 8;
    constexpr int Processes = 4;
    constexpr int LinesEach = 300;
    auto lineOf = [](int p, int i) {
        // Lines of different lengths, so a torn write would show.
        return std::to_string(p) + "," + std::to_string(i) + "," +
               std::string(static_cast<std::size_t>(1 + (i * 7 + p * 13) % 300),
                           static_cast<char>('a' + p)) +
               "\r\n";
    };
    TempDir dir;
    for (int round = 0; round < Rounds; ++round) {
        SCOPED_TRACE(round);
        const std::string log = dir.File("shared" + std::to_string(round) + ".txt");
        int gate[2];
        ASSERT_EQ(pipe(gate), 0);
        std::vector<pid_t> children;
        for (int p = 0; p < Processes; ++p) {
            pid_t pid = fork();
            if (pid == 0) {
                close(gate[1]);
                char byte = 0;
                while (read(gate[0], &byte, 1) < 0 && errno == EINTR) {
                }
                bool ok = true;
                for (int i = 0; i < LinesEach; ++i) ok = AppendLogLine(log, lineOf(p, i)).Ok && ok;
                _exit(ok ? 0 : 1);
            }
            if (pid < 0) break;
            children.push_back(pid);
        }
        close(gate[0]);
        close(gate[1]); // opens the gate: every child's read returns at once
        for (pid_t pid : children) {
            int status = 0;
            ASSERT_EQ(waitpid(pid, &status, 0), pid);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }
        ASSERT_EQ(children.size(), static_cast<std::size_t>(Processes)) << "fork failed";

        const std::string text = ReadWholeFile(log);
        ASSERT_EQ(text.substr(0, LogHeader().size()), LogHeader());
        std::vector<std::string> lines = CrLfLines(text.substr(LogHeader().size()));
        ASSERT_EQ(lines.size(), static_cast<std::size_t>(Processes * LinesEach));
        std::map<int, int> nextOf; // each process's lines appear whole and in its own order
        for (const auto& line : lines) {
            std::vector<std::string> fields = Fields(line);
            ASSERT_EQ(fields.size(), 3u) << line;
            int p = std::stoi(fields[0]);
            int i = std::stoi(fields[1]);
            EXPECT_EQ(i, nextOf[p]++);
            EXPECT_EQ(line + "\r\n", lineOf(p, i));
        }
    }
    // Only the logs are left: no temporary file of a creator that lost the race.
    EXPECT_EQ(Entries(dir.Path()).size(), static_cast<std::size_t>(Rounds));
}

TEST(CsvExport, LayoutForEachMethod) {
    const ForceCurve curve = SampleCurve(200);
    FitResult result;
    result.ContactModel.ContactSlope = -0.002f;
    result.ContactModel.FreeSlope = 0;
    result.ContactModel.BreakLow = 1330;
    result.ContactModel.BreakHigh = 1340;
    result.ContactModel.LevelLow = -1.66f;
    result.ContactModel.LevelHigh = 0;
    result.Gradient.GradientStart = 133;
    result.Gradient.GradientEnd = 134;
    result.Sensitivity = -0.002f;
    result.FsForce = 4.98f;
    result.FsDisplacement = 10;
    struct Case {
        std::uint8_t Method;
        std::size_t Fields;
        const char* MethodLine;
    };
    for (const Case& c :
         {Case{MethodSimplex, 4, "Simplex fit"}, Case{MethodGradient, 4, "Gradient fit"},
          Case{MethodManual, 3, "Manual"}}) {
        SCOPED_TRACE(c.MethodLine);
        result.ResultMethod = c.Method;
        const std::string csv = FormatCsvExport(curve, result, 0.06f, "/data/run 1/fs1.txt");
        std::vector<std::string> lines = CrLfLines(csv);
        // 208 lines: 3 header lines (the title, the file name, the columns), 200 rows and 5
        // closing lines.
        ASSERT_EQ(lines.size(), 208u);
        EXPECT_EQ(lines[0], "Quorvex data file");
        EXPECT_EQ(lines[1], "/data/run 1/fs1.txt");
        EXPECT_EQ(lines[2], "s,F app,F retreat,F fit");
        for (int i = 0; i < 200; ++i) {
            std::vector<std::string> fields = Fields(lines[3 + i]);
            ASSERT_EQ(fields.size(), c.Fields) << lines[3 + i];
            EXPECT_EQ(fields[0], FormatG(curve.Displacement[i]));
            EXPECT_EQ(fields[1], FormatG(curve.Approach[i]));
            EXPECT_EQ(fields[2], FormatG(curve.Retreat[i]));
            if (c.Method == MethodSimplex) {
                EXPECT_EQ(fields[3], FormatG(EvaluateContactModel(result, curve.Displacement[i])));
            }
        }
        EXPECT_EQ(lines[203], c.MethodLine);
        EXPECT_EQ(lines[204], "Spring(N/m),0.06");
        EXPECT_EQ(lines[205], "Sensitivity,-0.002");
        EXPECT_EQ(lines[206], "Displacement(\xC5),10,Force(nN),4.98");
        // Retreat runs from 1 to 0: 0.1 x 0.06 x (0 - 1) / -0.002 = 3 nN.
        EXPECT_EQ(lines[207], "Indentation(nN),3");
    }
}

TEST(CsvExport, GradientLineThroughItsThreeSegments) {
    // D = 0, 10, ..., 90; the line: slope Sensitivity up to D[s], through R[s] and R[e], then
    // on towards the last point.
    ForceCurve curve;
    curve.Resize(10);
    const float retreat[] = {4, 3, 2, 1, 5, 6, 6, 6.5f, 7, 7.5f};
    for (int i = 0; i < 10; ++i) {
        curve.Displacement[i] = 10.0f * static_cast<float>(i);
        curve.Retreat[i] = retreat[i];
    }
    FitResult result;
    result.ResultMethod = MethodGradient;
    result.Gradient.GradientStart = 3;
    result.Gradient.GradientEnd = 5;
    result.Sensitivity = -0.125f;
    std::vector<std::string> lines = CrLfLines(FormatCsvExport(curve, result, 0.06f, "f"));
    const char* expected[] = {"4.75", "3.5",   "2.25", "1",     "3.5",
                              "6",    "6.375", "6.75", "7.125", "7.5"};
    for (int i = 0; i < 10; ++i) {
        std::vector<std::string> fields = Fields(lines[3 + i]);
        ASSERT_EQ(fields.size(), 4u);
        EXPECT_EQ(fields[3], expected[i]) << i;
    }
    EXPECT_EQ(lines[13], "Gradient fit");
}

TEST(CsvExport, GradientLineFormedInDoubleFromSingleSlopes) {
    FitResult result;
    result.ResultMethod = MethodGradient;
    result.Sensitivity = 1;
    auto row = [&](const ForceCurve& curve, int i) {
        return Fields(CrLfLines(FormatCsvExport(curve, result, 0.06f, "f"))[3 + i])[3];
    };
    // The middle segment far from the origin: g x + R[s] - g D[s] cancels. Formed in single
    // precision the two products lose their last digits and it would read 0.34375.
    ForceCurve far;
    far.Resize(3);
    const float farD[] = {1000000, 1000001, 1000003}, farR[] = {0, 0.5f, 1};
    for (int i = 0; i < 3; ++i) {
        far.Displacement[i] = farD[i];
        far.Retreat[i] = farR[i];
    }
    result.Gradient.GradientStart = 0;
    result.Gradient.GradientEnd = 2;
    EXPECT_EQ(row(far, 1), "0.333333"); // the single slope 0.333333343 times 1

    // The tail slope is kept in single precision: 1e6 / 3e6 becomes 0.3333333433, so the line
    // ends 0.0298 above the last point (a double slope would end on it, a product rounded to
    // single would lose it).
    ForceCurve tail;
    tail.Resize(3);
    const float tailD[] = {-1, 0, 3000000}, tailR[] = {-1000001, -1000000, 0};
    for (int i = 0; i < 3; ++i) {
        tail.Displacement[i] = tailD[i];
        tail.Retreat[i] = tailR[i];
    }
    result.Gradient.GradientStart = 0;
    result.Gradient.GradientEnd = 1;
    EXPECT_EQ(row(tail, 2), "0.0298023");
}

TEST(CsvExport, GradientSegmentsOfNoWidthRunFlatFromTheirFirstPoint) {
    const float retreat[] = {4, 3, 1, 5, 6};
    struct Case {
        const char* Name;
        float Displacement[5];
        int Start, End;
        const char* Expected[5];
    };
    const Case cases[] = {
        // What a refused fit leaves: the line runs from point 0 to the last point.
        {"both at point 0", {0, 10, 20, 20, 40}, 0, 0, {"4", "4.5", "5", "5", "6"}},
        {"a vertical middle segment", {0, 10, 20, 20, 40}, 2, 3, {"1", "1", "1", "1", "6"}},
        {"a vertical tail", {0, 10, 40, 20, 10}, 0, 1, {"4", "3", "3", "3", "3"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        ForceCurve curve;
        curve.Resize(5);
        for (int i = 0; i < 5; ++i) {
            curve.Displacement[i] = c.Displacement[i];
            curve.Retreat[i] = retreat[i];
        }
        FitResult result;
        result.ResultMethod = MethodGradient;
        result.Gradient.GradientStart = c.Start;
        result.Gradient.GradientEnd = c.End;
        result.Sensitivity = 0;
        std::vector<std::string> lines = CrLfLines(FormatCsvExport(curve, result, 0.06f, "f"));
        ASSERT_EQ(lines.size(), 13u);
        for (int i = 0; i < 5; ++i) {
            std::vector<std::string> fields = Fields(lines[3 + i]);
            ASSERT_EQ(fields.size(), 4u) << lines[3 + i];
            EXPECT_EQ(fields[3], c.Expected[i]) << i;
        }
    }
}

TEST(CsvExport, ARefusedGradientFitWritesFiniteValuesInEveryRow) {
    for (int n : {1, 4, 9}) {
        SCOPED_TRACE(n);
        const ForceCurve curve = SampleCurve(n);
        FitResult result;
        ASSERT_TRUE(GradientFit(curve, 0.06f, result)); // too short: refused
        std::vector<std::string> lines = CrLfLines(FormatCsvExport(curve, result, 0.06f, "f"));
        ASSERT_EQ(lines.size(), static_cast<std::size_t>(n) + 8);
        for (int i = 0; i < n; ++i) {
            std::vector<std::string> fields = Fields(lines[3 + i]);
            ASSERT_EQ(fields.size(), 4u) << lines[3 + i];
            const double value = std::strtod(fields[3].c_str(), nullptr);
            EXPECT_TRUE(std::isfinite(value) && fields[3].find_first_of("ni") == std::string::npos)
                << lines[3 + i];
        }
        EXPECT_EQ(Fields(lines[3])[3], FormatG(curve.Retreat[0]));
    }
}

TEST(CsvExport, InvalidPointCountWritesNoRows) {
    ForceCurve curve = SampleCurve(10);
    FitResult result;
    for (int count : {0, -5, 257, 100000}) {
        curve.PointCount = count;
        std::vector<std::string> lines = CrLfLines(FormatCsvExport(curve, result, 0.06f, "f"));
        EXPECT_EQ(lines.size(), 8u) << count;
    }
}

TEST(ExtensionRule, CutsAtTheLastDotAnywhere) {
    struct Case {
        std::string Name, Extension, Result;
    };
    const std::vector<Case> cases = {
        {"/data/fs1.txt", ".csv", "/data/fs1.csv"},
        {"/data/run.01/curve", ".csv", "/data/run.csv"},
        {"result", ".bmp", "result.bmp"},
        {"result.txt", ".csv", "result.csv"},
        {"a.b.c", ".csv", "a.b.csv"},
        {"", ".csv", ".csv"},
        {"x.", ".csv", "x.csv"},
        {std::string(5000, 'n') + ".IV", ".csv", std::string(5000, 'n') + ".csv"},
    };
    for (const auto& c : cases) EXPECT_EQ(ApplyExtensionRule(c.Name, c.Extension), c.Result);
}
