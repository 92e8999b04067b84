#include "ui/AnalysisForm.h"

#include "curve/NumberFormat.h"
#include "numeric/Units.h"
#include "ui/AnalysisPlots.h"
#include "ui/DroppedFile.h"

#include <QAction>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QMetaObject>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QSplitter>
#include <QStandardItemModel>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>

#include <qcustomplot.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <memory>

namespace quorvex::ui {

namespace {

QString Utf8(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QString Number(double value) {
    return std::isfinite(value) ? QString::fromStdString(FormatG(value))
                                : QString::fromUtf8("\xE2\x80\x93");
}

// A one-line label that never widens its window: a text longer than its width is drawn elided
// in the middle (a long file name keeps its start and its end), whole in its tooltip (Say).
class ElidingLabel : public QLabel {
  public:
    using QLabel::QLabel;
    QSize minimumSizeHint() const override {
        return QSize(fontMetrics().averageCharWidth() * 12, QLabel::minimumSizeHint().height());
    }
    QSize sizeHint() const override {
        return QSize(std::min(QLabel::sizeHint().width(), fontMetrics().averageCharWidth() * 60),
                     QLabel::sizeHint().height());
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        const QRect area = contentsRect();
        painter.setPen(palette().color(QPalette::WindowText));
        painter.drawText(area, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                         fontMetrics().elidedText(text(), Qt::ElideMiddle, area.width()));
    }
};

// The label's text, whole in its tooltip where the label may elide it.
void Say(QLabel* label, const QString& text) {
    label->setText(text);
    label->setToolTip(text);
}

QCustomPlot* MakePlot(QWidget* parent, const char* name) {
    auto* plot = new QCustomPlot(parent);
    plot->setObjectName(name);
    plot->setMinimumSize(240, 150);
    return plot;
}

QString StatisticsHtml(const SeriesStatistics& s) {
    QString html =
        QString("<p>curves %1: usable %2, flagged %3, refused %4<br>"
                "<i>flagged and refused curves are counted apart, not in the statistics</i></p>")
            .arg(s.Total)
            .arg(s.Usable)
            .arg(s.Flagged)
            .arg(s.Refused);
    html += "<table cellspacing=0 cellpadding=3><tr><th></th><th>n</th><th>mean</th><th>sd</th>"
            "<th>median</th><th>Q1</th><th>Q3</th></tr>";
    const auto row = [&html](const QString& name, const QuantitySummary& q) {
        html += "<tr><td>" + name + "</td><td align=right>" + QString::number(q.N) + "</td>";
        for (double v : {q.Mean, q.StandardDeviation, q.Median, q.LowerQuartile, q.UpperQuartile})
            html += "<td align=right>" + Number(v) + "</td>";
        html += "</tr>";
    };
    row("F ad (nN)", s.Fad);
    row(QString::fromUtf8("S (\xC3\x85)"), s.S);
    return html + "</table>";
}

} // namespace

AnalysisForm::AnalysisForm(QWidget* parent) : QWidget(parent, Qt::Window) {
    setObjectName("AnalysisForm");
    setWindowTitle("Analysis");
    ChooseSeriesFile = [this] {
        const QString name =
            QFileDialog::getOpenFileName(this, "Load results", QString(),
                                         "Results tables and logs (*.csv *.txt);;All files (*)");
        return QFile::encodeName(name).toStdString();
    };
    ChooseExportFile = [this](const QString& suggested) {
        return QFileDialog::getSaveFileName(this, "Export picture", suggested,
                                            "PNG (*.png);;SVG (*.svg);;PDF (*.pdf)");
    };
    ShowMessage = [this](const QString& text) { QMessageBox::warning(this, "Analysis", text); };

    Tabs = new QTabWidget(this);
    Tabs->setObjectName("Tabs");
    Tabs->addTab(BuildCurveTab(), "Curve");
    Tabs->addTab(BuildSeriesTab(), "Series");
    Tabs->addTab(BuildMapTab(), "Map");
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(Tabs, 1);
    layout->addWidget(BuildExportBar());
    connect(Tabs, &QTabWidget::currentChanged, this, [this](int tab) {
        ExportChoice->setCurrentIndex(tab == 0   ? CurvePicture
                                      : tab == 1 ? HistogramPicture
                                                 : MapPicture);
    });
    // As large as the screen allows, up to 960 x 640.
    const QRect screen = this->screen() ? this->screen()->availableGeometry() : QRect();
    resize(screen.isEmpty() ? 960 : std::min(960, screen.width() - 40),
           screen.isEmpty() ? 640 : std::min(640, screen.height() - 60));

    // Undo and redo of the list's edits anywhere in the window.
    UndoAction = new QAction("Undo", this);
    UndoAction->setObjectName("UndoAction");
    UndoAction->setShortcut(QKeySequence::Undo);
    connect(UndoAction, &QAction::triggered, this, &AnalysisForm::Undo);
    RedoAction = new QAction("Redo", this);
    RedoAction->setObjectName("RedoAction");
    QList<QKeySequence> redo = QKeySequence::keyBindings(QKeySequence::Redo);
    for (const QKeySequence& key :
         {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z), QKeySequence(Qt::CTRL | Qt::Key_Y)})
        if (!redo.contains(key)) redo.append(key);
    RedoAction->setShortcuts(redo);
    connect(RedoAction, &QAction::triggered, this, &AnalysisForm::Redo);
    addAction(UndoAction);
    addAction(RedoAction);
    setAcceptDrops(true);

