// The batch mode: every file of the command line is read, ranged and fitted as File > Open does,
// and its result line appended to the log exactly as the Log button writes it. Curves are read
// and fitted by a pool of workers; the main thread commits the results in the order of the files,
// so the log, the exports and the messages come out the same whatever the number of workers.
#include "batch/Batch.h"

#include "batch/BatchRun.h"
#include "batch/CalibrationTable.h"
#include "batch/Options.h"
#include "batch/OutputPaths.h"
#include "batch/Shards.h"
#include "curve/MetadataKeys.h"
#include "curve/NumberFormat.h"
#include "curve/PhysicalUnits.h"
#include "fits/Fits.h"
#include "fits/Indentation.h"
#include "fits/Methods.h"
#include "fits/Quality.h"
#include "formats/CurveFile.h"
#include "formats/CurveReader.h"
#include "formats/QuotedText.h"
#include "output/CsvExport.h"
#include "output/FileWrite.h"
#include "output/ResultLog.h"
#include "output/ResultsRows.h"
#include "output/ResultsTable.h"
#include "output/TabExport.h"
#include "session/CurvePipeline.h"
#include "session/MapAnalysis.h"
#include "session/MemoryBudget.h"

#include <algorithm>
#include <deque>
#include <memory>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <new>
#include <optional>
#include <set>
#include <sstream>
#include <string_view>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <utility>

namespace quorvex {
namespace {

using batch::CreateFolder;
using batch::FileCalibration;
using batch::MakeAbsolute;
using batch::Options;
using batch::OutputPathProblems;
using batch::ParseArguments;
using batch::Program;
using batch::RunFiles;
using batch::UsageText;
using batch::WorkingDirectory;

// --info: per file its format and curve count, per curve its point counts and metadata.
std::string MetaText(const MetaValue& value) {
    if (const double* d = std::get_if<double>(&value)) return FormatShortest(*d);
    if (const std::int64_t* i = std::get_if<std::int64_t>(&value)) return std::to_string(*i);
    return "\"" + std::get<std::string>(value) + "\"";
}

// The bytes of the calibration table's file: a regular file of at most MaxCalibrationTableBytes
// (a device, a pipe or a folder is refused, never read until it ends). False with the problem.
bool ReadCalibrationFile(const std::string& path, std::string& text, std::string& problem) {
    // Without O_NONBLOCK a pipe with no writer would hold the open itself.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        problem = std::string("cannot be read (") + std::strerror(errno) + ")";
        return false;
    }
    struct stat info {};
    bool sound = ::fstat(fd, &info) == 0;
    if (!sound) {
        problem = std::string("cannot be read (") + std::strerror(errno) + ")";
    } else if (S_ISDIR(info.st_mode)) {
        problem = "is a folder: the calibration table is a CSV file";
        sound = false;
    } else if (!S_ISREG(info.st_mode)) {
        problem = "is not a regular file (a device, a pipe or a socket): the calibration table "
                  "is read from a CSV file";
        sound = false;
    }
    const std::string tooLarge = "is larger than the " +
                                 std::to_string(MaxCalibrationTableBytes >> 20) +
                                 " MiB a calibration table may hold";
    if (sound && static_cast<unsigned long long>(info.st_size) > MaxCalibrationTableBytes) {
        problem = tooLarge;
        sound = false;
    }
    text.clear();
    // Read to its end, but never past the bound: the file may grow while it is read.
    char buffer[65536];
    while (sound) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            problem = std::string("cannot be read (") + std::strerror(errno) + ")";
            sound = false;
        } else if (got == 0) {
            break;
        } else if (text.size() + static_cast<std::size_t>(got) > MaxCalibrationTableBytes) {
            problem = tooLarge;
            sound = false;
        } else {
            text.append(buffer, static_cast<std::size_t>(got));
        }
    }
    ::close(fd);
    return sound;
}

// The calibration table of --calibration, read and checked before any curve: false (and the
// problem told) when it cannot be read or is no such table. A row that matches none of the
// run's files is named once.
bool ReadCalibrationTable(Options& options, const std::vector<std::string>& absolute,
                          std::ostream& err) {
    if (options.CalibrationFile.empty()) return true;
    const std::string prefix = std::string(Program) + ": --calibration " + options.CalibrationFile;
    std::string text, problem;
    if (!ReadCalibrationFile(options.CalibrationFile, text, problem)) {
        err << prefix << ": " << problem << '\n';
        return false;
    }
    if (!ParseCalibrationTable(text, options.CalibrationRows, problem)) {
        err << prefix << ": " << problem << '\n';
        return false;
    }
    for (const CalibrationRow& row : options.CalibrationRows) {
        bool matched = false;
        for (std::size_t i = 0; i < options.Files.size() && !matched; ++i)
            matched = MatchCalibration({row}, options.Files[i], absolute[i]) != nullptr;
        if (!matched)
            err << prefix << ": line " << row.Line << ": \"" << QuotedText(row.Pattern)
                << "\" matches no file of this run\n";
    }
    return true;
}

