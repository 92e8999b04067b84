// Series statistics, histogram binning, the two result-file readers, the summary text and the
// force-map grid.
#include "output/Series.h"

#include "RunProgram.h"
#include "curve/ForceCurve.h"
#include "output/ResultLog.h"
#include "output/ResultsTable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

#include <cmath>
#include <string>
#include <vector>

using namespace quorvex;

namespace {

SeriesRow Row(double fad, double s, std::string status = "", std::string flags = "",
              std::string file = "a.jpk-force") {
    SeriesRow row;
    row.File = std::move(file);
    row.Fad = fad;
    row.S = s;
    row.Status = std::move(status);
    row.Flags = std::move(flags);
    return row;
}

const std::string Header = std::string(output::ResultsTableHeader) + "\r\n";

// A results-table line with the given leading cells and the rest empty.
std::string TableLine(const std::string& file, int curve, const std::string& status,
                      const std::string& flags, const std::string& fad, const std::string& s,
                      const std::string& gridX = "", const std::string& gridY = "") {
    // file,curve,method,status,flags,F ad,S,sensitivity,k,F indent,points,6 model columns,
    // objective,baseline noise,grid x,grid y,calibrated F ad, then the calibration's 3, the
    // indentation fit's 13 and the viscoelastic fit's 11 columns
    return file + "," + std::to_string(curve) + ",simplex," + status + "," + flags + "," + fad +
           "," + s + ",-0.0025,0.06,1.5,200,,,,,,,,," + gridX + "," + gridY + "," +
           std::string(16 + 11, ',') + "\r\n";
}

} // namespace

TEST(SeriesClassify, StatusFlagsAndValuesDecide) {
    struct Case {
        SeriesRow Row;
        RowClass Expected;
    } cases[] = {
        {Row(1, 2), RowClass::Usable},
        {Row(1, 2, "ok"), RowClass::Usable},
        {Row(1, 2, " OK "), RowClass::Usable},
        {Row(1, 2, "ok", "noisy baseline"), RowClass::Flagged},
        {Row(1, 2, "flagged"), RowClass::Flagged},
        {Row(1, 2, "refused"), RowClass::Refused},
        {Row(1, 2, "failed"), RowClass::Refused},
        {Row(NotANumber, 2), RowClass::Refused},
        {Row(1, INFINITY), RowClass::Refused},
        {Row(NotANumber, 2, "flagged"), RowClass::Refused},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Classify(c.Row), c.Expected)
            << c.Row.Status << "/" << c.Row.Flags << " " << c.Row.Fad;
}

TEST(SeriesStatistics, UsableRowsOnlyWithFlaggedAndRefusedCountedApart) {
    std::vector<SeriesRow> rows = {Row(1, 10),
                                   Row(2, 20),
                                   Row(3, 30),
                                   Row(4, 40),
                                   Row(1000, 1000, "flagged"),
                                   Row(-1000, 5, "ok", "drift"),
                                   Row(500, 500, "refused"),
                                   Row(NotANumber, 1)};
    const SeriesStatistics s = ComputeStatistics(rows);
    EXPECT_EQ(s.Total, 8u);
    EXPECT_EQ(s.Usable, 4u);
    EXPECT_EQ(s.Flagged, 2u);
    EXPECT_EQ(s.Refused, 2u);
    EXPECT_EQ(s.Fad.N, 4u);
    EXPECT_DOUBLE_EQ(s.Fad.Mean, 2.5);
    EXPECT_NEAR(s.Fad.StandardDeviation, 1.2909944487, 1e-9); // sample deviation
    EXPECT_DOUBLE_EQ(s.Fad.Median, 2.5);
    EXPECT_DOUBLE_EQ(s.Fad.LowerQuartile, 1.75);
    EXPECT_DOUBLE_EQ(s.Fad.UpperQuartile, 3.25);
    EXPECT_DOUBLE_EQ(s.Fad.Min, 1);
    EXPECT_DOUBLE_EQ(s.Fad.Max, 4);
    EXPECT_DOUBLE_EQ(s.S.Mean, 25);
    EXPECT_DOUBLE_EQ(s.S.Median, 25);
}