    ShowCurve(CurveFigure{});
    Edited();
}

QWidget* AnalysisForm::BuildCurveList(QWidget* parent) {
    auto* panel = new QWidget(parent);
    CurveTable = new QTableWidget(0, 4, panel);
    CurveTable->setObjectName("CurveList");
    CurveTable->setHorizontalHeaderLabels({"curve", "x, y", "status", "F ad (nN)"});
    CurveTable->setToolTip("The curves of the map file: select one to show it; Delete or "
                           "Exclude leaves it out of the map and its statistics (Ctrl+Z undoes)");
    ExcludeButton = new QPushButton("Exclude", panel);
    ExcludeButton->setObjectName("ExcludeButton");
    connect(ExcludeButton, &QPushButton::clicked, this, &AnalysisForm::ExcludeSelected);
    auto* exclude = new QAction("Exclude or include", CurveTable);
    exclude->setShortcut(QKeySequence::Delete);
    exclude->setShortcutContext(Qt::WidgetShortcut);
    connect(exclude, &QAction::triggered, this, &AnalysisForm::ExcludeSelected);
    CurveTable->addAction(exclude);
    // A row chosen by the user (a click, the arrow keys) opens its curve; the window's own
    // choice of the row of the curve shown does not.
    connect(CurveTable, &QTableWidget::currentCellChanged, this,
            [this](int row, int, int previous, int) {
                UpdateEditButtons();
                if (row < 0 || row == previous) return;
                const auto at = static_cast<std::size_t>(row);
                if (at < list_->Curves().size() && openCurve_)
                    openCurve_(list_->CurvesFile(), list_->Curves()[at].Curve);
            });
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new QLabel("Curves of the file:", panel));
    layout->addWidget(CurveTable, 1);
    layout->addWidget(ExcludeButton);
    panel->setMinimumWidth(fontMetrics().averageCharWidth() * 34);
    panel->setMaximumWidth(fontMetrics().averageCharWidth() * 48);
    return panel;
}

QWidget* AnalysisForm::BuildLoggedList(QWidget* parent) {
    auto* panel = new QWidget(parent);
    LoggedTable = new QTableWidget(0, 4, panel);
    LoggedTable->setObjectName("LoggedList");
    LoggedTable->setHorizontalHeaderLabels({"row", "status", "F ad (nN)", "curve"});
    LoggedTable->setToolTip("The rows logged in this run: Delete or Remove row takes one out of "
                            "the results (the log file keeps it; Ctrl+Z undoes)");
    RemoveLoggedButton = new QPushButton("Remove row", panel);
    RemoveLoggedButton->setObjectName("RemoveLoggedButton");
    connect(RemoveLoggedButton, &QPushButton::clicked, this, &AnalysisForm::RemoveSelectedLogged);
    auto* remove = new QAction("Remove row", LoggedTable);
    remove->setShortcut(QKeySequence::Delete);
    remove->setShortcutContext(Qt::WidgetShortcut);
    connect(remove, &QAction::triggered, this, &AnalysisForm::RemoveSelectedLogged);
    LoggedTable->addAction(remove);
    connect(LoggedTable, &QTableWidget::currentCellChanged, this, [this] { UpdateEditButtons(); });
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(LoggedTable, 1);
    layout->addWidget(RemoveLoggedButton);
    panel->setMinimumWidth(fontMetrics().averageCharWidth() * 34);
    panel->setMaximumWidth(fontMetrics().averageCharWidth() * 56);
    LoggedTable->setMinimumHeight(fontMetrics().height() * 5);
    return panel;
}

AnalysisForm::~AnalysisForm() {
    mapJob_.Stop();
}

QWidget* AnalysisForm::BuildCurveTab() {
    auto* tab = new QWidget;
    CurvePlot = MakePlot(tab, "CurvePlot");
    CurvePlot->setInteractions(QCP::iRangeDrag | QCP::iRangeZoom);
    CurveResults = new QLabel(tab);
    CurveResults->setObjectName("CurveResults");
    CurveResults->setTextInteractionFlags(Qt::TextSelectableByMouse);
    CurveResults->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    CurveResults->setMinimumWidth(200);
    CurveResults->setWordWrap(true);
    ResetViewButton = new QPushButton("Reset view", tab);
    ResetViewButton->setObjectName("ResetViewButton");
    connect(ResetViewButton, &QPushButton::clicked, this, &AnalysisForm::ResetCurveView);
    auto* side = new QVBoxLayout;
    side->addWidget(CurveResults, 1);
    side->addWidget(BuildIndentationPanel(tab), 1);
    side->addWidget(ResetViewButton);
    auto* layout = new QHBoxLayout(tab);
    layout->addWidget(CurvePlot, 1);
    layout->addLayout(side);
    return tab;
}

