// A series of per-curve results as the Analysis window and the batch summary see it: rows read
// from the result log or a results table (or collected while logging), their statistics, a
// histogram of the pull-off force, and the grid of a force map. Plain data, no Qt.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvex {

constexpr double NotANumber = std::numeric_limits<double>::quiet_NaN();

// One curve's result. Quantities a source does not give are NaN.
struct SeriesRow {
    std::string File;
    std::size_t Curve = 0; // the curve's index within its file, from 0
    std::string Method;
    std::string Status;      // "" or "ok" for a usable result; "flagged"; anything else refuses it
    std::string Flags;       // quality flags; any flag on an "ok" row makes it flagged
    double Fad = NotANumber; // pull-off force, nN
    double S = NotANumber;   // width of the pull-off step, Angstrom
    double Sensitivity = NotANumber;    // deflection per Angstrom in contact
    double SpringConstant = NotANumber; // N/m
    double Findent = NotANumber;        // loading force, nN
    double CalibratedFad = NotANumber;  // nN
    std::int64_t Points = 0;
    std::optional<std::int64_t> GridX, GridY;
    // The further numeric columns of a results table that maps can show (MapColumns), by their
    // header; NaN for an empty field.
    std::map<std::string, double, std::less<>> Columns;
    // The indentation fit: its status ("ok", "flagged: ...", "refused: ..."; empty without
    // one), the Young's modulus (Pa) and the contact point (m).
    std::string IndentStatus;
    double E = NotANumber, ContactPoint = NotANumber;
    // The viscoelastic fit: its status (as IndentStatus), E0 (Pa) and the fluidity beta.
    std::string ViscoStatus;
    double E0 = NotANumber, Beta = NotANumber;
};

enum class RowClass : std::uint8_t { Usable, Flagged, Refused };

// Usable: status "" or "ok" (any case), no flags, F ad and S finite. Flagged: status "flagged",
// or "ok" with flags, with F ad and S finite. Everything else (another status, a missing or
// non-finite F ad or S) is refused.
RowClass Classify(const SeriesRow& row);

// Order statistics of one quantity over the usable rows. Quartiles interpolate linearly between
// order statistics (the value at rank (n - 1) p); the standard deviation is the sample one
// (n - 1), NaN for fewer than two values; everything is NaN for none.
struct QuantitySummary {
    std::size_t N = 0;
    double Mean = NotANumber, StandardDeviation = NotANumber, Median = NotANumber;
    double LowerQuartile = NotANumber, UpperQuartile = NotANumber;
    double Min = NotANumber, Max = NotANumber;
};

struct SeriesStatistics {
    std::size_t Total = 0, Usable = 0, Flagged = 0, Refused = 0;
    QuantitySummary Fad, S; // over the usable rows only
};

SeriesStatistics ComputeStatistics(std::span<const SeriesRow> rows);

// The rows' indentation fits (rows with an indentation status): their counts by status ("ok",
// "flagged: ...", anything else refused) and E over the ok ones.
struct IndentationStatistics {
    std::size_t Fitted = 0, Ok = 0, Flagged = 0, Refused = 0;
    QuantitySummary E;
};
IndentationStatistics ComputeIndentationStatistics(std::span<const SeriesRow> rows);
// The same of the viscoelastic fits (rows with a viscoelastic status), E0 and beta over the ok
// and the flagged ones (the second reading flags most measured curves).
struct ViscoelasticStatistics {
    std::size_t Fitted = 0, Ok = 0, Flagged = 0, Refused = 0;
    QuantitySummary E0, Beta;
};
ViscoelasticStatistics ComputeViscoelasticStatistics(std::span<const SeriesRow> rows);
QuantitySummary Summarise(std::vector<double> values); // non-finite values are left out

// The F ad values of the usable rows, in row order.
std::vector<double> UsableFad(std::span<const SeriesRow> rows);

// Equal-width bins from Low to High; bin i holds Low + i w <= v < Low + (i + 1) w, the last bin
// also its upper edge.
struct Histogram {
    double Low = 0, High = 1;
    std::vector<std::size_t> Counts;
    double BinWidth() const { return Counts.empty() ? 0 : (High - Low) / Counts.size(); }
    double Edge(std::size_t i) const { return Low + BinWidth() * static_cast<double>(i); }
};

constexpr std::size_t MaxBinCount = 500;

// The Freedman-Diaconis rule (width 2 IQR / cbrt(n)); Sturges (ceil(log2 n) + 1) when the
// interquartile range is zero or the rule is not defined; between 1 and MaxBinCount.
std::size_t SuggestedBinCount(std::span<const double> values);

// A histogram of the finite values in binCount bins (clamped to 1..MaxBinCount) over their range;
// a range of zero width becomes one unit wide around the value.
Histogram MakeHistogram(std::span<const double> values, std::size_t binCount);

// What a reader got from a file: its rows, and a line per piece it could not read (skipped, with
// its line number), so that nothing is dropped silently.
struct SeriesTable {
    bool Ok = false; // false: nothing could be read (Error says why)
    std::string Error;
    std::vector<SeriesRow> Rows;
    std::vector<std::string> Problems;
};

// The result log: two header lines, then "S,F ad,F indent,k,file,n points" per line (the file
// name may hold commas); CR LF or LF ends. Lines that are not result lines are reported, except
// in the first two lines, which are the header.
SeriesTable ReadLegacyLog(std::string_view text);

// The results table: UTF-8 CSV (a leading byte-order mark is skipped), RFC 4180 quoting, a header
// line naming the columns; columns are found by name, so their order does not matter; "file" and
// "F ad (nN)" are required.
SeriesTable ReadResultsTable(std::string_view text);

