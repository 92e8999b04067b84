#include "OutFile.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <limits.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace oligomass {

namespace {

// The temporary file of the one ReplacingFile that is open, for the signal handler: a user who
// stops a long table with Ctrl-C is not left with a half-written file beside the target.
char pendingPath[PATH_MAX];
volatile std::sig_atomic_t pending = 0;

extern "C" void RemovePendingAndDie(int sig) {
    if (pending) unlink(pendingPath);
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

void WatchSignals() {
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction old {};
        sigaction(sig, nullptr, &old);
        if (old.sa_handler == SIG_IGN) continue; // started in the background: keep it ignored
        struct sigaction act {};
        act.sa_handler = RemovePendingAndDie;
        sigemptyset(&act.sa_mask);
        sigaction(sig, &act, nullptr);
    }
    // A file size limit is then reported as "File too large" instead of ending the program.
    std::signal(SIGXFSZ, SIG_IGN);
}

void SetPending(const std::string& path) {
    pending = 0;
    if (path.size() < sizeof pendingPath) {
        std::memcpy(pendingPath, path.c_str(), path.size() + 1);
        pending = 1;
    }
}

} // namespace

ReplacingFile::ReplacingFile(std::string target) : target_(std::move(target)) {}

ReplacingFile::~ReplacingFile() {
    Abandon();
}

bool ReplacingFile::Fail() {
    if (error_ == 0) error_ = errno != 0 ? errno : EIO;
    return false;
}

bool ReplacingFile::Open() {
    if (fd_ >= 0) return true;
    WatchSignals();
    // A file the user may not write is not replaced either, though its folder would allow the
    // rename: refused as opening it for writing would refuse it, before any table is made.
    struct stat existing {};
    if (stat(target_.c_str(), &existing) == 0 && S_ISREG(existing.st_mode) &&
        faccessat(AT_FDCWD, target_.c_str(), W_OK, AT_EACCESS) != 0 && errno == EACCES) {
        return Fail();
    }
    // Only a lone regular file is replaced by a rename. A second hard link would keep the old
    // table, and a symbolic link, a FIFO or a device would become a plain file: those are
    // emptied and written in place. A FIFO without a reader is refused rather than waited for.
    struct stat name {};
    if (lstat(target_.c_str(), &name) == 0 && (!S_ISREG(name.st_mode) || name.st_nlink != 1) &&
        !S_ISDIR(name.st_mode)) {
        int fd = open(target_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_CLOEXEC, 0666);
        if (fd < 0) return Fail();
        int flags = fcntl(fd, F_GETFL);
        if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
        fd_ = fd;
        inPlace_ = true;
        return true;
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = target_ + ".tmp-" + std::to_string(getpid());
        if (attempt > 0) name += "-" + std::to_string(attempt);
        // O_EXCL: never write through a name someone else placed there, link or file. The
        // signals wait until the handler knows the new file.
        sigset_t stops, saved;
        sigemptyset(&stops);
        for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stops, sig);
        sigprocmask(SIG_BLOCK, &stops, &saved);
        int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        int openError = errno;
        if (fd >= 0) SetPending(name);
        sigprocmask(SIG_SETMASK, &saved, nullptr);
        if (fd >= 0) {
            fd_ = fd;
            temporary_ = std::move(name);
            return true;
        }
        errno = openError;
        if (errno != EEXIST) return Fail();
    }
    return Fail();
}

bool ReplacingFile::Write(const char* data, std::size_t size) {
    if (fd_ < 0) {
        errno = EBADF;
        return Fail();
    }
    while (size > 0) {
        ssize_t written = write(fd_, data, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            return Fail();
        }
        if (written == 0) {
            errno = EIO;
            return Fail();
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

bool ReplacingFile::Commit() {
    if (fd_ < 0) {
        errno = EBADF;
        return Fail();
    }
    // A FIFO or a device written in place may not be synced; that is no failure of the table.
    if (fsync(fd_) != 0 && !(inPlace_ && (errno == EINVAL || errno == EROFS))) return Fail();
    int fd = std::exchange(fd_, -1);
    if (close(fd) != 0) return Fail();
    if (inPlace_) return true;
    if (std::rename(temporary_.c_str(), target_.c_str()) != 0) return Fail();
    pending = 0;
    temporary_.clear();
    return true;
}

void ReplacingFile::Abandon() {
    int saved = errno;
    if (fd_ >= 0) close(std::exchange(fd_, -1));
    if (!temporary_.empty()) {
        pending = 0;
        unlink(temporary_.c_str());
        temporary_.clear();
    }
    errno = saved;
}

} // namespace oligomass
