// The batch mode: every file of the command line is read, ranged and fitted as File > Open does,
// and its result line appended to the log exactly as the Log button writes it. Curves are read
// and fitted by a pool of workers; the main thread commits the results in the order of the files,
// so the log, the exports and the messages come out the same whatever the number of workers.
#include "Batch.h"

#include "CsvExport.h"
#include "CurveReader.h"
#include "Fits.h"
#include "NumberFormat.h"
#include "ResultLog.h"
#include "batch/CalibrationTable.h"
#include "batch/CurveAnalysis.h"
#include "batch/CurvePipeline.h"
#include "batch/MemoryBudget.h"
#include "batch/Options.h"
#include "batch/OutputPaths.h"
#include "batch/Shards.h"
#include "curve/MetadataKeys.h"
#include "curve/PhysicalUnits.h"
#include "fits/Indentation.h"
#include "fits/Methods.h"
#include "fits/Quality.h"
#include "formats/CurveFile.h"
#include "output/FileWrite.h"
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
#include <cstdint>
#include <cstdio>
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

constexpr const char* Program = "quorvex";

using batch::BaseName;
using batch::CreateFolder;
using batch::FileIdentity;
using batch::Identify;
using batch::MakeAbsolute;
using batch::Options;
using batch::OutputPathProblems;
using batch::ParseArguments;
using batch::UsageText;
using batch::WorkingDirectory;

// One step of the run, in the order of the files and their curves: a curve to analyse, or a
// file or curve that could not be read.
struct Item {
    std::size_t File = 0;    // index into the command line's files
    std::string Name;        // as messages name it: the path as given, #INDEX for one of several
    std::string Problem;     // why it could not be read; empty for a curve
    bool Unreadable = false; // a curve of a file that was opened, but could not be read
    std::size_t Index = 0;   // that curve's index
    ForceCurve Curve;
    // The most points the reader said the curve holds, and the bytes of the memory budget it
    // was admitted with (released once it is committed).
    std::optional<std::uint64_t> Points;
    std::uint64_t Charged = 0;
    // Filled in by the worker.
    bool FitFailed = false;
    std::string LogLine, Csv, Tab, TabRefusal, TableRow;
    SeriesRow Row;           // for the summary and the plots
    std::string OutOfMemory; // set by the worker: the curve could not be analysed in memory
    bool Picture = false;    // --plot draws this curve
    CurveView View;          // what it draws
};

// Why a curve is left out when its memory could not be had, with its point count: the points
// read where the curve was read, else those its reader announced.
std::string NotEnoughMemory(const Item& item) {
    const std::size_t read = item.Curve.Retreat.size() + item.Curve.Approach.size();
    if (read > 0) return "not enough memory for " + std::to_string(read) + " points";
    if (item.Points) return "not enough memory for " + std::to_string(*item.Points) + " points";
    return "not enough memory to read the curve";
}

// Drops what a curve that ran out of memory holds, keeping its name and why.
void RefuseForMemory(Item& item) noexcept {
    std::string why;
    try {
        why = NotEnoughMemory(item);
    } catch (...) {
    }
    item.Curve = ForceCurve{};
    for (std::string* text :
         {&item.LogLine, &item.Csv, &item.Tab, &item.TabRefusal, &item.TableRow})
        std::string().swap(*text);
    item.Row = SeriesRow{};
    item.View = CurveView{};
    item.Picture = false;
    item.OutOfMemory = why.empty() ? std::string() : std::move(why);
    if (item.OutOfMemory.empty()) item.OutOfMemory.assign("not enough memory");
}

// Frees a curve's columns and its file's other metadata, keeping its names, counts and grid
// place: on the worker that made them, rather than on the committing thread, which would wait on
// the worker's allocator for every piece.
void DropColumns(ForceCurve& curve) {
    for (std::vector<float>* column :
         {&curve.Displacement, &curve.Approach, &curve.Retreat, &curve.ApproachDisplacement})
        std::vector<float>().swap(*column);
    curve.Source.reset();
    decltype(curve.Meta.Other)().swap(curve.Meta.Other);
}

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

