// The batch run over the files: each curve is read, analysed and formed into its log line,
// exports and rows on a worker, and committed on the calling thread in the order of the files,
// so the log, the exports and the messages come out the same whatever the number of workers.
#include "batch/BatchRun.h"

#include "batch/CalibrationTable.h"
#include "batch/Options.h"
#include "batch/OutputPaths.h"
#include "batch/Shards.h"
#include "batch/StopSignals.h"
#include "curve/MetadataKeys.h"
#include "curve/NumberFormat.h"
#include "curve/PhysicalUnits.h"
#include "fits/EDepth.h"
#include "fits/Fits.h"
#include "fits/Indentation.h"
#include "fits/Methods.h"
#include "fits/Quality.h"
#include "formats/CurveFile.h"
#include "formats/CurveReader.h"
#include "output/CsvExport.h"
#include "output/EDepthExport.h"
#include "output/FileWrite.h"
#include "output/ResultLog.h"
#include "output/ResultsRows.h"
#include "output/ResultsTable.h"
#include "output/TabExport.h"
#include "session/Analysis.h"
#include "session/CurvePipeline.h"
#include "session/MapAnalysis.h"
#include "session/MemoryBudget.h"
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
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

namespace quorvex::batch {

Calibration FileCalibration(const Options& options, std::size_t i,
                            const std::vector<std::string>& absolute) {
    return CalibrationFor(options.Given,
                          MatchCalibration(options.CalibrationRows, options.Files[i], absolute[i]));
}

std::string OpenProblem(const std::string& name, OpenStatus opened, const std::string& reason) {
    struct stat info {};
    if (opened == OpenStatus::OpenError && ::stat(name.c_str(), &info) == 0 &&
        S_ISDIR(info.st_mode)) {
        const std::string files = name + (name.ends_with('/') ? "*" : "/*");
        return "a folder is not read; give its files, e.g. " + files;
    }
    return (opened == OpenStatus::OpenError ? "File open error (" : "Cannot read file (") + reason +
           ")";
}

namespace {

// One step of the run, in the order of the files and their curves: a curve to analyse, or a
// file or curve that could not be read.
struct Item {
    std::size_t File = 0;     // index into the command line's files
    std::string Name;         // as messages name it: the path as given, #INDEX for one of several
    std::string Problem;      // why it could not be read; empty for a curve
    bool Unreadable = false;  // a curve of a file that was opened, but could not be read
    bool FileNotRead = false; // the whole file could not be read: no curve of it counts
    std::size_t Index = 0;    // that curve's index
    ForceCurve Curve;
    // The most points the reader said the curve holds, and the bytes of the memory budget it
    // was admitted with (released once it is committed).
    std::optional<std::uint64_t> Points;
    std::uint64_t Charged = 0;
    // Filled in by the worker.
    bool FitFailed = false;
    std::string LogLine, Csv, Tab, TabRefusal, TableRow;
    std::string EDepth, EDepthRefusal; // E against depth, or why it is not exported
    SeriesRow Row;                     // for the summary and the plots
    std::string OutOfMemory; // set by the worker: the curve could not be analysed in memory
    bool Picture = false;    // --plot draws this curve
    CurveFigure Figure;      // what it draws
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
    for (std::string* text : {&item.LogLine, &item.Csv, &item.Tab, &item.TabRefusal, &item.TableRow,
                              &item.EDepth, &item.EDepthRefusal})
        std::string().swap(*text);
    item.Row = SeriesRow{};
    item.Figure = CurveFigure{};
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
    decltype(curve.Origin.Meta.Other)().swap(curve.Origin.Meta.Other);
}

// The progress line on a terminal: shown once a run has taken a moment, updated now and then;
// once the run's total of curves is known, with it, the share done and the time left at the
// pace so far.
class Progress {
  public:
    using Clock = std::chrono::steady_clock;
    Progress(std::ostream& err, bool enabled, std::size_t total,
             std::function<Clock::time_point()> now)
        : err_(err), enabled_(enabled), total_(total),
          now_(now ? std::move(now) : std::function<Clock::time_point()>(Clock::now)),
          start_(now_()), last_(start_) {}
    void SetFile(std::size_t file) { file_ = file; }
    // The curves (and files not read) the run commits in all.
    void SetCurves(std::size_t curves) { curves_ = curves; }
    void Update(std::size_t done) {
        if (!enabled_) return;
        auto now = now_();
        if (now - start_ < std::chrono::milliseconds(500) ||
            (shown_ && now - last_ < std::chrono::milliseconds(200))) {
            return;
        }
        last_ = now;
        std::string text = std::string(Program) + ": " + std::to_string(done);
        if (curves_ > 0 && done <= curves_) {
            const double elapsed = std::chrono::duration<double>(now - start_).count();
            const auto left = static_cast<long long>(
                elapsed * static_cast<double>(curves_ - done) / static_cast<double>(done) + 0.5);
            text += " of " + std::to_string(curves_) + " curves (" +
                    std::to_string(done * 100 / curves_) + "%), file " + std::to_string(file_) +
                    " of " + std::to_string(total_) + ", " + Duration(left) + " left";
        } else {
            text += " curves, file " + std::to_string(file_) + " of " + std::to_string(total_);
        }
        // A shorter line than the last clears what the last one left.
        const std::size_t width = text.size();
        if (width < width_) text += std::string(width_ - width, ' ');
        err_ << '\r' << text << std::flush;
        width_ = std::max(width_, width);
        shown_ = true;
    }
    void Clear() {
        if (!shown_) return;
        err_ << '\r' << std::string(width_, ' ') << '\r' << std::flush;
        shown_ = false;
    }