QWidget* AnalysisForm::BuildSeriesTab() {
    auto* tab = new QWidget;
    HistogramPlot = MakePlot(tab, "HistogramPlot");
    ScatterPlot = MakePlot(tab, "ScatterPlot");
    ScatterPlot->setInteractions(QCP::iRangeDrag | QCP::iRangeZoom);
    SeriesSource = new ElidingLabel(tab);
    SeriesSource->setObjectName("SeriesSource");
    SeriesStatisticsText = new QLabel(tab);
    SeriesStatisticsText->setObjectName("SeriesStatistics");
    SeriesStatisticsText->setTextInteractionFlags(Qt::TextSelectableByMouse);
    BinCountBox = new QSpinBox(tab);
    BinCountBox->setObjectName("BinCountBox");
    BinCountBox->setRange(0, static_cast<int>(MaxBinCount));
    BinCountBox->setSpecialValueText("auto");
    BinCountBox->setToolTip(
        "Histogram bins; auto: Freedman-Diaconis (Sturges when the quartiles meet)");
    connect(BinCountBox, &QSpinBox::valueChanged, this, [this](int value) {
        bins_ = static_cast<std::size_t>(value);
        RedrawSeries();
    });
    LoadSeriesButton = new QPushButton("Load results...", tab);
    LoadSeriesButton->setObjectName("LoadSeriesButton");
    LoadSeriesButton->setToolTip("Show the rows of a results table or a result log");
    connect(LoadSeriesButton, &QPushButton::clicked, this, &AnalysisForm::LoadClicked);
    RunSeriesButton = new QPushButton("This run", tab);
    RunSeriesButton->setObjectName("RunSeriesButton");
    RunSeriesButton->setToolTip("Show the curves logged in this run");
    connect(RunSeriesButton, &QPushButton::clicked, this, &AnalysisForm::ShowRunSeries);

    SeriesChoice = new QComboBox(tab);
    SeriesChoice->setObjectName("SeriesChoice");
    SeriesChoice->setToolTip("The curves logged one by one, or the results of the map fitted in "
                             "the Map tab");
    SeriesChoice->addItem("logged curves", static_cast<int>(LoggedCurves));
    SeriesChoice->addItem("map results", static_cast<int>(MapResults));
    connect(SeriesChoice, &QComboBox::activated, this, [this](int index) {
        ShowSeriesSource(static_cast<SeriesSourceKind>(SeriesChoice->itemData(index).toInt()));
    });

    auto* controls = new QHBoxLayout;
    controls->addWidget(new QLabel("Show:", tab));
    controls->addWidget(SeriesChoice);
    controls->addWidget(SeriesSource, 1);
    controls->addWidget(new QLabel("Bins:", tab));
    controls->addWidget(BinCountBox);
    controls->addWidget(LoadSeriesButton);
    controls->addWidget(RunSeriesButton);
    auto* plots = new QHBoxLayout;
    plots->addWidget(HistogramPlot, 1);
    plots->addWidget(ScatterPlot, 1);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(SeriesStatisticsText, 1);
    bottom->addWidget(BuildLoggedList(tab));
    auto* layout = new QVBoxLayout(tab);
    layout->addLayout(controls);
    layout->addLayout(plots, 1);
    layout->addLayout(bottom);
    return tab;
}

QWidget* AnalysisForm::BuildMapTab() {
    auto* tab = new QWidget;
    MapPlot = MakePlot(tab, "MapPlot");
    MapQuantityBox = new QComboBox(tab);
    MapQuantityBox->setObjectName("MapQuantityBox");
    for (std::size_t i = 0; i < MapColumnCount; ++i)
        MapQuantityBox->addItem(Utf8(MapQuantityName(static_cast<MapQuantity>(i))),
                                static_cast<int>(i));
    connect(MapQuantityBox, &QComboBox::currentIndexChanged, this, [this](int index) {
        quantity_ = static_cast<MapQuantity>(MapQuantityBox->itemData(index).toInt());
        RedrawMap();
    });
    MapFileBox = new QComboBox(tab);
    MapFileBox->setObjectName("MapFileBox");
    MapFileBox->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    MapFileBox->setMinimumContentsLength(16);
    connect(MapFileBox, &QComboBox::activated, this, [this](int index) {
        const std::string file =
            QFile::encodeName(MapFileBox->itemData(index).toString()).toStdString();
        ShowMap(BuildMapGrid(SeriesShown(), file));
    });
    MapInfo = new ElidingLabel(tab);
    MapInfo->setObjectName("MapInfo");
    MapProgress = new QProgressBar(tab);
    MapProgress->setObjectName("MapProgress");
    MapProgress->setFormat("%v of %m");
    MapProgress->setVisible(false);
    MapCancelButton = new QPushButton("Cancel", tab);
    MapCancelButton->setObjectName("MapCancelButton");
    MapCancelButton->setToolTip("Stop analysing the file's curves; its map is not shown");
    MapCancelButton->setVisible(false);
    connect(MapCancelButton, &QPushButton::clicked, this, &AnalysisForm::CancelMapFill);
    MapFillButton = new QPushButton("Fill map", tab);
    MapFillButton->setObjectName("MapFillButton");
    MapFillButton->setToolTip("Analyse the file's curves again from the first, for its map");
    MapFillButton->setVisible(false);
    connect(MapFillButton, &QPushButton::clicked, this, &AnalysisForm::RefillMap);
    connect(MapPlot, &QCustomPlot::mousePress, this, [this](QMouseEvent* event) {
        if (event->button() != Qt::LeftButton) return;
        int x = 0, y = 0;
        if (MapCellAt(*MapPlot, map_, event->position(), x, y)) OpenMapCell(x, y);
    });
    auto* controls = new QHBoxLayout;
    controls->addWidget(new QLabel("Show:", tab));
    controls->addWidget(MapQuantityBox);
    controls->addWidget(MapFileBox);
    controls->addWidget(MapInfo, 1);
    controls->addWidget(MapProgress);
    controls->addWidget(MapCancelButton);
    controls->addWidget(MapFillButton);
    auto* body = new QHBoxLayout;
    body->addWidget(MapPlot, 1);
    body->addWidget(BuildCurveList(tab));
    auto* layout = new QVBoxLayout(tab);
    layout->addLayout(controls);
    layout->addLayout(body, 1);
    return tab;
}

