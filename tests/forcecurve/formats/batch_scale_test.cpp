// The batch mode over big runs, through the built program: the workers read the curves of a map
// themselves, and the log, the table and the messages stay byte for byte those of one worker,
// for maps with refused curves in them and runs that mix maps with files of one curve.
#include "JpkWriter.h"
#include "RunProgram.h"
#include "TestText.h"
#include "batch/Batch.h"
#include "batch/Shards.h"
#include "formats/JpkFormat.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#ifdef QUORVEX_BINARY

namespace tj = quorvex::testjpk;
using testsupport::ProgramRun;
using testsupport::ReadWholeFile;
using testsupport::RunProgram;
using testsupport::TempDir;
using testsupport::WriteWholeFile;

namespace {

const std::string Quorvex = QUORVEX_BINARY;

// A 7 x 6 map in which three curves cannot be read: a segment header missing, a point count
// that is no number, a deflection channel cut short.
tj::Archive MapWithRefusedCurves() {
    tj::CurveRecipe recipe;
    recipe.ApproachPoints = recipe.RetractPoints = 60;
    tj::Archive a = tj::MakeMap(7, 6, recipe);
    a.Remove("index/5/segments/1/segment-header.properties");
    a.P("index/17/segments/0/segment-header.properties")
        .Set("force-segment-header.num-points", "many");
    a.Bytes("index/40/segments/1/channels/vDeflection.dat").resize(10);
    return a;
}

// The files of a mixed run, written into dir: the map with refused curves, a clean QI map,
// single JPK and text curves, a file that is missing and one no format reads.
std::vector<std::string> MixedRun(const TempDir& dir) {
    std::string error;
    EXPECT_TRUE(
        tj::WriteZip(MapWithRefusedCurves(), dir.File("refused.jpk-force-map"), true, error))
        << error;
    EXPECT_TRUE(tj::WriteZip(tj::MakeMap(5, 3, {}, {}, "quantitative-imaging-map"),
                             dir.File("qi.jpk-qi-data"), true, error))
        << error;
    EXPECT_TRUE(tj::WriteZip(tj::MakeSingle(), dir.File("one.jpk-force"), true, error)) << error;
    WriteWholeFile(dir.File("fs1.txt"), "a\nb\nc\nd\ne\n0,1,1\n10,0.5,0.4\n20,0.2,0.2\n");
    WriteWholeFile(dir.File("junk.bin"), std::string("\xBA\x01\xFF\x7F", 4));
    return {"fs1.txt",       "refused.jpk-force-map", "missing.txt",
            "one.jpk-force", "qi.jpk-qi-data",        "junk.bin",
            "fs1.txt"};
}

struct Outputs {
    int Status = -1;
    std::string Log, Table, Stderr;
};

Outputs RunBatch(const TempDir& dir, const std::vector<std::string>& options,
                 const std::vector<std::string>& files, const std::string& tag) {
    std::vector<std::string> args = {"--batch", "--log", "log-" + tag + ".txt", "--table",
                                     "table-" + tag + ".csv"};
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), files.begin(), files.end());
    ProgramRun run = RunProgram(Quorvex, args, "", dir.Path());
    return {run.ExitStatus, ReadWholeFile(dir.File("log-" + tag + ".txt")),
            ReadWholeFile(dir.File("table-" + tag + ".csv")), run.Stderr};
}

std::string Repository() {
    return std::filesystem::path(README_FILE).parent_path().string();
}

std::vector<std::string> Parts(const std::string& stem, std::size_t count, const char* suffix) {
    std::vector<std::string> names;
    for (std::size_t i = 1; i <= count; ++i) names.push_back(stem + std::to_string(i) + suffix);
    return names;
}

ProgramRun Merge(const TempDir& dir, const std::string& mode, const std::string& out,
                 const std::vector<std::string>& parts, std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {mode, out};
    args.insert(args.end(), parts.begin(), parts.end());
    args.insert(args.end(), extra.begin(), extra.end());
    return RunProgram(Quorvex, args, "", dir.Path());
}

} // namespace

TEST(BatchScale, SameLogTableAndMessagesForAnyNumberOfJobs) {
    TempDir dir;
    const std::vector<std::string> files = MixedRun(dir);
    const Outputs one = RunBatch(dir, {"--jobs", "1"}, files, "1");
    EXPECT_EQ(one.Status, 1);
    // 1 + 39 + 1 + 15 + 1 results; the refused curves and the two bad files told in order.
    EXPECT_EQ(testsupport::Split(one.Log, "\r\n").size(), 2u + 57u);
    std::size_t at = 0;
    for (const char* told : {"refused.jpk-force-map#5: Cannot read curve",
                             "refused.jpk-force-map#17: Cannot read curve",
                             "refused.jpk-force-map#40: Cannot read curve",
                             "missing.txt: File open error", "junk.bin: Cannot read file"}) {
        at = one.Stderr.find(told, at);
        EXPECT_NE(at, std::string::npos) << told << " in\n" << one.Stderr;
    }
    for (const char* jobs : {"3", "16"}) {
        SCOPED_TRACE(jobs);
        const Outputs many = RunBatch(dir, {"--jobs", jobs}, files, jobs);
        EXPECT_EQ(many.Status, one.Status);
        EXPECT_EQ(many.Log, one.Log);
        EXPECT_EQ(many.Table, one.Table);
        EXPECT_EQ(many.Stderr, one.Stderr);
    }
}

