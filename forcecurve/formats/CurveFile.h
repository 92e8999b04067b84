// A curve file opened for reading: the file is found, its format detected by the table and its
// curves handed over one at a time, mapped into the analysis record.
#pragma once

#include "curve/ForceCurve.h"
#include "curve/PhysicalUnits.h"
#include "formats/Format.h"

#include <memory>
#include <string>

namespace quorvex {

enum class OpenStatus {
    Opened,    // curves can be asked for
    OpenError, // the file cannot be opened: "File open error"
    Refused    // no format reads it, or its format refuses the whole file: "Cannot read file"
};

class CurveFile {
  public:
    OpenStatus Open(const std::string& path, std::string& reason);
    // Whether a hold experiment (creep-compliance, stress-relaxation) is read, for the
    // viscoelastic fit; otherwise such a file is refused when it is opened. Set before Open.
    void AcceptHoldExperiments(bool accept) { acceptHold_ = accept; }

    // The next curve of the file, mapped into the analysis record (not ranged or fitted). A
    // curve that cannot be read or analysed is Refused with the reason; the curves after it may
    // still be asked for. With keepUnanalysable, a curve read whole that cannot be analysed (no
    // retract segment) is handed over for its export, its AnalysisProblem saying why.
    SourceStep Next(ForceCurve& curve, std::string& reason, const Calibration& given = {},
                    bool keepUnanalysable = false);

    // Makes curve `index` the next one. A source with random access goes there directly; one
    // that can only go forward reads up to it (from the start again when it lies behind).
    // False when the file cannot be opened again for that.
    bool Seek(std::size_t index, std::string& reason);
    // Whether Seek goes directly and Clone works: the curves can be read in any order and by
    // several threads, each through its own clone.
    bool RandomAccess() const { return randomAccess_; }
    // A second reader of the same file with its own handle, at curve 0 (nullptr with reason
    // set when the source cannot be shared). Several threads may clone one file at once while
    // nobody reads through it.
    std::unique_ptr<CurveFile> Clone(std::string& reason) const;
    // The curves first .. first + count - 1 are read next (a source may fetch them at once).
    void WillRead(std::size_t first, std::size_t count) {
        if (source_) source_->WillRead(first, count);
    }
    std::size_t PointCountHint(std::size_t index) const {
        return source_ ? source_->PointCountHint(index) : 0;
    }

    const FormatEntry* Format() const { return format_; }
    // The number of curves when the file says it up front, otherwise -1.
    long long CurveCount() const { return source_ ? source_->CurveCount() : -1; }
    // The most points the next curve holds, when the source can tell before reading it.
    std::optional<std::uint64_t> NextPointCount() {
        return source_ ? source_->NextPointCount() : std::nullopt;
    }
    const std::string& Path() const { return path_; }
    // The index the next curve will have.
    std::size_t NextIndex() const { return next_; }

  private:
    std::string path_;
    const FormatEntry* format_ = nullptr;
    std::unique_ptr<CurveSource> source_;
    std::size_t next_ = 0;
    bool randomAccess_ = false;
    bool acceptHold_ = false;
};

} // namespace quorvex
