// Locale-independent reading and writing of numbers. Formatting goes through std::to_chars, which
// never looks at the locale; reading goes through glibc's strtod_l with a "C" locale object, so
// every accepted form (blanks, sign, decimal and hexadecimal numbers, "inf", "infinity", "nan",
// "nan(...)") is exactly what strtod accepts in the C locale.
#include "curve/NumberFormat.h"

#include <array>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <locale.h>
#include <string>

namespace quorvex {
namespace {

locale_t CLocale() {
    static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return c;
}

std::string ToChars(double value, std::chars_format format, int precision) {
    std::array<char, 400> buffer{}; // "%.Nf" of 1e308 needs 309 digits before the point
    auto result =
        std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, format, precision);
    if (result.ec != std::errc()) return "nan";
    return std::string(buffer.data(), result.ptr);
}

} // namespace

std::string FormatG(double value) {
    return ToChars(value, std::chars_format::general, 6);
}

std::string FormatFixed(double value, int decimals) {
    if (decimals < 0) decimals = 6; // as printf treats a negative precision
    if (decimals > 60) decimals = 60;
    return ToChars(value, std::chars_format::fixed, decimals);
}

std::size_t ParseNumberPrefix(std::string_view text, double& value) {
    value = 0;
    // The common plain decimal form goes through std::from_chars, which reads exactly what
    // strtod reads there and rounds the same way (correctly), only faster. Everything else
    // (blanks, '+', hexadecimal, the words, values out of range) goes to strtod_l.
    std::size_t sign = !text.empty() && text[0] == '-' ? 1 : 0;
    if (text.size() > sign) {
        const char first = text[sign];
        const bool decimal = (first >= '0' && first <= '9') || first == '.';
        const bool hex = first == '0' && text.size() > sign + 1 &&
                         (text[sign + 1] == 'x' || text[sign + 1] == 'X');
        if (decimal && !hex) {
            double parsed = 0;
            auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), parsed,
                                             std::chars_format::general);
            if (ec == std::errc()) {
                value = parsed;
                return static_cast<std::size_t>(end - text.data());
            }
        }
    }
    // strtod needs a terminated string; a short text stays on the stack.
    std::array<char, 128> small{};
    std::string large;
    const char* start = nullptr;
    if (text.size() < small.size()) {
        text.copy(small.data(), text.size());
        small[text.size()] = '\0';
        start = small.data();
    } else {
        large.assign(text);
        start = large.c_str();
    }
    // An embedded NUL ends the text for strtod, which is what a C string would do as well.
    char* end = nullptr;
    locale_t c = CLocale();
    double parsed = c ? strtod_l(start, &end, c) : std::strtod(start, &end);
    if (end == start) return 0;
    value = parsed;
    return static_cast<std::size_t>(end - start);
}

float RoundToSingle(double value) {
    if (std::isfinite(value) && std::fabs(value) > std::numeric_limits<float>::max()) {
        // Half an ulp above FLT_MAX is the rounding boundary; the tie goes to even, which is
        // infinity.
        const double boundary = 0x1.ffffffp+127;
        float big = std::fabs(value) < boundary ? std::numeric_limits<float>::max()
                                                : std::numeric_limits<float>::infinity();
        return value < 0 ? -big : big;
    }
    return static_cast<float>(value);
}

bool UsableSpringConstant(double k) {
    return std::isfinite(k) && k >= std::numeric_limits<float>::min() &&
           k <= std::numeric_limits<float>::max();
}

std::optional<double> ReadSpringConstant(std::string_view text, std::string& problem) {
    std::string_view digits = text;
    if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) digits.remove_prefix(1);
    // A decimal number begins with a digit or a point and holds nothing but digits, the point,
    // the exponent's letter and its sign; std::from_chars then reads it whole or not at all.
    const bool decimal = !digits.empty() &&
                         ((digits[0] >= '0' && digits[0] <= '9') || digits[0] == '.') &&
                         digits.find_first_not_of("0123456789.eE+-") == std::string_view::npos;
    double value = 0;
    const auto [end, ec] = decimal
                               ? std::from_chars(digits.data(), digits.data() + digits.size(),
                                                 value, std::chars_format::general)
                               : std::from_chars_result{digits.data(), std::errc::invalid_argument};
    if (!decimal || end != digits.data() + digits.size() ||
        (ec != std::errc() && ec != std::errc::result_out_of_range)) {
        problem = "is not a decimal number";
        return std::nullopt;
    }
    const bool negative = digits.size() != text.size() && text[0] == '-';
    // A number too small for a double reads as out of range, as one too large does.
    if (negative || (ec == std::errc() && value == 0)) {
        problem = "is not a positive number";
        return std::nullopt;
    }
    if (ec != std::errc() || !UsableSpringConstant(value)) {
        problem = "is out of range (a spring constant is from " +
                  FormatG(std::numeric_limits<float>::min()) + " to " +
                  FormatG(std::numeric_limits<float>::max()) +
                  " N/m, as single precision holds it)";
        return std::nullopt;
    }
    return value;
}

float ParseSpringConstantText(std::string_view text) {
    double value = 0;
    if (ParseNumberPrefix(text, value) == 0) return 0;
    float rounded = RoundToSingle(value);
    // An infinite or not-a-number spring constant would turn every force into nonsense: treat it
    // as no number, so the dialog keeps its previous value.
    if (!std::isfinite(rounded)) return 0;
    return rounded;
}

std::string FormatShortest(double value) {
    char buffer[32];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    return ec == std::errc() ? std::string(buffer, end) : std::string();
}

double ShortestDecimal(float value) {
    char buffer[32];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    double parsed = static_cast<double>(value);
    if (ec == std::errc()) std::from_chars(buffer, end, parsed);
    return parsed;
}

} // namespace quorvex
