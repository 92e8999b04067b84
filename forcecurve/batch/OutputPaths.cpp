#include "batch/OutputPaths.h"

#include "output/CsvExport.h"
#include "output/FileWrite.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvex::batch {
namespace {

std::string ParentFolder(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Why a file the run writes cannot be written there, empty when nothing is in its way: a folder
// of that name, a folder that is missing or is no folder. With permission, also a file or
// folder the user may not write.
std::string OutputFileProblem(const std::string& path, bool permission) {
    const auto reason = [](const std::string& what) {
        return what + " (" + std::strerror(errno) + ")";
    };
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode)) return "is a folder, not a file";
        if (permission && ::access(path.c_str(), W_OK) != 0) return reason("cannot be written");
        return {};
    }
    if (errno != ENOENT) return reason("cannot be written");
    const std::string folder = ParentFolder(path);
    if (::stat(folder.c_str(), &info) != 0) return reason("cannot be created in " + folder);
    if (!S_ISDIR(info.st_mode)) return "cannot be created: " + folder + " is not a folder";
    if (permission && ::access(folder.c_str(), W_OK | X_OK) != 0)
        return reason("cannot be created in " + folder);
    return {};
}

// True when text is one or more decimal digits.
bool AllDigits(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// True when name is stem + end, or stem + "." + INDEX + end (the export of a curve of a file
// of several).
bool IsExportName(std::string_view name, const std::string& stem, std::string_view end) {
    if (!name.starts_with(stem) || !name.ends_with(end) || name.size() < stem.size() + end.size())
        return false;
    const std::string_view middle =
        name.substr(stem.size(), name.size() - stem.size() - end.size());
    return middle.empty() || (middle.front() == '.' && AllDigits(middle.substr(1)));
}

// True when name is one that --plot gives its pictures in that format: NAME-curve.EXT,
// NAME.INDEX-curve.EXT, NAME-edepth.EXT, NAME-histogram.EXT or NAME-map-KEY.EXT, whatever NAME.
bool IsPictureName(std::string_view name, const std::string& format) {
    const std::string extension = "." + format;
    if (!name.ends_with(extension)) return false;
    name.remove_suffix(extension.size());
    return name.ends_with("-curve") || name.ends_with("-edepth") || name.ends_with("-histogram") ||
           name.find("-map-") != std::string_view::npos;
}

} // namespace

// Creates the folder and any missing parents, as "mkdir -p" does; returns why it cannot be
// made, empty when the folder is there.
std::string CreateFolder(const std::string& path) {
    const std::string notAFolder = "not a folder";
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0) return S_ISDIR(info.st_mode) ? "" : notAFolder;
    for (std::size_t end = path.find('/', 1);; end = path.find('/', end + 1)) {
        const std::string part = path.substr(0, end);
        if (::mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) {
            return std::string("cannot create the folder (") + std::strerror(errno) + ")";
        }
        if (end == std::string::npos) break;
    }
    if (::stat(path.c_str(), &info) != 0) {
        return std::string("cannot create the folder (") + std::strerror(errno) + ")";
    }
    return S_ISDIR(info.st_mode) ? "" : notAFolder;
}

std::string WorkingDirectory() {
    std::vector<char> buffer(256);
    while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
        if (errno != ERANGE) return {};
        buffer.resize(buffer.size() * 2);
    }
    return buffer.data();
}

std::string MakeAbsolute(const std::string& path, const std::string& cwd) {
    if (path.empty() || path[0] == '/' || cwd.empty()) return path;
    return cwd.back() == '/' ? cwd + path : cwd + "/" + path;
}

std::string BaseName(const std::string& path) {
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool Identify(const std::string& path, FileIdentity& identity) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return false;
    identity = {info.st_dev, info.st_ino};
    return true;
}

