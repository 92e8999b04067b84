#include "formats/Hdf5Reply.h"

#include "curve/MetadataKeys.h"
#include "formats/QuotedText.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_set>

namespace quorvex {

namespace {

using namespace hdf5wire;

constexpr std::size_t HeaderSize = 9;
constexpr std::size_t Chunk = 1u << 20;

std::uint64_t U64(std::string_view b, std::size_t at) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | static_cast<unsigned char>(b[at + static_cast<std::size_t>(i)]);
    return v;
}

std::uint32_t U32(std::string_view b, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | static_cast<unsigned char>(b[at + static_cast<std::size_t>(i)]);
    return v;
}

double Double(std::string_view b, std::size_t at) {
    const std::uint64_t bits = U64(b, at);
    double v;
    std::memcpy(&v, &bits, 8);
    return v;
}

// The most bytes a frame of the type may carry; nullopt for a type that is not one.
std::optional<std::uint64_t> PayloadBound(char type) {
    switch (type) {
    case Group:
        return MaxGroupName;
    case Attribute:
        return 1 + 4 + MaxKey + MaxText;
    case Column:
        return 1 + 8 * MaxColumnPoints;
    case ColumnProblem:
        return 1 + MaxText;
    case Failure:
        return MaxText;
    case End:
        return 0;
    default:
        return std::nullopt;
    }
}

bool ReadExactly(ReplyInput& in, std::string& out, std::size_t n, std::string& why) {
    while (n > 0) {
        std::size_t got = 0;
        if (!in.Read(out, std::min(n, Chunk), got, why)) return false;
        if (got == 0) {
            why = "its answer ends early";
            return false;
        }
        n -= got;
    }
    return true;
}

// The next frame; the payload grows as its bytes arrive, so a false length costs no memory.
bool ReadFrame(ReplyInput& in, char& type, std::string& payload, std::string& why) {
    std::string header;
    if (!ReadExactly(in, header, HeaderSize, why)) return false;
    type = header[0];
    const std::uint64_t length = U64(header, 1);
    const auto bound = PayloadBound(type);
    if (!bound) {
        why = "its answer holds a message of unknown type " +
              std::to_string(static_cast<unsigned char>(type));
        return false;
    }
    if (length > *bound) {
        why = "its answer holds a message of " + std::to_string(length) + " bytes where at most " +
              std::to_string(*bound) + " are allowed";
        return false;
    }
    payload.clear();
    return ReadExactly(in, payload, static_cast<std::size_t>(length), why);
}

bool IsDigits(std::string_view s) {
    return !s.empty() && s.size() <= MaxGroupName &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The text of a refusal as it may be shown; the reader's refusal without a text still says so.
std::string RefusalText(std::string_view text) {
    return text.empty() ? std::string(Hdf5NoReason) : EscapedText(text);
}

bool Malformed(std::string& why, const std::string& what) {
    why = "its answer is malformed (" + what + ")";
    return false;
}

// The metadata keys whose values are counts or indices; every other number is a real.
bool IsIntegerKey(std::string_view key) {
    return key == metakey::Enum || key == metakey::PointCount || key == metakey::SegmentCount ||
           metakey::FindField(metakey::IntegerFields, key) != nullptr;
}

std::optional<double> AsReal(const MetaValue& v) {
    if (auto d = std::get_if<double>(&v)) return *d;
    if (auto i = std::get_if<std::int64_t>(&v)) return static_cast<double>(*i);
    return std::nullopt;
}

// The length of the valid UTF-8 sequence at the start of s, 0 when there is none.
std::size_t Utf8Length(std::string_view s) {
    const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char c = b(0);
    std::size_t n = 0;
    std::uint32_t min = 0, cp = 0;
    if (c < 0x80) return 1;
    if (c >= 0xC2 && c <= 0xDF)
        n = 2, min = 0x80, cp = c & 0x1F;
    else if (c >= 0xE0 && c <= 0xEF)
        n = 3, min = 0x800, cp = c & 0x0F;
    else if (c >= 0xF0 && c <= 0xF4)
        n = 4, min = 0x10000, cp = c & 0x07;
    else
        return 0;
    if (s.size() < n) return 0;
    for (std::size_t i = 1; i < n; ++i) {
        if ((b(i) & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b(i) & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return n;
}

} // namespace

std::string EscapedText(std::string_view bytes) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        const std::size_t n = Utf8Length(bytes.substr(i));
        if (c == '\\') {
            out += "\\\\";
        } else if (n == 0 || c < 0x20 || c == 0x7F) {
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out.append(bytes.substr(i, n));
            i += n;
            continue;
        }
        ++i;
    }
    return out;
}

bool ReadGroupsReply(ReplyInput& in, Hdf5GroupsReply& reply, std::string& why) {
    reply = Hdf5GroupsReply{};
    std::unordered_set<std::string> seen;
    for (bool first = true;; first = false) {
        char type = 0;
        std::string payload;
        if (!ReadFrame(in, type, payload, why)) return false;
        if (type == End) return true;
        if (reply.Failure) return Malformed(why, "a message after its refusal");
        if (type == Failure) {
            if (!first) return Malformed(why, "a refusal after its groups");
            reply.Failure = RefusalText(payload);
        } else if (type == Group) {
            if (!IsDigits(payload)) return Malformed(why, "a group name that is not a number");
            if (reply.Groups.size() == MaxGroups)
                return Malformed(why, "more than " + std::to_string(MaxGroups) + " groups");
            if (!seen.insert(payload).second) return Malformed(why, "a group named twice");
            reply.Groups.push_back(std::move(payload));
        } else {
            return Malformed(why, "a message of a curve in a list of groups");
        }
    }
}

bool ReadCurveReply(ReplyInput& in, Hdf5CurveReply& reply, std::string& why) {
    reply = Hdf5CurveReply{};
    int lastColumn = -1;
    for (;;) {
        char type = 0;
        std::string payload;
        if (!ReadFrame(in, type, payload, why)) return false;
        if (type == End) return true;
        if (reply.Failure) return Malformed(why, "a message after its refusal");
        switch (type) {
        case Failure: // supersedes whatever came before it
            reply = Hdf5CurveReply{};
            reply.Failure = RefusalText(payload);
            break;
        case Attribute: {
            if (lastColumn >= 0) return Malformed(why, "an attribute after the columns");
            if (reply.Attributes.size() == MaxAttributes)
                return Malformed(why, "more than " + std::to_string(MaxAttributes) + " attributes");
            if (payload.size() < 5) return Malformed(why, "an attribute too short for its header");
            const auto kind = static_cast<unsigned char>(payload[0]);
            const std::uint32_t keyLength = U32(payload, 1);
            if (keyLength > MaxKey || keyLength > payload.size() - 5)
                return Malformed(why, "an attribute name longer than its message");
            std::string key = payload.substr(5, keyLength);
            const std::string_view value = std::string_view(payload).substr(5 + keyLength);
            if (kind == Real || kind == Integer) {
                if (value.size() != 8) return Malformed(why, "a number of other than 8 bytes");
                if (kind == Real)
                    reply.Attributes.emplace_back(std::move(key), Double(value, 0));
                else
                    reply.Attributes.emplace_back(std::move(key),
                                                  static_cast<std::int64_t>(U64(value, 0)));
            } else if (kind == Text) {
                if (value.size() > MaxText) return Malformed(why, "a text too long");
                reply.Attributes.emplace_back(std::move(key), std::string(value));
            } else {
                return Malformed(why, "an attribute of unknown kind " + std::to_string(kind));
            }
            break;
        }
        case Column:
        case ColumnProblem: {
            if (payload.empty()) return Malformed(why, "a column message without its column");
            const auto column = static_cast<unsigned char>(payload[0]);
            if (column >= ColumnCount) return Malformed(why, "an unknown column");
            if (static_cast<int>(column) <= lastColumn)
                return Malformed(why, "a column twice or out of order");
            lastColumn = column;
            Hdf5CurveReply::Column& c = reply.Columns[column];
            c.Present = true;
            if (type == ColumnProblem) {
                c.Problem = RefusalText(std::string_view(payload).substr(1));
                break;
            }
            const std::size_t bytes = payload.size() - 1;
            if (bytes == 0 || bytes % 8 != 0)
                return Malformed(why, "a column of " + std::to_string(bytes) +
                                          " bytes, not a whole number of values");
            c.Values.resize(bytes / 8);
            for (std::size_t i = 0; i < c.Values.size(); ++i)
                c.Values[i] = Double(payload, 1 + 8 * i);
            break;
        }
        default:
            return Malformed(why, "a group name in the answer for a curve");
        }
    }
}

namespace {

// The group's attributes into the curve's metadata (the point count it states aside), the
// number from the group's name; refused unless its imaging mode is force-distance.
bool DescribeHdf5Curve(const Hdf5CurveReply& reply, const std::string& groupName,
                       CurveMetadata& meta, std::optional<std::int64_t>& pointCount,
                       std::string& reason) {
    bool haveMode = false;
    std::string modeShown;
    for (auto& [rawKey, rawValue] : reply.Attributes) {
        const std::string key = EscapedText(rawKey);
        MetaValue value = rawValue;
        if (auto* t = std::get_if<std::string>(&value)) *t = EscapedText(*t);
        const auto real = AsReal(value);
        const auto text = std::get_if<std::string>(&rawValue);
        const auto* realField = metakey::FindField(metakey::RealFields, key);
        if (key == metakey::ImagingMode && text) {
            haveMode = true;
            meta.Modality = *text;
            modeShown = std::get<std::string>(value);
            metakey::Put(meta.Other, metakey::ImagingMode, modeShown);
        } else if (key == "path" || key == metakey::Enum) {
            continue; // the original file's path; the number comes from the group's name
        } else if (realField && real) {
            meta.*(realField->Field) = real;
        } else if (IsIntegerKey(key) && real) {
            if (!(std::fabs(*real) < 9.0e15)) continue;
            const auto v = static_cast<std::int64_t>(*real);
            if (const auto* field = metakey::FindField(metakey::IntegerFields, key))
                meta.*(field->Field) = v;
            else {
                if (key == metakey::PointCount) pointCount = v;
                metakey::Keep(meta.Other, key, v);
            }
        } else if (real) {
            metakey::Keep(meta.Other, key, *real);
        } else {
            metakey::Keep(meta.Other, key, value);
        }
    }
    std::int64_t number = 0;
    for (char c : groupName) number = number * 10 + (c - '0');
    metakey::Put(meta.Other, metakey::Enum, number);
    if (!haveMode) {
        reason = "no \"imaging mode\" attribute: not a curve group";
        return false;
    }
    if (meta.Modality != "force-distance") {
        reason = meta.Modality == "creep-compliance" || meta.Modality == "stress-relaxation"
                     ? "a " + meta.Modality + " experiment, not a force-distance curve"
                     : "an unknown imaging mode \"" + QuotedText(modeShown) + "\"";
        meta.Modality = modeShown;
        return false;
    }
    return true;
}

// The columns into the curve, each with finite values only; the segments as segment numbers.
bool TakeHdf5Columns(Hdf5CurveReply& reply, SourceCurve& out, std::string& reason) {
    // Each column as the reader sent it, checked against the curve's length (the force's).
    std::size_t n = 0;
    const auto take = [&](std::size_t k, std::vector<double>& into) {
        Hdf5CurveReply::Column& c = reply.Columns[k];
        const std::string name = std::string("the column \"") + Columns[k] + "\"";
        if (c.Problem) {
            reason = *c.Problem;
            return false;
        }
        if (n != 0 && c.Values.size() != n) {
            reason = name + " holds " + std::to_string(c.Values.size()) +
                     " points where the curve has " + std::to_string(n);
            return false;
        }
        for (std::size_t i = 0; i < c.Values.size(); ++i) {
            if (!std::isfinite(c.Values[i])) {
                reason = "point " + std::to_string(i) + " of " + name + " is not a finite number";
                return false;
            }
        }
        n = c.Values.size();
        into = std::move(c.Values);
        return true;
    };
    if (!reply.Columns[0].Present) {
        reason = "no \"force\" column";
        return false;
    }
    if (!take(0, out.Deflection)) return false;
    out.Unit = DeflectionUnit::Newton;
    std::vector<double>* optional[] = {&out.HeightMeasured, &out.HeightPiezo, &out.Time};
    for (std::size_t k = 1; k <= 3; ++k)
        if (reply.Columns[k].Present && !take(k, *optional[k - 1])) return false;
    if (out.HeightMeasured.empty() && out.HeightPiezo.empty()) {
        reason = "no height column (\"height (measured)\" or \"height (piezo)\")";
        return false;
    }
    if (!reply.Columns[4].Present) {
        reason = "no \"segment\" column";
        return false;
    }
    std::vector<double> segment;
    if (!take(4, segment)) return false;
    out.Segment.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        if (segment[i] < 0 || segment[i] > 255 || segment[i] != std::floor(segment[i])) {
            reason = "point " + std::to_string(i) + " of the column \"segment\" is not " +
                     "a segment number";
            return false;
        }
        out.Segment[i] = static_cast<std::uint8_t>(segment[i]);
    }
    return true;
}

} // namespace

bool BuildHdf5Curve(Hdf5CurveReply&& reply, const std::string& groupName, SourceCurve& out,
                    std::string& reason) {
    if (reply.Failure) {
        reason = *reply.Failure;
        return false;
    }
    std::optional<std::int64_t> pointCount;
    if (!DescribeHdf5Curve(reply, groupName, out.Meta, pointCount, reason)) return false;
    if (!TakeHdf5Columns(reply, out, reason)) return false;
    const std::size_t n = out.Deflection.size();
    if (pointCount && *pointCount != static_cast<std::int64_t>(n)) {
        reason = "the point count " + std::to_string(*pointCount) + " differs from the " +
                 std::to_string(n) + " points of its columns";
        return false;
    }
    return true;
}

} // namespace quorvex