// --info: per file its format and curve count, per curve its point counts and metadata.
std::string MetaText(const MetaValue& value) {
    if (const double* d = std::get_if<double>(&value)) return FormatShortest(*d);
    if (const std::int64_t* i = std::get_if<std::int64_t>(&value)) return std::to_string(*i);
    return "\"" + std::get<std::string>(value) + "\"";
}

// The calibration table of --calibration, read and checked before any curve: false (and the
// problem told) when it cannot be read or is no such table. A row that matches none of the
// run's files is named once.
bool ReadCalibrationTable(Options& options, const std::vector<std::string>& absolute,
                          std::ostream& err) {
    if (options.CalibrationFile.empty()) return true;
    const std::string prefix = std::string(Program) + ": --calibration " + options.CalibrationFile;
    std::ifstream in(options.CalibrationFile, std::ios::binary);
    std::ostringstream text;
    if (in) text << in.rdbuf();
    if (!in || in.bad()) {
        err << prefix << ": cannot be read (" << std::strerror(errno) << ")\n";
        return false;
    }
    std::string problem;
    if (!ParseCalibrationTable(text.str(), options.CalibrationRows, problem)) {
        err << prefix << ": " << problem << '\n';
        return false;
    }
    for (const CalibrationRow& row : options.CalibrationRows) {
        bool matched = false;
        for (std::size_t i = 0; i < options.Files.size() && !matched; ++i)
            matched = MatchCalibration({row}, options.Files[i], absolute[i]) != nullptr;
        if (!matched)
            err << prefix << ": line " << row.Line << ": \"" << row.Pattern
                << "\" matches no file of this run\n";
    }
    return true;
}

// The calibration of the run's file i: the command line's, with the table's row for it.
Calibration FileCalibration(const Options& options, std::size_t i,
                            const std::vector<std::string>& absolute) {
    return CalibrationFor(options.Given,
                          MatchCalibration(options.CalibrationRows, options.Files[i], absolute[i]));
}

int PrintInfo(const Options& options, const std::vector<std::string>& absolute, std::ostream& out,
              std::ostream& err) {
    int status = 0;
    for (std::size_t f = 0; f < options.Files.size(); ++f) {
        const std::string& name = options.Files[f];
        const Calibration calibration = FileCalibration(options, f, absolute);
        bool toldIgnored = false;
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
            const SourceStep step = file.Next(curve, reason, calibration, true);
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
                    FormatShortest(*m.SpringConstant) + from(curve.SpringSource));
            if (m.Sensitivity)
                add(metakey::Sensitivity,
                    FormatShortest(*m.Sensitivity) + from(curve.SensitivitySource));
            if (m.GridIndexX) add(metakey::GridIndexX, std::to_string(*m.GridIndexX));
            if (m.GridIndexY) add(metakey::GridIndexY, std::to_string(*m.GridIndexY));
            if (m.GridShapeX) add(metakey::GridShapeX, std::to_string(*m.GridShapeX));
            if (m.GridShapeY) add(metakey::GridShapeY, std::to_string(*m.GridShapeY));
            if (m.PositionX) add(metakey::PositionX, FormatShortest(*m.PositionX));
            if (m.PositionY) add(metakey::PositionY, FormatShortest(*m.PositionY));
            for (const auto& [key, value] : m.Other) add(key, MetaText(value));
            if (curve.FormingSpring)
                add("force in newtons", "the file's own (its export needs no calibration)");
            if (curve.FormingSpring)
                add("deflection formed with spring constant",
                    FormatShortest(*curve.FormingSpring) + " (default; its forces need none)");
            if (!curve.CalibrationProblem.empty() && curve.Source &&
                curve.Source->Unit == DeflectionUnit::Newton) {
                add("force in newtons", "the file's own (its export needs no calibration)");
                add("deflection in nm", "cannot be formed (" + curve.CalibrationProblem + ")");
            } else if (!curve.CalibrationProblem.empty()) {
                add("force in newtons", "cannot be formed (" + curve.CalibrationProblem + ")");
            }
            if (!curve.AnalysisProblem.empty())
                add("analysis", "not possible (" + curve.AnalysisProblem + ")");
            if (!curve.CalibrationIgnored.empty() && !toldIgnored) {
                err << Program << ": " << name << ": " << curve.CalibrationIgnored << '\n';
                toldIgnored = true;
            }
            lines.push_back(line);
        }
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
        request.Maps = options.PlotMaps;
        request.Geometry = [](const std::string&) { return MapGeometry{}; };
    }
    return MergeParts(options.MergeTables, options.Files, options.Summary,
                      plot != nullptr ? &request : nullptr, hooks, out, err);
}

