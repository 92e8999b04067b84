// The metadata keys a curve carries, as the .tab metadata, the HDF5 curves, the readers and
// --info spell them: each with the unit of its value and the rule its value keeps. A reader
// writes a key through its typed object here (Put), so that it writes only keys of the table, in
// their unit and type. Below, the keys CurveMetadata holds as fields of their own.
#pragma once

#include "curve/SourceCurve.h"

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace quorvex::metakey {

// A key of the table: its name, the SI unit of its value (empty for a count or a text) and the
// rule a value of it keeps. It stands for its name wherever a name is compared or written.
template <typename T> struct Key {
    std::string_view Name;
    std::string_view Unit;
    bool (*Valid)(const T&);

    constexpr operator std::string_view() const { return Name; }
    friend constexpr bool operator==(std::string_view name, const Key& key) {
        return name == key.Name;
    }
};

inline bool Finite(const double& v) {
    return std::isfinite(v);
}
inline bool FiniteNotNegative(const double& v) {
    return std::isfinite(v) && v >= 0;
}
inline bool FinitePositive(const double& v) {
    return std::isfinite(v) && v > 0;
}
inline bool NotNegative(const std::int64_t& v) {
    return v >= 0;
}
inline bool Positive(const std::int64_t& v) {
    return v > 0;
}
inline bool AnyText(const std::string&) {
    return true;
}
inline bool NonEmpty(const std::string& t) {
    return !t.empty();
}
// The experiments a curve can come from.
inline bool KnownModality(const std::string& t) {
    return t == "force-distance" || t == "creep-compliance" || t == "stress-relaxation";
}

// Held as fields of CurveMetadata (the tables below).
inline constexpr Key<double> SpringConstant{"spring constant", "N/m", FinitePositive};
inline constexpr Key<double> Sensitivity{"sensitivity", "m/V", FinitePositive};
inline constexpr Key<double> PositionX{"position x", "m", Finite};
inline constexpr Key<double> PositionY{"position y", "m", Finite};
inline constexpr Key<double> GridSizeX{"grid size x", "m", FinitePositive};
inline constexpr Key<double> GridSizeY{"grid size y", "m", FinitePositive};
inline constexpr Key<std::int64_t> GridIndexX{"grid index x", "", NotNegative};
inline constexpr Key<std::int64_t> GridIndexY{"grid index y", "", NotNegative};
inline constexpr Key<std::int64_t> GridShapeX{"grid shape x", "", Positive};
inline constexpr Key<std::int64_t> GridShapeY{"grid shape y", "", Positive};

// Written into CurveMetadata::Other.
inline constexpr Key<std::int64_t> PointCount{"point count", "", NotNegative};
inline constexpr Key<std::int64_t> SegmentCount{"segment count", "", NotNegative};
// The file's own number of the curve (some count from 1).
inline constexpr Key<std::int64_t> Enum{"enum", "", NotNegative};
inline constexpr Key<double> RateApproach{"rate approach", "Hz", FiniteNotNegative};
inline constexpr Key<double> RateRetract{"rate retract", "Hz", FiniteNotNegative};
inline constexpr Key<double> SpeedApproach{"speed approach", "m/s", Finite};
inline constexpr Key<double> SpeedRetract{"speed retract", "m/s", Finite};
inline constexpr Key<double> Duration{"duration", "s", FiniteNotNegative};
inline constexpr Key<double> Setpoint{"setpoint", "N", Finite};
// The piezo's range, as the stored .tab and HDF5 curves carry it.
inline constexpr Key<double> ZRange{"z range", "m", FiniteNotNegative};
inline constexpr Key<std::string> Instrument{"instrument", "", AnyText};
inline constexpr Key<std::string> Software{"software", "", NonEmpty};
inline constexpr Key<std::string> SoftwareVersion{"software version", "", AnyText};
inline constexpr Key<std::string> ImagingMode{"imaging mode", "", KnownModality};
inline constexpr Key<std::string> FeedbackMode{"feedback mode", "", AnyText};
// Identifies the curve across files of one measurement session (JPK: "SESSION:INDEX").
inline constexpr Key<std::string> CurveId{"curve id", "", NonEmpty};
// YYYY-MM-DD where the file says it so.
inline constexpr Key<std::string> Date{"date", "", NonEmpty};
// HH:MM:SS, formats/ClockTime.h.
inline constexpr Key<std::string> Time{"time", "", NonEmpty};

// Writes key with value into a curve's metadata.
template <typename T>
void Put(std::vector<std::pair<std::string, MetaValue>>& other, const Key<T>& key,
         std::type_identity_t<T> value) {
    other.emplace_back(std::string(key.Name), std::move(value));
}

// Keeps a key a stored curve of ours or the peer tool's (.tab, HDF5) carries as it stands, whether
// or not the table knows it: what such a file holds is never dropped.
inline void Keep(std::vector<std::pair<std::string, MetaValue>>& other, std::string name,
                 MetaValue value) {
    other.emplace_back(std::move(name), std::move(value));
}

// A key of the table, whatever the type of its value: for a key met by name (a stored file's
// metadata, a test).
struct Entry {
    std::string_view Name;
    std::string_view Unit;
    bool (*Valid)(const MetaValue&);
};

template <typename T, const Key<T>& K> bool HoldsValid(const MetaValue& value) {
    const T* v = std::get_if<T>(&value);
    return v != nullptr && K.Valid(*v);
}

template <typename T, const Key<T>& K> constexpr Entry EntryOf() {
    return {K.Name, K.Unit, &HoldsValid<T, K>};
}

inline constexpr std::array<Entry, 28> Table = {{
    EntryOf<double, SpringConstant>(),
    EntryOf<double, Sensitivity>(),
    EntryOf<double, PositionX>(),
    EntryOf<double, PositionY>(),
    EntryOf<double, GridSizeX>(),
    EntryOf<double, GridSizeY>(),
    EntryOf<std::int64_t, GridIndexX>(),
    EntryOf<std::int64_t, GridIndexY>(),
    EntryOf<std::int64_t, GridShapeX>(),
    EntryOf<std::int64_t, GridShapeY>(),
    EntryOf<std::int64_t, PointCount>(),
    EntryOf<std::int64_t, SegmentCount>(),
    EntryOf<std::int64_t, Enum>(),
    EntryOf<double, RateApproach>(),
    EntryOf<double, RateRetract>(),
    EntryOf<double, SpeedApproach>(),
    EntryOf<double, SpeedRetract>(),
    EntryOf<double, Duration>(),
    EntryOf<double, Setpoint>(),
    EntryOf<double, ZRange>(),
    EntryOf<std::string, Instrument>(),
    EntryOf<std::string, Software>(),
    EntryOf<std::string, SoftwareVersion>(),
    EntryOf<std::string, ImagingMode>(),
    EntryOf<std::string, FeedbackMode>(),
    EntryOf<std::string, CurveId>(),
    EntryOf<std::string, Date>(),
    EntryOf<std::string, Time>(),
}};

// The entry of the table named name, or nullptr.
constexpr const Entry* Find(std::string_view name) {
    for (const Entry& e : Table)
        if (e.Name == name) return &e;
    return nullptr;
}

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
