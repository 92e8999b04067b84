// The picture of E against indentation depth at the fitted contact point: E at each depth of the
// grid with its 95 % interval, titled as the curve's picture.
#pragma once

#include "output/CurveFigure.h"

class QCustomPlot;

namespace quorvex::ui {

// Draws the figure's EDepth points (indentation in nm against E in Pa) and the interval's
// bounds. False, with nothing drawn, when the figure holds none.
bool DrawEDepthPicture(QCustomPlot& plot, const CurveFigure& figure);

} // namespace quorvex::ui
