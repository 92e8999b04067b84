#include "curve/PlotView.h"

#include "curve/Measurements.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace quorvex {
namespace {

constexpr float PickBound = 99999.0f;

// trunc(offset / step) as a scroll position, or 50 (the middle of 0..100) when the step is 0.
int ScrollPosition(double offset, float step) {
    if (step == 0.0f) return 50;
    const double position = offset / static_cast<double>(step);
    if (std::isnan(position)) return 50;
    return static_cast<int>(std::clamp(position, 0.0, 100.0));
}

// ((full difference - far edge) + near edge) / 100, held in single precision.
float ScrollStep(float fullNear, float fullFar, float viewNear, float viewFar) {
    const double full = static_cast<double>(fullFar) - static_cast<double>(fullNear);
    return static_cast<float>(
        ((full - static_cast<double>(viewFar)) + static_cast<double>(viewNear)) / 100.0);
}

} // namespace

void FrameCurve(PlotView& v, const ForceCurve& curve) {
    const int n = ValidPoints(curve);
    // Both the view and its whole-curve copy start from the same bounds, so nothing of an
    // earlier curve survives even when no value passes a bound.
    v.ViewTop = v.FullTop = -99999.0f;
    v.ViewBottom = v.FullBottom = 99999.0f;
    for (int i = 0; i < n; ++i) {
        const float value = curve.Retreat[static_cast<std::size_t>(i)];
        if (value > v.ViewTop) v.ViewTop = v.FullTop = value;
        if (value < v.ViewBottom) v.ViewBottom = v.FullBottom = value;
    }
    if (n >= 1) {
        v.ViewLeft = v.FullLeft = curve.Displacement[0];
        v.ViewRight = v.FullRight = curve.Displacement[static_cast<std::size_t>(n - 1)];
    }
    v.ToolMode = ToolNone;
}

float AxisMapping::Unmap(int pixel) const {
    if (Scale == 0.0f) return std::numeric_limits<float>::quiet_NaN();
    return static_cast<float>(static_cast<double>(pixel) / static_cast<double>(Scale) + Origin);
}

AxisMapping MapAxis(int pixels, float nearEdge, float farEdge, double unit) {
    AxisMapping axis;
    const double extent = static_cast<double>(farEdge) - static_cast<double>(nearEdge);
    if (extent != 0.0 && std::isfinite(extent)) {
        const double s = static_cast<double>(pixels) / extent;
        if (std::fabs(s) <= static_cast<double>(std::numeric_limits<float>::max())) {
            axis.Scale = static_cast<float>(s);
            axis.Origin = static_cast<double>(nearEdge);
            return axis;
        }
    }
    const double middle = (static_cast<double>(nearEdge) + static_cast<double>(farEdge)) / 2.0;
    axis.Scale = static_cast<float>(static_cast<double>(pixels) / unit);
    axis.Origin = middle - unit / 2.0;
    return axis;
}

ViewMapping MapView(const PlotView& c, int width, int height) {
    return {MapAxis(width - 40, c.ViewLeft, c.ViewRight, 1.0),
            MapAxis(height - 40, c.ViewTop, c.ViewBottom, -1.0)};
}

void ViewAll(PlotView& c) {
    c.ViewRight = c.FullRight;
    c.ViewTop = c.FullTop;
    c.ViewLeft = c.FullLeft;
    c.ViewBottom = c.FullBottom;
}

bool ZoomToBand(PlotView& c, const ViewMapping& m, int x0, int y0, int x1, int y1) {
    if (x1 == x0 || y1 == y0) return false;
    float newRight = m.X.Unmap(std::max(x0, x1));
    float newLeft = m.X.Unmap(std::min(x0, x1));
    float newBottom = m.Y.Unmap(std::max(y0, y1));
    float newTop = m.Y.Unmap(std::min(y0, y1));

    const bool ascending = !(c.FullLeft > c.FullRight);
    if (ascending ? newRight > c.FullRight : newRight < c.FullRight) newRight = c.FullRight;
    if (newBottom < c.FullBottom) newBottom = c.FullBottom;
    if (ascending ? newLeft < c.FullLeft : newLeft > c.FullLeft) newLeft = c.FullLeft;
    if (newTop > c.FullTop) newTop = c.FullTop;

    // A band wholly beyond one end of the data (in the margin right of or below it) would leave
    // the view mirrored or empty. An axis whose whole range is a single value keeps its zero
    // extent.
    const bool finite = std::isfinite(newRight) && std::isfinite(newLeft) &&
                        std::isfinite(newBottom) && std::isfinite(newTop);
    const bool xGood = newLeft == newRight ? c.FullLeft == c.FullRight
                                           : (ascending ? newLeft < newRight : newLeft > newRight);
    const bool yGood = newBottom == newTop ? c.FullBottom == c.FullTop : newBottom < newTop;
    if (!(finite && xGood && yGood)) return false;
    c.ViewRight = newRight;
    c.ViewLeft = newLeft;
    c.ViewBottom = newBottom;
    c.ViewTop = newTop;
    return true;
}