TEST(SeriesStatistics, SmallSeriesHaveNoSpreadRatherThanAWrongOne) {
    const QuantitySummary none = Summarise({});
    EXPECT_EQ(none.N, 0u);
    EXPECT_TRUE(std::isnan(none.Mean));
    EXPECT_TRUE(std::isnan(none.Median));
    const QuantitySummary one = Summarise({3.5});
    EXPECT_DOUBLE_EQ(one.Mean, 3.5);
    EXPECT_DOUBLE_EQ(one.Median, 3.5);
    EXPECT_DOUBLE_EQ(one.LowerQuartile, 3.5);
    EXPECT_TRUE(std::isnan(one.StandardDeviation));
    const QuantitySummary odd = Summarise({5, 1, 3, NotANumber});
    EXPECT_EQ(odd.N, 3u);
    EXPECT_DOUBLE_EQ(odd.Median, 3);
    EXPECT_DOUBLE_EQ(odd.LowerQuartile, 2);
}

TEST(SeriesHistogram, CountsEveryFiniteValueOnceWithTheMaximumInTheLastBin) {
    const std::vector<double> values = {0, 0.5, 1, 1.5, 2, 2.5, 3, 3.99, 4, NotANumber, INFINITY};
    const Histogram h = MakeHistogram(values, 4);
    ASSERT_EQ(h.Counts.size(), 4u);
    EXPECT_DOUBLE_EQ(h.Low, 0);
    EXPECT_DOUBLE_EQ(h.High, 4);
    EXPECT_DOUBLE_EQ(h.BinWidth(), 1);
    EXPECT_EQ(h.Counts, (std::vector<std::size_t>{2, 2, 2, 3}));
    EXPECT_DOUBLE_EQ(h.Edge(2), 2);
}

TEST(SeriesHistogram, DegenerateInputsStillGiveAHistogram) {
    const Histogram same = MakeHistogram(std::vector<double>{2, 2, 2}, 3);
    EXPECT_DOUBLE_EQ(same.Low, 1.5);
    EXPECT_DOUBLE_EQ(same.High, 2.5);
    EXPECT_EQ(same.Counts, (std::vector<std::size_t>{0, 3, 0}));
    const Histogram empty = MakeHistogram(std::vector<double>{}, 5);
    EXPECT_EQ(empty.Counts, (std::vector<std::size_t>(5, 0)));
    EXPECT_EQ(MakeHistogram(std::vector<double>{1, 2}, 0).Counts.size(), 1u);
    EXPECT_EQ(MakeHistogram(std::vector<double>{1, 2}, 100000).Counts.size(), MaxBinCount);
    // Extreme magnitudes whose range overflows a double.
    const Histogram wide = MakeHistogram(std::vector<double>{-1e308, 1e308}, 2);
    EXPECT_EQ(wide.Counts[0] + wide.Counts[1], 2u);
}

TEST(SeriesHistogram, FreedmanDiaconisWithSturgesWhenTheQuartilesMeet) {
    std::vector<double> uniform;
    for (int i = 1; i <= 100; ++i) uniform.push_back(i);
    // IQR 49.5, width 2 * 49.5 / cbrt(100) = 21.33, range 99: 5 bins.
    EXPECT_EQ(SuggestedBinCount(uniform), 5u);
    // Most values equal: the interquartile range is 0, Sturges gives ceil(log2 8) + 1 = 4.
    EXPECT_EQ(SuggestedBinCount(std::vector<double>{0, 0, 0, 0, 0, 0, 0, 10}), 4u);
    EXPECT_EQ(SuggestedBinCount(std::vector<double>{7}), 1u);
    EXPECT_EQ(SuggestedBinCount(std::vector<double>{}), 1u);
    // A far outlier cannot ask for millions of bins.
    std::vector<double> outlier(1000, 1.0);
    for (int i = 0; i < 1000; ++i) outlier[i] = 1 + i * 1e-3;
    outlier.push_back(1e12);
    EXPECT_EQ(SuggestedBinCount(outlier), MaxBinCount);
}

