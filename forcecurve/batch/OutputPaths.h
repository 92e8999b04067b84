// Where the batch run writes: the folders it makes, the paths it names absolutely, and the
// checks of its output files before the first curve is read.
#pragma once

#include "batch/Options.h"

#include <string>
#include <sys/types.h>
#include <vector>

namespace quorvex::batch {

// Creates the folder and any missing parents, as "mkdir -p" does; returns why it cannot be
// made, empty when the folder is there.
std::string CreateFolder(const std::string& path);

std::string WorkingDirectory();
std::string MakeAbsolute(const std::string& path, const std::string& cwd);
std::string BaseName(const std::string& path);

// A file as the file system knows it, whatever path names it.
struct FileIdentity {
    dev_t Device;
    ino_t Inode;
    bool operator<(const FileIdentity& other) const {
        return Device != other.Device ? Device < other.Device : Inode < other.Inode;
    }
};

// False when there is no such file.
bool Identify(const std::string& path, FileIdentity& identity);

// Every output path of the run is checked before the first curve is read, so a run that could
// not keep its results stops at once: the log (never a curve file), the results table (never a
// curve file or the log), the --plot folder, and none of them, no export and no picture the
// calibration table. Returns one message per problem.
std::vector<std::string> OutputPathProblems(const Options& options, const std::string& logFile,
                                            const std::vector<std::string>& absolute,
                                            const std::string& cwd);

} // namespace quorvex::batch
