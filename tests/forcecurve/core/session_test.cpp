// The analysis session without a window: open, fit, log and step through a file of several
// curves, as the main window drives it; its log bytes are those the batch mode writes.
#include "JpkWriter.h"
#include "RunProgram.h"
#include "fits/Methods.h"
#include "output/ResultLog.h"
#include "output/ResultsTable.h"
#include "session/CurveSession.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>

using quorvex::CurveSession;
using quorvex::SessionRead;
using testsupport::ReadWholeFile;
using testsupport::RunProgram;
using testsupport::TempDir;
namespace tj = quorvex::testjpk;

namespace {

const std::string Samples = QUORVEX_SAMPLES_DIR;
const std::string Examples = EXAMPLE_CURVES;

std::string Absolute(const std::string& path) {
    return std::filesystem::absolute(path).lexically_normal().string();
}

} // namespace

// The session and the batch mode log the same bytes for the same curve, legacy and calibrated.
TEST(CurveSession, OpenFitLogWritesTheBatchModesLog) {
    for (const std::string& file :
         {Examples + "/fs1.txt", Samples + "/fmt-jpk-fd_spot3-0192.jpk-force"}) {
        SCOPED_TRACE(file);
        if (!std::filesystem::exists(file)) GTEST_SKIP() << file << " is missing";
        const std::string path = Absolute(file);
        TempDir dir;
        CurveSession session;
        const SessionRead read = session.Open(path);
        ASSERT_TRUE(read.Read()) << read.Reason;
        EXPECT_TRUE(read.FirstLoad);
        EXPECT_TRUE(session.Loaded());
        EXPECT_EQ(session.Curve().File, path);
        EXPECT_GT(session.Curve().PointCount, 0u);
        EXPECT_FALSE(session.LogIsCurveFile(dir.File("log.txt")));
        EXPECT_TRUE(session.LogIsCurveFile(path));
        const quorvex::WriteStatus logged = session.Log(dir.File("log.txt"));
        ASSERT_TRUE(logged.Ok) << logged.Error;
        ASSERT_EQ(session.LoggedRows().size(), 1u);

#ifdef QUORVEX_BINARY
        const testsupport::ProgramRun run = RunProgram(
            QUORVEX_BINARY, {"--batch", "--log", dir.File("batch.txt"), path}, "", dir.Path());
        ASSERT_EQ(run.ExitStatus, 0) << run.Stderr;
        EXPECT_EQ(ReadWholeFile(dir.File("log.txt")), ReadWholeFile(dir.File("batch.txt")));
#endif
        // A second Log appends one line, and one row.
        const std::string once = ReadWholeFile(dir.File("log.txt"));
        ASSERT_TRUE(session.Log(dir.File("log.txt")).Ok);
        EXPECT_EQ(ReadWholeFile(dir.File("log.txt")), once + session.LogLine());
        EXPECT_EQ(session.LoggedRows().size(), 2u);
    }
}

// The session and the batch mode analyse a curve in the same step: for every curve of a legacy,
// a calibrated, a map and a force file, by default and with a method chosen, the rows the
// session logs make the batch mode's results table byte for byte, and its log lines the batch
// mode's log.
TEST(CurveSession, LogsTheBatchModesRowsForEveryCurveAndMethod) {
#ifndef QUORVEX_BINARY
    GTEST_SKIP() << "no program to compare with";
#else
    struct Method {
        const char* key; // empty: the curve's default
        std::uint8_t value;
    };
    for (const std::string& file :
         {Examples + "/fs1.txt", Samples + "/fmt-jpk-fd_spot3-0192.jpk-force",
          Samples + "/fmt-jpk-fd_map2x2_extracted.jpk-force-map",
          Samples + "/fmt-tab-fd_version_0.13.3.tab"}) {
        if (!std::filesystem::exists(file)) GTEST_SKIP() << file << " is missing";
        const std::string path = Absolute(file);
        for (const Method& m : {Method{"", 0}, Method{"simplex", quorvex::MethodSimplex},
                                Method{"global", quorvex::MethodGlobal}}) {
            SCOPED_TRACE(file + " " + m.key);
            TempDir dir;
            CurveSession session;
            if (*m.key != '\0') {
                session.Method = m.value;
                session.MethodPicked = true;
            }
            SessionRead read = session.Open(path);
            ASSERT_TRUE(read.Read()) << read.Reason;
            while (read.Read()) {
                ASSERT_TRUE(session.Log(dir.File("session.txt")).Ok);
                read = session.OpenNext();
            }
            ASSERT_EQ(read.What, SessionRead::Kind::End) << read.Reason;
            std::vector<std::string> args = {"--batch", "--log", dir.File("batch.txt"), "--table",
                                             dir.File("table.csv")};
            if (*m.key != '\0') args.insert(args.end(), {"--method", m.key});
            args.push_back(path);
            const testsupport::ProgramRun run = RunProgram(QUORVEX_BINARY, args, "", dir.Path());
            ASSERT_EQ(run.ExitStatus, 0) << run.Stderr;
            EXPECT_EQ(quorvex::output::FormatResultsTable(session.LoggedRows()),
                      ReadWholeFile(dir.File("table.csv")));
            EXPECT_EQ(ReadWholeFile(dir.File("session.txt")), ReadWholeFile(dir.File("batch.txt")));
        }
    }
#endif
}

