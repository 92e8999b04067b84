#include "formats/JpkCurveChannels.h"

#include "curve/NumberFormat.h"
#include "formats/QuotedText.h"

namespace quorvex::jpk {

namespace {

const std::vector<std::string_view> DeflectionSlots = {"force", "distance"};
const std::vector<std::string_view> MeasuredHeightChannels = {
    "strainGaugeHeight", "capacitiveSensorHeight", "measuredHeight"};
const std::vector<std::string_view> PiezoHeightChannels = {"height", "head-height"};

// Of the candidate channels the segment holds, the one whose file name sorts first.
const std::string* PickChannel(const SegmentMembers& seg,
                               const std::vector<std::string_view>& candidates) {
    for (const auto& [name, entry] : seg.Channels)
        for (std::string_view c : candidates)
            if (name == c) return &name;
    return nullptr;
}

} // namespace

JpkRecipeStatus JpkChannelReader::Resolve(const JpkScope& scope, std::string_view channel,
                                          std::string_view slot, JpkChannelRecipe& recipe,
                                          std::string& why) {
    const std::string ch = "channel." + std::string(channel) + ".";
    // Keys of the curve's own that a recipe reads: the recipe is its own.
    if (scope.OwnKeyUnder(ch + "data.encoder") || scope.OwnKeyUnder(ch + "encoder") ||
        scope.OwnKeyUnder(ch + "conversion-set"))
        return ResolveJpkChannel(scope, channel, slot, recipe, why);
    std::string key = std::string(slot) + '\n' + ch + '\n' + scope.LinksUnder(ch);
    if (auto it = Recipes.find(key); it != Recipes.end()) {
        recipe = it->second.Recipe;
        if (it->second.Status != JpkRecipeStatus::Ok) why = it->second.Why;
        return it->second.Status;
    }
    std::string w;
    const JpkRecipeStatus status = ResolveJpkChannel(scope, channel, slot, recipe, w);
    if (Recipes.size() >= 4096) Recipes.clear(); // a file of ever other links stays bounded
    Recipes.emplace(std::move(key), Resolved{status, recipe, w});
    if (status != JpkRecipeStatus::Ok) why = w;
    return status;
}

// A segment's channel through its recipe, appended to into.
bool JpkChannelReader::DecodeChannel(const CurveLayout& c, std::string_view column,
                                     const std::string& channel, std::size_t s,
                                     const JpkChannelRecipe& recipe, std::vector<double>& into,
                                     std::string& why) {
    const SegmentMembers& seg = c.Curve.Segments.at(s);
    auto it = seg.Channels.find(channel);
    std::size_t width = JpkEncodingWidth(recipe.Encoding);
    std::size_t n = static_cast<std::size_t>(c.Points[s]);
    if (!Members.ReadMember(it->second, n * width, why)) {
        why = "segment " + std::to_string(s) + ", channel " + channel + ": " + why;
        return false;
    }
    std::size_t before = into.size();
    std::size_t bad = DecodeJpkChannel(recipe, Members.Bytes().data(), n, into);
    if (bad != n) {
        why = "segment " + std::to_string(s) + ", channel " + channel + " (" + std::string(column) +
              "): value " + std::to_string(bad) + " is not finite (" + FormatG(into[before + bad]) +
              ")";
        return false;
    }
    return true;
}

// The deflection's recipe of each segment, the same slot in every segment: force where the file
// is calibrated, else distance, else the base (volts).
bool JpkChannelReader::ResolveDeflection(const CurveLayout& c,
                                         std::vector<JpkChannelRecipe>& recipes, std::string& why) {
    for (std::size_t s = 0; s < c.Count; ++s) {
        if (!c.Curve.Segments.at(s).Channels.count("vDeflection")) {
            why = "segment " + std::to_string(s) + " has no vDeflection channel";
            return false;
        }
    }
    recipes.assign(c.Count, JpkChannelRecipe{});
    bool resolved = false;
    // The raw signal: straight to the base slot (the last attempt below).
    std::vector<std::string_view> slots =
        RawSignal ? std::vector<std::string_view>{} : DeflectionSlots;
    for (std::size_t attempt = 0; attempt <= slots.size() && !resolved; ++attempt) {
        bool all = true;
        for (std::size_t s = 0; s < c.Count && all; ++s) {
            std::string slot;
            if (attempt < slots.size()) {
                slot = std::string(slots[attempt]);
            } else {
                const std::string* base =
                    c.Scopes[s].Text("channel.vDeflection.conversion-set.conversions.base");
                slot = base ? *base : std::string("volts");
            }
            std::string w;
            JpkRecipeStatus status = Resolve(c.Scopes[s], "vDeflection", slot, recipes[s], w);
            if (status == JpkRecipeStatus::Malformed) {
                why = "segment " + std::to_string(s) + ": " + w;
                return false;
            }
            if (status == JpkRecipeStatus::Undefined) {
                all = false;
                why = "segment " + std::to_string(s) + ": " + w;
            }
        }
        resolved = all;
    }
    return resolved;
}

// The deflection in one unit for all segments.
bool JpkChannelReader::ReadDeflection(const CurveLayout& c, SourceCurve& out, std::string& why) {
    std::vector<JpkChannelRecipe> recipes;
    if (!ResolveDeflection(c, recipes, why)) return false;
    const std::string& unit = recipes[0].Unit;
    for (std::size_t s = 1; s < c.Count; ++s) {
        if (recipes[s].Unit != unit) {
            why = "the segments' deflections are in different units (" + unit + ", " +
                  recipes[s].Unit + ")";
            return false;
        }
    }
    if (!TakeDeflectionUnit(unit, out, why)) return false;
    // Converted from the base slot (the detector's volts): the raw signal can be had instead.
    out.RawSignalAvailable = !recipes[0].Steps.empty();
    out.Deflection.reserve(c.Total);
    for (std::size_t s = 0; s < c.Count; ++s)
        if (!DecodeChannel(c, "deflection", "vDeflection", s, recipes[s], out.Deflection, why))
            return false;
    return true;
}

// A height in metres from the first of the candidate channels in the slot; left empty when a
// segment lacks the channel or the slot holds no metres.
bool JpkChannelReader::ReadHeight(const CurveLayout& c, std::string_view column,
                                  const std::vector<std::string_view>& candidates,
                                  std::string_view slot, std::vector<double>& into,
                                  std::string& why) {
    std::vector<const std::string*> names(c.Count);
    for (std::size_t s = 0; s < c.Count; ++s) {
        names[s] = PickChannel(c.Curve.Segments.at(s), candidates);
        if (!names[s]) return true; // the column is absent
    }
    std::vector<JpkChannelRecipe> recipes(c.Count);
    for (std::size_t s = 0; s < c.Count; ++s) {
        std::string w;
        JpkRecipeStatus status = Resolve(c.Scopes[s], *names[s], slot, recipes[s], w);
        if (status == JpkRecipeStatus::Malformed) {
            why = "segment " + std::to_string(s) + ": " + w;
            return false;
        }
        if (status == JpkRecipeStatus::Undefined) return true; // no metres for this column
        if (recipes[s].Unit != "m") {
            why = "segment " + std::to_string(s) + ": the " + std::string(slot) + " slot of " +
                  *names[s] + " is in \"" + QuotedText(recipes[s].Unit) + "\", not metres";
            return false;
        }
    }
    into.reserve(c.Total);
    for (std::size_t s = 0; s < c.Count; ++s)
        if (!DecodeChannel(c, column, *names[s], s, recipes[s], into, why)) return false;
    return true;
}

bool JpkChannelReader::ReadHeights(const CurveLayout& c, SourceCurve& out, std::string& why) {
    if (!ReadHeight(c, "height (measured)", MeasuredHeightChannels, "nominal", out.HeightMeasured,
                    why))
        return false;
    if (!ReadHeight(c, "height (piezo)", PiezoHeightChannels, "calibrated", out.HeightPiezo, why))
        return false;
    if (out.HeightMeasured.empty() && out.HeightPiezo.empty() && c.Total > 0) {
        why = "no height channel in metres (measured or piezo)";
        return false;
    }
    return true;
}

} // namespace quorvex::jpk
