#include "AnalysisPlots.h"

#include "FileWrite.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QPdfWriter>
#include <QSvgGenerator>

#include <qcustomplot.h>

#include <algorithm>
#include <cmath>

namespace quorvex::ui {

namespace {

QString Text(const std::string& utf8) {
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

QVector<double> Vec(const std::vector<double>& v) {
    return QVector<double>(v.begin(), v.end());
}

// Back to the plot as made: no plottables or items, the legend hidden inside the axis rect, no
// colour scale or side column.
void Reset(QCustomPlot& plot) {
    plot.clearPlottables();
    plot.clearItems();
    if (QCPMarginGroup* group = plot.axisRect()->marginGroup(QCP::msTop)) delete group;
    if (plot.legend->layout() != plot.axisRect()->insetLayout()) {
        if (plot.legend->layout()) plot.legend->layout()->take(plot.legend);
        plot.axisRect()->insetLayout()->addElement(plot.legend, Qt::AlignRight | Qt::AlignTop);
    }
    QCPLayoutGrid* layout = plot.plotLayout();
    for (int i = layout->elementCount() - 1; i >= 0; --i) {
        QCPLayoutElement* element = layout->elementAt(i);
        if (element && element != plot.axisRect()) layout->remove(element);
    }
    layout->simplify();
    plot.legend->setVisible(false);
    plot.xAxis->setLabel("");
    plot.yAxis->setLabel("");
}

QCPCurve* AddCurve(QCustomPlot& plot, const PlotPoints& points, const QPen& pen,
                   const QString& name, QCPScatterStyle scatter = QCPScatterStyle(),
                   bool line = true) {
    auto* curve = new QCPCurve(plot.xAxis, plot.yAxis);
    curve->setData(Vec(points.X), Vec(points.Y));
    curve->setPen(pen);
    curve->setName(name);
    curve->setScatterStyle(scatter);
    if (!line) curve->setLineStyle(QCPCurve::lsNone);
    return curve;
}

void AxisRange(QCPAxis* axis, double low, double high) {
    if (!std::isfinite(low) || !std::isfinite(high)) {
        axis->setRange(0, 1);
        return;
    }
    if (high <= low) {
        const double pad = low == 0 ? 1 : std::fabs(low) * 0.1;
        axis->setRange(low - pad, high + pad);
        return;
    }
    const double pad = (high - low) * 0.05;
    axis->setRange(low - pad, high + pad);
}

void FitAxes(QCustomPlot& plot, std::initializer_list<const PlotPoints*> sets) {
    double x0 = INFINITY, x1 = -INFINITY, y0 = INFINITY, y1 = -INFINITY;
    for (const PlotPoints* p : sets)
        for (std::size_t i = 0; i < p->X.size(); ++i) {
            x0 = std::min(x0, p->X[i]);
            x1 = std::max(x1, p->X[i]);
            y0 = std::min(y0, p->Y[i]);
            y1 = std::max(y1, p->Y[i]);
        }
    AxisRange(plot.xAxis, x0, x1);
    AxisRange(plot.yAxis, y0, y1);
}

// The legend in its own column to the right of the axis rect, at the top.
void LegendBeside(QCustomPlot& plot) {
    plot.legend->setVisible(true);
    if (plot.legend->layout()) plot.legend->layout()->take(plot.legend);
    auto* side = new QCPLayoutGrid;
    plot.plotLayout()->addElement(0, 1, side);
    side->addElement(0, 0, plot.legend);
    side->addElement(1, 0, new QCPLayoutElement(&plot));
    side->setRowStretchFactor(0, 0.001);
    side->setAutoMargins(QCP::msNone);
    side->setMargins(QMargins(4, 12, 10, 12));
    plot.plotLayout()->setColumnStretchFactor(1, 0.001);
}

// The display unit for a length in metres: micrometres, or nanometres below one micrometre.
void LengthUnit(double metres, double& factor, QString& unit) {
    if (metres >= 1e-6) {
        factor = 1e6;
        unit = QString::fromUtf8("\xC2\xB5m");
    } else {
        factor = 1e9;
        unit = "nm";
    }
}

} // namespace

void DrawCurve(QCustomPlot& plot, const CurveView& view) {
    Reset(plot);
    plot.xAxis->setLabel(Text(view.XLabel + " (" + view.XUnit + ")"));
    plot.yAxis->setLabel(Text(view.YLabel + " (" + view.YUnit + ")"));
    if (!view.Loaded) {
        AxisRange(plot.xAxis, 0, 1);
        AxisRange(plot.yAxis, 0, 1);
        plot.replot();
        return;
    }
    AddCurve(plot, view.Approach, QPen(ApproachPen, 1.5), "approach");
    AddCurve(plot, view.Retract, QPen(RetractPen, 1.5), "retract");
    if (!view.FitLine.X.empty()) {
        // Wider than the traces, translucent and on a layer beneath them: the data stays on top.
        if (!plot.layer("fit")) plot.addLayer("fit", plot.layer("main"), QCustomPlot::limBelow);
        QCPCurve* fit =
            AddCurve(plot, view.FitLine, QPen(FitPen, 4), Text("fit (" + view.Method + ")"));
        fit->setLayer("fit");
    }
    if (!view.BreakPoints.X.empty())
        AddCurve(plot, view.BreakPoints, QPen(QColor(0, 110, 0), 1.5), "break points",
                 QCPScatterStyle(QCPScatterStyle::ssDiamond, 9), false);
    if (!view.PickedPoints.X.empty())
        AddCurve(plot, view.PickedPoints, QPen(QColor(170, 0, 170), 1.5), "picked points",
                 QCPScatterStyle(QCPScatterStyle::ssCrossCircle, 9), false);
    LegendBeside(plot);
    FitAxes(plot, {&view.Approach, &view.Retract});
    plot.replot();
}

void DrawHistogram(QCustomPlot& plot, std::span<const SeriesRow> rows, std::size_t binCount) {
    Reset(plot);
    const std::vector<double> values = UsableFad(rows);
    const Histogram h = MakeHistogram(values, binCount);
    plot.xAxis->setLabel("F ad (nN)");
    plot.yAxis->setLabel("curves");
    auto* bars = new QCPBars(plot.xAxis, plot.yAxis);
    QVector<double> keys, counts;
    std::size_t highest = 0;
    for (std::size_t i = 0; i < h.Counts.size(); ++i) {
        keys.push_back(h.Edge(i) + h.BinWidth() / 2);
        counts.push_back(static_cast<double>(h.Counts[i]));
        highest = std::max(highest, h.Counts[i]);
    }
    bars->setData(keys, counts, true);
    bars->setWidth(h.BinWidth());
    bars->setPen(QPen(BarFill.darker(150)));
    bars->setBrush(BarFill);
    bars->setName("F ad");
    plot.xAxis->setRange(h.Low - h.BinWidth() / 2, h.High + h.BinWidth() / 2);
    plot.yAxis->setRange(0, std::max<double>(1, static_cast<double>(highest) * 1.1));
    plot.replot();
}

void DrawScatter(QCustomPlot& plot, std::span<const SeriesRow> rows) {
    Reset(plot);
    PlotPoints usable, flagged;
    for (const SeriesRow& row : rows) {
        const RowClass c = Classify(row);
        PlotPoints* target = c == RowClass::Usable    ? &usable
                             : c == RowClass::Flagged ? &flagged
                                                      : nullptr;
        if (!target) continue;
        target->X.push_back(row.S);
        target->Y.push_back(row.Fad);
    }
    plot.xAxis->setLabel(QString::fromUtf8("S (\xC3\x85)"));
    plot.yAxis->setLabel("F ad (nN)");
    AddCurve(plot, usable, QPen(BarFill, 1.5), "usable",
             QCPScatterStyle(QCPScatterStyle::ssDisc, 6), false);
    if (!flagged.X.empty())
        AddCurve(plot, flagged, QPen(QColor(230, 140, 0), 1.5), "flagged (not in the statistics)",
                 QCPScatterStyle(QCPScatterStyle::ssCircle, 7), false);
    LegendBeside(plot);
    FitAxes(plot, {&usable, &flagged});
    plot.replot();
}

QCPColorMap* DrawMap(QCustomPlot& plot, const MapGrid& grid, MapQuantity quantity) {
    Reset(plot);
    if (grid.Empty()) {
        plot.xAxis->setRange(0, 1);
        plot.yAxis->setRange(0, 1);
        plot.replot();
        return nullptr;
    }
    const bool sized = std::isfinite(grid.Width) && std::isfinite(grid.Height);
    double factor = 1;
    QString unit = "cell";
    if (sized) LengthUnit(std::max(grid.Width, grid.Height), factor, unit);
    const double width = sized ? grid.Width * factor : grid.Columns;
    const double height = sized ? grid.Height * factor : grid.Rows;
    const double dx = width / grid.Columns, dy = height / grid.Rows;
    plot.xAxis->setLabel("x (" + unit + ")");
    plot.yAxis->setLabel("y (" + unit + ")");

    auto* map = new QCPColorMap(plot.xAxis, plot.yAxis);
    map->data()->setSize(grid.Columns, grid.Rows);
    map->data()->setRange(QCPRange(dx / 2, width - dx / 2), QCPRange(dy / 2, height - dy / 2));
    double low = INFINITY, high = -INFINITY;
    for (int y = 0; y < grid.Rows; ++y)
        for (int x = 0; x < grid.Columns; ++x) {
            const double v = grid.Value(x, y, quantity);
            map->data()->setCell(x, y, v);
            if (std::isfinite(v)) {
                low = std::min(low, v);
                high = std::max(high, v);
            }
        }
    // E spans decades: a log colour scale over its positive values.
    const bool logarithmic = quantity == MapQuantity::E && low > 0 && low <= high;
    if (!(low <= high)) low = 0, high = 1;
    if (low == high) logarithmic ? (low /= 2, high *= 2) : (low -= 0.5, high += 0.5);
    // Dark blue through magenta and orange to light yellow: no grey and no white in it, so that
    // neither the cells without a result nor the background can be taken for a value.
    QCPColorGradient gradient;
    gradient.setColorStopAt(0.0, QColor(0, 0, 60));
    gradient.setColorStopAt(0.2, QColor(60, 0, 140));
    gradient.setColorStopAt(0.45, QColor(200, 30, 130));
    gradient.setColorStopAt(0.7, QColor(255, 110, 0));
    gradient.setColorStopAt(0.9, QColor(255, 215, 0));
    gradient.setColorStopAt(1.0, QColor(255, 250, 150));
    gradient.setColorInterpolation(QCPColorGradient::ciRGB);
    gradient.setNanHandling(QCPColorGradient::nhNanColor);
    gradient.setNanColor(UnusableCell);
    map->setInterpolate(false);
    map->setTightBoundary(false); // every cell its full size, the image fills 0..width

    auto* scale = new QCPColorScale(&plot);
    plot.plotLayout()->addElement(0, 1, scale);
    scale->setType(QCPAxis::atRight);
    scale->axis()->setLabel(QString::fromUtf8(MapQuantityName(quantity)) + " (" +
                            QString::fromUtf8(MapQuantityUnit(quantity)) + ")");
    map->setColorScale(scale);
    // After the scale is attached, which hands the map its own gradient.
    scale->setGradient(gradient);
    map->setGradient(gradient);
    if (logarithmic) {
        scale->setDataScaleType(QCPAxis::stLogarithmic);
        map->setDataScaleType(QCPAxis::stLogarithmic);
    }
    map->setDataRange(QCPRange(low, high));
    auto* group = new QCPMarginGroup(&plot);
    plot.axisRect()->setMarginGroup(QCP::msTop | QCP::msBottom, group);
    scale->setMarginGroup(QCP::msTop | QCP::msBottom, group);

    plot.xAxis->setRange(0, width);
    plot.yAxis->setRange(0, height);
    plot.replot();
    return map;
}

bool MapCellAt(QCustomPlot& plot, const MapGrid& grid, QPointF position, int& x, int& y) {
    if (grid.Empty() || !plot.axisRect()->rect().contains(position.toPoint())) return false;
    QCPColorMap* map = nullptr;
    for (int i = 0; i < plot.plottableCount() && !map; ++i)
        map = qobject_cast<QCPColorMap*>(plot.plottable(i));
    if (!map) return false;
    const double key = plot.xAxis->pixelToCoord(position.x());
    const double value = plot.yAxis->pixelToCoord(position.y());
    const QCPRange kr = map->data()->keyRange(), vr = map->data()->valueRange();
    const double dx = grid.Columns > 1 ? kr.size() / (grid.Columns - 1) : 2 * kr.lower;
    const double dy = grid.Rows > 1 ? vr.size() / (grid.Rows - 1) : 2 * vr.lower;
    const double left = kr.lower - dx / 2, bottom = vr.lower - dy / 2;
    if (!(dx > 0) || !(dy > 0)) return false;
    const double fx = std::floor((key - left) / dx), fy = std::floor((value - bottom) / dy);
    if (fx < 0 || fy < 0 || fx >= grid.Columns || fy >= grid.Rows) return false;
    x = static_cast<int>(fx);
    y = static_cast<int>(fy);
    return true;
}

bool ExportPlot(QCustomPlot& plot, const QString& path, int width, int height, QString& error) {
    if (width < 1 || height < 1 || width > MaxExportSide || height > MaxExportSide) {
        error = QString("a picture size of %1 x %2 is outside 1..%3")
                    .arg(width)
                    .arg(height)
                    .arg(MaxExportSide);
        return false;
    }
    const QString suffix = QFileInfo(path).suffix().toLower();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (suffix == "png") {
        const QPixmap pixmap = plot.toPixmap(width, height, 1.0);
        if (pixmap.isNull() || !pixmap.toImage().save(&buffer, "PNG")) {
            error = "the picture could not be encoded as PNG";
            return false;
        }
    } else if (suffix == "svg") {
        QSvgGenerator svg;
        svg.setOutputDevice(&buffer);
        svg.setSize(QSize(width, height));
        svg.setViewBox(QRect(0, 0, width, height));
        svg.setResolution(96);
        svg.setTitle("Quorvex");
        QCPPainter painter;
        if (!painter.begin(&svg)) {
            error = "the SVG picture could not be started";
            return false;
        }
        plot.toPainter(&painter, width, height);
        painter.end();
    } else if (suffix == "pdf") {
        QPdfWriter pdf(&buffer);
        pdf.setCreator("Quorvex");
        pdf.setResolution(72); // one device pixel is one point
        pdf.setPageMargins(QMarginsF(0, 0, 0, 0), QPageLayout::Point);
        pdf.setPageSize(
            QPageSize(QSizeF(width, height), QPageSize::Point, QString(), QPageSize::ExactMatch));
        QCPPainter painter;
        if (!painter.begin(&pdf)) {
            error = "the PDF picture could not be started";
            return false;
        }
        plot.toPainter(&painter, width, height);
        painter.end();
    } else {
        error = "the file name must end in .png, .svg or .pdf";
        return false;
    }
    buffer.close();
    if (bytes.isEmpty()) {
        error = "the picture came out empty";
        return false;
    }
    const WriteStatus status = WriteFileAtomically(
        QFile::encodeName(path).toStdString(),
        std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    if (!status.Ok) {
        error = QString::fromStdString(status.Error);
        return false;
    }
    return true;
}

} // namespace quorvex::ui