TEST(SeriesLegacyLog, ReadsWhatTheLogWritesIncludingNamesWithCommas) {
    ForceCurve curve;
    curve.Resize(3);
    curve.Retreat[0] = 1;
    curve.Retreat[2] = 2;
    FitResult result;
    result.FsForce = 12.3456789f;
    result.FsDisplacement = 42.5f;
    result.Sensitivity = -0.0025f;
    std::string text = LogHeader();
    text += FormatLogLine(quorvex::fits::Finish(curve, result, 0.06f), "/data/run 1,2/fs1.txt");
    result.FsForce = 3;
    text += FormatLogLine(quorvex::fits::Finish(curve, result, 0.06f), "/data/fs2.txt");
    const SeriesTable t = ReadLegacyLog(text);
    ASSERT_TRUE(t.Ok);
    EXPECT_TRUE(t.Problems.empty());
    ASSERT_EQ(t.Rows.size(), 2u);
    EXPECT_EQ(t.Rows[0].File, "/data/run 1,2/fs1.txt");
    EXPECT_DOUBLE_EQ(t.Rows[0].Fad, 12.3457);
    EXPECT_DOUBLE_EQ(t.Rows[0].S, 42.5);
    EXPECT_DOUBLE_EQ(t.Rows[0].SpringConstant, 0.06);
    EXPECT_NEAR(t.Rows[0].Findent, 0.1 * 0.06 * 1 / -0.0025, 1e-3);
    EXPECT_EQ(t.Rows[0].Points, 3);
    EXPECT_EQ(t.Rows[1].File, "/data/fs2.txt");
    EXPECT_DOUBLE_EQ(t.Rows[1].Fad, 3);
    EXPECT_EQ(Classify(t.Rows[0]), RowClass::Usable);
}

TEST(SeriesLegacyLog, ForeignLinesAreReportedNotDroppedSilently) {
    // A foreign file logged into (no header of ours), LF ends, a broken line and a blank one.
    const std::string text = "my own notes\n"
                             "1,2,3,0.06,f1.txt,100\n"
                             "\n"
                             "1,2,three,0.06,f2.txt,100\n"
                             "4,5,6,0.06,f3.txt\n"
                             "7,8,9,0.06,f4.txt,100";
    const SeriesTable t = ReadLegacyLog(text);
    ASSERT_EQ(t.Rows.size(), 2u);
    EXPECT_EQ(t.Rows[0].File, "f1.txt");
    EXPECT_EQ(t.Rows[1].File, "f4.txt");
    EXPECT_EQ(t.Problems, (std::vector<std::string>{"line 4: not a result line, left out",
                                                    "line 5: not a result line, left out"}));
}

