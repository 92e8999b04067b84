// The result log. A line is appended with one write(2) to a file opened with O_APPEND, so lines
// of several processes logging to one file never interleave; only the process that creates the
// file writes the header, and the file appears with its header and first line already in it.
#include "output/ResultLog.h"

#include "curve/Measurements.h"
#include "curve/NumberFormat.h"

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace quorvex {
namespace {

WriteStatus Failure(const std::string& what, int error) {
    return {false, what + ": " + std::strerror(error)};
}

// One write of the whole text; a partial write is reported, not completed, since completing it
// could put another process's line in the middle of this one. Every quorvex process holds an
// exclusive lock on the log while it appends, so a torn piece (a full disk, a file size limit)
// can be cut off again before anyone else appends: the log keeps whole lines and the next line
// does not run on from the fragment.
//
// The lock is waited for a few seconds at most: the wait blocks the window, and a process that
// keeps the log locked must not freeze Log and Log+Open. Then the log is reported busy and
// nothing is written.
//
// keepOpen: on success the descriptor stays open (its lock released) for the next line; on
// failure it is closed all the same.
WriteStatus WriteOnce(int fd, const std::string& text, const std::string& logFile,
                      bool keepOpen = false) {
    constexpr auto LockWait = std::chrono::seconds(3);
    const auto deadline = std::chrono::steady_clock::now() + LockWait;
    int locked;
    for (;;) {
        locked = ::flock(fd, LOCK_EX | LOCK_NB);
        if (locked == 0 || (errno != EWOULDBLOCK && errno != EINTR)) break;
        if (errno == EWOULDBLOCK && std::chrono::steady_clock::now() >= deadline) {
            ::close(fd);
            return {false, "the log file is busy: another process has held its lock for " +
                               std::to_string(LockWait.count()) + " seconds"};
        }
        if (errno == EWOULDBLOCK) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    for (;;) {
        ssize_t written = ::write(fd, text.data(), text.size());
        if (written < 0 && errno == EINTR) continue;
        int error = errno;
        if (written < 0) {
            ::close(fd);
            return Failure("cannot write to " + logFile, error);
        }
        if (static_cast<std::size_t>(written) != text.size()) {
            // Only when the lock is held and the torn piece is still the end of the file: a
            // writer that does not take the lock may have appended after it.
            const off_t end = ::lseek(fd, 0, SEEK_CUR);
            struct stat info {};
            if (locked == 0 && written > 0 && end >= written && ::fstat(fd, &info) == 0 &&
                info.st_size == end) {
                (void)::ftruncate(fd, end - written);
            }
            ::close(fd);
            return {false, "cannot write to " + logFile + ": only " + std::to_string(written) +
                               " of " + std::to_string(text.size()) + " bytes were written"};
        }
        break;
    }
    if (keepOpen) {
        if (locked == 0) (void)::flock(fd, LOCK_UN);
        return {};
    }
    if (::close(fd) != 0 && errno != EINTR) return Failure("cannot close " + logFile, errno);
    return {};
}

// The name a new log is created under: the log's own name, or, when that is a symbolic link
// whose target does not exist yet, the end of the chain of links, so the file appears where the
// link points and the link stays. A link that cannot be read is left to the creation to report.
std::string CreationName(const std::string& logFile) {
    std::string name = logFile;
    for (int hop = 0; hop < 40; ++hop) {
        struct stat info {};
        if (::lstat(name.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return name;
        std::vector<char> target(static_cast<std::size_t>(info.st_size > 0 ? info.st_size : 255) +
                                 1);
        const ssize_t length = ::readlink(name.c_str(), target.data(), target.size());
        if (length < 0 || static_cast<std::size_t>(length) >= target.size()) return name;
        std::string next(target.data(), static_cast<std::size_t>(length));
        if (next.empty()) return name;
        if (next.front() != '/') {
            const std::size_t slash = name.rfind('/');
            if (slash != std::string::npos) next = name.substr(0, slash + 1) + next;
        }
        name = next;
    }
    return name;
}

} // namespace

std::string DefaultLogFileName() {
    std::vector<char> buffer(256);
    for (;;) {
        if (::getcwd(buffer.data(), buffer.size()) != nullptr) break;
        if (errno != ERANGE) return "afmlog.txt"; // no working directory: a name relative to it
        buffer.resize(buffer.size() * 2);
    }
    std::string directory(buffer.data());
    if (directory.empty() || directory.back() != '/') directory += '/';
    return directory + "afmlog.txt";
}

std::string LogHeader() {
    return "Quorvex log file\r\n"
           "S (\xC5),F ad(nN),F indent(nN),k(N/m),file,n points\r\n";
}

double LoggedLoadingForce(const ForceCurve& curve, const FitResult& result, float springConstant) {
    return LoadingForceOf(curve, result, springConstant);
}

std::string FormatLogLine(const fits::FinishedResult& finished, const std::string& curveFile) {
    const FitResult& result = finished.Fit;
    const double loading = finished.LoggedLoadingForce;
    // A zero result is written "0", never "-0".
    const auto result_ = [](double value) { return FormatG(value == 0 ? 0.0 : value); };
    std::string line;
    line += result_(result.FsDisplacement);
    line += ',';
    line += result_(result.FsForce);
    line += ',';
    line += result_(loading);
    line += ',';
    line += FormatG(finished.SpringConstant);
    line += ',';
    // The name goes in unchanged, commas and all; only a line break in it would split the line.
    for (char c : curveFile) line += (c == '\r' || c == '\n') ? '?' : c;
    line += ',';
    line += std::to_string(finished.PointCount);
    line += "\r\n";
    return line;
}

WriteStatus AppendLogLine(const std::string& logFile, const std::string& line) {
    if (logFile.empty()) return {false, "no log file name"};
    int fd = ::open(logFile.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd >= 0) return WriteOnce(fd, line, logFile);
    if (errno != ENOENT) return Failure("cannot open " + logFile, errno);

    // The log does not exist yet. It must never be seen without its header, or another process
    // could append its line before the header: the header and the first line are written to a
    // temporary file beside it, which is then put in place under the log's name by a call that
    // fails when the name exists (link, or a rename that does not replace), so exactly one
    // creator wins; the others append as usual.
    const std::string place = CreationName(logFile);
    std::string temporary;
    fd = CreateTemporaryBeside(place, ".new", temporary);
    if (fd < 0) return Failure("cannot create " + logFile, errno);
    // Once this returns, the temporary file has been renamed or removed.
    struct Forget {
        const std::string& Temporary;
        ~Forget() { ForgetTemporary(Temporary); }
    } forget{temporary};
    WriteStatus written = WriteOnce(fd, LogHeader() + line, temporary);
    if (!written.Ok) {
        ::unlink(temporary.c_str());
        return written;
    }
    int placed = ::link(temporary.c_str(), place.c_str()) == 0 ? 0 : errno;
    if (placed == EPERM || placed == ENOTSUP || placed == EOPNOTSUPP || placed == ENOSYS) {
        // A file system without hard links.
        placed =
            ::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, place.c_str(), RENAME_NOREPLACE) == 0
                ? 0
                : errno;
        if (placed == 0) return {};
        if (placed == EINVAL || placed == ENOSYS || placed == ENOTSUP || placed == EOPNOTSUPP) {
            // Not even that: create it in place. Only the creator writes the header, in the same
            // write as its line; an appender that opens the file between this open and that
            // write would put its line first, which such a file system leaves no way to prevent.
            ::unlink(temporary.c_str());
            fd = ::open(place.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd >= 0) return WriteOnce(fd, LogHeader() + line, logFile);
            placed = errno;
        }
    }
    ::unlink(temporary.c_str());
    if (placed == 0) return {};
    if (placed != EEXIST) return Failure("cannot create " + logFile, placed);
    // Someone else created it in the meantime: append as usual.
    fd = ::open(logFile.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd >= 0) return WriteOnce(fd, line, logFile);
    return Failure("cannot open " + logFile, errno);
}

LogAppender::~LogAppender() {
    if (fd_ >= 0) ::close(fd_);
}

WriteStatus LogAppender::Append(const std::string& line) {
    if (fd_ >= 0) {
        WriteStatus written = WriteOnce(fd_, line, file_, true);
        if (!written.Ok) fd_ = -1; // closed: the next line opens the log again
        return written;
    }
    WriteStatus written = AppendLogLine(file_, line);
    if (written.Ok) fd_ = ::open(file_.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    return written;
}

} // namespace quorvex
