#include "formats/JpkChannels.h"

#include "formats/QuotedText.h"

#include <cmath>
#include <cstring>

namespace quorvex {

std::optional<JpkEncoding> JpkEncodingByName(std::string_view name) {
    struct Named {
        std::string_view Name;
        JpkEncoding Encoding;
    };
    static constexpr Named table[] = {
        {"signedshort", JpkEncoding::Int16},   {"unsignedshort", JpkEncoding::UInt16},
        {"signedinteger", JpkEncoding::Int32}, {"unsignedinteger", JpkEncoding::UInt32},
        {"signedlong", JpkEncoding::Int64},    {"float", JpkEncoding::Float32},
        {"double", JpkEncoding::Float64},
    };
    for (const Named& entry : table)
        if (entry.Name == name) return entry.Encoding;
    return std::nullopt;
}

std::size_t JpkEncodingWidth(JpkEncoding encoding) {
    switch (encoding) {
    case JpkEncoding::Int16:
    case JpkEncoding::UInt16:
        return 2;
    case JpkEncoding::Int32:
    case JpkEncoding::UInt32:
    case JpkEncoding::Float32:
        return 4;
    case JpkEncoding::Int64:
    case JpkEncoding::Float64:
        return 8;
    }
    return 0;
}

namespace {

constexpr int MaxChainSteps = 16;

std::string Join(std::string_view a, std::string_view b) {
    std::string out(a);
    out.append(b);
    return out;
}

// A number the recipe needs: Ok when present, Undefined when absent, Malformed when it is text.
JpkRecipeStatus NeedNumber(const JpkScope& scope, const std::string& key, double& value,
                           std::string& why) {
    bool malformed = false;
    std::optional<double> v = scope.Number(key, &malformed);
    if (v) {
        value = *v;
        return JpkRecipeStatus::Ok;
    }
    if (malformed) {
        why = "the key " + key + " holds no number (\"" + QuotedText(*scope.Text(key)) + "\")";
        return JpkRecipeStatus::Malformed;
    }
    why = "the key " + key + " is missing";
    return JpkRecipeStatus::Undefined;
}

template <typename T> T BigEndian(const unsigned char* p) {
    using U = std::conditional_t<sizeof(T) == 2, std::uint16_t,
                                 std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint64_t>>;
    U u = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) u = static_cast<U>((u << 8) | p[i]);
    T value;
    std::memcpy(&value, &u, sizeof(T));
    return value;
}

template <typename T>
std::size_t DecodeAs(const JpkChannelRecipe& recipe, const unsigned char* bytes, std::size_t count,
                     std::vector<double>& out) {
    std::size_t firstBad = count;
    const double mult = recipe.Encoder.Multiplier, off = recipe.Encoder.Offset;
    for (std::size_t i = 0; i < count; ++i) {
        double v = static_cast<double>(BigEndian<T>(bytes + i * sizeof(T))) * mult + off;
        for (const JpkStep& step : recipe.Steps) v = step.Multiplier * v + step.Offset;
        if (!std::isfinite(v) && firstBad == count) firstBad = i;
        out.push_back(v);
    }
    return firstBad;
}

} // namespace

