// A file's bytes mapped read-only into memory, shared by every archive handle that reads it: the
// pages come from the page cache as they are touched, so reading a member costs no system call
// and the mapping counts as file pages, not as the program's heap.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include <zip.h>

namespace quorvex {

class MappedFile {
  public:
    // Maps the open descriptor's whole file (an empty file maps to no bytes). Returns nullptr
    // with reason set (the system's message) when it cannot be mapped. The descriptor is not
    // kept.
    static std::shared_ptr<const MappedFile> Map(int fd, std::string& reason);
    ~MappedFile();
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    std::string_view Bytes() const { return {static_cast<const char*>(data_), size_}; }

  private:
    MappedFile(void* data, std::size_t size) : data_(data), size_(size) {}
    void* data_;
    std::size_t size_;
};

// A read-only zip archive over bytes in memory (a mapping: several archives can read one at
// once, each its own handle). nullptr with reason set ("not a readable zip archive (...)") when
// the bytes are no zip archive. The bytes must outlive the archive.
zip_t* OpenZipOverBytes(std::string_view bytes, std::string& reason);

// The mapping of the file at path and an archive over it: false with reason set (naming the
// path) when the file cannot be opened or mapped, or is no zip archive.
bool OpenMappedZip(const std::string& path, std::shared_ptr<const MappedFile>& map, zip_t*& archive,
                   std::string& reason);

} // namespace quorvex