QWidget* AnalysisForm::BuildExportBar() {
    auto* bar = new QWidget(this);
    ExportChoice = new QComboBox(bar);
    ExportChoice->setObjectName("ExportChoice");
    ExportChoice->addItems({"Curve", "Histogram", "Scatter", "Map"});
    ExportWidth = new QSpinBox(bar);
    ExportHeight = new QSpinBox(bar);
    for (QSpinBox* box : {ExportWidth, ExportHeight}) box->setRange(16, MaxExportSide);
    ExportWidth->setObjectName("ExportWidth");
    ExportHeight->setObjectName("ExportHeight");
    ExportWidth->setValue(800);
    ExportHeight->setValue(600);
    ExportButton = new QPushButton("Export...", bar);
    ExportButton->setObjectName("ExportButton");
    ExportButton->setToolTip("PNG in pixels, SVG in user units, PDF in points");
    connect(ExportButton, &QPushButton::clicked, this, &AnalysisForm::ExportClicked);
    UndoButton = new QPushButton("Undo", bar);
    UndoButton->setObjectName("UndoButton");
    RedoButton = new QPushButton("Redo", bar);
    RedoButton->setObjectName("RedoButton");
    connect(UndoButton, &QPushButton::clicked, this, &AnalysisForm::Undo);
    connect(RedoButton, &QPushButton::clicked, this, &AnalysisForm::Redo);
    auto* layout = new QHBoxLayout(bar);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(UndoButton);
    layout->addWidget(RedoButton);
    layout->addStretch(1);
    layout->addWidget(new QLabel("Picture:", bar));
    layout->addWidget(ExportChoice);
    layout->addWidget(new QLabel("Size:", bar));
    layout->addWidget(ExportWidth);
    layout->addWidget(new QLabel(QString::fromUtf8("\xC3\x97"), bar));
    layout->addWidget(ExportHeight);
    layout->addWidget(ExportButton);
    return bar;
}

namespace {

void SetUpTable(QTableWidget& table) {
    table.setSelectionBehavior(QAbstractItemView::SelectRows);
    table.setSelectionMode(QAbstractItemView::SingleSelection);
    table.setEditTriggers(QAbstractItemView::NoEditTriggers);
    table.verticalHeader()->setVisible(false);
    table.verticalHeader()->setDefaultSectionSize(table.fontMetrics().height() + 4);
    // The columns as wide as their contents, the last (a name) the rest, elided in the middle.
    table.horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    table.horizontalHeader()->setSectionResizeMode(table.columnCount() - 1, QHeaderView::Stretch);
    table.setTextElideMode(Qt::ElideMiddle);
}

QTableWidgetItem* Cell(const QString& text) {
    return new QTableWidgetItem(text);
}

QString StatusOf(const SeriesRow& row) {
    return row.Status.empty() ? QString("ok") : Utf8(row.Status);
}

} // namespace

// ---- The list and its edits

void AnalysisForm::UseList(CurveList& list) {
    list_ = &list;
    FillCurveTable();
    Edited();
}

void AnalysisForm::ListChanged() {
    if (CurveTable->rowCount() != static_cast<int>(list_->Curves().size())) FillCurveTable();
    Edited();
}

void AnalysisForm::Edited() {
    runRows_ = list_->Logged();
    mapRows_ = list_->CountedCurves();
    // The exclusions in the list's status column, where they changed (the status cell holds
    // whether its row is shown excluded).
    for (int row = 0; row < CurveTable->rowCount(); ++row) {
        const auto at = static_cast<std::size_t>(row);
        if (at >= list_->Curves().size()) break;
        const bool out = list_->Excluded(at);
        QTableWidgetItem* status = CurveTable->item(row, 2);
        if (!status || status->data(Qt::UserRole).toBool() == out) continue;
        status->setData(Qt::UserRole, out);
        status->setText(out ? "excluded" : StatusOf(list_->Curves()[at]));
        for (int column = 0; column < CurveTable->columnCount(); ++column)
            if (QTableWidgetItem* item = CurveTable->item(row, column))
                item->setForeground(out ? palette().color(QPalette::Disabled, QPalette::Text)
                                        : palette().color(QPalette::Text));
    }
    FillLoggedTable();
    RedrawMap();
    RedrawSeries();
    UpdateEditButtons();
}

void AnalysisForm::FillCurveTable() {
    const QSignalBlocker quiet(CurveTable);
    const std::vector<SeriesRow>& curves = list_->Curves();
    CurveTable->clearContents();
    CurveTable->setRowCount(static_cast<int>(curves.size()));
    for (std::size_t i = 0; i < curves.size(); ++i) {
        const SeriesRow& r = curves[i];
        const int row = static_cast<int>(i);
        CurveTable->setItem(row, 0, Cell(QString::number(r.Curve)));
        CurveTable->setItem(row, 1,
                            Cell(r.GridX && r.GridY ? QString("%1, %2").arg(*r.GridX).arg(*r.GridY)
                                                    : QString::fromUtf8("\xE2\x80\x93")));
        CurveTable->setItem(row, 2, Cell(StatusOf(r)));
        CurveTable->setItem(row, 3, Cell(Number(r.Fad)));
    }
    SetUpTable(*CurveTable);
    SelectShownCurve();
}

