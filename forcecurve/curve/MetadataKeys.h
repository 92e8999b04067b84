// The names of the metadata keys a curve carries, as the .tab metadata, the HDF5 curves, the
// readers and --info spell them, and the table of the keys CurveMetadata holds as fields of
// their own.
#pragma once

#include "curve/SourceCurve.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace quorvex::metakey {

inline constexpr std::string_view SpringConstant = "spring constant"; // N/m
inline constexpr std::string_view Sensitivity = "sensitivity";        // m/V
inline constexpr std::string_view PointCount = "point count";
inline constexpr std::string_view SegmentCount = "segment count";
inline constexpr std::string_view Enum = "enum";
inline constexpr std::string_view GridIndexX = "grid index x";
inline constexpr std::string_view GridIndexY = "grid index y";
inline constexpr std::string_view GridShapeX = "grid shape x";
inline constexpr std::string_view GridShapeY = "grid shape y";
inline constexpr std::string_view PositionX = "position x";  // m
inline constexpr std::string_view PositionY = "position y";  // m
inline constexpr std::string_view GridSizeX = "grid size x"; // m
inline constexpr std::string_view GridSizeY = "grid size y"; // m
inline constexpr std::string_view ImagingMode = "imaging mode";
inline constexpr std::string_view Date = "date"; // YYYY-MM-DD where the file says it so
inline constexpr std::string_view Time = "time"; // HH:MM:SS, formats/ClockTime.h

// The keys held as real-valued fields of CurveMetadata.
struct RealField {
    std::string_view Key;
    std::optional<double> CurveMetadata::*Field;
};
inline constexpr std::array<RealField, 6> RealFields = {{
    {SpringConstant, &CurveMetadata::SpringConstant},
    {Sensitivity, &CurveMetadata::Sensitivity},
    {PositionX, &CurveMetadata::PositionX},
    {PositionY, &CurveMetadata::PositionY},
    {GridSizeX, &CurveMetadata::GridSizeX},
    {GridSizeY, &CurveMetadata::GridSizeY},
}};

// The keys held as integer fields of CurveMetadata (a map's grid).
struct IntegerField {
    std::string_view Key;
    std::optional<std::int64_t> CurveMetadata::*Field;
};
inline constexpr std::array<IntegerField, 4> IntegerFields = {{
    {GridIndexX, &CurveMetadata::GridIndexX},
    {GridIndexY, &CurveMetadata::GridIndexY},
    {GridShapeX, &CurveMetadata::GridShapeX},
    {GridShapeY, &CurveMetadata::GridShapeY},
}};

// The entry of fields for key, or nullptr.
template <typename Field, std::size_t N>
constexpr const Field* FindField(const std::array<Field, N>& fields, std::string_view key) {
    for (const Field& f : fields)
        if (f.Key == key) return &f;
    return nullptr;
}

} // namespace quorvex::metakey
