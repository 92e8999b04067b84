// The batch mode: every file of the command line is read, ranged and fitted as File > Open does,
// and its result line appended to the log exactly as the Log button writes it. Curves are fitted
// by a pool of workers; the main thread commits the results in the order of the files, so the
// log, the exports and the messages come out the same whatever the number of workers.
#include "Batch.h"

#include "CsvExport.h"
#include "CurveReader.h"
#include "Fits.h"
#include "NumberFormat.h"
#include "ResultLog.h"

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <iostream>
#include <map>
#include <mutex>
#include <set>
#include <string_view>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <utility>

namespace quorvex {
namespace {

constexpr const char* Program = "quorvex";
constexpr int MaxJobs = 1024;

const char* const UsageText =
    "Usage: quorvex --batch [--method gradient|simplex] [--spring K] [--log LOGFILE]\n"
    "                       [--export-csv DIR] [--jobs N] FILE...\n"
    "       quorvex --help | --version\n"
    "       quorvex [FILE]          (the windows)\n"
    "\n"
    "The batch mode analyses force curves without any window or display. Each FILE is read\n"
    "as File > Open reads it (a binary file when its first byte is 0xBA, otherwise a text\n"
    "file), its retreat trace is fitted, and one result line is appended to the log file,\n"
    "exactly as the Log button writes it, in the order of the files.\n"
    "\n"
    "Options:\n"
    "  --method gradient|simplex  the fit to run (default: gradient)\n"
    "  --spring K                 the cantilever spring constant in N/m, a non-zero number\n"
    "                             (default: 0.06)\n"
    "  --log LOGFILE              the log file (default: afmlog.txt in the working\n"
    "                             directory); created with its two header lines when missing\n"
    "  --export-csv DIR           also write each curve's CSV export to DIR, named after the\n"
    "                             curve file with the extension .csv; DIR and its parents are\n"
    "                             created when missing\n"
    "  --jobs N                   fit up to N curves at a time (default: one per core); the\n"
    "                             log is the same for every N\n"
    "  --help                     show this text and exit\n"
    "  --version                  show the program's version and exit\n"
    "  --                         every argument after it is a FILE\n"
    "\n"
    "A file that cannot be read is named on standard error with the reason and left out of\n"
    "the log; the run goes on. A fit that fails is reported as \"Incorrect fit.\" and logged\n"
    "all the same. The file field of the log is the file's absolute path.\n"
    "\n"
    "Exit status: 0 when every file was read and every line and export was written, 1 when a\n"
    "file could not be read, a write failed or an output folder cannot be created, 2 for a\n"
    "usage error (an unknown option among them, in the windows' command line too).\n";

enum class Method { Gradient, Simplex };

// What an option takes after it (as the next argument or after "=").
enum class Takes {
    Nothing,
    Value,
    OutputFolder, // a folder the run writes into: created, with its parents, before any curve
};

struct OptionInfo {
    std::string_view Name;
    Takes Argument;
    bool BatchOnly; // an option of the batch mode alone, not of the windows
};

// Every option of the command line. An option that names an output folder needs nothing more
// here than its line: the folder is checked, created and handed to the run with the others.
constexpr OptionInfo KnownOptions[] = {
    {"--batch", Takes::Nothing, false},
    {"--help", Takes::Nothing, false},
    {"-h", Takes::Nothing, false},
    {"--version", Takes::Nothing, false},
    {"--method", Takes::Value, true},
    {"--spring", Takes::Value, true},
    {"--log", Takes::Value, true},
    {"--jobs", Takes::Value, true},
    {"--export-csv", Takes::OutputFolder, true},
};

const OptionInfo* FindOption(std::string_view name) {
    for (const OptionInfo& option : KnownOptions) {
        if (option.Name == name) return &option;
    }
    return nullptr;
}

// An argument that is an option rather than a file: "-" alone names standard input's file.
bool LooksLikeOption(const std::string& arg) {
    return arg.size() > 1 && arg[0] == '-';
}

// An option's name: the argument up to "=", if any.
std::string_view OptionName(const std::string& arg) {
    return std::string_view(arg).substr(0, arg.find('='));
}

struct Options {
    bool Help = false;
    bool Version = false;
    Method FitMethod = Method::Gradient;
    float Spring = DefaultSpringConstant;
    std::string LogFile;
    bool HaveLog = false;
    // The output folders, as option and folder, in the order of the command line; an option
    // given twice keeps its last folder.
    std::vector<std::pair<std::string, std::string>> OutputFolders;
    int Jobs = 0;
    std::vector<std::string> Files;

