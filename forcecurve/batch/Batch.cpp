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
#include "batch/CurveAnalysis.h"
#include "curve/PhysicalUnits.h"
#include "fits/Indentation.h"
#include "fits/Methods.h"
#include "fits/Quality.h"
#include "formats/CurveFile.h"
#include "output/ResultsRows.h"
#include "output/ResultsTable.h"
#include "output/TabExport.h"

#include <algorithm>
#include <deque>
#include <memory>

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

// The keys of --method, "gradient|simplex", from the method table.
std::string MethodKeys(const char* separator) {
    std::string keys;
    for (std::uint8_t m : ChoosableMethods()) {
        if (!keys.empty()) keys += separator;
        keys += Methods()[m].BatchKey;
    }
    return keys;
}

// The options of the indentation fit, from the model and estimator tables.
std::string IndentationHelp() {
    auto line = [](const std::string& option, const std::string& text) {
        std::string l = "  " + option;
        if (l.size() >= 29) l += "\n";
        l.resize(l.back() == '\n' ? l.size() + 29 : 29, ' ');
        return l + text + "\n";
    };
    const auto indent = std::string(29, ' ');
    std::string models;
    for (const numeric::IndentModel& m : numeric::IndentModels()) {
        // Wrapped at a space to stay within 100 columns.
        std::string text = indent + "  " + std::string(m.Key) + ": " + std::string(m.Formula);
        while (text.size() > 100) {
            const std::size_t cut = text.rfind(' ', 100);
            models += text.substr(0, cut) + "\n";
            text = indent + "      " + text.substr(cut + 1);
        }
        models += text + "\n";
    }
    std::string out =
        line("--indent MODEL", "also fit the approach with a contact model (Young's modulus E\n" +
                                   indent + "and the contact point; d the indentation) into the\n" +
                                   indent + "results table, E into --summary and, for a force\n" +
                                   indent + "map, NAME-map-e.png into --plot:\n" +
                                   models.substr(0, models.size() - 1));
    for (const numeric::IndentModel& m : numeric::IndentModels()) {
        for (const numeric::GeometryParameter& g : m.Geometry) {
            if (out.find("--" + std::string(g.Key)) != std::string::npos) continue;
            out += line("--" + std::string(g.Key) + " " + std::string(g.Unit == "m" ? "M" : "DEG"),
                        std::string(g.Name) + " in " + std::string(g.Unit) + " (default " +
                            FormatShortest(g.Default) + ")");
        }
    }
    const numeric::GeometryParameter& nu = numeric::PoissonParameter();
    out += line("--poisson NU",
                "the sample's Poisson ratio (default " + FormatShortest(nu.Default) + ")");
    std::string methods;
    for (const numeric::ContactMethodEntry& m : numeric::ContactMethods())
        methods += indent + "  " + std::string(m.Key) + "\n";
    out += line("--contact-method METHOD",
                "the contact-point estimate that anchors --indent-range\n" + indent + "(default " +
                    std::string(numeric::ContactMethods()[0].Key) + "), one of:\n" +
                    methods.substr(0, methods.size() - 1));
    out += line("--contact-weight M", "weight residuals by min(|x - contact point| / M, 1)\n" +
                                          indent + "(default 0: unweighted)");
    out += line("--indent-range A:B", "fit only the tip positions from A to B metres about\n" +
                                          indent + "the estimated contact point");
    out += line("--indent-segment S", "approach (default) or retract");
    return out;
}

