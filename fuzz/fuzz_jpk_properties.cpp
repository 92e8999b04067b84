// The JPK properties parser and what reads through it: the numbers, the layered scope with its
// shared-data links, and the channel recipes built from it. The input's first half is a segment
// header, the second half the shared properties.
#include "formats/JpkChannels.h"
#include "formats/JpkProperties.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    std::size_t half = size / 2;
    quorvex::JpkProperties segment, shared;
    std::string error;
    bool ok = segment.Parse(text.substr(0, half), error);
    if (!ok && error.empty()) std::abort();
    if (!shared.Parse(text.substr(half), error)) return 0;
    if (!ok) return 0;
    for (const std::string& key : segment.Keys()) {
        const std::string* value = segment.Find(key);
        if (!value) std::abort(); // every key read can be found
        (void)quorvex::ParseJpkNumber(*value);
    }
    quorvex::JpkScope scope(nullptr, &shared, nullptr, &segment);
    for (const std::string& key : segment.Keys()) (void)scope.Number(key);
    for (std::string_view channel : {"vDeflection", "height", "measuredHeight"}) {
        for (std::string_view slot : {"force", "distance", "volts", "nominal", "calibrated"}) {
            quorvex::JpkChannelRecipe recipe;
            std::string why;
            quorvex::JpkRecipeStatus status =
                quorvex::ResolveJpkChannel(scope, channel, slot, recipe, why);
            if (status != quorvex::JpkRecipeStatus::Ok && why.empty()) std::abort();
            if (status == quorvex::JpkRecipeStatus::Ok && recipe.Steps.size() > 16) std::abort();
        }
    }
    return 0;
}
