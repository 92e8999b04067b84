// The table of fit methods. Each row is one method: the name the Parameters dialog shows, the key
// of --method, the fit, the line the plot draws and the fit column of the CSV export. A result
// names its method by its row (FitResult::ResultMethod), the one encoding of the method
// everywhere.
#pragma once

#include "curve/ForceCurve.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quorvex {

// A polyline in data units (displacement, deflection). Truncate: the plot truncates each mapped
// end point to whole pixels before it draws the segment.
struct FitLine {
    std::vector<float> X, Y;
    bool Truncate = false;
};

struct MethodEntry {
    std::string_view Name;        // shown in the Parameters dialog: "Gradient"
    std::string_view BatchKey;    // --method gradient; the method field of the results table
    std::string_view ExportTitle; // the CSV export's line after the rows: "Gradient fit"
    // Fits the retreat trace; returns true when the caller must show "Incorrect fit.". nullptr
    // for a row no fit produces (the manual sensitivity).
    bool (*Fit)(const ForceCurve& curve, float springConstant, FitResult& result) = nullptr;
    // The line the plot draws for a result of this method; nullptr draws none.
    FitLine (*PlotLine)(const ForceCurve& curve, const FitResult& result) = nullptr;
    // The fit column of the CSV export, one formatted cell per retreat point; nullptr writes no
    // fit column.
    std::vector<std::string> (*ExportColumn)(const ForceCurve& curve,
                                             const FitResult& result) = nullptr;
    // The result holds the six contact-model parameters (FitResult::ContactModel).
    bool HasContactModel = false;
    // An item of the Parameters dialog's Default Method group; --method takes every method with
    // a fit.
    bool InParameters = true;
};

// Every method, in the order of MethodValue.
const std::vector<MethodEntry>& Methods();

// The row a result names; nullptr for a value outside the table.
const MethodEntry* FindMethod(std::uint8_t method);

// The methods a user can choose (those with a fit), in table order: the Parameters dialog's
// items and the keys of --method.
std::vector<std::uint8_t> ChoosableMethods();

// The choosable methods the Parameters dialog lists, in table order.
std::vector<std::uint8_t> ParameterMethods();

// The method a curve is analysed with when none was chosen: the well measurement for a curve
// whose force in newtons is formed from its calibration (the one that agrees with the curve's
// own adhesion most often on the public samples), the gradient fit for every other curve.
std::uint8_t DefaultMethodFor(const ForceCurve& curve);

// A method value outside the table that asks for DefaultMethodFor each curve (the batch mode
// without --method, the windows until a method is picked in the Parameters).
inline constexpr std::uint8_t MethodByCurve = 255;

// The choosable method with this batch key; returns false when there is none.
bool MethodByKey(std::string_view key, std::uint8_t& method);

} // namespace quorvex
