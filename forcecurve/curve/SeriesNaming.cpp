// Stepping through a numbered series: the digits just before the last dot of the path are read
// as a number, and the next name carries that number plus one, written without leading zeros.
#include "curve/SeriesNaming.h"

#include <cstdint>
#include <limits>
#include <sys/stat.h>

namespace quorvex {
namespace {

constexpr std::size_t MaxPrefix = 159;
constexpr std::size_t MaxDigits = 11;
constexpr std::size_t MaxSuffix = 11; // the dot included
constexpr std::size_t MaxName = 159;

} // namespace

std::optional<std::string> NextSeriesName(const std::string& name) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos) return std::nullopt;
    std::size_t first = dot;
    while (first > 0 && name[first - 1] >= '0' && name[first - 1] <= '9') --first;
    const std::size_t digits = dot - first;
    if (digits == 0) return std::nullopt;
    if (first > MaxPrefix || digits > MaxDigits || name.size() - dot > MaxSuffix) {
        return std::nullopt;
    }
    std::int64_t value = 0; // eleven digits fit easily
    for (std::size_t i = first; i < dot; ++i) value = value * 10 + (name[i] - '0');
    if (value >= std::numeric_limits<std::int32_t>::max()) return std::nullopt;
    std::string next = name.substr(0, first) + std::to_string(value + 1) + name.substr(dot);
    if (next.size() > MaxName) return std::nullopt;
    return next;
}

bool FileExists(const std::string& name) {
    struct stat info {};
    return !name.empty() && ::lstat(name.c_str(), &info) == 0;
}

} // namespace quorvex
