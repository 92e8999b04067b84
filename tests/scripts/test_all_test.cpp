// scripts/test-all with doubles for cmake, ctest and nproc on the PATH: each records its command
// line, so the test sees how many jobs the stages were given without building anything.
#include "RunProgram.h"
#include "TestText.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

using testsupport::ProgramRun;
using testsupport::ReadWholeFile;
using testsupport::RunProgram;
using testsupport::TempDir;
using testsupport::WriteWholeFile;

namespace {

const std::string Source = QUORVEX_SOURCE_DIR;

// A folder of doubles: cmake and ctest append their arguments to calls.txt, nproc says 7.
void WriteDoubles(const TempDir& dir) {
    std::filesystem::create_directory(dir.File("bin"));
    const std::string log = dir.File("calls.txt");
    for (const char* name : {"cmake", "ctest"}) {
        const std::string path = dir.File(std::string("bin/") + name);
        WriteWholeFile(path, "#!/bin/sh\necho \"" + std::string(name) + " $*\" >> '" + log + "'\n");
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    }
    WriteWholeFile(dir.File("bin/nproc"), "#!/bin/sh\necho 7\n");
    std::filesystem::permissions(dir.File("bin/nproc"), std::filesystem::perms::owner_all);
}

TEST(TestAllScript, BuildsAndTestsWithTheJobsOfJobsOrOnePerCore) {
    struct Case {
        std::string Jobs; // JOBS=..., or "" to leave it unset
        int Status;
        std::vector<std::string> Calls; // cmake's and ctest's command lines, in order
        std::string Told;               // on standard error
    };
    const Case cases[] = {
        {"JOBS=3",
         0,
         {"cmake -S . -B build", "cmake --build build -j 3",
          "ctest --test-dir build --output-on-failure -j 3"},
         "== stage 1 took "},
        {"",
         0,
         {"cmake -S . -B build", "cmake --build build -j 7",
          "ctest --test-dir build --output-on-failure -j 7"},
         "with 7 jobs"},
        {"JOBS=0", 2, {}, "test-all: JOBS=\"0\" is not a whole number from 1 up"},
        {"JOBS=four", 2, {}, "test-all: JOBS=\"four\" is not a whole number from 1 up"},
        {"JOBS=",
         0,
         {"cmake -S . -B build", "cmake --build build -j 7",
          "ctest --test-dir build --output-on-failure -j 7"},
         "with 7 jobs"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Jobs.empty() ? "JOBS unset" : c.Jobs);
        TempDir dir;
        WriteDoubles(dir);
        std::vector<std::string> args = {"-u", "JOBS", "PATH=" + dir.File("bin") + ":/usr/bin:/bin",
                                         "QUORVEX_QUICK=1"};
        if (!c.Jobs.empty()) args.push_back(c.Jobs);
        args.push_back(Source + "/scripts/test-all");
        const ProgramRun run = RunProgram("/usr/bin/env", args, "", dir.Path());
        EXPECT_EQ(run.ExitStatus, c.Status) << run.Stderr;
        const std::string calls = ReadWholeFile(dir.File("calls.txt"));
        EXPECT_EQ(testsupport::Split(calls, "\n"), c.Calls) << calls;
        EXPECT_NE(run.Stderr.find(c.Told), std::string::npos) << run.Stderr;
    }
}

} // namespace