void AnalysisForm::FillLoggedTable() {
    const QSignalBlocker quiet(LoggedTable);
    const int current = LoggedTable->currentRow();
    LoggedTable->clearContents();
    LoggedTable->setRowCount(0);
    for (std::size_t i = 0; i < list_->LoggedCount(); ++i) {
        if (list_->LoggedRemoved(i)) continue;
        const SeriesRow& r = list_->LoggedRow(i);
        const int row = LoggedTable->rowCount();
        LoggedTable->insertRow(row);
        QTableWidgetItem* place = Cell(QString::number(i + 1));
        place->setData(Qt::UserRole, static_cast<qulonglong>(i));
        LoggedTable->setItem(row, 0, place);
        const QString name = QFileInfo(Utf8(r.File)).fileName();
        QTableWidgetItem* curve = Cell(name + "#" + QString::number(r.Curve));
        curve->setToolTip(Utf8(r.File) + "#" + QString::number(r.Curve));
        LoggedTable->setItem(row, 1, Cell(StatusOf(r)));
        LoggedTable->setItem(row, 2, Cell(Number(r.Fad)));
        LoggedTable->setItem(row, 3, curve);
    }
    SetUpTable(*LoggedTable);
    if (LoggedTable->rowCount() > 0)
        LoggedTable->setCurrentCell(std::clamp(current, 0, LoggedTable->rowCount() - 1), 0);
}

void AnalysisForm::SelectShownCurve() {
    if (!CurveTable) return;
    const QSignalBlocker quiet(CurveTable);
    const std::optional<std::size_t> shown = list_->Shown();
    if (shown && static_cast<int>(*shown) < CurveTable->rowCount()) {
        CurveTable->setCurrentCell(static_cast<int>(*shown), 0);
        CurveTable->scrollToItem(CurveTable->item(static_cast<int>(*shown), 0));
    } else {
        CurveTable->clearSelection();
        CurveTable->setCurrentCell(-1, -1);
    }
    UpdateEditButtons();
}

void AnalysisForm::UpdateEditButtons() {
    if (!UndoButton || !CurveTable || !LoggedTable) return;
    const int row = CurveTable->currentRow();
    const bool curve = row >= 0 && static_cast<std::size_t>(row) < list_->Curves().size();
    ExcludeButton->setEnabled(curve);
    ExcludeButton->setText(curve && list_->Excluded(static_cast<std::size_t>(row)) ? "Include"
                                                                                   : "Exclude");
    RemoveLoggedButton->setEnabled(LoggedTable->currentRow() >= 0);
    UndoButton->setEnabled(list_->CanUndo());
    RedoButton->setEnabled(list_->CanRedo());
    UndoButton->setToolTip(list_->CanUndo() ? "Undo " + Utf8(list_->UndoText()) : QString());
    RedoButton->setToolTip(list_->CanRedo() ? "Redo " + Utf8(list_->RedoText()) : QString());
}

void AnalysisForm::ExcludeSelected() {
    const int row = CurveTable->currentRow();
    if (row < 0) return;
    const auto at = static_cast<std::size_t>(row);
    ExcludeCurve(at, !list_->Excluded(at));
}

void AnalysisForm::RemoveSelectedLogged() {
    const int row = LoggedTable->currentRow();
    if (row < 0 || !LoggedTable->item(row, 0)) return;
    RemoveLoggedRow(LoggedTable->item(row, 0)->data(Qt::UserRole).toULongLong());
}

bool AnalysisForm::ExcludeCurve(std::size_t position, bool excluded) {
    if (!list_->SetExcluded(position, excluded)) return false;
    Edited();
    return true;
}

bool AnalysisForm::RemoveLoggedRow(std::size_t logged) {
    if (!list_->RemoveLogged(logged)) return false;
    Edited();
    return true;
}

bool AnalysisForm::Undo() {
    if (!list_->Undo()) return false;
    Edited();
    return true;
}

bool AnalysisForm::Redo() {
    if (!list_->Redo()) return false;
    Edited();
    return true;
}

void AnalysisForm::dragEnterEvent(QDragEnterEvent* event) {
    if (OpenDroppedFile && !DroppedFile(event->mimeData()).empty()) event->acceptProposedAction();
}

void AnalysisForm::dropEvent(QDropEvent* event) {
    const std::string path = DroppedFile(event->mimeData());
    if (path.empty() || !OpenDroppedFile) return;
    event->acceptProposedAction();
    OpenDroppedFile(path);
}

void AnalysisForm::Message(const QString& text) {
    if (ShowMessage) ShowMessage(text);
}

// ---- Curve

