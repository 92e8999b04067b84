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

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "output/FileWrite.h"

namespace quorvex::output {

// The fields of the indentation fit; a refused fit has its status alone.
struct IndentationFields {
    std::string Model, ContactMethod;
    std::optional<long long> ContactIndex;
    std::optional<double> ContactPoint, E, Baseline, Indentation, Objective;
    std::string Status; // "ok", "flagged: FLAGS" or "refused: REASON"; empty without a fit
    std::optional<double> ELow, EHigh, ContactLow, ContactHigh;
};

// The fields of the viscoelastic fit; a refused fit has its experiment, t0 and status alone.
struct ViscoelasticFields {
    std::string Experiment; // force-distance, creep-compliance or stress-relaxation
    std::optional<double> T0, E0, Beta, ContactPoint, Objective;
    std::string Status; // "ok", "flagged: FLAGS" or "refused: REASON"; empty without a fit
    std::optional<double> E0Low, E0High, BetaLow, BetaHigh;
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
    ViscoelasticFields Viscoelastic;
};

// How a column's field is written.
enum class ColumnFormat : std::uint8_t {
    Text,    // text as FormatField writes it
    Status,  // a status or flag tokens ("ok", "flagged: FLAGS", "a;b"), written as text
    Integer, // a whole number in decimal; empty when absent
    Number,  // a number in its shortest round-trip form; empty when absent or not finite
};

// One column of the table: its header exactly, the unit the header names (empty for none), how
// its field is written and the function that appends the row's field (without a separator).
struct ResultsColumn {
    std::string_view Header, Unit;
    ColumnFormat Format;
    void (*Append)(std::string& out, const ResultsRow& row);
};

namespace detail {
void AppendValue(std::string& out, const std::string& text);
void AppendValue(std::string& out, const std::optional<long long>& value);
void AppendValue(std::string& out, const std::optional<double>& value);

// The member at the end of a path of member pointers (a field of ResultsRow, or a field of one
// of its members).
template <auto Member, auto... Rest> constexpr const auto& Reach(const auto& object) {
    if constexpr (sizeof...(Rest) == 0)
        return object.*Member;
    else
        return Reach<Rest...>(object.*Member);
}
template <auto... Path>
using FieldType = std::remove_cvref_t<decltype(Reach<Path...>(std::declval<const ResultsRow&>()))>;

template <auto... Path> void AppendField(std::string& out, const ResultsRow& row) {
    AppendValue(out, Reach<Path...>(row));
}

// A path of member pointers as a type: two columns fill the same field when their paths are
// the same type.
template <auto... Path> struct FieldPath {};

// One line of the column table, its field in its type.
template <ColumnFormat Format, auto... Path> struct ColumnEntry {
    using Field = FieldPath<Path...>;
    std::string_view Header, Unit;
    constexpr ResultsColumn Column() const { return {Header, Unit, Format, &AppendField<Path...>}; }
};

template <ColumnFormat Format, auto... Path>
constexpr ColumnEntry<Format, Path...> MakeColumn(std::string_view header, std::string_view unit) {
    using T = FieldType<Path...>;
    if constexpr (Format == ColumnFormat::Text || Format == ColumnFormat::Status)
        static_assert(std::is_same_v<T, std::string>, "a text column is a std::string");
    else if constexpr (Format == ColumnFormat::Integer)
        static_assert(std::is_same_v<T, std::optional<long long>>,
                      "an integer column is a std::optional<long long>");
    else
        static_assert(std::is_same_v<T, std::optional<double>>,
                      "a number column is a std::optional<double>");
    return {header, unit};
}
template <auto... Path> constexpr auto Text(std::string_view header) {
    return MakeColumn<ColumnFormat::Text, Path...>(header, {});
}
template <auto... Path> constexpr auto Status(std::string_view header) {
    return MakeColumn<ColumnFormat::Status, Path...>(header, {});
}
template <auto... Path>
constexpr auto Integer(std::string_view header, std::string_view unit = {}) {
    return MakeColumn<ColumnFormat::Integer, Path...>(header, unit);
}
template <auto... Path> constexpr auto Number(std::string_view header, std::string_view unit = {}) {
    return MakeColumn<ColumnFormat::Number, Path...>(header, unit);
}
} // namespace detail

// The columns in their order: the retract's analysis, then the indentation fit's (empty without
// one), then the viscoelastic fit's (empty without one). A new column is a member of ResultsRow and
// a line here.
inline constexpr std::tuple ResultsColumnEntries{
    detail::Text<&ResultsRow::File>("file"),
    detail::Integer<&ResultsRow::Curve>("curve"),
    detail::Text<&ResultsRow::Method>("method"),
    detail::Status<&ResultsRow::Status>("status"),
    detail::Status<&ResultsRow::Flags>("flags"),
    detail::Number<&ResultsRow::ForceAdhesion>("F ad (nN)", "nN"),
    detail::Number<&ResultsRow::StepWidth>("S (\u00c5)", "\u00c5"),
    detail::Number<&ResultsRow::Sensitivity>("sensitivity"),
    detail::Number<&ResultsRow::SpringConstant>("k (N/m)", "N/m"),
    detail::Number<&ResultsRow::ForceIndent>("F indent (nN)", "nN"),
    detail::Integer<&ResultsRow::Points>("points"),
    detail::Number<&ResultsRow::ContactSlope>("ContactSlope"),
    detail::Number<&ResultsRow::FreeSlope>("FreeSlope"),
    detail::Number<&ResultsRow::BreakLow>("BreakLow"),
    detail::Number<&ResultsRow::BreakHigh>("BreakHigh"),
    detail::Number<&ResultsRow::LevelLow>("LevelLow"),
    detail::Number<&ResultsRow::LevelHigh>("LevelHigh"),
    detail::Number<&ResultsRow::Objective>("objective"),
    detail::Number<&ResultsRow::BaselineNoise>("baseline noise"),
    detail::Integer<&ResultsRow::GridX>("grid x"),
    detail::Integer<&ResultsRow::GridY>("grid y"),
    detail::Number<&ResultsRow::CalibratedForce>("calibrated F ad (nN)", "nN"),
    detail::Text<&ResultsRow::SpringSource>("spring constant source"),
    detail::Number<&ResultsRow::SensitivityMetresPerVolt>("sensitivity (m/V)", "m/V"),
    detail::Text<&ResultsRow::SensitivitySource>("sensitivity source"),
    detail::Text<&ResultsRow::Indentation, &IndentationFields::Model>("model"),
    detail::Text<&ResultsRow::Indentation, &IndentationFields::ContactMethod>("contact method"),
    detail::Integer<&ResultsRow::Indentation, &IndentationFields::ContactIndex>("contact index"),
    detail::Number<&ResultsRow::Indentation, &IndentationFields::ContactPoint>("contact point (m)",
                                                                               "m"),
    detail::Number<&ResultsRow::Indentation, &IndentationFields::E>("E (Pa)", "Pa"),
    detail::Number<&ResultsRow::Indentation, &IndentationFields::Baseline>("force baseline (N)",
                                                                           "N"),
    detail::Number<&ResultsRow::Indentation, &IndentationFields::Indentation>("indentation (m)",
                                                                              "m"),
    detail::Number<&ResultsRow::Indentation, &IndentationFields::Objective>(
        "indentation objective (N^2)", "N^2"),
    detail::Status<&ResultsRow::Indentation, &IndentationFields::Status>("indentation status"),
    detail::Number<&ResultsRow::Indentation, &IndentationFields::ELow>("E low (Pa)", "Pa"),
    detail::Number<&ResultsRow::Indentation, &IndentationFields::EHigh>("E high (Pa)", "Pa"),
    detail::Number<&ResultsRow::Indentation, &IndentationFields::ContactLow>(
        "contact point low (m)", "m"),
    detail::Number<&ResultsRow::Indentation, &IndentationFields::ContactHigh>(
        "contact point high (m)", "m"),
    detail::Text<&ResultsRow::Viscoelastic, &ViscoelasticFields::Experiment>("experiment"),
    detail::Number<&ResultsRow::Viscoelastic, &ViscoelasticFields::T0>("viscoelastic t0 (s)", "s"),
    detail::Number<&ResultsRow::Viscoelastic, &ViscoelasticFields::E0>("E0 (Pa)", "Pa"),
    detail::Number<&ResultsRow::Viscoelastic, &ViscoelasticFields::Beta>("fluidity beta"),
    detail::Number<&ResultsRow::Viscoelastic, &ViscoelasticFields::ContactPoint>(
        "viscoelastic contact point (m)", "m"),
    detail::Number<&ResultsRow::Viscoelastic, &ViscoelasticFields::Objective>(
        "viscoelastic objective (N^2)", "N^2"),
    detail::Status<&ResultsRow::Viscoelastic, &ViscoelasticFields::Status>("viscoelastic status"),
    detail::Number<&ResultsRow::Viscoelastic, &ViscoelasticFields::E0Low>("E0 low (Pa)", "Pa"),
    detail::Number<&ResultsRow::Viscoelastic, &ViscoelasticFields::E0High>("E0 high (Pa)", "Pa"),
    detail::Number<&ResultsRow::Viscoelastic, &ViscoelasticFields::BetaLow>("beta low"),
    detail::Number<&ResultsRow::Viscoelastic, &ViscoelasticFields::BetaHigh>("beta high"),
};
inline constexpr std::size_t ResultsColumnCount = std::tuple_size_v<decltype(ResultsColumnEntries)>;
inline constexpr std::array<ResultsColumn, ResultsColumnCount> ResultsColumns = std::apply(
    [](const auto&... entry) {
        return std::array<ResultsColumn, ResultsColumnCount>{entry.Column()...};
    },
    ResultsColumnEntries);

namespace detail {
// How many columns fill the field Field.
template <class Field> consteval std::size_t ColumnsFilling() {
    return std::apply(
        [](const auto&... entry) {
            return (std::size_t{0} + ... +
                    std::is_same_v<typename std::remove_cvref_t<decltype(entry)>::Field, Field>);
        },
        ResultsColumnEntries);
}
// The index of the first column that fills Field; the column count for none.
template <class Field> consteval std::size_t ColumnIndex() {
    return std::apply(
        [](const auto&... entry) {
            std::size_t index = 0;
            bool found = false;
            ((found = found ||
                      std::is_same_v<typename std::remove_cvref_t<decltype(entry)>::Field, Field>,
              index += found ? 0 : 1),
             ...);
            return index;
        },
        ResultsColumnEntries);
}
// No field fills two columns.
constexpr bool FieldsAreDistinct() {
    return std::apply(
        [](const auto&... entry) {
            return (... &&
                    (ColumnsFilling<typename std::remove_cvref_t<decltype(entry)>::Field>() == 1));
        },
        ResultsColumnEntries);
}
static_assert(FieldsAreDistinct(), "a field fills two columns");
} // namespace detail

// The column a field fills, by the path of member pointers that reaches it; a compile error for
// a field without a column.
template <auto... Path> consteval const ResultsColumn& ColumnOf() {
    constexpr std::size_t index = detail::ColumnIndex<detail::FieldPath<Path...>>();
    static_assert(index < ResultsColumnCount, "the field has no column");
    return ResultsColumns[index];
}
// The header of that column.
template <auto... Path> consteval std::string_view HeaderOf() {
    return ColumnOf<Path...>().Header;
}

namespace detail {
template <std::size_t N> struct HeaderText { char Text[N]{}; };
constexpr std::size_t HeaderLength() {
    std::size_t n = ResultsColumnCount - 1; // the commas
    for (const ResultsColumn& c : ResultsColumns) n += c.Header.size();
    return n;
}
constexpr auto JoinHeaders() {
    HeaderText<HeaderLength()> h;
    std::size_t k = 0;
    for (std::size_t i = 0; i < ResultsColumnCount; ++i) {
        if (i > 0) h.Text[k++] = ',';
        for (char c : ResultsColumns[i].Header) h.Text[k++] = c;
    }
    return h;
}
inline constexpr auto JoinedHeader = JoinHeaders();

// A unit is the one the header names in its closing parentheses; a header holds no comma,
// quote or line end (it is written as it stands); no two columns share a header.
constexpr bool HeadersAreSound() {
    for (std::size_t i = 0; i < ResultsColumnCount; ++i)
        for (std::size_t j = i + 1; j < ResultsColumnCount; ++j)
            if (ResultsColumns[i].Header == ResultsColumns[j].Header) return false;
    for (const ResultsColumn& c : ResultsColumns) {
        for (char ch : c.Header)
            if (ch == ',' || ch == '"' || ch == '\n' || ch == '\r') return false;
        if (!c.Unit.empty()) {
            const std::string_view h = c.Header;
            const std::size_t n = c.Unit.size() + 3;
            if (h.size() < n || h.substr(h.size() - n, 2) != " (" || h.back() != ')' ||
                h.substr(h.size() - n + 2, c.Unit.size()) != c.Unit)
                return false;
        }
    }
    return true;
}
static_assert(HeadersAreSound());
} // namespace detail

// The header row, without its line end: the columns' headers in their order.
inline constexpr std::string_view ResultsTableHeader{detail::JoinedHeader.Text,
                                                     sizeof detail::JoinedHeader.Text};

// A number in its shortest round-trip form; empty when it is not finite.
std::string FormatNumber(double value);

// Text as valid UTF-8 that keeps its bytes: each byte that is not part of valid UTF-8 as \xHH
// (two upper-case hex digits) and each backslash doubled; valid UTF-8 is kept as it is.
std::string EscapeBytes(std::string_view text);

// The bytes of EscapeBytes' text: \\ is a backslash and \xHH the byte; any other backslash is
// kept as it stands (a table made elsewhere may hold one).
std::string UnescapeBytes(std::string_view text);

// A text field as written: EscapeBytes' text, quoted where it must be.
std::string FormatField(std::string_view text);

// One row with its line end.
std::string FormatResultsRow(const ResultsRow& row);

// The whole table: the header row and the rows.
std::string FormatResultsTable(std::span<const ResultsRow> rows);

// Creates or replaces the file with the whole table (written beside it and renamed over it).
WriteStatus WriteResultsTable(const std::string& path, std::span<const ResultsRow> rows);

} // namespace quorvex::output
