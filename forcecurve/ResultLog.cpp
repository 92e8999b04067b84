// The result log. A line is appended with one write(2) to a file opened with O_APPEND, so lines
// of several processes logging to one file never interleave; only the process that creates the
// file writes the header, and the file appears with its header and first line already in it.
#include "ResultLog.h"

#include "Fits.h"
#include "NumberFormat.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace quorvex {
namespace {

WriteStatus Failure(const std::string& what, int error) {
    return {false, what + ": " + std::strerror(error)};
}

// One write of the whole text; a partial write is reported, not completed, since completing it
// could put another process's line in the middle of this one.
WriteStatus WriteOnce(int fd, const std::string& text, const std::string& logFile) {
    for (;;) {
        ssize_t written = ::write(fd, text.data(), text.size());
        if (written < 0 && errno == EINTR) continue;
        int error = errno;
        if (written < 0) {
            ::close(fd);
            return Failure("cannot write to " + logFile, error);
        }
        if (static_cast<std::size_t>(written) != text.size()) {
            // A full disk or a file size limit took only part of the line. Cut the torn piece
            // off again, so that the log keeps whole lines and the next line does not run on
            // from it; unless someone has appended after it meanwhile, whose line would go too.
            const off_t end = ::lseek(fd, 0, SEEK_CUR);
            struct stat info {};
            if (end >= written && ::fstat(fd, &info) == 0 && info.st_size == end) {
                (void)::ftruncate(fd, end - written);
            }
            ::close(fd);
            return {false, "cannot write to " + logFile + ": only " + std::to_string(written) +
                               " of " + std::to_string(text.size()) + " bytes were written"};
        }
        break;
    }
    if (::close(fd) != 0 && errno != EINTR) return Failure("cannot close " + logFile, errno);
    return {};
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

std::string FormatLogLine(const ForceCurve& curve, const FitResult& result, float springConstant,
                          const std::string& curveFile) {
    const bool valid = curve.PointCount >= 1 && curve.PointCount <= MaxPoints;
    const float loading = valid ? LoadingForce(curve, result, springConstant) : 0.0f;
    std::string line;
    line += FormatG(result.FsDisplacement);
    line += ',';
    line += FormatG(result.FsForce);
    line += ',';
    line += FormatG(loading);
    line += ',';
    line += FormatG(springConstant);
    line += ',';
    // The name goes in unchanged, commas and all; only a line break in it would split the line.
    for (char c : curveFile) line += (c == '\r' || c == '\n') ? '?' : c;
    line += ',';
    line += std::to_string(curve.PointCount);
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
    // temporary file beside it, which is then linked in under the log's name. link(2) fails when
    // the name exists, so exactly one creator wins; the others append as usual.
    static std::atomic<unsigned> counter{0};
    const std::string unique =
        std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
    std::string temporary = logFile + ".new" + unique;
    fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno == ENAMETOOLONG) {
        // A log name near the longest allowed leaves no room for the suffix: a short name.
        temporary = InFolderOf(logFile, ".quorvex-log-" + unique + ".new");
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    }
    if (fd < 0) return Failure("cannot create " + logFile, errno);
    WriteStatus written = WriteOnce(fd, LogHeader() + line, logFile);
    if (!written.Ok) {
        ::unlink(temporary.c_str());
        return written;
    }
    const int linked = ::link(temporary.c_str(), logFile.c_str()) == 0 ? 0 : errno;
    ::unlink(temporary.c_str());
    if (linked == 0) return {};
    if (linked != EEXIST) {
        if (linked != EPERM && linked != ENOTSUP && linked != EOPNOTSUPP && linked != ENOSYS) {
            return Failure("cannot create " + logFile, linked);
        }
        // A file system without hard links: create it in place; only the creator writes the
        // header, in the same write as its line.
        fd = ::open(logFile.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) return WriteOnce(fd, LogHeader() + line, logFile);
        if (errno != EEXIST) return Failure("cannot create " + logFile, errno);
    }
    // Someone else created it in the meantime: append as usual.
    fd = ::open(logFile.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd >= 0) return WriteOnce(fd, line, logFile);
    return Failure("cannot open " + logFile, errno);
}

} // namespace quorvex
