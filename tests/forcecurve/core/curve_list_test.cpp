// The list of logged rows and map curves the Analysis window edits: removals and exclusions,
// their undo and redo, and what the session's results table and log file keep.
#include "session/CurveList.h"

#include "RunProgram.h"
#include "output/ResultsTable.h"
#include "session/CurveSession.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace quorvex;

SeriesRow Row(const std::string& file, std::size_t curve, double fad, const char* status = "ok") {
    SeriesRow r;
    r.File = file;
    r.Curve = curve;
    r.Status = status;
    r.Fad = fad;
    r.S = 10;
    r.GridX = static_cast<std::int64_t>(curve % 2);
    r.GridY = static_cast<std::int64_t>(curve / 2);
    return r;
}

std::vector<double> Forces(const std::vector<SeriesRow>& rows) {
    std::vector<double> f;
    for (const SeriesRow& r : rows) f.push_back(r.Fad);
    return f;
}

// A 2 x 2 map of curves 0..3 with forces 1..4.
std::vector<SeriesRow> Map(const std::string& file) {
    return {Row(file, 0, 1), Row(file, 1, 2), Row(file, 2, 3, "flagged"), Row(file, 3, 4)};
}

TEST(CurveList, EditsOfBothKindsUndoAndRedoInTheOrderMade) {
    CurveList list;
    for (int i = 0; i < 3; ++i) list.AddLogged(Row("log.txt", i, 10 + i));
    list.SetCurves("m.jpk-force-map", Map("m.jpk-force-map"));
    EXPECT_FALSE(list.CanUndo());

    ASSERT_TRUE(list.RemoveLogged(1));
    ASSERT_TRUE(list.SetExcluded(2, true));
    EXPECT_EQ(Forces(list.Logged()), (std::vector<double>{10, 12}));
    EXPECT_EQ(Forces(list.CountedCurves()), (std::vector<double>{1, 2, 4}));
    EXPECT_EQ(list.UndoText(), "exclude curve 2");
    // Edits that change nothing are no edits.
    EXPECT_FALSE(list.RemoveLogged(1));
    EXPECT_FALSE(list.RemoveLogged(7));
    EXPECT_FALSE(list.SetExcluded(2, true));
    EXPECT_FALSE(list.SetExcluded(9, true));

    ASSERT_TRUE(list.Undo()); // the exclusion
    EXPECT_EQ(Forces(list.CountedCurves()), (std::vector<double>{1, 2, 3, 4}));
    EXPECT_EQ(Forces(list.Logged()), (std::vector<double>{10, 12}));
    ASSERT_TRUE(list.Undo()); // the removal
    EXPECT_EQ(Forces(list.Logged()), (std::vector<double>{10, 11, 12}));
    EXPECT_FALSE(list.Undo());
    EXPECT_EQ(list.RedoText(), "remove logged row 2");
    ASSERT_TRUE(list.Redo());
    EXPECT_EQ(Forces(list.Logged()), (std::vector<double>{10, 12}));
    // A new edit drops what was undone and not redone.
    ASSERT_TRUE(list.SetExcluded(0, true));
    EXPECT_FALSE(list.CanRedo());
    ASSERT_TRUE(list.SetExcluded(0, false));
    EXPECT_EQ(list.UndoText(), "include curve 0");
    ASSERT_TRUE(list.Undo());
    EXPECT_TRUE(list.Excluded(0));
}

TEST(CurveList, ANewFilesCurvesReplaceTheExclusionsAndTheSameFileKeepsThem) {
    CurveList list;
    list.AddLogged(Row("log.txt", 0, 10));
    list.SetCurves("a.jpk-force-map", Map("a.jpk-force-map"));
    ASSERT_TRUE(list.SetExcluded(1, true));
    ASSERT_TRUE(list.RemoveLogged(0));
    // The same file's map made anew (other settings): its exclusions stay.
    list.SetCurves("a.jpk-force-map", Map("a.jpk-force-map"));
    EXPECT_TRUE(list.Excluded(1));
    // Another file: none excluded, its edits gone, the logged row's removal kept and undoable.
    list.SetCurves("b.jpk-force-map", Map("b.jpk-force-map"));
    EXPECT_FALSE(list.Excluded(1));
    EXPECT_EQ(list.UndoText(), "remove logged row 1");
    ASSERT_TRUE(list.Undo());
    EXPECT_FALSE(list.Undo());
    EXPECT_EQ(list.Logged().size(), 1u);
}

TEST(CurveList, TheCountedMapShowsNoResultAtAnExcludedCurveAndFindsTheCurveShown) {
    CurveList list;
    const std::string file = "m.jpk-force-map";
    list.SetCurves(file, Map(file));
    ASSERT_TRUE(list.SetExcluded(3, true));
    const MapGrid map = list.CountedMap(BuildMapGrid(Map(file), file));
    EXPECT_TRUE(map.HasResult(0, 0, MapQuantity::Fad));
    EXPECT_FALSE(map.HasResult(1, 1, MapQuantity::Fad)); // curve 3
    EXPECT_TRUE(map.At(1, 1).HasCurve);                  // still opened by a click
    EXPECT_TRUE(map.Marked(0, 1, MapQuantity::Fad));     // curve 2, flagged, counted
    // Another file's map is left as it is.
    const MapGrid other = list.CountedMap(BuildMapGrid(Map("o.jpk-force-map"), "o.jpk-force-map"));
    EXPECT_TRUE(other.HasResult(1, 1, MapQuantity::Fad));

    list.SetShown(file, 2);
    EXPECT_EQ(list.Shown(), std::optional<std::size_t>(2));
    list.SetShown("o.jpk-force-map", 2);
    EXPECT_FALSE(list.Shown());
    list.SetShown(file, 17);
    EXPECT_FALSE(list.Shown());
}

TEST(CurveList, ARemovedLoggedRowLeavesTheSessionsTableAndStaysInTheLogFile) {
    testsupport::TempDir dir;
    CurveSession session;
    ASSERT_TRUE(session.Open(std::string(EXAMPLE_CURVES) + "/fs1.txt").Read());
    const std::string log = dir.File("afmlog.txt");
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(session.Log(log).Ok);
    ASSERT_EQ(session.List().LoggedCount(), 3u);
    const std::string logBefore = testsupport::ReadWholeFile(log);

    ASSERT_TRUE(session.List().RemoveLogged(0));
    EXPECT_EQ(session.TableRows().size(), 2u);
    EXPECT_EQ(session.LoggedRows().size(), 3u); // as the log file holds them
    const std::string table = dir.File("table.csv");
    ASSERT_TRUE(session.SaveResultsTable(table).Ok);
    const SeriesTable saved = ReadSeriesFile(table);
    ASSERT_TRUE(saved.Ok);
    EXPECT_EQ(saved.Rows.size(), 2u);
    EXPECT_EQ(testsupport::ReadWholeFile(log), logBefore);

    ASSERT_TRUE(session.List().Undo());
    ASSERT_TRUE(session.SaveResultsTable(table).Ok);
    EXPECT_EQ(ReadSeriesFile(table).Rows.size(), 3u);
    // A row logged after an edit is listed after the others.
    ASSERT_TRUE(session.Log(log).Ok);
    EXPECT_EQ(session.List().Logged().size(), 4u);
    EXPECT_EQ(session.TableRows().size(), 4u);
}

} // namespace
