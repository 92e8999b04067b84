// The modulus against indentation depth at the fitted contact point: with the contact point of
// the indentation fit held, E and the baseline are fitted again on the points down to each depth
// of a grid, each with its own 95 % profile interval; and the verdict whether the sample's
// shallow and deep halves disagree.
#pragma once

#include "fits/Indentation.h"

#include <cstddef>
#include <string>
#include <vector>

namespace quorvex::fits {

namespace indentflag {
inline constexpr const char* DepthDependent = "depth-dependent";
} // namespace indentflag

// The depths of the grid: from the shallowest depth with MinimumIndentingPoints points at or
// above it to the deepest point fitted.
inline constexpr std::size_t EDepthGridPoints = 20;

// E of the points fitted at one contact point and its 95 % profile interval with the contact
// point held (E clamped at 0, as the fit clamps it).
struct HeldContactModulus {
    bool Formed = false;
    double E = 0, ELow = 0, EHigh = 0; // Pa
    std::size_t Points = 0;            // points fitted
    std::size_t Indenting = 0;         // of them with indentation > 0
};

// The fit of E and the baseline at the fixed contact point cp over the points x (tip position, m)
// and y (force, N), in their order along the curve (the correlation factor of the residuals
// widens the interval as it widens the elastic fit's). Not formed for fewer than 5 points or no
// indenting point.
HeldContactModulus FitHeldContact(const numeric::IndentShape& shape, std::span<const double> x,
                                  std::span<const double> y, double cp, double weight);

struct EDepthPoint {
    double Depth = 0; // the deepest indentation kept, m
    HeldContactModulus Modulus;
};

struct EDepthResult {
    bool Formed = false;
    std::string Reason; // why not, when not formed
    double ContactPoint = 0;
    std::vector<EDepthPoint> Points; // EDepthGridPoints depths, shallowest first
    // The halves of the grid's span, split at its middle depth: E on the points with
    // indentation <= the middle (the baseline with them) and on those deeper, to the deepest.
    double MiddleDepth = 0;
    HeldContactModulus Shallow, Deep;
    // Both halves formed and their intervals disjoint.
    bool DepthDependent = false;
};

// The curve of E against depth for an indentation outcome that found a fit: the points it
// fitted (Used), at its contact point.
EDepthResult FitEDepth(const IndentSettings& settings, const IndentOutcome& outcome);

// Adds the depth-dependent flag to the outcome when the result raises it (the outcome is then
// Flagged).
void AddEDepthFlag(const EDepthResult& result, IndentOutcome& outcome);

} // namespace quorvex::fits
