// Whole-file writes: the bytes go to a temporary file in the target's folder, which is flushed to
// disk and renamed over the target only when every write and the close have succeeded. A failed
// write removes the temporary file and leaves the target as it was.
#include "FileWrite.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvex {
namespace {

WriteStatus Failure(const std::string& what, int error) {
    return {false, what + ": " + std::strerror(error)};
}

// Writes all bytes, going on after a partial write or an interrupted call.
int WriteAll(int fd, std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t written = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (written < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (written == 0) return EIO;
        done += static_cast<std::size_t>(written);
    }
    return 0;
}

std::string FolderOf(const std::string& path) {
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

} // namespace

std::string InFolderOf(const std::string& path, const std::string& name) {
    const std::string folder = FolderOf(path);
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}

WriteStatus WriteFileAtomically(const std::string& path, std::string_view bytes) {
    if (path.empty()) return {false, "no file name"};
    // A file the user may not write is not replaced either, though its folder would allow the
    // rename: the write is refused as opening the file for writing would refuse it.
    struct stat target {};
    if (::stat(path.c_str(), &target) == 0 && S_ISREG(target.st_mode) &&
        ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0 && errno == EACCES) {
        return Failure("cannot write " + path, EACCES);
    }
    static std::atomic<unsigned> counter{0};
    std::string temporary;
    int fd = -1;
    bool shortName = false;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        const std::string unique =
            std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
        // The target's name with a suffix, or a short name beside it where a target name near
        // the longest allowed leaves no room for the suffix.
        temporary =
            shortName ? InFolderOf(path, ".quorvex-" + unique + ".tmp") : path + ".tmp" + unique;
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno == ENAMETOOLONG && !shortName) {
            shortName = true;
            continue;
        }
        if (fd < 0 && errno != EEXIST) return Failure("cannot create " + path, errno);
    }
    if (fd < 0) return Failure("cannot create a temporary file beside " + path, EEXIST);

    // A replaced file keeps its permissions.
    struct stat existing {};
    if (::stat(path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) {
        (void)::fchmod(fd, existing.st_mode & 07777);
    }

    int error = WriteAll(fd, bytes);
    std::string step = "cannot write " + path;
    if (error == 0 && ::fsync(fd) != 0 && errno != EINVAL && errno != EROFS) {
        error = errno;
        step = "cannot flush " + path;
    }
    if (::close(fd) != 0 && error == 0 && errno != EINTR) {
        error = errno;
        step = "cannot close " + path;
    }
    if (error == 0 && ::rename(temporary.c_str(), path.c_str()) != 0) {
        error = errno;
        step = "cannot replace " + path;
    }
    if (error != 0) {
        ::unlink(temporary.c_str());
        return Failure(step, error);
    }
    // Make the rename itself durable; a folder that cannot be synced is no failure of the write.
    int folder = ::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        (void)::fsync(folder);
        ::close(folder);
    }
    return {};
}

} // namespace quorvex
