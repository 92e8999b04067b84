#include "ui/AnalysisPlots.h"

#include "curve/PlotView.h"

#include "numeric/Units.h"
#include "output/FileWrite.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QPdfWriter>
#include <QSvgGenerator>

#include <qcustomplot.h>

#include <algorithm>
#include <cmath>
#include <typeinfo>

namespace quorvex::ui {

namespace {

constexpr const char* AspectProperty = "quorvexMapExtent";

QString Text(const std::string& utf8) {
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

QVector<double> Vec(const std::vector<double>& v) {
    return QVector<double>(v.begin(), v.end());
}

// Back to the plot as made: no plottables or items, the legend hidden inside the axis rect, no
// colour scale or side column.
void Reset(QCustomPlot& plot) {
    plot.setProperty("quorvexWrapFollows", false);
    plot.clearPlottables();
    plot.clearItems();
    if (QCPMarginGroup* group = plot.axisRect()->marginGroup(QCP::msTop)) delete group;
    if (QCPMarginGroup* group = plot.axisRect()->marginGroup(QCP::msLeft)) delete group;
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
    plot.legend->setWrap(0);
    plot.legend->setFillOrder(QCPLayoutGrid::foRowsFirst);
    plot.legend->setWrap(0);
    plot.legend->setBorderPen(QPen(Qt::black));
    plot.xAxis->setLabel("");
    plot.yAxis->setLabel("");
    for (QCPAxis* axis : {plot.xAxis, plot.yAxis}) {
        axis->setScaleType(QCPAxis::stLinear);
        axis->setTicker(QSharedPointer<QCPAxisTicker>(new QCPAxisTicker));
        axis->setSubTicks(true);
        axis->setNumberFormat("gbd");
        axis->setNumberPrecision(6);
    }
    plot.setProperty(AspectProperty, QVariant());
    plot.axisRect()->setMinimumMargins(QMargins());
}

// A picture's title that never widens the plot's layout (which would squeeze the legend or the
// colour scale beside it, and widen the window holding the plot): it asks for no width of its
// own and is drawn elided in the middle to the width it is given, so a long file name keeps its
// start and its end, in the window and in an export of any size alike.
class TitleElement : public QCPTextElement {
  public:
    using QCPTextElement::QCPTextElement;

  protected:
    QSize minimumOuterSizeHint() const override {
        QSize size = QCPTextElement::minimumOuterSizeHint();
        size.setWidth(mMargins.left() + mMargins.right());
        return size;
    }
    void draw(QCPPainter* painter) override {
        painter->setFont(mainFont());
        painter->setPen(QPen(mainTextColor()));
        const QString shown =
            QFontMetrics(mainFont()).elidedText(mText, Qt::ElideMiddle, mRect.width() - 8);
        painter->drawText(mRect, mTextFlags, shown, &mTextBoundingRect);
    }
};

// The picture's title in a row of its own above everything else.
void SetTitle(QCustomPlot& plot, const QString& title) {
    plot.plotLayout()->insertRow(0);
    auto* text = new TitleElement(&plot, title, QFont(plot.font().family(), 11, QFont::Bold));
    text->setObjectName("title");
    plot.plotLayout()->addElement(0, 0, text);
    plot.plotLayout()->setRowStretchFactor(0, 0.001);
}

QString FileNameOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return Text(slash == std::string::npos ? path : path.substr(slash + 1));
}

// A ticker whose tick labels never overlap: fewer ticks where the axis is short or its labels
// wide. The axis rect's width is taken from the last layout, corrected for a new viewport (the
// margins and side columns keep their width).
class SpacedTicker : public QCPAxisTicker {
  public:
    // At most `most` ticks, fewer where they do not fit.
    explicit SpacedTicker(QCPAxis* axis, int most = 6) : axis_(axis), most_(most) {}
    void generate(const QCPRange& range, const QLocale& locale, QChar formatChar, int precision,
                  QVector<double>& ticks, QVector<double>* subTicks,
                  QVector<QString>* tickLabels) override {
        constexpr double MinimumLabelGap = 8; // pixels between two labels
        const double length = AxisLength();
        const QFontMetricsF metrics(axis_->tickLabelFont());
        for (int count = most_;; --count) {
            setTickCount(count);
            QVector<QString> labels;
            QCPAxisTicker::generate(range, locale, formatChar, precision, ticks, subTicks, &labels);
            bool fits = true;
            for (int i = 0; i + 1 < ticks.size() && fits; ++i) {
                const double gap = std::fabs(ticks[i + 1] - ticks[i]) / range.size() * length;
                const double need = (metrics.horizontalAdvance(labels[i]) +
                                     metrics.horizontalAdvance(labels[i + 1])) /
                                        2 +
                                    MinimumLabelGap;
                fits = gap >= need;
            }
            if (fits || count <= 1) {
                if (tickLabels) *tickLabels = labels;
                return;
            }
        }
    }

