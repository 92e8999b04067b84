// Writing files whole: every write and the close are checked, and a replaced file is written to a
// temporary file beside it and renamed over it when complete.
#pragma once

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

// Creates a new, empty temporary file in the folder of path (O_EXCL, write only, close on exec)
// and returns its descriptor, or -1 with errno set. Its name is stored in temporary. The name is
// the target's with a tag, process id and count added; when that would be longer than the
// folder allows, a short hidden name in the same folder is used instead.
int CreateTemporaryBeside(const std::string& path, const char* tag, std::string& temporary);

// True when both names lead to one existing file (the same device and inode, through links).
bool SameFile(const std::string& a, const std::string& b);

} // namespace quorvex
