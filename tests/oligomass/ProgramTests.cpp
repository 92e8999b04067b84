// ringweigh2 and mass run as a user runs them: answers piped in, the console text and out.csv
// compared to the byte.
#include "RunProgram.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using testsupport::ProgramRun;
using testsupport::ReadWholeFile;
using testsupport::RunProgram;
using testsupport::TempDir;
using testsupport::WriteWholeFile;

struct Program {
    const char* Path;
    int Limit;
    const char* TypesPrompt;
    const char* LastHeader;
};
const Program RingWeigh2{RINGWEIGH2_PATH, 20, "No. of types of monomer (max 20)? ", "[M+2H]2+"};
const Program Mass{MASS_PATH, 10, "No. of types of monomer (max 10)? ", "[M]2+"};

const char* const DonePrompt = "\aDone\nPress any key...";

std::vector<std::string> FilesIn(const std::string& directory) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(directory))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The console text of a dialogue with k masses.
std::string Dialogue(const Program& program, int k) {
    std::string text = program.TypesPrompt;
    for (int i = 1; i <= k; ++i) text += "Mass of monomer " + std::to_string(i) + "? ";
    return text + "Maximum no. of monomers in a cyclic? ";
}

std::string Header(const Program& program, int k) {
    std::string text;
    for (int i = 1; i <= k; ++i) text += "Mon. " + std::to_string(i) + ",";
    return text + "M,[M+H]+," + program.LastHeader + "\r\n";
}

TEST(MassTablePrograms, ExampleDialogueAndTableToTheByte) {
    struct Case {
        const Program& program;
        const char* table;
    };
    const Case cases[] = {
        {RingWeigh2, "Mon. 1,Mon. 2,M,[M+H]+,[M+2H]2+\r\n"
                     "\r\n"
                     "1mers\r\n"
                     "1,0,113.084,114.084,57.542\r\n"
                     "0,1,97.0528,98.0528,49.5264\r\n"
                     "\r\n"
                     "2mers\r\n"
                     "2,0,226.168,227.168,114.084\r\n"
                     "1,1,210.137,211.137,106.068\r\n"
                     "0,2,194.106,195.106,98.0528\r\n"},
        {Mass, "Mon. 1,Mon. 2,M,[M+H]+,[M]2+\r\n"
               "\r\n"
               "1mers\r\n"
               "1,0,113.084,114.084,57.042\r\n"
               "0,1,97.0528,98.0528,49.0264\r\n"
               "\r\n"
               "2mers\r\n"
               "2,0,226.168,227.168,113.584\r\n"
               "1,1,210.137,211.137,105.568\r\n"
               "0,2,194.106,195.106,97.5528\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program.Path);
        TempDir dir;
        ProgramRun run = RunProgram(c.program.Path, {}, "2\n113.084\n97.0528\n2\n", dir.Path());
        EXPECT_EQ(run.ExitStatus, 0);
        EXPECT_EQ(run.Stdout, Dialogue(c.program, 2) + DonePrompt);
        EXPECT_EQ(run.Stderr, "");
        EXPECT_EQ(ReadWholeFile(dir.File("out.csv")), c.table);
        EXPECT_EQ(FilesIn(dir.Path()), std::vector<std::string>{"out.csv"});
    }
}

TEST(MassTablePrograms, TablesOfTheEdgeCases) {
    struct Case {
        const char* name;
        const char* input;
        int k;
        const char* blocks; // the table after the header
    };
    const Case cases[] = {
        {"one type: one row per size", "1 113.084 3", 1,
         "\r\n1mers\r\n1,113.084,114.084,@1\r\n"
         "\r\n2mers\r\n2,226.168,227.168,@2\r\n"
         "\r\n3mers\r\n3,339.252,340.252,@3\r\n"},
        {"three types, size 2: odometer order", "3 1 10 100 2", 3,
         "\r\n1mers\r\n1,0,0,1,2,@4\r\n0,1,0,10,11,@5\r\n0,0,1,100,101,@6\r\n"
         "\r\n2mers\r\n2,0,0,2,3,@7\r\n1,1,0,11,12,@8\r\n0,2,0,20,21,@9\r\n"
         "1,0,1,101,102,@10\r\n0,1,1,110,111,@11\r\n0,0,2,200,201,@12\r\n"},
        {"a million and more in exponent form", "1 1e6 2", 1,
         "\r\n1mers\r\n1,1e+06,1e+06,@13\r\n\r\n2mers\r\n2,2e+06,2e+06,@14\r\n"},
        {"six significant digits", "1 123456.7 1", 1, "\r\n1mers\r\n1,123457,123458,@15\r\n"},
        {"negative and zero masses used unchanged", "2 -5 0 1", 2,
         "\r\n1mers\r\n1,0,-5,-4,@16\r\n0,1,0,1,@17\r\n"},
        {"size 0: the header alone", "2 1 2 0", 2, ""},
        {"negative size: the header alone", "2 1 2 -7", 2, ""},
    };
    // The last column of each variant, in the order of the @ marks above.
    const char* const ringweigh2Last[] = {"57.542", "114.084", "170.626", "1.5",  "6",  "51",
                                          "2",      "6.5",     "11",      "51.5", "56", "101",
                                          "500001", "1e+06",   "61729.4", "-1.5", "1"};
    const char* const massLast[] = {"57.042", "113.584", "170.126", "1",  "5.5",  "50.5",
                                    "1.5",    "6",       "10.5",    "51", "55.5", "100.5",
                                    "500000", "1e+06",   "61728.9", "-2", "0.5"};
    for (const Program* program : {&RingWeigh2, &Mass}) {
        const char* const* last = program == &RingWeigh2 ? ringweigh2Last : massLast;
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(program->Path) + ": " + c.name);
            std::string blocks;
            for (const char* p = c.blocks; *p; ++p) {
                if (*p != '@') {
                    blocks += *p;
                    continue;
                }
                int mark = 0;
                while (p[1] >= '0' && p[1] <= '9') mark = mark * 10 + (*++p - '0');
                blocks += last[mark - 1];
            }
            TempDir dir;
            ProgramRun run = RunProgram(program->Path, {}, c.input, dir.Path());
            EXPECT_EQ(run.ExitStatus, 0);
            EXPECT_EQ(run.Stdout, Dialogue(*program, c.k) + DonePrompt);
            EXPECT_EQ(run.Stderr, "");
            EXPECT_EQ(ReadWholeFile(dir.File("out.csv")), Header(*program, c.k) + blocks);
        }
    }
}

