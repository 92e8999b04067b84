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

// A file name in the folder of path ("." when path names none).
std::string InFolderOf(const std::string& path, const std::string& name);

// Replaces (or creates) path with exactly these bytes.
WriteStatus WriteFileAtomically(const std::string& path, std::string_view bytes);

} // namespace quorvex