// Shards of the run merged give the single run's log and table byte for byte, their messages in
// shard order its messages, their worst status its status: for as many shards as files, for a
// map split over shards, and for more shards than curves (some shards get nothing).
TEST(BatchScale, MergedShardsAreTheSingleRun) {
    TempDir dir;
    const std::vector<std::string> files = MixedRun(dir);
    const Outputs one = RunBatch(dir, {"--jobs", "2"}, files, "one");
    for (std::size_t shards : {3u, 7u, 80u}) {
        SCOPED_TRACE(std::to_string(shards) + " shards");
        std::string said;
        int worst = 0;
        for (std::size_t i = 1; i <= shards; ++i) {
            const std::string tag = std::to_string(shards) + "-" + std::to_string(i);
            const Outputs part = RunBatch(
                dir, {"--jobs", "2", "--shard", std::to_string(i) + "/" + std::to_string(shards)},
                files, tag);
            said += part.Stderr;
            worst = std::max(worst, part.Status);
        }
        const std::string stem = std::to_string(shards) + "-";
        ProgramRun logs = Merge(dir, "--merge-logs", "merged-" + stem + ".txt",
                                Parts("log-" + stem, shards, ".txt"));
        ProgramRun tables = Merge(dir, "--merge-tables", "merged-" + stem + ".csv",
                                  Parts("table-" + stem, shards, ".csv"));
        EXPECT_EQ(logs.ExitStatus, 0) << logs.Stderr;
        EXPECT_EQ(tables.ExitStatus, 0) << tables.Stderr;
        EXPECT_EQ(ReadWholeFile(dir.File("merged-" + stem + ".txt")), one.Log);
        EXPECT_EQ(ReadWholeFile(dir.File("merged-" + stem + ".csv")), one.Table);
        EXPECT_EQ(said, one.Stderr);
        EXPECT_EQ(worst, one.Status);
    }
}

// The array engines' variables, from a table of environments (a test double for getenv): the
// shard from 1, or the usage problem.
TEST(BatchShards, AutoShardFromTheArrayEnginesVariables) {
    using Env = std::map<std::string, std::string>;
    struct Case {
        const char* Name;
        Env Variables;
        std::size_t Index, Count; // 0: refused
        const char* Problem;
    };
    const Env slurm = {{"SLURM_ARRAY_TASK_MIN", "1"},
                       {"SLURM_ARRAY_TASK_MAX", "5"},
                       {"SLURM_ARRAY_TASK_COUNT", "5"}};
    auto with = [](Env env, std::initializer_list<std::pair<const std::string, std::string>> more) {
        for (const auto& [k, v] : more) env[k] = v;
        return env;
    };
    const Case cases[] = {
        {"Slurm first task", with(slurm, {{"SLURM_ARRAY_TASK_ID", "1"}}), 1, 5, ""},
        {"Slurm last task", with(slurm, {{"SLURM_ARRAY_TASK_ID", "5"}}), 5, 5, ""},
        {"Slurm IDs from 0",
         {{"SLURM_ARRAY_TASK_ID", "3"},
          {"SLURM_ARRAY_TASK_MIN", "0"},
          {"SLURM_ARRAY_TASK_MAX", "7"},
          {"SLURM_ARRAY_TASK_COUNT", "8"}},
         4,
         8,
         ""},
        {"Slurm with a step (10-40:10)",
         {{"SLURM_ARRAY_TASK_ID", "30"},
          {"SLURM_ARRAY_TASK_MIN", "10"},
          {"SLURM_ARRAY_TASK_MAX", "40"},
          {"SLURM_ARRAY_TASK_COUNT", "4"}},
         3,
         4,
         ""},
        {"Slurm of one task",
         {{"SLURM_ARRAY_TASK_ID", "7"},
          {"SLURM_ARRAY_TASK_MIN", "7"},
          {"SLURM_ARRAY_TASK_MAX", "7"},
          {"SLURM_ARRAY_TASK_COUNT", "1"}},
         1,
         1,
         ""},
        {"Slurm ID off the steps",
         {{"SLURM_ARRAY_TASK_ID", "25"},
          {"SLURM_ARRAY_TASK_MIN", "10"},
          {"SLURM_ARRAY_TASK_MAX", "40"},
          {"SLURM_ARRAY_TASK_COUNT", "4"}},
         0,
         0,
         "not one range of equal steps"},
        {"Slurm list of IDs (1,2,5)",
         {{"SLURM_ARRAY_TASK_ID", "2"},
          {"SLURM_ARRAY_TASK_MIN", "1"},
          {"SLURM_ARRAY_TASK_MAX", "5"},
          {"SLURM_ARRAY_TASK_COUNT", "3"}},
         0,
         0,
         "not one range of equal steps"},
        {"Slurm ID outside", with(slurm, {{"SLURM_ARRAY_TASK_ID", "6"}}), 0, 0,
         "outside the array"},
        {"Slurm count missing",
         {{"SLURM_ARRAY_TASK_ID", "1"},
          {"SLURM_ARRAY_TASK_MIN", "1"},
          {"SLURM_ARRAY_TASK_MAX", "5"}},
         0,
         0,
         "SLURM_ARRAY_TASK_COUNT is not set"},
        {"Slurm ID no number", with(slurm, {{"SLURM_ARRAY_TASK_ID", "1x"}}), 0, 0,
         "SLURM_ARRAY_TASK_ID is \"1x\", not a whole number"},
        {"AWS Batch first",
         {{"AWS_BATCH_JOB_ARRAY_INDEX", "0"}, {"AWS_BATCH_JOB_ARRAY_SIZE", "10"}},
         1,
         10,
         ""},
        {"AWS Batch last",
         {{"AWS_BATCH_JOB_ARRAY_INDEX", "9"}, {"AWS_BATCH_JOB_ARRAY_SIZE", "10"}},
         10,
         10,
         ""},
        {"AWS Batch index at its size",
         {{"AWS_BATCH_JOB_ARRAY_INDEX", "10"}, {"AWS_BATCH_JOB_ARRAY_SIZE", "10"}},
         0,
         0,
         "AWS_BATCH_JOB_ARRAY_INDEX 10 is not below AWS_BATCH_JOB_ARRAY_SIZE 10"},
        {"AWS Batch without its size",
         {{"AWS_BATCH_JOB_ARRAY_INDEX", "3"}},
         0,
         0,
         "AWS_BATCH_JOB_ARRAY_SIZE is not set"},
        {"Google Cloud Batch", {{"BATCH_TASK_INDEX", "2"}, {"BATCH_TASK_COUNT", "3"}}, 3, 3, ""},
        {"Google Cloud Batch count of 0",
         {{"BATCH_TASK_INDEX", "0"}, {"BATCH_TASK_COUNT", "0"}},
         0,
         0,
         "is not below BATCH_TASK_COUNT 0"},
        {"none set",
         {{"BATCH_TASK_COUNT", "3"}, {"SLURM_ARRAY_TASK_ID", ""}},
         0,
         0,
         "no array job's variables are set (SLURM_ARRAY_TASK_ID, AWS_BATCH_JOB_ARRAY_INDEX, "
         "BATCH_TASK_INDEX)"},
        {"two engines set",
         with(slurm,
              {{"SLURM_ARRAY_TASK_ID", "1"}, {"BATCH_TASK_INDEX", "0"}, {"BATCH_TASK_COUNT", "5"}}),
         0, 0,
         "several array engines are set: SLURM_ARRAY_TASK_ID (Slurm), BATCH_TASK_INDEX (Google "
         "Cloud Batch)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const quorvex::EnvironmentLookup lookup = [&](const char* name) -> const char* {
            auto it = c.Variables.find(name);
            return it == c.Variables.end() ? nullptr : it->second.c_str();
        };
        std::size_t index = 0, count = 0;
        const std::string problem = quorvex::ShardFromEnvironment(lookup, index, count);
        if (c.Count == 0) {
            EXPECT_NE(problem.find(c.Problem), std::string::npos) << problem;
            EXPECT_EQ(problem.rfind("--shard auto: ", 0), 0u) << problem;
        } else {
            EXPECT_EQ(problem, "");
            EXPECT_EQ(index, c.Index);
            EXPECT_EQ(count, c.Count);
        }
    }
}

