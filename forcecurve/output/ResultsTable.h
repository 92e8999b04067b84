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

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "FileWrite.h"

namespace quorvex::output {

// The header row, without its line end.
inline constexpr std::string_view ResultsTableHeader =
    "file,curve,method,status,flags,F ad (nN),S (\u00c5),sensitivity,k (N/m),F indent (nN),"
    "points,ContactSlope,FreeSlope,BreakLow,BreakHigh,LevelLow,LevelHigh,objective,"
    "baseline noise,grid x,grid y,calibrated F ad (nN),spring constant source,sensitivity (m/V),"
    "sensitivity source";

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
