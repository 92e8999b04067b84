// The pictures of the Analysis window, drawn into a QCustomPlot from the plain models beneath
// (curve figure, series rows, map grid), and their export. The window and the batch mode's plot
// files draw through the same functions, so a file shows what the window shows.
#pragma once

#include "output/CurveFigure.h"
#include "output/Series.h"

#include <QColor>
#include <QPointF>
#include <QString>

#include <cstddef>
#include <span>

class QCustomPlot;
class QCPColorMap;
class QCPColorScale;

namespace quorvex::ui {

// Colours of the pictures.
inline const QColor ApproachPen{0, 90, 200};
inline const QColor RetractPen{210, 30, 30};
inline const QColor FitPen{0, 150, 0, 150}; // translucent: the data stays visible beneath
inline const QColor BarFill{70, 120, 190};
inline const QColor UnusableCell{190, 190, 190}; // a map cell without a result to show
inline const QColor FlagMark{255, 255, 255};     // the dot on a flagged map cell
inline const QColor FlagMarkRim{0, 0, 0};
inline const QColor ModelPen{120, 60, 0};        // the indentation model and its contact point
inline const QColor StepPen{0, 110, 0};          // the pull-off step of a curve's picture
inline const QColor StatusAlarm{200, 0, 0};      // a status other than ok
inline const QColor CurrentCellPen{255, 0, 170}; // the outline of the map cell of the curve shown

// The Curve tab: approach and retract, the fit line, break and picked points, legend to the
// right of the data; the axes fitted to the data.
void DrawCurve(QCustomPlot& plot, const CurveFigure& figure);

// A curve's picture file: the Curve tab's drawing with, in addition, the pull-off step of a
// force or a file's deflection (the retract trace's lowest point up to its free baseline, the
// median of its last tenth) and the method, F ad, S and status in the top right corner, a status
// other than ok in StatusAlarm; titled with the file's name and the index.
void DrawCurvePicture(QCustomPlot& plot, const CurveFigure& figure);
QString CurveTitle(const CurveFigure& figure); // "NAME, curve INDEX"

// The plot as made, and a title row above it: for pictures drawn elsewhere in the same style.
void ResetPicture(QCustomPlot& plot);
void SetPictureTitle(QCustomPlot& plot, const QString& title);

// The histogram of F ad over the usable rows in binCount bins.
void DrawHistogram(QCustomPlot& plot, std::span<const SeriesRow> rows, std::size_t binCount);

// F ad against S: the usable rows, and the flagged ones apart (they are not in the statistics),
// the legend beneath the plot.
void DrawScatter(QCustomPlot& plot, std::span<const SeriesRow> rows);

// The map of one quantity with its colour scale (viridis-like; logarithmic for a column that
// asks for it) naming the quantity and its unit, titled with the file's name. Axes in
// micrometres (nanometres for maps below one micrometre) when the physical size is known, with
// square pixels in physical units; in grid indices ("x index", "y index", cell centres at whole
// numbers) otherwise, with square cells. A flagged cell is drawn in its colour with a FlagMark
// dot; cells without a result to show (refused, no curve) in UnusableCell; the legend beneath
// tells both. Returns the colour map (owned by the plot), null for an empty grid.
QCPColorMap* DrawMap(QCustomPlot& plot, const MapGrid& grid, MapQuantity quantity);
// The same with the colour scale logarithmic or linear as asked, whatever the column's line says.
QCPColorMap* DrawMap(QCustomPlot& plot, const MapGrid& grid, MapQuantity quantity, bool logScale);

// Outlines the cell (x, y) of the map DrawMap drew, in CurrentCellPen: the curve shown.
void MarkMapCell(QCustomPlot& plot, const MapGrid& grid, int x, int y);

// The plot's colour scale and whole title text (the title drawn is elided to the plot's width);
// null and empty when it has none.
QCPColorScale* ColourScaleOf(QCustomPlot& plot);
QString TitleOf(QCustomPlot& plot);

// The map cell under a widget position; false outside the grid.
bool MapCellAt(QCustomPlot& plot, const MapGrid& grid, QPointF position, int& x, int& y);

// Writes the plot as PNG (width x height pixels), SVG (width x height user units) or PDF (a page
// of width x height points), chosen by the file name's extension (.png, .svg, .pdf, any case).
// The file is written whole or not at all; error says why it was not.
bool ExportPlot(QCustomPlot& plot, const QString& path, int width, int height, QString& error);

// The largest picture size accepted by ExportPlot, each way.
constexpr int MaxExportSide = 10000;

} // namespace quorvex::ui
