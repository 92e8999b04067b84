#include "formats/JpkMetadata.h"

#include "curve/MetadataKeys.h"
#include "curve/NumberFormat.h"
#include "curve/PhysicalUnits.h"
#include "formats/ClockTime.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvex::jpk {

namespace {

// Position to grid cell: the cell whose centre (cells of size/shape from centre - size/2) lies
// nearest, the first of equals.
std::optional<std::int64_t> GridCell(double position, double size, double centre,
                                     std::int64_t shape) {
    if (shape <= 0 || shape > 1000000) return std::nullopt;
    double s1 = centre - size / 2;
    double s2 = centre + size / 2;
    double step = (s2 - s1) / static_cast<double>(shape);
    std::optional<std::int64_t> best;
    double bestDistance = 0;
    for (std::int64_t i = 0; i < shape; ++i) {
        double x = static_cast<double>(i) * step + s1;
        x += step / 2;
        double d = std::fabs(x - position);
        if (std::isnan(d)) continue;
        if (!best || d < bestDistance) {
            best = i;
            bestDistance = d;
        }
    }
    return best;
}

const char* const MapKinds[] = {"force-scan-map", "force-scan-series", "quantitative-imaging-map",
                                "quantitative-imaging-series"};

// The keys "<kind><suffix>" of the map kinds, in the order above, as the look-ups ask for them.
class KindKeys {
  public:
    explicit KindKeys(std::string_view suffix) : suffix_(suffix) {}
    template <class Find> auto First(Find find) const -> decltype(find(std::string_view())) {
        thread_local std::string key;
        for (const char* kind : MapKinds) {
            key.assign(kind);
            key.append(suffix_);
            if (auto found = find(std::string_view(key))) return found;
        }
        return {};
    }

  private:
    std::string_view suffix_;
};

const std::string* FirstTextOf(const JpkScope& scope, const KindKeys& keys) {
    return keys.First([&](std::string_view key) { return scope.Text(key); });
}

std::optional<double> FirstNumberOf(const JpkScope& scope, const KindKeys& keys) {
    const std::string* text = FirstTextOf(scope, keys);
    return text ? ParseJpkNumber(*text) : std::nullopt;
}

// The deflection's calibration from the first segment: the spring constant, the sensitivity,
// and the curve's place on the map's grid.
void AddCalibrationAndGrid(const JpkScope& first, CurveMetadata& meta) {
    auto calibration = [&](const char* slot) -> std::optional<double> {
        std::string c = std::string("channel.vDeflection.conversion-set.conversion.") + slot;
        const std::string* defined = first.Text(c + ".defined");
        if (defined && *defined == "false") return std::nullopt;
        std::optional<double> v = first.Number(c + ".scaling.multiplier");
        if (v && !std::isfinite(*v)) return std::nullopt;
        return v;
    };
    meta.SpringConstant = calibration("force");
    meta.Sensitivity = calibration("distance");
    auto finite = [](std::optional<double> v) { return v && std::isfinite(*v) ? v : std::nullopt; };
    meta.PositionX = finite(FirstNumberOf(first, KindKeys(".header.position.x")));
    meta.PositionY = finite(FirstNumberOf(first, KindKeys(".header.position.y")));
    meta.GridShapeX = Count(FirstNumberOf(first, KindKeys(".position-pattern.grid.ilength")), 1e9);
    meta.GridShapeY = Count(FirstNumberOf(first, KindKeys(".position-pattern.grid.jlength")), 1e9);
    meta.GridSizeX = finite(FirstNumberOf(first, KindKeys(".position-pattern.grid.ulength")));
    meta.GridSizeY = finite(FirstNumberOf(first, KindKeys(".position-pattern.grid.vlength")));
    std::optional<double> centreX =
        finite(FirstNumberOf(first, KindKeys(".position-pattern.grid.xcenter")));
    std::optional<double> centreY =
        finite(FirstNumberOf(first, KindKeys(".position-pattern.grid.ycenter")));
    if (meta.PositionX && meta.PositionY && meta.GridSizeX && meta.GridSizeY && centreX &&
        centreY && meta.GridShapeX && meta.GridShapeY) {
        meta.GridIndexX = GridCell(*meta.PositionX, *meta.GridSizeX, *centreX, *meta.GridShapeX);
        meta.GridIndexY = GridCell(*meta.PositionY, *meta.GridSizeY, *centreY, *meta.GridShapeY);
    }
}

// Rates and speeds of the approach (style extend) and retract segments, the rates first.
void AddRatesAndSpeeds(const CurveLayout& c,
                       std::vector<std::pair<std::string, MetaValue>>& other) {
    for (const char* kind : {"approach", "retract"}) {
        std::string style = std::string(kind) == "approach" ? "extend" : "retract";
        for (std::size_t s = 0; s < c.Count; ++s) {
            const std::string* st = c.Scopes[s].Text("force-segment-header.settings.style");
            if (!st || *st != style) continue;
            std::optional<double> d =
                c.Scopes[s].Number("force-segment-header.settings.segment-settings.duration");
            std::optional<double> z0 =
                c.Scopes[s].Number("force-segment-header.settings.segment-settings.z-start");
            std::optional<double> z1 =
                c.Scopes[s].Number("force-segment-header.settings.segment-settings.z-end");
            if (d) {
                const bool approach = style == "extend";
                metakey::Put(other, approach ? metakey::RateApproach : metakey::RateRetract,
                             static_cast<double>(c.Points[s]) / *d);
                if (z0 && z1)
                    metakey::Put(other, approach ? metakey::SpeedApproach : metakey::SpeedRetract,
                                 std::fabs(*z0 - *z1) / *d);
            }
            break;
        }
    }
    // Reorder: the rates first, then the speeds.
    auto begin = other.begin() + 2;
    std::stable_partition(begin, other.end(),
                          [](const auto& kv) { return kv.first.rfind("rate ", 0) == 0; });
}

// The date and time of the first extend segment's time stamp ("DATE TIME ZONE").
void AddTimeStamp(const CurveLayout& c, std::vector<std::pair<std::string, MetaValue>>& other) {
    for (std::size_t s = 0; s < c.Count; ++s) {
        const std::string* st = c.Scopes[s].Text("force-segment-header.settings.style");
        if (!st || *st != "extend") continue;
        if (const std::string* stamp = c.Scopes[s].Text("force-segment-header.time-stamp")) {
            std::vector<std::string> words;
            std::size_t p = 0;
            while (p < stamp->size()) {
                while (p < stamp->size() && std::isspace(static_cast<unsigned char>((*stamp)[p])))
                    ++p;
                std::size_t q = p;
                while (q < stamp->size() && !std::isspace(static_cast<unsigned char>((*stamp)[q])))
                    ++q;
                if (q > p) words.emplace_back(stamp->substr(p, q - p));
                p = q;
            }
            if (words.size() == 3) {
                metakey::Put(other, metakey::Date, words[0]);
                metakey::Put(other, metakey::Time, NormalizeClockTime(words[1]).value_or(words[1]));
            }
        }
        break;
    }
}

} // namespace

