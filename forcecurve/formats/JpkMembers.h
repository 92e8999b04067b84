// One reader's access to the members of a shared JPK archive: it finds a member's bytes in the
// mapping through the shared directory, checks the declared sizes, inflates and checks the
// checksum on its own thread, with no lock.
#pragma once

#include "formats/Inflater.h"
#include "formats/JpkArchive.h"
#include "formats/JpkProperties.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace quorvex::jpk {

class JpkMemberReader {
  public:
    explicit JpkMemberReader(std::shared_ptr<JpkArchive> common) : Common(std::move(common)) {}
    JpkMemberReader(const JpkMemberReader&) = delete;
    JpkMemberReader& operator=(const JpkMemberReader&) = delete;

    // The member's bytes into Bytes(), expected of them; false with why set when the member
    // declares or holds another size, or cannot be read or inflated.
    bool ReadMember(Entry entry, std::size_t expected, std::string& why);
    // A properties member parsed into props.
    bool ReadProperties(Entry entry, JpkProperties& props, std::string& why);
    // The last member read: a stored one's bytes in the archive, a deflated one's inflated.
    std::span<const unsigned char> Bytes() const { return Last; }

  private:
    // The checks of the declared sizes against the archive's; why names the member.
    bool SizeFitsArchive(const ZipMember& m, const std::string& member, std::string& why) const;

    std::shared_ptr<JpkArchive> Common;
    std::vector<unsigned char> Buffer; // one inflated member's bytes, reused
    std::span<const unsigned char> Last;
    Inflater Inflate;
};

} // namespace quorvex::jpk