// --shard auto (each engine's variables) and --shard-index0 run the shard --shard I/N runs; with
// no engine's variables or several engines', the run is a usage error naming them.
TEST(BatchScale, ShardAutoAndIndex0RunTheNumberedShard) {
    TempDir dir;
    const std::vector<std::string> files = MixedRun(dir);
    // The program runs without any array variables the test itself may have been given.
    auto run = [&](const std::vector<std::string>& options, const std::string& tag,
                   const std::vector<std::string>& env) {
        std::vector<std::string> args = {"-u", "SLURM_ARRAY_TASK_ID",
                                         "-u", "AWS_BATCH_JOB_ARRAY_INDEX",
                                         "-u", "BATCH_TASK_INDEX"};
        args.insert(args.end(), env.begin(), env.end());
        args.insert(args.end(), {Quorvex, "--batch", "--jobs", "2", "--log", "log-" + tag + ".txt",
                                 "--table", "table-" + tag + ".csv"});
        args.insert(args.end(), options.begin(), options.end());
        args.insert(args.end(), files.begin(), files.end());
        ProgramRun r = RunProgram("/usr/bin/env", args, "", dir.Path());
        return Outputs{r.ExitStatus, ReadWholeFile(dir.File("log-" + tag + ".txt")),
                       ReadWholeFile(dir.File("table-" + tag + ".csv")), r.Stderr};
    };
    for (int i = 1; i <= 3; ++i) {
        SCOPED_TRACE("shard " + std::to_string(i));
        const std::string n = std::to_string(i), z = std::to_string(i - 1);
        const Outputs numbered = run({"--shard", n + "/3"}, "n" + n, {});
        const Outputs runs[] = {
            run({"--shard", "auto"}, "slurm" + n,
                {"SLURM_ARRAY_TASK_ID=" + std::to_string(10 * i), "SLURM_ARRAY_TASK_MIN=10",
                 "SLURM_ARRAY_TASK_MAX=30", "SLURM_ARRAY_TASK_COUNT=3"}),
            run({"--shard", "auto"}, "aws" + n,
                {"AWS_BATCH_JOB_ARRAY_INDEX=" + z, "AWS_BATCH_JOB_ARRAY_SIZE=3"}),
            run({"--shard", "auto"}, "gcb" + n, {"BATCH_TASK_INDEX=" + z, "BATCH_TASK_COUNT=3"}),
            run({"--shard-index0", z + "/3"}, "condor" + n, {}),
        };
        for (const Outputs& o : runs) {
            EXPECT_EQ(o.Status, numbered.Status) << o.Stderr;
            EXPECT_EQ(o.Log, numbered.Log);
            EXPECT_EQ(o.Table, numbered.Table);
            EXPECT_EQ(o.Stderr, numbered.Stderr);
        }
    }
    const Outputs none = run({"--shard", "auto"}, "none", {});
    EXPECT_EQ(none.Status, 2);
    EXPECT_NE(none.Stderr.find("no array job's variables are set (SLURM_ARRAY_TASK_ID"),
              std::string::npos)
        << none.Stderr;
    const Outputs several = run({"--shard", "auto"}, "several",
                                {"AWS_BATCH_JOB_ARRAY_INDEX=0", "AWS_BATCH_JOB_ARRAY_SIZE=2",
                                 "BATCH_TASK_INDEX=0", "BATCH_TASK_COUNT=2"});
    EXPECT_EQ(several.Status, 2);
    EXPECT_NE(several.Stderr.find("AWS_BATCH_JOB_ARRAY_INDEX (AWS Batch), BATCH_TASK_INDEX"),
              std::string::npos)
        << several.Stderr;
    EXPECT_FALSE(std::filesystem::exists(dir.File("log-several.txt")));
}

