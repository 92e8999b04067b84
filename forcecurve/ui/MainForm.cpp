#include "ui/MainForm.h"

#include "curve/Measurements.h"
#include "curve/PhysicalUnits.h"
#include "fits/Methods.h"
#include "fits/Quality.h"
#include "formats/CurveFile.h"
#include "output/ResultsRows.h"

#include "ui/FormFont.h"

#include "curve/NumberFormat.h"
#include "curve/SeriesNaming.h"
#include "fits/Fits.h"
#include "formats/CurveReader.h"
#include "output/CsvExport.h"
#include "output/FileWrite.h"
#include "output/ResultLog.h"
#include "ui/AboutForm.h"
#include "ui/DataForm.h"
#include "ui/DroppedFile.h"
#include "ui/Glyphs.h"
#include "ui/OptionsForm.h"

#include <QAction>
#include <QBuffer>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QKeySequence>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QPushButton>
#include <QScrollBar>
#include <QToolButton>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <exception>
#include <thread>

namespace quorvex::ui {

namespace {

const QString MessageTitle = "Quorvex Message";
const QString WarningTitle = "Quorvex warning";

QString FromPath(const std::string& path) {
    return QFile::decodeName(path.c_str());
}

QString FromNumber(const std::string& text) {
    return QString::fromStdString(text);
}

} // namespace

TStatusBar::TStatusBar(QWidget* parent) : QWidget(parent) {
    setObjectName("StatusBar");
    // The bar shows the result; it takes no input.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    const int widths[3] = {100, 150, 50};
    int left = 0;
    for (int i = 0; i < 3; ++i) {
        Panels[i] = new QLabel(this);
        Panels[i]->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        Panels[i]->setGeometry(left, 2, widths[i], 20);
        Panels[i]->setIndent(2);
        left += widths[i];
    }
}

void TStatusBar::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The last panel runs on to the right edge, as a native status bar's does.
    QLabel* tool = Panels[2];
    tool->setGeometry(tool->x(), 2, std::max(width() - tool->x(), 50), 20);
}

QString TStatusBar::PanelText(int index) const {
    return Panels[index]->text();
}

void TStatusBar::SetPanelText(int index, const QString& text) {
    QLabel* panel = Panels[index];
    if (index == 2) {
        // A tool name is made to fit the third panel's own 50 pixels, as the Parameters dialog
        // fits its captions; one that fits keeps the bar's font, as the other panels do.
        const int room = 50 - 2 * panel->frameWidth() - panel->indent() - 1;
        panel->setFont(FittingFont(Panels[0]->font(), text, room));
    }
    panel->setText(text);
}

TMainForm::TMainForm(std::unique_ptr<Dialogs> dialogs, QWidget* parent)
    : QMainWindow(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                              Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                              Qt::WindowCloseButtonHint),
      dialogs_(std::move(dialogs)) {
    setFont(FormFont());
    setObjectName("MainForm");
    setWindowTitle("Quorvex");

    OpenDialog.Filter = OpenDialogFilter();
    OpenDialog.FilterIndex = 1;
    LogSaveDialog.Title = "Save Log File As";
    LogSaveDialog.Filter = "Text Files (*.txt)|*.txt";
    LogSaveDialog.FileName = DefaultLogFileName();
    SaveAsDialog.Title = "Save Data As";
    SaveAsDialog.Filter = "Comma separated text (*.csv)|*.csv|Bitmap (*.bmp)|*.bmp";
    SaveAsDialog.FilterIndex = 1;
    TableSaveDialog.Title = "Save Results Table";
    TableSaveDialog.Filter = "Comma separated text (*.csv)|*.csv";
    TableSaveDialog.FilterIndex = 1;
    TableSaveDialog.FileName = "results.csv";
    ExportDialog.Title = "Export picture";
    ExportDialog.Filter = "PNG (*.png)|*.png|SVG (*.svg)|*.svg|PDF (*.pdf)|*.pdf";
    ExportDialog.FilterIndex = 1;
    SeriesDialog.Title = "Load results";
    SeriesDialog.Filter = "Results tables and logs (*.csv *.txt)|*.csv;*.txt|All files (*)|*.*";
    SeriesDialog.FilterIndex = 1;

    ClientArea = new QWidget(this);
    ClientArea->setObjectName("ClientArea");
    ClientArea->setFixedSize(380, 124);
    setCentralWidget(ClientArea);
    setAcceptDrops(true);
    BuildButtons();
    StatusBar = new TStatusBar(ClientArea);
    StatusBar->setGeometry(0, 124 - 22, 380, 22);
    StatusBar->SetPanelText(0, "Force:");
    StatusBar->SetPanelText(1, "Displacement:");
    StatusBar->SetPanelText(2, "");
    BuildMenu();

    // Qt shows a window's hints only while that window is active, yet the plot window is the
    // active one after every open: the speed buttons' hints show whenever any quorvex window
    // is active, and not while another program is.
    const auto showHintsWhileActive = [this](Qt::ApplicationState state) {
        setAttribute(Qt::WA_AlwaysShowToolTips, state == Qt::ApplicationActive);
    };
    connect(qApp, &QGuiApplication::applicationStateChanged, this, showHintsWhileActive);
    showHintsWhileActive(QGuiApplication::applicationState());

    // The window keeps the size of its menu bar and client area; it cannot be resized.
    layout()->setSizeConstraint(QLayout::SetFixedSize);
    move(32, 125);
}