  private:
    // The rect's width is that of the last layout, made with the viewport of the last call.
    double AxisLength() {
        const int viewport = axis_->parentPlot()->viewport().width();
        double length = axis_->axisRect()->width();
        if (lastViewport_ > 0)
            length += viewport - lastViewport_;
        else if (length <= 0)
            length = viewport * 0.7;
        lastViewport_ = viewport;
        return std::max(1.0, length);
    }
    QCPAxis* axis_;
    int most_;
    int lastViewport_ = 0;
};

// The axis spaced by a SpacedTicker of at most `most` ticks.
void SpaceTicks(QCPAxis* axis, int most) {
    axis->setTicker(QSharedPointer<QCPAxisTicker>(new SpacedTicker(axis, most)));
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

// Below this height a picture leaves out the time panel beneath a curve.
constexpr int TimePanelHeight = 400;

// The small panel beneath the plot: the measured force and the viscoelastic model against time.
void AddTimePanel(QCustomPlot& plot, const CurveFigure& figure) {
    auto* rect = new QCPAxisRect(&plot);
    rect->setObjectName("time panel");
    plot.plotLayout()->addElement(1, 0, rect);
    plot.plotLayout()->setRowStretchFactor(1, 0.35);
    // Its axes beneath the plot's: the left and right margins kept alike.
    auto* margins = new QCPMarginGroup(&plot);
    plot.axisRect()->setMarginGroup(QCP::msLeft | QCP::msRight, margins);
    rect->setMarginGroup(QCP::msLeft | QCP::msRight, margins);
    QCPAxis* x = rect->axis(QCPAxis::atBottom);
    QCPAxis* y = rect->axis(QCPAxis::atLeft);
    x->setLabel("time (s)");
    y->setLabel(Text(figure.YLabel + " (" + figure.YUnit + ")"));
    SpaceTicks(x, 6);
    SpaceTicks(y, 4);
    auto add = [&](const PlotPoints& p, const QPen& pen) {
        auto* curve = new QCPCurve(x, y);
        curve->setData(Vec(p.X), Vec(p.Y));
        curve->setPen(pen);
        curve->removeFromLegend();
        return curve;
    };
    add(figure.ViscoTimeForce, QPen(QColor(120, 120, 120), 1));
    add(figure.ViscoTimeModel, QPen(ViscoPen, 2, Qt::DashDotLine));
    double x0 = INFINITY, x1 = -INFINITY, y0 = INFINITY, y1 = -INFINITY;
    for (const PlotPoints* p : {&figure.ViscoTimeForce, &figure.ViscoTimeModel})
        for (std::size_t i = 0; i < p->X.size(); ++i) {
            x0 = std::min(x0, p->X[i]);
            x1 = std::max(x1, p->X[i]);
            y0 = std::min(y0, p->Y[i]);
            y1 = std::max(y1, p->Y[i]);
        }
    AxisRange(x, x0, x1);
    AxisRange(y, y0, y1);
}

// The shaded fitted range [low, high] of a panel, the full height of its axis rect, beneath the
// lines and the grid.
void ShadeRange(QCustomPlot& plot, QCPAxisRect* rect, double low, double high) {
    auto* shade = new QCPItemRect(&plot);
    shade->setObjectName("fitted range");
    shade->setLayer("background");
    shade->setClipAxisRect(rect);
    for (QCPItemPosition* p : {shade->topLeft, shade->bottomRight}) {
        p->setAxes(rect->axis(QCPAxis::atBottom), rect->axis(QCPAxis::atLeft));
        p->setAxisRect(rect);
        p->setTypeX(QCPItemPosition::ptPlotCoords);
        p->setTypeY(QCPItemPosition::ptAxisRectRatio);
    }
    shade->topLeft->setCoords(low, 0);
    shade->bottomRight->setCoords(high, 1);
    shade->setPen(Qt::NoPen);
    shade->setBrush(QBrush(FitRangeFill));
}

// The indentation panel beneath the plot (and the time panel): the measured force and the model
// against the indentation depth, the fitted range shaded, and the residual strip beneath it,
// centred on zero. Its rects share the plot's left and right margins.
void AddIndentPanel(QCustomPlot& plot, const CurveFigure& figure) {
    QCPMarginGroup* margins = plot.axisRect()->marginGroup(QCP::msLeft);
    if (!margins) {
        margins = new QCPMarginGroup(&plot);
        plot.axisRect()->setMarginGroup(QCP::msLeft | QCP::msRight, margins);
    }
    auto* force = new QCPAxisRect(&plot);
    force->setObjectName("indentation panel");
    auto* residual = new QCPAxisRect(&plot);
    residual->setObjectName("residual strip");
    const int row = plot.plotLayout()->rowCount();
    plot.plotLayout()->addElement(row, 0, force);
    plot.plotLayout()->addElement(row + 1, 0, residual);
    plot.plotLayout()->setRowStretchFactor(row, 0.35);
    plot.plotLayout()->setRowStretchFactor(row + 1, 0.15);
    for (QCPAxisRect* rect : {force, residual}) {
        rect->setMarginGroup(QCP::msLeft | QCP::msRight, margins);
        SpaceTicks(rect->axis(QCPAxis::atBottom), 6);
        SpaceTicks(rect->axis(QCPAxis::atLeft), rect == force ? 4 : 2);
    }
    // The force panel's depth axis is the strip's: its labels beneath the strip alone.
    force->axis(QCPAxis::atBottom)->setTickLabels(false);
    force->setAutoMargins(QCP::msLeft | QCP::msRight | QCP::msTop);
    force->setMargins(QMargins(0, 0, 0, 0));
    residual->setAutoMargins(QCP::msLeft | QCP::msRight | QCP::msBottom);
    residual->setMargins(QMargins(0, 0, 0, 0));
    residual->axis(QCPAxis::atBottom)->setLabel("indentation (nm)");
    force->axis(QCPAxis::atLeft)->setLabel("force (nN)");
    residual->axis(QCPAxis::atLeft)->setLabel("residual (nN)");
    auto add = [&](QCPAxisRect* rect, const PlotPoints& p, const QPen& pen) {
        auto* curve = new QCPCurve(rect->axis(QCPAxis::atBottom), rect->axis(QCPAxis::atLeft));
        curve->setData(Vec(p.X), Vec(p.Y));
        curve->setPen(pen);
        curve->removeFromLegend();
        return curve;
    };
    add(force, figure.IndentForce, QPen(IndentDataPen, 1.5));
    add(force, figure.IndentModel, QPen(ModelPen, 2, Qt::DashLine));
    add(residual, figure.IndentResidual, QPen(IndentDataPen, 1.5));
    double x0 = INFINITY, x1 = -INFINITY, y0 = INFINITY, y1 = -INFINITY, r = 0;
    for (const PlotPoints* p : {&figure.IndentForce, &figure.IndentModel})
        for (std::size_t i = 0; i < p->X.size(); ++i) {
            x0 = std::min(x0, p->X[i]);
            x1 = std::max(x1, p->X[i]);
            y0 = std::min(y0, p->Y[i]);
            y1 = std::max(y1, p->Y[i]);
        }
    for (const double y : figure.IndentResidual.Y)
        if (std::isfinite(y)) r = std::max(r, std::fabs(y));
    for (QCPAxisRect* rect : {force, residual}) {
        AxisRange(rect->axis(QCPAxis::atBottom), x0, x1);
        ShadeRange(plot, rect, figure.IndentFitLow, figure.IndentFitHigh);
    }
    AxisRange(force->axis(QCPAxis::atLeft), y0, y1);
    // Symmetric about zero, so that the strip's middle is a perfect fit.
    const double half = r > 0 ? r * 1.1 : 1;
    residual->axis(QCPAxis::atLeft)->setRange(-half, half);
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

// A legend beneath the plot has its items side by side where the plot is wide enough for them,
// else one beneath the other.
void WrapLegend(QCustomPlot& plot) {
    QCPLegend* legend = plot.legend;
    // Only for the legend LegendBelow placed in this drawing, and not once a picture's size
    // decided its rows (FitPictureText).
    if (!plot.property("quorvexWrapFollows").toBool()) return;
    if (!legend->visible() || legend->layout() != plot.plotLayout()) return;
    int need = legend->margins().left() + legend->margins().right();
    for (int i = 0; i < legend->itemCount(); ++i)
        if (QCPAbstractLegendItem* item = legend->item(i))
            need += item->minimumOuterSizeHint().width() + legend->columnSpacing();
    const int wrap = need > plot.viewport().width() ? 1 : 0;
    if (legend->wrap() == wrap) return;
    legend->setWrap(wrap);
    legend->setFillOrder(legend->fillOrder(), true);
}

// The legend in a row of its own beneath the axis rect, its items side by side as far as the
// width allows: it takes none of a narrow plot's width.
void LegendBelow(QCustomPlot& plot) {
    plot.legend->setVisible(true);
    if (plot.legend->layout()) plot.legend->layout()->take(plot.legend);
    plot.plotLayout()->addElement(1, 0, plot.legend);
    plot.plotLayout()->setRowStretchFactor(1, 0.001);
    plot.legend->setFillOrder(QCPLayoutGrid::foColumnsFirst);
    plot.legend->setBorderPen(Qt::NoPen);
    plot.legend->setMargins(QMargins(4, 2, 4, 2));
    plot.setProperty("quorvexWrapFollows", true);
    if (!plot.property("quorvexWrapHooked").toBool()) {
        plot.setProperty("quorvexWrapHooked", true);
        QCustomPlot* target = &plot;
        QObject::connect(target, &QCustomPlot::beforeReplot, target,
                         [target] { WrapLegend(*target); });
    }
    WrapLegend(plot);
}

// The display unit for a length in metres: micrometres, or nanometres below one micrometre.
void LengthUnit(double metres, double& factor, QString& unit) {
    if (metres >= units::MetresPerMicrometre) {
        factor = units::MicrometresPerMetre;
        unit = QString::fromUtf8("\xC2\xB5m");
    } else {
        factor = units::NanometresPerMetre;
        unit = "nm";
    }
}

// The unit a picture shows a quantity in, for reading: a length (metres, Angstrom) in
// micrometres, or nanometres where its largest magnitude is below one micrometre; any other unit
// as it is. Factor turns a value in the quantity's own unit into the unit shown.
struct ShownUnit {
    double Factor = 1;
    QString Unit;
};

ShownUnit ShownUnitOf(std::string_view unit, double largest) {
    const double metresPer = unit == "m" ? 1.0 : unit == "\u00c5" ? units::MetresPerAngstrom : 0.0;
    if (metresPer == 0) return {1, Text(std::string(unit))};
    if (!(largest * metresPer < units::MetresPerMicrometre))
        return {metresPer * units::MicrometresPerMetre, QString::fromUtf8("\xC2\xB5m")};
    return {metresPer * units::NanometresPerMetre, "nm"};
}

// A log scale labelled for reading: its decades and, where the scale spans few of them, steps
// between them (1, 2, 5 or 1, 2, 3, 5, 7 times a power of ten), as many as the axis has room for
// without two labels touching; every label a plain number from 0.001 to 99999, a power of ten
// beyond.
class ReadableLogTicker : public QCPAxisTickerLog {
  public:
    explicit ReadableLogTicker(QCPAxis* axis) : axis_(axis) {}

  protected:
    QVector<double> createTickVector(double, const QCPRange& range) override {
        QVector<double> ticks;
        if (!(range.lower > 0) || !(range.upper > range.lower)) return ticks;
        const double decades = std::log10(range.upper / range.lower);
        const bool across = axis_->orientation() == Qt::Horizontal;
        double length = across ? axis_->axisRect()->width() : axis_->axisRect()->height();
        if (length <= 0)
            length = (across ? axis_->parentPlot()->viewport().width()
                             : axis_->parentPlot()->viewport().height()) *
                     0.7;
        length = std::max(1.0, length);
        // A label's room along the axis: a line up it, the widest plain label across it.
        const QFontMetricsF metrics(axis_->tickLabelFont());
        const double line =
            across ? metrics.horizontalAdvance("00000") * 1.3 : metrics.height() * 1.5;
        static const std::vector<std::vector<double>> steps = {
            {1, 2, 3, 5, 7}, {1, 2, 5}, {1, 3}, {1}};
        // The closest two labels of a set: 2 and 3 (or 1 and 2, 5 and 10) of a decade.
        static const double closest[] = {std::log10(7.0 / 5), std::log10(5.0 / 2), std::log10(3.0),
                                         1};
        std::size_t pick = steps.size() - 1;
        for (std::size_t i = 0; i < steps.size(); ++i)
            if (closest[i] / decades * length >= line) {
                pick = i;
                break;
            }
        stepped_ = pick + 1 < steps.size();
        const int first = static_cast<int>(std::floor(std::log10(range.lower))) - 1;
        const int last = static_cast<int>(std::ceil(std::log10(range.upper))) + 1;
        // Decades alone: every one, or every n-th where the axis is short.
        int every = 1;
        if (!stepped_)
            while (decades / every * line > length && every < 1000) ++every;
        for (int d = first; d <= last; ++d) {
            if (!stepped_ && d % every != 0) continue;
            for (double m : steps[pick]) ticks.push_back(m * std::pow(10.0, d));
        }
        return ticks;
    }
    int getSubTickCount(double tickStep) override {
        return stepped_ ? 0 : QCPAxisTickerLog::getSubTickCount(tickStep);
    }
    QString getTickLabel(double tick, const QLocale& locale, QChar formatChar,
                         int precision) override {
        const double magnitude = std::fabs(tick);
        if (magnitude >= 1e-3 && magnitude < 1e5) return locale.toString(tick, 'g', 6);
        return QCPAxisTickerLog::getTickLabel(tick, locale, formatChar, precision);
    }

  private:
    QCPAxis* axis_;
    bool stepped_ = false;
};

// Widens one axis of a map so that its pixels are square (the property holds the map's extent).
void KeepAspect(QCustomPlot& plot) {
    const QVariant extent = plot.property(AspectProperty);
    if (!extent.isValid()) return;
    const QRectF r = extent.toRectF();
    const QRect area = plot.axisRect()->rect();
    if (r.width() <= 0 || r.height() <= 0 || area.width() <= 0 || area.height() <= 0) return;
    const double scale = std::min(area.width() / r.width(), area.height() / r.height());
    // The axis rect shrinks to the map's shape, centred where it was: the axes span the map
    // exactly, no coordinate beyond it shown.
    const int spareX = area.width() - static_cast<int>(std::lround(r.width() * scale));
    const int spareY = area.height() - static_cast<int>(std::lround(r.height() * scale));
    if (spareX > 1 || spareY > 1) {
        const QMargins m = plot.axisRect()->margins();
        plot.axisRect()->setMinimumMargins(
            QMargins(m.left() + std::max(0, spareX) / 2, m.top() + std::max(0, spareY) / 2,
                     m.right() + std::max(0, spareX) - std::max(0, spareX) / 2,
                     m.bottom() + std::max(0, spareY) - std::max(0, spareY) / 2));
        plot.plotLayout()->update(QCPLayoutElement::upMargins);
        plot.plotLayout()->update(QCPLayoutElement::upLayout);
    }
    plot.xAxis->setRange(r.left(), r.right());
    plot.yAxis->setRange(r.top(), r.bottom());
    // The ticks were made for the rect before: made again for this one, and for the colour
    // scale's length as laid out now.
    plot.axisRect()->update(QCPLayoutElement::upPreparation);
    if (QCPColorScale* colours = ColourScaleOf(plot))
        colours->axis()->axisRect()->update(QCPLayoutElement::upPreparation);
    // The dots of flagged cells in proportion to the cells, seen at any size.
    for (int i = 0; i < plot.plottableCount(); ++i)
        if (auto* marks = qobject_cast<QCPGraph*>(plot.plottable(i));
            marks && marks->objectName() == "flag marks") {
            const double cells = std::max(plot.property("quorvexCellColumns").toDouble(), 1.0);
            QCPScatterStyle style = marks->scatterStyle();
            style.setSize(std::clamp(r.width() / cells * scale * 0.4, 3.0, 9.0));
            marks->setScatterStyle(style);
        }
}

} // namespace

void DrawCurve(QCustomPlot& plot, const CurveFigure& figure) {
    Reset(plot);
    plot.xAxis->setLabel(Text(figure.XLabel + " (" + figure.XUnit + ")"));
    plot.yAxis->setLabel(Text(figure.YLabel + " (" + figure.YUnit + ")"));
    if (!figure.Loaded) {
        AxisRange(plot.xAxis, 0, 1);
        AxisRange(plot.yAxis, 0, 1);
        SetTitle(plot, CurveTitle(figure));
        plot.replot();
        return;
    }
    AddCurve(plot, figure.Approach, QPen(ApproachPen, 1.5), "approach");
    AddCurve(plot, figure.Retract, QPen(RetractPen, 1.5), "retract");
    if (!figure.FitLine.X.empty()) {
        // Wider than the traces, translucent and on a layer beneath them: the data stays on top.
        if (!plot.layer("fit")) plot.addLayer("fit", plot.layer("main"), QCustomPlot::limBelow);
        QCPCurve* fit =
            AddCurve(plot, figure.FitLine, QPen(FitPen, 4), Text("fit (" + figure.Method + ")"));
        fit->setLayer("fit");
    }
    if (!figure.BreakPoints.X.empty())
        AddCurve(plot, figure.BreakPoints, QPen(QColor(0, 110, 0), 1.5), "break points",
                 QCPScatterStyle(QCPScatterStyle::ssDiamond, 9), false);
    if (!figure.PickedPoints.X.empty())
        AddCurve(plot, figure.PickedPoints, QPen(QColor(170, 0, 170), 1.5), "picked points",
                 QCPScatterStyle(QCPScatterStyle::ssCrossCircle, 9), false);
    // The indentation model and its contact point, where the curve has an indentation result.
    if (!figure.ModelLine.X.empty())
        AddCurve(plot, figure.ModelLine, QPen(ModelPen, 2, Qt::DashLine), "model");
    if (!figure.ContactPoint.X.empty())
        AddCurve(plot, figure.ContactPoint, QPen(ModelPen, 2), "contact point",
                 QCPScatterStyle(QCPScatterStyle::ssTriangleInverted, 11), false);
    // The viscoelastic model over the approach and the retract: one legend entry for both.
    if (!figure.ViscoApproach.X.empty())
        AddCurve(plot, figure.ViscoApproach, QPen(ViscoPen, 2, Qt::DashDotLine),
                 "viscoelastic model");
    if (!figure.ViscoRetract.X.empty()) {
        QCPCurve* line = AddCurve(plot, figure.ViscoRetract, QPen(ViscoPen, 2, Qt::DashDotLine),
                                  "viscoelastic model");
        if (!figure.ViscoApproach.X.empty()) line->removeFromLegend();
    }
    LegendBeside(plot);
    FitAxes(plot, {&figure.Approach, &figure.Retract});
    if (!figure.ViscoTimeModel.X.empty()) AddTimePanel(plot, figure);
    if (!figure.IndentForce.X.empty()) AddIndentPanel(plot, figure);
    SetTitle(plot, CurveTitle(figure));
    plot.replot();
}

QString CurveTitle(const CurveFigure& figure) {
    if (figure.File.empty()) return "No curve";
    return FileNameOf(figure.File) + QString(", curve %1").arg(figure.Curve);
}

void DrawCurvePicture(QCustomPlot& plot, const CurveFigure& figure) {
    DrawCurve(plot, figure);
    // The pull-off step the figure holds: the retract trace's lowest point up to its free
    // baseline, drawn at that point.
    const PlotPoints& retract = figure.Retract;
    if (figure.PullOff && figure.PullOff->Lowest < retract.X.size() &&
        figure.PullOff->Lowest < retract.Y.size()) {
        const std::size_t low = figure.PullOff->Lowest;
        const double free = figure.PullOff->Free;
        auto* step = new QCPItemLine(&plot);
        step->setObjectName("pull-off step");
        step->start->setCoords(retract.X[low], free);
        step->end->setCoords(retract.X[low], retract.Y[low]);
        step->setPen(QPen(StepPen, 2));
        step->setHead(QCPLineEnding(QCPLineEnding::esFlatArrow, 8, 10));
        step->setTail(QCPLineEnding(QCPLineEnding::esFlatArrow, 8, 10));
        auto* label = new QCPItemText(&plot);
        label->position->setCoords(retract.X[low], (retract.Y[low] + free) / 2);
        label->setPositionAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        label->setPadding(QMargins(6, 0, 0, 0));
        label->setText("pull-off");
        label->setColor(StepPen);
    }
    // The result in the top right corner (the free end of a force curve); a status other than ok
    // in red.
    const bool refused = figure.Status == "refused";
    const auto number = [refused](double v) {
        return std::isfinite(v) && !refused ? QString::number(v, 'g', 4)
                                            : QString::fromUtf8("\xE2\x80\x93");
    };
    // S in nm, or um from one micrometre (the table and the log keep Angstrom).
    const ShownUnit s = ShownUnitOf("\u00c5", std::fabs(figure.S));
    QString text = Text(figure.Method) + "\nF ad " + number(figure.Fad) + " nN\nS " +
                   number(figure.S * s.Factor) + " " + s.Unit;
    if (!figure.Indentation.empty()) text += "\n" + Text(figure.Indentation);
    if (!figure.Viscoelastic.empty()) text += "\n" + Text(figure.Viscoelastic);
    auto* result = new QCPItemText(&plot);
    result->setObjectName("result");
    result->setClipToAxisRect(false);
    result->position->setType(QCPItemPosition::ptAxisRectRatio);
    result->position->setCoords(0.98, 0.03);
    result->setPositionAlignment(Qt::AlignRight | Qt::AlignTop);
    result->setTextAlignment(Qt::AlignRight);
    result->setBrush(QBrush(QColor(255, 255, 255, 220)));
    result->setPadding(QMargins(4, 3, 4, 3));
    result->setText(text);
    auto* status = new QCPItemText(&plot);
    status->setObjectName("status");
    status->position->setParentAnchor(result->bottomRight);
    status->position->setCoords(0, 2);
    status->setPositionAlignment(Qt::AlignRight | Qt::AlignTop);
    status->setBrush(QBrush(QColor(255, 255, 255, 220)));
    status->setPadding(QMargins(4, 2, 4, 2));
    QString said = Text(figure.Status);
    if (!figure.Flags.empty()) said += " (" + Text(figure.Flags) + ")";
    if (figure.Status == "refused" && !figure.Reason.empty()) said += ": " + Text(figure.Reason);
    status->setText(said);
    if (figure.Status != "ok") {
        status->setColor(StatusAlarm);
        QFont bold = status->font();
        bold.setBold(true);
        status->setFont(bold);
    }
    // The indentation fit's flags beneath, named as the status is.
    if (!figure.IndentFlags.empty()) {
        auto* flags = new QCPItemText(&plot);
        flags->setObjectName("indentation flags");
        flags->position->setParentAnchor(status->bottomRight);
        flags->position->setCoords(0, 2);
        flags->setPositionAlignment(Qt::AlignRight | Qt::AlignTop);
        flags->setBrush(QBrush(QColor(255, 255, 255, 220)));
        flags->setPadding(QMargins(4, 2, 4, 2));
        flags->setText("indentation (" + Text(figure.IndentFlags) + ")");
        flags->setColor(StatusAlarm);
        QFont bold = flags->font();
        bold.setBold(true);
        flags->setFont(bold);
    }
    plot.replot();
}

namespace {

// ": FILE" when the rows are of one file, ": N files" for several, nothing for none.
QString TitleSource(std::span<const SeriesRow> rows) {
    const std::vector<std::string> files = FilesOf(rows);
    if (files.empty()) return QString();
    if (files.size() == 1) return ": " + FileNameOf(files.front());
    return QString(": %1 files").arg(files.size());
}

// A histogram's axis of counts up to highest: whole numbers only, a tenth of room above.
void CountAxis(QCPAxis& axis, std::size_t highest) {
    axis.setRange(0, std::max<double>(1, static_cast<double>(highest) * 1.1));
    QSharedPointer<QCPAxisTickerFixed> whole(new QCPAxisTickerFixed);
    whole->setTickStep(1);
    whole->setScaleStrategy(QCPAxisTickerFixed::ssMultiples);
    axis.setTicker(whole);
    axis.setSubTicks(false);
    axis.setNumberFormat("f");
    axis.setNumberPrecision(0);
}

} // namespace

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
    // No negative force on the axis where the data have none.
    const double left = h.Low - h.BinWidth() / 2;
    plot.xAxis->setRange(h.Low >= 0 ? std::max(0.0, left) : left, h.High + h.BinWidth() / 2);
    CountAxis(*plot.yAxis, highest);
    SpaceTicks(plot.xAxis, QCPAxisTicker().tickCount()); // the default where they fit
    SetTitle(plot, QString("F ad of %1 usable curves%2").arg(values.size()).arg(TitleSource(rows)));
    plot.replot();
}

void DrawEHistogram(QCustomPlot& plot, std::span<const SeriesRow> rows) {
    Reset(plot);
    std::vector<double> decades; // log10 of E in Pa
    for (const SeriesRow& row : rows)
        if (row.IndentStatus == "ok" && std::isfinite(row.E) && row.E > 0)
            decades.push_back(std::log10(row.E));
    const Histogram h = MakeHistogram(decades, SuggestedBinCount(decades));
    plot.xAxis->setLabel("E (Pa)");
    plot.yAxis->setLabel("curves");
    // Bins of equal width in log E on a log axis, drawn as steps filled down to zero.
    auto* bars = new QCPGraph(plot.xAxis, plot.yAxis);
    QVector<double> edges, counts;
    std::size_t highest = 0;
    for (std::size_t i = 0; i < h.Counts.size(); ++i) {
        edges.push_back(std::pow(10.0, h.Edge(i)));
        counts.push_back(static_cast<double>(h.Counts[i]));
        highest = std::max(highest, h.Counts[i]);
    }
    if (!h.Counts.empty()) {
        edges.push_back(std::pow(10.0, h.High));
        counts.push_back(counts.back());
    }
    bars->setData(edges, counts, true);
    bars->setLineStyle(QCPGraph::lsStepLeft);
    bars->setPen(QPen(BarFill.darker(150)));
    bars->setBrush(BarFill);
    bars->setName("E");
    plot.xAxis->setScaleType(QCPAxis::stLogarithmic);
    plot.xAxis->setTicker(QSharedPointer<QCPAxisTickerLog>(new ReadableLogTicker(plot.xAxis)));
    const double margin = h.BinWidth() / 2;
    plot.xAxis->setRange(std::pow(10.0, h.Low - margin), std::pow(10.0, h.High + margin));
    CountAxis(*plot.yAxis, highest);
    SetTitle(plot,
             QString("E of %1 ok indentation fits%2").arg(decades.size()).arg(TitleSource(rows)));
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
    LegendBelow(plot);
    FitAxes(plot, {&usable, &flagged});
    // S and F ad: no negative values on the axes where the data have none.
    for (auto [axis, points] :
         {std::pair{plot.xAxis, &PlotPoints::X}, {plot.yAxis, &PlotPoints::Y}}) {
        double least = INFINITY;
        for (const PlotPoints* p : {&usable, &flagged})
            for (double v : p->*points) least = std::min(least, v);
        if (std::isfinite(least) && least >= 0 && axis->range().lower < 0) axis->setRangeLower(0);
    }
    SpaceTicks(plot.xAxis, 6);
    SetTitle(plot, QString("F ad against S%1").arg(TitleSource(rows)));
    plot.replot();
}

QCPColorMap* DrawMap(QCustomPlot& plot, const MapGrid& grid, MapQuantity quantity) {
    return DrawMap(plot, grid, quantity, MapColumnOf(quantity).Log);
}

namespace {

// Where the map's cells lie on the axes: in physical units with the size known (cell edges from
// 0), otherwise in grid indices with the cell centres at whole numbers.
struct MapFrame {
    bool Sized = false;
    double Dx = 1, Dy = 1, X0 = -0.5, Y0 = -0.5, Width = 0, Height = 0;
};

MapFrame FrameAxes(QCustomPlot& plot, const MapGrid& grid) {
    MapFrame f;
    f.Sized = !grid.Indexed();
    double factor = 1;
    QString unit;
    if (f.Sized) LengthUnit(std::max(grid.Width, grid.Height), factor, unit);
    f.Dx = f.Sized ? grid.Width * factor / grid.Columns : 1;
    f.Dy = f.Sized ? grid.Height * factor / grid.Rows : 1;
    f.X0 = f.Sized ? 0 : -0.5, f.Y0 = f.Sized ? 0 : -0.5;
    f.Width = f.Dx * grid.Columns, f.Height = f.Dy * grid.Rows;
    plot.xAxis->setLabel(f.Sized ? "x (" + unit + ")" : QString("x index"));
    plot.yAxis->setLabel(f.Sized ? "y (" + unit + ")" : QString("y index"));
    if (!f.Sized)
        for (QCPAxis* axis : {plot.xAxis, plot.yAxis}) {
            QSharedPointer<QCPAxisTickerFixed> whole(new QCPAxisTickerFixed);
            whole->setTickStep(1);
            whole->setScaleStrategy(QCPAxisTickerFixed::ssMultiples);
            axis->setTicker(whole);
            axis->setSubTicks(false);
        }
    return f;
}

// The cells' values in the colour map, their range and the centres of the flagged cells.
struct MapCells {
    int Split = 1, SplitY = 1; // map cells per grid cell across and up
    double Low = INFINITY, High = -INFINITY;
    QVector<double> FlaggedX, FlaggedY;
};

MapCells FillCells(QCPColorMap& map, const MapGrid& grid, MapQuantity quantity, bool logScale,
                   const MapFrame& f, double factor) {
    MapCells cells;
    // A colour map needs two cells each way: a single row or column is drawn as two halves.
    const int split = grid.Columns == 1 ? 2 : 1, splitY = grid.Rows == 1 ? 2 : 1;
    cells.Split = split, cells.SplitY = splitY;
    map.data()->setSize(grid.Columns * split, grid.Rows * splitY);
    map.data()->setRange(
        QCPRange(f.X0 + f.Dx / (2 * split), f.X0 + f.Width - f.Dx / (2 * split)),
        QCPRange(f.Y0 + f.Dy / (2 * splitY), f.Y0 + f.Height - f.Dy / (2 * splitY)));
    double low = INFINITY, high = -INFINITY;
    for (int y = 0; y < grid.Rows; ++y)
        for (int x = 0; x < grid.Columns; ++x) {
            double v = grid.Value(x, y, quantity) * factor;
            if (logScale && !(v > 0)) v = NotANumber; // no place on a log scale
            for (int i = 0; i < split; ++i)
                for (int j = 0; j < splitY; ++j)
                    map.data()->setCell(x * split + i, y * splitY + j, v);
            if (!std::isfinite(v)) continue;
            low = std::min(low, v);
            high = std::max(high, v);
            if (grid.Marked(x, y, quantity)) {
                cells.FlaggedX.push_back(f.X0 + (x + 0.5) * f.Dx);
                cells.FlaggedY.push_back(f.Y0 + (y + 0.5) * f.Dy);
            }
        }
    if (!(low <= high)) low = 0, high = 1;
    if (low == high) {
        // One value: a range around it that crosses zero only where the value does.
        const double pad = low == 0 ? 1 : std::fabs(low) * 0.1;
        const bool positive = low >= 0;
        low -= pad;
        high += pad;
        if (positive && low < 0) low = logScale ? high / 100 : 0;
    }
    cells.Low = low, cells.High = high;
    return cells;
}

// Viridis-like: dark violet through blue and green to yellow, perceptually uniform, and no grey
// in it, so that the cells without a result cannot be taken for a value.
QCPColorGradient MapGradient() {
    QCPColorGradient gradient;
    gradient.setColorStopAt(0.0, QColor(68, 1, 84));
    gradient.setColorStopAt(0.125, QColor(71, 39, 117));
    gradient.setColorStopAt(0.25, QColor(62, 73, 137));
    gradient.setColorStopAt(0.375, QColor(49, 103, 142));
    gradient.setColorStopAt(0.5, QColor(38, 130, 142));
    gradient.setColorStopAt(0.625, QColor(31, 158, 137));
    gradient.setColorStopAt(0.75, QColor(53, 183, 121));
    gradient.setColorStopAt(0.875, QColor(109, 205, 89));
    gradient.setColorStopAt(1.0, QColor(253, 231, 37));
    gradient.setColorInterpolation(QCPColorGradient::ciRGB);
    gradient.setNanHandling(QCPColorGradient::nhNanColor);
    gradient.setNanColor(UnusableCell);
    return gradient;
}

// The colour scale right of the map, labelled with the quantity and its unit.
void AttachColourScale(QCustomPlot& plot, QCPColorMap& map, const QCPColorGradient& gradient,
                       const QString& label, bool logScale, const MapCells& cells) {
    auto* scale = new QCPColorScale(&plot);
    plot.plotLayout()->addElement(0, 1, scale);
    scale->setType(QCPAxis::atRight);
    scale->axis()->setLabel(label);
    map.setColorScale(scale);
    // After the scale is attached, which hands the map its own gradient.
    scale->setGradient(gradient);
    map.setGradient(gradient);
    if (logScale) {
        scale->setDataScaleType(QCPAxis::stLogarithmic);
        map.setDataScaleType(QCPAxis::stLogarithmic);
        scale->axis()->setTicker(
            QSharedPointer<QCPAxisTickerLog>(new ReadableLogTicker(scale->axis())));
    }
    map.setDataRange(QCPRange(cells.Low, cells.High));
    auto* group = new QCPMarginGroup(&plot);
    plot.axisRect()->setMarginGroup(QCP::msTop | QCP::msBottom, group);
    scale->setMarginGroup(QCP::msTop | QCP::msBottom, group);
}

// The legend beneath: what a marked cell and a grey cell are.
void AddMapLegend(QCustomPlot& plot, QCPColorMap& map, const MapGrid& grid, const MapCells& cells) {
    auto* marks = new QCPGraph(plot.xAxis, plot.yAxis);
    marks->setObjectName("flag marks");
    marks->setData(cells.FlaggedX, cells.FlaggedY);
    marks->setLineStyle(QCPGraph::lsNone);
    marks->setScatterStyle(
        QCPScatterStyle(QCPScatterStyle::ssCircle, QPen(FlagMarkRim, 1), QBrush(FlagMark), 7));
    marks->setName(QString("flagged (%1): in its colour, marked").arg(cells.FlaggedX.size()));
    int grey = 0;
    for (int y = 0; y < grid.Rows; ++y)
        for (int x = 0; x < grid.Columns; ++x)
            grey += std::isfinite(map.data()->cell(x * cells.Split, y * cells.SplitY)) ? 0 : 1;
    auto* none = new QCPGraph(plot.xAxis, plot.yAxis);
    none->setLineStyle(QCPGraph::lsNone);
    none->setScatterStyle(QCPScatterStyle(QCPScatterStyle::ssSquare, QPen(UnusableCell.darker(130)),
                                          QBrush(UnusableCell), 10));
    none->setName(QString("no result (%1): refused or no curve").arg(grey));
    map.removeFromLegend();
    LegendBelow(plot);
}

// The axes over the whole grid, kept at square pixels: after every layout the axes are widened
// so that a unit is as many pixels across as up, the map centred.
void KeepSquarePixels(QCustomPlot& plot, const MapGrid& grid, const MapFrame& f) {
    plot.xAxis->setRange(f.X0, f.X0 + f.Width);
    plot.yAxis->setRange(f.Y0, f.Y0 + f.Height);
    plot.setProperty(AspectProperty, QRectF(f.X0, f.Y0, f.Width, f.Height));
    plot.setProperty("quorvexCellColumns", grid.Columns);
    if (!plot.property("quorvexAspectHooked").toBool()) {
        plot.setProperty("quorvexAspectHooked", true);
        QCustomPlot* target = &plot;
        QObject::connect(target, &QCustomPlot::afterLayout, target,
                         [target] { KeepAspect(*target); });
        // Each layout starts from the margins the axes need, whatever the last size asked for.
        QObject::connect(target, &QCustomPlot::beforeReplot, target, [target] {
            if (target->property(AspectProperty).isValid())
                target->axisRect()->setMinimumMargins(QMargins());
        });
    }
}

} // namespace

QCPColorMap* DrawMap(QCustomPlot& plot, const MapGrid& grid, MapQuantity quantity, bool logScale) {
    return DrawMap(plot, grid, quantity, logScale, false);
}

QCPColorMap* DrawMapPicture(QCustomPlot& plot, const MapGrid& grid, MapQuantity quantity) {
    return DrawMap(plot, grid, quantity, MapColumnOf(quantity).Log, true);
}

QCPColorMap* DrawMap(QCustomPlot& plot, const MapGrid& grid, MapQuantity quantity, bool logScale,
                     bool readableUnits) {
    Reset(plot);
    const MapColumn& column = MapColumnOf(quantity);
    const QString what = Text(MapQuantityName(quantity));
    if (grid.Empty()) {
        plot.xAxis->setRange(0, 1);
        plot.yAxis->setRange(0, 1);
        SetTitle(plot, "Map of " + what);
        plot.replot();
        return nullptr;
    }
    const MapFrame frame = FrameAxes(plot, grid);
    double largest = 0;
    for (int y = 0; y < grid.Rows; ++y)
        for (int x = 0; x < grid.Columns; ++x)
            if (const double v = grid.Value(x, y, quantity); std::isfinite(v))
                largest = std::max(largest, std::fabs(v));
    const ShownUnit shown = readableUnits ? ShownUnitOf(column.Unit, largest)
                                          : ShownUnit{1, Text(MapQuantityUnit(quantity))};
    auto* map = new QCPColorMap(plot.xAxis, plot.yAxis);
    const MapCells cells = FillCells(*map, grid, quantity, logScale, frame, shown.Factor);
    const QCPColorGradient gradient = MapGradient();
    map->setInterpolate(false);
    map->setTightBoundary(false); // every cell its full size, the image fills the grid
    map->setName(what);
    AttachColourScale(plot, *map, gradient,
                      what + (column.Unit.empty() ? QString() : " (" + shown.Unit + ")"), logScale,
                      cells);
    AddMapLegend(plot, *map, grid, cells);
    KeepSquarePixels(plot, grid, frame);
    SetTitle(plot, "Map of " + what + ": " + FileNameOf(grid.File));
    plot.replot();
    return map;
}

void MarkMapCell(QCustomPlot& plot, const MapGrid& grid, int x, int y) {
    const QVariant extent = plot.property(AspectProperty);
    if (grid.Empty() || !extent.isValid() || x < 0 || y < 0 || x >= grid.Columns || y >= grid.Rows)
        return;
    const QRectF r = extent.toRectF();
    const double dx = r.width() / grid.Columns, dy = r.height() / grid.Rows;
    auto* mark = new QCPItemRect(&plot);
    mark->setObjectName("current cell");
    mark->topLeft->setCoords(r.left() + x * dx, r.top() + (y + 1) * dy);
    mark->bottomRight->setCoords(r.left() + (x + 1) * dx, r.top() + y * dy);
    mark->setPen(QPen(CurrentCellPen, 3));
    mark->setBrush(Qt::NoBrush);
    plot.replot();
}

QCPColorScale* ColourScaleOf(QCustomPlot& plot) {
    for (int i = 0; i < plot.plotLayout()->elementCount(); ++i)
        if (auto* scale = qobject_cast<QCPColorScale*>(plot.plotLayout()->elementAt(i)))
            return scale;
    return nullptr;
}

QString TitleOf(QCustomPlot& plot) {
    for (int i = 0; i < plot.plotLayout()->elementCount(); ++i)
        if (auto* title = qobject_cast<QCPTextElement*>(plot.plotLayout()->elementAt(i)))
            return title->text();
    return QString();
}

bool MapCellAt(QCustomPlot& plot, const MapGrid& grid, QPointF position, int& x, int& y) {
    if (grid.Empty() || !plot.axisRect()->rect().contains(position.toPoint())) return false;
    // The map's extent in axis coordinates, as DrawMap drew it.
    const QVariant extent = plot.property(AspectProperty);
    if (!extent.isValid()) return false;
    const QRectF r = extent.toRectF();
    const double key = plot.xAxis->pixelToCoord(position.x());
    const double value = plot.yAxis->pixelToCoord(position.y());
    const double dx = r.width() / grid.Columns, dy = r.height() / grid.Rows;
    if (!(dx > 0) || !(dy > 0)) return false;
    const double fx = std::floor((key - r.left()) / dx), fy = std::floor((value - r.top()) / dy);
    if (fx < 0 || fy < 0 || fx >= grid.Columns || fy >= grid.Rows) return false;
    x = static_cast<int>(fx);
    y = static_cast<int>(fy);
    return true;
}

int PictureTextSize(int width, int height, int fontSize) {
    if (fontSize > 0) return fontSize;
    const double scale = std::min(width / 800.0, height / 600.0);
    return std::max(8, static_cast<int>(std::lround(12 * scale)));
}

namespace {

QFont PixelFont(const QFont& base, int pixels, bool bold) {
    QFont font = base;
    font.setPixelSize(pixels);
    font.setBold(bold);
    return font;
}

// The title element, null when the picture has none.
QCPTextElement* TitleElement(QCustomPlot& plot) {
    for (int i = 0; i < plot.plotLayout()->elementCount(); ++i)
        if (auto* title = qobject_cast<QCPTextElement*>(plot.plotLayout()->elementAt(i));
            title && title->objectName() == "title")
            return title;
    return nullptr;
}

// Takes an element out of the plot's layout, with the side column that held it; the rows and
// columns left empty go.
void LeaveOut(QCustomPlot& plot, QCPLayoutElement* element) {
    QCPLayout* holder = element->layout();
    if (!holder) return;
    holder->take(element);
    if (holder != plot.plotLayout()) {
        // The legend's side column: the legend and the filler beneath it.
        for (int i = 0; i < plot.plotLayout()->elementCount(); ++i)
            if (plot.plotLayout()->elementAt(i) == holder) {
                plot.plotLayout()->remove(holder);
                break;
            }
    }
    plot.plotLayout()->simplify();
}

void SetAxisText(QCPAxis* axis, const QFont& font, int pixels) {
    axis->setLabelFont(font);
    axis->setSelectedLabelFont(font);
    axis->setTickLabelFont(font);
    axis->setSelectedTickLabelFont(font);
    // Beneath the plot, half a line: the first labels of both axes meet at the corner.
    axis->setTickLabelPadding(axis->axisType() == QCPAxis::atBottom
                                  ? static_cast<int>(std::ceil(QFontMetricsF(font).height() / 2)) +
                                        1
                                  : std::max(2, pixels / 3));
    axis->setLabelPadding(std::max(2, pixels / 3));
}

} // namespace

void FitPictureText(QCustomPlot& plot, int width, int height, int fontSize) {
    plot.setProperty("quorvexWrapFollows", false);
    const int pixels = PictureTextSize(width, height, fontSize);
    const QFont plain = PixelFont(plot.font(), pixels, false);
    // The picture's own size for the layout: the ticks are spaced for the axes as they will be.
    plot.resize(width, height);
    for (QCPAxis* axis : plot.axisRect()->axes()) {
        SetAxisText(axis, plain, pixels);
        // A plain ticker gives way to one whose labels never touch; fixed steps and log scales
        // keep theirs.
        if (axis->orientation() == Qt::Horizontal &&
            typeid(*axis->ticker()) == typeid(QCPAxisTicker))
            axis->setTicker(QSharedPointer<QCPAxisTicker>(new SpacedTicker(axis)));
    }
    if (QCPColorScale* scale = ColourScaleOf(plot)) {
        SetAxisText(scale->axis(), plain, pixels);
        scale->setBarWidth(std::max(8, pixels * 4 / 3));
    }
    // The time panel beneath a curve: its text as the plot's; below TimePanelHeight it is left
    // out, the plot keeping the room.
    for (QCPAxisRect* panel : plot.axisRects()) {
        if (panel->objectName() != "time panel") continue;
        if (height < TimePanelHeight) {
            for (QCPAbstractPlottable* p : panel->plottables()) plot.removePlottable(p);
            plot.axisRect()->setMarginGroup(QCP::msLeft | QCP::msRight, nullptr);
            plot.plotLayout()->remove(panel);
            plot.plotLayout()->simplify();
        } else {
            for (QCPAxis* axis : panel->axes()) SetAxisText(axis, plain, pixels);
        }
        break;
    }
    // The indentation panel and its residual strip likewise.
    std::vector<QCPAxisRect*> indentRects;
    for (QCPAxisRect* panel : plot.axisRects())
        if (panel->objectName() == "indentation panel" || panel->objectName() == "residual strip")
            indentRects.push_back(panel);
    for (QCPAxisRect* panel : indentRects) {
        if (height < TimePanelHeight) {
            for (QCPAbstractPlottable* p : panel->plottables()) plot.removePlottable(p);
            for (QCPAbstractItem* item : panel->items()) plot.removeItem(item);
            plot.plotLayout()->remove(panel);
        } else {
            for (QCPAxis* axis : panel->axes()) SetAxisText(axis, plain, pixels);
        }
    }
    if (!indentRects.empty() && height < TimePanelHeight) {
        plot.axisRect()->setMarginGroup(QCP::msLeft | QCP::msRight, nullptr);
        plot.plotLayout()->simplify();
    }
    plot.legend->setFont(plain);
    plot.legend->setSelectedFont(plain);
    for (int i = 0; i < plot.legend->itemCount(); ++i) {
        plot.legend->item(i)->setFont(plain);
        plot.legend->item(i)->setSelectedFont(plain);
    }
    plot.legend->setIconSize(std::max(12, pixels * 2), std::max(8, pixels * 3 / 2));
    plot.legend->setIconTextPadding(std::max(3, pixels / 2));
    for (int i = 0; i < plot.itemCount(); ++i)
        if (auto* text = qobject_cast<QCPItemText*>(plot.item(i)))
            text->setFont(PixelFont(plain, pixels, text->font().bold()));
    const bool legendShown = plot.legend->visible() && plot.legend->layout() != nullptr &&
                             plot.legend->layout() != plot.axisRect()->insetLayout();
    if (legendShown && (width < LegendWidth || height < LegendHeight)) {
        plot.legend->setVisible(false);
        LeaveOut(plot, plot.legend);
    }
    // The first column's room, laid out without the title's text and with the legend beneath a
    // map stacked: what the columns beside it (the legend's, the colour scale's) leave.
    QCPTextElement* title = TitleElement(plot);
    if (title && (width < TitleWidth || height < TitleHeight)) {
        LeaveOut(plot, title);
        delete title;
        title = nullptr;
    }
    const QString text = title ? title->text() : QString();
    if (title) title->setText(QString());
    const bool beneath = plot.legend->visible() && plot.legend->layout() == plot.plotLayout();
    if (beneath) {
        plot.legend->setWrap(1);
        plot.legend->setFillOrder(QCPLayoutGrid::foColumnsFirst, true);
    }
    plot.setViewport(QRect(0, 0, width, height));
    for (auto phase :
         {QCPLayoutElement::upPreparation, QCPLayoutElement::upMargins, QCPLayoutElement::upLayout})
        plot.plotLayout()->update(phase);
    const int room = plot.axisRect()->outerRect().width();
    if (beneath) {
        // The legend beneath a map: one row while it fits across, one item a row otherwise.
        int across = plot.legend->margins().left() + plot.legend->margins().right();
        for (int i = 0; i < plot.legend->itemCount(); ++i)
            across +=
                plot.legend->item(i)->minimumOuterSizeHint().width() + plot.legend->columnSpacing();
        plot.legend->setWrap(across > room ? 1 : 0);
        plot.legend->setFillOrder(QCPLayoutGrid::foColumnsFirst, true); // the items moved
    }
    if (title) {
        const QFont bold = PixelFont(plot.font(), pixels, true);
        title->setFont(bold);
        title->setSelectedFont(bold);
        title->setText(
            QFontMetricsF(bold).elidedText(text, Qt::ElideMiddle, std::max(1, room - 8)));
    }
    plot.replot();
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
        // A map's cells are an image: kept lossless (Qt would store it as a JPEG otherwise, its
        // cell edges blurred by block artefacts).
        painter.setRenderHint(QPainter::LosslessImageRendering);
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

void ResetPicture(QCustomPlot& plot) {
    Reset(plot);
}

void SetPictureTitle(QCustomPlot& plot, const QString& title) {
    SetTitle(plot, title);
}

} // namespace quorvex::ui