// A shard reads on through the file its planning opened: the shard that takes the whole map
// reads exactly the members the run without shards reads, and a shard of half of it no more than
// its half and the headers.
TEST(BatchScale, AShardOpensTheFileOnce) {
    TempDir dir;
    std::string error;
    ASSERT_TRUE(tj::WriteZip(tj::MakeMap(6, 4), dir.File("map.jpk-force-map"), true, error))
        << error;
    auto membersRead = [&](std::vector<std::string> shard, const std::string& tag) {
        std::vector<std::string> args = {"--batch", "--jobs", "2", "--log",
                                         dir.File("log-" + tag + ".txt")};
        args.insert(args.end(), shard.begin(), shard.end());
        args.push_back(dir.File("map.jpk-force-map"));
        std::ostringstream out, err;
        const std::size_t before = quorvex::JpkMembersRead();
        EXPECT_EQ(quorvex::RunBatch(args, out, err), 0) << err.str();
        return quorvex::JpkMembersRead() - before;
    };
    const std::size_t whole = membersRead({}, "whole");
    EXPECT_EQ(membersRead({"--shard", "1/1"}, "one"), whole);
    const std::size_t half = membersRead({"--shard", "2/2"}, "half");
    EXPECT_LT(half, whole / 2 + 10);
    EXPECT_EQ(ReadWholeFile(dir.File("log-one.txt")), ReadWholeFile(dir.File("log-whole.txt")));
}

// The progress line on a terminal gives the run's total, the share done and the time left at
// the pace so far; a clock of the test's own moves one second a look, so each commit shows a line.
// Without a terminal there is no progress line at all.
TEST(BatchScale, ProgressShowsTheTotalShareAndTimeLeft) {
    TempDir dir;
    std::string error;
    ASSERT_TRUE(tj::WriteZip(tj::MakeMap(6, 4), dir.File("map.jpk-force-map"), true, error))
        << error;
    auto run = [&](bool terminal, std::vector<std::string> shard) {
        quorvex::BatchHooks hooks;
        auto t = std::chrono::steady_clock::time_point{};
        hooks.Now = [&t] { return t += std::chrono::seconds(1); };
        std::vector<std::string> args = {"--batch", "--jobs", "3", "--log", dir.File("log.txt")};
        args.insert(args.end(), shard.begin(), shard.end());
        args.push_back(dir.File("map.jpk-force-map"));
        std::ostringstream out, err;
        EXPECT_EQ(quorvex::RunBatch(args, out, err, terminal, hooks), 0) << err.str();
        return err.str();
    };
    const std::string shown = run(true, {});
    for (const char* line : {"\rquorvex: 1 of 24 curves (4%), file 1 of 1, 0:23 left",
                             "\rquorvex: 12 of 24 curves (50%), file 1 of 1, 0:12 left",
                             "\rquorvex: 24 of 24 curves (100%), file 1 of 1, 0:00 left"})
        EXPECT_NE(shown.find(line), std::string::npos) << line << " in\n" << shown;
    // The line is cleared at the end: the last thing written is a carriage return.
    EXPECT_EQ(shown.back(), '\r');
    // A shard counts its own curves.
    const std::string half = run(true, {"--shard", "2/2"});
    EXPECT_NE(half.find("\rquorvex: 6 of 12 curves (50%)"), std::string::npos) << half;
    const std::string quiet = run(false, {});
    EXPECT_EQ(quiet.find('\r'), std::string::npos) << quiet;
    EXPECT_EQ(quiet.find("curves"), std::string::npos) << quiet;
}

