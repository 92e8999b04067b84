#include "formats/JpkFormat.h"

#include "formats/JpkArchive.h"
#include "formats/JpkSource.h"
#include "formats/MappedFile.h"

#include <array>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace quorvex {

namespace {

using jpk::JpkArchive;
using jpk::OpenJpkArchive;

// The source over the archive's bytes (common's Bytes), its directory read first.
std::unique_ptr<CurveSource> OpenArchive(std::shared_ptr<JpkArchive> common, std::string& reason) {
    std::string why;
    if (!common->Directory.Read(common->Bytes, why)) {
        reason = common->Label + ": not a readable zip archive (" + why + ")";
        return nullptr;
    }
    return OpenJpkArchive(std::move(common), reason);
}

std::unique_ptr<CurveSource> OpenPath(const std::string& path, const char* key,
                                      std::string& reason) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        reason = path + ": " + std::strerror(errno);
        return nullptr;
    }
    auto common = std::make_shared<JpkArchive>();
    common->Label = path;
    common->Key = key;
    // Mapped, the members are read straight from memory by every worker at once; the mapping
    // counts as the page cache's, not as the program's heap.
    std::string why;
    common->Map = MappedFile::Map(fd, why);
    ::close(fd);
    if (!common->Map) {
        reason = path + ": not a readable zip archive (the file cannot be mapped: " + why + ")";
        return nullptr;
    }
    common->Bytes = common->Map->Bytes();
    return OpenArchive(std::move(common), reason);
}

constexpr std::array<std::string_view, 1> ForcePatterns = {"*.jpk-force"};
constexpr std::array<std::string_view, 1> ForceMapPatterns = {"*.jpk-force-map"};
constexpr std::array<std::string_view, 2> QiPatterns = {"*.jpk-qi-data", "*.jpk-qi-series"};

// The content fits when the file is a zip archive whose first member is one a JPK archive
// starts with.
bool LooksLikeJpk(std::string_view head) {
    if (head.size() < 30 || head.substr(0, 4) != std::string_view("PK\x03\x04", 4)) return false;
    std::size_t nameLength = static_cast<unsigned char>(head[26]) |
                             (static_cast<std::size_t>(static_cast<unsigned char>(head[27])) << 8);
    std::string_view name = head.substr(30, std::min(nameLength, head.size() - 30));
    for (std::string_view start : {"header.properties", "segments/", "index/", "shared-data/"})
        if (name.substr(0, start.size()) == start) return true;
    return false;
}

int DetectWith(std::string_view head, const std::string& path,
               std::span<const std::string_view> patterns) {
    return (LooksLikeJpk(head) ? 2 : 0) + (NameMatches(path, patterns) ? 1 : 0);
}

} // namespace

std::unique_ptr<CurveSource> OpenJpkBytes(std::string_view bytes, const std::string& label,
                                          std::string& reason) {
    auto common = std::make_shared<JpkArchive>();
    common->Label = label;
    common->Key = "jpk-force";
    common->Bytes = bytes;
    return OpenArchive(std::move(common), reason);
}

FormatEntry JpkForceFormat() {
    return {"jpk-force",
            "JPK force curve",
            {ForcePatterns.begin(), ForcePatterns.end()},
            [](std::string_view head, const std::string& path) {
                return DetectWith(head, path, ForcePatterns);
            },
            [](const std::string& path, std::string& reason) {
                return OpenPath(path, "jpk-force", reason);
            }};
}

FormatEntry JpkForceMapFormat() {
    return {"jpk-force-map",
            "JPK force map",
            {ForceMapPatterns.begin(), ForceMapPatterns.end()},
            [](std::string_view head, const std::string& path) {
                return DetectWith(head, path, ForceMapPatterns);
            },
            [](const std::string& path, std::string& reason) {
                return OpenPath(path, "jpk-force-map", reason);
            }};
}

FormatEntry JpkQiFormat() {
    return {"jpk-qi",
            "JPK QI data",
            {QiPatterns.begin(), QiPatterns.end()},
            [](std::string_view head, const std::string& path) {
                return DetectWith(head, path, QiPatterns);
            },
            [](const std::string& path, std::string& reason) {
                return OpenPath(path, "jpk-qi", reason);
            }};
}

} // namespace quorvex
