// The pictures of the Analysis window, drawn into a QCustomPlot from the plain models beneath
// (curve view, series rows, map grid), and their export. The window and the batch mode's plot
// files draw through the same functions, so a file shows what the window shows.
#pragma once

#include "output/CurveView.h"
#include "output/Series.h"

#include <QColor>
#include <QPointF>
#include <QString>

#include <cstddef>
#include <span>

class QCustomPlot;
class QCPColorMap;

namespace quorvex::ui {

// Colours of the pictures.
inline const QColor ApproachPen{0, 90, 200};
inline const QColor RetractPen{210, 30, 30};
inline const QColor FitPen{0, 150, 0, 150}; // translucent: the data stays visible beneath
inline const QColor BarFill{70, 120, 190};
inline const QColor UnusableCell{190, 190, 190}; // a map cell without a usable result

// The Curve tab: approach and retract, the fit line, break and picked points, legend to the
// right of the data; the axes fitted to the data.
void DrawCurve(QCustomPlot& plot, const CurveView& view);

// The histogram of F ad over the usable rows in binCount bins.
void DrawHistogram(QCustomPlot& plot, std::span<const SeriesRow> rows, std::size_t binCount);

// F ad against S: the usable rows, and the flagged ones apart (they are not in the statistics).
void DrawScatter(QCustomPlot& plot, std::span<const SeriesRow> rows);

// The map of one quantity with its colour scale; axes in micrometres (nanometres for maps below
// one micrometre) when the physical size is known, in cells otherwise. Cells without a usable
// result in UnusableCell. Returns the colour map (owned by the plot), null for an empty grid.
QCPColorMap* DrawMap(QCustomPlot& plot, const MapGrid& grid, MapQuantity quantity);

// The map cell under a widget position; false outside the grid.
bool MapCellAt(QCustomPlot& plot, const MapGrid& grid, QPointF position, int& x, int& y);

// Writes the plot as PNG (width x height pixels), SVG (width x height user units) or PDF (a page
// of width x height points), chosen by the file name's extension (.png, .svg, .pdf, any case).
// The file is written whole or not at all; error says why it was not.
bool ExportPlot(QCustomPlot& plot, const QString& path, int width, int height, QString& error);

// The largest picture size accepted by ExportPlot, each way.
constexpr int MaxExportSide = 10000;

} // namespace quorvex::ui
