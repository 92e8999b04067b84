// Writing files whole: every write and the close are checked, and a replaced file is written to a
// temporary file beside it and renamed over it when complete.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quorvex {

struct WriteStatus {
    bool Ok = true;
    std::string Error; // the reason, for a message naming the file
};

// Replaces (or creates) path with exactly these bytes. A symbolic link is written through: the
// file it points to is replaced and the link is kept.
WriteStatus WriteFileAtomically(const std::string& path, std::string_view bytes);

// A file replaced as WriteFileAtomically replaces it, its bytes given piece by piece: from the
// start they go to the temporary file beside it (gathered into pieces of 64 KiB), so Commit
// leaves only the last piece, the flush and the rename. A target written in place (not a lone
// regular file) keeps its bytes until Commit. A failure (the temporary file not created, a
// write failed) is told by Commit, in WriteFileAtomically's words; destroyed without a Commit,
// the temporary file is removed.
class AtomicFileStream {
  public:
    explicit AtomicFileStream(const std::string& path);
    ~AtomicFileStream();
    AtomicFileStream(const AtomicFileStream&) = delete;
    AtomicFileStream& operator=(const AtomicFileStream&) = delete;

    void Append(std::string_view bytes);
    // Writes the bytes appended and last, then puts the file in place; once only.
    WriteStatus Commit(std::string_view last = {});

  private:
    static constexpr std::size_t PieceBytes = 64 * 1024;
    void Drain();
    void Abandon();

    std::string given_, path_, temporary_, pending_;
    int fd_ = -1;
    int error_ = 0;       // of a write to the temporary file
    WriteStatus failure_; // before any write: no name, not writable, no temporary file
    bool inPlace_ = false;
};

// Creates a new, empty temporary file in the folder of path (O_EXCL, write only, close on exec)
// and returns its descriptor, or -1 with errno set. Its name is stored in temporary. The name is
// the target's with a tag, the host's name, the process id and a count added
// (NAME.tab.tmp_HOST_PID-N); when that would be longer than the folder allows, a short hidden
// name in the same folder is used instead (.quorvex.tmp_HOST_PID-N).
//
// While it exists, the temporary file is registered: SIGINT, SIGTERM and SIGHUP (where they
// have their default action) remove every registered temporary file before the process ends
// by the signal. Call ForgetTemporary once it has been renamed or removed. The first temporary
// file made in a folder also removes the temporary files left there by processes of this host
// that are gone (killed outright); those of other hosts and of live processes are kept.
int CreateTemporaryBeside(const std::string& path, const char* tag, std::string& temporary);
void ForgetTemporary(const std::string& temporary);
// Installs the handlers that remove the registered temporary files (once; the first
// CreateTemporaryBeside does it too), so that a handler installed later can fall back on them.
void InstallTemporaryCleanup();

// True when both names lead to one existing file (the same device and inode, through links).
bool SameFile(const std::string& a, const std::string& b);

} // namespace quorvex
