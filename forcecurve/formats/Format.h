// The table of curve file formats. Each format is one unit that says how sure it is that a file
// is its own (from the first bytes, then the name) and opens a source that hands over the file's
// curves one at a time, so memory stays bounded by one curve whatever the file holds.
#pragma once

#include "curve/SourceCurve.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvex {

// How much of a file Detect is shown.
constexpr std::size_t DetectHeadBytes = 4096;

enum class SourceStep {
    Curve,   // out holds the next curve (out.Index set)
    Refused, // the next curve could not be read; reason says why (naming the curve). Next may be
             // called again for the curves after it.
    End      // no more curves
};

class CurveSource {
  public:
    virtual ~CurveSource() = default;
    // The number of curves when the file says it up front, otherwise -1.
    virtual long long CurveCount() const { return -1; }
    // How many points the curve Next hands over next holds at most, learnt without reading it
    // (a header, the file's lines), so that memory can be set aside for it first; empty when
    // the source cannot tell.
    virtual std::optional<std::uint64_t> NextPointCount() { return std::nullopt; }
    virtual SourceStep Next(SourceCurve& out, std::string& reason) = 0;
    // The hold experiment the file holds (creep-compliance, stress-relaxation), empty for
    // force-distance curves. Such a file is read only where the viscoelastic fit is asked for.
    virtual std::string HoldExperiment() const { return {}; }
    // Asks for the deflection as the detector's raw signal (volts, with the file's calibration in
    // the metadata) rather than the file's own conversion of it, for a calibration that replaces
    // the file's. A format without such a choice ignores it.
    virtual void PreferRawSignal() {}
    // Goes straight to the curve of that index (from 0), so that the next Next hands it over,
    // without reading the curves before it. False (nothing changed) when the source can only go
    // forward; an index past the end makes the next Next return End.
    virtual bool Seek(std::size_t index) {
        (void)index;
        return false;
    }
    // A second source over the same file with its own handle on it, positioned at curve 0, so
    // another thread can read curves while this one reads others; nullptr when the source
    // cannot be shared (reason says why, when there is a reason). Safe to call from several
    // threads at once as long as nobody calls Next or Seek on this source meanwhile.
    virtual std::unique_ptr<CurveSource> Clone(std::string& reason) const {
        (void)reason;
        return nullptr;
    }
    // The next curves asked for will be first .. first + count - 1: a source may fetch what they
    // need at once.
    virtual void WillRead(std::size_t first, std::size_t count) {
        (void)first;
        (void)count;
    }
    // A cheap estimate of the curve's point count, from the file's directory (0: not known).
    virtual std::size_t PointCountHint(std::size_t index) const {
        (void)index;
        return 0;
    }
};

// Detect scores: 0 not this format; 1 the name fits; 2 the content fits; 3 both.
struct FormatEntry {
    std::string_view Key;                   // short name: "jpk-force", "tab", "legacy-text"
    std::string_view Name;                  // shown in the open dialog and --help
    std::vector<std::string_view> Patterns; // file name patterns: "*.jpk-force"
    int (*Detect)(std::string_view head, const std::string& path) = nullptr;
    // Opens the file. Returns nullptr with reason set when the whole file is refused.
    std::unique_ptr<CurveSource> (*Open)(const std::string& path, std::string& reason) = nullptr;
};

// True when the file name of path matches one of the patterns ("*.tab": ends with ".tab"), in
// any case: "X.TAB" is a .tab file. Every format's Detect scores the name with it.
bool NameMatches(std::string_view path, std::span<const std::string_view> patterns);
bool NameMatches(std::string_view path, std::string_view pattern);

// Every format, legacy formats first.
const std::vector<FormatEntry>& Formats();

// The format with the highest Detect score for the file (nullptr when none scores above 0);
// ties keep the earlier entry. The legacy text format is the fallback: it scores 1 for every file
// whose first byte is not 0xBA and yields to any other entry of the same score, so a format that
// recognises a file by its name alone still wins over it.
const FormatEntry* DetectFormat(const std::string& path, std::string& reason);

// The open dialog's filter: "All curve files" with every pattern first, then one entry per
// format, then "All Files".
std::string OpenDialogFilter();

// One line per format for --help: its key, name and patterns.
std::string FormatsHelp();

} // namespace quorvex
