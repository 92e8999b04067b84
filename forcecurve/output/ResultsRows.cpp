#include "output/ResultsRows.h"

#include "curve/NumberFormat.h"
#include "fits/Global.h"
#include "fits/Methods.h"
#include "fits/Quality.h"

#include <algorithm>
#include <cmath>

namespace quorvex::output {
namespace {

// The double of the shortest decimal that reads back to the same float.
std::optional<double> Single(float value) {
    if (!std::isfinite(value)) return {};
    return ShortestDecimal(value);
}

std::optional<double> Finite(double value) {
    if (!std::isfinite(value)) return {};
    return value;
}

} // namespace

ResultsRow MakeResultsRow(const fits::FinishedResult& finished, const std::string& file) {
    const FitResult& result = finished.Fit;
    const bool calibrated = finished.Calibration.has_value();
    ResultsRow row;
    row.File = file;
    row.Curve = static_cast<long long>(finished.Index);
    row.Method = finished.Method();
    const bool refused = finished.Refused();
    row.Status = finished.Status();
    row.Flags = finished.Flags();
    if (refused) {
        std::string reason = finished.Reason();
        std::replace(reason.begin(), reason.end(), ';', ',');
        if (!row.Flags.empty()) row.Flags += ';';
        row.Flags += "reason: " + reason;
    }
    row.SpringConstant = Single(finished.SpringConstant);
    row.Points = finished.Points;
    if (!refused) {
        // A zero result is 0, as the log writes it, never -0.
        const auto result_ = [](float value) { return Single(value == 0 ? 0.0f : value); };
        row.ForceAdhesion = result_(result.FsForce);
        row.StepWidth = result_(result.FsDisplacement);
        // The sensitivity of the legacy rule; a calibrated curve's forces use none.
        if (!calibrated) row.Sensitivity = Single(result.Sensitivity);
        if (finished.LoadingForce) {
            const double loading = *finished.LoadingForce;
            row.ForceIndent = Finite(loading == 0 ? 0.0 : loading);
        }
        // The model's parameters in the precision its method keeps them.
        const MethodEntry* method = FindMethod(result.ResultMethod);
        const std::optional<ContactModelFit> model =
            method != nullptr && method->Model != nullptr ? method->Model(result) : std::nullopt;
        if (model) {
            // The row's model fields in the order of ContactModelParameters.
            std::optional<double>* fields[] = {&row.ContactSlope, &row.FreeSlope, &row.BreakLow,
                                               &row.BreakHigh,    &row.LevelLow,  &row.LevelHigh};
            static_assert(std::size(fields) == ContactModelParameters.size());
            for (std::size_t k = 0; k < ContactModelParameters.size(); ++k) {
                const double value = (*model).*ContactModelParameters[k].Value;
                *fields[k] =
                    method->SingleModel ? Single(static_cast<float>(value)) : Finite(value);
            }
        }
        row.Objective = finished.Objective;
        row.BaselineNoise = finished.BaselineNoise;
    }
    if (finished.GridX) row.GridX = *finished.GridX;
    if (finished.GridY) row.GridY = *finished.GridY;
    row.CalibratedForce = finished.CalibratedAdhesion;
    if (finished.Calibration) {
        row.SpringSource = finished.Calibration->SpringSource;
        if (finished.Calibration->Sensitivity) {
            row.SensitivityMetresPerVolt = Finite(*finished.Calibration->Sensitivity);
            row.SensitivitySource = finished.Calibration->SensitivitySource;
        }
    }
    if (finished.Indentation) row.Indentation = IndentationFieldsOf(*finished.Indentation);
    if (finished.Viscoelastic) row.Viscoelastic = ViscoelasticFieldsOf(*finished.Viscoelastic);
    return row;
}

decltype(SeriesRow::Columns) MapColumnsOf(const ResultsRow& row) {
    // Each column a map can show, by the row's field that the table writes under its header.
    using Field = std::optional<double> ResultsRow::*;
    using IndentField = std::optional<double> IndentationFields::*;
    using ViscoField = std::optional<double> ViscoelasticFields::*;
    struct Source {
        std::string_view Header;
        Field Row = nullptr;
        IndentField Indent = nullptr;
        ViscoField Visco = nullptr;
    };
    static constexpr Source Sources[] = {
        {HeaderOf<&ResultsRow::ForceAdhesion>(), &ResultsRow::ForceAdhesion},
        {HeaderOf<&ResultsRow::StepWidth>(), &ResultsRow::StepWidth},
        {HeaderOf<&ResultsRow::Sensitivity>(), &ResultsRow::Sensitivity},
        {HeaderOf<&ResultsRow::CalibratedForce>(), &ResultsRow::CalibratedForce},
        {HeaderOf<&ResultsRow::SpringConstant>(), &ResultsRow::SpringConstant},
        {HeaderOf<&ResultsRow::ForceIndent>(), &ResultsRow::ForceIndent},
        {HeaderOf<&ResultsRow::BaselineNoise>(), &ResultsRow::BaselineNoise},
        {HeaderOf<&ResultsRow::Objective>(), &ResultsRow::Objective},
        {HeaderOf<&ResultsRow::Indentation, &IndentationFields::E>(), nullptr,
         &IndentationFields::E},
        {HeaderOf<&ResultsRow::Indentation, &IndentationFields::ContactPoint>(), nullptr,
         &IndentationFields::ContactPoint},
        {HeaderOf<&ResultsRow::Viscoelastic, &ViscoelasticFields::E0>(), nullptr, nullptr,
         &ViscoelasticFields::E0},
        {HeaderOf<&ResultsRow::Viscoelastic, &ViscoelasticFields::Beta>(), nullptr, nullptr,
         &ViscoelasticFields::Beta},
    };
    static_assert(std::size(Sources) == MapColumnCount);
    static_assert([] {
        for (std::size_t i = 0; i < MapColumnCount; ++i)
            if (Sources[i].Header != MapColumns[i].Header) return false;
        return true;
    }());
    decltype(SeriesRow::Columns) columns;
    for (const Source& source : Sources) {
        const std::optional<double>& value = source.Row != nullptr ? row.*source.Row
                                             : source.Indent != nullptr
                                                 ? row.Indentation.*source.Indent
                                                 : row.Viscoelastic.*source.Visco;
        // A field the table leaves empty (none, or not finite) reads back as no number.
        columns.emplace(std::string(source.Header),
                        value && std::isfinite(*value) ? *value : NotANumber);
    }
    return columns;
}

SeriesRow SeriesRowOf(const fits::FinishedResult& finished, const std::string& file) {
    const FitResult& result = finished.Fit;
    SeriesRow row;
    row.File = file;
    row.Curve = finished.Index;
    row.GridX = finished.GridX;
    row.GridY = finished.GridY;
    row.Method = finished.Method().empty() ? "unknown" : finished.Method();
    row.Status = finished.Status();
    row.Flags = finished.Flags();
    // As the log writes them: single precision values; a refused result has no F ad and S.
    row.Fad = finished.Refused() ? NotANumber : result.FsForce;
    row.S = finished.Refused() ? NotANumber : result.FsDisplacement;
    row.Sensitivity = result.Sensitivity;
    row.SpringConstant = finished.SpringConstant;
    row.Findent = finished.LoggedLoadingForce;
    row.Points = finished.PointCount;
    if (finished.Indentation) AddIndentation(row, *finished.Indentation);
    if (finished.Viscoelastic) {
        const ViscoelasticFields f = ViscoelasticFieldsOf(*finished.Viscoelastic);
        row.ViscoStatus = f.Status;
        if (f.E0) row.E0 = *f.E0;
        if (f.Beta) row.Beta = *f.Beta;
    }
    row.Columns = MapColumnsOf(MakeResultsRow(finished, file));
    return row;
}

IndentationFields IndentationFieldsOf(const fits::IndentOutcome& o) {
    IndentationFields f;
    f.Model = o.ModelKey;
    f.ContactMethod = o.MethodKey;
    if (o.Status == ResultStatus::Refused) {
        f.Status = "refused: " + (o.Reason.empty() ? std::string("no fit") : o.Reason);
        return f;
    }
    f.ContactIndex = static_cast<long long>(o.ContactIndex);
    const numeric::IndentProfilePoint& p = o.Fit.Best;
    f.ContactPoint = Finite(p.ContactPoint);
    f.E = Finite(p.E);
    f.Baseline = Finite(p.Baseline);
    f.Indentation = Finite(o.Fit.MaxIndentation);
    f.Objective = Finite(p.Objective);
    f.Status = fits::StatusKey(o.Status);
    for (std::size_t i = 0; i < o.Flags.size(); ++i) f.Status += (i == 0 ? ": " : ";") + o.Flags[i];
    if (o.Fit.HaveIntervals) {
        f.ELow = Finite(o.Fit.ELow);
        f.EHigh = Finite(o.Fit.EHigh);
        f.ContactLow = Finite(o.Fit.ContactLow);
        f.ContactHigh = Finite(o.Fit.ContactHigh);
    }
    return f;
}

ViscoelasticFields ViscoelasticFieldsOf(const fits::ViscoOutcome& o) {
    ViscoelasticFields f;
    f.Experiment = o.Experiment;
    f.T0 = Finite(o.T0);
    if (o.Status == ResultStatus::Refused) {
        f.Status = "refused: " + (o.Reason.empty() ? std::string("no fit") : o.Reason);
        return f;
    }
    f.E0 = Finite(o.Fit.E0);
    f.Beta = Finite(o.Fit.Beta);
    f.ContactPoint = Finite(o.Fit.ContactPoint);
    f.Objective = Finite(o.Fit.Objective);
    f.Status = fits::StatusKey(o.Status);
    for (std::size_t i = 0; i < o.Flags.size(); ++i) f.Status += (i == 0 ? ": " : ";") + o.Flags[i];
    if (o.Fit.HaveIntervals) {
        f.E0Low = Finite(o.Fit.E0Low);
        f.E0High = Finite(o.Fit.E0High);
        f.BetaLow = Finite(o.Fit.BetaLow);
        f.BetaHigh = Finite(o.Fit.BetaHigh);
    }
    return f;
}

void AddIndentation(SeriesRow& row, const fits::IndentOutcome& outcome) {
    const IndentationFields f = IndentationFieldsOf(outcome);
    row.IndentStatus = f.Status;
    if (f.E) row.E = *f.E;
    if (f.ContactPoint) row.ContactPoint = *f.ContactPoint;
}

} // namespace quorvex::output
