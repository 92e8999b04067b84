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
inline const QColor ViscoPen{150, 0, 150};       // the viscoelastic model
inline const QColor IndentDataPen{90, 90, 90};   // the measured force in the indentation panel
inline const QColor FitRangeFill{255, 236, 190}; // the fitted range in the indentation panel
inline const QColor StepPen{0, 110, 0};          // the pull-off step of a curve's picture
inline const QColor StatusAlarm{200, 0, 0};      // a status other than ok
inline const QColor CurrentCellPen{255, 0, 170}; // the outline of the map cell of the curve shown

// The Curve tab: approach and retract, the fit line, break and picked points, legend to the
// right of the data; the axes fitted to the data.
void DrawCurve(QCustomPlot& plot, const CurveFigure& figure);

// A curve's picture file: the Curve tab's drawing with, in addition, the pull-off step of a
// force or a file's deflection (the retract trace's lowest point up to its free baseline, the
// median of its last tenth) and the method, F ad, S (in nm, or um from one micrometre) and status
// in the top right corner, a status other than ok in StatusAlarm; titled with the file's name and
// the index.
void DrawCurvePicture(QCustomPlot& plot, const CurveFigure& figure);
QString CurveTitle(const CurveFigure& figure); // "NAME, curve INDEX"

// The plot as made, and a title row above it: for pictures drawn elsewhere in the same style.
void ResetPicture(QCustomPlot& plot);
void SetPictureTitle(QCustomPlot& plot, const QString& title);

// The histogram of F ad over the usable rows in binCount bins.
void DrawHistogram(QCustomPlot& plot, std::span<const SeriesRow> rows, std::size_t binCount);

// The histogram of E over the rows with an ok indentation fit: bins of equal width in log E on a
// log axis, labelled as a log colour scale is.
void DrawEHistogram(QCustomPlot& plot, std::span<const SeriesRow> rows);

// F ad against S: the usable rows, and the flagged ones apart (they are not in the statistics),
// the legend beneath the plot.
void DrawScatter(QCustomPlot& plot, std::span<const SeriesRow> rows);

// The map of one quantity with its colour scale (viridis-like; logarithmic for a column that
// asks for it) naming the quantity and its unit, titled with the file's name. A log scale labels
// its decades and steps between them where there is room. Axes in
// micrometres (nanometres for maps below one micrometre) when the physical size is known, with
// square pixels in physical units; in grid indices ("x index", "y index", cell centres at whole
// numbers) otherwise, with square cells. A flagged cell is drawn in its colour with a FlagMark
// dot; cells without a result to show (refused, no curve) in UnusableCell; the legend beneath
// tells both. Returns the colour map (owned by the plot), null for an empty grid.
QCPColorMap* DrawMap(QCustomPlot& plot, const MapGrid& grid, MapQuantity quantity);
// The same with the colour scale logarithmic or linear as asked, whatever the column's line says.
QCPColorMap* DrawMap(QCustomPlot& plot, const MapGrid& grid, MapQuantity quantity, bool logScale);
// The same with the colour scale in units for reading where readableUnits is set (a picture
// file): a length in micrometres, or nanometres below one micrometre, S too; otherwise in the
// column's own unit, as the table writes it.
QCPColorMap* DrawMap(QCustomPlot& plot, const MapGrid& grid, MapQuantity quantity, bool logScale,
                     bool readableUnits);
// A map picture file: the column's scale, in units for reading.
QCPColorMap* DrawMapPicture(QCustomPlot& plot, const MapGrid& grid, MapQuantity quantity);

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
// Images in a PDF (a map's cells) are stored lossless, as SVG stores them (PNG).
// The file is written whole or not at all; error says why it was not.
bool ExportPlot(QCustomPlot& plot, const QString& path, int width, int height, QString& error);

// The text of a picture file of width x height: fontSize pixels where it is above 0, otherwise
// 12 pixels at 800 x 600 scaled by the smaller of width / 800 and height / 600, never below 8.
int PictureTextSize(int width, int height, int fontSize = 0);
// The picture smaller than this each way leaves out its legend; smaller than the second, its
// title as well.
constexpr int LegendWidth = 320, LegendHeight = 240, TitleWidth = 240, TitleHeight = 180;

// Sets a drawn picture's text for a file of width x height (PictureTextSize): the title (bold,
// shortened in the middle where it is wider than the picture), the axes' and the colour scale's
// labels and ticks, the legend and the texts on the plot; the ticks of a plain axis spaced so that
// their labels never touch, a legend beneath the plot stacked where one row is too wide. Below
// LegendWidth x LegendHeight the legend is left out, below TitleWidth x TitleHeight the title
// too. Call it after the Draw function, before ExportPlot.
void FitPictureText(QCustomPlot& plot, int width, int height, int fontSize = 0);

// The largest picture size accepted by ExportPlot, each way.
constexpr int MaxExportSide = 10000;

} // namespace quorvex::ui