JpkRecipeStatus ResolveJpkChannel(const JpkScope& scope, std::string_view channel,
                                  std::string_view slot, JpkChannelRecipe& recipe,
                                  std::string& why) {
    const std::string ch = Join("channel.", channel);
    recipe = JpkChannelRecipe{};
    // The encoder: under "data.encoder" in a segment header, under "encoder" when shared.
    const std::string* type =
        scope.FirstText({Join(ch, ".data.encoder.type"), Join(ch, ".encoder.type")});
    if (!type) {
        why = "the channel " + std::string(channel) + " has no encoder type";
        return JpkRecipeStatus::Malformed;
    }
    std::optional<JpkEncoding> encoding = JpkEncodingByName(*type);
    if (!encoding) {
        why = "the channel " + std::string(channel) + " has an encoder of unknown type \"" +
              QuotedText(*type) + "\"";
        return JpkRecipeStatus::Malformed;
    }
    recipe.Encoding = *encoding;
    for (auto [field, target] : {std::pair{".multiplier", &recipe.Encoder.Multiplier},
                                 std::pair{".offset", &recipe.Encoder.Offset}}) {
        std::string dataKey = Join(Join(ch, ".data.encoder.scaling"), field);
        std::string sharedKey = Join(Join(ch, ".encoder.scaling"), field);
        const std::string& key = scope.Text(dataKey) ? dataKey : sharedKey;
        if (NeedNumber(scope, key, *target, why) != JpkRecipeStatus::Ok) {
            why = "the channel " + std::string(channel) + "'s encoder: " + why;
            return JpkRecipeStatus::Malformed;
        }
    }
    const std::string conv = Join(ch, ".conversion-set");
    const std::string* base = scope.Text(conv + ".conversions.base");
    if (!base) {
        why = "the key " + conv + ".conversions.base is missing";
        return JpkRecipeStatus::Malformed;
    }
    recipe.Slot = std::string(slot);
    if (slot == *base) {
        const std::string* unit = scope.FirstText(
            {Join(ch, ".data.encoder.scaling.unit.unit"), Join(ch, ".encoder.scaling.unit.unit")});
        if (!unit) {
            why = "the channel " + std::string(channel) + "'s encoder names no unit";
            return JpkRecipeStatus::Malformed;
        }
        recipe.Unit = *unit;
        return JpkRecipeStatus::Ok;
    }
    // Walk from the wanted slot back to the base, then apply the steps forward.
    std::string current(slot);
    std::vector<JpkStep> backwards;
    while (current != *base) {
        if (static_cast<int>(backwards.size()) >= MaxChainSteps) {
            why = "the conversions of channel " + std::string(channel) + " do not reach " + *base;
            return JpkRecipeStatus::Malformed;
        }
        const std::string c = conv + ".conversion." + current;
        const std::string* defined = scope.Text(c + ".defined");
        if (defined && *defined == "false") {
            why = "the " + current + " conversion of channel " + std::string(channel) +
                  " is not defined";
            return JpkRecipeStatus::Undefined;
        }
        JpkStep step;
        for (auto [field, target] : {std::pair{".scaling.multiplier", &step.Multiplier},
                                     std::pair{".scaling.offset", &step.Offset}}) {
            JpkRecipeStatus status = NeedNumber(scope, c + field, *target, why);
            if (status != JpkRecipeStatus::Ok) return status;
        }
        backwards.push_back(step);
        const std::string* from = scope.Text(c + ".base-calibration-slot");
        if (!from) {
            why = "the key " + c + ".base-calibration-slot is missing";
            return JpkRecipeStatus::Undefined;
        }
        current = *from;
    }
    recipe.Steps.assign(backwards.rbegin(), backwards.rend());
    const std::string s = conv + ".conversion." + std::string(slot) + ".scaling.unit";
    const std::string* unit = scope.FirstText({s, s + ".unit"});
    if (!unit) {
        why = "the " + std::string(slot) + " conversion of channel " + std::string(channel) +
              " names no unit";
        return JpkRecipeStatus::Malformed;
    }
    recipe.Unit = *unit;
    return JpkRecipeStatus::Ok;
}

std::size_t DecodeJpkChannel(const JpkChannelRecipe& recipe, const unsigned char* bytes,
                             std::size_t count, std::vector<double>& out) {
    switch (recipe.Encoding) {
    case JpkEncoding::Int16:
        return DecodeAs<std::int16_t>(recipe, bytes, count, out);
    case JpkEncoding::UInt16:
        return DecodeAs<std::uint16_t>(recipe, bytes, count, out);
    case JpkEncoding::Int32:
        return DecodeAs<std::int32_t>(recipe, bytes, count, out);
    case JpkEncoding::UInt32:
        return DecodeAs<std::uint32_t>(recipe, bytes, count, out);
    case JpkEncoding::Int64:
        return DecodeAs<std::int64_t>(recipe, bytes, count, out);
    case JpkEncoding::Float32:
        return DecodeAs<float>(recipe, bytes, count, out);
    case JpkEncoding::Float64:
        return DecodeAs<double>(recipe, bytes, count, out);
    }
    return count;
}

} // namespace quorvex