// The results table is written as its rows commit, into a temporary file beside it that is put in
// place at the end: before the last curve is committed its first rows are already on disk, the
// table itself not yet there; after the run only the table is left.
TEST(BatchScale, TheTableIsWrittenAsItsRowsCommit) {
    TempDir dir;
    std::string error;
    tj::CurveRecipe recipe;
    recipe.ApproachPoints = recipe.RetractPoints = 40;
    ASSERT_TRUE(
        tj::WriteZip(tj::MakeMap(20, 15, recipe), dir.File("map.jpk-force-map"), true, error))
        << error;
    const std::string table = dir.File("table.csv");
    std::uintmax_t seen = 0;
    bool tableThere = true;
    quorvex::BatchHooks hooks;
    hooks.CurveCommitted = [&](std::size_t curves) {
        if (curves != 299) return;
        tableThere = std::filesystem::exists(table);
        for (const std::string& entry : testsupport::Entries(dir.Path()))
            if (entry.rfind("table.csv.", 0) == 0)
                seen = std::filesystem::file_size(dir.File(entry));
    };
    std::ostringstream out, err;
    ASSERT_EQ(quorvex::RunBatch({"--batch", "--jobs", "2", "--log", dir.File("log.txt"), "--table",
                                 table, dir.File("map.jpk-force-map")},
                                out, err, false, hooks),
              0)
        << err.str();
    EXPECT_FALSE(tableThere);
    EXPECT_GE(seen, 64u * 1024u) << "no rows written beside the table before the end";
    const std::string written = ReadWholeFile(table);
    EXPECT_EQ(testsupport::Split(written, "\n").size(), 1u + 300u); // the header and the rows
    for (const std::string& entry : testsupport::Entries(dir.Path()))
        EXPECT_EQ(entry.find(".tmp"), std::string::npos) << entry;
}

// The log is written in batches of whole lines, one append each: a curve's line is not on disk
// the moment it commits, but with the lines after it; every line is there when the file is done
// (before the next file is opened) and at the end, the same as a run of one curve at a time.
TEST(BatchScale, TheLogIsWrittenInBatchesOfWholeLines) {
    TempDir dir;
    std::string error;
    ASSERT_TRUE(tj::WriteZip(tj::MakeMap(6, 4), dir.File("map.jpk-force-map"), true, error))
        << error;
    WriteWholeFile(dir.File("fs1.txt"), "a\nb\nc\nd\ne\n0,1,1\n10,0.5,0.4\n20,0.2,0.2\n");
    const std::string log = dir.File("log.txt");
    std::vector<std::size_t> linesOnDisk;
    quorvex::BatchHooks hooks;
    hooks.CurveCommitted = [&](std::size_t) {
        linesOnDisk.push_back(testsupport::Split(ReadWholeFile(log), "\r\n").size());
    };
    std::ostringstream out, err;
    ASSERT_EQ(quorvex::RunBatch({"--batch", "--jobs", "1", "--log", log,
                                 dir.File("map.jpk-force-map"), dir.File("fs1.txt")},
                                out, err, false, hooks),
              0)
        << err.str();
    ASSERT_EQ(linesOnDisk.size(), 25u);
    // While the map's curves commit, none of their lines is written yet (no log, no header).
    for (std::size_t k = 0; k < 24; ++k) EXPECT_LE(linesOnDisk[k], 1u) << k;
    // The map's 24 lines went in before the next file was opened: header, then 24 lines.
    EXPECT_EQ(linesOnDisk[24], 2u + 24u);
    EXPECT_EQ(testsupport::Split(ReadWholeFile(log), "\r\n").size(), 2u + 25u);
}

