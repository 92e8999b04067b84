// Whole-file writes: the bytes go to a temporary file in the target's folder, which is flushed to
// disk and renamed over the target only when every write and the close have succeeded. A failed
// write removes the temporary file and leaves the target as it was. Only a missing name or a
// regular file with no other hard link is replaced so; anything else (a second link, a FIFO, a
// device, a symbolic link to nothing) is emptied and written in place, as opening it would.
#include "output/FileWrite.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <set>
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

// The temporary files in progress, for the signal handler: a fixed table that needs no
// allocation or lock to be read. A slot is Free, being Filled, or Held (its path complete).
constexpr std::size_t TemporarySlots = 64;
constexpr std::size_t TemporaryPathBytes = 4096;
enum SlotState : int { Free, Filling, Held };
struct TemporarySlot {
    std::atomic<int> State{Free};
    char Path[TemporaryPathBytes];
};
std::array<TemporarySlot, TemporarySlots> Temporaries;
constexpr int CleanedSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Async-signal-safe: unlink and raise only.
extern "C" void RemoveTemporariesAndDie(int signal) {
    const int saved = errno;
    for (TemporarySlot& slot : Temporaries) {
        if (slot.State.load(std::memory_order_acquire) == Held) ::unlink(slot.Path);
    }
    errno = saved;
    // The handler was reset to the default action on entry: the signal ends the process as it
    // would have without the handler, once the handler returns.
    ::raise(signal);
}

} // namespace

// The handler is installed once, for the signals whose action is still the default (a signal
// the caller ignores, as nohup does, stays ignored).
void InstallTemporaryCleanup() {
    static std::once_flag once;
    std::call_once(once, [] {
        for (int signal : CleanedSignals) {
            struct sigaction current {};
            if (::sigaction(signal, nullptr, &current) != 0 || current.sa_handler != SIG_DFL ||
                (current.sa_flags & SA_SIGINFO) != 0)
                continue;
            struct sigaction action {};
            action.sa_handler = RemoveTemporariesAndDie;
            sigemptyset(&action.sa_mask);
            for (int other : CleanedSignals) sigaddset(&action.sa_mask, other);
            action.sa_flags = SA_RESETHAND;
            (void)::sigaction(signal, &action, nullptr);
        }
    });
}

