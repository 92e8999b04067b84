// The results table's row of one curve's result (output/ResultsTable.h writes it).
#pragma once

#include "curve/ForceCurve.h"
#include "fits/Indentation.h"
#include "output/ResultsTable.h"
#include "output/Series.h"

#include <optional>
#include <string>

namespace quorvex::output {

// The row of the curve's result as the record holds it (its status, flags and reason from the
// quality checks, fits/Quality.h), analysed with this spring constant; file is the file field
// (the curve's index goes into the curve field).
// - Values the record holds in single precision (F ad, S, sensitivity, k, the simplex's model)
//   are written as the shortest decimal that reads back to the same single-precision value (so
//   0.06, not 0.0599999986588955); values formed in double (the global fit's model, F indent,
//   the objective, the baseline noise, the calibrated adhesion) to the same double.
// - A refused result ("Incorrect fit.") has status refused, its reason as the last flag
//   ("reason: ..."), and no numbers of the fit: F ad, S, sensitivity, F indent, the model and
//   the objective are empty.
// - The six model parameters only for a method that has them (simplex, global), the objective
//   for a method with a model line (simplex, global, gradient), F indent only with a sensitivity.
ResultsRow MakeResultsRow(const ForceCurve& curve, const FitResult& result, float springConstant,
                          const std::string& file);

// The row's columns that maps can show (SeriesRow::Columns), as the table writes and reads them,
// so that a map drawn during a run shows what a map drawn from its table shows.
decltype(SeriesRow::Columns) MapColumnsOf(const ResultsRow& row);

// The adhesion read directly from a calibrated curve's force as the file gives it (curve.Source,
// SI): the baseline minus the minimum of the retract segment's force, in nN. The baseline is the
// median of the last tenth (at least one point) of the retract segment in time order, the free
// end far from the surface. Empty for a curve whose force in newtons cannot be formed (the legacy
// formats, a file unit, a missing spring constant or sensitivity) or that has no retract points.
std::optional<double> CalibratedAdhesion(const ForceCurve& curve);

// The indentation fit's fields: the model and estimator always, the numbers unless refused,
// the status "ok", "flagged: FLAG;FLAG" or "refused: REASON".
IndentationFields IndentationFieldsOf(const fits::IndentOutcome& outcome);

// The indentation fit's status, E and contact point in a series row (summary, Series tab, maps).
void AddIndentation(SeriesRow& row, const fits::IndentOutcome& outcome);

} // namespace quorvex::output