TMainForm::~TMainForm() = default;

void TMainForm::BuildButtons() {
    struct SpeedButton {
        QToolButton*& Button;
        const char* Name;
        int Left, Top;
        const char* Hint;
        Glyph Picture;
        void (TMainForm::*Handler)();
    };
    const SpeedButton speedButtons[] = {
        {SimplexButton, "SimplexButton", 64, 24, "Simplex fit", Glyph::Simplex,
         &TMainForm::SimplexButtonClick},
        {GradButton, "GradButton", 88, 24, "Gradient fit", Glyph::Grad,
         &TMainForm::GradButtonClick},
        {ManualSensitivityButton, "ManualSensitivityButton", 64, 48, "Set sensitivity",
         Glyph::ManualSensitivity, &TMainForm::ManualSensitivityButtonClick},
        {ManualFsButton, "ManualFsButton", 88, 48, "Measure FS", Glyph::ManualFs,
         &TMainForm::ManualFsButtonClick},
        {ZoomButton, "ZoomButton", 136, 24, "Zoom", Glyph::Zoom, &TMainForm::ZoomButtonClick},
        {ViewAllButton, "ViewAllButton", 136, 48, "View all", Glyph::ViewAll,
         &TMainForm::ViewAllButtonClick},
    };
    for (const SpeedButton& b : speedButtons) {
        b.Button = new QToolButton(ClientArea);
        b.Button->setObjectName(b.Name);
        b.Button->setGeometry(b.Left, b.Top, 25, 25);
        b.Button->setIcon(GlyphIcon(b.Picture));
        b.Button->setIconSize(QSize(16, 16));
        b.Button->setToolTip(b.Hint);
        b.Button->setFocusPolicy(Qt::NoFocus);
        connect(b.Button, &QToolButton::clicked, this, b.Handler);
    }

    struct PushButton {
        QPushButton*& Button;
        const char* Name;
        int Left, Top;
        const char* Caption;
        const char* Hint;
    };
    const PushButton pushButtons[] = {
        {LoadNextButton, "LoadNextButton", 192, 56, "Open Next", "Open next fs curve"},
        {LoadAndLogButton, "LoadAndLogButton", 192, 32, "Log+Open",
         "Write to log, and open next curve"},
        {LogButton, "LogButton", 192, 8, "Log", "Write to log file"},
    };
    for (const PushButton& b : pushButtons) {
        b.Button = new QPushButton(b.Caption, ClientArea);
        b.Button->setObjectName(b.Name);
        b.Button->setGeometry(b.Left, b.Top, 75, 25);
        b.Button->setToolTip(b.Hint);
        b.Button->setAutoDefault(false);
    }
    connect(LoadNextButton, &QPushButton::clicked, this,
            [this] { LoadNextButtonClick(LoadNextButton); });
    connect(LoadAndLogButton, &QPushButton::clicked, this,
            [this] { LoadAndLogButtonClick(LoadAndLogButton); });
    connect(LogButton, &QPushButton::clicked, this, &TMainForm::LogButtonClick);
    setTabOrder(LoadNextButton, LoadAndLogButton);
    setTabOrder(LoadAndLogButton, LogButton);
}

