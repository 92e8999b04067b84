// A format whose file holds one curve and is parsed whole: the file is read once, within a size
// bound, and handed to the format's parser on the first call to Next.
#pragma once

#include "formats/Format.h"

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace quorvex {

using WholeFileParser = bool (*)(std::string_view bytes, SourceCurve& out, std::string& reason);

// Reads the whole file into bytes. A file larger than maxBytes is refused, naming the bound and
// what such a file is ("a wave file", "a curve export"); every reason names the path.
bool ReadBoundedFile(const std::string& path, std::size_t maxBytes, std::string_view what,
                     std::string& bytes, std::string& reason);

// The source of such a file: its one curve, numbered 0 and marked with the format's key, or
// the parser's reason after the path.
std::unique_ptr<CurveSource> OpenSingleCurveFile(const std::string& path, std::string_view key,
                                                 std::size_t maxBytes, std::string_view what,
                                                 WholeFileParser parse);

} // namespace quorvex
