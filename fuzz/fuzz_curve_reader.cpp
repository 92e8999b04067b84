// The curve reader over arbitrary bytes, both formats (a first byte 0xBA selects the binary one),
// and everything a good read leads to: ranging, both fits, the log line and the CSV export. The
// columns of the export, written back as a text curve, must read again to the same numbers.
#include "curve/NumberFormat.h"
#include "curve/Ranging.h"
#include "fits/Fits.h"
#include "formats/CurveReader.h"
#include "output/CsvExport.h"
#include "output/ResultLog.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::vector<std::string> Split(const std::string& text, const std::string& separator) {
    std::vector<std::string> parts;
    std::size_t start = 0, end;
    while ((end = text.find(separator, start)) != std::string::npos) {
        parts.push_back(text.substr(start, end - start));
        start = end + separator.size();
    }
    if (start < text.size()) parts.push_back(text.substr(start));
    return parts;
}

// One line ending in CR LF with no other line break, and six fields.
void CheckLogLine(const std::string& line) {
    if (line.size() < 2 || line.compare(line.size() - 2, 2, "\r\n") != 0) std::abort();
    if (line.find_first_of("\r\n") != line.size() - 2) std::abort();
    if (std::count(line.begin(), line.end(), ',') != 5) std::abort();
}

// The export's rows (displacement, approach, retreat) as a curve file: five header lines, then
// displacement, retreat, approach. It must read as a curve of the same points, whose export
// shows the same numbers.
void CheckExportReadsBack(const quorvex::ForceCurve& curve, const std::string& csv) {
    const std::vector<std::string> lines = Split(csv, "\r\n");
    const auto n = static_cast<std::size_t>(curve.PointCount);
    if (lines.size() < 3 + n) std::abort();
    std::string text = "h\nh\nh\nh\nh\n";
    std::vector<std::vector<std::string>> rows;
    for (std::size_t i = 0; i < n; ++i) {
        std::vector<std::string> fields = Split(lines[3 + i], ",");
        if (fields.size() < 3) std::abort();
        text += fields[0] + "," + fields[2] + "," + fields[1] + "\n";
        rows.push_back(std::move(fields));
    }
    quorvex::ForceCurve again;
    if (quorvex::ReadCurveData(text, again).Outcome != quorvex::ReadOutcome::Read) std::abort();
    if (again.PointCount != curve.PointCount) std::abort();
    for (std::size_t i = 0; i < n; ++i) {
        if (quorvex::FormatG(again.Displacement[i]) != rows[i][0] ||
            quorvex::FormatG(again.Approach[i]) != rows[i][1] ||
            quorvex::FormatG(again.Retreat[i]) != rows[i][2]) {
            std::abort();
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    quorvex::ForceCurve curve;
    auto report = quorvex::ReadCurveData({reinterpret_cast<const char*>(data), size}, curve);
    if (curve.PointCount < 0 || curve.PointCount > quorvex::LegacyMaxPoints) std::abort();
    if (report.Outcome != quorvex::ReadOutcome::Read) return 0;
    if (curve.PointCount < 1) std::abort();
    quorvex::RangeCurve(curve);
    if (curve.MinIndex < 0 || curve.MinIndex >= curve.PointCount) std::abort();
    quorvex::FitResult result;
    quorvex::GradientFit(curve, 0.06f, result);
    CheckLogLine(quorvex::FormatLogLine(quorvex::fits::Finish(curve, result, 0.06f), "fuzz.txt"));
    const std::string csv = quorvex::FormatCsvExport(curve, result, 0.06f, "fuzz.txt");
    CheckExportReadsBack(curve, csv);
    // The simplex costs a few hundred evaluations; one in four inputs is enough to cover it.
    if (size % 4 == 0) {
        quorvex::SimplexFit(curve, 0.06f, result);
        CheckLogLine(
            quorvex::FormatLogLine(quorvex::fits::Finish(curve, result, 0.06f), "fuzz.txt"));
        (void)quorvex::FormatCsvExport(curve, result, 0.06f, "fuzz.txt");
    }
    return 0;
}
