// The results the Analysis window lists and its user edits: the rows logged in this run, and the
// curves of the force-map file open with their status and the curve shown. A user removes a
// logged row from the session's results (the log file keeps it: it is only appended to) and
// excludes a curve of the map from its statistics and its picture; every such edit is undone
// and redone in the order made.
#pragma once

#include "output/Series.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace quorvex {

class CurveList {
  public:
    // ---- The rows logged in this run, in the order logged; a row removed keeps its place.
    void AddLogged(SeriesRow row);
    std::size_t LoggedCount() const { return logged_.size(); } // removed ones included
    const SeriesRow& LoggedRow(std::size_t i) const { return logged_[i].Row; }
    bool LoggedRemoved(std::size_t i) const { return i < logged_.size() && logged_[i].Removed; }
    // The rows of the session's results: those logged and not removed, in order.
    std::vector<SeriesRow> Logged() const;
    // An edit: false (and nothing changes) for no such row or one removed already.
    bool RemoveLogged(std::size_t i);

    // ---- The curves of the map file open, one row each, in the file's order. A new file's
    // curves replace the last file's, whose exclusions and their edits go with them; the same
    // file's curves again (a map made anew with other settings) keep their exclusions.
    void SetCurves(const std::string& file, std::vector<SeriesRow> rows);
    const std::string& CurvesFile() const { return file_; }
    const std::vector<SeriesRow>& Curves() const { return curves_; }
    bool Excluded(std::size_t i) const { return i < excluded_.size() && excluded_[i]; }
    // An edit: false (and nothing changes) for no such curve or one excluded (included) already.
    bool SetExcluded(std::size_t i, bool excluded);
    // The curves counted in the map's statistics: those not excluded.
    std::vector<SeriesRow> CountedCurves() const;
    // The map's grid with the excluded curves' cells holding no result to show (their curves can
    // still be opened).
    MapGrid CountedMap(MapGrid grid) const;
    // Where in Curves() the curve of that index of the file is; none when it is not listed.
    std::optional<std::size_t> PositionOf(const std::string& file, std::size_t curve) const;
    // The curve shown, by its place in Curves(); none when the curve shown is not one of them.
    void SetShown(const std::string& file, std::size_t curve) { shown_ = PositionOf(file, curve); }
    std::optional<std::size_t> Shown() const { return shown_; }

    // ---- Undo and redo of the edits, the latest first; a new edit drops those undone.
    bool CanUndo() const { return !done_.empty(); }
    bool CanRedo() const { return !undone_.empty(); }
    // What the next undo or redo does, for a button's text ("remove logged row 3").
    std::string UndoText() const;
    std::string RedoText() const;
    bool Undo();
    bool Redo();

  private:
    struct LoggedEntry {
        SeriesRow Row;
        bool Removed = false;
    };
    struct Edit {
        enum class Kind { RemoveLogged, Exclude, Include } What;
        std::size_t Index = 0;
    };
    void Apply(const Edit& edit, bool forward);
    static std::string Describe(const Edit& edit, const std::vector<SeriesRow>& curves);

    std::vector<LoggedEntry> logged_;
    std::string file_;
    std::vector<SeriesRow> curves_;
    std::vector<bool> excluded_;
    std::optional<std::size_t> shown_;
    std::vector<Edit> done_, undone_;
};

} // namespace quorvex
