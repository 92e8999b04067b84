// The analysis of the curves a user opens one at a time, without any window: the open file, the
// curve loaded from it with its calibration, the method it is fitted with, the finished result
// (its quality included), the plot view with the measuring tools' picks, the rows of the curves
// logged, and the input the windows gathered for all of it (the Parameters, the calibration, the
// indentation settings). The main window and its plot window gather their input, call these
// operations and draw what they leave.
#pragma once

#include "curve/ForceCurve.h"
#include "curve/PhysicalUnits.h"
#include "curve/PlotView.h"
#include "fits/FinishedResult.h"
#include "fits/Indentation.h"
#include "fits/Methods.h"
#include "fits/Viscoelastic.h"
#include "formats/CurveFile.h"
#include "output/CurveFigure.h"
#include "output/FileWrite.h"
#include "output/ResultsRows.h"
#include "session/CurveList.h"
#include "session/DialogFolders.h"
#include "session/MapJob.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorvex {

// What a read of a curve came to.
struct SessionRead {
    enum class Kind {
        Curve,     // read, ranged and fitted: it is the curve loaded now
        OpenError, // the file cannot be opened ("File open error")
        Refused,   // the file or the curve cannot be read (Reason says why when known)
        End        // the file holds no more curves (or no curve of that index)
    };
    Kind What = Kind::Refused;
    std::string Reason;
    bool FileRefused = false;  // Refused: the file as a whole, not one curve of it
    bool LegacyFormat = false; // the file refused is one of the legacy formats (or of none)
    bool FirstLoad = false;    // no curve was loaded before this one
    bool FitFailed = false;    // the fit of the curve read failed ("Incorrect fit.")
    std::size_t Index = 0;     // the index of the curve asked for in its file
    bool Read() const { return What == Kind::Curve; }
};

// What a sensitivity measured with the tool does to the calibration of the curve loaded.
struct ToolCalibration {
    enum class Kind {
        Kept,    // a legacy curve: the tool's value is the result, the calibration stays
        Refused, // the curve's file holds no detector signal the sensitivity could apply to
        Replaced // Sensitivity now replaces the file's for every read (Given)
    };
    Kind What = Kind::Kept;
    double Sensitivity = 0; // Replaced: nm of displacement per volt of the detector
};

// A click of a measuring tool at the data point (cx, cy): the pick, and once the tool has its
// two points the measurement, assessed as every result is.
PickOutcome TakeToolPick(PlotView& view, const ForceCurve& curve, FitResult& result, float cx,
                         float cy, float springConstant);

class CurveSession;

// A read of a curve for the session, apart from it: Run does the part that waits on the file
// (opening it, reading the curve) and touches nothing of the session but the open file an Open
// Next steps on, so it may run on another thread while the session is only looked at on this one.
// CurveSession::Finish then makes the curve read the one loaded.
class CurveRead {
  public:
    void Run();

  private:
    friend class CurveSession;
    enum class Kind { First, OfIndex, Next } What = Kind::First;
    std::string Path;
    std::size_t Index = 0;
    Calibration Given;
    CurveFile* Stepped = nullptr;    // Next: the session's open file; null when none is left
    std::unique_ptr<CurveFile> File; // First, OfIndex: the file opened
    OpenStatus Opened = OpenStatus::Opened;
    bool Sought = true; // OfIndex: the file reached the curve
    SourceStep Step = SourceStep::End;
    ForceCurve Curve;
    SessionRead Read;
};

class CurveSession {
  public:
    CurveSession();

    // The input the analysis takes from its user: the spring constant of curves that carry
    // none, and the method; a method not picked explicitly gives way to a calibrated curve's
    // own default (the legacy curves keep it).
    float ParameterSpring = DefaultSpringConstant;
    std::uint8_t Method = MethodGradient; // as the batch mode fits a legacy curve
    bool MethodPicked = false;
    // The spring constant and sensitivity that replace a file's own for every read.
    Calibration Given;
    // Whether the plot draws the approach beside the retreat.
    bool ShowDoubleFs = true;
    // The indentation fit of each curve shown, logged and mapped beside its result (no model:
    // none).
    fits::IndentSettings Indentation;
    // The power-law viscoelastic fit of the curve shown, with the tip model of Indentation (off,
    // or no model: none). With it the Curve tab's picture is drawn in the fit's frame with the
    // indentation model, the viscoelastic model over the approach and retract and against time.
    fits::ViscoSettings Viscoelastic;
    // The folders the windows' file dialogs open in, for this run.
    DialogFolders Folders;

    // Opens the file and reads its first curve. A file that cannot be opened changes nothing;
    // one that cannot be read leaves no curve loaded.
    SessionRead Open(const std::string& path);
    // Opens the file and reads its curve index, which is then the curve loaded; any failure
    // leaves the curve loaded as it was.
    SessionRead OpenCurve(const std::string& path, std::size_t index);
    // The next curve of the open file. One refused leaves the curve loaded as it was (the next
    // call goes on after it); End when the file has none left or no file is open.
    SessionRead OpenNext();
    // The same three in two steps, for a caller that runs the read elsewhere: the read to run
    // (CurveRead::Run), then Finish with it once it has run. The session must not change between.
    CurveRead BeginOpen(const std::string& path) const;
    CurveRead BeginOpenCurve(const std::string& path, std::size_t index) const;
    CurveRead BeginOpenNext();
    SessionRead Finish(CurveRead&& read);

