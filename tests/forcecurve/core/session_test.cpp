// The analysis session without a window: open, fit, log and step through a file of several
// curves, as the main window drives it; its log bytes are those the batch mode writes.
#include "JpkWriter.h"
#include "RunProgram.h"
#include "fits/Methods.h"
#include "numeric/Indentation.h"
#include "output/ResultLog.h"
#include "output/ResultsTable.h"
#include "session/CurveSession.h"
#include "session/MapJob.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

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
        EXPECT_EQ(session.Curve().Origin.File, path);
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
    ASSERT_TRUE(session.Curve().Origin.OneOfSeveral);
    EXPECT_TRUE(session.OnForceMap()) << "a QI file's curves carry grid indices";
    EXPECT_EQ(session.Curve().Origin.Index, 0u);
    const long long count = session.File()->CurveCount();
    ASSERT_GT(count, 1);
    for (long long i = 1; i < count; ++i) {
        const SessionRead read = session.OpenNext();
        ASSERT_TRUE(read.Read()) << i << ": " << read.Reason;
        EXPECT_FALSE(read.FirstLoad);
        EXPECT_EQ(session.Curve().Origin.Index, static_cast<std::size_t>(i));
        EXPECT_EQ(session.Curve().Name(), path + "#" + std::to_string(i));
    }
    EXPECT_EQ(session.OpenNext().What, SessionRead::Kind::End);
    EXPECT_TRUE(session.Loaded());
    EXPECT_EQ(session.Curve().Origin.Index, static_cast<std::size_t>(count - 1));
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
    EXPECT_EQ(session.Curve().Origin.Index, 0u);
    EXPECT_EQ(session.LogLine(), line);
    const SessionRead next = session.OpenNext();
    ASSERT_TRUE(next.Read()) << next.Reason;
    EXPECT_EQ(session.Curve().Origin.Index, 2u);

    // Curve 1 asked for directly is refused too, and curve 2 stays.
    EXPECT_EQ(session.OpenCurve(path, 1).What, SessionRead::Kind::Refused);
    EXPECT_EQ(session.OpenCurve(path, 7).What, SessionRead::Kind::End);
    EXPECT_EQ(session.Curve().Origin.Index, 2u);

    EXPECT_EQ(session.Open(dir.File("missing.txt")).What, SessionRead::Kind::OpenError);
    EXPECT_TRUE(session.Loaded());
    testsupport::WriteWholeFile(dir.File("junk.txt"), "not a curve\n");
    const SessionRead junk = session.Open(dir.File("junk.txt"));
    EXPECT_EQ(junk.What, SessionRead::Kind::Refused);
    EXPECT_FALSE(session.Loaded());
    EXPECT_EQ(session.OpenNext().What, SessionRead::Kind::End);
}