TEST(SeriesResultsTable, ReadsColumnsByNameWithQuotingAndGridIndices) {
    std::string text = "\xEF\xBB\xBF" + Header;
    text += TableLine("\"map, \"\"first\"\".jpk-qi-data\"", 0, "ok", "", "1.25", "30", "0", "0");
    text += TableLine("\"two\nlines.txt\"", 1, "flagged", "\"drift,noise\"", "2", "31", "1", "0");
    text += TableLine("plain.txt", 2, "refused", "", "", "", "", "");
    const SeriesTable t = ReadResultsTable(text);
    ASSERT_TRUE(t.Ok) << t.Error;
    EXPECT_TRUE(t.Problems.empty()) << t.Problems.front();
    ASSERT_EQ(t.Rows.size(), 3u);
    EXPECT_EQ(t.Rows[0].File, "map, \"first\".jpk-qi-data");
    EXPECT_EQ(t.Rows[0].Method, "simplex");
    EXPECT_DOUBLE_EQ(t.Rows[0].Fad, 1.25);
    EXPECT_DOUBLE_EQ(t.Rows[0].S, 30);
    EXPECT_DOUBLE_EQ(t.Rows[0].Sensitivity, -0.0025);
    EXPECT_EQ(t.Rows[0].Points, 200);
    EXPECT_EQ(t.Rows[0].GridX, 0);
    EXPECT_EQ(t.Rows[1].File, "two\nlines.txt");
    EXPECT_EQ(t.Rows[1].Curve, 1u);
    EXPECT_EQ(t.Rows[1].Flags, "drift,noise");
    EXPECT_TRUE(std::isnan(t.Rows[2].S));
    EXPECT_EQ(t.Rows[1].GridX, 1);
    EXPECT_FALSE(t.Rows[2].GridX.has_value());
    EXPECT_EQ(Classify(t.Rows[1]), RowClass::Flagged);
    EXPECT_EQ(Classify(t.Rows[2]), RowClass::Refused);

    // Another column order and only a few columns: found by name.
    const SeriesTable few =
        ReadResultsTable("S (\xC3\x85),status,F ad (nN),file\n7,ok,0.5,x.txt\n");
    ASSERT_TRUE(few.Ok);
    ASSERT_EQ(few.Rows.size(), 1u);
    EXPECT_DOUBLE_EQ(few.Rows[0].S, 7);
    EXPECT_DOUBLE_EQ(few.Rows[0].Fad, 0.5);
    EXPECT_EQ(few.Rows[0].File, "x.txt");
}

TEST(SeriesResultsTable, BrokenRowsAreReportedWithTheirLines) {
    struct Case {
        std::string Text;
        bool Ok;
        std::size_t Rows;
        std::string FirstProblem;
    } cases[] = {
        {"file,curve\nx,1\n", false, 0, ""},
        {"", false, 0, ""},
        {Header + "a,1,2\r\n" + TableLine("b", 0, "ok", "", "1", "2"), true, 1,
         "line 2: 3 fields where the header has 49, left out"},
        {Header + TableLine("a", 0, "ok", "", "1.2.3", "2") + TableLine("b", 0, "ok", "", "1", "2"),
         true, 1, "line 2: not a number in F ad (nN), left out"},
        {Header + TableLine("a", -1, "ok", "", "1", "2"), true, 0,
         "line 2: not a number in curve, left out"},
        {Header + TableLine("a", 0, "ok", "", "1", "2") + "\"unclosed,1", true, 1,
         "line 3: a quoted field is not closed; the rest of the file is left out"},
        // Values the table never holds: no number, infinite or NaN text, a negative grid
        // index, a status other than its three (an empty status is a usable row of a table
        // made elsewhere, an empty F ad a refused fit).
        {Header + TableLine("a", 0, "ok", "", "nan", "2"), true, 0,
         "line 2: not a number in F ad (nN), left out"},
        {Header + TableLine("a", 0, "ok", "", "1", "-inf"), true, 0,
         "line 2: not a number in S (\xC3\x85), left out"},
        {Header + TableLine("a", 0, "ok", "", "1e999", "2"), true, 0,
         "line 2: not a number in F ad (nN), left out"},
        {Header + TableLine("a", 0, "ok", "", "1", "2", "-1", "0"), true, 0,
         "line 2: grid x -1 is no grid index, left out"},
        {Header + TableLine("a", 0, "bogus", "", "1", "2", "0", "-3"), true, 0,
         "line 2: grid y -3 is no grid index; the status \"bogus\" is none of ok, flagged, "
         "refused, left out"},
        {Header + TableLine("a", 0, "ok", "", "x", "2", "-1", "0"), true, 0,
         "line 2: not a number in F ad (nN); grid x -1 is no grid index, left out"},
        {Header + TableLine("a", 0, "", "", "1", "2") + TableLine("b", 1, "Refused", "", "", "") +
             TableLine("c", 2, "FLAGGED", "", "1", "2"),
         true, 3, ""},
    };
    for (const Case& c : cases) {
        const SeriesTable t = ReadResultsTable(c.Text);
        EXPECT_EQ(t.Ok, c.Ok) << c.Text;
        if (!c.Ok) {
            EXPECT_FALSE(t.Error.empty());
        }
        EXPECT_EQ(t.Rows.size(), c.Rows) << c.Text;
        if (!c.FirstProblem.empty()) {
            ASSERT_FALSE(t.Problems.empty()) << c.Text;
            EXPECT_EQ(t.Problems.front(), c.FirstProblem);
        } else {
            EXPECT_TRUE(t.Problems.empty()) << t.Problems.front();
        }
    }
}

