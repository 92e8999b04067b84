// The members of a JPK archive: which files of the zip belong to which curve and segment, read
// once from the archive's directory, and what every reader of one archive shares.
#pragma once

#include "formats/JpkProperties.h"
#include "formats/MappedFile.h"

#include <zip.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace quorvex::jpk {

constexpr zip_uint64_t NoEntry = ~zip_uint64_t{0};
constexpr std::size_t MaxSegments = 64;

// The members of one segment: its header and its channels (file stem -> entry), sorted by name.
struct SegmentMembers {
    zip_uint64_t Header = NoEntry;
    std::map<std::string, zip_uint64_t> Channels;
    bool Seen = false;
};

struct CurveMembers {
    std::int64_t Enum = 0;
    std::size_t PointHint = 0;     // from the directory: the deflection's bytes over four
    zip_uint64_t Header = NoEntry; // index/N/header.properties (the general header when single)
    std::map<std::size_t, SegmentMembers> Segments;
};

// What every reader of one archive shares once the first has indexed it: the file's bytes, the
// archive handle, the members of each curve and the general and shared headers, parsed once.
// Nobody changes it after the first reader's Prepare, except through the handle under Lock.
//
// The readers share one handle: the library's handle holds the whole central directory (tens of
// megabytes and a time conversion per entry for a big map), too dear to open once per thread.
// Under the lock a reader only looks a member up and copies its compressed bytes out; it
// inflates them, and checks their size and checksum, on its own thread.
struct JpkArchive {
    ~JpkArchive() {
        if (Archive) zip_discard(Archive);
    }
    zip_t* Archive = nullptr;
    std::mutex Lock;                       // held while Archive is used
    std::shared_ptr<const MappedFile> Map; // null when the archive was opened otherwise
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
    zip_uint64_t General = NoEntry, Shared = NoEntry;
    CurveMembers Single;
    std::map<std::int64_t, CurveMembers> Indexed;
    bool HasSegments = false, HasIndex = false;
};

// Reads the directory of the archive (the caller holds its lock); false with why set when the
// library cannot list it.
bool IndexDirectory(zip_t* archive, DirectoryIndex& index, std::string& why);

// Each curve's point count as its deflection channels' sizes suggest (four bytes a value, as most
// files encode it), for the callers that budget memory.
void AddPointHints(zip_t* archive, std::vector<CurveMembers>& curves);

// The library's text of an error.
std::string ZipMessage(zip_error_t* error);
std::string ArchiveMessage(zip_t* archive);

} // namespace quorvex::jpk
