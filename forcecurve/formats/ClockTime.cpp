#include "formats/ClockTime.h"

#include <cstdio>
#include <vector>

namespace quorvex {
namespace {

constexpr std::string_view Space = " \t\r\n\v\f";

std::vector<std::string_view> Words(std::string_view text) {
    std::vector<std::string_view> words;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && Space.find(text[i]) != std::string_view::npos) ++i;
        const std::size_t start = i;
        while (i < text.size() && Space.find(text[i]) == std::string_view::npos) ++i;
        if (i > start) words.push_back(text.substr(start, i - start));
    }
    return words;
}

std::vector<std::string_view> Fields(std::string_view text) {
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == ':') {
            fields.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    return fields;
}

// Digits only, at most 9 of them.
std::optional<long long> Digits(std::string_view text) {
    if (text.empty() || text.size() > 9) return std::nullopt;
    long long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

} // namespace

std::optional<std::string> NormalizeClockTime(std::string_view text) {
    const std::vector<std::string_view> words = Words(text);
    if (words.empty() || words.size() > 2) return std::nullopt;
    const std::vector<std::string_view> hms = Fields(words[0]);
    if (hms.size() != 3) return std::nullopt;
    std::string_view seconds = hms[2], fraction;
    if (std::size_t dot = seconds.find('.'); dot != std::string_view::npos) {
        fraction = seconds.substr(dot);
        seconds = seconds.substr(0, dot);
        if (fraction.find_first_not_of("0123456789", 1) != std::string_view::npos)
            return std::nullopt;
        while (!fraction.empty() && (fraction.back() == '0' || fraction.back() == '.'))
            fraction.remove_suffix(1);
    }
    const std::optional<long long> h0 = Digits(hms[0]), m = Digits(hms[1]), s = Digits(seconds);
    if (!h0 || !m || !s || *h0 > 23 || *m > 59 || *s > 60) return std::nullopt;
    long long h = *h0;
    if (words.size() == 2) {
        if (h < 1 || h > 12) return std::nullopt;
        if (words[1] == "PM") {
            if (h != 12) h += 12;
        } else if (words[1] == "AM") {
            if (h == 12) h = 0;
        } else {
            return std::nullopt;
        }
    }
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", static_cast<int>(h), static_cast<int>(*m),
                  static_cast<int>(*s));
    return std::string(buf) + std::string(fraction);
}

} // namespace quorvex
