// The table of fit methods. Each row is one method and says everything the rest of the program
// asks of it: the name the Parameters dialog shows, the key of --method, the fit, its model (the
// line the plot draws, the fit column of the CSV export, the value the quality checks measure
// the residuals from, the parameters of the results table), what the quality checks hold its
// results to and why a fit gave no result. A result names its method by its row
// (FitResult::ResultMethod, named by MethodValue below), the one encoding of the method
// everywhere. A new method is its unit (fit, line, column, evaluator), its value and one row here.
#pragma once

#include "curve/ForceCurve.h"
#include "fits/CalibratedForce.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvex {
namespace fits {
struct ResultSummary; // fits/Quality.h, which names its method by MethodValue
} // namespace fits

// A polyline in data units (displacement, deflection). Truncate: the plot truncates each mapped
// end point to whole pixels before it draws the segment.
struct FitLine {
    std::vector<float> X, Y;
    bool Truncate = false;
};

// One parameter of the contact model: its name (the results table's column), its unit and where
// ContactModelFit and the single-precision FitResult::ContactModel hold it.
struct ModelParameter {
    std::string_view Name;
    std::string_view Unit; // "deflection": the curve's deflection unit (nm when calibrated)
    double ContactModelFit::*Value;
    float SingleContactModel::*Single;
};

// The six parameters of the contact model, in the order of the results table's model columns.
inline constexpr std::array<ModelParameter, 6> ContactModelParameters{{
    {"ContactSlope", "deflection/\u00c5", &ContactModelFit::ContactSlope,
     &SingleContactModel::ContactSlope},
    {"FreeSlope", "deflection/\u00c5", &ContactModelFit::FreeSlope, &SingleContactModel::FreeSlope},
    {"BreakLow", "\u00c5", &ContactModelFit::BreakLow, &SingleContactModel::BreakLow},
    {"BreakHigh", "\u00c5", &ContactModelFit::BreakHigh, &SingleContactModel::BreakHigh},
    {"LevelLow", "deflection", &ContactModelFit::LevelLow, &SingleContactModel::LevelLow},
    {"LevelHigh", "deflection", &ContactModelFit::LevelHigh, &SingleContactModel::LevelHigh},
}};

// The method that produced a result: its row in the table (Methods()). Manual is the row of the
// sensitivity tool, which no fit produces.
enum MethodValue : std::uint8_t {
    MethodGradient = 0,
    MethodSimplex = 1,
    MethodGlobal = 2,
    MethodManual = 3,
    MethodWell = 4
};
static_assert(MethodSimplex == UnfittedResultMethod && MethodManual == SensitivityToolMethod);

struct MethodEntry {
    MethodValue Value;            // its row: the table checks its order against it
    std::string_view Name;        // shown in the Parameters dialog: "Gradient"
    std::string_view BatchKey;    // --method gradient; the method field of the results table
    std::string_view ExportTitle; // the CSV export's line after the rows: "Gradient fit"
    // Fits the retreat trace; returns true when the caller must show "Incorrect fit.". nullptr
    // for a row no fit produces (the manual sensitivity), whose result is never refused.
    bool (*Fit)(const ForceCurve& curve, float springConstant, FitResult& result) = nullptr;
    // Why a fit gave no result, where the fit itself left no Reason; nullptr: "no result".
    std::string (*RefusalReason)(const ForceCurve& curve, const FitResult& result) = nullptr;

    // The line the plot draws for a result of this method over the displacement range
    // [left, right] (the lines that run to the edges take them from it); nullptr draws none.
    FitLine (*PlotLine)(const ForceCurve& curve, const FitResult& result, float left,
                        float right) = nullptr;
    // The fit column of the CSV export, one formatted cell per retreat point; nullptr writes no
    // fit column.
    std::vector<std::string> (*ExportColumn)(const ForceCurve& curve,
                                             const FitResult& result) = nullptr;
    // The model line's value at trace point k of the summarised result (the trace in double;
    // k within it), for the quality checks' residuals and objective; empty where the result has
    // no model line or it is undefined there. nullptr: the method has no model line.
    std::optional<double> (*LineValue)(std::span<const double> x, std::span<const double> y,
                                       const fits::ResultSummary& result, std::size_t k) = nullptr;

    // The six contact-model parameters a result holds (ContactModelParameters), in the
    // precision the method keeps them: the quality checks' model and the results table's model
    // columns. nullptr for a method without the contact model; empty for a result without one.
    std::optional<ContactModelFit> (*Model)(const FitResult& result) = nullptr;
    // The model is kept in single precision (FitResult::ContactModel): the results table writes
    // each parameter as the float it is.
    bool SingleModel = false;
    // What else of the record the quality checks read (fits::Summarise adds it to the summary):
    // the gradient's break points by index. nullptr: nothing.
    void (*Summarise)(const ForceCurve& curve, const FitResult& result,
                      fits::ResultSummary& summary) = nullptr;
    // The fitted rupture point a calibrated curve's force is measured at (CalibrateForce);
    // nullptr, or empty, keeps the fit's own force.
    std::optional<PullOffPoint> (*PullOff)(const ForceCurve& curve,
                                           const FitResult& result) = nullptr;

    // The model is taken mirrored where the displacement falls along the trace and the
    // sensitivity is given along the trace: a falling displacement is no fault of the result.
    bool Mirrors = false;
    // The model is a least-squares fit, so its residuals far above the baseline's noise say the
    // fit is not to be trusted (the residual flag); a model through chosen points says nothing.
    bool LeastSquares = false;
    // The result measures the adhesion well itself (its force is the curve's own adhesion), so a
    // calibrated result is held to the straightness of the free end and the well's width.
    bool MeasuresWell = false;
    // An item of the Parameters dialog's Default Method group; --method takes every method with
    // a fit.
    bool InParameters = true;

    // The result holds the six contact-model parameters (FitResult::ContactModel).
    bool HasContactModel() const { return Model != nullptr; }
};

// The contact model's value at trace point k of a summary that holds one (ContactModelAt on
// ResultSummary::Model): the LineValue of every method with the contact model.
std::optional<double> ContactModelLineValue(std::span<const double> x, std::span<const double> y,
                                            const fits::ResultSummary& result, std::size_t k);

// Every method, in the order of MethodValue.
std::span<const MethodEntry> Methods();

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