std::string Folder(std::string dir) {
    if (dir.back() != '/') dir += '/';
    return dir;
}

// The run over the files of the command line, once its options are checked and its output
// paths may be written: the curves are read and analysed by the pipeline's workers, and
// committed here in the order of the files and their curves.
class BatchRun {
  public:
    BatchRun(const Options& options, const std::vector<std::string>& absolute,
             const std::string& cwd, const std::string& logFile, std::ostream& out,
             std::ostream& err, bool showProgress, const BatchHooks& hooks)
        : options_(options), absolute_(absolute), cwd_(cwd), logFile_(logFile), out_(out),
          err_(err), showProgress_(showProgress), hooks_(hooks),
          csvFolder_(options.OutputFolder("--export-csv")),
          tabFolder_(options.OutputFolder("--export-tab")),
          plotFolder_(options.OutputFolder("--plot")), exportCsv_(csvFolder_ != nullptr),
          exportTab_(tabFolder_ != nullptr),
          collectRows_(options.Summary || plotFolder_ != nullptr),
          writeTable_(!options.TableFile.empty()) {}

    int Run();

  private:
    void MakePlotter();
    void ProtectRunFiles();
    std::string Claim(const std::string& target, const std::string& curve);

    // On the workers.
    void Analyse(Item& item) const;
    void FillRows(Item& item, const std::optional<fits::IndentOutcome>& indentation,
                  const FitResult& result, float spring) const;
    void Work(Item& item) const;
    void ReadCurve(CurveFile& file, std::size_t i, std::size_t index, Item& item) const;
    std::size_t PictureCap(bool several) const;

    // On this thread.
    void Commit(Item& item);
    void CommitItem(Item& item);
    void CommitUnreadable(Item& item);
    void CommitCurve(Item& item);
    void WriteExport(const std::string& target, const std::string& text,
                     const std::string& curveName,
                     const std::function<void(const std::string&)>& say);
    void FeedFiles(CurvePipeline<Item>& pipeline);
    void FeedSequentialFile(CurvePipeline<Item>& pipeline, CurveFile& file, std::size_t i);
    void FinishOutputs();
    void WriteTable();

    const Options& options_;
    const std::vector<std::string>& absolute_;
    const std::string& cwd_;
    const std::string& logFile_;
    std::ostream& out_;
    std::ostream& err_;
    const bool showProgress_;
    const BatchHooks& hooks_;

    const std::string* csvFolder_;
    const std::string* tabFolder_;
    const std::string* plotFolder_;
    const bool exportCsv_;
    const bool exportTab_;
    // The rows of the series, collected in the order of the log for the summary and the plots,
    // and the shape and size of each map file from its first curve with grid indices.
    const bool collectRows_;
    const bool writeTable_;
    std::vector<SeriesRow> rows_;
    std::map<std::string, MapGeometryFinder> geometries_;
    std::unique_ptr<BatchPlotter> plotter_;

    int status_ = 0;

    // Export targets: an export must never overwrite a curve of the run, the log, or the export
    // of another curve of the run.
    std::set<FileIdentity> protectedFiles_;
    std::set<std::string> protectedNames_;
    std::map<std::string, std::string> owner_; // export target -> the curve it belongs to

    std::string table_; // the results table's rows, in the order of the log
    std::optional<Progress> progress_;
    std::optional<LogAppender> log_;
    std::size_t committed_ = 0;
    std::set<std::size_t> toldIgnored_; // files whose ignored calibration was told
    // Each file's calibration: the command line's, or the calibration table's rows that name it.
    std::vector<Calibration> calibrations_;
};

void BatchRun::MakePlotter() {
    if (plotFolder_ == nullptr) return;
    PlotRequest request;
    request.Folder = *plotFolder_;
    request.Format = options_.PlotFormat;
    request.Width = options_.PlotWidth;
    request.Height = options_.PlotHeight;
    request.Maps = options_.PlotMaps;
    request.Geometry = [this](const std::string& file) {
        const auto it = geometries_.find(file);
        return it != geometries_.end() ? it->second.Geometry() : MapGeometry{};
    };
    plotter_ = hooks_.MakePlotter(request);
}

