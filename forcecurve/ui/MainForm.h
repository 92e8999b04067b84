// The main window: the tool palette with the fit and plot-tool buttons, the log and series
// buttons, the status bar with the current result and the main menu. Its session holds the loaded
// curve, its results and the input the dialogs gathered; its handlers gather what the user gave,
// call the session and show what it leaves. It owns the dialogs through which every modal
// question is asked.
#pragma once

#include "fits/Indentation.h"
#include "formats/CurveFile.h"
#include "output/ResultsTable.h"
#include "session/CurveSession.h"

#include <memory>

#include "curve/ForceCurve.h"
#include "ui/Dialogs.h"
#include "ui/PlotHost.h"

#include <QMainWindow>

#include <memory>

class QAction;
class QDragEnterEvent;
class QDropEvent;
class QLabel;
class QMenu;
class QPushButton;
class QResizeEvent;
class QToolButton;

namespace quorvex::ui {

class TDataForm;
class TOptionsForm;
class TAboutForm;
class AnalysisForm;
class TCalibrationForm;
class IndentationForm;

// The status bar: three panels of 100, 150 and 50 pixels along the bottom of the window.
class TStatusBar : public QWidget {
    Q_OBJECT
  public:
    explicit TStatusBar(QWidget* parent);
    QLabel* Panels[3]{};
    QString PanelText(int index) const;
    void SetPanelText(int index, const QString& text);

  protected:
    void resizeEvent(QResizeEvent* event) override;
};

class TMainForm : public QMainWindow, public PlotHost {
    Q_OBJECT
  public:
    explicit TMainForm(std::unique_ptr<Dialogs> dialogs, QWidget* parent = nullptr);
    ~TMainForm() override;

    // The other three windows, made after the main window; they live as long as it does.
    void AttachForms(TDataForm* dataForm, TOptionsForm* optionsForm, TAboutForm* aboutForm);

    // Menu commands.
    void FileOpenClick(QObject* sender);
    // Reads the named file as File > Open... does when that name is chosen in its dialog.
    void OpenChosenFile(const std::string& fileName);
    // Opens curve index of the file (PATH#INDEX), as Open Next would reach it: the main window
    // then steps on from it.
    void OpenCurveOfFile(const std::string& path, std::size_t index);
    void FileNewLogClick();
    void FileMenuSaveClick();
    // File > Save Results Table...: the results table of the curves logged in this run.
    void FileSaveTableClick();
    void FileExitClick();
    void EditMenuCopyClick() override;
    void OptionsParametersClick();
    void HelpAboutClick();
    // Options > Analysis...: shows the Analysis window, which follows this window
    // (MainFormAnalysis.cpp).
    void OptionsAnalysisClick();
    AnalysisForm* Analysis = nullptr;
    QAction* OptionsAnalysis = nullptr;
    // Options > Calibration...: a spring constant and sensitivity that replace the files' own
    // for every curve read from then on; the curve shown is read again with them.
    void OptionsCalibrationClick();
    TCalibrationForm* CalibrationForm = nullptr;
    QAction* OptionsCalibration = nullptr;
    // Options > Indentation...: the contact model the Analysis window fits the approach with.
    void OptionsIndentationClick();
    IndentationForm* IndentationDialog = nullptr;
    QAction* OptionsIndentation = nullptr;
    const fits::IndentSettings& Indentation() const { return session_.Indentation; }

    // Buttons.
    void SimplexButtonClick();
    void GradButtonClick();
    void ManualSensitivityButtonClick() override;
    void ManualFsButtonClick() override;
    void ZoomButtonClick() override;
    void ViewAllButtonClick() override;
    void LogButtonClick();
    void LoadNextButtonClick(QObject* sender);
    void LoadAndLogButtonClick(QObject* sender);

    void ShowResults() override;

    // PlotHost. The session holds the curve shown, its file, calibration, result, plot view and
    // the rows logged, and the input the windows gathered (the Parameters, the Calibration and
    // the Indentation dialogs' values).
    CurveSession& Session() override { return session_; }
    void SetToolPanel(const QString& text) override;
    void PlotClosed() override;
    void SensitivityMeasured() override;

    // What the session holds, as the windows show it.
    const ForceCurve& Curve() const { return session_.Curve(); }
    const PlotView& View() const { return session_.View(); }
    const FitResult& Result() const { return session_.Result(); }
    // The spring constant the curve shown is analysed with: its own, else the Parameters'.
    float SpringConstant() const { return session_.SpringConstant(); }
    bool ShowDoubleFs() const { return session_.ShowDoubleFs; }

