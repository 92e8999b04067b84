#include "formats/ZipDirectory.h"

#include <algorithm>
#include <limits>

namespace quorvex {

namespace {

constexpr std::size_t EndRecordBytes = 22;
constexpr std::size_t Zip64LocatorBytes = 20;
constexpr std::size_t Zip64EndRecordBytes = 56;
constexpr std::size_t CentralEntryBytes = 46;
constexpr std::size_t LocalHeaderBytes = 30;
constexpr std::uint32_t Saturated32 = 0xFFFFFFFFu;
constexpr std::uint16_t Saturated16 = 0xFFFFu;

std::uint64_t Le(std::string_view b, std::uint64_t at, int n) {
    std::uint64_t v = 0;
    for (int i = n; i-- > 0;)
        v = (v << 8) | static_cast<unsigned char>(
                           b[static_cast<std::size_t>(at) + static_cast<std::size_t>(i)]);
    return v;
}
std::uint16_t Le16(std::string_view b, std::uint64_t at) {
    return static_cast<std::uint16_t>(Le(b, at, 2));
}
std::uint32_t Le32(std::string_view b, std::uint64_t at) {
    return static_cast<std::uint32_t>(Le(b, at, 4));
}
std::uint64_t Le64(std::string_view b, std::uint64_t at) {
    return Le(b, at, 8);
}

bool SignatureAt(std::string_view b, std::uint64_t at, const char (&sig)[5]) {
    return at <= b.size() && b.size() - at >= 4 &&
           b.substr(static_cast<std::size_t>(at), 4) == std::string_view(sig, 4);
}

// The end of central directory record: the last one whose comment fits in the bytes.
std::size_t FindEndRecord(std::string_view b) {
    if (b.size() < EndRecordBytes) return std::string_view::npos;
    const std::size_t last = b.size() - EndRecordBytes;
    const std::size_t first = last > 0xFFFF ? last - 0xFFFF : 0;
    for (std::size_t at = last + 1; at-- > first;) {
        if (!SignatureAt(b, at, "PK\x05\x06")) continue;
        if (at + EndRecordBytes + Le16(b, at + 20) <= b.size()) return at;
    }
    return std::string_view::npos;
}

// Where the directory is and how many members it lists, from the end record and, where the
// archive has one, the Zip64 end record.
struct DirectoryPlace {
    std::uint64_t Entries = 0, Size = 0, Offset = 0;
    std::uint64_t Before = 0; // the directory ends at or before this offset
};

bool Place(std::string_view b, std::size_t end, DirectoryPlace& place, std::string& reason) {
    const std::uint16_t disk = Le16(b, end + 4), directoryDisk = Le16(b, end + 6);
    const std::uint16_t onDisk = Le16(b, end + 8), entries = Le16(b, end + 10);
    const std::uint32_t size = Le32(b, end + 12), offset = Le32(b, end + 16);
    place = {entries, size, offset, end};
    const bool needs64 = entries == Saturated16 || onDisk == Saturated16 || size == Saturated32 ||
                         offset == Saturated32;
    const bool hasLocator =
        end >= Zip64LocatorBytes && SignatureAt(b, end - Zip64LocatorBytes, "PK\x06\x07");
    if (!hasLocator) {
        if (needs64) {
            reason = "the Zip64 end of central directory locator is missing";
            return false;
        }
        if (disk != 0 || directoryDisk != 0 || onDisk != entries) {
            reason = "the archive spans several disks";
            return false;
        }
        return true;
    }
    const std::size_t locator = end - Zip64LocatorBytes;
    const std::uint64_t record = Le64(b, locator + 8);
    if (Le32(b, locator + 4) != 0 || Le32(b, locator + 16) > 1) {
        reason = "the archive spans several disks";
        return false;
    }
    if (record > locator || locator - record < Zip64EndRecordBytes ||
        !SignatureAt(b, record, "PK\x06\x06")) {
        reason = "the Zip64 end of central directory record is missing or damaged";
        return false;
    }
    if (Le32(b, record + 16) != 0 || Le32(b, record + 20) != 0 ||
        Le64(b, record + 24) != Le64(b, record + 32)) {
        reason = "the archive spans several disks";
        return false;
    }
    place = {Le64(b, record + 32), Le64(b, record + 40), Le64(b, record + 48), record};
    return true;
}

// The Zip64 extra field's values of the sizes and offset the entry saturates, in their order.
bool ReadZip64Extra(std::string_view b, std::uint64_t extra, std::uint64_t length, ZipMember& m,
                    bool size64, bool compressed64, bool offset64) {
    std::uint64_t at = extra;
    const std::uint64_t end = extra + length;
    while (end - at >= 4) {
        const std::uint16_t id = Le16(b, at), bytes = Le16(b, at + 2);
        if (end - at - 4 < bytes) return false;
        if (id == 0x0001) {
            std::uint64_t v = at + 4;
            const std::uint64_t fieldEnd = v + bytes;
            for (auto [wanted, into] :
                 {std::pair{size64, &m.Size}, std::pair{compressed64, &m.CompressedSize},
                  std::pair{offset64, &m.LocalHeader}}) {
                if (!wanted) continue;
                if (fieldEnd - v < 8) return false;
                *into = Le64(b, v);
                v += 8;
            }
            return true;
        }
        at += 4 + std::uint64_t{bytes};
    }
    return false;
}

} // namespace

bool ZipDirectory::Read(std::string_view bytes, std::string& reason) {
    bytes_ = bytes;
    members_.clear();
    const std::size_t end = FindEndRecord(bytes);
    if (end == std::string_view::npos) {
        reason = "no end of central directory record";
        return false;
    }
    DirectoryPlace place;
    if (!Place(bytes, end, place, reason)) return false;
    if (place.Offset > place.Before || place.Before - place.Offset < place.Size) {
        reason = "the central directory lies outside the archive";
        return false;
    }
    // Names are found from the directory's start in 32 bits.
    if (place.Size > std::numeric_limits<std::uint32_t>::max()) {
        reason = "the central directory is larger than 4 GiB";
        return false;
    }
    // Every entry takes at least its fixed part: a count beyond that is a damaged record, and
    // nothing is reserved for it.
    if (place.Entries > place.Size / CentralEntryBytes ||
        place.Entries > std::numeric_limits<std::uint32_t>::max()) {
        reason = "the end record lists " + std::to_string(place.Entries) +
                 " members, more than the central directory can hold";
        return false;
    }
    directoryAt_ = place.Offset;
    const std::uint64_t directoryEnd = place.Offset + place.Size;
    members_.reserve(static_cast<std::size_t>(place.Entries));
    std::uint64_t at = place.Offset;
    for (std::uint64_t i = 0; i < place.Entries; ++i) {
        const auto damaged = [&](const char* what) {
            reason = "central directory entry " + std::to_string(i) + " " + what;
            members_.clear();
            return false;
        };
        if (directoryEnd - at < CentralEntryBytes || !SignatureAt(bytes, at, "PK\x01\x02"))
            return damaged("is damaged");
        ZipMember m;
        m.Flags = Le16(bytes, at + 8);
        m.Method = Le16(bytes, at + 10);
        m.Crc = Le32(bytes, at + 16);
        const std::uint32_t compressed = Le32(bytes, at + 20), size = Le32(bytes, at + 24);
        m.NameLength = Le16(bytes, at + 28);
        const std::uint16_t extra = Le16(bytes, at + 30), comment = Le16(bytes, at + 32);
        const std::uint16_t disk = Le16(bytes, at + 34);
        const std::uint32_t local = Le32(bytes, at + 42);
        const std::uint64_t length =
            CentralEntryBytes + std::uint64_t{m.NameLength} + extra + comment;
        if (directoryEnd - at < length) return damaged("runs past the central directory");
        m.NameAt = static_cast<std::uint32_t>(at - place.Offset + CentralEntryBytes);
        m.CompressedSize = compressed;
        m.Size = size;
        m.LocalHeader = local;
        const bool size64 = size == Saturated32, compressed64 = compressed == Saturated32,
                   offset64 = local == Saturated32;
        if ((size64 || compressed64 || offset64) &&
            !ReadZip64Extra(bytes, at + CentralEntryBytes + m.NameLength, extra, m, size64,
                            compressed64, offset64))
            return damaged("lacks its Zip64 sizes");
        if (disk != 0 && disk != Saturated16) return damaged("lies on another disk");
        if (m.LocalHeader >= place.Offset) return damaged("points past the members");
        members_.push_back(m);
        at += length;
    }
    return true;
}

std::size_t ZipDirectory::Find(std::string_view name) const {
    std::call_once(sortedOnce_, [this] {
        sorted_.resize(members_.size());
        for (std::size_t i = 0; i < sorted_.size(); ++i) sorted_[i] = static_cast<std::uint32_t>(i);
        // Stable: of equal names the first in the directory comes first.
        std::stable_sort(sorted_.begin(), sorted_.end(),
                         [this](std::uint32_t a, std::uint32_t b) { return Name(a) < Name(b); });
    });
    auto it = std::lower_bound(sorted_.begin(), sorted_.end(), name,
                               [this](std::uint32_t a, std::string_view n) { return Name(a) < n; });
    if (it == sorted_.end() || Name(*it) != name) return NoMember;
    return *it;
}

bool ZipDirectory::Stored(std::size_t i, std::string_view& data, std::string& why) const {
    const ZipMember& m = members_[i];
    const std::uint64_t local = m.LocalHeader;
    if (directoryAt_ - local < LocalHeaderBytes || !SignatureAt(bytes_, local, "PK\x03\x04")) {
        why = "its local header is damaged";
        return false;
    }
    const std::uint64_t start =
        local + LocalHeaderBytes + Le16(bytes_, local + 26) + Le16(bytes_, local + 28);
    if (start > bytes_.size() || bytes_.size() - start < m.CompressedSize) {
        why = "the archive ends inside it";
        return false;
    }
    data =
        bytes_.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(m.CompressedSize));
    return true;
}

} // namespace quorvex