// The plot view, the tool armed and its picks belong to the session: a click of a tool takes
// the nearest point, the second one measures and assesses the result, a fit starts the picks
// again, and a new read shows the whole curve without the picks of the one before.
TEST(CurveSession, TheToolsAndTheirPicksLiveInTheSession) {
    CurveSession session;
    EXPECT_FALSE(session.ArmMeasureFs()) << "no curve loaded";
    EXPECT_FALSE(session.ArmZoom());
    EXPECT_EQ(session.Pick(0, 0), quorvex::PickOutcome::Ignored);

    ASSERT_TRUE(session.Open(Examples + "/fs1.txt").Read());
    const quorvex::ForceCurve& c = session.Curve();
    quorvex::PlotView& view = session.View();
    const int n = c.PointCount;
    ASSERT_GT(n, c.MinIndex + 1);
    EXPECT_EQ(view.ViewLeft, c.Displacement[0]);
    EXPECT_EQ(view.FullRight, c.Displacement[n - 1]);
    EXPECT_EQ(view.ViewBottom, c.Retreat[c.MinIndex]);
    EXPECT_EQ(view.ToolMode, quorvex::ToolNone);

    // Measure FS from the minimum to the last point.
    ASSERT_TRUE(session.ArmMeasureFs());
    const int a = c.MinIndex, b = n - 1;
    EXPECT_EQ(session.Pick(c.Displacement[a], c.Retreat[a]), quorvex::PickOutcome::Waiting);
    session.Result().Flags = {"left over"};
    EXPECT_EQ(session.Pick(c.Displacement[b], c.Retreat[b]), quorvex::PickOutcome::Finished);
    EXPECT_EQ(view.FsPickCount, 2);
    EXPECT_EQ(view.FsPicks[0], a);
    EXPECT_EQ(view.FsPicks[1], b);
    EXPECT_EQ(view.ToolMode, quorvex::ToolNone);
    EXPECT_FLOAT_EQ(session.Result().FsDisplacement,
                    std::fabs(c.Displacement[b] - c.Displacement[a]));
    for (const std::string& flag : session.Result().Flags)
        EXPECT_NE(flag, "left over") << "the measurement is assessed again";
    // The finished result is the measurement's, not the fit's before it.
    EXPECT_EQ(session.Finished().Fit.FsDisplacement, session.Result().FsDisplacement);
    EXPECT_EQ(session.Finished().Fit.Flags, session.Result().Flags);

    // A fit by a chosen method drops the picks; the tool armed stays armed.
    ASSERT_TRUE(session.ArmMeasureFs());
    EXPECT_EQ(session.Pick(c.Displacement[a], c.Retreat[a]), quorvex::PickOutcome::Waiting);
    session.FitWith(quorvex::MethodSimplex);
    EXPECT_EQ(view.FsPickCount, 0);
    EXPECT_EQ(view.ToolMode, quorvex::ToolMeasureFs);

    // A zoomed view, the zoom armed: the next read shows the whole curve, the zoom still armed.
    ASSERT_TRUE(session.ArmZoom());
    view.ViewLeft = view.ViewLeft + 1;
    view.SensitivityPickCount = 1;
    ASSERT_TRUE(session.Open(Examples + "/fs1.txt").Read());
    EXPECT_EQ(view.ViewLeft, view.FullLeft);
    EXPECT_EQ(view.SensitivityPickCount, 0);
    EXPECT_EQ(view.ToolMode, quorvex::ToolNone);
    EXPECT_TRUE(view.ZoomArmed);
    EXPECT_TRUE(session.ViewAll());
}

// The sensitivity tool changes the calibration of a curve whose file holds the detector's
// volts, and only the result of a legacy curve; a new spring constant carries the force over.
TEST(CurveSession, TheSensitivityToolAndTheSpringConstant) {
    const struct {
        std::string File;
        quorvex::ToolCalibration::Kind Expected;
    } cases[] = {
        {Examples + "/fs1.txt", quorvex::ToolCalibration::Kind::Kept},
        {Samples + "/fmt-jpk-fd_spot3-0192.jpk-force", quorvex::ToolCalibration::Kind::Replaced},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.File);
        if (!std::filesystem::exists(k.File)) continue;
        CurveSession session;
        ASSERT_TRUE(session.Open(k.File).Read());
        const quorvex::ForceCurve& c = session.Curve();
        ASSERT_TRUE(session.ArmSensitivity());
        EXPECT_EQ(session.Result().ResultMethod, quorvex::MethodManual);
        const int a = 0, b = c.MinIndex;
        ASSERT_GT(b, a);
        EXPECT_EQ(session.Pick(c.Displacement[a], c.Retreat[a]), quorvex::PickOutcome::Waiting);
        ASSERT_EQ(session.Pick(c.Displacement[b], c.Retreat[b]), quorvex::PickOutcome::Finished);
        const double picked = std::fabs(static_cast<double>(session.Result().Sensitivity));
        const quorvex::ToolCalibration calibration = session.CalibrateFromTool();
        EXPECT_EQ(calibration.What, k.Expected);
        if (k.Expected == quorvex::ToolCalibration::Kind::Replaced) {
            ASSERT_TRUE(c.Origin.Meta.Sensitivity.has_value());
            EXPECT_DOUBLE_EQ(calibration.Sensitivity, *c.Origin.Meta.Sensitivity * 0.1 / picked);
            EXPECT_EQ(session.Given.ReplaceSensitivity, calibration.Sensitivity);
        } else {
            EXPECT_FALSE(session.Given.ReplaceSensitivity.has_value());
        }
    }

    CurveSession session;
    ASSERT_TRUE(session.Open(Examples + "/fs1.txt").Read());
    session.Result().FsForce = 3.0f;
    session.ParameterSpring = 0.06f;
    session.ChangeParameterSpring(0.12f);
    EXPECT_FLOAT_EQ(session.Result().FsForce, 6.0f);
    EXPECT_EQ(session.ParameterSpring, 0.12f);
    EXPECT_FLOAT_EQ(session.Finished().Fit.FsForce, 6.0f);
    EXPECT_EQ(session.Finished().SpringConstant, 0.12f);
}