// --info's line of one curve: its point counts, its metadata and how its force is formed.
std::string InfoLine(const ForceCurve& curve, std::size_t index) {
    std::string line = "  curve " + std::to_string(index) + ": " +
                       std::to_string(ValidPoints(curve) + ApproachPoints(curve)) +
                       " points; approach " + std::to_string(ApproachPoints(curve)) + ", retract " +
                       std::to_string(ValidPoints(curve));
    const CurveMetadata& m = curve.Origin.Meta;
    auto add = [&](std::string_view key, const std::string& value) {
        line += "; ";
        line += key;
        line += ": " + value;
    };
    // The calibration the curve is analysed with, and where each value came from.
    auto from = [](const std::string& source) {
        return source.empty() ? std::string() : " (" + source + ")";
    };
    if (m.SpringConstant)
        add(metakey::SpringConstant,
            FormatShortest(*m.SpringConstant) + from(curve.Origin.Calibration.SpringSource));
    if (m.Sensitivity)
        add(metakey::Sensitivity,
            FormatShortest(*m.Sensitivity) + from(curve.Origin.Calibration.SensitivitySource));
    if (m.GridIndexX) add(metakey::GridIndexX, std::to_string(*m.GridIndexX));
    if (m.GridIndexY) add(metakey::GridIndexY, std::to_string(*m.GridIndexY));
    if (m.GridShapeX) add(metakey::GridShapeX, std::to_string(*m.GridShapeX));
    if (m.GridShapeY) add(metakey::GridShapeY, std::to_string(*m.GridShapeY));
    if (m.PositionX) add(metakey::PositionX, FormatShortest(*m.PositionX));
    if (m.PositionY) add(metakey::PositionY, FormatShortest(*m.PositionY));
    for (const auto& [key, value] : m.Other) add(key, MetaText(value));
    if (curve.Origin.Calibration.FormingSpring)
        add("force in newtons", "the file's own (its export needs no calibration)");
    if (curve.Origin.Calibration.FormingSpring)
        add("deflection formed with spring constant",
            FormatShortest(*curve.Origin.Calibration.FormingSpring) +
                " (default; its forces need none)");
    if (!curve.Origin.Calibration.Problem.empty() && curve.Source &&
        curve.Source->Unit == DeflectionUnit::Newton) {
        add("force in newtons", "the file's own (its export needs no calibration)");
        add("deflection in nm", "cannot be formed (" + curve.Origin.Calibration.Problem + ")");
    } else if (!curve.Origin.Calibration.Problem.empty()) {
        add("force in newtons", "cannot be formed (" + curve.Origin.Calibration.Problem + ")");
    }
    if (!curve.AnalysisProblem.empty())
        add("analysis", "not possible (" + curve.AnalysisProblem + ")");
    return line;
}

int PrintInfo(const Options& options, const std::vector<std::string>& absolute, std::ostream& out,
              std::ostream& err) {
    int status = 0;
    for (std::size_t f = 0; f < options.Files.size(); ++f) {
        const std::string& name = options.Files[f];
        const Calibration calibration = FileCalibration(options, f, absolute);
        bool toldIgnored = false;
        CurveFile file;
        file.AcceptHoldExperiments(options.Viscoelastic.Enabled);
        std::string reason;
        const OpenStatus opened = file.Open(name, reason);
        if (opened != OpenStatus::Opened) {
            err << Program << ": " << name << ": " << batch::OpenProblem(name, opened, reason)
                << '\n';
            status = 1;
            continue;
        }
        std::vector<std::string> lines;
        std::size_t curves = 0;
        bool fileNotRead = false; // its one curve could not be read: no format line
        for (;;) {
            ForceCurve curve;
            const std::size_t index = file.NextIndex();
            reason.clear();
            const SourceStep step = file.Next(curve, reason, calibration, true);
            if (step == SourceStep::End) break;
            ++curves;
            const bool several = file.CurveCount() > 1 || index > 0;
            if (step == SourceStep::Refused) {
                err << Program << ": " << CurveName(name, index, several) << ": "
                    << (several ? "Cannot read curve (" : "Cannot read file (") << reason << ")\n";
                status = 1;
                fileNotRead = fileNotRead || !several;
                continue;
            }
            const std::string line = InfoLine(curve, index);
            if (!curve.Origin.Calibration.Ignored.empty() && !toldIgnored) {
                err << Program << ": " << name << ": " << curve.Origin.Calibration.Ignored << '\n';
                toldIgnored = true;
            }
            lines.push_back(line);
        }
        // A file of which nothing could be read is told on standard error only, as one that no
        // format reads.
        if (fileNotRead && lines.empty()) continue;
        out << name << ": " << file.Format()->Name << " (" << file.Format()->Key << "), " << curves
            << (curves == 1 ? " curve\n" : " curves\n");
        for (const std::string& line : lines) out << line << '\n';
    }
    return status;
}

} // namespace