void TMainForm::BuildMenu() {
    QMenuBar* bar = menuBar();
    FileMenu = bar->addMenu("&File");
    FileOpen = FileMenu->addAction("&Open...");
    FileNewLog = FileMenu->addAction("&New Log...");
    FileMenuSave = FileMenu->addAction("Save &As");
    FileSaveTable = FileMenu->addAction("Save Results &Table...");
    N1 = FileMenu->addSeparator();
    FileExit = FileMenu->addAction("E&xit");
    Edit1 = bar->addMenu("&Edit");
    EditMenuCopy = Edit1->addAction("&Copy");
    OptionsMenu = bar->addMenu("&Options");
    OptionsParameters = OptionsMenu->addAction("&Parameters");
    HelpMenu = bar->addMenu("&Help");
    HelpAbout = HelpMenu->addAction("&About");

    FileOpen->setObjectName("FileOpen");
    FileNewLog->setObjectName("FileNewLog");
    FileMenuSave->setObjectName("FileMenuSave");
    FileSaveTable->setObjectName("FileSaveTable");
    FileExit->setObjectName("FileExit");
    EditMenuCopy->setObjectName("EditMenuCopy");
    OptionsParameters->setObjectName("OptionsParameters");
    HelpAbout->setObjectName("HelpAbout");

    FileMenuSave->setEnabled(false);
    EditMenuCopy->setEnabled(false);

    FileOpen->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
    FileMenuSave->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
    EditMenuCopy->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_C));
    OpenNextKey = new QAction("Open Next", this);
    OpenNextKey->setObjectName("OpenNextKey");
    OpenNextKey->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Right));
    LogKey = new QAction("Log", this);
    LogKey->setObjectName("LogKey");
    LogKey->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_L));
    addAction(OpenNextKey);
    addAction(LogKey);
    connect(OpenNextKey, &QAction::triggered, this,
            [this] { LoadNextButtonClick(LoadNextButton); });
    connect(LogKey, &QAction::triggered, this, &TMainForm::LogButtonClick);

    connect(FileOpen, &QAction::triggered, this, [this] { FileOpenClick(FileOpen); });
    connect(FileNewLog, &QAction::triggered, this, &TMainForm::FileNewLogClick);
    connect(FileMenuSave, &QAction::triggered, this, &TMainForm::FileMenuSaveClick);
    connect(FileSaveTable, &QAction::triggered, this, &TMainForm::FileSaveTableClick);
    connect(FileExit, &QAction::triggered, this, &TMainForm::FileExitClick);
    connect(EditMenuCopy, &QAction::triggered, this, &TMainForm::EditMenuCopyClick);
    connect(OptionsParameters, &QAction::triggered, this, &TMainForm::OptionsParametersClick);
    connect(HelpAbout, &QAction::triggered, this, &TMainForm::HelpAboutClick);
    BuildAnalysis();
}

void TMainForm::AttachForms(TDataForm* dataForm, TOptionsForm* optionsForm, TAboutForm* aboutForm) {
    DataForm = dataForm;
    OptionsForm = optionsForm;
    AboutForm = aboutForm;
    // The plot window is the active one after every open: the keys work there too.
    if (DataForm) DataForm->addActions({FileOpen, FileMenuSave, EditMenuCopy, OpenNextKey, LogKey});
    if (OptionsForm)
        connect(OptionsForm, &TOptionsForm::MethodChosen, this, &TMainForm::TakeParametersMethod);
}

void TMainForm::Message(const QString& text) {
    dialogs_->ShowMessage(text, MessageTitle, this);
}

void TMainForm::SetExportEnabled(bool enabled) {
    FileMenuSave->setEnabled(enabled);
    EditMenuCopy->setEnabled(enabled);
}

void TMainForm::ReportFit(bool failed) {
    if (failed) dialogs_->ShowMessage("Incorrect fit.", WarningTitle, this);
}

void TMainForm::TakeParametersMethod() {
    session_.Method = OptionsForm->Method();
    session_.MethodPicked = OptionsForm->MethodPicked();
}

void TMainForm::RunDefaultFit() {
    ReportFit(session_.FitDefault());
}

// ---- File menu