// Save As in text writes the curve's CSV export, Save Results Table the rows logged; a folder
// that cannot be written is reported.
TEST(CurveSession, SaveAsAndTheResultsTable) {
    TempDir dir;
    CurveSession session;
    ASSERT_TRUE(session.Open(Examples + "/fs1.txt").Read());
    EXPECT_FALSE(session.OnForceMap()) << "a single curve";
    ASSERT_TRUE(session.Log(dir.File("log.txt")).Ok);
    ASSERT_TRUE(session.Log(dir.File("log.txt")).Ok);
    ASSERT_TRUE(session.SaveResultsTable(dir.File("table.csv")).Ok);
    const std::string table = ReadWholeFile(dir.File("table.csv"));
    EXPECT_EQ(std::count(table.begin(), table.end(), '\n'), 3) << "the header and two rows";
    EXPECT_FALSE(session.SaveResultsTable(dir.File("no such folder/table.csv")).Ok);

    const quorvex::WriteStatus saved = session.SaveCsv(dir.File("curve.csv"));
    ASSERT_TRUE(saved.Ok) << saved.Error;
    const std::string csv = ReadWholeFile(dir.File("curve.csv"));
    // A line for each point of the curve (and its header lines).
    EXPECT_GE(std::count(csv.begin(), csv.end(), '\n'), session.Curve().PointCount);
    EXPECT_FALSE(session.SaveCsv(dir.File("no such folder/curve.csv")).Ok);
}

// What the windows gathered (the Parameters' method and spring constant, the calibration, the
// indentation settings) is the session's, and every way a curve is read, logged or mapped takes
// it from there.
TEST(CurveSession, ItsInputReachesEveryReadTheLoggedRowAndTheMap) {
    const std::string map = Samples + "/fmt-jpk-fd_map2x2_extracted.jpk-force-map";
    if (!std::filesystem::exists(map)) GTEST_SKIP() << map << " is missing";
    CurveSession session;
    session.Method = quorvex::MethodSimplex;
    session.MethodPicked = true;
    session.ParameterSpring = 0.2f;
    session.Given.ReplaceSpring = 0.5;
    session.Indentation.Model = quorvex::numeric::FindIndentModel("paraboloid");
    ASSERT_NE(session.Indentation.Model, nullptr);

    ASSERT_TRUE(session.Open(map).Read());
    EXPECT_EQ(session.Result().ResultMethod, quorvex::MethodSimplex);
    EXPECT_EQ(session.SpringConstant(), 0.5f) << "the spring constant that replaces the file's";
    ASSERT_TRUE(session.OpenNext().Read());
    EXPECT_EQ(session.Curve().Origin.Index, 1u);
    EXPECT_EQ(session.Result().ResultMethod, quorvex::MethodSimplex);
    ASSERT_TRUE(session.OpenCurve(map, 3).Read());
    EXPECT_EQ(session.Curve().Origin.Index, 3u);
    EXPECT_EQ(session.Result().ResultMethod, quorvex::MethodSimplex);
    EXPECT_EQ(session.SpringConstant(), 0.5f);
    EXPECT_FALSE(session.LoggedSeriesRow(map).IndentStatus.empty()) << "fitted with the model";

    ASSERT_TRUE(session.OnForceMap());
    quorvex::MapRequest request = session.MapOfFile();
    EXPECT_EQ(request.Path, session.Curve().Origin.File);
    EXPECT_EQ(request.Method, quorvex::MethodSimplex);
    EXPECT_EQ(request.Spring, 0.2f);
    EXPECT_EQ(request.Given.ReplaceSpring, 0.5);
    EXPECT_EQ(request.Given.NewtonSpring, session.ReadCalibration().NewtonSpring);
    EXPECT_EQ(quorvex::IndentationKey(request.Indentation),
              quorvex::IndentationKey(session.Indentation));

    // Until a method is picked, each curve of the map is fitted with its own default.
    session.MethodPicked = false;
    EXPECT_EQ(session.MapOfFile().Method, quorvex::MethodByCurve);
    session.Indentation = {};
    EXPECT_TRUE(session.LoggedSeriesRow(map).IndentStatus.empty());
    EXPECT_EQ(quorvex::IndentationKey(session.MapOfFile().Indentation), "");
}