    const std::string* OutputFolder(std::string_view option) const {
        for (const auto& [name, folder] : OutputFolders) {
            if (name == option) return &folder;
        }
        return nullptr;
    }
};

// Takes an option's value into the options; returns a usage error's text, empty when sound.
std::string TakeValue(const OptionInfo& option, const std::string& value, Options& options) {
    const std::string name(option.Name);
    if (option.Argument == Takes::OutputFolder) {
        if (value.empty()) return name + ": the folder name is empty";
        for (auto& [given, folder] : options.OutputFolders) {
            if (given == name) {
                folder = value;
                return {};
            }
        }
        options.OutputFolders.emplace_back(name, value);
        return {};
    }
    if (name == "--method") {
        if (value == "gradient")
            options.FitMethod = Method::Gradient;
        else if (value == "simplex")
            options.FitMethod = Method::Simplex;
        else
            return "--method: \"" + value + "\" is neither gradient nor simplex";
    } else if (name == "--spring") {
        double parsed = 0;
        std::size_t used = ParseNumberPrefix(value, parsed);
        float spring = RoundToSingle(parsed);
        if (value.empty() || used != value.size() || spring == 0 || !std::isfinite(spring)) {
            return "--spring: \"" + value + "\" is not a non-zero number";
        }
        options.Spring = spring;
    } else if (name == "--log") {
        if (value.empty()) return "--log: the log file name is empty";
        options.LogFile = value;
        options.HaveLog = true;
    } else if (name == "--jobs") {
        int jobs = 0;
        auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), jobs);
        if (ec != std::errc() || end != value.data() + value.size() || jobs < 1 || jobs > MaxJobs) {
            return "--jobs: \"" + value + "\" is not a whole number from 1 to " +
                   std::to_string(MaxJobs);
        }
        options.Jobs = jobs;
    }
    return {};
}

// Parses the arguments; returns a usage error's text, empty when they are sound.
std::string ParseArguments(const std::vector<std::string>& args, Options& options) {
    bool filesOnly = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (filesOnly || !LooksLikeOption(arg)) {
            options.Files.push_back(arg);
            continue;
        }
        if (arg == "--") {
            filesOnly = true;
            continue;
        }
        const std::string_view name = OptionName(arg);
        const OptionInfo* option = FindOption(name);
        if (option == nullptr) return "unknown option " + arg;
        const bool hasValue = name.size() < arg.size();
        if (option->Argument == Takes::Nothing) {
            if (hasValue) return std::string(name) + " takes no value";
            if (name == "--help" || name == "-h") options.Help = true;
            if (name == "--version") options.Version = true;
            continue;
        }
        std::string value;
        if (hasValue) {
            value = arg.substr(name.size() + 1);
        } else {
            if (i + 1 >= args.size()) return std::string(name) + " needs a value";
            value = args[++i];
        }
        if (std::string problem = TakeValue(*option, value, options); !problem.empty()) {
            return problem;
        }
    }
    if (!options.Help && !options.Version && options.Files.empty()) return "no curve file given";
    return {};
}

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

// What the workers hand to the commit point for one file.
struct Outcome {
    bool Read = false;
    bool FitFailed = false;
    std::string Problem; // why the file could not be read
    std::string LogLine;
    std::string Csv;
};

// The progress line on a terminal: shown once a run has taken a moment, updated now and then.
class Progress {
  public:
    Progress(std::ostream& err, bool enabled, std::size_t total)
        : err_(err), enabled_(enabled), total_(total), start_(Clock::now()), last_(start_) {}
    void Update(std::size_t done) {
        if (!enabled_) return;
        auto now = Clock::now();
        if (now - start_ < std::chrono::milliseconds(500) ||
            (shown_ && now - last_ < std::chrono::milliseconds(200))) {
            return;
        }
        last_ = now;
        std::string text = std::string(Program) + ": " + std::to_string(done) + " of " +
                           std::to_string(total_) + " curves";
        err_ << '\r' << text << std::flush;
        width_ = text.size();
        shown_ = true;
    }
    void Clear() {
        if (!shown_) return;
        err_ << '\r' << std::string(width_, ' ') << '\r' << std::flush;
        shown_ = false;
    }

