// Whole-file writes: the bytes go to a temporary file in the target's folder, which is flushed to
// disk and renamed over the target only when every write and the close have succeeded. A failed
// write removes the temporary file and leaves the target as it was. Only a missing name or a
// regular file with no other hard link is replaced so; anything else (a second link, a FIFO, a
// device, a symbolic link to nothing) is emptied and written in place, as opening it would.
#include "FileWrite.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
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

// Empties the file and writes the bytes into it, through a symbolic link to nothing too (which
// creates the link's target). A FIFO without a reader is refused rather than waited for.
WriteStatus WriteInPlace(const std::string& path, std::string_view bytes) {
    const int fd =
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) return Failure("cannot open " + path, errno);
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) (void)::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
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
    if (error != 0) return Failure(step, error);
    return {};
}

} // namespace

int CreateTemporaryBeside(const std::string& path, const char* tag, std::string& temporary) {
    static std::atomic<unsigned> counter{0};
    bool shortName = false;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string unique =
            tag + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
        // A target whose name is close to the folder's name length limit leaves no room for
        // the additions: the short name keeps the temporary file in the same folder.
        std::string folder = FolderOf(path);
        if (folder.back() != '/') folder += '/';
        temporary = shortName ? folder + ".quorvex" + unique : path + unique;
        const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) return fd;
        if (errno == ENAMETOOLONG && !shortName) {
            shortName = true;
            continue;
        }
        if (errno != EEXIST) return -1;
    }
    errno = EEXIST;
    return -1;
}

bool SameFile(const std::string& a, const std::string& b) {
    struct stat first {}, second {};
    return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 &&
           first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

WriteStatus WriteFileAtomically(const std::string& given, std::string_view bytes) {
    if (given.empty()) return {false, "no file name"};
    // A symbolic link is written through, as creating the file in place would: the file it
    // points to is replaced, and the link stays.
    std::string path = given;
    struct stat link {};
    if (::lstat(given.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
        if (char* resolved = ::realpath(given.c_str(), nullptr)) {
            path = resolved;
            std::free(resolved);
        }
    }
    // Renaming over anything but a lone regular file would break a hard link, turn a FIFO, a
    // device or a link to nothing into a plain file: those are written in place.
    struct stat name {};
    if (::lstat(path.c_str(), &name) == 0 && (!S_ISREG(name.st_mode) || name.st_nlink != 1) &&
        !S_ISDIR(name.st_mode)) {
        return WriteInPlace(given, bytes);
    }
    // A file the user may not write is not replaced either, though its folder would allow the
    // rename: the write is refused as opening the file for writing would refuse it.
    struct stat target {};
    if (::stat(path.c_str(), &target) == 0 && S_ISREG(target.st_mode) &&
        ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0 && errno == EACCES) {
        return Failure("cannot write " + given, EACCES);
    }
    std::string temporary;
    const int fd = CreateTemporaryBeside(path, ".tmp", temporary);
    if (fd < 0) return Failure("cannot create " + given, errno);

    // A replaced file keeps its permissions.
    struct stat existing {};
    if (::stat(path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) {
        (void)::fchmod(fd, existing.st_mode & 07777);
    }

    int error = WriteAll(fd, bytes);
    std::string step = "cannot write " + given;
    if (error == 0 && ::fsync(fd) != 0 && errno != EINVAL && errno != EROFS) {
        error = errno;
        step = "cannot flush " + given;
    }
    if (::close(fd) != 0 && error == 0 && errno != EINTR) {
        error = errno;
        step = "cannot close " + given;
    }
    if (error == 0 && ::rename(temporary.c_str(), path.c_str()) != 0) {
        error = errno;
        step = "cannot replace " + given;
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
