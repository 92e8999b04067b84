// The segments of one JPK curve: their headers' scopes, point counts and durations, the
// experiment they make up, and the time and segment columns they give.
#pragma once

#include "formats/Format.h"
#include "formats/JpkArchive.h"
#include "formats/JpkProperties.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorvex::jpk {

// What the steps of reading a curve share: its members, its segments' scopes, and their point
// counts and durations.
struct CurveLayout {
    explicit CurveLayout(const CurveMembers& curve) : Curve(curve) {}
    const CurveMembers& Curve;
    std::vector<JpkScope> Scopes;
    std::size_t Count = 0; // the segments 0 .. Count - 1
    std::vector<std::int64_t> Points;
    std::vector<double> Durations;
    std::size_t Total = 0; // the points of all segments
};

// The segments' point counts and durations, and the curve's total of points.
bool ReadTiming(CurveLayout& c, std::string& why);

// The deflection's unit into the curve; false for a unit that is none of N, m, V.
bool TakeDeflectionUnit(const std::string& unit, SourceCurve& out, std::string& why);

// Time from the segments' durations, segment numbers.
void FillTimeAndSegments(const CurveLayout& c, SourceCurve& out);

// The curve's modality from its segments' styles; empty with why set when it is none known.
std::string Modality(const std::vector<JpkScope>& scopes, std::string& why);

// An integer count: the value rounded, when it is finite and within [0, limit].
std::optional<std::int64_t> Count(std::optional<double> value, double limit);

} // namespace quorvex::jpk