  private:
    using Clock = std::chrono::steady_clock;
    std::ostream& err_;
    bool enabled_;
    std::size_t total_;
    Clock::time_point start_, last_;
    bool shown_ = false;
    std::size_t width_ = 0;
};

struct FileIdentity {
    dev_t Device;
    ino_t Inode;
    bool operator<(const FileIdentity& other) const {
        return Device != other.Device ? Device < other.Device : Inode < other.Inode;
    }
};

bool Identify(const std::string& path, FileIdentity& identity) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return false;
    identity = {info.st_dev, info.st_ino};
    return true;
}

} // namespace

bool IsBatchInvocation(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--") break;
        if (arg == "--batch" || arg == "--help" || arg == "-h" || arg == "--version") return true;
    }
    return false;
}

WindowArguments ParseWindowArguments(const std::vector<std::string>& args) {
    WindowArguments result;
    bool filesOnly = false;
    for (const std::string& arg : args) {
        if (filesOnly || !arg.starts_with("--")) {
            result.Files.push_back(arg);
        } else if (arg == "--") {
            filesOnly = true;
        } else if (const OptionInfo* option = FindOption(OptionName(arg));
                   option != nullptr && option->BatchOnly) {
            result.Problem = std::string(option->Name) +
                             " is an option of the batch mode (quorvex --batch ... FILE...)";
            return result;
        } else if (option != nullptr) {
            // --help and --version alone never come here: they need no window.
            result.Problem = std::string(option->Name) + " takes no value";
            return result;
        } else {
            result.Problem = "unknown option " + arg;
            return result;
        }
    }
    return result;
}

int ReportUsageError(std::ostream& err, const std::string& problem) {
    err << Program << ": " << problem << "\nTry '" << Program << " --help'.\n";
    return 2;
}