void BatchRun::ProtectRunFiles() {
    if (!(exportCsv_ || exportTab_ || writeTable_)) return;
    FileIdentity identity{};
    for (std::size_t i = 0; i < options_.Files.size(); ++i) {
        if (Identify(options_.Files[i], identity)) protectedFiles_.insert(identity);
        protectedNames_.insert(absolute_[i]);
    }
    if (Identify(logFile_, identity)) protectedFiles_.insert(identity);
    protectedNames_.insert(MakeAbsolute(logFile_, cwd_));
}

// The target's refusal, or empty when it may be written.
std::string BatchRun::Claim(const std::string& target, const std::string& curve) {
    FileIdentity identity{};
    const std::string full = MakeAbsolute(target, cwd_);
    auto [it, inserted] = owner_.emplace(full, curve);
    if (protectedNames_.count(full) != 0 ||
        (Identify(target, identity) && protectedFiles_.count(identity) != 0)) {
        return "not exported: " + target + " is a curve file or the log of this run";
    }
    // The same curve listed twice writes the same export twice; nothing is lost.
    if (!inserted && it->second != curve)
        return "not exported: " + target + " is the export of another file of this run";
    return {};
}

// The results table's row and the series row, with the indentation fit beside, and the curve's
// picture.
void BatchRun::FillRows(Item& item, const std::optional<fits::IndentOutcome>& indentation,
                        const FitResult& result, float spring) const {
    const ForceCurve& curve = item.Curve;
    if (writeTable_ || collectRows_) {
        output::ResultsRow row =
            output::MakeResultsRow(curve, result, spring, absolute_[item.File]);
        if (indentation) row.Indentation = output::IndentationFieldsOf(*indentation);
        if (writeTable_) item.TableRow = output::FormatResultsRow(row);
        if (collectRows_) {
            item.Row = SeriesRowOf(curve, result, spring);
            item.Row.File = options_.Files[item.File];
            if (indentation) output::AddIndentation(item.Row, *indentation);
            item.Row.Columns = output::MapColumnsOf(row);
        }
    }
    if (item.Picture) {
        item.View = MakeCurvePictureView(curve, result, spring, options_.Files[item.File]);
        item.View.File = options_.Files[item.File];
        if (indentation) AddIndentationToPicture(options_.Indent, *indentation, item.View);
    }
}

void BatchRun::Analyse(Item& item) const {
    if (!item.Problem.empty()) return;
    ForceCurve& curve = item.Curve;
    std::optional<fits::IndentOutcome> indentation;
    if (options_.Indent.Model != nullptr)
        indentation = fits::FitIndentation(curve, options_.Indent);
    FitResult result;
    float spring = AnalysisSpringConstant(curve, options_.Spring);
    const std::string logged = CurveName(absolute_[item.File], curve.Index, curve.OneOfSeveral);
    // A curve that cannot be analysed (an approach only) is logged with zero results, as a
    // failed fit is, and still exported as .tab; its CSV export, one row per retreat point,
    // would hold none.
    if (!curve.AnalysisProblem.empty()) {
        result.ResultMethod = options_.FitMethod; // the method asked for, though none ran
        result.FitFailed = true;
        result.Status = ResultStatus::Refused;
        result.Reason = curve.AnalysisProblem;
        item.LogLine = FormatLogLine(curve, result, spring, logged);
        if (exportTab_ && !FormatTabExport(curve, item.Tab, item.TabRefusal)) item.Tab.clear();
        FillRows(item, indentation, result, spring);
        return;
    }
    item.FitFailed = AnalyseCurve(curve, options_.FitMethod, options_.Spring, result, spring);
    item.LogLine = FormatLogLine(curve, result, spring, logged);
    if (exportCsv_) item.Csv = FormatCsvExport(curve, result, spring, logged);
    if (exportTab_ && !FormatTabExport(curve, item.Tab, item.TabRefusal)) item.Tab.clear();
    FillRows(item, indentation, result, spring);
}