TEST(SeriesFiles, TellsTheTwoFormatsApartAndReportsUnreadableFiles) {
    testsupport::TempDir dir;
    const std::string table = dir.File("results.csv");
    testsupport::WriteWholeFile(table, Header + TableLine("m", 0, "ok", "", "1", "2"));
    const std::string log = dir.File("afmlog.txt");
    testsupport::WriteWholeFile(log, LogHeader() + "1,2,3,0.06,f.txt,100\r\n");
    const std::string emptyLog = dir.File("empty.txt");
    testsupport::WriteWholeFile(emptyLog, LogHeader());
    const std::string other = dir.File("other.txt");
    testsupport::WriteWholeFile(other, "nothing here\n");

    SeriesTable t = ReadSeriesFile(table);
    ASSERT_TRUE(t.Ok);
    EXPECT_EQ(t.Rows.at(0).Method, "simplex");
    t = ReadSeriesFile(log);
    ASSERT_TRUE(t.Ok);
    EXPECT_DOUBLE_EQ(t.Rows.at(0).Fad, 2);
    t = ReadSeriesFile(emptyLog);
    EXPECT_TRUE(t.Ok);
    EXPECT_TRUE(t.Rows.empty());
    t = ReadSeriesFile(other);
    EXPECT_FALSE(t.Ok);
    EXPECT_FALSE(t.Error.empty());
    t = ReadSeriesFile(dir.File("missing.csv"));
    EXPECT_FALSE(t.Ok);
    EXPECT_NE(t.Error.find("cannot open"), std::string::npos);
}

TEST(SeriesSummary, PerFileInFirstSeenOrderThenAllFiles) {
    std::vector<SeriesRow> rows = {Row(1, 10, "", "", "b.txt"), Row(3, 30, "", "", "a.txt"),
                                   Row(2, 20, "", "", "b.txt"), Row(9, 9, "refused", "", "a.txt")};
    const std::string text = FormatSeriesSummary(rows);
    EXPECT_EQ(text, "file b.txt\n"
                    "  curves 2: usable 2, flagged 0, refused 0\n"
                    "  F ad (nN): n 2, mean 1.5, sd 0.707107, median 1.5, Q1 1.25, Q3 1.75\n"
                    "  S (\xC3\x85): n 2, mean 15, sd 7.07107, median 15, Q1 12.5, Q3 17.5\n"
                    "file a.txt\n"
                    "  curves 2: usable 1, flagged 0, refused 1\n"
                    "  F ad (nN): n 1, mean 3, sd -, median 3, Q1 3, Q3 3\n"
                    "  S (\xC3\x85): n 1, mean 30, sd -, median 30, Q1 30, Q3 30\n"
                    "all files (2)\n"
                    "  curves 4: usable 3, flagged 0, refused 1\n"
                    "  F ad (nN): n 3, mean 2, sd 1, median 2, Q1 1.5, Q3 2.5\n"
                    "  S (\xC3\x85): n 3, mean 20, sd 10, median 20, Q1 15, Q3 25\n");
}

