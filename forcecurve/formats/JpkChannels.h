// The channel data of a JPK archive: big-endian numbers that an encoder (type, multiplier,
// offset) turns into the base unit of the channel (mostly volts), and a chain of conversions
// (each "value x multiplier + offset", each naming the slot it starts from) that turns the base
// into a calibrated slot: vDeflection volts -> distance -> force, height volts -> nominal ->
// calibrated. The steps run in that order, each in double, as the instrument's software defines
// them.
#pragma once

#include "formats/JpkProperties.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvex {

enum class JpkEncoding : std::uint8_t { Int16, UInt16, Int32, UInt32, Int64, Float32, Float64 };

// The encoder named in the properties ("signedshort", "unsignedinteger", "float", ...).
std::optional<JpkEncoding> JpkEncodingByName(std::string_view name);
std::size_t JpkEncodingWidth(JpkEncoding encoding);

struct JpkStep {
    double Multiplier = 1;
    double Offset = 0;
};

// How one channel's raw values become one slot's values.
struct JpkChannelRecipe {
    JpkEncoding Encoding = JpkEncoding::Int16;
    JpkStep Encoder;            // raw -> base slot
    std::vector<JpkStep> Steps; // base slot -> wanted slot, in the order applied
    std::string Slot;           // the slot reached
    std::string Unit;           // its unit ("V", "m", "N")
};

enum class JpkRecipeStatus {
    Ok,
    Undefined, // the slot is not defined in the file (no calibration for it)
    Malformed  // a key the recipe needs is missing or holds no number
};

// Builds the recipe of the channel for the slot ("force", "distance", "nominal", "calibrated",
// or the base slot). why says what is missing or malformed.
JpkRecipeStatus ResolveJpkChannel(const JpkScope& scope, std::string_view channel,
                                  std::string_view slot, JpkChannelRecipe& recipe,
                                  std::string& why);

// Decodes count values (count x width bytes) through the recipe and appends them to out.
// Returns the index of the first value that is not finite, or count when all are.
std::size_t DecodeJpkChannel(const JpkChannelRecipe& recipe, const unsigned char* bytes,
                             std::size_t count, std::vector<double>& out);

} // namespace quorvex
