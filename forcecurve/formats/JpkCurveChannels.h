// The channels of one JPK curve: the deflection and the heights, each segment's channel member
// decoded through the recipe its headers give (the conversion chain to the slot wanted).
#pragma once

#include "formats/Format.h"
#include "formats/JpkChannels.h"
#include "formats/JpkMembers.h"
#include "formats/JpkSegments.h"

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace quorvex::jpk {

class JpkChannelReader {
  public:
    explicit JpkChannelReader(JpkMemberReader& members) : Members(members) {}

    // The deflection in its base slot (volts), not converted.
    void PreferRawSignal() { RawSignal = true; }
    // The deflection in one unit for all segments: force where the file is calibrated, else
    // distance, else the base (volts).
    bool ReadDeflection(const CurveLayout& c, SourceCurve& out, std::string& why);
    // The heights, in metres: the measured one in its nominal slot, the piezo's calibrated; false
    // when neither is had (and the curve has points).
    bool ReadHeights(const CurveLayout& c, SourceCurve& out, std::string& why);

  private:
    bool DecodeChannel(const CurveLayout& c, std::string_view column, const std::string& channel,
                       std::size_t s, const JpkChannelRecipe& recipe, std::vector<double>& into,
                       std::string& why);
    bool ResolveDeflection(const CurveLayout& c, std::vector<JpkChannelRecipe>& recipes,
                           std::string& why);
    bool ReadHeight(const CurveLayout& c, std::string_view column,
                    const std::vector<std::string_view>& candidates, std::string_view slot,
                    std::vector<double>& into, std::string& why);
    // ResolveJpkChannel, remembered for the curves whose headers only link to the shared
    // channel descriptions (a map's curves share a few recipes).
    JpkRecipeStatus Resolve(const JpkScope& scope, std::string_view channel, std::string_view slot,
                            JpkChannelRecipe& recipe, std::string& why);

    struct Resolved {
        JpkRecipeStatus Status;
        JpkChannelRecipe Recipe;
        std::string Why;
    };
    std::map<std::string, Resolved, std::less<>> Recipes;
    JpkMemberReader& Members;
    bool RawSignal = false;
};

} // namespace quorvex::jpk
