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
};

// Every method, in the order of MethodValue.
const std::vector<MethodEntry>& Methods();

// The row a result names; nullptr for a value outside the table.
const MethodEntry* FindMethod(std::uint8_t method);

// The methods a user can choose (those with a fit), in table order: the Parameters dialog's
// items and the keys of --method.
std::vector<std::uint8_t> ChoosableMethods();

// The choosable method with this batch key; returns false when there is none.
bool MethodByKey(std::string_view key, std::uint8_t& method);

} // namespace quorvex
