// A format whose file holds one curve and is parsed whole: the file is read once, within a size
// bound, and handed to the format's parser on the first call to Next.
#pragma once

#include "formats/Format.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quorvex {

using WholeFileParser = bool (*)(std::string_view bytes, SourceCurve& out, std::string& reason);

// Reads the whole file into bytes. A file larger than maxBytes is refused, naming the bound and
// what such a file is ("a wave file", "a curve export"); every reason names the path.
bool ReadBoundedFile(const std::string& path, std::size_t maxBytes, std::string_view what,
                     std::string& bytes, std::string& reason);

// The most points a text file of one curve can hold: its lines that are neither empty nor "#"
// comments, counted without keeping them. Empty when the file cannot be read.
std::optional<std::uint64_t> CountTextLines(const std::string& path);

// How a source of one whole file tells its point count before reading: by its lines (a text
// export), or by its size in 4-byte values (a binary wave).
enum class PointBound { Lines, FourByteValues };

// The source of such a file: its one curve, numbered 0 and marked with the format's key, or
// the parser's reason after the path.
std::unique_ptr<CurveSource> OpenSingleCurveFile(const std::string& path, std::string_view key,
                                                 std::size_t maxBytes, std::string_view what,
                                                 WholeFileParser parse,
                                                 PointBound bound = PointBound::Lines);

} // namespace quorvex
