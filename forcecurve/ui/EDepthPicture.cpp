#include "ui/EDepthPicture.h"

#include "ui/AnalysisPlots.h"

#include <qcustomplot.h>

#include <algorithm>
#include <cmath>

namespace quorvex::ui {

bool DrawEDepthPicture(QCustomPlot& plot, const CurveFigure& figure) {
    const PlotPoints& e = figure.EDepth;
    if (e.X.empty() || e.X.size() != e.Y.size()) return false;
    ResetPicture(plot);
    auto vec = [](const std::vector<double>& v) { return QVector<double>(v.begin(), v.end()); };
    double low = INFINITY, high = -INFINITY;
    for (const PlotPoints* points : {&figure.EDepthLow, &figure.EDepthHigh}) {
        if (points->X.size() != points->Y.size() || points->X.empty()) continue;
        QCPGraph* bound = plot.addGraph();
        bound->setData(vec(points->X), vec(points->Y), true);
        bound->setPen(QPen(ModelPen, 1, Qt::DashLine));
        bound->setName(points == &figure.EDepthLow ? "95 % interval" : "");
        bound->removeFromLegend();
        if (points == &figure.EDepthLow) bound->addToLegend();
        for (double y : points->Y) {
            low = std::min(low, y);
            high = std::max(high, y);
        }
    }
    QCPGraph* graph = plot.addGraph();
    graph->setData(vec(e.X), vec(e.Y), true);
    graph->setPen(QPen(ApproachPen, 2));
    graph->setScatterStyle(QCPScatterStyle(QCPScatterStyle::ssDisc, 5));
    graph->setName("E");
    for (double y : e.Y) {
        low = std::min(low, y);
        high = std::max(high, y);
    }
    plot.xAxis->setLabel("indentation (nm)");
    plot.yAxis->setLabel("E (Pa)");
    const double xLow = e.X.front(), xHigh = e.X.back();
    const double xPad = xHigh > xLow ? (xHigh - xLow) * 0.05 : std::max(1.0, std::abs(xLow) * 0.1);
    plot.xAxis->setRange(xLow - xPad, xHigh + xPad);
    const double yPad = high > low ? (high - low) * 0.05 : std::max(1.0, std::abs(low) * 0.1);
    plot.yAxis->setRange(std::max(0.0, low - yPad), high + yPad);
    plot.legend->setVisible(true);
    SetPictureTitle(plot, "E against indentation, " + CurveTitle(figure));
    plot.replot();
    return true;
}

} // namespace quorvex::ui