void AnalysisForm::ShowCurve(const CurveFigure& figure) {
    curve_ = figure;
    DrawCurve(*CurvePlot, curve_);
    list_->SetShown(curve_.File, curve_.Curve);
    SelectShownCurve();
    RedrawMap();
    if (!curve_.Loaded) {
        CurveResults->setText("No curve loaded.");
        return;
    }
    const QString angstrom = QString::fromUtf8("\xC3\x85");
    const std::string& name = curve_.Name.empty() ? curve_.File : curve_.Name;
    // The file name elided to the panel's width: a long name never widens the window.
    const QString fileName = QFileInfo(Utf8(name)).fileName();
    QFont bold = CurveResults->font();
    bold.setBold(true);
    const QString shown =
        QFontMetrics(bold).elidedText(fileName, Qt::ElideMiddle, CurveResults->minimumWidth() - 10);
    CurveResults->setToolTip(fileName);
    QString text = "<b>" + shown.toHtmlEscaped() + "</b><br>";
    text += "method: " + Utf8(curve_.Method) + "<br>";
    text += "status: " + Utf8(curve_.Status).toHtmlEscaped() + "<br>";
    text +=
        "flags: " + (curve_.Flags.empty() ? QString("none") : Utf8(curve_.Flags).toHtmlEscaped()) +
        "<br>";
    if (!curve_.Reason.empty()) text += "reason: " + Utf8(curve_.Reason).toHtmlEscaped() + "<br>";
    text += "F ad: " + Number(curve_.Fad) + " nN<br>";
    text += "S: " + Number(curve_.S) + " " + angstrom + "<br>";
    if (curve_.Calibrated) {
        // The calibration the forces come from, in full: never the Parameters' three decimals.
        auto from = [](const std::string& source) {
            return source.empty() ? QString() : " (" + Utf8(source).toHtmlEscaped() + ")";
        };
        text += "spring constant: " + Utf8(FormatShortest(curve_.CalibratedSpring)) + " N/m" +
                from(curve_.SpringSource) + "<br>";
        if (curve_.CalibrationSensitivity)
            text += "sensitivity: " + Utf8(FormatShortest(*curve_.CalibrationSensitivity)) +
                    " m/V" + from(curve_.SensitivitySource) + "<br>";
        text += "<i>F ad = spring constant x the step of the fitted deflection</i><br>";
    } else {
        text += "sensitivity: " + Number(curve_.Sensitivity) + " per " + angstrom + "<br>";
        text += "spring constant: " + Number(curve_.SpringConstant) + " N/m<br>";
    }
    if (!curve_.Viscoelastic.empty())
        text += "viscoelastic: " + Utf8(curve_.Viscoelastic).toHtmlEscaped() + "<br>";
    if (!curve_.Scaled)
        text += "<br><i>no sensitivity and spring constant: deflection as the file gives it</i>";
    CurveResults->setText(text);
}

void AnalysisForm::ResetCurveView() {
    DrawCurve(*CurvePlot, curve_);
}

// ---- Series

const std::vector<SeriesRow>& AnalysisForm::SeriesShown() const {
    return source_ == LoadedFile ? fileRows_ : source_ == MapResults ? mapRows_ : runRows_;
}

void AnalysisForm::AddRunRow(const SeriesRow& row) {
    list_->AddLogged(row);
    ListChanged();
}

// The choice lists the logged curves, the map results once a map has been fitted, and a loaded
// file while it is shown; it shows what is shown.
void AnalysisForm::UpdateSeriesChoice() {
    const int loaded = SeriesChoice->findData(static_cast<int>(LoadedFile));
    if (source_ == LoadedFile && loaded < 0)
        SeriesChoice->addItem("loaded file", static_cast<int>(LoadedFile));
    if (source_ != LoadedFile && loaded >= 0) SeriesChoice->removeItem(loaded);
    if (auto* model = qobject_cast<QStandardItemModel*>(SeriesChoice->model()))
        if (QStandardItem* item = model->item(SeriesChoice->findData(static_cast<int>(MapResults))))
            item->setEnabled(!list_->Curves().empty());
    SeriesChoice->setCurrentIndex(SeriesChoice->findData(static_cast<int>(source_)));
}

void AnalysisForm::ShowSeriesSource(SeriesSourceKind kind) {
    if (kind == MapResults && list_->Curves().empty()) kind = LoggedCurves;
    if (kind == LoadedFile && fileShown_.isEmpty()) kind = LoggedCurves;
    source_ = kind;
    RedrawSeries();
}

bool AnalysisForm::ShowMapSeries() {
    if (list_->Curves().empty()) return false;
    ShowSeriesSource(MapResults);
    return true;
}

bool AnalysisForm::LoadSeriesFile(const std::string& path) {
    SeriesTable table = ReadSeriesFile(path);
    const QString name = QFile::decodeName(path.c_str());
    if (!table.Ok) {
        Message("Cannot load " + name + ": " + Utf8(table.Error));
        return false;
    }
    fileRows_ = std::move(table.Rows);
    source_ = LoadedFile;
    fileShown_ = name;
    RedrawSeries();
    MapsFromSeries();
    if (!table.Problems.empty()) {
        QString text = QString("%1: %2 parts could not be read and are left out:\n")
                           .arg(name)
                           .arg(table.Problems.size());
        for (std::size_t i = 0; i < table.Problems.size() && i < 10; ++i)
            text += Utf8(table.Problems[i]) + "\n";
        if (table.Problems.size() > 10) text += "...";
        Message(text);
    }
    return true;
}

void AnalysisForm::ShowRunSeries() {
    ShowSeriesSource(LoggedCurves);
}

void AnalysisForm::SetBinCount(std::size_t bins) {
    BinCountBox->setValue(static_cast<int>(std::min(bins, MaxBinCount))); // redraws
}

std::size_t AnalysisForm::BinCount() const {
    if (bins_ > 0) return bins_;
    return SuggestedBinCount(UsableFad(SeriesShown()));
}

Histogram AnalysisForm::CurrentHistogram() const {
    return MakeHistogram(UsableFad(SeriesShown()), BinCount());
}