  private:
    // M:SS, or H:MM:SS from an hour.
    static std::string Duration(long long seconds) {
        const auto two = [](long long v) { return (v < 10 ? "0" : "") + std::to_string(v); };
        if (seconds >= 3600)
            return std::to_string(seconds / 3600) + ":" + two(seconds / 60 % 60) + ":" +
                   two(seconds % 60);
        return std::to_string(seconds / 60) + ":" + two(seconds % 60);
    }

    std::ostream& err_;
    bool enabled_;
    std::size_t total_;
    std::size_t file_ = 0, curves_ = 0;
    std::function<Clock::time_point()> now_;
    Clock::time_point start_, last_;
    bool shown_ = false;
    std::size_t width_ = 0;
};

// The summary's line of the files that could not be read, apart from the curves: their count
// and the first few names (each is named on standard error with its reason).
std::string NotReadSummary(const std::vector<std::string>& files) {
    if (files.empty()) return {};
    constexpr std::size_t Named = 10;
    std::string line = "files not read: " + std::to_string(files.size()) + " (";
    for (std::size_t i = 0; i < files.size() && i < Named; ++i)
        line += (i > 0 ? ", " : "") + files[i];
    if (files.size() > Named) line += " and " + std::to_string(files.size() - Named) + " more";
    return line + ")\n";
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
          exportTab_(tabFolder_ != nullptr), edepthFolder_(options.OutputFolder("--export-edepth")),
          exportEDepth_(edepthFolder_ != nullptr),
          collectRows_(options.Summary || plotFolder_ != nullptr),
          writeTable_(!options.TableFile.empty()) {}

    int Run();

  private:
    void MakePlotter();
    void ProtectRunFiles();
    std::string Claim(const std::string& target, const std::string& curve);

    // On the workers.
    void Analyse(Item& item) const;
    void FillRows(Item& item, const fits::FinishedResult& finished) const;
    void Work(Item& item) const;
    void ReadCurve(CurveFile& file, std::size_t i, std::size_t index, Item& item) const;
    void RefuseUnread(const CurveFile& file, std::size_t i, std::size_t index, std::uint64_t points,
                      Item& item) const;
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
    int ReportStop(int signal);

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
    const std::string* edepthFolder_;
    const bool exportEDepth_;
    // The rows of the series, collected in the order of the log for the summary and the plots,
    // and the shape and size of each map file from its first curve with grid indices.
    const bool collectRows_;
    const bool writeTable_;
    std::vector<SeriesRow> rows_;
    // The files of which no curve could be read, in the order of the run, and those with at
    // least one curve analysed (only they get series pictures).
    std::vector<std::string> notRead_;
    std::set<std::string> analysed_;
    std::map<std::string, MapGeometryFinder> geometries_;
    std::unique_ptr<BatchPlotter> plotter_;

    int status_ = 0;

    // Export targets: an export must never overwrite a curve of the run, the log, the
    // calibration table, or the export of another curve of the run.
    std::set<FileIdentity> protectedFiles_;
    std::set<std::string> protectedNames_;
    std::optional<FileIdentity> calibrationFile_;
    std::string calibrationName_;              // absolute; empty without a calibration table
    std::map<std::string, std::string> owner_; // export target -> the curve it belongs to

    // The results table, its rows written beside it as they commit, in the order of the log.
    std::optional<AtomicFileStream> table_;
    std::optional<Progress> progress_;
    std::optional<LogAppender> log_;
    // The log lines committed and not yet written, and their curves' names: written as one
    // append of whole lines when LogBatchLines are gathered, before this thread waits or reads,
    // and at the end.
    static constexpr std::size_t LogBatchLines = 64;
    std::string logBatch_;
    std::vector<std::string> logNames_;
    void FlushLog();
    std::size_t committed_ = 0;
    std::size_t logged_ = 0;            // the curves committed to the log, in order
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
    request.FontSize = options_.PlotFontSize;
    request.Maps = options_.PlotMaps;
    request.Geometry = [this](const std::string& file) {
        const auto it = geometries_.find(file);
        return it != geometries_.end() ? it->second.Geometry() : MapGeometry{};
    };
    plotter_ = hooks_.MakePlotter(request);
}

void BatchRun::ProtectRunFiles() {
    if (!(exportCsv_ || exportTab_ || exportEDepth_ || writeTable_)) return;
    FileIdentity identity{};
    for (std::size_t i = 0; i < options_.Files.size(); ++i) {
        if (Identify(options_.Files[i], identity)) protectedFiles_.insert(identity);
        protectedNames_.insert(absolute_[i]);
    }
    if (Identify(logFile_, identity)) protectedFiles_.insert(identity);
    protectedNames_.insert(MakeAbsolute(logFile_, cwd_));
    if (options_.CalibrationFile.empty()) return;
    calibrationName_ = MakeAbsolute(options_.CalibrationFile, cwd_);
    if (Identify(options_.CalibrationFile, identity)) calibrationFile_ = identity;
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
    if (!calibrationName_.empty() &&
        (full == calibrationName_ || (calibrationFile_ && Identify(target, identity) &&
                                      identity.Device == calibrationFile_->Device &&
                                      identity.Inode == calibrationFile_->Inode)))
        return "not exported: " + target + " is the calibration table of this run";
    // The same curve listed twice writes the same export twice; nothing is lost.
    if (!inserted && it->second != curve)
        return "not exported: " + target + " is the export of another file of this run";
    return {};
}

// The results table's row and the series row, with the indentation fit beside, and the curve's
// picture.
void BatchRun::FillRows(Item& item, const fits::FinishedResult& finished) const {
    const ForceCurve& curve = item.Curve;
    const std::optional<fits::IndentOutcome>& indentation = finished.Indentation;
    if (writeTable_ || collectRows_) {
        const output::ResultsRow row = output::MakeResultsRow(finished, absolute_[item.File]);
        if (writeTable_) item.TableRow = output::FormatResultsRow(row);
        if (collectRows_) item.Row = output::SeriesRowOf(finished, options_.Files[item.File]);
    }
    if (item.Picture) {
        item.Figure = MakeCurvePictureFigure(curve, finished, options_.Files[item.File]);
        item.Figure.File = options_.Files[item.File];
        if (indentation) AddIndentationToPicture(options_.Indent, *indentation, curve, item.Figure);
        if (finished.Viscoelastic)
            AddViscoelasticToPicture(options_.Indent, *finished.Viscoelastic, item.Figure);
    }
}

// The curve is analysed as the windows analyse it (session/Analysis.h). A curve that cannot be
// analysed (an approach only) is logged with zero results, as a failed fit is, and still
// exported as .tab; its CSV export, one row per retreat point, would hold none.
void BatchRun::Analyse(Item& item) const {
    if (!item.Problem.empty()) return;
    ForceCurve& curve = item.Curve;
    const AnalysisChoice choice{options_.FitMethod, options_.Spring, &options_.Indent,
                                &options_.Viscoelastic};
    AnalysedCurve analysed = AnalyseCurve(curve, choice);
    // E against depth, and its flag with the indentation fit's, before the lines are formed.
    fits::EDepthResult edepth;
    if (exportEDepth_ && analysed.Finished.Indentation) {
        fits::IndentOutcome& indentation = *analysed.Finished.Indentation;
        edepth = fits::FitEDepth(options_.Indent, indentation);
        fits::AddEDepthFlag(edepth, indentation);
        if (edepth.Formed)
            item.EDepth = FormatEDepthExport(edepth);
        else
            item.EDepthRefusal = "not exported as E against depth: " + edepth.Reason;
    }
    const FitResult& result = analysed.Finished.Fit;
    const float spring = analysed.Finished.SpringConstant;
    const std::string logged =
        CurveName(absolute_[item.File], curve.Origin.Index, curve.Origin.OneOfSeveral);
    item.FitFailed = analysed.FitFailed;
    item.LogLine = FormatLogLine(analysed.Finished, logged);
    if (exportCsv_ && curve.AnalysisProblem.empty())
        item.Csv = FormatCsvExport(curve, result, spring, logged);
    if (exportTab_ && !FormatTabExport(curve, item.Tab, item.TabRefusal)) item.Tab.clear();
    FillRows(item, analysed.Finished);
    if (item.Picture && edepth.Formed) {
        for (const fits::EDepthPoint& p : edepth.Points) {
            if (!p.Modulus.Formed) continue;
            for (PlotPoints* points :
                 {&item.Figure.EDepth, &item.Figure.EDepthLow, &item.Figure.EDepthHigh})
                points->X.push_back(p.Depth * 1e9);
            item.Figure.EDepth.Y.push_back(p.Modulus.E);
            item.Figure.EDepthLow.Y.push_back(p.Modulus.ELow);
            item.Figure.EDepthHigh.Y.push_back(p.Modulus.EHigh);
        }
    }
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
        item.FileNotRead = !several;
        item.Index = index;
    } else if (plotter_) {
        // The first curves of the file by their index, whichever worker reads them.
        item.Picture = index < PictureCap(several);
    }
    Work(item);
}

// A curve that is not read: its charge passes the room the memory limits leave, where reading it
// would have the process ended by the kernel rather than refused an allocation.
void BatchRun::RefuseUnread(const CurveFile& file, std::size_t i, std::size_t index,
                            std::uint64_t points, Item& item) const {
    item.File = i;
    item.Index = index;
    item.Points = points;
    item.Name = CurveName(options_.Files[i], index, file.CurveCount() > 1 || index > 0);
    item.Problem = NotEnoughMemory(item);
    item.Unreadable = true;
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
    // A file that could not be read is counted apart; a curve of a file that was read, but that
    // could not be read itself, counts as refused in the series.
    if (item.FileNotRead) {
        notRead_.push_back(options_.Files[item.File]);
    } else if (collectRows_ && item.Unreadable) {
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

void BatchRun::FlushLog() {
    if (logNames_.empty()) return;
    if (!log_->Append(logBatch_).Ok) {
        // The batch was refused whole: each line is appended on its own, so the lines that fit
        // are kept and each that does not is told with its curve.
        std::size_t at = 0;
        for (const std::string& name : logNames_) {
            const std::size_t end = logBatch_.find("\r\n", at) + 2;
            WriteStatus logged = log_->Append(logBatch_.substr(at, end - at));
            at = end;
            if (logged.Ok) continue;
            progress_->Clear();
            err_ << Program << ": " << name << ": the result was not logged: " << logged.Error
                 << '\n';
            status_ = 1;
        }
    }
    logBatch_.clear();
    logNames_.clear();
}

void BatchRun::CommitCurve(Item& item) {
    auto say = [&](const std::string& text) {
        progress_->Clear();
        err_ << Program << ": " << item.Name << ": " << text << '\n';
    };
    if (collectRows_) {
        const CurveMetadata& meta = item.Curve.Origin.Meta;
        if (meta.GridIndexX && meta.GridIndexY) geometries_[item.Row.File].Add(meta);
        rows_.push_back(std::move(item.Row));
    }
    // A value of the calibration table that cannot apply is told once, with the file.
    if (!item.Curve.Origin.Calibration.Ignored.empty() && toldIgnored_.insert(item.File).second) {
        progress_->Clear();
        err_ << Program << ": " << options_.Files[item.File] << ": "
             << item.Curve.Origin.Calibration.Ignored << '\n';
    }
    const bool unanalysable = !item.Curve.AnalysisProblem.empty();
    if (!unanalysable) analysed_.insert(options_.Files[item.File]);
    if (unanalysable) say("not analysed (" + item.Curve.AnalysisProblem + ")");
    if (item.FitFailed) say("Incorrect fit.");
    if (table_) table_->Append(item.TableRow);
    std::string().swap(item.TableRow);
    logBatch_ += item.LogLine;
    logNames_.push_back(item.Name);
    if (logNames_.size() >= LogBatchLines) FlushLog();
    const ForceCurve& curve = item.Curve;
    const std::string curveName =
        CurveName(absolute_[item.File], curve.Origin.Index, curve.Origin.OneOfSeveral);
    if (exportCsv_ && unanalysable) {
        say("not exported as CSV: no retreat points (" + curve.AnalysisProblem + ")");
        status_ = 1;
    } else if (exportCsv_) {
        const std::string base = BaseName(options_.Files[item.File]);
        const std::string name =
            curve.Origin.OneOfSeveral
                ? ApplyExtensionRule(base, "") + "." + std::to_string(curve.Origin.Index) + ".csv"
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
    if (exportEDepth_) {
        if (!item.EDepthRefusal.empty()) {
            say(item.EDepthRefusal);
            status_ = 1;
        } else {
            WriteExport(Folder(*edepthFolder_) + EDepthExportName(curve), item.EDepth, curveName,
                        say);
        }
    }
    if (item.Picture && plotter_) {
        for (const std::string& problem :
             plotter_->WriteCurve(item.Figure, curve.Origin.OneOfSeveral)) {
            progress_->Clear();
            err_ << Program << ": --plot " << *plotFolder_ << ": " << problem << '\n';
            status_ = 1;
        }
        item.Figure = CurveFigure{};
    }
    ++logged_;
    if (hooks_.CurveCommitted) hooks_.CurveCommitted(logged_);
}

// The curves of a file read in order, here; the workers only analyse them.
void BatchRun::FeedSequentialFile(CurvePipeline<Item>& pipeline, CurveFile& file, std::size_t i) {
    const std::string& name = options_.Files[i];
    std::string reason;
    std::size_t pictures = 0; // curve pictures of this file so far
    while (!pipeline.Stopping()) {
        FlushLog(); // the next read may take a while
        Item item;
        item.File = i;
        const std::size_t index = file.NextIndex();
        reason.clear();
        SourceStep step = SourceStep::Curve;
        bool outOfMemory = false;
        std::uint64_t charge = 0;
        try {
            item.Points = file.NextPointCount();
            // Telling the size can take a read of its own (the lines of a text export).
            if (pipeline.Stopping()) return;
            if (pipeline.Refuses(item.Points)) {
                // Not read, so not passed either: the file's later curves cannot be reached.
                RefuseUnread(file, i, index, *item.Points, item);
                if (file.CurveCount() != 1) item.Problem += "; the rest of the file is not read";
                pipeline.AddItem(std::move(item), false, pipeline.Admit(std::uint64_t{0}));
                return;
            }
            charge = pipeline.Admit(item.Points);
            step = file.Next(item.Curve, reason, calibrations_[i], true);
        } catch (const std::bad_alloc&) {
            RefuseForMemory(item);
            outOfMemory = true;
            step = SourceStep::Refused;
        }
        // A curve read once a stop was asked for is not committed.
        if (step == SourceStep::End || pipeline.Stopping()) {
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
            item.FileNotRead = !several;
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
    std::vector<FilePart> parts =
        options_.Shards > 0 ? PlanShard(options_.Files, options_.Shard, options_.Shards)
                            : std::vector<FilePart>(n, FilePart{true, true, 0, 0, nullptr});
    // The run's total of curves is known once its last file is open, when every file tells its
    // count.
    std::size_t lastFile = 0;
    for (std::size_t i = 0; i < n; ++i)
        if (parts[i].Included) lastFile = i;
    std::size_t curves = 0;
    bool counted = true;
    for (std::size_t i = 0; i < n && !pipeline.Stopping(); ++i) {
        if (!parts[i].Included) continue;
        FlushLog(); // opening a file may take a while
        progress_->SetFile(i + 1);
        const auto count = [&](long long items) {
            counted = counted && items >= 0;
            curves += items >= 0 ? static_cast<std::size_t>(items) : 0;
            if (i == lastFile && counted) progress_->SetCurves(curves);
        };
        const std::string& name = options_.Files[i];
        // A shard reads on through the file its planning opened, where it kept it.
        std::shared_ptr<CurveFile> file = std::move(parts[i].Opened);
        std::string reason;
        OpenStatus opened = OpenStatus::Opened;
        if (!file) {
            file = std::make_shared<CurveFile>();
            file->AcceptHoldExperiments(options_.Viscoelastic.Enabled);
            opened = OpenStatus::Refused;
            try {
                opened = file->Open(name, reason);
            } catch (const std::bad_alloc&) {
                reason = "not enough memory to open the file";
            }
        }
        if (pipeline.Stopping()) break;
        if (opened != OpenStatus::Opened) {
            Item item;
            item.File = i;
            item.Name = name;
            item.Problem = OpenProblem(name, opened, reason);
            item.FileNotRead = true;
            count(1);
            pipeline.AddItem(std::move(item), false, pipeline.Admit(std::uint64_t{0}));
            continue;
        }
        if (file->RandomAccess()) {
            const auto all = static_cast<std::size_t>(file->CurveCount());
            const std::size_t first = parts[i].Whole ? 0 : std::min(parts[i].First, all);
            const std::size_t take = parts[i].Whole ? all : std::min(parts[i].Count, all - first);
            count(static_cast<long long>(take));
            pipeline.AddCurves(std::move(file), i, first, take);
            continue;
        }
        count(file->CurveCount());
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
        WriteStatus written = table_->Commit();
        if (!written.Ok) tell("the table was not written: " + written.Error);
    }
}

// What follows the last commit: a shard's empty log, the results table, the summary and the
// series plots.
void BatchRun::FinishOutputs() {
    FlushLog();
    // A shard's log exists even when the shard logged nothing, so the parts can be merged.
    if (options_.Shards > 0 && ::access(logFile_.c_str(), F_OK) != 0) {
        if (WriteStatus made = AppendLogLine(logFile_, ""); !made.Ok) {
            err_ << Program << ": " << logFile_ << ": " << made.Error << '\n';
            status_ = 1;
        }
    }
    progress_->Clear();
    if (writeTable_) WriteTable();
    if (options_.Summary) out_ << FormatSeriesSummary(rows_) << NotReadSummary(notRead_);
    if (plotter_) {
        // A file without a single analysed curve gets no histogram and no map.
        std::erase_if(rows_,
                      [this](const SeriesRow& row) { return analysed_.count(row.File) == 0; });
        for (const std::string& problem : plotter_->WriteSeries(rows_)) {
            err_ << Program << ": --plot " << *plotFolder_ << ": " << problem << '\n';
            status_ = 1;
        }
    }
}

// The message of a run stopped by a signal, and its exit status: the curves committed so far are
// in the log; what is written at the end is not written.
int BatchRun::ReportStop(int signal) {
    FlushLog();
    progress_->Clear();
    std::vector<std::string> unwritten;
    if (writeTable_) unwritten.push_back("the table was not written");
    if (options_.Summary) unwritten.push_back("the summary was not printed");
    if (plotter_) unwritten.push_back("the series pictures were not drawn");
    err_ << Program << ": interrupted after " << logged_ << (logged_ == 1 ? " curve" : " curves")
         << ": the log holds " << (logged_ == 1 ? "it" : "them");
    for (const std::string& part : unwritten) err_ << "; " << part;
    err_ << '\n';
    return 128 + signal;
}

int BatchRun::Run() {
    // From here on SIGINT and SIGTERM stop the run between curves.
    StopSignals stopSignals;
    MakePlotter();
    ProtectRunFiles();
    const std::size_t n = options_.Files.size();
    progress_.emplace(err_, showProgress_, n, hooks_.Now);
    log_.emplace(logFile_);
    if (writeTable_) {
        table_.emplace(options_.TableFile);
        table_->Append(std::string(output::ResultsTableHeader) + "\n");
    }
    calibrations_.resize(n);
    for (std::size_t i = 0; i < n; ++i) calibrations_[i] = FileCalibration(options_, i, absolute_);

    unsigned cores = std::thread::hardware_concurrency();
    std::size_t workers =
        options_.Jobs > 0 ? static_cast<std::size_t>(options_.Jobs) : (cores > 0 ? cores : 1u);
    const std::uint64_t budget =
        hooks_.MemoryBudget ? hooks_.MemoryBudget() : MemoryBudget::FromSystem();
    std::function<std::uint64_t()> room =
        hooks_.MemoryRoom ? hooks_.MemoryRoom : std::function(MemoryBudget::RoomUnderLimits);
    CurvePipeline<Item>::Steps steps{
        [this](CurveFile& file, std::size_t i, std::size_t index, Item& item) {
            ReadCurve(file, i, index, item);
        },
        [this](Item& item) { Work(item); }, [this](Item& item) { Commit(item); },
        [this](CurveFile& file, std::size_t i, std::size_t index, std::uint64_t points,
               Item& item) { RefuseUnread(file, i, index, points, item); },
        [this] { FlushLog(); }};
    {
        // The workers take no stop signal: it comes to this thread, which looks at it.
        sigset_t stopping, before;
        sigemptyset(&stopping);
        sigaddset(&stopping, SIGINT);
        sigaddset(&stopping, SIGTERM);
        const bool masked = ::pthread_sigmask(SIG_BLOCK, &stopping, &before) == 0;
        CurvePipeline<Item> pipeline(workers, std::move(steps), budget, std::move(room),
                                     [] { return StopRequested() != 0; });
        if (masked) ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
        FeedFiles(pipeline);
        pipeline.Finish();
        // A stop asked for once every curve is committed lets the run finish as usual.
        if (const int signal = StopRequested(); signal != 0) return ReportStop(signal);
        FinishOutputs();
    }
    return status_;
}

} // namespace

int RunFiles(const Options& options, const std::vector<std::string>& absolute,
             const std::string& cwd, const std::string& logFile, std::ostream& out,
             std::ostream& err, bool showProgress, const BatchHooks& hooks) {
    return BatchRun(options, absolute, cwd, logFile, out, err, showProgress, hooks).Run();
}

} // namespace quorvex::batch