ScrollPositions ScrollPositionsOf(const PlotView& c) {
    const float stepX = ScrollStep(c.FullLeft, c.FullRight, c.ViewLeft, c.ViewRight);
    const float stepY = ScrollStep(c.FullTop, c.FullBottom, c.ViewTop, c.ViewBottom);
    return {
        ScrollPosition(static_cast<double>(c.ViewLeft) - static_cast<double>(c.FullLeft), stepX),
        ScrollPosition(static_cast<double>(c.ViewTop) - static_cast<double>(c.FullTop), stepY)};
}

void ScrollHorizontally(PlotView& c, int position) {
    const float width = static_cast<float>(static_cast<double>(c.ViewRight) - c.ViewLeft);
    const double free =
        ((static_cast<double>(c.FullRight) - c.FullLeft) - c.ViewRight) + c.ViewLeft;
    c.ViewLeft = static_cast<float>(c.FullLeft + position * free / 100.0);
    c.ViewRight = static_cast<float>(static_cast<double>(c.ViewLeft) + width);
}

void ScrollVertically(PlotView& c, int position) {
    const float height = static_cast<float>(static_cast<double>(c.ViewBottom) - c.ViewTop);
    const double free =
        ((static_cast<double>(c.FullBottom) - c.FullTop) - c.ViewBottom) + c.ViewTop;
    c.ViewTop = static_cast<float>(c.FullTop + position * free / 100.0);
    c.ViewBottom = static_cast<float>(static_cast<double>(c.ViewTop) + height);
}

int PickNearestPoint(const ForceCurve& c, float cx, float cy, int previous) {
    const int n = ValidPoints(c);
    float best = PickBound;
    int index = previous;
    for (int i = 0; i < n; ++i) {
        const double dx = static_cast<double>(c.Displacement[static_cast<std::size_t>(i)]) - cx;
        const double dy = static_cast<double>(c.Retreat[static_cast<std::size_t>(i)]) - cy;
        const float d = static_cast<float>(dx * dx + dy * dy);
        if (d < best) {
            best = d;
            index = i;
        }
    }
    return index;
}

bool ArmSensitivity(PlotView& v, const ForceCurve& c, FitResult& r) {
    if (!c.Loaded) return false;
    if (v.ToolMode == ToolMeasureFs) v.FsPickCount = 0;
    v.ToolMode = ToolSensitivity;
    r.ResultMethod = SensitivityToolMethod;
    v.SensitivityPickCount = 0;
    return true;
}

bool ArmMeasureFs(PlotView& v, const ForceCurve& c) {
    if (!c.Loaded || v.ToolMode == ToolSensitivity) return false;
    v.ToolMode = ToolMeasureFs;
    v.FsPickCount = 0;
    return true;
}

PickOutcome TakePick(PlotView& v, const ForceCurve& c, FitResult& r, float cx, float cy,
                     float springConstant) {
    if (v.ToolMode != ToolSensitivity && v.ToolMode != ToolMeasureFs) return PickOutcome::Ignored;
    const bool sensitivity = v.ToolMode == ToolSensitivity;
    int& count = sensitivity ? v.SensitivityPickCount : v.FsPickCount;
    int* list = sensitivity ? v.SensitivityPicks : v.FsPicks;
    if (count < 0 || count > 1) count = 0; // a full list while the tool is armed starts again
    list[count] = PickNearestPoint(c, cx, cy, list[count]);
    ++count;
    if (count < 2) return PickOutcome::Waiting;
    if (sensitivity) {
        // Two points that give no usable slope: the second pick is dropped and the tool waits
        // for another.
        if (!ApplyManualSensitivity(c, list[0], list[1], r)) {
            count = 1;
            return PickOutcome::Waiting;
        }
    } else {
        MeasureFs(c, list[0], list[1], springConstant, r);
    }
    v.ToolMode = ToolNone;
    return PickOutcome::Finished;
}

PullOffStep PullOffStepOf(std::span<const double> y) {
    PullOffStep step;
    if (y.size() < 2) return step;
    for (std::size_t i = 1; i < y.size(); ++i)
        if (y[i] < y[step.Lowest]) step.Lowest = i;
    step.Free = FreeBaseline(y, FreeLevel::UpperMedian);
    step.Shown = step.Free > y[step.Lowest];
    return step;
}

} // namespace quorvex
