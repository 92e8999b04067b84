// The Java properties files of a JPK archive: parsing (escapes, continuation lines, comments) and
// the lookups a reader needs, including the numbers as the instrument writes them ("1.0E-4",
// "NaN", "Infinity"). A value that reads as NaN counts as absent, as the instrument writes NaN for
// a setting it does not have.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace quorvex {

// The largest properties file a reader accepts (an instrument writes a few tens of kilobytes).
constexpr std::size_t JpkMaxPropertiesBytes = 8u << 20;
// The most keys one properties file may hold.
constexpr std::size_t JpkMaxPropertiesKeys = 200000;

// A number as text: optional sign, decimal or exponent notation, "NaN", "Infinity", "inf";
// surrounding blanks allowed. nullopt when the text is no number.
std::optional<double> ParseJpkNumber(std::string_view text);

class JpkProperties {
  public:
    // Parses the text; false with error set when it is no properties text or exceeds the bounds.
    bool Parse(std::string_view text, std::string& error);

    // The raw value of a key, nullptr when absent.
    const std::string* Find(std::string_view key) const;
    std::size_t Size() const { return Values.size(); }
    // The keys in the order read.
    const std::vector<std::string>& Keys() const { return Order; }

  private:
    std::unordered_map<std::string, std::string> Values;
    std::vector<std::string> Order;
};

// The properties one segment of one curve sees: its segment header over its curve's header, with
// the shared properties that "<head>.<mediator>.*=N" keys point to ("channel.height.lcd-info.*=0"
// makes every "lcd-info.0.<rest>" readable as "channel.height.<rest>"), and the archive's general
// header over all of them.
class JpkScope {
  public:
    JpkScope(const JpkProperties* general, const JpkProperties* shared, const JpkProperties* index,
             const JpkProperties* segment);

    // The raw text of a key, nullptr when absent.
    const std::string* Text(std::string_view key) const;
    // The number of a key: nullopt when absent, NaN or not a number. malformed (when given) is
    // set when the key is present but holds no number.
    std::optional<double> Number(std::string_view key, bool* malformed = nullptr) const;
    // The first of several keys that is present (as text).
    const std::string* FirstText(std::initializer_list<std::string_view> keys) const;
    std::optional<double> FirstNumber(std::initializer_list<std::string_view> keys) const;

    // The links that can lead a key beginning with prefix into the shared properties, as one
    // text: two scopes over the same general and shared properties with the same text, and no
    // keys of their own under prefix, read the same values under prefix.
    std::string LinksUnder(std::string_view prefix) const;
    // Whether the curve's or the segment's own header holds a key beginning with prefix.
    bool OwnKeyUnder(std::string_view prefix) const;

  private:
    struct Link {
        std::string Head;   // "channel.height." — the prefix the shared keys appear under
        std::string Shared; // "lcd-info.0." — the prefix they have in the shared file
    };
    const JpkProperties* General;
    const JpkProperties* Shared;
    const JpkProperties* Index;
    const JpkProperties* Segment;
    std::vector<Link> Links;
    mutable std::string Scratch;
};

} // namespace quorvex
