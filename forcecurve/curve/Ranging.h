// Ranging a curve just loaded: the lowest point of its retreat trace. The plot view's bounds
// are FrameCurve's (curve/PlotView.h).
#pragma once

#include "curve/ForceCurve.h"

namespace quorvex {

// The record's part of finishing a good load: finds the retreat trace's minimum (MinIndex, ties
// keep the earlier index).
void RangeCurve(ForceCurve& curve);

} // namespace quorvex