TEST(SeriesMap, GridFromIndicesWithUnusableAndMissingCells) {
    std::vector<SeriesRow> rows;
    // A 3 x 2 map written column-fastest, curve index = y * 3 + x, cell (1, 1) refused, (2, 1)
    // absent, plus a row of another file and one without grid indices.
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) {
            if (x == 2 && y == 1) continue;
            SeriesRow r = Row(10 * y + x, 100 + x, x == 1 && y == 1 ? "refused" : "ok", "", "map");
            r.Curve = static_cast<std::size_t>(y * 3 + x);
            r.Sensitivity = -0.5;
            r.GridX = x;
            r.GridY = y;
            rows.push_back(r);
        }
    SeriesRow other = Row(1, 1, "", "", "other");
    other.GridX = 9;
    other.GridY = 9;
    rows.push_back(other);
    rows.push_back(Row(1, 1, "", "", "map"));

    const MapGrid g = BuildMapGrid(rows, "map", MapGeometry{{}, {}, 2e-6, 1e-6});
    ASSERT_EQ(g.Columns, 3);
    ASSERT_EQ(g.Rows, 2);
    EXPECT_DOUBLE_EQ(g.Width, 2e-6);
    EXPECT_DOUBLE_EQ(g.Height, 1e-6);
    EXPECT_TRUE(g.Problems.empty());
    EXPECT_EQ(g.At(2, 0).CurveIndex, 2u);
    EXPECT_EQ(g.At(0, 1).CurveIndex, 3u);
    EXPECT_DOUBLE_EQ(g.Value(1, 0, MapQuantity::Fad), 1);
    EXPECT_DOUBLE_EQ(g.Value(1, 0, MapQuantity::S), 101);
    EXPECT_DOUBLE_EQ(g.Value(1, 0, MapQuantity::Sensitivity), -0.5);
    EXPECT_TRUE(g.At(1, 1).HasCurve);
    EXPECT_FALSE(g.At(1, 1).Usable);
    EXPECT_TRUE(std::isnan(g.Value(1, 1, MapQuantity::Fad)));
    EXPECT_FALSE(g.At(2, 1).HasCurve);
    EXPECT_TRUE(std::isnan(g.Value(2, 1, MapQuantity::Fad)));
    EXPECT_TRUE(std::isnan(g.Value(-1, 0, MapQuantity::Fad)));
}

TEST(SeriesMap, OutOfShapeDuplicateAndHugeIndicesAreRefusedAndReported) {
    std::vector<SeriesRow> rows;
    const auto add = [&rows](std::size_t curve, std::int64_t x, std::int64_t y) {
        SeriesRow r = Row(1, 1, "", "", "m");
        r.Curve = curve;
        r.GridX = x;
        r.GridY = y;
        rows.push_back(r);
    };
    add(0, 0, 0);
    add(1, 0, 0);
    add(2, 5, 0);
    add(3, -1, 0);
    const MapGrid g = BuildMapGrid(rows, "m", MapGeometry{2, 2, {}, {}});
    ASSERT_EQ(g.Columns, 2);
    EXPECT_TRUE(std::isnan(g.Width));
    EXPECT_EQ(g.At(0, 0).CurveIndex, 0u);
    EXPECT_EQ(g.Problems,
              (std::vector<std::string>{"curve 1: grid cell (0, 0) already holds curve 0, left out",
                                        "curve 2: grid index (5, 0) outside the map, left out",
                                        "curve 3: grid index (-1, 0) outside the map, left out"}));
    // A shape no memory could hold is refused outright.
    const MapGrid huge = BuildMapGrid(rows, "m", MapGeometry{1 << 20, 1 << 20, {}, {}});
    EXPECT_TRUE(huge.Empty());
    ASSERT_EQ(huge.Problems.size(), 1u);
    EXPECT_TRUE(BuildMapGrid(rows, "none").Empty());
}

