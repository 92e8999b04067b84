// One reader's access to the members of a shared JPK archive: it copies a member's bytes out
// under the archive's lock, then checks the declared sizes, inflates and checks the checksum on
// its own thread. A curve's members can be copied out ahead, many curves in one holding of the
// lock.
#pragma once

#include "formats/JpkArchive.h"
#include "formats/JpkProperties.h"

#include <zip.h>
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quorvex::jpk {

class JpkMemberReader {
  public:
    explicit JpkMemberReader(std::shared_ptr<JpkArchive> common) : Common(std::move(common)) {}
    ~JpkMemberReader();
    JpkMemberReader(const JpkMemberReader&) = delete;
    JpkMemberReader& operator=(const JpkMemberReader&) = delete;

    // The member's bytes into Bytes(), expected of them; false with why set when the member
    // declares or holds another size, or cannot be read or inflated.
    bool ReadMember(zip_uint64_t entry, std::size_t expected, std::string& why);
    // A properties member parsed into props.
    bool ReadProperties(zip_uint64_t entry, JpkProperties& props, std::string& why);
    // Copies every member of the curves first .. first + count - 1 out in one holding of the lock.
    void Prefetch(std::size_t first, std::size_t count);
    // Whether the curve's members were copied out by the last Prefetch.
    bool Prefetched(std::size_t curve) const { return curve >= FetchedFrom && curve < FetchedTo; }
    // The last member read.
    const std::vector<unsigned char>& Bytes() const { return Buffer; }

  private:
    // A member as copied out of the archive under the lock: its directory entry and its bytes
    // (compressed when deflated), or why they could not be had.
    struct Fetched {
        zip_uint64_t Entry = 0;
        bool Listed = false; // the directory gave the entry and its size
        zip_stat_t St{};
        const char* Name = nullptr;
        bool Deflated = false;
        bool Copied = false; // the bytes were copied (a member too big for the archive is not)
        std::string Error;   // the library's complaint while reading, with the member's name
        std::vector<unsigned char> Bytes;
        std::size_t Got = 0;
        bool More = false;
    };
    // Under the lock: copies the member out.
    void Fetch(zip_uint64_t entry, Fetched& f);
    // Outside it: the checks of the declared size, then the bytes into Buffer.
    bool Finish(Fetched& f, std::size_t expected, std::string& why);
    bool SizeFitsArchive(const zip_stat_t& st, const std::function<std::string()>& member,
                         std::string& why) const;
    // Inflates Raw into Buffer (expected bytes) and checks them against the directory's
    // checksum; why without the member's name.
    bool Inflate(std::size_t expected, std::uint32_t crc, std::string& why);

    std::shared_ptr<JpkArchive> Common;
    std::vector<unsigned char> Buffer; // one member's bytes, reused
    std::vector<unsigned char> Raw;    // one member's compressed bytes, reused
    std::vector<Fetched> Fetches;      // the members of the curves fetched, copied out
    std::size_t FetchCount = 0;
    std::size_t FetchedFrom = 0, FetchedTo = 0; // those curves
    z_stream Inflater{};
    bool InflaterReady = false;
};

} // namespace quorvex::jpk