// The columns are not needed once the lines and exports are formed: an item waiting for its
// commit keeps only those and the curve's names and metadata. A curve whose analysis or outputs
// cannot be allocated is left out; the run goes on.
void BatchRun::Work(Item& item) const {
    try {
        Analyse(item);
    } catch (const std::bad_alloc&) {
        RefuseForMemory(item);
    }
    DropColumns(item.Curve);
}

// How many curve pictures --plot draws of a file.
std::size_t BatchRun::PictureCap(bool several) const {
    return options_.PlotCurves >= 0 ? static_cast<std::size_t>(options_.PlotCurves)
                                    : (several ? 16 : SIZE_MAX);
}

// A curve of a file of random access, read by a worker through its own reader of the file.
void BatchRun::ReadCurve(CurveFile& file, std::size_t i, std::size_t index, Item& item) const {
    item.File = i;
    std::string reason;
    SourceStep step = SourceStep::Refused;
    try {
        step = file.Next(item.Curve, reason, calibrations_[i], true);
    } catch (const std::bad_alloc&) {
        RefuseForMemory(item);
        const bool several = file.CurveCount() > 1 || index > 0;
        item.Name = CurveName(options_.Files[i], index, several);
        item.Problem = std::move(item.OutOfMemory);
        item.OutOfMemory.clear();
        item.Unreadable = true;
        item.Index = index;
        return;
    }
    if (step == SourceStep::End) {
        step = SourceStep::Refused;
        reason = CurveName(options_.Files[i], index, true) + ": the file has no such curve";
    }
    const bool several = file.CurveCount() > 1 || index > 0;
    item.Name = CurveName(options_.Files[i], index, several);
    if (step == SourceStep::Refused) {
        item.Problem = (several ? "Cannot read curve (" : "Cannot read file (") + reason + ")";
        item.Unreadable = true;
        item.Index = index;
    } else if (plotter_) {
        // The first curves of the file by their index, whichever worker reads them.
        item.Picture = index < PictureCap(several);
    }
    Work(item);
}

void BatchRun::Commit(Item& item) {
    try {
        CommitItem(item);
    } catch (const std::bad_alloc&) {
        RefuseForMemory(item);
        err_ << Program << ": " << item.Name << ": " << item.OutOfMemory << '\n';
        status_ = 1;
    }
}

void BatchRun::CommitItem(Item& item) {
    if (!item.OutOfMemory.empty()) {
        item.Problem = item.OutOfMemory;
        item.Unreadable = true;
    }
    if (!item.Problem.empty()) {
        CommitUnreadable(item);
    } else {
        CommitCurve(item);
    }
    progress_->Update(++committed_);
}

void BatchRun::CommitUnreadable(Item& item) {
    progress_->Clear();
    err_ << Program << ": " << item.Name << ": " << item.Problem << '\n';
    status_ = 1;
    // A curve of a file that could not be read counts as refused in the series.
    if (collectRows_ && item.Unreadable) {
        SeriesRow row;
        row.File = options_.Files[item.File];
        row.Curve = item.Index;
        row.Status = "unreadable";
        rows_.push_back(std::move(row));
    }
}

void BatchRun::WriteExport(const std::string& target, const std::string& text,
                           const std::string& curveName,
                           const std::function<void(const std::string&)>& say) {
    if (std::string refusal = Claim(target, curveName); !refusal.empty()) {
        say(refusal);
        status_ = 1;
        return;
    }
    WriteStatus written = WriteFileAtomically(target, text);
    if (!written.Ok) {
        say("the export was not written: " + written.Error);
        status_ = 1;
    }
}