// The plot's commands go through the session: a band zoom ends the zoom armed, the scroll bars
// pan, and once the plot is closed no command does anything.
TEST(CurveSession, ThePlotCommandsAndTheClosedPlot) {
    CurveSession session;
    EXPECT_FALSE(session.ArmZoom()) << "no curve loaded";
    EXPECT_FALSE(session.ViewAll());
    ASSERT_TRUE(session.Open(Examples + "/fs1.txt").Read());
    const quorvex::PlotView whole = session.View();
    ASSERT_TRUE(session.ArmZoom());
    EXPECT_TRUE(session.View().ZoomArmed);
    const quorvex::ViewMapping mapping = quorvex::MapView(session.View(), 429, 264);
    session.ZoomToBand(mapping, 50, 50, 150, 120);
    EXPECT_FALSE(session.View().ZoomArmed);
    EXPECT_LT(session.View().ViewRight - session.View().ViewLeft, whole.ViewRight - whole.ViewLeft);
    const float left = session.View().ViewLeft;
    session.ScrollHorizontally(0);
    session.ScrollHorizontally(100);
    EXPECT_NE(session.View().ViewLeft, left) << "panned to the far end";
    ASSERT_TRUE(session.ViewAll());
    EXPECT_EQ(session.View().ViewLeft, whole.ViewLeft);
    EXPECT_EQ(session.View().ViewRight, whole.ViewRight);

    session.ClosePlot();
    EXPECT_FALSE(session.Loaded());
    EXPECT_FALSE(session.ArmZoom());
    EXPECT_FALSE(session.ArmSensitivity());
    EXPECT_FALSE(session.ArmMeasureFs());
    EXPECT_FALSE(session.ViewAll());
}

namespace {

// What a map job told, in order; written on the job's thread, read once it has been waited for.
struct MapWords {
    std::vector<std::pair<std::size_t, long long>> Progress;
    std::vector<quorvex::FileMap> Maps;
    std::vector<std::uint64_t> Jobs;
};

} // namespace

// The map job tells its progress after each curve in the file's order and the map once made; a
// job cancelled from its own progress stops and tells no map; the map of a request made last is
// not made again, while another method, spring constant, calibration or indentation makes it anew.
TEST(MapJob, TellsProgressAndTheMapStopsWhenCancelledAndKeepsTheMapMade) {
    const std::string map = Samples + "/fmt-jpk-fd_map2x2_extracted.jpk-force-map";
    if (!std::filesystem::exists(map)) GTEST_SKIP() << map << " is missing";
    quorvex::MapRequest request;
    request.Path = map;
    quorvex::MapJob job;
    MapWords words;
    bool cancelAtFirst = false;
    const auto progress = [&](std::uint64_t number, std::size_t done, long long total) {
        words.Jobs.push_back(number);
        words.Progress.emplace_back(done, total);
        if (cancelAtFirst) job.Cancel();
    };
    const auto done = [&](std::uint64_t number, quorvex::FileMap& made) {
        words.Jobs.push_back(number);
        words.Maps.push_back(std::move(made));
    };

    // Cancelled from its first word: no map, and the request is not taken as made.
    cancelAtFirst = true;
    const std::uint64_t first = job.Start(request, progress, done);
    ASSERT_NE(first, 0u);
    EXPECT_TRUE(job.Busy());
    EXPECT_TRUE(job.Current(first));
    EXPECT_EQ(job.Path(), map);
    job.Wait();
    EXPECT_FALSE(job.Busy());
    EXPECT_FALSE(job.Current(first)) << "a job waited for tells nothing more";
    ASSERT_FALSE(words.Progress.empty());
    EXPECT_EQ(words.Progress.front(), (std::pair<std::size_t, long long>{1, 4}));
    EXPECT_TRUE(words.Maps.empty()) << "a job cancelled tells no map";

    // The same request again runs, to its end.
    cancelAtFirst = false;
    words = {};
    const std::uint64_t second = job.Start(request, progress, done);
    ASSERT_NE(second, 0u);
    EXPECT_NE(second, first);
    job.Wait();
    const std::vector<std::pair<std::size_t, long long>> expected{{1, 4}, {2, 4}, {3, 4}, {4, 4}};
    EXPECT_EQ(words.Progress, expected);
    ASSERT_EQ(words.Maps.size(), 1u);
    EXPECT_TRUE(words.Maps[0].Ok);
    EXPECT_TRUE(words.Maps[0].IsMap);
    EXPECT_EQ(words.Maps[0].Rows.size(), 4u);
    EXPECT_EQ(words.Jobs, std::vector<std::uint64_t>(5, second));

    // The map made last is not made again; any other input makes it anew.
    EXPECT_EQ(job.Start(request, progress, done), 0u);
    EXPECT_FALSE(job.Busy());
    struct Change {
        const char* What;
        void (*Apply)(quorvex::MapRequest&);
    };
    const Change changes[] = {
        {"method", [](quorvex::MapRequest& r) { r.Method = quorvex::MethodSimplex; }},
        {"spring constant", [](quorvex::MapRequest& r) { r.Spring = 0.2f; }},
        {"calibration", [](quorvex::MapRequest& r) { r.Given.ReplaceSensitivity = 2e-8; }},
        {"indentation",
         [](quorvex::MapRequest& r) {
             r.Indentation.Model = quorvex::numeric::FindIndentModel("paraboloid");
         }},
        {"indentation geometry",
         [](quorvex::MapRequest& r) { r.Indentation.Geometry.TipRadius *= 2; }},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.What);
        change.Apply(request);
        words = {};
        EXPECT_NE(job.Start(request, progress, done), 0u);
        job.Wait();
        EXPECT_EQ(words.Maps.size(), 1u);
        EXPECT_EQ(job.Start(request, progress, done), 0u);
    }
    // Once forgotten (another map shown), the same request runs again.
    job.Forget();
    EXPECT_EQ(job.Path(), "");
    EXPECT_NE(job.Start(request, progress, done), 0u);
    job.Stop();
    EXPECT_FALSE(job.Busy());
}

