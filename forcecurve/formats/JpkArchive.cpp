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

// Splits "a/b/c" into its parts (a trailing slash gives no empty last part).
std::vector<std::string_view> Parts(std::string_view path) {
    std::vector<std::string_view> parts;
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
    return parts;
}

// Files the segment part of a path names: "<M>/segment-header.properties", "<M>/channels/X.dat".
void AddSegmentMember(CurveMembers& curve, const std::vector<std::string_view>& parts,
                      std::size_t at, zip_uint64_t entry) {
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

bool IndexDirectory(zip_t* archive, DirectoryIndex& index, std::string& why) {
    zip_int64_t entries = zip_get_num_entries(archive, 0);
    if (entries < 0) {
        why = "cannot read the archive: " + ArchiveMessage(archive);
        return false;
    }
    for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(entries); ++i) {
        const char* raw = zip_get_name(archive, i, ZIP_FL_ENC_RAW);
        if (!raw) continue;
        std::string_view name(raw);
        std::vector<std::string_view> parts = Parts(name);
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
            CurveMembers& curve = index.Indexed[*n];
            curve.Enum = *n;
            if (parts.size() == 3 && parts[2] == "header.properties") curve.Header = i;
            if (parts.size() >= 3 && parts[2] == "segments") AddSegmentMember(curve, parts, 3, i);
        }
    }
    return true;
}

void AddPointHints(zip_t* archive, std::vector<CurveMembers>& curves) {
    for (CurveMembers& curve : curves) {
        for (const auto& [number, segment] : curve.Segments) {
            auto it = segment.Channels.find("vDeflection");
            if (it == segment.Channels.end()) continue;
            zip_stat_t st;
            zip_stat_init(&st);
            if (zip_stat_index(archive, it->second, 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE))
                curve.PointHint += static_cast<std::size_t>(
                    std::min<zip_uint64_t>(st.size, JpkMaxCurvePoints * 8) / 4);
        }
    }
}

std::string ZipMessage(zip_error_t* error) {
    std::string text = zip_error_strerror(error);
    return text;
}

std::string ArchiveMessage(zip_t* archive) {
    return zip_strerror(archive);
}

} // namespace quorvex::jpk