// A fit by a chosen method replaces the result; the method's key is what the log says.
TEST(CurveSession, FitReplacesTheResultWithTheMethodChosen) {
    CurveSession session;
    ASSERT_TRUE(session.Open(Examples + "/fs1.txt").Read());
    EXPECT_EQ(session.Result().ResultMethod, quorvex::MethodGradient);
    const float gradientForce = session.Result().FsForce;
    const std::string gradientLine = session.LogLine();
    EXPECT_TRUE(std::isfinite(gradientForce));
    session.Fit(quorvex::MethodSimplex);
    EXPECT_EQ(session.Result().ResultMethod, quorvex::MethodSimplex);
    EXPECT_NE(session.LogLine(), gradientLine);
    session.Fit(quorvex::MethodGradient);
    EXPECT_EQ(session.Result().FsForce, gradientForce);
    EXPECT_EQ(session.LogLine(), gradientLine);
}

// Open Next walks a file of several curves, each named PATH#INDEX, and ends after the last.
TEST(CurveSession, OpenNextStepsThroughTheCurvesOfAQiFile) {
    const std::string path = Samples + "/fmt-jpk-fd_2020.02.07-16.29.05.036.jpk-qi-data";
    if (!std::filesystem::exists(path)) GTEST_SKIP() << path << " is missing";
    CurveSession session;
    ASSERT_TRUE(session.Open(path).Read());
    ASSERT_TRUE(session.Curve().OneOfSeveral);
    EXPECT_EQ(session.Curve().Index, 0u);
    const long long count = session.File()->CurveCount();
    ASSERT_GT(count, 1);
    for (long long i = 1; i < count; ++i) {
        const SessionRead read = session.OpenNext();
        ASSERT_TRUE(read.Read()) << i << ": " << read.Reason;
        EXPECT_FALSE(read.FirstLoad);
        EXPECT_EQ(session.Curve().Index, static_cast<std::size_t>(i));
        EXPECT_EQ(session.Curve().Name(), path + "#" + std::to_string(i));
    }
    EXPECT_EQ(session.OpenNext().What, SessionRead::Kind::End);
    EXPECT_TRUE(session.Loaded());
    EXPECT_EQ(session.Curve().Index, static_cast<std::size_t>(count - 1));
}

// A curve that cannot be read leaves the one loaded, result included; the next step goes on
// after it. A file that cannot be read at all leaves nothing loaded; one that cannot be opened
// changes nothing.
TEST(CurveSession, ARefusedReadLeavesThePreviousCurveLoaded) {
    TempDir dir;
    tj::Archive map = tj::MakeMap(3, 1);
    map.Remove("index/1/segments/1/channels/vDeflection.dat");
    const std::string path = dir.File("map.jpk-force-map");
    std::string error;
    ASSERT_TRUE(tj::WriteZip(map, path, true, error)) << error;

    CurveSession session;
    ASSERT_TRUE(session.Open(path).Read());
    const std::string line = session.LogLine();
    const SessionRead refused = session.OpenNext();
    EXPECT_EQ(refused.What, SessionRead::Kind::Refused);
    EXPECT_EQ(refused.Index, 1u);
    EXPECT_FALSE(refused.Reason.empty());
    EXPECT_TRUE(session.Loaded());
    EXPECT_EQ(session.Curve().Index, 0u);
    EXPECT_EQ(session.LogLine(), line);
    const SessionRead next = session.OpenNext();
    ASSERT_TRUE(next.Read()) << next.Reason;
    EXPECT_EQ(session.Curve().Index, 2u);

    // Curve 1 asked for directly is refused too, and curve 2 stays.
    EXPECT_EQ(session.OpenCurve(path, 1).What, SessionRead::Kind::Refused);
    EXPECT_EQ(session.OpenCurve(path, 7).What, SessionRead::Kind::End);
    EXPECT_EQ(session.Curve().Index, 2u);

    EXPECT_EQ(session.Open(dir.File("missing.txt")).What, SessionRead::Kind::OpenError);
    EXPECT_TRUE(session.Loaded());
    testsupport::WriteWholeFile(dir.File("junk.txt"), "not a curve\n");
    const SessionRead junk = session.Open(dir.File("junk.txt"));
    EXPECT_EQ(junk.What, SessionRead::Kind::Refused);
    EXPECT_FALSE(session.Loaded());
    EXPECT_EQ(session.OpenNext().What, SessionRead::Kind::End);
}