    // Fits the curve loaded with the method (a row of the method table) and finishes its result
    // as the batch mode does (session/Analysis.h); true when the fit failed. FitDefault fits
    // with the method the input chooses for this curve.
    bool Fit(std::uint8_t method);
    bool FitDefault() { return Fit(MethodFor(curve_)); }
    // Fits with the method the user chose for the curve shown: the tools' picks start again,
    // the tool armed stays armed.
    bool FitWith(std::uint8_t method);
    std::uint8_t MethodFor(const ForceCurve& curve) const;

    // A new spring constant for curves that carry none: the force measured with the old one is
    // carried over to it.
    void ChangeParameterSpring(float value);

    // The plot view's commands; each does nothing (false) while no curve is loaded. Arming the
    // sensitivity tool makes the result the manual method's; Measure FS waits while it is armed.
    bool ArmZoom();
    bool ViewAll();
    bool ArmSensitivity();
    bool ArmMeasureFs();
    // A click of the tool armed at the data point (cx, cy); see TakeToolPick.
    PickOutcome Pick(float cx, float cy);
    // The zoom armed ends with the band dragged from (x0, y0) to (x1, y1), client pixels under
    // the mapping: the view zooms to it (ZoomToBand) and the zoom is no longer armed.
    void ZoomToBand(const ViewMapping& mapping, int x0, int y0, int x1, int y1);
    // The scroll bars' positions pan the view (0..100; see curve/PlotView.h).
    void ScrollHorizontally(int position);
    void ScrollVertically(int position);
    // The tools' picks start again; the tool armed stays armed.
    void ClearPicks() { view_.ClearPicks(); }
    // The plot was closed: no curve is shown, measured or exported until the next read.
    void ClosePlot() { curve_.Loaded = false; }
    // After the sensitivity tool finished: a calibrated curve whose file holds the detector's
    // volts is given the sensitivity that makes the picked slope one (Given replaces the file's;
    // reading the curve again applies it).
    ToolCalibration CalibrateFromTool();

    // Whether logFile is the file of the curve loaded (a log line appended to it would break it).
    bool LogIsCurveFile(const std::string& logFile) const;
    // Appends the curve's log line to logFile (made with its header when missing) and, once
    // written, keeps its results row and lists its series row (List). The result is finished again
    // as it stands then: a measurement since the fit, or a force rescaled to a new spring constant,
    // changes it.
    WriteStatus Log(const std::string& logFile);
    // The log line of the curve loaded, as Log writes it.
    std::string LogLine() const;

    // File > Save Results Table: the results table of the curves logged and not removed from
    // the list (List), written atomically.
    WriteStatus SaveResultsTable(const std::string& path) const;
    // Whether the curve loaded is one of a force map (a curve of several with grid indices),
    // whose file the Analysis window maps.
    bool OnForceMap() const;
    // File > Save As in text: the curve and its model line as CSV, written atomically.
    WriteStatus SaveCsv(const std::string& path) const;
    // The curve shown as the Analysis window draws it (the tools' picks included); file names
    // the file it was read from. Without a curve loaded, an empty figure.
    CurveFigure Picture(const std::string& file) const;
    // The Analysis window's Series row of the result just logged, with the indentation fit of
    // the approach beside it when a model is chosen (IndentationOf).
    SeriesRow LoggedSeriesRow(const std::string& file);
    // The indentation fit of the loaded curve with these settings; null without a model or a
    // curve. It runs once per curve and settings: the Analysis window shows the outcome that
    // the logged row then carries.
    const fits::IndentOutcome* IndentationOf(const fits::IndentSettings& settings);
    // The map of the file of the curve loaded as the Analysis window's Map tab makes it: every
    // curve fitted with the method picked (until one is, each curve's own default), the
    // spring constant, the indentation settings and the calibration a read is given.
    MapRequest MapOfFile() const;

    bool Loaded() const { return curve_.Loaded; }
    ForceCurve& Curve() { return curve_; }
    const ForceCurve& Curve() const { return curve_; }
    FitResult& Result() { return result_; }
    const FitResult& Result() const { return result_; }
    PlotView& View() { return view_; }
    const PlotView& View() const { return view_; }
    // The result as it stands, finished: its quality's numbers, the loading force, the
    // calibrated adhesion and the calibration used; what Log keeps. It follows every fit,
    // measurement and change of the spring constant.
    fits::FinishedResult Finished() const;
    // The spring constant the curve loaded is analysed with: its own, else ParameterSpring.
    float SpringConstant() const;
    // The calibration a read is given: Given, with ParameterSpring for a file of forces that
    // gives no spring constant.
    Calibration ReadCalibration() const;
    const CurveFile* File() const { return file_.get(); }
    // Every row logged, as the log file holds them.
    const std::vector<output::ResultsRow>& LoggedRows() const { return logged_; }
    // The rows of the session's results table: those logged and not removed.
    std::vector<output::ResultsRow> TableRows() const;
    // The logged rows and the map's curves as the Analysis window lists and edits them; its
    // logged rows are those of LoggedRows, one for one.
    CurveList& List() { return list_; }
    const CurveList& List() const { return list_; }

  private:
    // Makes the curve just read the one loaded: ranged, fitted and finished.
    void Accept(ForceCurve&& curve, SessionRead& read);

    ForceCurve curve_;
    FitResult result_;
    PlotView view_;
    std::unique_ptr<CurveFile> file_; // the file of the curve loaded, at the curve after it
    std::vector<output::ResultsRow> logged_;
    CurveList list_;
    // The last indentation fit, of the curve loaded (its source) with its settings.
    struct IndentationRun {
        const SourceCurve* Source = nullptr;
        fits::IndentSettings Settings;
        fits::IndentOutcome Outcome;
    };
    std::optional<IndentationRun> indentation_;
};

} // namespace quorvex
