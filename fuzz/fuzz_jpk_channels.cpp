// The JPK channel decoding: the first byte picks the encoder, the next 32 bytes give the
// encoder's and one conversion's multiplier and offset (as raw doubles); the rest is the data.
// Every value is decoded, and the first value reported not finite is the first one that is.
#include "formats/JpkChannels.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 33) return 0;
    static constexpr quorvex::JpkEncoding encodings[] = {
        quorvex::JpkEncoding::Int16,  quorvex::JpkEncoding::UInt16, quorvex::JpkEncoding::Int32,
        quorvex::JpkEncoding::UInt32, quorvex::JpkEncoding::Int64,  quorvex::JpkEncoding::Float32,
        quorvex::JpkEncoding::Float64};
    quorvex::JpkChannelRecipe recipe;
    recipe.Encoding = encodings[data[0] % 7];
    double v[4];
    std::memcpy(v, data + 1, sizeof v);
    recipe.Encoder = {v[0], v[1]};
    if (data[0] & 0x80) recipe.Steps.push_back({v[2], v[3]});
    std::size_t width = quorvex::JpkEncodingWidth(recipe.Encoding);
    std::size_t count = (size - 33) / width;
    std::vector<double> out;
    std::size_t bad = quorvex::DecodeJpkChannel(recipe, data + 33, count, out);
    if (out.size() != count || bad > count) std::abort();
    for (std::size_t i = 0; i < bad; ++i)
        if (!std::isfinite(out[i])) std::abort();
    if (bad < count && std::isfinite(out[bad])) std::abort();
    return 0;
}