// Either of the two, told apart by the first line (the results table's header names "file" and
// "F ad (nN)" columns).
SeriesTable ReadSeriesText(std::string_view text);
SeriesTable ReadSeriesFile(const std::string& path);

// The files in the order of their first row.
std::vector<std::string> FilesOf(std::span<const SeriesRow> rows);

// The statistics per file and for all files, as the batch mode's summary prints them.
std::string FormatSeriesSummary(std::span<const SeriesRow> rows);

// ---- Force maps

// The quantities a map can show: numeric columns of the results table, one line per column, in
// the order the Map tab and --plot-map list them. Key is --plot-map's short key; Header the
// column's header in the results table; Unit its unit (UTF-8); Log a logarithmic colour scale;
// Indentation a result of the indentation fit, shown where that fit is ok whatever the retract's
// fit gave; Viscoelastic the same of the viscoelastic fit.
struct MapColumn {
    std::string_view Key, Header, Unit;
    bool Log;
    bool Indentation = false;
    bool Viscoelastic = false;
};
inline constexpr MapColumn MapColumns[] = {
    {"fad", "F ad (nN)", "nN", false},
    {"s", "S (\u00c5)", "\u00c5", false},
    {"sensitivity", "sensitivity", "deflection/\u00c5", false},
    {"calibrated-fad", "calibrated F ad (nN)", "nN", false},
    {"k", "k (N/m)", "N/m", false},
    {"f-indent", "F indent (nN)", "nN", false},
    {"baseline-noise", "baseline noise", "deflection", false},
    {"objective", "objective", "deflection\u00b2", false},
    {"e", "E (Pa)", "Pa", true, true},
    {"contact-point", "contact point (m)", "m", false, true},
    {"e0", "E0 (Pa)", "Pa", true, false, true},
    {"beta", "fluidity beta", "", false, false, true},
};
inline constexpr std::size_t MapColumnCount = std::size(MapColumns);

// A map quantity is the index of its line in MapColumns; some have names.
enum class MapQuantity : std::uint8_t { Fad = 0, S = 1, Sensitivity = 2, E = 8, ContactPoint = 9 };
static_assert(MapColumns[static_cast<std::size_t>(MapQuantity::E)].Key == "e");
static_assert(MapColumns[static_cast<std::size_t>(MapQuantity::ContactPoint)].Key ==
              "contact-point");
const MapColumn& MapColumnOf(MapQuantity q);
// The quantity of a --plot-map key; false for no such key.
bool MapQuantityByKey(std::string_view key, MapQuantity& q);
// The keys joined by separator, in the table's order.
std::string MapKeys(std::string_view separator);
std::string MapQuantityName(MapQuantity q); // the header without its unit: "F ad", "S", ...
std::string MapQuantityUnit(MapQuantity q); // "nN", "Å" (UTF-8), "deflection/Å", ...
// The row's value of the quantity: its results-table column where the row has one, else the
// row's own field for F ad, S, sensitivity, k, F indent and calibrated F ad; NaN otherwise.
double ColumnValue(const SeriesRow& row, MapQuantity q);

struct MapCell {
    bool HasCurve = false;
    std::size_t CurveIndex = 0;
    double Values[MapColumnCount]; // per MapColumns
    bool Usable = false;           // a curve whose result is usable (Classify)
    bool Flagged = false;          // a curve whose result is flagged: shown, with a mark
    // The same of the curve's indentation fit, which the indentation quantities follow.
    bool IndentUsable = false, IndentFlagged = false;
    bool ViscoUsable = false, ViscoFlagged = false; // and of its viscoelastic fit
    MapCell() {
        for (double& v : Values) v = NotANumber;
    }
};

// The shape and physical size of a map as its file gives them; absent parts are taken from the
// rows (shape: largest index + 1) or left unknown (size).
struct MapGeometry {
    std::optional<std::int64_t> Columns, Rows;
    std::optional<double> Width, Height; // m
};

struct MapGrid {
    std::string File;
    int Columns = 0, Rows = 0;
    double Width = NotANumber, Height = NotANumber; // m; NaN when unknown
    std::vector<MapCell> Cells;                     // row y, column x at y * Columns + x
    std::vector<std::string> Problems;              // rows left out, and why

    bool Empty() const { return Cells.empty(); }
    const MapCell& At(int x, int y) const {
        return Cells[static_cast<std::size_t>(y) * Columns + x];
    }
    // The quantity at a cell; NaN when the cell has no usable or flagged result (for an
    // indentation quantity: no ok or flagged indentation fit).
    double Value(int x, int y, MapQuantity q) const;
    // Whether the quantity's result at a cell is flagged (drawn with a mark): the retract fit's
    // status, or the indentation fit's for an indentation quantity.
    bool Marked(int x, int y, MapQuantity q) const;
    // Whether the quantity's fit at a cell gave a result to show (usable or flagged).
    bool HasResult(int x, int y, MapQuantity q) const;
    bool Indexed() const { return !(Width > 0 && Height > 0); } // no physical size: grid indices
};

// Larger maps are refused (a broken index would otherwise ask for any amount of memory).
constexpr std::int64_t MaxMapCells = 4096 * 4096;

// The grid of one file's rows that carry grid indices. A row outside the shape, or at a cell that
// another row already holds, is left out and reported.
MapGrid BuildMapGrid(std::span<const SeriesRow> rows, const std::string& file,
                     const MapGeometry& geometry = {});

} // namespace quorvex
