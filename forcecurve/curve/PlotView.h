// The plot view without a window: the mapping of data to pixels, the view rectangle with zoom,
// clamping and View all, the scroll arithmetic, the nearest-point pick and the measuring tools'
// state machine. The view rectangle, the tool armed and the tools' picks are a PlotView, which
// the analysis session holds beside its curve. The plot window only paints and turns mouse and
// scroll events into these calls.
#pragma once

#include "curve/ForceCurve.h"

#include <cstddef>
#include <span>

namespace quorvex {

enum ToolModeValue : std::uint8_t { ToolMeasureFs = 0, ToolSensitivity = 1, ToolNone = 2 };

// What the plot window shows of a curve and which tool it is in: the view rectangle, the whole
// curve's rectangle (what View all returns to), the measuring tool armed with its two picks
// each, and whether the next drag zooms.
struct PlotView {
    float ViewLeft = 0, ViewRight = 0, ViewBottom = 0, ViewTop = 0;
    float FullLeft = 0, FullRight = 0, FullBottom = 0, FullTop = 0;
    std::uint8_t ToolMode = ToolNone;
    bool ZoomArmed = false;
    int FsPicks[2]{};
    int FsPickCount = 0;
    int SensitivityPicks[2]{};
    int SensitivityPickCount = 0;

    void ClearPicks() { FsPickCount = SensitivityPickCount = 0; }
};

// The view of a curve just loaded: the whole retreat trace (its lowest and highest value, the
// first and last displacement), no measuring tool armed. The zoom stays armed or not. A curve
// of no points keeps the displacement edges as they were.
void FrameCurve(PlotView& view, const ForceCurve& curve);

// One axis of the mapping: pixel = (value - Origin) x Scale, the scale held in single precision.
struct AxisMapping {
    float Scale = 0;
    double Origin = 0;
    double Map(double value) const { return (value - Origin) * static_cast<double>(Scale); }
    // pixel / scale + origin in single precision; not a number without a plot area (scale 0).
    float Unmap(int pixel) const;
};

// pixels / (far edge - near edge) with the origin at the near edge. A view of zero extent (or one
// so thin that the scale overflows) is drawn as one unit wide, centred on its edge; `unit` is +1
// for the displacement and -1 for the deflection, whose rows grow downward.
AxisMapping MapAxis(int pixels, float nearEdge, float farEdge, double unit);

struct ViewMapping {
    AxisMapping X, Y;
};

// The mapping of the view into a client area of width x height pixels (a margin of 40
// pixels is left: 30 for the scroll bars, 10 around the plot).
ViewMapping MapView(const PlotView& view, int width, int height);

// View all: the view becomes the whole curve again.
void ViewAll(PlotView& view);

// Zooms the view to the band between two pixel corners. Each edge is cut back to the full range
// by itself (a displacement column running right to left has its range the other way round); a
// band that would leave the view mirrored, empty or not finite is refused. A band of no width or
// height does nothing. Returns whether the view changed.
bool ZoomToBand(PlotView& view, const ViewMapping& mapping, int x0, int y0, int x1, int y1);

// The scroll bars' positions (0..100) for the current view: trunc(offset / step) with step =
// ((full extent - far edge) + near edge) / 100 in single precision, 50 when the step is 0.
struct ScrollPositions {
    int Horizontal = 50;
    int Vertical = 50;
};
ScrollPositions ScrollPositionsOf(const PlotView& view);

// Moves the view to a scroll bar's position, keeping its width (height).
void ScrollHorizontally(PlotView& view, int position);
void ScrollVertically(PlotView& view, int position);

// The retreat point nearest to (cx, cy) in data units, searched within the bound 99999; returns
// `previous` when no point comes closer than the bound. Ties go to the lower index.
int PickNearestPoint(const ForceCurve& curve, float cx, float cy, int previous);

// Arms the manual sensitivity tool (leaving Measure FS, whose picks are dropped); the results
// become the manual method's. Returns false, changing nothing, while no curve is loaded.
bool ArmSensitivity(PlotView& view, const ForceCurve& curve, FitResult& result);
// Arms Measure FS; not while the sensitivity tool is armed or no curve is loaded.
bool ArmMeasureFs(PlotView& view, const ForceCurve& curve);

enum class PickOutcome {
    Ignored, // no tool armed
    Waiting, // the pick is taken; the tool waits for another
    Finished // the tool has its result and is disarmed (ToolMode is ToolNone)
};

// A click at the data point (cx, cy) while a tool is armed: takes the nearest retreat point into
// the tool's list (a full list starts again) and, with two points, computes the measurement.
PickOutcome TakePick(PlotView& view, const ForceCurve& curve, FitResult& result, float cx, float cy,
                     float springConstant);

// The pull-off step of a retract trace of forces: from its lowest point (the first of equal
// ones) up to its free baseline, the median of its last tenth (the upper median of an even
// count). Shown only for a trace of two points or more whose baseline lies above that point.
struct PullOffStep {
    bool Shown = false;
    std::size_t Lowest = 0;
    double Free = 0;
};
PullOffStep PullOffStepOf(std::span<const double> force);

} // namespace quorvex