// Every output path of the run is checked before the first curve is read, so a run that could
// not keep its results stops at once: the log (never a curve file), the results table (never a
// curve file or the log), the --plot folder, and none of them, no export and no picture the
// calibration table. Returns one message per problem.
std::vector<std::string> OutputPathProblems(const Options& options, const std::string& logFile,
                                            const std::vector<std::string>& absolute,
                                            const std::string& cwd) {
    std::vector<std::string> problems;
    const auto isInput = [&](const std::string& path) {
        const std::string full = MakeAbsolute(path, cwd);
        for (std::size_t i = 0; i < absolute.size(); ++i) {
            if (absolute[i] == full || SameFile(options.Files[i], path)) return true;
        }
        return false;
    };
    // The calibration table was read before this check, so it exists: by name or the same file.
    const std::string& calibration = options.CalibrationFile;
    const auto isCalibration = [&](const std::string& path) {
        return !calibration.empty() && (MakeAbsolute(path, cwd) == MakeAbsolute(calibration, cwd) ||
                                        SameFile(path, calibration));
    };
    const std::string isTheTable = " is the calibration table of this run";
    // A curve file the run does not read is no output either: a table would replace it, a log
    // append to it.
    const auto isOtherCurveFile = [](const std::string& path) {
        struct stat info {};
        return ::stat(path.c_str(), &info) == 0 && IsCurveFile(path);
    };
    const std::string isACurveFile = " is a curve file";
    const std::string logLabel = (options.HaveLog ? "--log " : "the log ") + logFile;
    if (isInput(logFile)) {
        problems.push_back(logLabel + ": not logged: " + logFile + " is a curve file of this run");
    } else if (isCalibration(logFile)) {
        problems.push_back(logLabel + ": not logged: " + logFile + isTheTable);
    } else if (isOtherCurveFile(logFile)) {
        problems.push_back(logLabel + ": not logged: " + logFile + isACurveFile);
    } else if (std::string why = OutputFileProblem(logFile, false); !why.empty()) {
        problems.push_back(logLabel + ": " + why);
    }
    if (const std::string& table = options.TableFile; !table.empty()) {
        if (isInput(table) || MakeAbsolute(table, cwd) == MakeAbsolute(logFile, cwd) ||
            SameFile(table, logFile)) {
            problems.push_back("--table " + table + ": not exported: " + table +
                               " is a curve file or the log of this run");
        } else if (isCalibration(table)) {
            problems.push_back("--table " + table + ": not exported: " + table + isTheTable);
        } else if (isOtherCurveFile(table)) {
            problems.push_back("--table " + table + ": not exported: " + table + isACurveFile);
        } else if (std::string why = OutputFileProblem(table, true); !why.empty()) {
            problems.push_back("--table " + table + ": " + why);
        }
    }
    if (const std::string* plots = options.OutputFolder("--plot");
        plots != nullptr && ::access(plots->c_str(), W_OK | X_OK) != 0) {
        problems.push_back("--plot " + *plots + ": cannot write into the folder (" +
                           std::strerror(errno) + ")");
    }
    if (calibration.empty()) return problems;
    // An export or a picture whose name the calibration table has, in the folder it lies in:
    // the table's name (as given, and that of the file a link leads to) is matched against the
    // names the run may write (the curve counts of the files are not known yet, so any index
    // counts).
    std::vector<std::string> tableNames = {BaseName(calibration)};
    if (char* real = ::realpath(calibration.c_str(), nullptr); real != nullptr) {
        if (BaseName(real) != tableNames[0]) tableNames.push_back(BaseName(real));
        std::free(real);
    }
    // The table's path in the folder under a name that names(NAME) accepts; empty for none.
    const auto inFolder = [&](const std::string& folder, const auto& names) {
        for (const std::string& name : tableNames) {
            const std::string path =
                folder + (!folder.empty() && folder.back() == '/' ? "" : "/") + name;
            if (names(name) && isCalibration(path)) return path;
        }
        return std::string();
    };
    const struct {
        const char* Option;
        const char* End;
    } exports[] = {
        {"--export-csv", ".csv"}, {"--export-tab", ".tab"}, {"--export-edepth", ".edepth.csv"}};
    for (const auto& entry : exports) {
        const char* option = entry.Option;
        const char* end = entry.End;
        const std::string* folder = options.OutputFolder(option);
        if (folder == nullptr) continue;
        for (const std::string& file : options.Files) {
            const std::string base = BaseName(file);
            const std::string stem =
                std::string_view(end) == ".csv" ? ApplyExtensionRule(base, "") : base;
            const std::string path = inFolder(
                *folder, [&](const std::string& name) { return IsExportName(name, stem, end); });
            if (path.empty()) continue;
            problems.push_back(std::string(option) + ' ' + *folder + ": not exported: " + path +
                               isTheTable + " (an export of " + file + " is named so)");
            break;
        }
    }
    if (const std::string* plots = options.OutputFolder("--plot"); plots != nullptr) {
        const std::string path = inFolder(*plots, [&](const std::string& name) {
            return IsPictureName(name, options.PlotFormat);
        });
        if (!path.empty())
            problems.push_back("--plot " + *plots + ": not drawn: " + path + isTheTable +
                               " (a picture may be named so)");
    }
    return problems;
}

} // namespace quorvex::batch
