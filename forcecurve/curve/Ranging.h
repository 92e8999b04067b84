// Ranging a curve just loaded: the bounds of its retreat trace and displacement, which the plot
// view starts from.
#pragma once

#include "curve/ForceCurve.h"

namespace quorvex {

// The record's part of finishing a good load: ranges the retreat trace (MinIndex, ViewBottom,
// ViewTop and their full copies, ties keep the earlier index), sets ViewLeft/FullLeft and
// ViewRight/FullRight to the first and last displacement, and ToolMode to ToolNone.
void RangeCurve(ForceCurve& curve);

} // namespace quorvex