// The GNU parallel recipe of the README, on this machine: four shards and the merges.
TEST(BatchScale, ParallelRecipeGivesTheSingleRun) {
    if (std::system("command -v parallel >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "GNU parallel is not installed (scripts/install-deps installs it)";
    TempDir dir;
    const std::vector<std::string> files = MixedRun(dir);
    const Outputs one = RunBatch(dir, {"--jobs", "3"}, files, "one");
    std::vector<std::string> args = {"4", "log-recipe.txt", "table-recipe.csv", "--jobs", "3"};
    args.insert(args.end(), files.begin(), files.end());
    ProgramRun recipe = RunProgram(Repository() + "/scripts/parallel-batch", args, "", dir.Path(),
                                   {"QUORVEX=" + Quorvex});
    EXPECT_EQ(recipe.ExitStatus, one.Status) << recipe.Stderr;
    EXPECT_EQ(recipe.Stderr, one.Stderr);
    EXPECT_EQ(ReadWholeFile(dir.File("log-recipe.txt")), one.Log);
    EXPECT_EQ(ReadWholeFile(dir.File("table-recipe.csv")), one.Table);
    // The parts are cleared away.
    for (const std::string& entry : testsupport::Entries(dir.Path()))
        EXPECT_EQ(entry.find(".parts."), std::string::npos) << entry;
}

// The Slurm job array script: submitted, it asks for tasks 1..N and a merge job after them; its
// N tasks (run here as Slurm would, one SLURM_ARRAY_TASK_ID each) and its merge give the single
// run's log, table, messages and exit status.
TEST(BatchScale, SlurmArrayTasksAndMergeGiveTheSingleRun) {
    TempDir dir;
    const std::vector<std::string> files = MixedRun(dir);
    const Outputs one = RunBatch(dir, {"--jobs", "2"}, files, "one");
    const std::string script = Repository() + "/scripts/slurm-batch";

    // Submission, with an sbatch that notes its arguments and answers with a job id.
    std::filesystem::create_directory(dir.File("bin"));
    WriteWholeFile(dir.File("bin/sbatch"), "#!/bin/sh\necho \"$*\" >> \"" + dir.File("submitted") +
                                               "\"\nwc -l < \"" + dir.File("submitted") +
                                               "\" | tr -d ' '\n");
    std::filesystem::permissions(dir.File("bin/sbatch"), std::filesystem::perms::owner_all);
    std::vector<std::string> args = {"5", "log-slurm.txt", "table-slurm.csv", "--jobs", "2"};
    args.insert(args.end(), files.begin(), files.end());
    ProgramRun submit =
        RunProgram(script, args, "", dir.Path(),
                   {"PATH=" + dir.File("bin") + ":/usr/bin:/bin", "QUORVEX=" + Quorvex});
    EXPECT_EQ(submit.ExitStatus, 0) << submit.Stderr;
    EXPECT_EQ(submit.Stdout, "array job 1, merge job 2\n");
    const std::vector<std::string> jobs =
        testsupport::Split(ReadWholeFile(dir.File("submitted")), "\n");
    ASSERT_GE(jobs.size(), 2u);
    EXPECT_NE(jobs[0].find("--array=1-5 "), std::string::npos) << jobs[0];
    EXPECT_NE(jobs[0].find(" --task "), std::string::npos) << jobs[0];
    EXPECT_NE(jobs[1].find("--dependency=afterany:1 "), std::string::npos) << jobs[1];
    EXPECT_NE(jobs[1].find(" --merge "), std::string::npos) << jobs[1];

    // The tasks and the merge, into the folder of parts the submission made.
    std::string parts;
    for (const std::string& entry : testsupport::Entries(dir.Path()))
        if (entry.find(".parts.") != std::string::npos) parts = dir.File(entry);
    ASSERT_FALSE(parts.empty());
    for (int task = 1; task <= 5; ++task) {
        std::vector<std::string> taskArgs = {"--task",          parts,    "5",
                                             "table-slurm.csv", "--jobs", "2"};
        taskArgs.insert(taskArgs.end(), files.begin(), files.end());
        RunProgram(script, taskArgs, "", dir.Path(),
                   {"SLURM_ARRAY_TASK_ID=" + std::to_string(task), "QUORVEX=" + Quorvex});
    }
    ProgramRun merge =
        RunProgram(script, {"--merge", parts, "5", "log-slurm.txt", "table-slurm.csv"}, "",
                   dir.Path(), {"QUORVEX=" + Quorvex});
    EXPECT_EQ(merge.ExitStatus, one.Status);
    EXPECT_EQ(ReadWholeFile(dir.File("log-slurm.txt")), one.Log);
    EXPECT_EQ(ReadWholeFile(dir.File("table-slurm.csv")), one.Table);
    EXPECT_EQ(ReadWholeFile(dir.File("log-slurm.txt.messages")), one.Stderr);
    EXPECT_FALSE(std::filesystem::exists(parts));
}

// A Slurm task stopped at its time limit: Slurm's SIGTERM reaches the task's shell as well as
// quorvex, which stops and exits 143 (here a stand-in that signals the shell and exits so). The
// task still notes that status, and the merge ends with it as the worst, merging nothing.
TEST(BatchScale, ASlurmTaskStoppedBySigtermKeepsItsStatus) {
    TempDir dir;
    const std::string script = Repository() + "/scripts/slurm-batch";
    std::filesystem::create_directory(dir.File("parts"));
    WriteWholeFile(dir.File("stopped"), "#!/bin/sh\nkill -TERM $PPID\nexit 143\n");
    std::filesystem::permissions(dir.File("stopped"), std::filesystem::perms::owner_all);
    ProgramRun task =
        RunProgram(script, {"--task", dir.File("parts"), "2", "-", "x.tab"}, "", dir.Path(),
                   {"SLURM_ARRAY_TASK_ID=2", "QUORVEX=" + dir.File("stopped")});
    EXPECT_EQ(task.ExitStatus, 143);
    EXPECT_EQ(ReadWholeFile(dir.File("parts/status-2")), "143\n");
    WriteWholeFile(dir.File("parts/status-1"), "0\n");
    WriteWholeFile(dir.File("log.txt"), "earlier");
    ProgramRun merge =
        RunProgram(script, {"--merge", dir.File("parts"), "2", dir.File("log.txt"), "-"}, "",
                   dir.Path(), {"QUORVEX=" + Quorvex});
    EXPECT_EQ(merge.ExitStatus, 143);
    EXPECT_EQ(ReadWholeFile(dir.File("log.txt")), "earlier");
}

// What a merge refuses, leaving the merged file as it was: a merged file that is one of the
// parts (by name or through a link), tables whose headers differ, a part that is no log or is
// missing, a part cut short (a row short of fields, a last row or line without its line end, a
// quoted field left open), a merged log that is no log or whose last line has no line end; and
// what a shard option refuses.
TEST(BatchScale, MergesAndShardsRefuseWhatCannotBeJoined) {
    TempDir dir;
    const std::string header = "file,curve,status\n";
    const std::string logHeader = "Quorvex log file\r\n"
                                  "S (\xC5),F ad(nN),F indent(nN),k(N/m),file,n points\r\n";
    WriteWholeFile(dir.File("a.csv"), header + "x,0,ok\n");
    WriteWholeFile(dir.File("b.csv"), header + "x,1,ok\n");
    WriteWholeFile(dir.File("other.csv"), "file,curve,method\nx,2,gradient\n");
    WriteWholeFile(dir.File("a.txt"), logHeader + "1,2,3,0.06,/x,3\r\n");
    WriteWholeFile(dir.File("plain.txt"), "1,2,3,0.06,/x,3\r\n");
    WriteWholeFile(dir.File("kept.csv"), "kept");
    WriteWholeFile(dir.File("kept.txt"), logHeader + "4,5,6,0.06,/y,3\r\n");
    std::filesystem::create_symlink("a.csv", dir.File("link.csv"));
    std::filesystem::create_directory(dir.File("folder"));
    // Parts cut short, and a log cut short as the merged file.
    WriteWholeFile(dir.File("short-row.csv"), header + "\"y,\n1\",0,ok\nx,1");
    WriteWholeFile(dir.File("short-fields.csv"), header + "x,0,ok\nx,1\nx,2,ok\n");
    WriteWholeFile(dir.File("open-quote.csv"), header + "x,0,ok\n\"x,1,ok\n");
    WriteWholeFile(dir.File("no-header-end.csv"), "file,curve,status");
    WriteWholeFile(dir.File("empty.csv"), "");
    WriteWholeFile(dir.File("cut.txt"), logHeader + "1,2,3,0.06,/x,3\r\n7,8,9,0.0");
    WriteWholeFile(dir.File("cut-cr.txt"), logHeader + "1,2,3,0.06,/x,3\r");
    WriteWholeFile(dir.File("cut-out.txt"), logHeader + "4,5,6,0.06,/y,3");
    WriteWholeFile(dir.File("curve.txt"), "Quorvex data file\r\n/tmp/x\r\n");
    struct Case {
        const char* Name;
        std::vector<std::string> Args;
        const char* Told;
    };
    const Case cases[] = {
        {"out is a part", {"--merge-tables", "a.csv", "b.csv", "a.csv"}, "one of the parts"},
        {"out links to a part",
         {"--merge-tables", "link.csv", "b.csv", "a.csv"},
         "one of the parts"},
        {"headers differ",
         {"--merge-tables", "kept.csv", "a.csv", "other.csv"},
         "other.csv: its header row differs from that of a.csv"},
        {"no log",
         {"--merge-logs", "kept.csv", "a.txt", "plain.txt"},
         "plain.txt: not a quorvex log"},
        {"missing part",
         {"--merge-logs", "kept.csv", "a.txt", "gone.txt"},
         "gone.txt: cannot be read"},
        {"table part whose last row is cut",
         {"--merge-tables", "kept.csv", "a.csv", "short-row.csv", "b.csv"},
         "quorvex: --merge-tables short-row.csv: line 4: the last row has no line end: the part "
         "is cut short or damaged; nothing was written\n"},
        {"table part with a short row",
         {"--merge-tables", "kept.csv", "a.csv", "short-fields.csv"},
         "quorvex: --merge-tables short-fields.csv: line 3: 2 fields where the header has 3: the "
         "part is cut short or damaged; nothing was written\n"},
        {"table part with a quote left open",
         {"--merge-tables", "kept.csv", "a.csv", "open-quote.csv"},
         "open-quote.csv: line 3: a quoted field is not closed at the end: the part is cut short"},
        {"table part of a header without its line end",
         {"--merge-tables", "kept.csv", "no-header-end.csv", "a.csv"},
         "no-header-end.csv: line 1: the last row has no line end"},
        {"empty table part",
         {"--merge-tables", "kept.csv", "empty.csv", "a.csv"},
         "quorvex: --merge-tables empty.csv: holds no header row; nothing was written\n"},
        {"log part whose last line is cut",
         {"--merge-logs", "kept.txt", "cut.txt", "a.txt"},
         "quorvex: --merge-logs cut.txt: line 4: the last line has no line end (CR LF): the part "
         "is cut short or damaged; nothing was written\n"},
        {"log part cut between CR and LF",
         {"--merge-logs", "kept.txt", "a.txt", "cut-cr.txt"},
         "cut-cr.txt: line 3: the last line has no line end (CR LF)"},
        {"merged log that is a results table",
         {"--merge-logs", "kept.csv", "a.txt"},
         "quorvex: --merge-logs kept.csv: not a quorvex log (it does not begin with the log's two "
         "header lines); name a log or a new file; nothing was written\n"},
        {"merged log that is a curve file",
         {"--merge-logs", "curve.txt", "a.txt"},
         "--merge-logs curve.txt: not a quorvex log"},
        {"merged log that is empty", {"--merge-logs", "empty.csv", "a.txt"}, "not a quorvex log"},
        {"merged log that is a folder",
         {"--merge-logs", "folder", "a.txt"},
         "quorvex: --merge-logs folder: is a folder, not a file; nothing was written\n"},
        {"merged log whose last line is cut",
         {"--merge-logs", "cut-out.txt", "a.txt"},
         "quorvex: --merge-logs cut-out.txt: its last line has no line end (CR LF), so the next "
         "line would be joined to it; nothing was written\n"},
    };
    std::map<std::string, std::string> before;
    for (const std::string& entry : testsupport::Entries(dir.Path()))
        before[entry] = ReadWholeFile(dir.File(entry));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        ProgramRun run = RunProgram(Quorvex, c.Args, "", dir.Path());
        EXPECT_EQ(run.ExitStatus, 1);
        EXPECT_NE(run.Stderr.find(c.Told), std::string::npos) << run.Stderr;
        for (const auto& [name, bytes] : before) EXPECT_EQ(ReadWholeFile(dir.File(name)), bytes);
    }
    // Whole parts still merge: a quoted field holding a comma and a line end is one field, a
    // part of a header alone adds nothing, and a merged log is appended to.
    WriteWholeFile(dir.File("header-only.csv"), header);
    ProgramRun whole = RunProgram(
        Quorvex, {"--merge-tables", "whole.csv", "a.csv", "header-only.csv", "short-row.csv"}, "",
        dir.Path());
    EXPECT_EQ(whole.ExitStatus, 1); // short-row.csv is still cut short
    WriteWholeFile(dir.File("quoted.csv"), header + "\"y,\n1\",0,\"o\"\"k\"\n");
    whole = RunProgram(Quorvex,
                       {"--merge-tables", "whole.csv", "a.csv", "header-only.csv", "quoted.csv"},
                       "", dir.Path());
    EXPECT_EQ(whole.ExitStatus, 0) << whole.Stderr;
    EXPECT_EQ(ReadWholeFile(dir.File("whole.csv")), header + "x,0,ok\n\"y,\n1\",0,\"o\"\"k\"\n");
    whole = RunProgram(Quorvex, {"--merge-logs", "kept.txt", "a.txt"}, "", dir.Path());
    EXPECT_EQ(whole.ExitStatus, 0) << whole.Stderr;
    EXPECT_EQ(ReadWholeFile(dir.File("kept.txt")),
              logHeader + "4,5,6,0.06,/y,3\r\n1,2,3,0.06,/x,3\r\n");
    for (const char* shard : {"0/4", "5/4", "1/0", "a/b", "1/4/2", "2", "1/10000000"}) {
        SCOPED_TRACE(shard);
        ProgramRun run =
            RunProgram(Quorvex, {"--batch", "--shard", shard, "a.txt"}, "", dir.Path());
        EXPECT_EQ(run.ExitStatus, 2);
        EXPECT_NE(run.Stderr.find("--shard: \"" + std::string(shard) + "\""), std::string::npos)
            << run.Stderr;
    }
}

// A row of a merged table that the statistics cannot take (an infinite or NaN F ad, a status
// other than ok, flagged or refused, a negative grid index) is named with its part and line; the
// merged table keeps it, the summary counts the others.
TEST(BatchScale, MergedSummaryNamesTheRowsItLeavesOut) {
    TempDir dir;
    const std::string header = "file,curve,status,F ad (nN),S (\xC3\x85),grid x,grid y\n";
    WriteWholeFile(dir.File("p1.csv"), header + "a,0,ok,1,2,0,0\nb,0,ok,nan,2,,\n");
    WriteWholeFile(dir.File("p2.csv"),
                   header + "c,0,bogus,1,2,,\nd,0,ok,1,2,-1,0\ne,0,refused,,,,\nf,0,ok,inf,2,,\n");
    ProgramRun merged =
        Merge(dir, "--merge-tables", "all.csv", {"p1.csv", "p2.csv"}, {"--summary"});
    EXPECT_EQ(merged.ExitStatus, 1);
    EXPECT_EQ(merged.Stderr,
              "quorvex: --merge-tables p1.csv: line 3: not a number in F ad (nN), left out\n"
              "quorvex: --merge-tables p2.csv: line 2: the status \"bogus\" is none of ok, "
              "flagged, refused, left out\n"
              "quorvex: --merge-tables p2.csv: line 3: grid x -1 is no grid index, left out\n"
              "quorvex: --merge-tables p2.csv: line 5: not a number in F ad (nN), left out\n");
    EXPECT_EQ(testsupport::Split(ReadWholeFile(dir.File("all.csv")), "\n").size(), 7u);
    EXPECT_NE(merged.Stdout.find("all files (2)\n  curves 2: usable 1, flagged 0, refused 1\n"),
              std::string::npos)
        << merged.Stdout;
}

// The statistics and pictures of a sharded run come from its merged table.
TEST(BatchScale, MergedTableGivesTheSummaryAndPictures) {
    TempDir dir;
    std::string error;
    ASSERT_TRUE(tj::WriteZip(MapWithRefusedCurves(), dir.File("map.jpk-force-map"), true, error));
    const std::vector<std::string> files = {"map.jpk-force-map"};
    for (const char* shard : {"1/2", "2/2"})
        RunBatch(dir, {"--shard", shard}, files, std::string(shard, 1));
    ProgramRun merged = Merge(dir, "--merge-tables", "all.csv", {"table-1.csv", "table-2.csv"},
                              {"--summary", "--plot", "pictures"});
    EXPECT_EQ(merged.ExitStatus, 0) << merged.Stderr;
    ProgramRun whole = Merge(dir, "--merge-tables", "again.csv", {"all.csv"}, {"--summary"});
    EXPECT_EQ(merged.Stdout, whole.Stdout);
    EXPECT_NE(merged.Stdout.find("curves 39"), std::string::npos) << merged.Stdout;
    EXPECT_FALSE(testsupport::Entries(dir.File("pictures")).empty());
}

#endif