std::string UsageText() {
    const std::string keys = MethodKeys("|");
    std::string method = "  --method " + keys;
    // The description starts in column 29; a longer list of keys puts it on the next line.
    if (method.size() >= 29) method += "\n";
    method.resize(method.back() == '\n' ? method.size() + 29 : 29, ' ');
    return "Usage: quorvex --batch [--method " + keys +
           "] [--spring K] [--sensitivity S]\n"
           "                       [--log LOGFILE] [--export-csv DIR] [--export-tab DIR]\n"
           "                       [--table FILE.csv] [--summary] [--plot DIR] [--jobs N]\n"
           "                       [--indent MODEL [--tip-radius M] [--tip-angle DEG] [--poisson "
           "NU]\n"
           "                        [--contact-method METHOD] [--contact-weight M]\n"
           "                        [--indent-range A:B] [--indent-segment approach|retract]] "
           "FILE...\n"
           "       quorvex --info FILE...\n"
           "       quorvex --help | --version\n"
           "       quorvex [FILE]          (the windows)\n"
           "\n"
           "The batch mode analyses force curves without any window or display. Each FILE is read\n"
           "as File > Open reads it (its format found from its first bytes, then its name), the\n"
           "retreat trace of each of its curves is fitted, and one result line per curve is\n"
           "appended to the log file, exactly as the Log button writes it, in the order of the\n"
           "files and of the curves within each file.\n"
           "\n"
           "Options:\n" +
           method +
           "the fit to run (default: " + std::string(Methods()[ChoosableMethods()[0]].BatchKey) +
           ")\n"
           "  --spring K                 the cantilever spring constant in N/m, a non-zero number\n"
           "                             (default: 0.06); given, it also fills in the spring\n"
           "                             constant of a file that lacks one (a file's own is kept)\n"
           "  --sensitivity S            the deflection sensitivity in m/V for files whose\n"
           "                             deflection is in volts and that lack one\n"
           "  --log LOGFILE              the log file (default: afmlog.txt in the working\n"
           "                             directory); created with its two header lines when "
           "missing\n"
           "  --export-csv DIR           also write each curve's CSV export to DIR, named after "
           "the\n"
           "                             curve file with the extension .csv (.INDEX.csv for a "
           "curve\n"
           "                             of a file of several); DIR and its parents are created\n"
           "                             when missing\n"
           "  --export-tab DIR           also write each curve as DIR/NAME.tab (NAME.INDEX.tab "
           "for\n"
           "                             a curve of a file of several), NAME the file's name with\n"
           "                             its extension, in SI units; DIR is created when missing\n"
           "  --table FILE.csv           also write the results table: one row per curve, in the\n"
           "                             order of the log, with its status and quality flags\n"
           "  --summary                  after the run, print the statistics of F ad and S per\n"
           "                             file and for all files (usable, flagged and refused\n"
           "                             curves counted apart)\n"
           "  --plot DIR                 after the run, write per file NAME-histogram.png (the\n"
           "                             histogram of F ad) and for a force map NAME-map-fad.png\n"
           "                             into DIR; DIR and its parents are created when missing\n" +
           IndentationHelp() +
           "  --jobs N                   fit up to N curves at a time (default: one per core); "
           "the\n"
           "                             log is the same for every N\n"
           "  --info                     print each FILE's format and curves, analyse nothing\n"
           "  --help                     show this text and exit\n"
           "  --version                  show the program's version and exit\n"
           "  --                         every argument after it is a FILE\n"
           "\n"
           "Formats:\n" +
           FormatsHelp() +
           "\n"
           "A file or curve that cannot be read is named on standard error with the reason and\n"
           "left out of the log; the run goes on. A curve inside a file of several is named\n"
           "FILE#INDEX (from 0). A fit that fails is reported as \"Incorrect fit.\" and logged\n"
           "all the same. The file field of the log is the file's absolute path.\n"
           "\n"
           "Exit status: 0 when every file was read and every line and export was written, 1 when "
           "a\n"
           "file could not be read or a write failed, 2 for a usage error.\n";
}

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
    {"--info", Takes::Nothing, true},
    {"--method", Takes::Value, true},
    {"--spring", Takes::Value, true},
    {"--sensitivity", Takes::Value, true},
    {"--log", Takes::Value, true},
    {"--jobs", Takes::Value, true},
    {"--export-csv", Takes::OutputFolder, true},
    {"--export-tab", Takes::OutputFolder, true},
    {"--table", Takes::Value, true}, // a file, written whole at the end of the run
    {"--summary", Takes::Nothing, true},
    {"--plot", Takes::OutputFolder, true},
    {"--indent", Takes::Value, true},
    {"--tip-radius", Takes::Value, true},
    {"--tip-angle", Takes::Value, true},
    {"--poisson", Takes::Value, true},
    {"--contact-method", Takes::Value, true},
    {"--contact-weight", Takes::Value, true},
    {"--indent-range", Takes::Value, true},
    {"--indent-segment", Takes::Value, true},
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
    bool Info = false;
    bool Summary = false;
    std::uint8_t FitMethod = MethodGradient;
    float Spring = DefaultSpringConstant;
    Calibration Given; // the calibration given on the command line
    std::string LogFile;
    bool HaveLog = false;
    std::string TableFile; // --table; empty: no results table
    // The output folders, as option and folder, in the order of the command line; an option
    // given twice keeps its last folder.
    std::vector<std::pair<std::string, std::string>> OutputFolders;
    int Jobs = 0;
    std::vector<std::string> Files;
    fits::IndentSettings Indent; // Indent.Model null: no indentation fit
    std::string IndentOption;    // an indentation option given (it needs --indent)

    const std::string* OutputFolder(std::string_view option) const {
        for (const auto& [name, folder] : OutputFolders) {
            if (name == option) return &folder;
        }
        return nullptr;
    }
};