    Dialogs& DialogService() { return *dialogs_; }
    // A file is being read: the window takes no command until it is done.
    bool Reading() const { return reading_; }

    // The dialogs' remembered state; each opens in the folder last used with it in this run
    // (the session's Folders).
    FileDialogState OpenDialog;
    FileDialogState LogSaveDialog;
    FileDialogState SaveAsDialog;
    FileDialogState TableSaveDialog;
    // The Analysis window's picture export and Load results, asked through the same dialogs.
    FileDialogState ExportDialog;
    FileDialogState SeriesDialog;
    // The results table's rows of the curves logged in this run, in the order logged.
    const std::vector<output::ResultsRow>& LoggedRows() const { return session_.LoggedRows(); }

    // Controls.
    QWidget* ClientArea = nullptr; // the 380 x 124 below the menu bar
    QToolButton* SimplexButton = nullptr;
    QToolButton* GradButton = nullptr;
    QToolButton* ManualSensitivityButton = nullptr;
    QToolButton* ManualFsButton = nullptr;
    QToolButton* ZoomButton = nullptr;
    QToolButton* ViewAllButton = nullptr;
    QPushButton* LoadNextButton = nullptr;
    QPushButton* LoadAndLogButton = nullptr;
    QPushButton* LogButton = nullptr;
    TStatusBar* StatusBar = nullptr;

    QMenu* FileMenu = nullptr;
    QAction* FileOpen = nullptr;
    QAction* FileNewLog = nullptr;
    QAction* FileMenuSave = nullptr;
    QAction* FileSaveTable = nullptr;
    QAction* N1 = nullptr;
    QAction* FileExit = nullptr;
    QMenu* Edit1 = nullptr;
    QAction* EditMenuCopy = nullptr;
    QMenu* OptionsMenu = nullptr;
    QAction* OptionsParameters = nullptr;
    QMenu* HelpMenu = nullptr;
    QAction* HelpAbout = nullptr;
    // The keys of the Open Next and Log buttons (Ctrl+Right, Ctrl+L); they, and those of Open,
    // Save As and Copy (Ctrl+O, Ctrl+S, Ctrl+C), work in the main and the plot window.
    QAction* OpenNextKey = nullptr;
    QAction* LogKey = nullptr;

    TDataForm* DataForm = nullptr;
    TOptionsForm* OptionsForm = nullptr;
    TAboutForm* AboutForm = nullptr;

  signals:
    // The main window was closed: the program ends.
    void Closed();

  protected:
    void closeEvent(QCloseEvent* event) override;
    // A curve file dropped on the window is opened as File > Open... opens it.
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

  private:
    void BuildButtons();
    void BuildMenu();
    // Reads the file named by OpenDialog and finishes the load; previousName is put back into
    // the dialog when the file cannot be opened.
    void ReadChosenFile(const std::string& previousName);
    // Runs the read on a thread of its own while the windows go on with their events (they take
    // no input and this window no command until it ends), then finishes it in the session.
    SessionRead AwaitRead(CurveRead read);
    bool reading_ = false;
    // Runs a file dialog (save or open) in the folder the session keeps for its kind, which a
    // confirmed name then moves; false when cancelled.
    bool RunFileDialog(FileDialogKind kind, FileDialogState& dialog, bool save, QWidget* parent);
    // Save As: asks for the name (with the extension of the kind chosen); false when cancelled.
    bool ChooseSaveAsName();
    // The Analysis window's picture export: the name chosen, empty when cancelled.
    QString ChooseExportName(const QString& suggested);
    // The plot window's picture as a bitmap file.
    WriteStatus SaveBitmap(const std::string& path) const;
    // Shows the next curve of the open file; false when it has none left.
    bool StepWithinFile();
    // Shows the curve the session has just read, ranged and fitted, as a good File > Open
    // finishes.
    void ShowCurve(const SessionRead& read);
    // The method the Parameters dialog has picked, into the session: every curve is fitted with
    // it from then on (until one is picked, a calibrated curve gets its own default).
    void TakeParametersMethod();
    void RunDefaultFit();
    void ShowFit(std::uint8_t method);
    void ReportFit(bool failed);
    bool WriteLogLine();
    // Tells the user and returns true when the log would be the loaded curve's own file.
    bool RefuseLogOntoCurve(const std::string& log);
    void Message(const QString& text);
    void SetExportEnabled(bool enabled);
    void BuildAnalysis();
    void NotifyAnalysis();       // the curve or its results changed: shown once the handler ends
    void NotifyAnalysisLogged(); // the current results were logged
    bool analysisPending_ = false;

    CurveSession session_;
    std::unique_ptr<Dialogs> dialogs_;
};

} // namespace quorvex::ui
