// The calibration table of --calibration: any bytes are parsed without a crash; a table that is
// accepted has a pattern in every row, spring constants the analysis can use, positive
// sensitivities, lines in order,
// and every pattern matches a path equal to itself when it has no pattern characters.
#include "batch/CalibrationTable.h"
#include "curve/NumberFormat.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::vector<quorvex::CalibrationRow> rows;
    std::string problem;
    if (!quorvex::ParseCalibrationTable(text, rows, problem)) {
        if (problem.empty()) std::abort();
        return 0;
    }
    std::size_t line = 1;
    for (const quorvex::CalibrationRow& row : rows) {
        if (row.Pattern.empty() || row.Line <= line) std::abort();
        line = row.Line;
        if (row.SpringConstant && !quorvex::UsableSpringConstant(*row.SpringConstant)) std::abort();
        if (row.Sensitivity && !(*row.Sensitivity > 0)) std::abort();
        if (row.Pattern.find_first_of("*?[\\") == std::string::npos &&
            quorvex::MatchCalibration(rows, row.Pattern, row.Pattern) == nullptr)
            std::abort();
    }
    return 0;
}
