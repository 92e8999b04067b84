// The time of day a curve file records, in the one form the metadata gives it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorvex {

// A clock time as "HH:MM:SS" in 24 hours, two digits each and the fraction of a second less its
// trailing zeros ("1:41:26 PM" -> "13:41:26", "6:02:22.010 AM" -> "06:02:22.01",
// "13:57:03.320" -> "13:57:03.32"); nullopt when text is no clock time (fields of digits only,
// hours 0-23 or 1-12 with AM/PM, minutes 0-59, seconds 0-60).
std::optional<std::string> NormalizeClockTime(std::string_view text);

} // namespace quorvex
