// The Parameters dialog's spring-constant text, the rule for a spring constant given as text,
// and the number parser beneath them. The numbers
// written with "%g" must be printf's, and must read back to the same text once rounded to single
// precision, as the log and the export are read again.
#include "curve/NumberFormat.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

namespace {

void CheckAsPrintf(double value) {
    char expected[64];
    std::snprintf(expected, sizeof expected, "%g", value);
    if (quorvex::FormatG(value) != expected) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    double value = 0;
    std::size_t used = quorvex::ParseNumberPrefix(text, value);
    if (used > text.size()) std::abort();
    if (used == 0 && value != 0) std::abort();
    float spring = quorvex::ParseSpringConstantText(text);
    if (!std::isfinite(spring)) std::abort();
    (void)quorvex::FormatFixed(spring, 3);
    CheckAsPrintf(value);

    // The rule for a spring constant given as text: taken only as a whole decimal number the
    // analysis can use, and then the number the general parser reads from the same text.
    std::string problem;
    const std::optional<double> k = quorvex::ReadSpringConstant(text, problem);
    if (k) {
        if (!quorvex::UsableSpringConstant(*k) || !problem.empty()) std::abort();
        if (used != text.size() || value != *k) std::abort();
        if (text.find_first_not_of("0123456789.eE+-") != std::string_view::npos) std::abort();
    } else if (problem.empty()) {
        std::abort();
    }

    const float single = quorvex::RoundToSingle(value);
    CheckAsPrintf(single);
    if (std::isfinite(single)) {
        const std::string written = quorvex::FormatG(single);
        double back = 0;
        if (quorvex::ParseNumberPrefix(written, back) != written.size()) std::abort();
        if (quorvex::FormatG(quorvex::RoundToSingle(back)) != written) std::abort();
    }
    return 0;
}