void BatchRun::CommitCurve(Item& item) {
    auto say = [&](const std::string& text) {
        progress_->Clear();
        err_ << Program << ": " << item.Name << ": " << text << '\n';
    };
    if (collectRows_) {
        const CurveMetadata& meta = item.Curve.Meta;
        if (meta.GridIndexX && meta.GridIndexY) geometries_[item.Row.File].Add(meta);
        rows_.push_back(std::move(item.Row));
    }
    // A value of the calibration table that cannot apply is told once, with the file.
    if (!item.Curve.CalibrationIgnored.empty() && toldIgnored_.insert(item.File).second) {
        progress_->Clear();
        err_ << Program << ": " << options_.Files[item.File] << ": "
             << item.Curve.CalibrationIgnored << '\n';
    }
    const bool unanalysable = !item.Curve.AnalysisProblem.empty();
    if (unanalysable) say("not analysed (" + item.Curve.AnalysisProblem + ")");
    if (item.FitFailed) say("Incorrect fit.");
    table_ += item.TableRow;
    WriteStatus logged = log_->Append(item.LogLine);
    if (!logged.Ok) {
        say("the result was not logged: " + logged.Error);
        status_ = 1;
    }
    const ForceCurve& curve = item.Curve;
    const std::string curveName = CurveName(absolute_[item.File], curve.Index, curve.OneOfSeveral);
    if (exportCsv_ && unanalysable) {
        say("not exported as CSV: no retreat points (" + curve.AnalysisProblem + ")");
        status_ = 1;
    } else if (exportCsv_) {
        const std::string base = BaseName(options_.Files[item.File]);
        const std::string name = curve.OneOfSeveral ? ApplyExtensionRule(base, "") + "." +
                                                          std::to_string(curve.Index) + ".csv"
                                                    : ApplyExtensionRule(base, ".csv");
        WriteExport(Folder(*csvFolder_) + name, item.Csv, curveName, say);
    }
    if (exportTab_) {
        if (!item.TabRefusal.empty()) {
            say(item.TabRefusal);
            status_ = 1;
        } else {
            WriteExport(Folder(*tabFolder_) + TabExportName(curve), item.Tab, curveName, say);
        }
    }
    if (item.Picture && plotter_) {
        for (const std::string& problem : plotter_->WriteCurve(item.View, curve.OneOfSeveral)) {
            progress_->Clear();
            err_ << Program << ": --plot " << *plotFolder_ << ": " << problem << '\n';
            status_ = 1;
        }
        item.View = CurveView{};
    }
}

// The curves of a file read in order, here; the workers only analyse them.
void BatchRun::FeedSequentialFile(CurvePipeline<Item>& pipeline, CurveFile& file, std::size_t i) {
    const std::string& name = options_.Files[i];
    std::string reason;
    std::size_t pictures = 0; // curve pictures of this file so far
    for (;;) {
        Item item;
        item.File = i;
        const std::size_t index = file.NextIndex();
        reason.clear();
        SourceStep step = SourceStep::Curve;
        bool outOfMemory = false;
        std::uint64_t charge = 0;
        try {
            item.Points = file.NextPointCount();
            charge = pipeline.Admit(item.Points);
            step = file.Next(item.Curve, reason, calibrations_[i], true);
        } catch (const std::bad_alloc&) {
            RefuseForMemory(item);
            outOfMemory = true;
            step = SourceStep::Refused;
        }
        if (step == SourceStep::End) {
            pipeline.Unadmit(charge);
            break;
        }
        const bool several = file.CurveCount() > 1 || index > 0;
        item.Name = CurveName(name, index, several);
        if (outOfMemory) {
            item.Problem = std::move(item.OutOfMemory);
            item.OutOfMemory.clear();
            item.Unreadable = true;
            item.Index = index;
        } else if (step == SourceStep::Refused) {
            item.Problem = (several ? "Cannot read curve (" : "Cannot read file (") + reason + ")";
            item.Unreadable = true;
            item.Index = index;
        } else if (plotter_) {
            item.Picture = pictures < PictureCap(several);
            pictures += item.Picture ? 1 : 0;
        }
        // A reader that could not tell the curve's size before: charged by what it read.
        if (item.Curve.Source)
            charge = pipeline.Recharge(charge, item.Curve.Source->Deflection.size());
        const bool analyse = item.Problem.empty();
        pipeline.AddItem(std::move(item), analyse, charge);
    }
}

