// The central directory of a zip archive held in memory (a mapping), read once into a flat table
// in the directory's order: each member's sizes, checksum, method and where its local header and
// name sit in the archive's bytes (40 bytes a member). Names are not copied; the bytes must outlive
// the directory. Zip64 archives (more than 65,535 members, offsets and sizes past 4 GiB) read as
// any other.
//
// Reading a member needs no handle and no lock: any number of threads read the one directory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace quorvex {

struct ZipMember {
    std::uint64_t LocalHeader = 0;    // offset of the member's local header
    std::uint64_t CompressedSize = 0; // the bytes stored
    std::uint64_t Size = 0;           // the bytes they hold
    std::uint32_t Crc = 0;
    std::uint32_t NameAt = 0; // the name's offset from the central directory's start
    std::uint16_t NameLength = 0;
    std::uint16_t Method = 0; // 0 stored, 8 deflated
    std::uint16_t Flags = 0;  // the general purpose bits (bit 0: encrypted)
};

constexpr std::uint16_t ZipStored = 0;
constexpr std::uint16_t ZipDeflated = 8;

class ZipDirectory {
  public:
    static constexpr std::size_t NoMember = ~std::size_t{0};

    // Reads the directory of the archive's bytes; false with reason set (why the directory
    // cannot be read, no file name) when the bytes are no zip archive or its directory is
    // damaged. Called once, on a directory not read before.
    bool Read(std::string_view bytes, std::string& reason);

    std::size_t Size() const { return members_.size(); }
    const ZipMember& operator[](std::size_t i) const { return members_[i]; }
    std::string_view Name(std::size_t i) const {
        return bytes_.substr(static_cast<std::size_t>(directoryAt_ + members_[i].NameAt),
                             members_[i].NameLength);
    }
    std::uint64_t ArchiveBytes() const { return bytes_.size(); }

    // The member of that name (the first of several so named), or NoMember. The first call sorts
    // the names once; any thread may call it.
    std::size_t Find(std::string_view name) const;

    // The member's stored bytes (compressed when deflated), found through its local header;
    // false with why set (without the member's name) when the local header is damaged or the
    // bytes run past the archive's end.
    bool Stored(std::size_t i, std::string_view& data, std::string& why) const;

  private:
    std::string_view bytes_;
    std::vector<ZipMember> members_;
    std::uint64_t directoryAt_ = 0; // where the central directory starts
    mutable std::once_flag sortedOnce_;
    mutable std::vector<std::uint32_t> sorted_; // members by name
};

} // namespace quorvex