void AddJpkMetadata(const CurveLayout& c, const std::string& modality, SourceCurve& out) {
    CurveMetadata& meta = out.Meta;
    meta.Modality = modality;
    const JpkScope& first = c.Scopes[0];
    AddCalibrationAndGrid(first, meta);

    auto& other = meta.Other;
    // The value of the earliest segment that has the key.
    auto FirstOfSegments = [&](std::string_view key) -> const std::string* {
        for (const JpkScope& scope : c.Scopes)
            if (const std::string* t = scope.Text(key)) return t;
        return nullptr;
    };
    metakey::Put(other, metakey::PointCount, static_cast<std::int64_t>(c.Total));
    metakey::Put(other, metakey::Enum, c.Curve.Enum);
    AddRatesAndSpeeds(c, other);
    // The segments' durations summed from the last to the first.
    double duration = c.Count ? c.Durations[c.Count - 1] : 0.0;
    for (std::size_t s = c.Count - 1; s-- > 0;) duration += c.Durations[s];
    metakey::Put(other, metakey::Duration, duration);
    // The setpoint is in volts; in newtons only with the file's calibration.
    if (const std::string* t =
            FirstOfSegments("force-segment-header.settings.segment-settings.setpoint")) {
        std::optional<double> sp = ParseJpkNumber(*t);
        if (sp && meta.SpringConstant && meta.Sensitivity)
            metakey::Put(other, metakey::Setpoint,
                         SetpointNewtons(*sp, *meta.SpringConstant, *meta.Sensitivity));
        else if (sp && std::isfinite(*sp))
            out.SetpointVolts = sp; // in newtons once the calibration is given
    }
    if (const std::string* t = FirstTextOf(first, KindKeys(".description.instrument")))
        metakey::Put(other, metakey::Instrument, *t);
    metakey::Put(other, metakey::Software, std::string("JPK"));
    if (const std::string* t = FirstTextOf(first, KindKeys(".description.source-software")))
        metakey::Put(other, metakey::SoftwareVersion, *t);
    AddTimeStamp(c, other);
    metakey::Put(other, metakey::ImagingMode, modality);
    if (const std::string* t = FirstOfSegments("force-segment-header.settings.feedback-mode.name"))
        metakey::Put(other, metakey::FeedbackMode, *t);
    const std::string* session = FirstOfSegments("force-segment-header.approach-id");
    std::optional<double> positionIndex = FirstNumberOf(first, KindKeys(".header.position-index"));
    if (session && positionIndex)
        metakey::Put(other, metakey::CurveId, *session + ":" + FormatG(*positionIndex));
}

} // namespace quorvex::jpk
