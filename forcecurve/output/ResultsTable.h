// The results table: one header row and one row per curve, in UTF-8, for pandas and
// spreadsheets.
//
// Fields are separated by ",", rows end with "\n" (no carriage return), and the last row ends
// with "\n" too. A field holding a comma, a double quote, a carriage return or a line feed is
// enclosed in double quotes with its double quotes doubled (RFC 4180); text that is not valid
// UTF-8 (a file name of arbitrary bytes) has each invalid byte written as \xHH (two upper-case
// hex digits) and each backslash of the text doubled, so the table stays UTF-8 and the bytes can
// be recovered. Numbers are written in the shortest form that reads back to the same
// double (std::to_chars); an absent value, and a value that is not finite, is an empty field.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "FileWrite.h"

namespace quorvex::output {

// The columns of the retract's analysis.
inline constexpr std::string_view ResultsTableRetractColumns =
    "file,curve,method,status,flags,F ad (nN),S (\u00c5),sensitivity,k (N/m),F indent (nN),"
    "points,ContactSlope,FreeSlope,BreakLow,BreakHigh,LevelLow,LevelHigh,objective,"
    "baseline noise,grid x,grid y,calibrated F ad (nN),spring constant source,sensitivity (m/V),"
    "sensitivity source";

// The columns of the indentation fit, after every other column (empty without one).
inline constexpr std::string_view ResultsTableIndentationColumns =
    "model,contact method,contact index,contact point (m),E (Pa),force baseline (N),"
    "indentation (m),indentation objective (N^2),indentation status,E low (Pa),E high (Pa),"
    "contact point low (m),contact point high (m)";

namespace detail {
template <std::size_t N> struct HeaderText { char Text[N]{}; };
constexpr auto JoinColumns() {
    HeaderText<ResultsTableRetractColumns.size() + 1 + ResultsTableIndentationColumns.size()> h;
    std::size_t k = 0;
    for (char c : ResultsTableRetractColumns) h.Text[k++] = c;
    h.Text[k++] = ',';
    for (char c : ResultsTableIndentationColumns) h.Text[k++] = c;
    return h;
}
inline constexpr auto JoinedHeader = JoinColumns();
} // namespace detail

// The header row, without its line end: the parts above, in their order.
inline constexpr std::string_view ResultsTableHeader{detail::JoinedHeader.Text,
                                                     sizeof detail::JoinedHeader.Text};

// The fields of the indentation fit; a refused fit has its status alone.
struct IndentationFields {
    std::string Model, ContactMethod;
    std::optional<long long> ContactIndex;
    std::optional<double> ContactPoint, E, Baseline, Indentation, Objective;
    std::string Status; // "ok", "flagged: FLAGS" or "refused: REASON"; empty without a fit
    std::optional<double> ELow, EHigh, ContactLow, ContactHigh;
};

// One curve's row, in the order of the header. Empty optionals are empty fields: a refused fit
// has its status and no numbers of the fit.
struct ResultsRow {
    std::string File;
    std::optional<long long> Curve;      // index of the curve within its file
    std::string Method;                  // gradient, simplex, global or manual
    std::string Status;                  // ok, flagged or refused
    std::string Flags;                   // tokens joined by ";"
    std::optional<double> ForceAdhesion; // F ad (nN)
    std::optional<double> StepWidth;     // S (Angstrom)
    std::optional<double> Sensitivity;
    std::optional<double> SpringConstant; // k (N/m)
    std::optional<double> ForceIndent;    // F indent (nN)
    std::optional<long long> Points;
    std::optional<double> ContactSlope, FreeSlope, BreakLow, BreakHigh, LevelLow, LevelHigh;
    std::optional<double> Objective; // the model's sum of squared residuals
    std::optional<double> BaselineNoise;
    std::optional<long long> GridX, GridY;
    std::optional<double> CalibratedForce; // calibrated F ad (nN)
    // The calibration the curve was analysed with: where its spring constant came from, its
    // sensitivity and where that came from ("file", "command line", "calibration table").
    std::string SpringSource;
    std::optional<double> SensitivityMetresPerVolt;
    std::string SensitivitySource;
    IndentationFields Indentation;
};

// A number in its shortest round-trip form; empty when it is not finite.
std::string FormatNumber(double value);

// A text field as written: valid UTF-8, quoted where it must be.
std::string FormatField(std::string_view text);

// One row with its line end.
std::string FormatResultsRow(const ResultsRow& row);

// The whole table: the header row and the rows.
std::string FormatResultsTable(std::span<const ResultsRow> rows);

// Creates or replaces the file with the whole table (written beside it and renamed over it).
WriteStatus WriteResultsTable(const std::string& path, std::span<const ResultsRow> rows);

} // namespace quorvex::output
