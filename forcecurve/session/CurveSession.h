// The analysis of the curves a user opens one at a time, without any window: the open file, the
// curve loaded from it with its calibration, the method it is fitted with, the finished result
// (its quality included) and the rows of the curves logged. The main window gathers its input,
// calls these operations and draws what they leave.
#pragma once

#include "curve/ForceCurve.h"
#include "curve/PhysicalUnits.h"
#include "fits/FinishedResult.h"
#include "formats/CurveFile.h"
#include "output/FileWrite.h"
#include "output/ResultsRows.h"

#include <cstddef>
#include <cstdint>
#include <memory>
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

    // Opens the file and reads its first curve. A file that cannot be opened changes nothing;
    // one that cannot be read leaves no curve loaded.
    SessionRead Open(const std::string& path);
    // Opens the file and reads its curve index, which is then the curve loaded; any failure
    // leaves the curve loaded as it was.
    SessionRead OpenCurve(const std::string& path, std::size_t index);
    // The next curve of the open file. One refused leaves the curve loaded as it was (the next
    // call goes on after it); End when the file has none left or no file is open.
    SessionRead OpenNext();

    // Fits the curve loaded with the method (a row of the method table) and finishes its result
    // as the batch mode does (session/Analysis.h); true when the fit failed. FitDefault fits
    // with the method the input chooses for this curve.
    bool Fit(std::uint8_t method);
    bool FitDefault() { return Fit(MethodFor(curve_)); }
    std::uint8_t MethodFor(const ForceCurve& curve) const;

    // Whether logFile is the file of the curve loaded (a log line appended to it would break it).
    bool LogIsCurveFile(const std::string& logFile) const;
    // Appends the curve's log line to logFile (made with its header when missing) and, once
    // written, keeps its results row. The result is finished again as it stands then: a
    // measurement since the fit, or a force rescaled to a new spring constant, changes it.
    WriteStatus Log(const std::string& logFile);
    // The log line of the curve loaded, as Log writes it.
    std::string LogLine() const;

    bool Loaded() const { return curve_.Loaded; }
    ForceCurve& Curve() { return curve_; }
    const ForceCurve& Curve() const { return curve_; }
    FitResult& Result() { return result_; }
    const FitResult& Result() const { return result_; }
    // The result of the last fit (or of the last Log) finished: its quality's numbers, the
    // loading force, the calibrated adhesion and the calibration used.
    const fits::FinishedResult& Finished() const { return finished_; }
    // The spring constant the curve loaded is analysed with: its own, else ParameterSpring.
    float SpringConstant() const;
    // The calibration a read is given: Given, with ParameterSpring for a file of forces that
    // gives no spring constant.
    Calibration ReadCalibration() const;
    const CurveFile* File() const { return file_.get(); }
    const std::vector<output::ResultsRow>& LoggedRows() const { return logged_; }

  private:
    // Makes the curve just read the one loaded: ranged, fitted and finished.
    void Accept(ForceCurve&& curve, SessionRead& read);

    ForceCurve curve_;
    FitResult result_;
    fits::FinishedResult finished_;
    std::unique_ptr<CurveFile> file_; // the file of the curve loaded, at the curve after it
    std::vector<output::ResultsRow> logged_;
};

} // namespace quorvex