SessionRead TMainForm::AwaitRead(CurveRead read) {
    // The read waits on its file (an HDF5 file on its reader program) on a thread of its own,
    // while this thread's event loop goes on: the windows paint and handle what is posted to
    // them. They take no input meanwhile (it waits until the read has ended), and this window
    // no command.
    reading_ = true;
    setEnabled(false);
    QEventLoop loop;
    std::exception_ptr failure;
    std::thread worker([&read, &loop, &failure] {
        try {
            read.Run();
        } catch (...) {
            failure = std::current_exception();
        }
        QMetaObject::invokeMethod(
            &loop, [&loop] { loop.quit(); }, Qt::QueuedConnection);
    });
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    worker.join();
    setEnabled(true);
    reading_ = false;
    if (failure) std::rethrow_exception(failure);
    return session_.Finish(std::move(read));
}

void TMainForm::FileOpenClick(QObject* sender) {
    if (reading_) return;
    const std::string remembered = OpenDialog.FileName;
    if (sender == FileOpen && !RunFileDialog(FileDialogKind::Open, OpenDialog, false, this)) return;
    ReadChosenFile(remembered);
}

void TMainForm::OpenChosenFile(const std::string& fileName) {
    if (reading_) return;
    const std::string remembered = OpenDialog.FileName;
    OpenDialog.FileName = fileName;
    ReadChosenFile(remembered);
}

void TMainForm::ReadChosenFile(const std::string& previousName) {
    const SessionRead read = AwaitRead(session_.BeginOpen(OpenDialog.FileName));
    if (read.What == SessionRead::Kind::OpenError) {
        Message("File open error");
        OpenDialog.FileName = previousName;
        return;
    }
    if (!read.Read()) {
        // A legacy file that cannot be read says only "Cannot read file"; the other formats add
        // their reason.
        Message(read.LegacyFormat || read.Reason.empty()
                    ? QString("Cannot read file")
                    : QString("Cannot read file (%1)").arg(QString::fromStdString(read.Reason)));
        NotifyAnalysis();
        DataForm->hide();
        // No valid curve is shown any more: nothing may be exported, and the status bar keeps
        // no result of the curve before.
        PlotClosed();
        StatusBar->SetPanelText(2, "");
        return;
    }
    ShowCurve(read);
    const std::string& ignored = session_.Curve().Origin.Calibration.Ignored;
    if (!ignored.empty()) Message(QString::fromStdString(ignored));
}

bool TMainForm::StepWithinFile() {
    const SessionRead read = AwaitRead(session_.BeginOpenNext());
    if (read.What == SessionRead::Kind::Refused)
        // The curve shown stays; the next Open Next goes on after the one refused.
        Message(FromPath(CurveName(session_.File()->Path(), read.Index, true)) +
                ": cannot read the curve (" + QString::fromStdString(read.Reason) + ")");
    else if (read.Read())
        ShowCurve(read);
    return read.What != SessionRead::Kind::End;
}

void TMainForm::ShowCurve(const SessionRead& read) {
    ReportFit(read.FitFailed);
    StatusBar->SetPanelText(2, "");
    ShowResults();
    DataForm->HorizScrollBar->setEnabled(false);
    DataForm->VertScrollBar->setEnabled(false);
    if (read.FirstLoad) {
        DataForm->show();
        DataForm->raise();
        DataForm->activateWindow();
    }
    DataForm->Repaint();
    DataForm->setWindowTitle(FromPath(session_.Curve().Name()));
    FileMenuSave->setEnabled(true);
    EditMenuCopy->setEnabled(true);
}

// The log never goes into the curve file loaded: a result line appended to it would break it.
bool TMainForm::RefuseLogOntoCurve(const std::string& log) {
    if (!session_.LogIsCurveFile(log)) return false;
    Message(QString("Cannot log into %1: it is the curve file loaded").arg(FromPath(log)));
    return true;
}

void TMainForm::FileNewLogClick() {
    if (reading_) return;
    const std::string previous = LogSaveDialog.FileName;
    if (!RunFileDialog(FileDialogKind::NewLog, LogSaveDialog, true, this)) return;
    if (RefuseLogOntoCurve(LogSaveDialog.FileName)) LogSaveDialog.FileName = previous;
}