namespace {

void RememberTemporary(const std::string& path) {
    if (path.size() >= TemporaryPathBytes) return;
    for (TemporarySlot& slot : Temporaries) {
        int expected = Free;
        if (!slot.State.compare_exchange_strong(expected, Filling, std::memory_order_acq_rel))
            continue;
        std::memcpy(slot.Path, path.c_str(), path.size() + 1);
        slot.State.store(Held, std::memory_order_release);
        return;
    }
    // Every slot taken: this one is not removed on a signal (a later run removes it).
}

// The host's name as a temporary file's name carries it: letters, digits, '.' and '-' only.
const std::string& HostTag() {
    static const std::string tag = [] {
        char buffer[256] = {};
        if (::gethostname(buffer, sizeof buffer - 1) != 0 || buffer[0] == '\0')
            std::strcpy(buffer, "localhost");
        std::string host(buffer);
        for (char& c : host) {
            const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                               (c >= '0' && c <= '9') || c == '.' || c == '-';
            if (!plain) c = '-';
        }
        return host.substr(0, 64);
    }();
    return tag;
}

bool AllDigits(std::string_view text) {
    if (text.empty() || text.size() > 19) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

// The process id of a temporary file this host's processes name so (TAG_HOST_PID-N at the end,
// TAG one of ours), or 0 when the name is not one.
long TemporaryOwner(std::string_view name) {
    const std::size_t dash = name.rfind('-');
    if (dash == std::string_view::npos || !AllDigits(name.substr(dash + 1))) return 0;
    const std::size_t underscore = name.rfind('_', dash);
    if (underscore == std::string_view::npos) return 0;
    const std::string_view pid = name.substr(underscore + 1, dash - underscore - 1);
    if (!AllDigits(pid)) return 0;
    const std::string host = "_" + HostTag();
    const std::string_view before = name.substr(0, underscore);
    if (before.size() < host.size() || before.substr(before.size() - host.size()) != host) return 0;
    const std::string_view tagged = before.substr(0, before.size() - host.size());
    if (!tagged.ends_with(".tmp") && !tagged.ends_with(".new")) return 0;
    return std::strtol(std::string(pid).c_str(), nullptr, 10);
}

// Removes, once per folder and process, the temporary files of this host's processes that are
// gone. A process id that is alive again (reused) keeps its files: nothing of a live process is
// ever removed.
void RemoveStaleTemporaries(const std::string& folder) {
    static std::mutex mutex;
    static std::set<std::string> cleaned;
    {
        std::lock_guard lock(mutex);
        if (!cleaned.insert(folder).second) return;
    }
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return;
    const long self = static_cast<long>(::getpid());
    while (const dirent* entry = ::readdir(dir)) {
        const long owner = TemporaryOwner(entry->d_name);
        if (owner <= 0 || owner == self) continue;
        if (::kill(static_cast<pid_t>(owner), 0) == 0 || errno != ESRCH) continue;
        struct stat info {};
        const std::string path = (folder.back() == '/' ? folder : folder + "/") + entry->d_name;
        if (::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) ::unlink(path.c_str());
    }
    ::closedir(dir);
}

} // namespace

void ForgetTemporary(const std::string& temporary) {
    for (TemporarySlot& slot : Temporaries) {
        if (slot.State.load(std::memory_order_acquire) == Held && temporary == slot.Path) {
            slot.State.store(Free, std::memory_order_release);
            return;
        }
    }
}

int CreateTemporaryBeside(const std::string& path, const char* tag, std::string& temporary) {
    static std::atomic<unsigned> counter{0};
    InstallTemporaryCleanup();
    RemoveStaleTemporaries(FolderOf(path));
    bool shortName = false;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string unique = tag + std::string("_") + HostTag() + "_" +
                                   std::to_string(::getpid()) + "-" +
                                   std::to_string(counter.fetch_add(1));
        // A target whose name is close to the folder's name length limit leaves no room for
        // the additions: the short name keeps the temporary file in the same folder.
        std::string folder = FolderOf(path);
        if (folder.back() != '/') folder += '/';
        temporary = shortName ? folder + ".quorvex" + unique : path + unique;
        const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            RememberTemporary(temporary);
            return fd;
        }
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
    struct stat first {};
    struct stat second {};
    return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 &&
           first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

AtomicFileStream::AtomicFileStream(const std::string& given) : given_(given) {
    if (given.empty()) {
        failure_ = {false, "no file name"};
        return;
    }
    // A symbolic link is written through, as creating the file in place would: the file it
    // points to is replaced, and the link stays.
    path_ = given;
    struct stat link {};
    if (::lstat(given.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
        if (char* resolved = ::realpath(given.c_str(), nullptr)) {
            path_ = resolved;
            std::free(resolved);
        }
    }
    // Renaming over anything but a lone regular file would break a hard link, turn a FIFO, a
    // device or a link to nothing into a plain file: those are written in place, at Commit.
    struct stat name {};
    if (::lstat(path_.c_str(), &name) == 0 && (!S_ISREG(name.st_mode) || name.st_nlink != 1) &&
        !S_ISDIR(name.st_mode)) {
        inPlace_ = true;
        return;
    }
    // A file the user may not write is not replaced either, though its folder would allow the
    // rename: the write is refused as opening the file for writing would refuse it.
    struct stat target {};
    if (::stat(path_.c_str(), &target) == 0 && S_ISREG(target.st_mode) &&
        ::faccessat(AT_FDCWD, path_.c_str(), W_OK, AT_EACCESS) != 0 && errno == EACCES) {
        failure_ = Failure("cannot write " + given, EACCES);
        return;
    }
    fd_ = CreateTemporaryBeside(path_, ".tmp", temporary_);
    if (fd_ < 0) {
        failure_ = Failure("cannot create " + given, errno);
        return;
    }
    // A replaced file keeps its permissions.
    struct stat existing {};
    if (::stat(path_.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) {
        (void)::fchmod(fd_, existing.st_mode & 07777);
    }
}

AtomicFileStream::~AtomicFileStream() {
    Abandon();
}

void AtomicFileStream::Abandon() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!temporary_.empty()) {
        ::unlink(temporary_.c_str());
        ForgetTemporary(temporary_);
        temporary_.clear();
    }
}

void AtomicFileStream::Append(std::string_view bytes) {
    if (!failure_.Ok || error_ != 0) return;
    pending_.append(bytes);
    if (fd_ >= 0 && pending_.size() >= PieceBytes) Drain();
}

void AtomicFileStream::Drain() {
    if (error_ == 0) error_ = WriteAll(fd_, pending_);
    pending_.clear();
}

WriteStatus AtomicFileStream::Commit(std::string_view last) {
    if (!failure_.Ok) return failure_;
    if (inPlace_) {
        if (pending_.empty()) return WriteInPlace(given_, last);
        pending_.append(last);
        WriteStatus written = WriteInPlace(given_, pending_);
        pending_.clear();
        return written;
    }
    Drain();
    if (error_ == 0 && !last.empty()) error_ = WriteAll(fd_, last);
    int error = error_;
    std::string step = "cannot write " + given_;
    if (error == 0 && ::fsync(fd_) != 0 && errno != EINVAL && errno != EROFS) {
        error = errno;
        step = "cannot flush " + given_;
    }
    if (::close(fd_) != 0 && error == 0 && errno != EINTR) {
        error = errno;
        step = "cannot close " + given_;
    }
    fd_ = -1;
    if (error == 0 && ::rename(temporary_.c_str(), path_.c_str()) != 0) {
        error = errno;
        step = "cannot replace " + given_;
    }
    if (error != 0) {
        Abandon();
        return Failure(step, error);
    }
    ForgetTemporary(temporary_);
    temporary_.clear();
    // Make the rename itself durable; a folder that cannot be synced is no failure of the write.
    int folder = ::open(FolderOf(path_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        (void)::fsync(folder);
        ::close(folder);
    }
    return {};
}

WriteStatus WriteFileAtomically(const std::string& given, std::string_view bytes) {
    AtomicFileStream stream(given);
    return stream.Commit(bytes);
}

} // namespace quorvex
