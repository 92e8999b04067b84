#include "formats/JpkProperties.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace quorvex {

namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\f';
}

char Lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (Lower(a[i]) != Lower(b[i])) return false;
    return true;
}

void AppendUtf8(std::string& out, unsigned code) {
    if (code < 0x80) {
        out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (code >> 6)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xE0 | (code >> 12)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// One logical line (continuations joined, escapes still in place) split into key and value, both
// unescaped. The bytes are ISO 8859-1, as the format defines; they are stored as UTF-8.
bool Unescape(std::string_view raw, std::string& out, std::string& error) {
    out.clear();
    for (std::size_t i = 0; i < raw.size(); ++i) {
        char c = raw[i];
        if (c != '\\') {
            AppendUtf8(out, static_cast<unsigned char>(c));
            continue;
        }
        if (++i >= raw.size()) break; // a lone trailing backslash stands for nothing
        char e = raw[i];
        switch (e) {
        case 't':
            out.push_back('\t');
            break;
        case 'n':
            out.push_back('\n');
            break;
        case 'r':
            out.push_back('\r');
            break;
        case 'f':
            out.push_back('\f');
            break;
        case 'u': {
            if (i + 4 >= raw.size()) {
                error = "malformed \\u escape";
                return false;
            }
            unsigned code = 0;
            for (int k = 1; k <= 4; ++k) {
                int d = HexDigit(raw[i + static_cast<std::size_t>(k)]);
                if (d < 0) {
                    error = "malformed \\u escape";
                    return false;
                }
                code = code * 16 + static_cast<unsigned>(d);
            }
            i += 4;
            AppendUtf8(out, code);
            break;
        }
        default:
            AppendUtf8(out, static_cast<unsigned char>(e));
            break;
        }
    }
    return true;
}

} // namespace

std::optional<double> ParseJpkNumber(std::string_view text) {
    while (!text.empty() && (IsBlank(text.front()) || text.front() == '\n' || text.front() == '\r'))
        text.remove_prefix(1);
    while (!text.empty() && (IsBlank(text.back()) || text.back() == '\n' || text.back() == '\r'))
        text.remove_suffix(1);
    if (text.empty()) return std::nullopt;
    bool negative = false;
    std::string_view body = text;
    if (body.front() == '+' || body.front() == '-') {
        negative = body.front() == '-';
        body.remove_prefix(1);
    }
    if (EqualsNoCase(body, "nan")) return std::numeric_limits<double>::quiet_NaN();
    if (EqualsNoCase(body, "inf") || EqualsNoCase(body, "infinity"))
        return negative ? -std::numeric_limits<double>::infinity()
                        : std::numeric_limits<double>::infinity();
    if (body.empty() || !(body.front() == '.' || (body.front() >= '0' && body.front() <= '9')))
        return std::nullopt;
    double value = 0;
    auto [end, ec] =
        std::from_chars(body.data(), body.data() + body.size(), value, std::chars_format::general);
    if (end != body.data() + body.size()) return std::nullopt;
    if (ec == std::errc::result_out_of_range) {
        // Overflow reads as infinity, underflow as zero, as the usual readers of these files do.
        std::size_t e = body.find_first_of("eE");
        bool big = e == std::string_view::npos || e + 1 >= body.size() || body[e + 1] != '-';
        value = big ? std::numeric_limits<double>::infinity() : 0.0;
    } else if (ec != std::errc()) {
        return std::nullopt;
    }
    return negative ? -value : value;
}

bool JpkProperties::Parse(std::string_view text, std::string& error) {
    Values.clear();
    Order.clear();
    if (text.size() > JpkMaxPropertiesBytes) {
        error = "properties file of " + std::to_string(text.size()) + " bytes exceeds the bound";
        return false;
    }
    std::size_t pos = 0;
    std::string logical, key, value;
    while (pos < text.size()) {
        // Gather one logical line: natural lines joined while they end in an odd number of
        // backslashes; the leading blanks of a continuation line are dropped.
        logical.clear();
        bool first = true;
        while (true) {
            std::size_t end = pos;
            while (end < text.size() && text[end] != '\n' && text[end] != '\r') ++end;
            std::string_view line = text.substr(pos, end - pos);
            pos = end;
            if (pos < text.size() && text[pos] == '\r') {
                ++pos;
                if (pos < text.size() && text[pos] == '\n') ++pos;
            } else if (pos < text.size()) {
                ++pos;
            }
            std::size_t lead = 0;
            while (lead < line.size() && IsBlank(line[lead])) ++lead;
            line.remove_prefix(lead);
            if (first && (line.empty() || line.front() == '#' || line.front() == '!')) break;
            first = false;
            std::size_t slashes = 0;
            while (slashes < line.size() && line[line.size() - 1 - slashes] == '\\') ++slashes;
            if (slashes % 2 == 1 && pos < text.size()) {
                logical.append(line.substr(0, line.size() - 1));
                continue;
            }
            logical.append(line);
            break;
        }
        if (logical.empty()) continue;
        // The key ends at the first unescaped '=', ':' or blank.
        std::size_t k = 0;
        while (k < logical.size()) {
            char c = logical[k];
            if (c == '\\') {
                k += 2;
                continue;
            }
            if (c == '=' || c == ':' || IsBlank(c)) break;
            ++k;
        }
        std::size_t keyEnd = std::min(k, logical.size());
        std::size_t v = keyEnd;
        while (v < logical.size() && IsBlank(logical[v])) ++v;
        if (v < logical.size() && (logical[v] == '=' || logical[v] == ':')) ++v;
        while (v < logical.size() && IsBlank(logical[v])) ++v;
        if (!Unescape(std::string_view(logical).substr(0, keyEnd), key, error) ||
            !Unescape(std::string_view(logical).substr(v), value, error))
            return false;
        auto [it, added] = Values.insert_or_assign(key, value);
        if (added) {
            if (Values.size() > JpkMaxPropertiesKeys) {
                error = "properties file holds more than " + std::to_string(JpkMaxPropertiesKeys) +
                        " keys";
                return false;
            }
            Order.push_back(it->first);
        }
    }
    return true;
}

const std::string* JpkProperties::Find(std::string_view key) const {
    // Heterogeneous lookup needs C++20 transparent hashing; a key copy is cheap beside parsing.
    auto it = Values.find(std::string(key));
    return it == Values.end() ? nullptr : &it->second;
}

JpkScope::JpkScope(const JpkProperties* general, const JpkProperties* shared,
                   const JpkProperties* index, const JpkProperties* segment)
    : General(general), Shared(shared), Index(index), Segment(segment) {
    if (!Shared) return;
    // The keys "<head>.<mediator>.*" of the curve's and the segment's header, in sorted order; a
    // later link wins over an earlier one for the same key.
    std::vector<std::pair<std::string, std::string>> stars;
    auto collect = [&](const JpkProperties* props) {
        if (!props) return;
        for (const std::string& key : props->Keys()) {
            if (key.size() < 2 || key.compare(key.size() - 2, 2, ".*") != 0) continue;
            const std::string* val = Segment ? Segment->Find(key) : nullptr;
            if (!val) val = props->Find(key);
            stars.emplace_back(key, *val);
        }
    };
    collect(Index);
    collect(Segment);
    std::sort(stars.begin(), stars.end());
    stars.erase(std::unique(stars.begin(), stars.end(),
                            [](const auto& a, const auto& b) { return a.first == b.first; }),
                stars.end());
    for (const auto& [key, target] : stars) {
        std::string_view k = std::string_view(key).substr(0, key.size() - 2);
        std::size_t dot = k.rfind('.');
        if (dot == std::string_view::npos || dot == 0) continue;
        std::string_view mediator = k.substr(dot + 1);
        std::string_view head = k.substr(0, dot + 1);
        if (mediator.empty()) continue;
        Links.push_back({std::string(head), std::string(mediator) + "." + target + "."});
    }
}

namespace {
bool IsNanText(const std::string& text) {
    if (text.size() > 16) return false;
    std::optional<double> v = ParseJpkNumber(text);
    return v && std::isnan(*v);
}
} // namespace

const std::string* JpkScope::Text(std::string_view key) const {
    const std::string* found = General ? General->Find(key) : nullptr;
    if (!found) {
        for (auto link = Links.rbegin(); link != Links.rend() && !found; ++link) {
            if (key.size() <= link->Head.size() || key.compare(0, link->Head.size(), link->Head))
                continue;
            Scratch.assign(link->Shared);
            Scratch.append(key.substr(link->Head.size()));
            found = Shared->Find(Scratch);
        }
    }
    if (!found && Segment) found = Segment->Find(key);
    if (!found && Index) found = Index->Find(key);
    if (found && IsNanText(*found)) return nullptr;
    return found;
}

std::optional<double> JpkScope::Number(std::string_view key, bool* malformed) const {
    const std::string* text = Text(key);
    if (!text) return std::nullopt;
    std::optional<double> value = ParseJpkNumber(*text);
    if (!value && malformed) *malformed = true;
    return value;
}

const std::string* JpkScope::FirstText(std::initializer_list<std::string_view> keys) const {
    for (std::string_view key : keys)
        if (const std::string* text = Text(key)) return text;
    return nullptr;
}

std::optional<double> JpkScope::FirstNumber(std::initializer_list<std::string_view> keys) const {
    for (std::string_view key : keys)
        if (const std::string* text = Text(key)) return ParseJpkNumber(*text);
    return std::nullopt;
}

std::string JpkScope::LinksUnder(std::string_view prefix) const {
    std::string text;
    for (const Link& link : Links) {
        const std::string_view head = link.Head;
        const bool reaches = head.size() <= prefix.size() ? prefix.substr(0, head.size()) == head
                                                          : head.substr(0, prefix.size()) == prefix;
        if (!reaches) continue;
        text += link.Head;
        text += '=';
        text += link.Shared;
        text += ';';
    }
    return text;
}

bool JpkScope::OwnKeyUnder(std::string_view prefix) const {
    for (const JpkProperties* props : {Index, Segment}) {
        if (!props) continue;
        for (const std::string& key : props->Keys())
            if (std::string_view(key).substr(0, prefix.size()) == prefix) return true;
    }
    return false;
}

} // namespace quorvex