// A file that cannot be read is told as a map that is not Ok, with the reason; it is not made
// again for the same request.
TEST(MapJob, AFileThatCannotBeReadIsToldWithItsReason) {
    TempDir dir;
    quorvex::MapRequest request;
    request.Path = dir.File("missing.jpk-force-map");
    quorvex::MapJob job;
    std::vector<quorvex::FileMap> maps;
    ASSERT_NE(
        job.Start(request, {}, [&](std::uint64_t, quorvex::FileMap& m) { maps.push_back(m); }), 0u);
    job.Wait();
    ASSERT_EQ(maps.size(), 1u);
    EXPECT_FALSE(maps[0].Ok);
    EXPECT_NE(maps[0].Error.find("missing.jpk-force-map"), std::string::npos) << maps[0].Error;
    EXPECT_EQ(job.Start(request, {}, {}), 0u);
}

// The indentation fit runs once per curve and settings: the row logged carries the outcome the
// Analysis window shows, and a new curve or other settings fit again.
TEST(CurveSession, TheIndentationFitRunsOncePerCurveAndSettings) {
    const std::string path = Samples + "/fmt-jpk-fd_2020.02.07-16.29.05.036.jpk-qi-data";
    if (!std::filesystem::exists(path)) GTEST_SKIP() << path << " is missing";
    CurveSession session;
    quorvex::fits::IndentSettings settings;
    EXPECT_EQ(session.IndentationOf(settings), nullptr) << "no model, no curve";
    settings.Model = quorvex::numeric::FindIndentModel("paraboloid");
    ASSERT_NE(settings.Model, nullptr);
    EXPECT_EQ(session.IndentationOf(settings), nullptr) << "no curve";
    ASSERT_TRUE(session.Open(path).Read());
    const quorvex::fits::IndentOutcome* shown = session.IndentationOf(settings);
    ASSERT_NE(shown, nullptr);
    const double e = shown->Fit.Best.E;
    EXPECT_EQ(session.IndentationOf(settings), shown);
    session.Indentation = settings;
    const quorvex::SeriesRow row = session.LoggedSeriesRow(path);
    EXPECT_EQ(row.IndentStatus.empty(), false);
    if (shown->Status != quorvex::ResultStatus::Refused) {
        EXPECT_EQ(row.E, e);
    }
    EXPECT_EQ(session.IndentationOf(settings), shown) << "logging fitted nothing again";

    // Other settings, then the next curve: each fits afresh, as FitIndentation gives it.
    settings.Geometry.TipRadius *= 2;
    const quorvex::fits::IndentOutcome* wider = session.IndentationOf(settings);
    ASSERT_NE(wider, nullptr);
    EXPECT_EQ(wider->Fit.Best.E,
              quorvex::fits::FitIndentation(session.Curve(), settings).Fit.Best.E);
    ASSERT_TRUE(session.OpenNext().Read());
    const quorvex::fits::IndentOutcome* next = session.IndentationOf(settings);
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(next->Fit.Best.E,
              quorvex::fits::FitIndentation(session.Curve(), settings).Fit.Best.E);
    EXPECT_EQ(next->ContactIndex,
              quorvex::fits::FitIndentation(session.Curve(), settings).ContactIndex);
}