bool TMainForm::RunFileDialog(FileDialogKind kind, FileDialogState& dialog, bool save,
                              QWidget* parent) {
    dialog.Folder = session_.Folders.FolderOf(kind);
    if (!(save ? dialogs_->RunSaveDialog(dialog, parent) : dialogs_->RunOpenDialog(dialog, parent)))
        return false;
    session_.Folders.Used(kind, dialog.FileName);
    return true;
}

bool TMainForm::ChooseSaveAsName() {
    const auto extension = [this] { return SaveAsDialog.FilterIndex == 1 ? ".csv" : ".bmp"; };
    // The curve's name with the kind's extension, in the folder Save As last wrote to (the
    // curve's own folder before that).
    SaveAsDialog.FileName = session_.Folders.Offer(
        FileDialogKind::SaveAs, ApplyExtensionRule(OpenDialog.FileName, extension()));
    if (!RunFileDialog(FileDialogKind::SaveAs, SaveAsDialog, true, this)) return false;
    SaveAsDialog.FileName = ApplyExtensionRule(SaveAsDialog.FileName, extension());
    return true;
}

WriteStatus TMainForm::SaveBitmap(const std::string& path) const {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!DataForm->PlotBitmap().save(&buffer, "BMP"))
        return {false, "the picture could not be encoded as a bitmap"};
    return WriteFileAtomically(path, std::string_view(bytes.constData(), bytes.size()));
}

void TMainForm::FileMenuSaveClick() {
    if (reading_) return;
    if (!session_.Loaded() || !ChooseSaveAsName()) return;
    const WriteStatus status = SaveAsDialog.FilterIndex == 1
                                   ? session_.SaveCsv(SaveAsDialog.FileName)
                                   : SaveBitmap(SaveAsDialog.FileName);
    if (!status.Ok)
        Message(QString("Cannot save %1: %2")
                    .arg(FromPath(SaveAsDialog.FileName), QString::fromStdString(status.Error)));
}

void TMainForm::FileSaveTableClick() {
    if (reading_) return;
    if (!RunFileDialog(FileDialogKind::SaveTable, TableSaveDialog, true, this)) return;
    TableSaveDialog.FileName = ApplyExtensionRule(TableSaveDialog.FileName, ".csv");
    const WriteStatus status = session_.SaveResultsTable(TableSaveDialog.FileName);
    if (!status.Ok)
        Message(QString("Cannot save %1: %2")
                    .arg(FromPath(TableSaveDialog.FileName), QString::fromStdString(status.Error)));
}

void TMainForm::dragEnterEvent(QDragEnterEvent* event) {
    if (!reading_ && !DroppedFile(event->mimeData()).empty()) event->acceptProposedAction();
}

void TMainForm::dropEvent(QDropEvent* event) {
    const std::string path = DroppedFile(event->mimeData());
    if (path.empty()) return;
    event->acceptProposedAction();
    OpenChosenFile(path);
}

void TMainForm::FileExitClick() {
    close();
}

void TMainForm::closeEvent(QCloseEvent* event) {
    // A read under way ends first.
    if (reading_) {
        event->ignore();
        return;
    }
    // The other windows end with the main window.
    if (DataForm) DataForm->hide();
    if (OptionsForm) OptionsForm->hide();
    if (AboutForm) AboutForm->hide();
    event->accept();
    emit Closed();
}

// ---- Edit, Options, Help

void TMainForm::EditMenuCopyClick() {
    if (!session_.Loaded()) return;
    QGuiApplication::clipboard()->setImage(DataForm->PlotBitmap());
}

void TMainForm::OptionsParametersClick() {
    if (reading_) return;
    // The edit shows the spring constant with three decimals only: while it still holds the text
    // written into it, the stored value stands, so 0.0125 does not become 0.013 (and every force
    // 4% larger) just because the dialog was opened and closed.
    const QString written = OptionsForm->SpringEdit->text();
    dialogs_->RunModal(*OptionsForm);
    // However the dialog was closed, its settings apply.
    TakeParametersMethod();
    session_.ShowDoubleFs = OptionsForm->DoubleFsCheckBox->isChecked();
    const QString shown = OptionsForm->SpringEdit->text();
    const float value = shown == written ? 0.0f : ParseSpringConstantText(shown.toStdString());
    // An infinite or not-a-number spring constant would make every force meaningless.
    if (value != 0 && std::isfinite(value)) {
        session_.ChangeParameterSpring(value);
        OptionsForm->SpringConstant = value;
    }
    OptionsForm->SpringEdit->setText(FromNumber(FormatFixed(OptionsForm->SpringConstant, 3)));
    if (!session_.Loaded()) return;
    RunDefaultFit();
    ShowResults();
    DataForm->Repaint();
}