int RunBatch(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
             bool showProgress) {
    Options options;
    if (std::string problem = ParseArguments(args, options); !problem.empty()) {
        return ReportUsageError(err, problem);
    }
    if (options.Help) {
        out << UsageText;
        return 0;
    }
    if (options.Version) {
        out << Program << ' ' << QUORVEX_VERSION << '\n';
        return 0;
    }

    // Every output folder is made before any curve is read; one that cannot be is told once.
    bool foldersMade = true;
    for (const auto& [option, folder] : options.OutputFolders) {
        if (std::string why = CreateFolder(folder); !why.empty()) {
            err << Program << ": " << option << ' ' << folder << ": " << why << '\n';
            foldersMade = false;
        }
    }
    if (!foldersMade) return 1;
    const std::string* csvFolder = options.OutputFolder("--export-csv");
    const bool exportCsv = csvFolder != nullptr;

    const std::string cwd = WorkingDirectory();
    const std::string logFile = options.HaveLog ? options.LogFile : DefaultLogFileName();
    const std::size_t n = options.Files.size();
    std::vector<std::string> absolute(n);
    for (std::size_t i = 0; i < n; ++i) absolute[i] = MakeAbsolute(options.Files[i], cwd);

    int status = 0;

    // Export targets, checked before any work: an export must never overwrite a curve of the run,
    // the log, or the export of another curve of the run.
    std::vector<std::string> targets(n);
    std::vector<std::string> refusals(n);
    if (exportCsv) {
        std::set<FileIdentity> protectedFiles;
        std::set<std::string> protectedNames;
        FileIdentity identity{};
        for (std::size_t i = 0; i < n; ++i) {
            if (Identify(options.Files[i], identity)) protectedFiles.insert(identity);
            protectedNames.insert(absolute[i]);
        }
        if (Identify(logFile, identity)) protectedFiles.insert(identity);
        protectedNames.insert(MakeAbsolute(logFile, cwd));
        std::string folder = *csvFolder;
        if (folder.back() != '/') folder += '/';
        std::map<std::string, std::string> owner; // export target -> the curve it belongs to
        for (std::size_t i = 0; i < n; ++i) {
            targets[i] = folder + ApplyExtensionRule(BaseName(options.Files[i]), ".csv");
            const std::string target = MakeAbsolute(targets[i], cwd);
            auto [it, inserted] = owner.emplace(target, absolute[i]);
            if (protectedNames.count(target) != 0 ||
                (Identify(targets[i], identity) && protectedFiles.count(identity) != 0)) {
                refusals[i] =
                    "not exported: " + targets[i] + " is a curve file or the log of this run";
            } else if (!inserted && it->second != absolute[i]) {
                // The same curve listed twice writes the same export twice; nothing is lost.
                refusals[i] =
                    "not exported: " + targets[i] + " is the export of another file of this run";
            }
        }
    }

    auto work = [&](std::size_t i) {
        Outcome outcome;
        ForceCurve curve;
        ReadReport report = ReadCurveFile(options.Files[i], curve);
        if (report.Outcome != ReadOutcome::Read) {
            outcome.Problem = (report.Outcome == ReadOutcome::OpenError ? "File open error ("
                                                                        : "Cannot read file (") +
                              report.Reason + ")";
            return outcome;
        }
        outcome.Read = true;
        RangeCurve(curve);
        curve.Loaded = true;
        FitResult result;
        outcome.FitFailed = options.FitMethod == Method::Simplex
                                ? SimplexFit(curve, options.Spring, result)
                                : GradientFit(curve, options.Spring, result);
        outcome.LogLine = FormatLogLine(curve, result, options.Spring, absolute[i]);
        if (exportCsv && refusals[i].empty()) {
            outcome.Csv = FormatCsvExport(curve, result, options.Spring, absolute[i]);
        }
        return outcome;
    };

    Progress progress(err, showProgress, n);
    auto commit = [&](std::size_t i, Outcome& outcome) {
        const std::string& name = options.Files[i];
        auto say = [&](const std::string& text) {
            progress.Clear();
            err << Program << ": " << name << ": " << text << '\n';
        };
        if (!outcome.Read) {
            say(outcome.Problem);
            status = 1;
        } else {
            if (outcome.FitFailed) say("Incorrect fit.");
            WriteStatus logged = AppendLogLine(logFile, outcome.LogLine);
            if (!logged.Ok) {
                say("the result was not logged: " + logged.Error);
                status = 1;
            }
            if (exportCsv) {
                if (!refusals[i].empty()) {
                    say(refusals[i]);
                    status = 1;
                } else {
                    WriteStatus written = WriteFileAtomically(targets[i], outcome.Csv);
                    if (!written.Ok) {
                        say("the export was not written: " + written.Error);
                        status = 1;
                    }
                }
            }
        }
        progress.Update(i + 1);
    };

    unsigned cores = std::thread::hardware_concurrency();
    std::size_t workers =
        options.Jobs > 0 ? static_cast<std::size_t>(options.Jobs) : (cores > 0 ? cores : 1u);
    if (workers > n) workers = n;

    auto runInOrder = [&] {
        for (std::size_t i = 0; i < n; ++i) {
            Outcome outcome = work(i);
            commit(i, outcome);
        }
    };
    if (workers <= 1) {
        runInOrder();
    } else {
        // Workers claim files in order, at most `window` ahead of the commit point, and leave
        // their outcome in the file's slot; this thread commits the slots in order.
        const std::size_t window = 4 * workers;
        struct Slot {
            bool Ready = false;
            Outcome Result;
        };
        std::vector<Slot> slots(window);
        std::mutex mutex;
        std::condition_variable workAvailable, outcomeReady;
        std::size_t next = 0, committed = 0;
        auto worker = [&] {
            for (;;) {
                std::unique_lock lock(mutex);
                workAvailable.wait(lock, [&] { return next >= n || next < committed + window; });
                if (next >= n) return;
                std::size_t i = next++;
                lock.unlock();
                Outcome outcome = work(i);
                lock.lock();
                slots[i % window].Result = std::move(outcome);
                slots[i % window].Ready = true;
                outcomeReady.notify_one();
            }
        };
        std::vector<std::thread> pool;
        for (std::size_t w = 0; w < workers; ++w) {
            try {
                pool.emplace_back(worker);
            } catch (const std::system_error&) {
                break; // the system gives no more threads: the run goes on with those it gave
            }
        }
        if (pool.empty()) runInOrder();
        while (!pool.empty() && committed < n) {
            Outcome outcome;
            {
                std::unique_lock lock(mutex);
                Slot& slot = slots[committed % window];
                outcomeReady.wait(lock, [&] { return slot.Ready; });
                outcome = std::move(slot.Result);
                slot.Result = Outcome{};
                slot.Ready = false;
            }
            commit(committed, outcome);
            {
                std::lock_guard lock(mutex);
                ++committed;
            }
            workAvailable.notify_all();
        }
        for (auto& thread : pool) thread.join();
    }
    progress.Clear();
    return status;
}

int BatchMain(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    return RunBatch(args, std::cout, std::cerr, ::isatty(2) == 1);
}

} // namespace quorvex