// One rule for a map too large to show, whether its size comes from the grid indices or from
// the shape the file gives: refused with its size, never skipped unsaid.
TEST(SeriesMap, AMapTooLargeToShowIsRefusedWithItsSizeWhereverTheSizeComesFrom) {
    struct Case {
        std::int64_t x, y;
        MapGeometry geometry;
        std::string problem; // empty: the map is built
    };
    const std::string tooLarge = " cells is larger than this program shows";
    const std::int64_t most = std::numeric_limits<std::int64_t>::max();
    for (const Case& c : std::vector<Case>{
             {999999999, 999999999, {}, "a map of 1000000000 x 1000000000" + tooLarge},
             {29999, 29999, {}, "a map of 30000 x 30000" + tooLarge},
             {0, 0, MapGeometry{30000, 30000, {}, {}}, "a map of 30000 x 30000" + tooLarge},
             {most, 0, {}, "a map of " + std::to_string(most) + " x 1" + tooLarge},
             {4095, 4095, {}, ""},
         }) {
        SCOPED_TRACE(c.problem);
        SeriesRow r = Row(1, 1, "", "", "m");
        r.GridX = c.x;
        r.GridY = c.y;
        const std::vector<SeriesRow> rows = {r};
        const MapGrid grid = BuildMapGrid(rows, "m", c.geometry);
        if (c.problem.empty()) {
            EXPECT_FALSE(grid.Empty());
            EXPECT_TRUE(grid.Problems.empty());
        } else {
            EXPECT_TRUE(grid.Empty());
            EXPECT_EQ(grid.Problems, std::vector<std::string>{c.problem});
        }
    }
}

TEST(SeriesMap, EveryKeyOfTheColumnTableReadsItsColumnAndFlaggedCellsKeepTheirValues) {
    // Each key names a column of the results table, once, by its exact header.
    const std::string header(output::ResultsTableHeader);
    std::vector<std::string> keys;
    for (const MapColumn& c : MapColumns) {
        EXPECT_NE(("," + header + ",").find("," + std::string(c.Header) + ","), std::string::npos)
            << c.Header;
        EXPECT_EQ(std::count(keys.begin(), keys.end(), std::string(c.Key)), 0) << c.Key;
        keys.push_back(std::string(c.Key));
        MapQuantity q{};
        ASSERT_TRUE(MapQuantityByKey(c.Key, q));
        EXPECT_EQ(MapColumnOf(q).Header, c.Header);
    }
    MapQuantity q{};
    EXPECT_FALSE(MapQuantityByKey("F ad", q));
    EXPECT_EQ(MapQuantityName(MapQuantity::Fad), "F ad");
    EXPECT_EQ(MapQuantityName(MapQuantity::Sensitivity), "sensitivity");

    // A table with only some columns: each quantity from its column, empty ones NaN; a
    // non-number in a column a map shows is reported like any other.
    const SeriesTable t = ReadResultsTable(
        "file,curve,status,flags,F ad (nN),S (\xC3\x85),baseline noise,calibrated F ad (nN),grid x,"
        "grid y\n"
        "m,0,ok,,1,2,0.25,3.5,0,0\n"
        "m,1,flagged,residual,4,5,,6.5,1,0\n"
        "m,2,ok,,1,2,noise,1,0,1\n");
    ASSERT_TRUE(t.Ok);
    ASSERT_EQ(t.Rows.size(), 2u);
    ASSERT_EQ(t.Problems.size(), 1u);
    EXPECT_NE(t.Problems[0].find("line 4: not a number in baseline noise"), std::string::npos)
        << t.Problems[0];
    MapQuantity noise{}, calibrated{}, k{};
    ASSERT_TRUE(MapQuantityByKey("baseline-noise", noise));
    ASSERT_TRUE(MapQuantityByKey("calibrated-fad", calibrated));
    ASSERT_TRUE(MapQuantityByKey("k", k));
    EXPECT_DOUBLE_EQ(ColumnValue(t.Rows[0], noise), 0.25);
    EXPECT_DOUBLE_EQ(ColumnValue(t.Rows[0], calibrated), 3.5);
    EXPECT_TRUE(std::isnan(ColumnValue(t.Rows[1], noise)));
    EXPECT_TRUE(std::isnan(ColumnValue(t.Rows[0], k)));
    // A row made in memory has no columns: its own fields answer.
    SeriesRow own = Row(7, 8, "ok", "", "f");
    own.CalibratedFad = 9;
    EXPECT_DOUBLE_EQ(ColumnValue(own, MapQuantity::Fad), 7);
    EXPECT_DOUBLE_EQ(ColumnValue(own, calibrated), 9);

    // The flagged cell shows its value (drawn with a mark); a refused one shows none.
    const MapGrid g = BuildMapGrid(t.Rows, "m");
    ASSERT_EQ(g.Columns, 2);
    EXPECT_TRUE(g.At(1, 0).Flagged);
    EXPECT_FALSE(g.At(1, 0).Usable);
    EXPECT_DOUBLE_EQ(g.Value(1, 0, calibrated), 6.5);
    EXPECT_DOUBLE_EQ(g.Value(0, 0, noise), 0.25);
    EXPECT_TRUE(g.Indexed());
}