void TMainForm::HelpAboutClick() {
    dialogs_->RunModal(*AboutForm);
}

// ---- Fit and tool buttons

void TMainForm::ShowFit(std::uint8_t method) {
    if (!session_.Loaded()) return;
    ReportFit(session_.FitWith(method));
    ShowResults();
    DataForm->Repaint();
}

void TMainForm::SimplexButtonClick() {
    if (reading_) return;
    ShowFit(MethodSimplex);
}

void TMainForm::GradButtonClick() {
    if (reading_) return;
    ShowFit(MethodGradient);
}

void TMainForm::ManualSensitivityButtonClick() {
    if (!session_.Loaded()) return;
    DataForm->ArmSensitivity();
}

void TMainForm::ManualFsButtonClick() {
    if (!session_.Loaded()) return;
    DataForm->ArmMeasureFs();
}

void TMainForm::ZoomButtonClick() {
    if (!session_.Loaded()) return;
    DataForm->ArmZoom();
}

void TMainForm::ViewAllButtonClick() {
    if (!session_.Loaded()) return;
    DataForm->ViewAll();
}

// ---- Log and series

bool TMainForm::WriteLogLine() {
    if (RefuseLogOntoCurve(LogSaveDialog.FileName)) return false;
    const WriteStatus status = session_.Log(LogSaveDialog.FileName);
    if (!status.Ok)
        Message(QString("Cannot write to the log file %1: %2")
                    .arg(FromPath(LogSaveDialog.FileName), QString::fromStdString(status.Error)));
    else
        NotifyAnalysisLogged();
    return status.Ok;
}

void TMainForm::LogButtonClick() {
    if (reading_) return;
    if (!session_.Loaded()) return;
    WriteLogLine();
}

void TMainForm::LoadNextButtonClick(QObject* sender) {
    if (reading_) return;
    if (!session_.Loaded()) return;
    // The curves of a file of several first, then the next file of the series.
    if (StepWithinFile()) return;
    const std::optional<std::string> next = NextSeriesName(OpenDialog.FileName);
    if (!next && session_.Curve().Origin.OneOfSeveral) {
        // A file of several curves that is no numbered series: its last curve is the one shown.
        Message(FromPath(session_.Curve().Name()) + (session_.OnForceMap()
                                                         ? ": the last curve of the map is open"
                                                         : ": the last curve of the file is open"));
        return;
    }
    if (!next) {
        Message("Invalid Filename");
        return;
    }
    if (!FileExists(*next)) {
        Message("File does not exist.");
        return;
    }
    // Read as File > Open... would with a sender other than the menu item (no dialog); a file
    // that cannot be opened puts back the name of the curve still loaded.
    (void)sender;
    const std::string current = OpenDialog.FileName;
    OpenDialog.FileName = *next;
    ReadChosenFile(current);
}

void TMainForm::LoadAndLogButtonClick(QObject* sender) {
    if (reading_) return;
    if (!session_.Loaded()) return;
    // A line that could not be written stops the series here, so that no curve goes unlogged.
    if (!WriteLogLine()) return;
    LoadNextButtonClick(sender);
}

// ---- Status bar and what the plot window asks

void TMainForm::ShowResults() {
    StatusBar->SetPanelText(0, "Force:" + FromNumber(FormatFixed(session_.Result().FsForce, 3)) +
                                   " nN");
    StatusBar->SetPanelText(
        1, "Displacement:" + FromNumber(FormatFixed(session_.Result().FsDisplacement, 3)) +
               QString(" ") + QChar(0x00C5));
    NotifyAnalysis();
}

void TMainForm::SetToolPanel(const QString& text) {
    StatusBar->SetPanelText(2, text);
}

void TMainForm::PlotClosed() {
    StatusBar->SetPanelText(0, "Force:");
    StatusBar->SetPanelText(1, "Displacement:");
    SetExportEnabled(false);
}

} // namespace quorvex::ui
