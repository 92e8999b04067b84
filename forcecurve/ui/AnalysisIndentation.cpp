// The Analysis window's indentation panel in the Curve tab: the loaded curve's force against
// the tip position with the model line and the contact point, beside E and the status.
#include "ui/AnalysisForm.h"

#include "fits/Indentation.h"
#include "numeric/Units.h"
#include "output/ResultsRows.h"

#include <QLabel>
#include <QVBoxLayout>
#include <qcustomplot.h>

#include <algorithm>
#include <cmath>

namespace quorvex::ui {

QWidget* AnalysisForm::BuildIndentationPanel(QWidget* parent) {
    auto* panel = new QWidget(parent);
    IndentPlot = new QCustomPlot(panel);
    IndentPlot->setObjectName("IndentPlot");
    IndentPlot->setMinimumSize(200, 150);
    IndentPlot->xAxis->setLabel(QString::fromUtf8("tip position (\xC2\xB5m)"));
    IndentPlot->yAxis->setLabel("force (nN)");
    IndentResults = new QLabel(panel);
    IndentResults->setObjectName("IndentResults");
    IndentResults->setTextInteractionFlags(Qt::TextSelectableByMouse);
    IndentResults->setWordWrap(true);
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(IndentPlot, 1);
    layout->addWidget(IndentResults);
    panel->setVisible(false);
    IndentPanel = panel;
    return panel;
}

void AnalysisForm::ShowIndentation(const fits::IndentOutcome* outcome,
                                   const fits::IndentSettings& settings) {
    IndentPlot->clearGraphs();
    if (outcome == nullptr || settings.Model == nullptr) {
        IndentPanel->setVisible(false);
        IndentResults->clear();
        IndentPlot->replot();
        return;
    }
    IndentPanel->setVisible(true);
    const fits::IndentOutcome& o = *outcome;
    const output::IndentationFields f = output::IndentationFieldsOf(o);
    QString text = "<b>indentation</b> (" + QString::fromStdString(o.ModelKey) + ")<br>";
    text += "status: " + QString::fromStdString(f.Status).toHtmlEscaped() + "<br>";
    if (o.Status != ResultStatus::Refused) {
        const numeric::IndentProfilePoint& p = o.Fit.Best;
        text += "E: " + QString::number(p.E, 'g', 6) + " Pa";
        if (o.Fit.HaveIntervals)
            text += " (95 %: " + QString::number(o.Fit.ELow, 'g', 5) + " to " +
                    QString::number(o.Fit.EHigh, 'g', 5) + ")";
        text += "<br>contact point: " +
                QString::number(p.ContactPoint * units::MicrometresPerMetre, 'g', 8) +
                QString::fromUtf8(" \xC2\xB5m") + " (estimate index " +
                QString::number(o.ContactIndex) + ")<br>";
        // The points as fitted, the model over them and the contact point.
        QVector<double> x, y, mx, my;
        for (std::size_t i = 0; i < o.TipPosition.size(); ++i) {
            x.push_back(o.TipPosition[i] * units::MicrometresPerMetre);
            y.push_back(o.Force[i] * units::NanonewtonsPerNewton);
        }
        const auto [lo, hi] = std::minmax_element(o.TipPosition.begin(), o.TipPosition.end());
        for (int k = 0; k <= 200; ++k) {
            const double xi = *lo + (*hi - *lo) * k / 200.0;
            mx.push_back(xi * units::MicrometresPerMetre);
            my.push_back(fits::IndentModelForce(settings, o, xi) * units::NanonewtonsPerNewton);
        }
        QCPGraph* data = IndentPlot->addGraph();
        data->setLineStyle(QCPGraph::lsNone);
        data->setScatterStyle(QCPScatterStyle(QCPScatterStyle::ssDot));
        data->setData(x, y);
        QCPGraph* model = IndentPlot->addGraph();
        model->setPen(QPen(Qt::red, 2));
        model->setData(mx, my);
        QCPGraph* contact = IndentPlot->addGraph();
        contact->setLineStyle(QCPGraph::lsNone);
        contact->setScatterStyle(QCPScatterStyle(QCPScatterStyle::ssCircle, Qt::blue, 9));
        contact->setData(QVector<double>{p.ContactPoint * units::MicrometresPerMetre},
                         QVector<double>{p.Baseline * units::NanonewtonsPerNewton});
        IndentPlot->rescaleAxes();
    }
    IndentResults->setText(text);
    IndentPlot->replot();
}

QString AnalysisForm::IndentationStatisticsHtml(const std::vector<SeriesRow>& rows) {
    const IndentationStatistics s = ComputeIndentationStatistics(rows);
    if (s.Fitted == 0) return {};
    const QuantitySummary& q = s.E;
    auto number = [](double v) { return std::isfinite(v) ? QString::number(v, 'g', 6) : "-"; };
    QString html =
        QString("<p>indentation fits %1: ok %2 (E over the ok ones)</p>").arg(s.Fitted).arg(s.Ok);
    html += "<table cellspacing=0 cellpadding=3><tr><th></th><th>n</th><th>mean</th><th>sd</th>"
            "<th>median</th><th>Q1</th><th>Q3</th></tr><tr><td>E (Pa)</td><td align=right>" +
            QString::number(q.N) + "</td>";
    for (double v : {q.Mean, q.StandardDeviation, q.Median, q.LowerQuartile, q.UpperQuartile})
        html += "<td align=right>" + number(v) + "</td>";
    return html + "</tr></table>";
}

} // namespace quorvex::ui