TEST(MassTablePrograms, TypeCountsOutsideTheRangeAreReadAgainSilently) {
    for (const Program* program : {&RingWeigh2, &Mass}) {
        SCOPED_TRACE(program->Path);
        const int limit = program->Limit;
        std::string masses;
        for (int i = 1; i <= limit; ++i) masses += std::to_string(i) + " ";

        // The limit itself is taken at once: limit masses are asked for.
        TempDir atLimit;
        ProgramRun run = RunProgram(program->Path, {},
                                    std::to_string(limit) + "\n" + masses + "1\n", atLimit.Path());
        EXPECT_EQ(run.ExitStatus, 0);
        EXPECT_EQ(run.Stdout, Dialogue(*program, limit) + DonePrompt);
        std::string table = ReadWholeFile(atLimit.File("out.csv"));
        EXPECT_EQ(table.rfind(Header(*program, limit), 0), 0u);
        EXPECT_NE(table.find("\r\n0,0,0,0,0,0,0,0,0,1,"), std::string::npos);

        // One above the limit, 0 and a negative count: no word, no new prompt, the next answer
        // is read as the count.
        TempDir skipped;
        run = RunProgram(program->Path, {},
                         std::to_string(limit + 1) + "\n0\n-3\n2\n113.084 97.0528 1\n",
                         skipped.Path());
        EXPECT_EQ(run.ExitStatus, 0);
        EXPECT_EQ(run.Stdout, Dialogue(*program, 2) + DonePrompt);
        EXPECT_EQ(run.Stderr, "");
        EXPECT_EQ(ReadWholeFile(skipped.File("out.csv")).rfind(Header(*program, 2), 0), 0u);
    }
}

