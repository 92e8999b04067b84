// The loaded force curve and the results beside it. Plain records with fixed arrays: nothing is
// allocated per curve.
#pragma once

#include <cstdint>

namespace quorvex {

constexpr int MaxPoints = 256;

enum ToolModeValue : std::uint8_t { ToolMeasureFs = 0, ToolSensitivity = 1, ToolNone = 2 };
enum MethodValue : std::uint8_t { MethodSimplex = 0, MethodGradient = 1, MethodManual = 2 };

struct ForceCurve {
    std::int32_t MinIndex = 0;       // first index of the smallest Retreat value
    float Displacement[MaxPoints]{}; // column 1, piezo displacement in Angstrom
    float Approach[MaxPoints]{};     // column 3, approach deflection
    float Retreat[MaxPoints]{};      // column 2, retreat deflection (ranged and fitted)
    float ViewLeft = 0, ViewRight = 0, ViewBottom = 0, ViewTop = 0;
    float FullLeft = 0, FullRight = 0, FullBottom = 0, FullTop = 0;
    std::uint8_t ToolMode = ToolNone;
    bool ZoomArmed = false;
    std::int32_t PointCount = 128;
    bool Loaded = false;
};

// Indices of the contact model's six parameters in ContactModel (index 0 is unused).
enum ContactParameter : int {
    ContactSlope = 1,
    FreeSlope = 2,
    BreakLow = 3,
    BreakHigh = 4,
    LevelLow = 5,
    LevelHigh = 6
};

struct FitResult {
    float SimplexTolerance = 1e-6f;
    float ContactModel[7]{}; // indexed 1..6 by ContactParameter
    int GradientStart = 0;
    int GradientEnd = 0;
    bool FitFailed = false;
    std::uint8_t ResultMethod = MethodSimplex;
    float Sensitivity = 0;    // deflection per Angstrom in contact
    float FsForce = 0;        // pull-off force, nN
    float FsDisplacement = 0; // width of the pull-off step, Angstrom
};

constexpr float DefaultSpringConstant = 0.06f; // N/m

} // namespace quorvex
