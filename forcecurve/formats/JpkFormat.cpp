#include "formats/JpkFormat.h"

#include "formats/JpkArchive.h"
#include "formats/JpkSource.h"
#include "formats/MappedFile.h"

#include <zip.h>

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
using jpk::ZipMessage;

std::unique_ptr<CurveSource> OpenPath(const std::string& path, const char* key,
                                      std::string& reason) {
    // Through a descriptor, so the library reads the file it was given without looking the path
    // up again.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        reason = path + ": " + std::strerror(errno);
        return nullptr;
    }
    struct stat info;
    if (::fstat(fd, &info) != 0) {
        reason = path + ": " + std::strerror(errno);
        ::close(fd);
        return nullptr;
    }
    auto common = std::make_shared<JpkArchive>();
    common->Label = path;
    common->Key = key;
    common->ArchiveBytes = static_cast<std::uint64_t>(info.st_size);
    // Mapped, the members are read straight from memory and every worker's handle shares the
    // one mapping; a file that cannot be mapped is read through the descriptor.
    std::string unmapped;
    common->Map = MappedFile::Map(fd, unmapped);
    if (common->Map) {
        ::close(fd);
        zip_t* archive = OpenZipOverBytes(common->Map->Bytes(), reason);
        if (!archive) {
            reason = path + ": " + reason;
            return nullptr;
        }
        return OpenJpkArchive(archive, std::move(common), reason);
    }
    int code = 0;
    zip_t* archive = zip_fdopen(fd, ZIP_RDONLY, &code);
    if (!archive) {
        ::close(fd);
        zip_error_t error;
        zip_error_init_with_code(&error, code);
        reason = path + ": not a readable zip archive (" + ZipMessage(&error) + ")";
        zip_error_fini(&error);
        return nullptr;
    }
    return OpenJpkArchive(archive, std::move(common), reason);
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
    zip_t* archive = OpenZipOverBytes(bytes, reason);
    if (!archive) {
        reason = label + ": " + reason;
        return nullptr;
    }
    auto common = std::make_shared<JpkArchive>();
    common->Label = label;
    common->Key = "jpk-force";
    common->ArchiveBytes = bytes.size();
    return OpenJpkArchive(archive, std::move(common), reason);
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