TEST(SeriesMap, TheIndentationQuantitiesFollowTheIndentationStatus) {
    // Per cell: the retract fit's status and flags, the indentation status; what the E map shows
    // and marks, and what the F ad map marks.
    struct Case {
        std::string Status, Flags, Indent;
        bool EShown, EMarked, FadMarked;
    };
    const std::vector<Case> cases = {
        {"ok", "", "ok", true, false, false},
        {"ok", "baseline-noise", "ok", true, false, true},
        {"ok", "", "flagged: few-points", true, true, false},
        {"refused", "", "flagged: few-points", true, true, false},
        {"flagged", "step", "refused: no approach segment", false, false, true},
        {"ok", "", "", false, false, false},
    };
    std::vector<SeriesRow> rows;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SeriesRow r = Row(1, 2, cases[i].Status, cases[i].Flags, "m");
        r.Curve = i;
        r.GridX = static_cast<std::int64_t>(i);
        r.GridY = 0;
        r.IndentStatus = cases[i].Indent;
        r.E = 1e4;
        rows.push_back(r);
    }
    const MapGrid g = BuildMapGrid(rows, "m");
    ASSERT_EQ(g.Columns, static_cast<int>(cases.size()));
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const int x = static_cast<int>(i);
        EXPECT_EQ(std::isfinite(g.Value(x, 0, MapQuantity::E)), cases[i].EShown) << i;
        EXPECT_EQ(g.HasResult(x, 0, MapQuantity::E), cases[i].EShown) << i;
        EXPECT_EQ(g.Marked(x, 0, MapQuantity::E), cases[i].EMarked) << i;
        EXPECT_EQ(g.Marked(x, 0, MapQuantity::Fad), cases[i].FadMarked) << i;
    }
}

TEST(SeriesStatistics, TheIndentationFitsCountedByStatusWithEOverTheOkOnes) {
    std::vector<SeriesRow> rows;
    const std::pair<const char*, double> fits[] = {
        {"ok", 1e3},
        {"ok", 3e3},
        {"flagged: few-indentation-points", 1e9},
        {"refused: no approach segment", 1e9},
        {"", 1e9},
        {"ok", 2e3},
    };
    for (const auto& [status, e] : fits) {
        SeriesRow r = Row(1, 1);
        r.IndentStatus = status;
        r.E = e;
        rows.push_back(r);
    }
    const IndentationStatistics s = ComputeIndentationStatistics(rows);
    EXPECT_EQ(s.Fitted, 5u);
    EXPECT_EQ(s.Ok, 3u);
    EXPECT_EQ(s.Flagged, 1u);
    EXPECT_EQ(s.Refused, 1u);
    EXPECT_EQ(s.E.N, 3u);
    EXPECT_DOUBLE_EQ(s.E.Mean, 2e3);
    EXPECT_DOUBLE_EQ(s.E.Median, 2e3);
    EXPECT_DOUBLE_EQ(s.E.StandardDeviation, 1e3);
    EXPECT_EQ(ComputeIndentationStatistics({}).Fitted, 0u);
}
