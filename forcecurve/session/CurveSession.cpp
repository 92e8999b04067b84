#include "session/CurveSession.h"

#include "curve/Measurements.h"
#include "curve/NumberFormat.h"
#include "curve/Ranging.h"
#include "fits/Methods.h"
#include "fits/Quality.h"
#include "numeric/Units.h"
#include "output/CsvExport.h"
#include "output/ResultLog.h"
#include "output/ResultsRows.h"
#include "output/ResultsTable.h"
#include "session/Analysis.h"

#include <algorithm>
#include <cmath>
#include <string_view>
#include <utility>

namespace quorvex {

CurveSession::CurveSession() {
    curve_.PointCount = 128;
    curve_.Loaded = false;
    result_.SimplexTolerance = 1e-6f;
}

Calibration CurveSession::ReadCalibration() const {
    Calibration c = Given;
    // The spring constant as its shortest decimal (0.06, not the float nearest it).
    c.NewtonSpring = ShortestDecimal(ParameterSpring);
    return c;
}

fits::FinishedResult CurveSession::Finished() const {
    return fits::Finish(curve_, result_, SpringConstant());
}

float CurveSession::SpringConstant() const {
    return AnalysisSpringConstant(curve_, ParameterSpring);
}

std::uint8_t CurveSession::MethodFor(const ForceCurve& curve) const {
    if (MethodPicked || !CalibratedSpring(curve)) return Method;
    return DefaultMethodFor(curve);
}

bool CurveSession::Fit(std::uint8_t method) {
    AnalysedCurve analysed = FitCurve(curve_, method, SpringConstant(), std::move(result_));
    result_ = std::move(analysed.Finished.Fit);
    return analysed.FitFailed;
}

void CurveSession::Accept(ForceCurve&& curve, SessionRead& read) {
    // The new curve replaces the whole record.
    read.What = SessionRead::Kind::Curve;
    read.FirstLoad = !curve_.Loaded;
    curve_ = std::move(curve);
    indentation_.reset();
    const AnalysisChoice choice{MethodFor(curve_), ParameterSpring, nullptr};
    AnalysedCurve analysed = AnalyseCurve(curve_, choice, std::move(result_));
    result_ = std::move(analysed.Finished.Fit);
    read.FitFailed = analysed.FitFailed;
    // The new curve is viewed whole, without the picks of the one before; the zoom tool stays
    // armed or not.
    if (curve_.AnalysisProblem.empty()) {
        FrameCurve(view_, curve_);
    } else {
        const bool zoom = view_.ZoomArmed;
        view_ = PlotView{};
        view_.ZoomArmed = zoom;
    }
    view_.ClearPicks();
}

bool CurveSession::FitWith(std::uint8_t method) {
    const bool failed = Fit(method);
    view_.ClearPicks();
    return failed;
}

void CurveSession::ChangeParameterSpring(float value) {
    result_.FsForce = RescaleForce(result_.FsForce, ParameterSpring, value);
    ParameterSpring = value;
}

bool CurveSession::ArmZoom() {
    if (!curve_.Loaded) return false;
    view_.ZoomArmed = true;
    return true;
}

bool CurveSession::ViewAll() {
    if (!curve_.Loaded) return false;
    quorvex::ViewAll(view_);
    return true;
}

bool CurveSession::ArmSensitivity() {
    return quorvex::ArmSensitivity(view_, curve_, result_);
}

bool CurveSession::ArmMeasureFs() {
    return quorvex::ArmMeasureFs(view_, curve_);
}

PickOutcome TakeToolPick(PlotView& view, const ForceCurve& curve, FitResult& result, float cx,
                         float cy, float springConstant) {
    const PickOutcome outcome = TakePick(view, curve, result, cx, cy, springConstant);
    // A measurement is a result too: its status and flags, as after every fit.
    if (outcome == PickOutcome::Finished) fits::AssessInto(curve, result);
    return outcome;
}

PickOutcome CurveSession::Pick(float cx, float cy) {
    return TakeToolPick(view_, curve_, result_, cx, cy, SpringConstant());
}

void CurveSession::ZoomToBand(const ViewMapping& mapping, int x0, int y0, int x1, int y1) {
    view_.ZoomArmed = false;
    quorvex::ZoomToBand(view_, mapping, x0, y0, x1, y1);
}

void CurveSession::ScrollHorizontally(int position) {
    quorvex::ScrollHorizontally(view_, position);
}

void CurveSession::ScrollVertically(int position) {
    quorvex::ScrollVertically(view_, position);
}

ToolCalibration CurveSession::CalibrateFromTool() {
    ToolCalibration outcome;
    if (!CalibratedSpring(curve_)) return outcome; // the legacy rule: the tool's value stands
    const double picked = std::abs(static_cast<double>(result_.Sensitivity));
    if (!SensitivityFormsForce(curve_) || !curve_.Origin.Meta.Sensitivity || !(picked > 0) ||
        !std::isfinite(picked)) {
        outcome.What = ToolCalibration::Kind::Refused;
        return outcome;
    }
    // The picked slope (nm of deflection per Angstrom) becomes one nm per nm of displacement: the
    // detector's volts then give the displacement in contact.
    outcome.What = ToolCalibration::Kind::Replaced;
    outcome.Sensitivity = *curve_.Origin.Meta.Sensitivity * units::NanometresPerAngstrom / picked;
    Given.ReplaceSensitivity = outcome.Sensitivity;
    return outcome;
}

SessionRead CurveSession::Open(const std::string& path) {
    CurveRead read = BeginOpen(path);
    read.Run();
    return Finish(std::move(read));
}

SessionRead CurveSession::OpenCurve(const std::string& path, std::size_t index) {
    CurveRead read = BeginOpenCurve(path, index);
    read.Run();
    return Finish(std::move(read));
}

SessionRead CurveSession::OpenNext() {
    CurveRead read = BeginOpenNext();
    read.Run();
    return Finish(std::move(read));
}

CurveRead CurveSession::BeginOpen(const std::string& path) const {
    CurveRead read;
    read.What = CurveRead::Kind::First;
    read.Path = path;
    read.Given = ReadCalibration();
    return read;
}

CurveRead CurveSession::BeginOpenCurve(const std::string& path, std::size_t index) const {
    CurveRead read = BeginOpen(path);
    read.What = CurveRead::Kind::OfIndex;
    read.Index = index;
    read.Read.Index = index;
    return read;
}

CurveRead CurveSession::BeginOpenNext() {
    CurveRead read;
    read.What = CurveRead::Kind::Next;
    read.Given = ReadCalibration();
    if (!file_) return read;
    read.Read.Index = file_->NextIndex();
    const long long count = file_->CurveCount();
    if (count >= 0 && static_cast<long long>(read.Read.Index) >= count) return read;
    read.Stepped = file_.get();
    return read;
}

void CurveRead::Run() {
    std::string& reason = Read.Reason;
    if (What == Kind::Next) {
        if (Stepped) Step = Stepped->Next(Curve, reason, Given);
        return;
    }
    File = std::make_unique<CurveFile>();
    Opened = File->Open(Path, reason);
    if (Opened != OpenStatus::Opened) return;
    if (What == Kind::OfIndex) {
        // A file of random access goes to the curve directly; another one is read up to it.
        Sought = File->Seek(Index, reason);
        if (!Sought) return;
        reason.clear();
    }
    Step = File->Next(Curve, reason, Given);
}

SessionRead CurveSession::Finish(CurveRead&& done) {
    SessionRead read = std::move(done.Read);
    switch (done.What) {
    case CurveRead::Kind::First:
        if (done.Opened == OpenStatus::OpenError) {
            read.What = SessionRead::Kind::OpenError;
            return read;
        }
        if (done.Opened != OpenStatus::Opened || done.Step != SourceStep::Curve) {
            read.What = SessionRead::Kind::Refused;
            read.FileRefused = done.Opened != OpenStatus::Opened;
            const FormatEntry* format = done.File->Format();
            read.LegacyFormat =
                format == nullptr || std::string_view(format->Key).starts_with("legacy");
            curve_.Loaded = false;
            file_.reset();
            return read;
        }
        file_ = std::move(done.File);
        Accept(std::move(done.Curve), read);
        return read;
    case CurveRead::Kind::OfIndex:
        if (done.Opened != OpenStatus::Opened) {
            read.What = done.Opened == OpenStatus::OpenError ? SessionRead::Kind::OpenError
                                                             : SessionRead::Kind::Refused;
            read.FileRefused = true;
            return read;
        }
        if (!done.Sought) {
            read.What = SessionRead::Kind::Refused;
            return read;
        }
        switch (done.Step) {
        case SourceStep::End:
            read.What = SessionRead::Kind::End;
            return read;
        case SourceStep::Refused:
            read.What = SessionRead::Kind::Refused;
            return read;
        case SourceStep::Curve:
            break;
        }
        file_ = std::move(done.File);
        Accept(std::move(done.Curve), read);
        return read;
    case CurveRead::Kind::Next:
        read.What = SessionRead::Kind::End;
        if (!done.Stepped) return read;
        switch (done.Step) {
        case SourceStep::Curve:
            Accept(std::move(done.Curve), read);
            break;
        case SourceStep::Refused:
            // The curve loaded stays; the next call goes on after the one refused.
            read.What = SessionRead::Kind::Refused;
            break;
        case SourceStep::End:
            break;
        }
        return read;
    }
    return read;
}

bool CurveSession::LogIsCurveFile(const std::string& logFile) const {
    return curve_.Loaded && SameFile(logFile, curve_.Origin.File);
}

std::string CurveSession::LogLine() const {
    return FormatLogLine(Finished(), curve_.Name());
}

WriteStatus CurveSession::SaveCsv(const std::string& path) const {
    return WriteFileAtomically(path,
                               FormatCsvExport(curve_, result_, SpringConstant(), curve_.Name()));
}

std::vector<output::ResultsRow> CurveSession::TableRows() const {
    std::vector<output::ResultsRow> rows;
    for (std::size_t i = 0; i < logged_.size(); ++i)
        if (!list_.LoggedRemoved(i)) rows.push_back(logged_[i]);
    return rows;
}

WriteStatus CurveSession::SaveResultsTable(const std::string& path) const {
    return output::WriteResultsTable(path, TableRows());
}

bool CurveSession::OnForceMap() const {
    return curve_.Loaded && curve_.Origin.OneOfSeveral && curve_.Origin.Meta.GridIndexX &&
           curve_.Origin.Meta.GridIndexY;
}

CurveFigure CurveSession::Picture(const std::string& file) const {
    // No curve loaded (a read refused it, or the plot was closed): nothing of the curve before
    // it, neither its name nor its results.
    if (!curve_.Loaded) return CurveFigure{};
    CurvePicks picks;
    for (int i = 0; i < std::clamp(view_.FsPickCount, 0, 2); ++i)
        picks.Fs.push_back(view_.FsPicks[i]);
    for (int i = 0; i < std::clamp(view_.SensitivityPickCount, 0, 2); ++i)
        picks.Sensitivity.push_back(view_.SensitivityPicks[i]);
    CurveFigure figure = MakeCurveFigure(curve_, Finished(), picks, file);
    if (Viscoelastic.Enabled && Indentation.Model != nullptr) {
        AddIndentationToPicture(Indentation, fits::FitIndentation(curve_, Indentation), curve_,
                                figure);
        AddViscoelasticToPicture(Indentation,
                                 fits::FitViscoelastic(curve_, Indentation, Viscoelastic), figure);
    }
    return figure;
}

namespace {

// Every setting the indentation fit reads.
bool SameIndentSettings(const fits::IndentSettings& a, const fits::IndentSettings& b) {
    return a.Model == b.Model && a.Geometry.TipRadius == b.Geometry.TipRadius &&
           a.Geometry.TipAngleDegrees == b.Geometry.TipAngleDegrees &&
           a.Geometry.Poisson == b.Geometry.Poisson &&
           a.Geometry.SampleThickness == b.Geometry.SampleThickness &&
           a.Geometry.SampleBonded == b.Geometry.SampleBonded && a.Contact == b.Contact &&
           a.Weight == b.Weight && a.Range == b.Range && a.Retract == b.Retract;
}

} // namespace

const fits::IndentOutcome* CurveSession::IndentationOf(const fits::IndentSettings& settings) {
    if (settings.Model == nullptr || !curve_.Loaded) return nullptr;
    if (!indentation_ || indentation_->Source != curve_.Source.get() ||
        !SameIndentSettings(indentation_->Settings, settings))
        indentation_ =
            IndentationRun{curve_.Source.get(), settings, fits::FitIndentation(curve_, settings)};
    return &indentation_->Outcome;
}

SeriesRow CurveSession::LoggedSeriesRow(const std::string& file) {
    fits::FinishedResult finished = Finished();
    if (const fits::IndentOutcome* outcome = IndentationOf(Indentation))
        finished.Indentation = *outcome;
    // The row of the curve's file (that of the picture when the curve names none).
    const std::string& name = finished.File.empty() ? file : finished.File;
    return output::SeriesRowOf(finished, name);
}

MapRequest CurveSession::MapOfFile() const {
    return {curve_.Origin.File, MethodPicked ? Method : MethodByCurve, ParameterSpring, Indentation,
            ReadCalibration()};
}

WriteStatus CurveSession::Log(const std::string& logFile) {
    const WriteStatus status = AppendLogLine(logFile, LogLine());
    if (status.Ok) {
        logged_.push_back(output::MakeResultsRow(Finished(), curve_.Origin.File));
        list_.AddLogged(LoggedSeriesRow(curve_.Origin.File));
    }
    return status;
}

} // namespace quorvex
