#include "formats/JpkArchive.h"

#include "formats/JpkFormat.h"

#include <algorithm>
#include <optional>
#include <string_view>

namespace quorvex::jpk {

namespace {

// Digits only, at most 9 of them.
std::optional<std::int64_t> Ordinal(std::string_view text) {
    if (text.empty() || text.size() > 9) return std::nullopt;
    std::int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

// Splits "a/b/c" into its parts (a trailing slash gives no empty last part), reusing parts.
void Parts(std::string_view path, std::vector<std::string_view>& parts) {
    parts.clear();
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t slash = path.find('/', start);
        if (slash == std::string_view::npos) {
            if (start < path.size()) parts.push_back(path.substr(start));
            break;
        }
        parts.push_back(path.substr(start, slash - start));
        start = slash + 1;
    }
}

// Files the segment part of a path names: "<M>/segment-header.properties", "<M>/channels/X.dat".
void AddSegmentMember(CurveMembers& curve, const std::vector<std::string_view>& parts,
                      std::size_t at, Entry entry) {
    if (parts.size() <= at) return;
    std::optional<std::int64_t> m = Ordinal(parts[at]);
    if (!m || static_cast<std::size_t>(*m) >= MaxSegments) return;
    SegmentMembers& seg = curve.Segments[static_cast<std::size_t>(*m)];
    seg.Seen = true;
    if (parts.size() == at + 2 && parts[at + 1] == "segment-header.properties") {
        seg.Header = entry;
    } else if (parts.size() == at + 3 && parts[at + 1] == "channels") {
        std::string_view file = parts[at + 2];
        if (file.size() > 4 && file.substr(file.size() - 4) == ".dat") {
            std::string stem(file.substr(0, file.find('.')));
            seg.Channels.emplace(std::move(stem), entry);
        }
    }
}

} // namespace

void IndexDirectory(const ZipDirectory& directory, DirectoryIndex& index) {
    std::vector<std::string_view> parts;
    // A curve's members mostly follow one another: the last curve is found without a lookup.
    std::int64_t lastEnum = -1;
    CurveMembers* last = nullptr;
    for (Entry i = 0; i < directory.Size(); ++i) {
        std::string_view name = directory.Name(i);
        // A name is read up to its first NUL, as a C string would be.
        name = name.substr(0, name.find('\0'));
        Parts(name, parts);
        if (parts.empty()) continue;
        if (name == "header.properties") {
            index.General = i;
        } else if (name == "shared-data/header.properties") {
            index.Shared = i;
        } else if (parts[0] == "segments") {
            index.HasSegments = true;
            AddSegmentMember(index.Single, parts, 1, i);
        } else if (parts[0] == "index" && parts.size() >= 2) {
            std::optional<std::int64_t> n = Ordinal(parts[1]);
            if (!n) continue;
            index.HasIndex = true;
            if (last == nullptr || lastEnum != *n) {
                last = &index.Indexed[*n];
                lastEnum = *n;
            }
            CurveMembers& curve = *last;
            curve.Enum = *n;
            if (parts.size() == 3 && parts[2] == "header.properties") curve.Header = i;
            if (parts.size() >= 3 && parts[2] == "segments") AddSegmentMember(curve, parts, 3, i);
        }
    }
}

void AddPointHints(const ZipDirectory& directory, std::vector<CurveMembers>& curves) {
    for (CurveMembers& curve : curves) {
        for (const auto& [number, segment] : curve.Segments) {
            auto it = segment.Channels.find("vDeflection");
            if (it == segment.Channels.end()) continue;
            curve.PointHint += static_cast<std::size_t>(
                std::min<std::uint64_t>(directory[it->second].Size, JpkMaxCurvePoints * 8) / 4);
        }
    }
}

} // namespace quorvex::jpk
