#include "formats/JpkSegments.h"

#include "formats/JpkFormat.h"
#include "formats/QuotedText.h"

#include <algorithm>
#include <cmath>

namespace quorvex::jpk {

std::optional<std::int64_t> Count(std::optional<double> value, double limit) {
    if (!value || !std::isfinite(*value) || *value < 0 || *value > limit) return std::nullopt;
    return static_cast<std::int64_t>(std::nearbyint(*value));
}

bool ReadTiming(CurveLayout& c, std::string& why) {
    c.Points.assign(c.Count, 0);
    c.Durations.assign(c.Count, 0.0);
    c.Total = 0;
    for (std::size_t s = 0; s < c.Count; ++s) {
        const std::string* text = c.Scopes[s].Text("force-segment-header.num-points");
        std::optional<std::int64_t> n = Count(text ? ParseJpkNumber(*text) : std::nullopt,
                                              static_cast<double>(JpkMaxCurvePoints));
        if (!n) {
            why = "segment " + std::to_string(s) +
                  (text ? " has a point count out of range (\"" + QuotedText(*text) + "\")"
                        : std::string(" has no point count (force-segment-header.num-points)"));
            return false;
        }
        c.Points[s] = *n;
        c.Total += static_cast<std::size_t>(*n);
        if (c.Total > JpkMaxCurvePoints) {
            why = "more than " + std::to_string(JpkMaxCurvePoints) + " points";
            return false;
        }
        bool malformed = false;
        std::optional<double> d = c.Scopes[s].Number("force-segment-header.duration", &malformed);
        if (!d || !std::isfinite(*d)) {
            why = "segment " + std::to_string(s) + " has " +
                  (d ? std::string("a duration that is not finite")
                     : std::string("no duration (force-segment-header.duration)"));
            return false;
        }
        c.Durations[s] = *d;
    }
    return true;
}

bool TakeDeflectionUnit(const std::string& unit, SourceCurve& out, std::string& why) {
    if (unit == "N") {
        out.Unit = DeflectionUnit::Newton;
    } else if (unit == "m") {
        out.Unit = DeflectionUnit::Metre;
    } else if (unit == "V") {
        out.Unit = DeflectionUnit::Volt;
        out.SensitivityFirst = true; // volts to metres to newtons, as the conversion chain goes
    } else {
        why = "the deflection's unit \"" + QuotedText(unit) + "\" is none of N, m, V";
        return false;
    }
    return true;
}

void FillTimeAndSegments(const CurveLayout& c, SourceCurve& out) {
    out.Time.reserve(c.Total);
    out.Segment.reserve(c.Total);
    double start = 0;
    for (std::size_t s = 0; s < c.Count; ++s) {
        std::size_t n = static_cast<std::size_t>(c.Points[s]);
        double stop = start + c.Durations[s];
        double step = (stop - start) / static_cast<double>(n ? n : 1);
        for (std::size_t k = 0; k < n; ++k)
            out.Time.push_back(static_cast<double>(k) * step + start);
        out.Segment.insert(out.Segment.end(), n,
                           static_cast<std::uint8_t>(std::min<std::size_t>(s, 255)));
        start += c.Durations[s];
    }
}

std::string Modality(const std::vector<JpkScope>& scopes, std::string& why) {
    auto style = [&](std::size_t s) -> std::string {
        const std::string* t = scopes[s].Text("force-segment-header.settings.style");
        return t ? *t : std::string();
    };
    auto pause = [&](std::size_t s) -> std::string {
        const std::string* t =
            scopes[s].Text("force-segment-header.settings.segment-settings.type");
        return t ? *t : std::string();
    };
    switch (scopes.size()) {
    case 2:
        return "force-distance";
    case 3:
        if (style(1) == "pause" && pause(1) == "constant-force-pause") return "creep-compliance";
        break;
    case 4:
        if (style(2) == "pause" && pause(2) == "constant-height-pause") return "stress-relaxation";
        break;
    default:
        break;
    }
    why = std::to_string(scopes.size()) +
          " segments of no known experiment (a force-distance curve has an approach and a "
          "retract segment)";
    return {};
}

} // namespace quorvex::jpk