void AnalysisForm::RedrawSeries() {
    const std::vector<SeriesRow>& rows = SeriesShown();
    Say(SeriesSource, source_ == LoadedFile ? "Rows of " + fileShown_
                      : source_ == MapResults
                          ? QString("Results of the map of %1: %2 curves")
                                .arg(QFileInfo(Utf8(list_->CurvesFile())).fileName())
                                .arg(rows.size())
                          : QString("Curves logged in this run: %1").arg(rows.size()));
    RunSeriesButton->setEnabled(source_ != LoggedCurves);
    UpdateSeriesChoice();
    DrawHistogram(*HistogramPlot, rows, BinCount());
    DrawScatter(*ScatterPlot, rows);
    SeriesStatisticsText->setText(StatisticsHtml(ComputeStatistics(rows)) +
                                  IndentationStatisticsHtml(rows));
}

// ---- Map

void AnalysisForm::MapsFromSeries() {
    // The maps of the series replace a file's map, shown or on its way.
    mapJob_.Forget();
    EndMapProgress();
    mapCancelled_.reset();
    MapFillButton->setVisible(false);
    MapFileBox->clear();
    for (const std::string& file : FilesOf(SeriesShown())) {
        bool gridded = false;
        for (const SeriesRow& row : SeriesShown())
            if (row.File == file && row.GridX && row.GridY) gridded = true;
        if (gridded) {
            MapFileBox->addItem(QFileInfo(Utf8(file)).fileName(), Utf8(file));
            MapFileBox->setItemData(MapFileBox->count() - 1, Utf8(file), Qt::ToolTipRole);
        }
    }
    if (MapFileBox->count() > 0)
        ShowMap(BuildMapGrid(SeriesShown(),
                             QFile::encodeName(MapFileBox->itemData(0).toString()).toStdString()));
}

void AnalysisForm::ShowMap(MapGrid grid) {
    baseMap_ = std::move(grid);
    RedrawMap();
}

void AnalysisForm::SetMapQuantity(MapQuantity quantity) {
    MapQuantityBox->setCurrentIndex(
        MapQuantityBox->findData(static_cast<int>(quantity))); // redraws
}

void AnalysisForm::RedrawMap() {
    MapFileBox->setVisible(MapFileBox->count() > 1);
    map_ = list_->CountedMap(baseMap_);
    DrawMap(*MapPlot, map_, quantity_);
    // The cell of the curve shown, when it is one of this map's.
    if (curve_.Loaded && !map_.Empty() && curve_.File == map_.File)
        for (int y = 0; y < map_.Rows; ++y)
            for (int x = 0; x < map_.Columns; ++x)
                if (map_.At(x, y).HasCurve && map_.At(x, y).CurveIndex == curve_.Curve)
                    MarkMapCell(*MapPlot, map_, x, y);
    if (map_.Empty()) {
        // A fill under way, or cancelled, says so itself.
        if (mapJob_.Busy()) return;
        if (mapCancelled_) {
            Say(MapInfo, CancelledFillText());
            return;
        }
        Say(MapInfo, map_.Problems.empty() ? "No force map: open a curve of a force-map or QI "
                                             "file, or load a results table of a map."
                                           : Utf8(map_.Problems.front()));
        return;
    }
    // As the map shown draws them: the quantity's own fit decides.
    int unusable = 0, flagged = 0;
    for (int y = 0; y < map_.Rows; ++y)
        for (int x = 0; x < map_.Columns; ++x) {
            unusable += map_.HasResult(x, y, quantity_) ? 0 : 1;
            flagged += map_.Marked(x, y, quantity_) ? 1 : 0;
        }
    QString text = QString("%1: %2 %3 %4 cells")
                       .arg(QFileInfo(Utf8(map_.File)).fileName())
                       .arg(map_.Columns)
                       .arg(QString::fromUtf8("\xC3\x97"))
                       .arg(map_.Rows);
    if (std::isfinite(map_.Width))
        text +=
            QString(", %1 %2 %3 %4m")
                .arg(Number(map_.Width * units::MicrometresPerMetre), QString::fromUtf8("\xC3\x97"),
                     Number(map_.Height * units::MicrometresPerMetre),
                     QString::fromUtf8("\xC2\xB5"));
    text +=
        QString("; grey: no usable result (%1); dotted: flagged (%2)").arg(unusable).arg(flagged);
    if (!map_.Problems.empty()) text += QString("; %1 rows left out").arg(map_.Problems.size());
    text += ". Click a cell to open its curve.";
    Say(MapInfo, text);
}

void AnalysisForm::ShowMapProgress(const QString& name, std::size_t done, long long total) {
    mapDone_ = done;
    mapTotal_ = total;
    Say(MapInfo, total > 0
                     ? QString("%1: analysing curve %2 of %3...").arg(name).arg(done).arg(total)
                     : QString("%1: analysing curve %2...").arg(name).arg(done));
    // A count the file does not announce: the bar runs without an end.
    const int most = total > 0 && total <= std::numeric_limits<int>::max() ? int(total) : 0;
    MapProgress->setRange(0, most);
    if (most > 0) MapProgress->setValue(int(std::min<std::size_t>(done, std::size_t(most))));
    MapProgress->setVisible(true);
    MapCancelButton->setVisible(true);
    emit MapProgressShown(done, total);
}

void AnalysisForm::EndMapProgress() {
    MapProgress->setVisible(false);
    MapCancelButton->setVisible(false);
}

QString AnalysisForm::CancelledFillText() const {
    return (mapTotal_ > 0
                ? QString("%1: cancelled after %2 of %3 curves; no map.")
                      .arg(mapName_)
                      .arg(mapDone_)
                      .arg(mapTotal_)
                : QString("%1: cancelled after %2 curves; no map.").arg(mapName_).arg(mapDone_)) +
           " Fill map analyses them again.";
}