TEST(MassTablePrograms, ExistingTableIsReplacedNotAppendedTo) {
    TempDir dir;
    WriteWholeFile(dir.File("out.csv"), std::string(100'000, 'x') + "\r\nold table\r\n");
    ProgramRun run = RunProgram(RingWeigh2.Path, {}, "1 2 1", dir.Path());
    EXPECT_EQ(run.ExitStatus, 0);
    EXPECT_EQ(ReadWholeFile(dir.File("out.csv")), "Mon. 1,M,[M+H]+,[M+2H]2+\r\n"
                                                  "\r\n1mers\r\n1,2,3,2\r\n");
    EXPECT_EQ(FilesIn(dir.Path()), std::vector<std::string>{"out.csv"});
}

TEST(MassTablePrograms, OutCsvThatIsNotALoneFileIsWrittenInPlace) {
    const std::string table = "Mon. 1,M,[M+H]+,[M+2H]2+\r\n\r\n1mers\r\n1,2,3,2\r\n";
    struct Case {
        const char* Name;
        std::function<void(const TempDir&)> Make; // puts something in out.csv's place
        const char* ReadBack;                     // a name that must then hold the table
        std::filesystem::file_type Kind;          // what out.csv still is
    };
    namespace fs = std::filesystem;
    const Case cases[] = {
        {"a second hard link",
         [](const TempDir& d) {
             WriteWholeFile(d.File("keep.csv"), std::string(1000, 'x'));
             fs::create_hard_link(d.File("keep.csv"), d.File("out.csv"));
         },
         "keep.csv", fs::file_type::regular},
        {"a symbolic link to a file",
         [](const TempDir& d) {
             WriteWholeFile(d.File("real.csv"), std::string(1000, 'x'));
             fs::create_symlink("real.csv", d.File("out.csv"));
         },
         "real.csv", fs::file_type::symlink},
        {"a symbolic link to nothing",
         [](const TempDir& d) { fs::create_symlink("made.csv", d.File("out.csv")); }, "made.csv",
         fs::file_type::symlink},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TempDir dir;
        c.Make(dir);
        ProgramRun run = RunProgram(RingWeigh2.Path, {}, "1 2 1", dir.Path());
        EXPECT_EQ(run.ExitStatus, 0);
        EXPECT_EQ(ReadWholeFile(dir.File(c.ReadBack)), table);
        EXPECT_EQ(ReadWholeFile(dir.File("out.csv")), table);
        EXPECT_EQ(fs::symlink_status(dir.File("out.csv")).type(), c.Kind);
        EXPECT_EQ(FilesIn(dir.Path()).size(), 2u) << "no temporary file is left";
    }

    // A FIFO with a reader: the table goes through it, and it stays a FIFO. The test holds it
    // open for reading (and writing, so that open does not wait for a writer).
    TempDir dir;
    const std::string fifo = dir.File("out.csv");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int fd = open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(RunProgram(RingWeigh2.Path, {}, "1 2 1", dir.Path()).ExitStatus, 0);
    std::string received;
    char buffer[256];
    for (ssize_t got; (got = read(fd, buffer, sizeof buffer)) > 0;)
        received.append(buffer, static_cast<std::size_t>(got));
    close(fd);
    EXPECT_EQ(received, table);
    EXPECT_EQ(fs::symlink_status(fifo).type(), fs::file_type::fifo);
}

TEST(MassTablePrograms, BadAnswersEndTheDialogueAndLeaveOutCsvAlone) {
    struct Case {
        const char* input;
        const char* stdoutText; // the prompts shown before the refusal
        const char* message;    // the part of the message that names the expected answer
    };
    const Case cases[] = {
        {"", "", "Input ended: expected the number of monomer types"},
        {"25\n", "", "Input ended: expected the number of monomer types"},
        {"two\n", "", "Not a valid answer \"two\": expected the number of monomer types"},
        {"2.5\n", "", "Not a valid answer \"2.5\": expected the number of monomer types"},
        {"99999999999\n", "", "Not a valid answer \"99999999999\""},
        {"2\n113.084\n", "Mass of monomer 1? Mass of monomer 2? ",
         "Input ended: expected the mass of monomer 2 (a decimal number)"},
        {"2\n113,084\n", "Mass of monomer 1? ",
         "Not a valid answer \"113,084\": expected the mass of monomer 1 (a decimal number)"},
        {"2 1 2", "Mass of monomer 1? Mass of monomer 2? Maximum no. of monomers in a cyclic? ",
         "Input ended: expected the maximum number of monomers in a cyclic (a whole number)"},
        {"2 1 2 3x", "Mass of monomer 1? Mass of monomer 2? Maximum no. of monomers in a cyclic? ",
         "Not a valid answer \"3x\": expected the maximum number of monomers in a cyclic"},
        {"2 1 2 \x1b[2J\n",
         "Mass of monomer 1? Mass of monomer 2? "
         "Maximum no. of monomers in a cyclic? ",
         "Not a valid answer \"?[2J\""}, // control bytes are not echoed to the terminal
    };
    for (const Program* program : {&RingWeigh2, &Mass}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(program->Path) + " given \"" + c.input + "\"");
            // No out.csv is created...
            TempDir empty;
            ProgramRun run = RunProgram(program->Path, {}, c.input, empty.Path());
            EXPECT_EQ(run.ExitStatus, 2);
            EXPECT_EQ(run.Stdout, std::string(program->TypesPrompt) + c.stdoutText);
            EXPECT_NE(run.Stderr.find(c.message), std::string::npos) << run.Stderr;
            EXPECT_TRUE(FilesIn(empty.Path()).empty());
            // ...and an existing one is left as it was.
            TempDir full;
            WriteWholeFile(full.File("out.csv"), "an earlier table\r\n");
            run = RunProgram(program->Path, {}, c.input, full.Path());
            EXPECT_EQ(run.ExitStatus, 2);
            EXPECT_EQ(ReadWholeFile(full.File("out.csv")), "an earlier table\r\n");
            EXPECT_EQ(FilesIn(full.Path()), std::vector<std::string>{"out.csv"});
        }
    }
}

