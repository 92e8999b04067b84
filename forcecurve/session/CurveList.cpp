#include "session/CurveList.h"

#include <algorithm>
#include <unordered_set>
#include <utility>

namespace quorvex {

void CurveList::AddLogged(SeriesRow row) {
    logged_.push_back({std::move(row), false});
}

std::vector<SeriesRow> CurveList::Logged() const {
    std::vector<SeriesRow> rows;
    rows.reserve(logged_.size());
    for (const LoggedEntry& entry : logged_)
        if (!entry.Removed) rows.push_back(entry.Row);
    return rows;
}

bool CurveList::RemoveLogged(std::size_t i) {
    if (i >= logged_.size() || logged_[i].Removed) return false;
    const Edit edit{Edit::Kind::RemoveLogged, i};
    Apply(edit, true);
    done_.push_back(edit);
    undone_.clear();
    return true;
}

void CurveList::SetCurves(const std::string& file, std::vector<SeriesRow> rows) {
    const bool same = file == file_ && rows.size() == curves_.size();
    curves_ = std::move(rows);
    if (!same) {
        file_ = file;
        excluded_.assign(curves_.size(), false);
        shown_.reset();
        // The edits of the last file's curves go; those of the logged rows stay.
        const auto ofCurves = [](const Edit& e) { return e.What != Edit::Kind::RemoveLogged; };
        std::erase_if(done_, ofCurves);
        std::erase_if(undone_, ofCurves);
    }
}

bool CurveList::SetExcluded(std::size_t i, bool excluded) {
    if (i >= curves_.size() || excluded_[i] == excluded) return false;
    const Edit edit{excluded ? Edit::Kind::Exclude : Edit::Kind::Include, i};
    Apply(edit, true);
    done_.push_back(edit);
    undone_.clear();
    return true;
}

std::vector<SeriesRow> CurveList::CountedCurves() const {
    std::vector<SeriesRow> rows;
    rows.reserve(curves_.size());
    for (std::size_t i = 0; i < curves_.size(); ++i)
        if (!excluded_[i]) rows.push_back(curves_[i]);
    return rows;
}

MapGrid CurveList::CountedMap(MapGrid grid) const {
    if (grid.File != file_) return grid;
    std::unordered_set<std::size_t> out; // the curve indices excluded
    for (std::size_t i = 0; i < curves_.size(); ++i)
        if (excluded_[i]) out.insert(curves_[i].Curve);
    if (out.empty()) return grid;
    for (MapCell& cell : grid.Cells) {
        if (!cell.HasCurve || !out.contains(cell.CurveIndex)) continue;
        cell.Usable = cell.Flagged = false;
        cell.IndentUsable = cell.IndentFlagged = false;
    }
    return grid;
}

std::optional<std::size_t> CurveList::PositionOf(const std::string& file, std::size_t curve) const {
    if (file != file_) return std::nullopt;
    // The rows are in the file's order as a rule: the curve's own place first.
    if (curve < curves_.size() && curves_[curve].Curve == curve) return curve;
    const auto it = std::find_if(curves_.begin(), curves_.end(),
                                 [curve](const SeriesRow& row) { return row.Curve == curve; });
    if (it == curves_.end()) return std::nullopt;
    return static_cast<std::size_t>(it - curves_.begin());
}

void CurveList::Apply(const Edit& edit, bool forward) {
    switch (edit.What) {
    case Edit::Kind::RemoveLogged:
        logged_[edit.Index].Removed = forward;
        break;
    case Edit::Kind::Exclude:
        excluded_[edit.Index] = forward;
        break;
    case Edit::Kind::Include:
        excluded_[edit.Index] = !forward;
        break;
    }
}

std::string CurveList::Describe(const Edit& edit, const std::vector<SeriesRow>& curves) {
    const std::string curve =
        edit.Index < curves.size() ? std::to_string(curves[edit.Index].Curve) : std::string("?");
    switch (edit.What) {
    case Edit::Kind::RemoveLogged:
        return "remove logged row " + std::to_string(edit.Index + 1);
    case Edit::Kind::Exclude:
        return "exclude curve " + curve;
    case Edit::Kind::Include:
        return "include curve " + curve;
    }
    return std::string();
}

std::string CurveList::UndoText() const {
    return done_.empty() ? std::string() : Describe(done_.back(), curves_);
}

std::string CurveList::RedoText() const {
    return undone_.empty() ? std::string() : Describe(undone_.back(), curves_);
}

bool CurveList::Undo() {
    if (done_.empty()) return false;
    const Edit edit = done_.back();
    done_.pop_back();
    Apply(edit, false);
    undone_.push_back(edit);
    return true;
}

bool CurveList::Redo() {
    if (undone_.empty()) return false;
    const Edit edit = undone_.back();
    undone_.pop_back();
    Apply(edit, true);
    done_.push_back(edit);
    return true;
}

} // namespace quorvex
