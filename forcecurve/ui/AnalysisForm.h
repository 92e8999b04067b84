// The Analysis window: the loaded curve with axes and units, the series of results as a
// histogram with its statistics and a scatter, and a force map as an image; beside them the
// lists of the logged rows and of the map's curves, whose edits it undoes and redoes. Non-modal and
// resizable; it keeps nothing between runs. It knows nothing of the main window: the main window
// hands it what to show and connects the map's click to opening a curve.
#pragma once

#include "curve/PhysicalUnits.h"
#include "fits/Indentation.h"
#include "output/CurveFigure.h"
#include "output/Series.h"
#include "session/CurveList.h"
#include "session/MapJob.h"

#include <QWidget>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QAction;
class QComboBox;
class QDragEnterEvent;
class QDropEvent;
class QCustomPlot;
class QLabel;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QTabWidget;
class QTableWidget;

namespace quorvex::ui {

class AnalysisForm : public QWidget {
    Q_OBJECT
  public:
    explicit AnalysisForm(QWidget* parent = nullptr);
    ~AnalysisForm() override;

    // ---- The list of the logged rows and of the map's curves, with their edits
    // (session/CurveList.h). By default the window keeps its own; UseList gives it the
    // session's, whose logged rows the session then adds (ListChanged shows them) and whose
    // removals leave the session's results table.
    void UseList(CurveList& list);
    CurveList& List() { return *list_; }
    void ListChanged(); // the list changed outside the window: shown anew
    // The edits, the latest first (the window's Undo and Redo: Ctrl+Z; Ctrl+Shift+Z or Ctrl+Y).
    bool Undo();
    bool Redo();
    // Removes the logged row of that place (counted over every row logged) from the results.
    bool RemoveLoggedRow(std::size_t logged);
    // Excludes the curve at that place of the map's list from the map and its statistics, or
    // counts it again.
    bool ExcludeCurve(std::size_t position, bool excluded);

    // ---- Curve tab. A curve of the map file listed is marked on the map and in the list.
    void ShowCurve(const CurveFigure& figure);
    const CurveFigure& Curve() const { return curve_; }
    void ResetCurveView(); // the axes back to the whole curve
    // The indentation fit of the loaded curve with these settings (AnalysisIndentation.cpp), as
    // the session ran it; hidden without one (null).
    void ShowIndentation(const fits::IndentOutcome* outcome, const fits::IndentSettings& settings);

    // ---- Series tab. The run's rows are those logged since the window was made; a file
    // loaded by the button is shown instead until "This run" is pressed. Once the Map tab has
    // fitted a file's map, SeriesChoice offers that map's rows ("map results") beside the
    // logged curves; what is shown never changes what File > Save Results Table writes.
    enum SeriesSourceKind { LoggedCurves = 0, MapResults, LoadedFile };
    void AddRunRow(const SeriesRow& row);
    bool LoadSeriesFile(const std::string& path); // false: a message says why
    void ShowRunSeries();
    bool ShowMapSeries(); // false when no map has been fitted
    SeriesSourceKind SeriesSourceShown() const { return source_; }
    const std::vector<SeriesRow>& MapRows() const { return list_->Curves(); }
    const std::vector<SeriesRow>& SeriesShown() const;
    SeriesStatistics Statistics() const { return ComputeStatistics(SeriesShown()); }
    // Bin count 0: the rule's (Freedman-Diaconis, Sturges when the quartiles meet).
    void SetBinCount(std::size_t bins);
    std::size_t BinCount() const; // the count in use
    Histogram CurrentHistogram() const;

    // ---- Map tab. A loaded results table with grid indices shows its first map file.
    void ShowMap(MapGrid grid);
    // The map of a map file made from its curves' rows: the map shown, the curves listed.
    void ShowFileMap(const std::string& file, std::vector<SeriesRow> rows, MapGrid grid);
    void SetMapQuantity(MapQuantity quantity);
    const MapGrid& Map() const { return map_; }
    // Shows the map of a force-map or QI file: every curve of it is read, ranged and fitted as
    // the request says on a thread of its own (session/MapJob.h), the tab telling the progress,
    // and the map shown once done. Nothing is done when that request's map is shown or on its
    // way; a job under way for another file or other settings is abandoned.
    void MapFile(const MapRequest& request);
    bool MapBusy() const { return mapJob_.Busy(); }
    // The Map tab's Cancel: the fill under way ends and its map is not shown. The same map is
    // not filled again when asked for (by the next curve of its file), until Fill map restarts
    // it (RefillMap); another file's or other settings' map is filled as ever.
    QString CancelledFillText() const;
    void CancelMapFill();
    void RefillMap();
    const std::string& MappedFile() const { return mapJob_.Path(); }
    using OpenCurveCallback = std::function<void(const std::string& path, std::size_t curveIndex)>;
    void SetOpenCurveCallback(OpenCurveCallback callback) { openCurve_ = std::move(callback); }
    // Opens the curve of a map cell through the callback; false when the cell has no curve.
    bool OpenMapCell(int x, int y);

