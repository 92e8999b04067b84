// The JPK archives: single curves (.jpk-force: header.properties, shared-data/header.properties,
// segments/N/...) and maps and QI data (.jpk-force-map, .jpk-qi-data, .jpk-qi-series: the same
// per curve under index/N/). One reader serves all three entries; it indexes the archive's members
// once when it opens and then reads each curve's members once, in index order.
#pragma once

#include "formats/Format.h"

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace quorvex {

FormatEntry JpkForceFormat();
FormatEntry JpkForceMapFormat();
FormatEntry JpkQiFormat();

// The most points one curve may hold, over all its segments.
constexpr std::size_t JpkMaxCurvePoints = std::size_t{1} << 24;

// Opens a JPK archive held in memory (the fuzz targets and tests use it); label names it in
// reasons. The bytes must outlive the source.
std::unique_ptr<CurveSource> OpenJpkBytes(std::string_view bytes, const std::string& label,
                                          std::string& reason);

// How many archive members the JPK readers of this process have inflated so far (for tests that
// check a curve is read without the others).
std::size_t JpkMembersRead();

} // namespace quorvex