// Takes a value of an indentation option; returns a usage error's text, empty when sound.
std::string TakeIndentationValue(const std::string& name, const std::string& value,
                                 Options& options) {
    fits::IndentSettings& s = options.Indent;
    auto number = [&](double& target) {
        double parsed = 0;
        const std::size_t used = ParseNumberPrefix(value, parsed);
        if (value.empty() || used != value.size() || !std::isfinite(parsed)) return false;
        target = parsed;
        return true;
    };
    if (name != "--indent") options.IndentOption = name;
    if (name == "--indent") {
        s.Model = numeric::FindIndentModel(value);
        if (s.Model == nullptr) {
            std::string keys;
            for (const numeric::IndentModel& m : numeric::IndentModels())
                keys += (keys.empty() ? "" : ", ") + std::string(m.Key);
            return "--indent: \"" + value + "\" is not one of " + keys;
        }
    } else if (name == "--tip-radius") {
        if (!number(s.Geometry.TipRadius) || !(s.Geometry.TipRadius > 0))
            return "--tip-radius: \"" + value + "\" is not a positive number of metres";
    } else if (name == "--tip-angle") {
        if (!number(s.Geometry.TipAngleDegrees) || !(s.Geometry.TipAngleDegrees > 0) ||
            !(s.Geometry.TipAngleDegrees < 90))
            return "--tip-angle: \"" + value + "\" is not an angle between 0 and 90 degrees";
    } else if (name == "--poisson") {
        if (!number(s.Geometry.Poisson) || !(s.Geometry.Poisson > -1) || !(s.Geometry.Poisson < 1))
            return "--poisson: \"" + value + "\" is not a number between -1 and 1";
    } else if (name == "--contact-method") {
        const numeric::ContactMethodEntry* m = numeric::FindContactMethod(value);
        if (m == nullptr) return "--contact-method: \"" + value + "\" is no contact-point method";
        s.Contact = m->Method;
    } else if (name == "--contact-weight") {
        if (!number(s.Weight) || s.Weight < 0)
            return "--contact-weight: \"" + value + "\" is not a number of metres, 0 or more";
    } else if (name == "--indent-range") {
        const std::size_t colon = value.find(':', 1);
        double a = 0, b = 0;
        const std::string first = colon == std::string::npos ? value : value.substr(0, colon);
        const std::string second = colon == std::string::npos ? "" : value.substr(colon + 1);
        if (colon == std::string::npos || first.empty() || second.empty() ||
            ParseNumberPrefix(first, a) != first.size() ||
            ParseNumberPrefix(second, b) != second.size() || !std::isfinite(a) ||
            !std::isfinite(b) || !(a < b))
            return "--indent-range: \"" + value + "\" is not A:B with A below B (metres)";
        s.Range = std::pair{a, b};
    } else if (name == "--indent-segment") {
        if (value != "approach" && value != "retract")
            return "--indent-segment: \"" + value + "\" is neither approach nor retract";
        s.Retract = value == "retract";
    }
    return {};
}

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
    if (name == "--indent" || name.starts_with("--tip-") || name == "--poisson" ||
        name.starts_with("--contact-") || name.starts_with("--indent-"))
        return TakeIndentationValue(name, value, options);
    if (name == "--method") {
        if (!MethodByKey(value, options.FitMethod)) {
            const std::vector<std::uint8_t> methods = ChoosableMethods();
            if (methods.size() == 2)
                return "--method: \"" + value + "\" is neither " +
                       std::string(Methods()[methods[0]].BatchKey) + " nor " +
                       std::string(Methods()[methods[1]].BatchKey);
            return "--method: \"" + value + "\" is not one of " + MethodKeys(", ");
        }
    } else if (name == "--spring") {
        double parsed = 0;
        std::size_t used = ParseNumberPrefix(value, parsed);
        float spring = RoundToSingle(parsed);
        if (value.empty() || used != value.size() || spring == 0 || !std::isfinite(spring)) {
            return "--spring: \"" + value + "\" is not a non-zero number";
        }
        options.Spring = spring;
        // As calibration it is kept as typed: the forces it forms are doubles.
        options.Given.SpringConstant = parsed;
    } else if (name == "--sensitivity") {
        double parsed = 0;
        std::size_t used = ParseNumberPrefix(value, parsed);
        if (value.empty() || used != value.size() || !(parsed > 0) || !std::isfinite(parsed)) {
            return "--sensitivity: \"" + value + "\" is not a positive number";
        }
        options.Given.Sensitivity = parsed;
    } else if (name == "--log") {
        if (value.empty()) return "--log: the log file name is empty";
        options.LogFile = value;
        options.HaveLog = true;
    } else if (name == "--table") {
        if (value.empty()) return "--table: the file name is empty";
        options.TableFile = value;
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
            if (name == "--info") options.Info = true;
            if (name == "--summary") options.Summary = true;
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
    if (!options.IndentOption.empty() && options.Indent.Model == nullptr)
        return options.IndentOption + " needs --indent MODEL";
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

// One step of the run, in the order of the files and their curves: a curve to analyse, or a
// file or curve that could not be read.
struct Item {
    std::size_t File = 0;    // index into the command line's files
    std::string Name;        // as messages name it: the path as given, #INDEX for one of several
    std::string Problem;     // why it could not be read; empty for a curve
    bool Unreadable = false; // a curve of a file that was opened, but could not be read
    std::size_t Index = 0;   // that curve's index
    ForceCurve Curve;
    // Filled in by the worker.
    bool FitFailed = false;
    std::string LogLine, Csv, Tab, TabRefusal, TableRow;
    SeriesRow Row; // for the summary and the plots
};

// The progress line on a terminal: shown once a run has taken a moment, updated now and then.
class Progress {
  public:
    Progress(std::ostream& err, bool enabled, std::size_t total)
        : err_(err), enabled_(enabled), total_(total), start_(Clock::now()), last_(start_) {}
    void SetFile(std::size_t file) { file_ = file; }
    void Update(std::size_t done) {
        if (!enabled_) return;
        auto now = Clock::now();
        if (now - start_ < std::chrono::milliseconds(500) ||
            (shown_ && now - last_ < std::chrono::milliseconds(200))) {
            return;
        }
        last_ = now;
        std::string text = std::string(Program) + ": " + std::to_string(done) + " curves, file " +
                           std::to_string(file_) + " of " + std::to_string(total_);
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
    std::size_t file_ = 0;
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

// --info: per file its format and curve count, per curve its point counts and metadata.
std::string MetaText(const MetaValue& value) {
    if (const double* d = std::get_if<double>(&value)) return FormatShortest(*d);
    if (const std::int64_t* i = std::get_if<std::int64_t>(&value)) return std::to_string(*i);
    return "\"" + std::get<std::string>(value) + "\"";
}

int PrintInfo(const Options& options, std::ostream& out, std::ostream& err) {
    int status = 0;
    for (const std::string& name : options.Files) {
        CurveFile file;
        std::string reason;
        const OpenStatus opened = file.Open(name, reason);
        if (opened != OpenStatus::Opened) {
            err << Program << ": " << name << ": "
                << (opened == OpenStatus::OpenError ? "File open error (" : "Cannot read file (")
                << reason << ")\n";
            status = 1;
            continue;
        }
        std::vector<std::string> lines;
        std::size_t curves = 0;
        for (;;) {
            ForceCurve curve;
            const std::size_t index = file.NextIndex();
            reason.clear();
            const SourceStep step = file.Next(curve, reason, options.Given, true);
            if (step == SourceStep::End) break;
            ++curves;
            const bool several = file.CurveCount() > 1 || index > 0;
            if (step == SourceStep::Refused) {
                err << Program << ": " << CurveName(name, index, several) << ": "
                    << (several ? "Cannot read curve (" : "Cannot read file (") << reason << ")\n";
                status = 1;
                continue;
            }
            std::string line = "  curve " + std::to_string(index) + ": " +
                               std::to_string(ValidPoints(curve) + ApproachPoints(curve)) +
                               " points; approach " + std::to_string(ApproachPoints(curve)) +
                               ", retract " + std::to_string(ValidPoints(curve));
            const CurveMetadata& m = curve.Meta;
            auto add = [&](const char* key, const std::string& value) {
                line += std::string("; ") + key + ": " + value;
            };
            if (m.SpringConstant) add("spring constant", FormatShortest(*m.SpringConstant));
            if (m.Sensitivity) add("sensitivity", FormatShortest(*m.Sensitivity));
            if (m.GridIndexX) add("grid index x", std::to_string(*m.GridIndexX));
            if (m.GridIndexY) add("grid index y", std::to_string(*m.GridIndexY));
            if (m.GridShapeX) add("grid shape x", std::to_string(*m.GridShapeX));
            if (m.GridShapeY) add("grid shape y", std::to_string(*m.GridShapeY));
            if (m.PositionX) add("position x", FormatShortest(*m.PositionX));
            if (m.PositionY) add("position y", FormatShortest(*m.PositionY));
            for (const auto& [key, value] : m.Other) add(key.c_str(), MetaText(value));
            if (!curve.CalibrationProblem.empty())
                add("force in newtons", "cannot be formed (" + curve.CalibrationProblem + ")");
            if (!curve.AnalysisProblem.empty())
                add("analysis", "not possible (" + curve.AnalysisProblem + ")");
            lines.push_back(line);
        }
        out << name << ": " << file.Format()->Name << " (" << file.Format()->Key << "), " << curves
            << (curves == 1 ? " curve\n" : " curves\n");
        for (const std::string& line : lines) out << line << '\n';
    }
    return status;
}

} // namespace

bool IsBatchInvocation(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--") break;
        if (arg == "--batch" || arg == "--info" || arg == "--help" || arg == "-h" ||
            arg == "--version")
            return true;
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
             bool showProgress, const BatchHooks& hooks) {
    Options options;
    if (std::string problem = ParseArguments(args, options); !problem.empty()) {
        return ReportUsageError(err, problem);
    }
    if (options.Help) {
        out << UsageText();
        return 0;
    }
    if (options.Version) {
        out << Program << ' ' << QUORVEX_VERSION << '\n';
        return 0;
    }
    if (options.Info) return PrintInfo(options, out, err);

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
    const std::string* tabFolder = options.OutputFolder("--export-tab");
    const bool exportTab = tabFolder != nullptr;
    const std::string* plotFolder = options.OutputFolder("--plot");
    if (plotFolder != nullptr && !hooks.WritePlots) {
        err << Program << ": --plot " << *plotFolder
            << ": this program cannot draw pictures (no plot writer)\n";
        return 1;
    }
    // The rows of the series, collected in the order of the log for the summary and the plots,
    // and the shape and size of each map file from its first curve with grid indices.
    const bool collectRows = options.Summary || plotFolder != nullptr;
    std::vector<SeriesRow> rows;
    std::map<std::string, MapGeometryFinder> geometries;

    const std::string cwd = WorkingDirectory();
    const std::string logFile = options.HaveLog ? options.LogFile : DefaultLogFileName();
    const std::size_t n = options.Files.size();
    std::vector<std::string> absolute(n);
    for (std::size_t i = 0; i < n; ++i) absolute[i] = MakeAbsolute(options.Files[i], cwd);

    int status = 0;

    // Export targets: an export must never overwrite a curve of the run, the log, or the export
    // of another curve of the run.
    std::set<FileIdentity> protectedFiles;
    std::set<std::string> protectedNames;
    const bool writeTable = !options.TableFile.empty();
    if (exportCsv || exportTab || writeTable) {
        FileIdentity identity{};
        for (std::size_t i = 0; i < n; ++i) {
            if (Identify(options.Files[i], identity)) protectedFiles.insert(identity);
            protectedNames.insert(absolute[i]);
        }
        if (Identify(logFile, identity)) protectedFiles.insert(identity);
        protectedNames.insert(MakeAbsolute(logFile, cwd));
    }
    std::map<std::string, std::string> owner; // export target -> the curve it belongs to
    // The target's refusal, or empty when it may be written.
    auto claim = [&](const std::string& target, const std::string& curve) -> std::string {
        FileIdentity identity{};
        const std::string full = MakeAbsolute(target, cwd);
        auto [it, inserted] = owner.emplace(full, curve);
        if (protectedNames.count(full) != 0 ||
            (Identify(target, identity) && protectedFiles.count(identity) != 0)) {
            return "not exported: " + target + " is a curve file or the log of this run";
        }
        // The same curve listed twice writes the same export twice; nothing is lost.
        if (!inserted && it->second != curve)
            return "not exported: " + target + " is the export of another file of this run";
        return {};
    };
    auto folder = [](std::string dir) {
        if (dir.back() != '/') dir += '/';
        return dir;
    };

    auto work = [&](Item& item) {
        if (!item.Problem.empty()) return;
        ForceCurve& curve = item.Curve;
        std::optional<fits::IndentOutcome> indentation;
        if (options.Indent.Model != nullptr)
            indentation = fits::FitIndentation(curve, options.Indent);
        // The results table's row and the series row with the indentation fit beside.
        auto tableRow = [&](const FitResult& result, float spring) {
            output::ResultsRow row =
                output::MakeResultsRow(curve, result, spring, absolute[item.File]);
            if (indentation) row.Indentation = output::IndentationFieldsOf(*indentation);
            return output::FormatResultsRow(row);
        };
        auto seriesRow = [&](const FitResult& result, float spring) {
            SeriesRow row = ResultRowOf(curve, result, spring);
            row.File = options.Files[item.File];
            if (indentation) output::AddIndentation(row, *indentation);
            return row;
        };
        FitResult result;
        float spring = AnalysisSpringConstant(curve, options.Spring);
        const std::string logged = CurveName(absolute[item.File], curve.Index, curve.OneOfSeveral);
        // A curve that cannot be analysed (an approach only) is logged with zero results, as a
        // failed fit is, and still exported as .tab; its CSV export, one row per retreat point,
        // would hold none.
        if (!curve.AnalysisProblem.empty()) {
            result.FitFailed = true;
            result.Status = ResultStatus::Refused;
            result.Reason = curve.AnalysisProblem;
            item.LogLine = FormatLogLine(curve, result, spring, logged);
            if (exportTab && !FormatTabExport(curve, item.Tab, item.TabRefusal)) item.Tab.clear();
            if (collectRows) item.Row = seriesRow(result, spring);
            if (writeTable) item.TableRow = tableRow(result, spring);
            return;
        }
        item.FitFailed = AnalyseCurve(curve, options.FitMethod, options.Spring, result, spring);
        if (collectRows) item.Row = seriesRow(result, spring);
        item.LogLine = FormatLogLine(curve, result, spring, logged);
        if (exportCsv) item.Csv = FormatCsvExport(curve, result, spring, logged);
        if (exportTab && !FormatTabExport(curve, item.Tab, item.TabRefusal)) item.Tab.clear();
        if (writeTable) item.TableRow = tableRow(result, spring);
    };
    std::string table; // the results table's rows, in the order of the log

    Progress progress(err, showProgress, n);
    std::size_t committed = 0;
    auto commit = [&](Item& item) {
        auto say = [&](const std::string& text) {
            progress.Clear();
            err << Program << ": " << item.Name << ": " << text << '\n';
        };
        if (!item.Problem.empty()) {
            say(item.Problem);
            status = 1;
            // A curve of a file that could not be read counts as refused in the series.
            if (collectRows && item.Unreadable) {
                SeriesRow row;
                row.File = options.Files[item.File];
                row.Curve = item.Index;
                row.Status = "unreadable";
                rows.push_back(std::move(row));
            }
        } else {
            if (collectRows) {
                const CurveMetadata& meta = item.Curve.Meta;
                if (meta.GridIndexX && meta.GridIndexY) geometries[item.Row.File].Add(meta);
                rows.push_back(std::move(item.Row));
            }
            const bool unanalysable = !item.Curve.AnalysisProblem.empty();
            if (unanalysable) say("not analysed (" + item.Curve.AnalysisProblem + ")");
            if (item.FitFailed) say("Incorrect fit.");
            table += item.TableRow;
            WriteStatus logged = AppendLogLine(logFile, item.LogLine);
            if (!logged.Ok) {
                say("the result was not logged: " + logged.Error);
                status = 1;
            }
            const ForceCurve& curve = item.Curve;
            const std::string curveName =
                CurveName(absolute[item.File], curve.Index, curve.OneOfSeveral);
            auto write = [&](const std::string& target, const std::string& text) {
                if (std::string refusal = claim(target, curveName); !refusal.empty()) {
                    say(refusal);
                    status = 1;
                    return;
                }
                WriteStatus written = WriteFileAtomically(target, text);
                if (!written.Ok) {
                    say("the export was not written: " + written.Error);
                    status = 1;
                }
            };
            if (exportCsv && unanalysable) {
                say("not exported as CSV: no retreat points (" + curve.AnalysisProblem + ")");
                status = 1;
            } else if (exportCsv) {
                const std::string base = BaseName(options.Files[item.File]);
                const std::string name =
                    curve.OneOfSeveral
                        ? ApplyExtensionRule(base, "") + "." + std::to_string(curve.Index) + ".csv"
                        : ApplyExtensionRule(base, ".csv");
                write(folder(*csvFolder) + name, item.Csv);
            }
            if (exportTab) {
                if (!item.TabRefusal.empty()) {
                    say(item.TabRefusal);
                    status = 1;
                } else {
                    write(folder(*tabFolder) + TabExportName(curve), item.Tab);
                }
            }
        }
        progress.Update(++committed);
    };

    unsigned cores = std::thread::hardware_concurrency();
    std::size_t workers =
        options.Jobs > 0 ? static_cast<std::size_t>(options.Jobs) : (cores > 0 ? cores : 1u);

    // The curves flow one at a time: this thread reads them in order and hands them to the
    // workers, at most `window` ahead of the commit point, and commits the finished ones in order,
    // so memory stays bounded by the window whatever the files hold.
    const std::size_t window = 4 * workers;
    std::deque<std::unique_ptr<Item>> pending; // in order; the front is committed next
    std::deque<Item*> queue;                   // read, waiting for a worker
    std::mutex mutex;
    std::condition_variable workAvailable, itemDone;
    std::set<Item*> done;
    bool finished = false;
    std::vector<std::thread> pool;
    auto worker = [&] {
        for (;;) {
            std::unique_lock lock(mutex);
            workAvailable.wait(lock, [&] { return finished || !queue.empty(); });
            if (queue.empty()) return;
            Item* item = queue.front();
            queue.pop_front();
            lock.unlock();
            work(*item);
            lock.lock();
            done.insert(item);
            itemDone.notify_all();
        }
    };
    if (workers > 1) {
        for (std::size_t w = 0; w < workers; ++w) {
            try {
                pool.emplace_back(worker);
            } catch (const std::system_error&) {
                break; // the system gives no more threads: the run goes on with those it gave
            }
        }
    }
    auto commitFront = [&] {
        std::unique_ptr<Item> item = std::move(pending.front());
        pending.pop_front();
        if (!pool.empty() && item->Problem.empty()) {
            std::unique_lock lock(mutex);
            itemDone.wait(lock, [&] { return done.count(item.get()) != 0; });
            done.erase(item.get());
        }
        commit(*item);
    };
    auto submit = [&](std::unique_ptr<Item> item) {
        if (pool.empty()) {
            work(*item);
            commit(*item);
            return;
        }
        if (item->Problem.empty()) {
            std::lock_guard lock(mutex);
            queue.push_back(item.get());
            workAvailable.notify_one();
        }
        pending.push_back(std::move(item));
        while (pending.size() >= window) commitFront();
    };

    for (std::size_t i = 0; i < n; ++i) {
        progress.SetFile(i + 1);
        const std::string& name = options.Files[i];
        CurveFile file;
        std::string reason;
        const OpenStatus opened = file.Open(name, reason);
        if (opened != OpenStatus::Opened) {
            auto item = std::make_unique<Item>();
            item->File = i;
            item->Name = name;
            item->Problem =
                (opened == OpenStatus::OpenError ? "File open error (" : "Cannot read file (") +
                reason + ")";
            submit(std::move(item));
            continue;
        }
        for (;;) {
            auto item = std::make_unique<Item>();
            item->File = i;
            const std::size_t index = file.NextIndex();
            reason.clear();
            const SourceStep step = file.Next(item->Curve, reason, options.Given, true);
            if (step == SourceStep::End) break;
            const bool several = file.CurveCount() > 1 || index > 0;
            item->Name = CurveName(name, index, several);
            if (step == SourceStep::Refused) {
                item->Problem =
                    (several ? "Cannot read curve (" : "Cannot read file (") + reason + ")";
                item->Unreadable = true;
                item->Index = index;
            }
            submit(std::move(item));
        }
    }
    while (!pending.empty()) commitFront();
    {
        std::lock_guard lock(mutex);
        finished = true;
    }
    workAvailable.notify_all();
    for (auto& thread : pool) thread.join();
    progress.Clear();
    if (writeTable) {
        const std::string& target = options.TableFile;
        auto tell = [&](const std::string& text) {
            err << Program << ": --table " << target << ": " << text << '\n';
            status = 1;
        };
        if (std::string refusal = claim(target, "--table"); !refusal.empty()) {
            tell(refusal);
        } else {
            WriteStatus written =
                WriteFileAtomically(target, std::string(output::ResultsTableHeader) + "\n" + table);
            if (!written.Ok) tell("the table was not written: " + written.Error);
        }
    }
    if (options.Summary) out << FormatSeriesSummary(rows);
    if (plotFolder != nullptr) {
        const auto geometry = [&geometries](const std::string& file) {
            const auto it = geometries.find(file);
            return it != geometries.end() ? it->second.Geometry() : MapGeometry{};
        };
        for (const std::string& problem : hooks.WritePlots(rows, *plotFolder, geometry)) {
            err << Program << ": --plot " << *plotFolder << ": " << problem << '\n';
            status = 1;
        }
    }
    return status;
}

int BatchMain(int argc, char** argv, const BatchHooks& hooks) {
    std::vector<std::string> args(argv + 1, argv + argc);
    return RunBatch(args, std::cout, std::cerr, ::isatty(2) == 1, hooks);
}

} // namespace quorvex