// A failed table: no "Done", the reason on standard error, status 1, nothing left behind.
void ExpectWriteFailure(const ProgramRun& run, const std::string& reason) {
    EXPECT_EQ(run.ExitStatus, 1);
    EXPECT_EQ(run.Stdout, Dialogue(RingWeigh2, 2) + "Press any key...");
    EXPECT_EQ(run.Stderr, "\nCannot write out.csv: " + reason + "\n");
}

TEST(MassTablePrograms, WriteFailuresAreReportedAndLeaveNoPartialFile) {
    {
        SCOPED_TRACE("out.csv is a directory: the final rename fails");
        TempDir dir;
        std::filesystem::create_directory(dir.File("out.csv"));
        ProgramRun run = RunProgram(RingWeigh2.Path, {}, "2 113.084 97.0528 3", dir.Path());
        ExpectWriteFailure(run, std::strerror(EISDIR));
        EXPECT_EQ(FilesIn(dir.Path()), std::vector<std::string>{"out.csv"});
        EXPECT_TRUE(std::filesystem::is_directory(dir.File("out.csv")));
    }
    {
        SCOPED_TRACE("a file size limit: a write fails half-way");
        TempDir dir;
        WriteWholeFile(dir.File("out.csv"), "an earlier table\r\n");
        rlimit saved{};
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
        rlimit small = saved;
        small.rlim_cur = 64 * 1024;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        // Some 1.6 MB of table: more than the limit and more than one block.
        ProgramRun run = RunProgram(RingWeigh2.Path, {}, "2 113.084 97.0528 300", dir.Path());
        setrlimit(RLIMIT_FSIZE, &saved);
        ExpectWriteFailure(run, std::strerror(EFBIG));
        EXPECT_EQ(ReadWholeFile(dir.File("out.csv")), "an earlier table\r\n");
        EXPECT_EQ(FilesIn(dir.Path()), std::vector<std::string>{"out.csv"});
    }
    {
        // Creating a file in /proc fails even for root.
        SCOPED_TRACE("a directory where no file can be created");
        ProgramRun run = RunProgram(RingWeigh2.Path, {}, "2 113.084 97.0528 3", "/proc");
        EXPECT_EQ(run.ExitStatus, 1);
        EXPECT_EQ(run.Stdout, Dialogue(RingWeigh2, 2) + "Press any key...");
        EXPECT_EQ(run.Stderr.rfind("\nCannot write out.csv: ", 0), 0u) << run.Stderr;
    }
}

TEST(MassTablePrograms, StoppedTableLeavesNoTemporaryFileBehind) {
    // Twenty types up to size 30 would run for days: the program is stopped while it writes.
    TempDir answers, dir;
    std::string input = "20\n";
    for (int i = 1; i <= 20; ++i) input += std::to_string(i) + "\n";
    WriteWholeFile(answers.File("input"), input + "30\n");
    WriteWholeFile(dir.File("out.csv"), "an earlier table\r\n");

    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int in = open(answers.File("input").c_str(), O_RDONLY);
        int out = open("/dev/null", O_WRONLY);
        if (in < 0 || out < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || chdir(dir.Path().c_str()))
            _exit(126);
        execl(RingWeigh2.Path, RingWeigh2.Path, static_cast<char*>(nullptr));
        _exit(127);
    }
    bool writing = false;
    for (int i = 0; i < 1000 && !writing; ++i) {
        writing = FilesIn(dir.Path()).size() == 2;
        if (!writing) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(child, SIGTERM);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(writing);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
    EXPECT_EQ(FilesIn(dir.Path()), std::vector<std::string>{"out.csv"});
    EXPECT_EQ(ReadWholeFile(dir.File("out.csv")), "an earlier table\r\n");
}

TEST(MassTablePrograms, ReadOnlyDirectoryIsReportedWhenNotRoot) {
    if (geteuid() == 0) GTEST_SKIP() << "root may write anywhere";
    TempDir dir;
    WriteWholeFile(dir.File("out.csv"), "an earlier table\r\n");
    std::filesystem::permissions(dir.Path(), std::filesystem::perms::owner_read |
                                                 std::filesystem::perms::owner_exec);
    ProgramRun run = RunProgram(RingWeigh2.Path, {}, "2 113.084 97.0528 3", dir.Path());
    ExpectWriteFailure(run, std::strerror(EACCES));
    EXPECT_EQ(ReadWholeFile(dir.File("out.csv")), "an earlier table\r\n");
}

} // namespace