void AnalysisForm::CancelMapFill() {
    if (!mapJob_.Busy()) return;
    // Stopped and waited for (it stops after the curves under way); a map it made meanwhile is
    // dropped, and the request is no longer taken as made.
    mapJob_.Forget();
    mapCancelled_ = mapRequested_;
    EndMapProgress();
    MapFillButton->setVisible(true);
    Say(MapInfo, CancelledFillText());
}

void AnalysisForm::RefillMap() {
    if (!mapCancelled_) return;
    const MapRequest request = *mapCancelled_;
    mapCancelled_.reset();
    MapFile(request);
}

void AnalysisForm::FinishMapJob(std::uint64_t number, FileMap& map, const QString& name) {
    if (!mapJob_.Current(number)) return;
    mapJob_.Wait();
    EndMapProgress();
    if (!map.Ok) {
        Say(MapInfo, Utf8(map.Error));
        return;
    }
    if (!map.IsMap) {
        Say(MapInfo, QString("%1: its curves carry no grid indices: no map.").arg(name));
        return;
    }
    const std::string file = map.Grid.File;
    ShowFileMap(file, std::move(map.Rows), std::move(map.Grid));
}

void AnalysisForm::ShowFileMap(const std::string& file, std::vector<SeriesRow> rows, MapGrid grid) {
    list_->SetCurves(file, std::move(rows));
    list_->SetShown(curve_.File, curve_.Curve);
    baseMap_ = std::move(grid);
    FillCurveTable();
    Edited();
}

void AnalysisForm::MapFile(const MapRequest& request) {
    // A map whose fill was cancelled waits for Fill map.
    if (mapCancelled_ && MapJob::SameMap(*mapCancelled_, request)) return;
    const QString name = QFileInfo(Utf8(request.Path)).fileName();
    QPointer<AnalysisForm> form(this);
    // The job tells this window on its own thread: what it tells is posted here, where the
    // window drops the word of a job abandoned since. The window stops the job before it goes.
    // One word of progress at a time is on its way, and it shows the latest count when it is
    // handled: the window keeps up with a file of any number of curves.
    struct Told {
        std::atomic<std::size_t> Done{0};
        std::atomic<long long> Total{-1};
        std::atomic<bool> Posted{false};
    };
    auto told = std::make_shared<Told>();
    const auto progress = [form, name, told](std::uint64_t number, std::size_t done,
                                             long long total) {
        told->Done = done;
        told->Total = total;
        if (told->Posted.exchange(true)) return;
        QMetaObject::invokeMethod(
            form,
            [form, number, name, told] {
                told->Posted = false;
                if (form && form->mapJob_.Current(number))
                    form->ShowMapProgress(name, told->Done, told->Total);
            },
            Qt::QueuedConnection);
    };
    const auto done = [form, name](std::uint64_t number, FileMap& made) {
        auto map = std::make_shared<FileMap>(std::move(made));
        QMetaObject::invokeMethod(
            form,
            [form, number, map, name] {
                if (form) form->FinishMapJob(number, *map, name);
            },
            Qt::QueuedConnection);
    };
    if (mapJob_.Start(request, progress, done) == 0) return;
    mapCancelled_.reset();
    MapFillButton->setVisible(false);
    mapRequested_ = request;
    mapName_ = name;
    Say(MapInfo, QString("%1: analysing its curves...").arg(name));
    mapDone_ = 0;
    mapTotal_ = -1;
    MapProgress->setRange(0, 0);
    MapProgress->setVisible(true);
    MapCancelButton->setVisible(true);
}

bool AnalysisForm::OpenMapCell(int x, int y) {
    if (map_.Empty() || x < 0 || y < 0 || x >= map_.Columns || y >= map_.Rows) return false;
    const MapCell& cell = map_.At(x, y);
    if (!cell.HasCurve) return false;
    if (openCurve_) openCurve_(map_.File, cell.CurveIndex);
    return true;
}

// ---- Export

QCustomPlot* AnalysisForm::PlotOf(Picture picture) const {
    switch (picture) {
    case CurvePicture:
        return CurvePlot;
    case HistogramPicture:
        return HistogramPlot;
    case ScatterPicture:
        return ScatterPlot;
    case MapPicture:
        return MapPlot;
    }
    return nullptr;
}

bool AnalysisForm::ExportPicture(Picture picture, const QString& path, int width, int height,
                                 QString& error) {
    QCustomPlot* plot = PlotOf(picture);
    if (!plot) {
        error = "no such picture";
        return false;
    }
    return ExportPlot(*plot, path, width, height, error);
}

void AnalysisForm::ExportClicked() {
    const auto picture = static_cast<Picture>(ExportChoice->currentIndex());
    const QString suggested = ExportChoice->currentText().toLower() + ".png";
    QString path = ChooseExportFile ? ChooseExportFile(suggested) : QString();
    if (path.isEmpty()) return;
    if (QFileInfo(path).suffix().isEmpty()) path += ".png";
    QString error;
    if (!ExportPicture(picture, path, ExportWidth->value(), ExportHeight->value(), error))
        Message("Cannot export " + path + ": " + error);
}

void AnalysisForm::LoadClicked() {
    const std::string path = ChooseSeriesFile ? ChooseSeriesFile() : std::string();
    if (!path.empty()) LoadSeriesFile(path);
}

} // namespace quorvex::ui
