// The members of a JPK archive: which files of the zip belong to which curve and segment, read
// once from the archive's directory, and what every reader of one archive shares.
#pragma once

#include "formats/JpkProperties.h"
#include "formats/MappedFile.h"
#include "formats/ZipDirectory.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quorvex::jpk {

// A member of the archive: its place in the directory's table.
using Entry = std::size_t;
constexpr Entry NoEntry = ZipDirectory::NoMember;
constexpr std::size_t MaxSegments = 64;

// The members of one segment: its header and its channels (file stem -> entry), sorted by name.
struct SegmentMembers {
    Entry Header = NoEntry;
    std::map<std::string, Entry> Channels;
    bool Seen = false;
};

struct CurveMembers {
    std::int64_t Enum = 0;
    std::size_t PointHint = 0; // from the directory: the deflection's bytes over four
    Entry Header = NoEntry;    // index/N/header.properties (the general header when single)
    std::map<std::size_t, SegmentMembers> Segments;
};

// What every reader of one archive shares once the first has indexed it: the file's bytes, the
// archive's directory, the members of each curve and the general and shared headers, parsed
// once. Nobody changes it after the first reader's Prepare.
//
// The readers share the one directory, a flat table over the mapped bytes, and read members
// straight from the bytes: no handle, no lock; each inflates and checks on its own thread.
struct JpkArchive {
    std::shared_ptr<const MappedFile> Map; // null when the bytes are the caller's
    std::string_view Bytes;                // the archive's bytes
    ZipDirectory Directory;
    std::string Label;
    std::string Key;
    std::uint64_t ArchiveBytes = 0;
    bool Single = true;
    JpkProperties General, Shared;
    bool HasShared = false;
    std::vector<CurveMembers> Curves;
};

// The archive's directory sorted into the general and shared headers and the curves' members:
// a single curve's under segments/, a map's under index/N/.
struct DirectoryIndex {
    Entry General = NoEntry, Shared = NoEntry;
    CurveMembers Single;
    std::map<std::int64_t, CurveMembers> Indexed;
    bool HasSegments = false, HasIndex = false;
};

// Sorts the archive's directory into the general and shared headers and the curves' members.
void IndexDirectory(const ZipDirectory& directory, DirectoryIndex& index);

// Each curve's point count as its deflection channels' sizes suggest (four bytes a value, as most
// files encode it), for the callers that budget memory.
void AddPointHints(const ZipDirectory& directory, std::vector<CurveMembers>& curves);

} // namespace quorvex::jpk