    // ---- Export of the picture chosen in ExportChoice (PNG, SVG or PDF by the extension).
    enum Picture { CurvePicture = 0, HistogramPicture, ScatterPicture, MapPicture };
    bool ExportPicture(Picture picture, const QString& path, int width, int height, QString& error);
    QCustomPlot* PlotOf(Picture picture) const;

    // The file choices; by default Qt's dialogs, replaced in tests. An empty answer cancels.
    std::function<std::string()> ChooseSeriesFile;
    std::function<QString(const QString& suggested)> ChooseExportFile;
    // Messages (a failed load, a failed export); by default a message box, replaced in tests.
    std::function<void(const QString&)> ShowMessage;
    // A file dropped on the window is handed here (the main window opens it as a curve file).
    std::function<void(const std::string& path)> OpenDroppedFile;

    QTabWidget* Tabs = nullptr;
    QCustomPlot* CurvePlot = nullptr;
    QLabel* CurveResults = nullptr;
    QWidget* IndentPanel = nullptr;
    QCustomPlot* IndentPlot = nullptr;
    QLabel* IndentResults = nullptr;
    QPushButton* ResetViewButton = nullptr;
    QCustomPlot* HistogramPlot = nullptr;
    QCustomPlot* ScatterPlot = nullptr;
    QLabel* SeriesSource = nullptr;
    QLabel* SeriesStatisticsText = nullptr;
    QSpinBox* BinCountBox = nullptr; // 0 shows "auto"
    QPushButton* LoadSeriesButton = nullptr;
    QPushButton* RunSeriesButton = nullptr;
    QComboBox* SeriesChoice = nullptr; // logged curves, map results (, the loaded file)
    QCustomPlot* MapPlot = nullptr;
    QComboBox* MapQuantityBox = nullptr;
    QComboBox* MapFileBox = nullptr;
    QLabel* MapInfo = nullptr;
    QTableWidget* CurveTable = nullptr;   // the map's curves: index, grid cell, status, F ad
    QPushButton* ExcludeButton = nullptr; // "Exclude" or "Include" for the curve selected
    QTableWidget* LoggedTable = nullptr;  // the rows logged in this run and not removed
    QPushButton* RemoveLoggedButton = nullptr;
    QPushButton* UndoButton = nullptr;
    QPushButton* RedoButton = nullptr;
    QAction* UndoAction = nullptr;
    QAction* RedoAction = nullptr;
    QProgressBar* MapProgress = nullptr; // the curves done of the file's count, while it fills
    QPushButton* MapCancelButton = nullptr;
    QPushButton* MapFillButton = nullptr; // after a Cancel: fills the cancelled map from the start
    QComboBox* ExportChoice = nullptr;
    QSpinBox* ExportWidth = nullptr;
    QSpinBox* ExportHeight = nullptr;
    QPushButton* ExportButton = nullptr;

  signals:
    // The fill's progress was shown: curves done of the count the file announces (-1: none).
    void MapProgressShown(std::size_t done, long long total);

  protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

  private:
    QWidget* BuildCurveTab();
    QWidget* BuildIndentationPanel(QWidget* parent);
    // E over the rows' ok indentation fits, empty when no row has one (AnalysisIndentation.cpp).
    static QString IndentationStatisticsHtml(const std::vector<SeriesRow>& rows);
    QWidget* BuildSeriesTab();
    QWidget* BuildMapTab();
    QWidget* BuildExportBar();
    void RedrawSeries();
    void RedrawMap();
    void MapsFromSeries();
    void ExportClicked();
    void LoadClicked();
    void Message(const QString& text);

    CurveFigure curve_;
    void ShowSeriesSource(SeriesSourceKind kind);
    void UpdateSeriesChoice();
    QWidget* BuildCurveList(QWidget* parent);
    QWidget* BuildLoggedList(QWidget* parent);
    void FillCurveTable();
    void FillLoggedTable();
    void SelectShownCurve();
    void UpdateEditButtons();
    void ExcludeSelected();
    void RemoveSelectedLogged();
    void Edited(); // after an edit, undo or redo: everything that shows the list again
    CurveList ownList_;
    CurveList* list_ = &ownList_;
    // The logged rows not removed and the map's curves not excluded, as the Series tab shows
    // them; remade from the list after every change.
    std::vector<SeriesRow> runRows_, fileRows_, mapRows_;
    MapGrid baseMap_; // the map as made or loaded, before the exclusions
    SeriesSourceKind source_ = LoggedCurves;
    QString fileShown_;
    std::size_t bins_ = 0;
    MapGrid map_;
    MapQuantity quantity_ = MapQuantity::Fad;
    OpenCurveCallback openCurve_;

    // The map job `number` has finished with map: shown unless a later job replaced it.
    void FinishMapJob(std::uint64_t number, FileMap& map, const QString& name);
    // The fill's progress shown; hidden once it has ended.
    void ShowMapProgress(const QString& name, std::size_t done, long long total);
    void EndMapProgress();
    MapJob mapJob_;
    MapRequest mapRequested_;                // the map asked for last
    std::optional<MapRequest> mapCancelled_; // a map whose fill was cancelled
    QString mapName_;                        // the file being filled
    std::size_t mapDone_ = 0;                // its curves done, as last shown
    long long mapTotal_ = -1;                // the count its file announces, as last shown
};

} // namespace quorvex::ui
