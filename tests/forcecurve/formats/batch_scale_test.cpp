// The batch mode over big runs, through the built program: the workers read the curves of a map
// themselves, and the log, the table and the messages stay byte for byte those of one worker,
// for maps with refused curves in them and runs that mix maps with files of one curve.
#include "JpkWriter.h"
#include "RunProgram.h"
#include "TestText.h"

#include <gtest/gtest.h>

#include <filesystem>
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
    tj::CurveSpec spec;
    spec.ApproachPoints = spec.RetractPoints = 60;
    tj::Archive a = tj::MakeMap(7, 6, spec);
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

#endif
