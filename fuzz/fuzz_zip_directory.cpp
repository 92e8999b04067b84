// The zip directory reader from arbitrary bytes, Zip64 records included: a directory read lists
// names and members' bytes inside the archive, every name is found again by name, and damaged
// bytes are refused with a reason, never read outside the buffer.
#include "formats/ZipDirectory.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    quorvex::ZipDirectory dir;
    std::string reason;
    if (!dir.Read(bytes, reason)) {
        if (reason.empty() || dir.Size() != 0) std::abort();
        return 0;
    }
    for (std::size_t i = 0; i < dir.Size(); ++i) {
        const std::string_view name = dir.Name(i);
        if (name.data() < bytes.data() || name.data() + name.size() > bytes.data() + bytes.size())
            std::abort();
        const std::size_t found = dir.Find(name);
        if (found == quorvex::ZipDirectory::NoMember || found > i || dir.Name(found) != name)
            std::abort();
        std::string_view stored;
        std::string why;
        if (dir.Stored(i, stored, why)) {
            if (stored.size() != dir[i].CompressedSize) std::abort();
            if (stored.data() < bytes.data() ||
                stored.data() + stored.size() > bytes.data() + bytes.size())
                std::abort();
        } else if (why.empty()) {
            std::abort();
        }
    }
    return 0;
}
