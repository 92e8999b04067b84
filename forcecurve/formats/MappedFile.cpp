#include "formats/MappedFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvex {

std::shared_ptr<const MappedFile> MappedFile::Map(int fd, std::string& reason) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        reason = std::strerror(errno);
        return nullptr;
    }
    if (!S_ISREG(info.st_mode)) {
        reason = "not a regular file";
        return nullptr;
    }
    const auto size = static_cast<std::size_t>(info.st_size);
    if (size == 0) return std::shared_ptr<const MappedFile>(new MappedFile(nullptr, 0));
    void* data = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (data == MAP_FAILED) {
        reason = std::strerror(errno);
        return nullptr;
    }
    return std::shared_ptr<const MappedFile>(new MappedFile(data, size));
}

MappedFile::~MappedFile() {
    if (data_ != nullptr) ::munmap(data_, size_);
}

zip_t* OpenZipOverBytes(std::string_view bytes, std::string& reason) {
    zip_error_t error;
    if (bytes.empty()) {
        // The library would read no bytes as an archive of no members, as an empty file is
        // when it may be created; to a reader it is no archive.
        zip_error_init_with_code(&error, ZIP_ER_NOZIP);
        reason = std::string("not a readable zip archive (") + zip_error_strerror(&error) + ")";
        zip_error_fini(&error);
        return nullptr;
    }
    zip_error_init(&error);
    zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    if (!src) {
        reason = zip_error_strerror(&error);
        zip_error_fini(&error);
        return nullptr;
    }
    zip_t* archive = zip_open_from_source(src, ZIP_RDONLY, &error);
    if (!archive) {
        reason = std::string("not a readable zip archive (") + zip_error_strerror(&error) + ")";
        zip_source_free(src);
        zip_error_fini(&error);
        return nullptr;
    }
    zip_error_fini(&error);
    return archive;
}

bool OpenMappedZip(const std::string& path, std::shared_ptr<const MappedFile>& map, zip_t*& archive,
                   std::string& reason) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        reason = path + ": " + std::strerror(errno);
        return false;
    }
    map = MappedFile::Map(fd, reason);
    ::close(fd);
    if (!map) {
        reason = path + ": " + reason;
        return false;
    }
    archive = OpenZipOverBytes(map->Bytes(), reason);
    if (!archive) {
        reason = path + ": " + reason;
        map.reset();
        return false;
    }
    return true;
}

} // namespace quorvex