namespace {

// Every output folder is made before any curve is read; one that cannot be is told once.
bool MakeOutputFolders(const Options& options, std::ostream& err) {
    bool foldersMade = true;
    for (const auto& [option, folder] : options.OutputFolders) {
        if (std::string why = CreateFolder(folder); !why.empty()) {
            err << Program << ": " << option << ' ' << folder << ": " << why << '\n';
            foldersMade = false;
        }
    }
    return foldersMade;
}

// The run that merges the tables or logs of the shards of a series, with their summary and plots.
int RunMerge(const Options& options, const BatchHooks& hooks, std::ostream& out,
             std::ostream& err) {
    if (options.MergeTables && options.MergeLogs)
        return ReportUsageError(err, "--merge-tables and --merge-logs go apart");
    const std::string* plot = options.OutputFolder("--plot");
    if (plot != nullptr && !hooks.MakePlotter) {
        err << Program << ": --plot " << *plot
            << ": this program cannot draw pictures (no plot writer)\n";
        return 1;
    }
    PlotRequest request;
    if (plot != nullptr) {
        request.Folder = *plot;
        request.Format = options.PlotFormat;
        request.Width = options.PlotWidth;
        request.Height = options.PlotHeight;
        request.FontSize = options.PlotFontSize;
        request.Maps = options.PlotMaps;
        request.Geometry = [](const std::string&) { return MapGeometry{}; };
    }
    return MergeParts(options.MergeTables, options.Files, options.Summary,
                      plot != nullptr ? &request : nullptr, hooks, out, err);
}

} // namespace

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
    if (options.ShardAuto) {
        const EnvironmentLookup lookup =
            hooks.Environment
                ? EnvironmentLookup(hooks.Environment)
                : EnvironmentLookup([](const char* name) { return std::getenv(name); });
        if (std::string problem = ShardFromEnvironment(lookup, options.Shard, options.Shards);
            !problem.empty())
            return ReportUsageError(err, problem);
    }
    const std::string cwd = WorkingDirectory();
    const std::size_t n = options.Files.size();
    std::vector<std::string> absolute(n);
    for (std::size_t i = 0; i < n; ++i) absolute[i] = MakeAbsolute(options.Files[i], cwd);
    if (!ReadCalibrationTable(options, absolute, err)) return 1;
    // As typed, or the default as its decimal (0.06, not the float nearest to it).
    options.Given.NewtonSpring = options.Given.SpringConstant.value_or(0.06);
    if (options.Info) return PrintInfo(options, absolute, out, err);

    if (!MakeOutputFolders(options, err)) return 1;
    if (options.MergeTables || options.MergeLogs) return RunMerge(options, hooks, out, err);
    const std::string logFile = options.HaveLog ? options.LogFile : DefaultLogFileName();
    if (const std::vector<std::string> problems =
            OutputPathProblems(options, logFile, absolute, cwd);
        !problems.empty()) {
        for (const std::string& problem : problems) err << Program << ": " << problem << '\n';
        return 1;
    }
    const std::string* plotFolder = options.OutputFolder("--plot");
    if (plotFolder != nullptr && !hooks.MakePlotter) {
        err << Program << ": --plot " << *plotFolder
            << ": this program cannot draw pictures (no plot writer)\n";
        return 1;
    }
    return RunFiles(options, absolute, cwd, logFile, out, err, showProgress, hooks);
}

namespace {

// A standard descriptor the program was started without is held by /dev/null opened for reading
// only: no file the run opens can take its number (a log written through "standard output"), and
// a write to it fails as a write to a closed descriptor does.
void HoldClosedStandardDescriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        const int held = ::open("/dev/null", O_RDONLY);
        if (held >= 0 && held != fd) ::close(held); // a lower number was free after all
    }
}

// Standard output is flushed and checked at the end: output that could not be written (a full
// disk, a closed descriptor) is a failure of the run, told on standard error.
int FinishStandardOutput(int status) {
    errno = 0;
    std::cout.flush();
    const bool streamFailed = !std::cout.good();
    const bool flushFailed = std::fflush(stdout) != 0 || std::ferror(stdout) != 0;
    if (!streamFailed && !flushFailed) return status;
    // The reason is known when the last flush failed; when an earlier write failed instead, an
    // empty write asks the descriptor again (a closed one answers EBADF, a full disk nothing).
    if (errno == 0) (void)::write(1, "", 0);
    std::cerr << Program << ": cannot write to standard output";
    if (errno != 0) std::cerr << " (" << std::strerror(errno) << ")";
    std::cerr << '\n';
    return status >= 2 ? status : 1; // a usage error or a stop keeps its status
}

} // namespace

int BatchMain(int argc, char** argv, const BatchHooks& hooks) {
    HoldClosedStandardDescriptors();
    std::vector<std::string> args(argv + 1, argv + argc);
    return FinishStandardOutput(RunBatch(args, std::cout, std::cerr, ::isatty(2) == 1, hooks));
}

} // namespace quorvex
