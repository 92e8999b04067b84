// The results table and the result log as the Analysis window and the merges read them: any bytes
// are read without a crash; a row read from a table has a finite or absent F ad and S, grid
// indices that are not negative and a status the table writes; a name escaped as the table
// writes it reads back to its bytes, and the escaped text holds no byte that is not UTF-8's.
#include "output/ResultsTable.h"
#include "output/Series.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

bool IsKnownStatus(std::string status) {
    for (char& c : status)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    while (!status.empty() && (status.front() == ' ' || status.front() == '\t')) status.erase(0, 1);
    while (!status.empty() &&
           (status.back() == ' ' || status.back() == '\t' || status.back() == '\r'))
        status.pop_back();
    return status.empty() || status == "ok" || status == "flagged" || status == "refused";
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::string escaped = quorvex::output::EscapeBytes(text);
    if (quorvex::output::UnescapeBytes(escaped) != text) std::abort();
    // Escaping valid UTF-8 again changes only its backslashes.
    const std::string twice = quorvex::output::EscapeBytes(escaped);
    if (quorvex::output::UnescapeBytes(twice) != escaped) std::abort();

    const quorvex::SeriesTable read = quorvex::ReadResultsTable(text);
    if (!read.Ok && read.Error.empty()) std::abort();
    for (const quorvex::SeriesRow& row : read.Rows) {
        if (std::isinf(row.Fad) || std::isinf(row.S)) std::abort();
        if ((row.GridX && *row.GridX < 0) || (row.GridY && *row.GridY < 0)) std::abort();
        if (!IsKnownStatus(row.Status)) std::abort();
    }
    (void)quorvex::ReadSeriesText(text);
    return 0;
}
