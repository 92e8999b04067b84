// Optics11 Chiaro indenter text exports: a header of tab-separated "key<TAB>value" pairs and
// "Key: value" lines (the device, "k (N/m)", date, time, the profile's load and piezo speed),
// then the column line "Time (s)<TAB>Load (uN)<TAB>Indentation (nm)<TAB>Cantilever (nm)<TAB>
// Piezo (nm)<TAB>..." and one tab-separated row per point. Lines end in CR LF, LF or CR alike.
// The load is the force; the rows up to the largest load make the approach, the rest the
// retract. Heights are stored as the negative piezo position and indentation, in metres.
// A .zip whose members are such exports holds one curve per member, in the order of their names.
#pragma once

#include "formats/Format.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace quorvex {

FormatEntry ChiaroTextFormat();

// Parses the text of one export into out (columns, segments, metadata; File and Index are left
// to the caller). Returns false with reason set (without the file's name) when the text holds
// no readable curve.
bool ParseChiaroText(std::string_view text, SourceCurve& out, std::string& reason);

// Whether text (the start of a file) is a Chiaro export: the device line, then the column line
// and, where the text reaches that far, a first row of as many numbers as it names.
bool LooksLikeChiaroText(std::string_view text);

// The largest export (and archive member, uncompressed) the reader accepts.
constexpr std::size_t ChiaroMaxBytes = std::size_t{256} << 20;

} // namespace quorvex
