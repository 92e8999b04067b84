#include "formats/JpkMembers.h"

#include "formats/JpkFormat.h"

#include <algorithm>
#include <atomic>

namespace quorvex::jpk {

namespace {

std::atomic<std::size_t> MembersRead{0};

} // namespace

bool JpkMemberReader::ReadMember(Entry entry, std::size_t expected, std::string& why) {
    Last = {};
    const ZipDirectory& directory = Common->Directory;
    const ZipMember& m = directory[entry];
    // The member's name, for a reason only.
    std::string member(directory.Name(entry));
    member.resize(std::min(member.size(), member.find('\0')));
    if (m.Size != expected) {
        why = member + " declares " + std::to_string(m.Size) + " bytes where " +
              std::to_string(expected) + " are expected";
        return false;
    }
    if (!SizeFitsArchive(m, member, why)) return false;
    MembersRead.fetch_add(1, std::memory_order_relaxed);
    if (m.Flags & 1u) {
        why = "cannot read " + member + ": the member is encrypted";
        return false;
    }
    if (m.Method != ZipStored && m.Method != ZipDeflated) {
        why = "cannot read " + member + ": compression method " + std::to_string(m.Method) +
              " is not supported";
        return false;
    }
    std::string_view stored;
    std::string w;
    if (!directory.Stored(entry, stored, w)) {
        why = "cannot read " + member + ": " + w;
        return false;
    }
    const auto* data = reinterpret_cast<const unsigned char*>(stored.data());
    if (m.Method == ZipStored) {
        if (ZipCrc(data, stored.size()) != m.Crc) {
            why = "cannot read " + member + ": CRC error";
            return false;
        }
        Last = {data, stored.size()};
        return true;
    }
    if (Buffer.size() < expected) Buffer.resize(expected);
    if (!Inflate.Inflate(data, stored.size(), Buffer.data(), expected, m.Crc, w)) {
        why = w.rfind("holds ", 0) == 0 ? member + " " + w : "cannot read " + member + ": " + w;
        return false;
    }
    Last = {Buffer.data(), expected};
    return true;
}

bool JpkMemberReader::SizeFitsArchive(const ZipMember& m, const std::string& member,
                                      std::string& why) const {
    if (m.CompressedSize > Common->Directory.ArchiveBytes()) {
        why = member + " declares " + std::to_string(m.CompressedSize) +
              " compressed bytes, more than the archive holds";
        return false;
    }
    // Deflate expands at most about 1032 to 1; a stored member is its own size.
    bool fits =
        m.Method == ZipStored ? m.Size == m.CompressedSize : m.Size / 1032 <= m.CompressedSize + 1;
    if (!fits) {
        why = member + " declares " + std::to_string(m.Size) + " bytes from " +
              std::to_string(m.CompressedSize) + " compressed ones, more than it can hold";
        return false;
    }
    return true;
}

bool JpkMemberReader::ReadProperties(Entry entry, JpkProperties& props, std::string& why) {
    const ZipMember& m = Common->Directory[entry];
    const auto member = [&] { return std::string(Common->Directory.Name(entry)); };
    if (m.Size > JpkMaxPropertiesBytes) {
        why = member() + " declares " + std::to_string(m.Size) + " bytes, more than a " +
              "properties file may hold (" + std::to_string(JpkMaxPropertiesBytes) + ")";
        return false;
    }
    if (!ReadMember(entry, static_cast<std::size_t>(m.Size), why)) return false;
    std::string error;
    if (!props.Parse(std::string_view(reinterpret_cast<const char*>(Last.data()), Last.size()),
                     error)) {
        why = member() + ": " + error;
        return false;
    }
    return true;
}

} // namespace quorvex::jpk

namespace quorvex {

std::size_t JpkMembersRead() {
    return jpk::MembersRead.load(std::memory_order_relaxed);
}

} // namespace quorvex
