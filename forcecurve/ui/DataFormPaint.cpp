// The plot window's picture: scale factors, the mapping of data to client pixels, and the paint
// that draws the traces, the picks, the fit line, the corner square and the legend.
#include "ui/DataForm.h"

#include "curve/PlotView.h"
#include "fits/Methods.h"

#include "fits/FinishedResult.h"
#include "fits/Fits.h"

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <limits>

namespace quorvex::ui {

namespace {

const QColor ApproachColour(0, 0, 255);
const QColor RetreatColour(255, 0, 0);
const QColor MarkerColour(255, 0, 255);
const QColor ConstructionColour(0, 128, 0);
const QColor FitColour(0, 255, 0);

// Truncation toward zero of a coordinate already known to be finite, after clamping it to the
// safe pixel range.
int ToPixel(double v) {
    if (std::isnan(v)) return 0;
    return static_cast<int>(std::clamp(v, -TDataForm::PixelLimit, TDataForm::PixelLimit));
}

// Cuts the segment (x0, y0)-(x1, y1) to the square of half-side `limit` around the origin
// (Liang-Barsky). Returns false when nothing of it lies inside.
bool ClipToSquare(double& x0, double& y0, double& x1, double& y1, double limit) {
    const double dx = x1 - x0;
    const double dy = y1 - y0;
    double t0 = 0.0;
    double t1 = 1.0;
    const double p[4] = {-dx, dx, -dy, dy};
    const double q[4] = {x0 + limit, limit - x0, y0 + limit, limit - y0};
    for (int k = 0; k < 4; ++k) {
        if (p[k] == 0.0) {
            if (q[k] < 0.0) return false;
            continue;
        }
        const double r = q[k] / p[k];
        if (p[k] < 0.0) {
            if (r > t1) return false;
            t0 = std::max(t0, r);
        } else {
            if (r < t0) return false;
            t1 = std::min(t1, r);
        }
    }
    const double sx = x0;
    const double sy = y0;
    x0 = sx + t0 * dx;
    y0 = sy + t0 * dy;
    x1 = sx + t1 * dx;
    y1 = sy + t1 * dy;
    return true;
}

// One segment between two unrounded pixel positions: a move to the first pixel and a line to the
// second, each truncated toward zero. A segment with an end far outside the window is first cut
// back to the safe range, so its visible part keeps its direction; one with a non-finite end
// (a value that is not a number in the curve) is left out.
void DrawSegment(QPainter& painter, double x0, double y0, double x1, double y1) {
    if (!std::isfinite(x0) || !std::isfinite(y0) || !std::isfinite(x1) || !std::isfinite(y1))
        return;
    const double limit = TDataForm::PixelLimit;
    const bool inside = std::fabs(x0) <= limit && std::fabs(y0) <= limit &&
                        std::fabs(x1) <= limit && std::fabs(y1) <= limit;
    if (!inside && !ClipToSquare(x0, y0, x1, y1, limit)) return;
    painter.drawLine(QPoint(ToPixel(x0), ToPixel(y0)), QPoint(ToPixel(x1), ToPixel(y1)));
}

// A marker: an ellipse in the bounding box trunc(f - 2) .. trunc(f + 2), where f is the
// unrounded position held in single precision. The right and bottom edges of the box are
// outside the ellipse.
void DrawMarker(QPainter& painter, double fxExact, double fyExact) {
    if (!std::isfinite(fxExact) || !std::isfinite(fyExact)) return;
    const double limit = TDataForm::PixelLimit;
    const float fx = static_cast<float>(std::clamp(fxExact, -limit, limit));
    const float fy = static_cast<float>(std::clamp(fyExact, -limit, limit));
    const int left = ToPixel(static_cast<double>(fx) - 2.0);
    const int top = ToPixel(static_cast<double>(fy) - 2.0);
    const int right = ToPixel(static_cast<double>(fx) + 2.0);
    const int bottom = ToPixel(static_cast<double>(fy) + 2.0);
    painter.drawEllipse(QRect(left, top, right - left - 1, bottom - top - 1));
}

} // namespace

void TDataForm::ComputeScales() {
    const ViewMapping mapping = MapView(Shown().View(), width(), height());
    ScaleX = mapping.X.Scale;
    originX_ = mapping.X.Origin;
    ScaleY = mapping.Y.Scale;
    originY_ = mapping.Y.Origin;
}

double TDataForm::MapXd(double x) const {
    return (x - originX_) * static_cast<double>(ScaleX);
}

double TDataForm::MapYd(double y) const {
    return (y - originY_) * static_cast<double>(ScaleY);
}

QPoint TDataForm::MapToPixel(float x, float y) const {
    return QPoint(ToPixel(MapXd(x)), ToPixel(MapYd(y)));
}

namespace {

void SetPen(QPainter& painter, const QColor& colour) {
    painter.setPen(QPen(colour, 1, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
}

} // namespace

// The approach trace (when shown), then the retreat trace over it.
void TDataForm::PaintTraces(QPainter& painter) const {
    const ForceCurve& c = Shown().Curve();
    const int n = ValidPoints(c);
    auto px = [&](int i) { return MapXd(c.Displacement[i]); };
    auto pyRetreat = [&](int i) { return MapYd(c.Retreat[i]); };
    if (Shown().ShowDoubleFs) {
        SetPen(painter, ApproachColour);
        const std::span<const float> ax = ApproachX(c), ay = ApproachY(c);
        for (std::size_t i = 0; i + 1 < ax.size(); ++i)
            DrawSegment(painter, MapXd(ax[i]), MapYd(ay[i]), MapXd(ax[i + 1]), MapYd(ay[i + 1]));
    }
    SetPen(painter, RetreatColour);
    for (int i = 0; i + 1 < n; ++i)
        DrawSegment(painter, px(i), pyRetreat(i), px(i + 1), pyRetreat(i + 1));
}

// The FS picks and, with both, the right angle between them.
void TDataForm::PaintFsPicks(QPainter& painter) const {
    const ForceCurve& c = Shown().Curve();
    const PlotView& v = Shown().View();
    const int n = ValidPoints(c);
    auto valid = [n](int i) { return i >= 0 && i < n; };
    auto px = [&](int i) { return MapXd(c.Displacement[i]); };
    auto pyRetreat = [&](int i) { return MapYd(c.Retreat[i]); };
    SetPen(painter, MarkerColour);
    const int fsCount = std::clamp(v.FsPickCount, 0, 2);
    for (int k = 0; k < fsCount; ++k) {
        const int i = v.FsPicks[k];
        if (valid(i)) DrawMarker(painter, px(i), pyRetreat(i));
    }
    if (v.FsPickCount == 2 && valid(v.FsPicks[0]) && valid(v.FsPicks[1])) {
        SetPen(painter, ConstructionColour);
        const int a = v.FsPicks[0];
        const int b = v.FsPicks[1];
        const double ax = std::trunc(px(a)), ay = std::trunc(pyRetreat(a));
        const double bx = std::trunc(px(b)), by = std::trunc(pyRetreat(b));
        DrawSegment(painter, bx, by, ax, by);
        DrawSegment(painter, ax, by, ax, ay);
    }
}

// The fit line of the method that produced the results, over the traces.
void TDataForm::PaintFitLine(QPainter& painter) const {
    const ForceCurve& c = Shown().Curve();
    const FitResult& r = Shown().Result();
    const PlotView& v = Shown().View();
    const int n = ValidPoints(c);
    auto valid = [n](int i) { return i >= 0 && i < n; };
    auto px = [&](int i) { return MapXd(c.Displacement[i]); };
    auto pyRetreat = [&](int i) { return MapYd(c.Retreat[i]); };
    SetPen(painter, FitColour);
    const MethodEntry* method = FindMethod(r.ResultMethod);
    if (!fits::IsRefused(r) && method != nullptr && method->PlotLine != nullptr) {
        // The line spans the view; a refused result draws none.
        const FitLine line = method->PlotLine(c, r, v.ViewLeft, v.ViewRight);
        for (std::size_t k = 0; k + 1 < line.X.size(); ++k) {
            double x0 = MapXd(line.X[k]), y0 = MapYd(line.Y[k]);
            double x1 = MapXd(line.X[k + 1]), y1 = MapYd(line.Y[k + 1]);
            if (line.Truncate) {
                x0 = std::trunc(x0), y0 = std::trunc(y0), x1 = std::trunc(x1), y1 = std::trunc(y1);
            }
            DrawSegment(painter, x0, y0, x1, y1);
        }
    } else if (method != nullptr && method->Fit == nullptr) {
        // The sensitivity tool's row, which no fit produces: its picks and the line between.
        SetPen(painter, MarkerColour);
        const int count = std::clamp(v.SensitivityPickCount, 0, 2);
        int previous = -1;
        for (int j = 0; j < count; ++j) {
            const int i = v.SensitivityPicks[j];
            if (!valid(i)) continue;
            DrawMarker(painter, px(i), pyRetreat(i));
            if (previous >= 0) {
                SetPen(painter, FitColour);
                DrawSegment(painter, px(previous), pyRetreat(previous), px(i), pyRetreat(i));
            }
            previous = i;
        }
    }
}

void TDataForm::PaintCornerAndLegend(QPainter& painter) {
    // Last, the square between the ends of the two scroll bars; the brush stays at this colour.
    brush_ = palette().color(QPalette::Button);
    const int w = CanvasSize().width();
    const int h = CanvasSize().height();
    painter.fillRect(QRect(w - 17, h - 17, 17, 17), brush_);

    // The legend: three transparent labels over whatever lies beneath them.
    painter.setFont(font());
    const struct {
        const char* text;
        QColor colour;
        int top;
    } labels[] = {
        {"Approach", ApproachColour, 0}, {"Retreat", RetreatColour, 16}, {"Fit", FitColour, 32}};
    for (const auto& label : labels) {
        painter.setPen(label.colour);
        painter.drawText(QRect(0, label.top, std::max(w, 1), 16),
                         Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
                         QString::fromLatin1(label.text));
    }
}

void TDataForm::FormPaint() {
    if (canvas_.isNull()) return;
    ComputeScales();

    QPainter painter(&canvas_);
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.setBrush(brush_);
    PaintTraces(painter);
    PaintFsPicks(painter);
    PaintFitLine(painter);
    PaintCornerAndLegend(painter);
}

} // namespace quorvex::ui