// The workers read and analyse the curves of a file of random access themselves, each through
// its own reader of it (a clone); other files are read here, in order, and only analysed by the
// workers. Either way this thread commits the items in the order of the files and their curves.
void BatchRun::FeedFiles(CurvePipeline<Item>& pipeline) {
    const std::size_t n = options_.Files.size();
    // A shard reads its part of the files only.
    const std::vector<FilePart> parts =
        options_.Shards > 0 ? PlanShard(options_.Files, options_.Shard, options_.Shards)
                            : std::vector<FilePart>(n, FilePart{true, true, 0, 0});
    for (std::size_t i = 0; i < n; ++i) {
        if (!parts[i].Included) continue;
        progress_->SetFile(i + 1);
        const std::string& name = options_.Files[i];
        auto file = std::make_shared<CurveFile>();
        std::string reason;
        OpenStatus opened = OpenStatus::Refused;
        try {
            opened = file->Open(name, reason);
        } catch (const std::bad_alloc&) {
            reason = "not enough memory to open the file";
        }
        if (opened != OpenStatus::Opened) {
            Item item;
            item.File = i;
            item.Name = name;
            item.Problem =
                (opened == OpenStatus::OpenError ? "File open error (" : "Cannot read file (") +
                reason + ")";
            pipeline.AddItem(std::move(item), false, pipeline.Admit(std::uint64_t{0}));
            continue;
        }
        if (file->RandomAccess()) {
            const auto count = static_cast<std::size_t>(file->CurveCount());
            const std::size_t first = parts[i].Whole ? 0 : std::min(parts[i].First, count);
            const std::size_t take =
                parts[i].Whole ? count : std::min(parts[i].Count, count - first);
            pipeline.AddCurves(std::move(file), i, first, take);
            continue;
        }
        FeedSequentialFile(pipeline, *file, i);
    }
}

void BatchRun::WriteTable() {
    const std::string& target = options_.TableFile;
    auto tell = [&](const std::string& text) {
        err_ << Program << ": --table " << target << ": " << text << '\n';
        status_ = 1;
    };
    if (std::string refusal = Claim(target, "--table"); !refusal.empty()) {
        tell(refusal);
    } else {
        WriteStatus written =
            WriteFileAtomically(target, std::string(output::ResultsTableHeader) + "\n" + table_);
        if (!written.Ok) tell("the table was not written: " + written.Error);
    }
}

// What follows the last commit: a shard's empty log, the results table, the summary and the
// series plots.
void BatchRun::FinishOutputs() {
    // A shard's log exists even when the shard logged nothing, so the parts can be merged.
    if (options_.Shards > 0 && ::access(logFile_.c_str(), F_OK) != 0) {
        if (WriteStatus made = AppendLogLine(logFile_, ""); !made.Ok) {
            err_ << Program << ": " << logFile_ << ": " << made.Error << '\n';
            status_ = 1;
        }
    }
    progress_->Clear();
    if (writeTable_) WriteTable();
    if (options_.Summary) out_ << FormatSeriesSummary(rows_);
    if (plotter_) {
        for (const std::string& problem : plotter_->WriteSeries(rows_)) {
            err_ << Program << ": --plot " << *plotFolder_ << ": " << problem << '\n';
            status_ = 1;
        }
    }
}

int BatchRun::Run() {
    MakePlotter();
    ProtectRunFiles();
    const std::size_t n = options_.Files.size();
    progress_.emplace(err_, showProgress_, n);
    log_.emplace(logFile_);
    calibrations_.resize(n);
    for (std::size_t i = 0; i < n; ++i) calibrations_[i] = FileCalibration(options_, i, absolute_);

    unsigned cores = std::thread::hardware_concurrency();
    std::size_t workers =
        options_.Jobs > 0 ? static_cast<std::size_t>(options_.Jobs) : (cores > 0 ? cores : 1u);
    {
        CurvePipeline<Item> pipeline(
            workers, {[this](CurveFile& file, std::size_t i, std::size_t index, Item& item) {
                          ReadCurve(file, i, index, item);
                      },
                      [this](Item& item) { Work(item); }, [this](Item& item) { Commit(item); }});
        FeedFiles(pipeline);
        pipeline.Finish();
        FinishOutputs();
    }
    return status_;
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
    return BatchRun(options, absolute, cwd, logFile, out, err, showProgress, hooks).Run();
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
    return status == 2 ? 2 : 1;
}

} // namespace

int BatchMain(int argc, char** argv, const BatchHooks& hooks) {
    HoldClosedStandardDescriptors();
    std::vector<std::string> args(argv + 1, argv + argc);
    return FinishStandardOutput(RunBatch(args, std::cout, std::cerr, ::isatty(2) == 1, hooks));
}

} // namespace quorvex
