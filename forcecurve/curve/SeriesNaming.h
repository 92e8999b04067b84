// A numbered series of curve files: the next name has the number before the last dot plus one.
#pragma once

#include <optional>
#include <string>

namespace quorvex {

// The next name of the series, or nothing when the name has no dot, no digit before its last
// dot, or lies past the naming limits (the caller shows "Invalid Filename").
std::optional<std::string> NextSeriesName(const std::string& name);

// Any existing entry of that name counts as existing.
bool FileExists(const std::string& name);

} // namespace quorvex
