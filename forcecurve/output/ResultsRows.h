// The results table's row of one curve's result (output/ResultsTable.h writes it).
#pragma once

#include "fits/FinishedResult.h"
#include "fits/Indentation.h"
#include "output/ResultsTable.h"
#include "output/Series.h"

#include <string>

namespace quorvex::output {

// The row of a finished result (fits/FinishedResult.h): its status, flags and reason as the
// quality checks stored them, its numbers as they were formed; file is the file field (the
// curve's index goes into the curve field). Nothing of the curve is read again.
// - Values the record holds in single precision (F ad, S, sensitivity, k, the simplex's model)
//   are written as the shortest decimal that reads back to the same single-precision value (so
//   0.06, not 0.0599999986588955); values formed in double (the global fit's model, F indent,
//   the objective, the baseline noise, the calibrated adhesion) to the same double.
// - A refused result ("Incorrect fit.") has status refused, its reason as the last flag
//   ("reason: ..."), and no numbers of the fit: F ad, S, sensitivity, F indent, the model and
//   the objective are empty.
// - The six model parameters only for a method that has them (simplex, global), the objective
//   for a method with a model line (simplex, global, gradient), F indent only with a sensitivity.
// - The indentation fit's fields when the result holds one.
ResultsRow MakeResultsRow(const fits::FinishedResult& finished, const std::string& file);

// The row's columns that maps can show (SeriesRow::Columns), as the table writes and reads them
// (a field the table leaves empty is NaN), so that a map drawn during a run shows what a map
// drawn from its table shows.
decltype(SeriesRow::Columns) MapColumnsOf(const ResultsRow& row);

// The series row of a finished result (the Series tab, the summary, the maps), with file as its
// file: the log line's values (a refused result without F ad and S), the status and flags, the
// indentation fit's status, E and contact point, and the columns maps can show (MapColumnsOf).
SeriesRow SeriesRowOf(const fits::FinishedResult& finished, const std::string& file);

// The indentation fit's fields: the model and estimator always, the numbers unless refused,
// the status "ok", "flagged: FLAG;FLAG" or "refused: REASON".
IndentationFields IndentationFieldsOf(const fits::IndentOutcome& outcome);

// The viscoelastic fit's fields: the experiment and t0 always, the numbers unless refused, the
// status as the indentation fit's.
ViscoelasticFields ViscoelasticFieldsOf(const fits::ViscoOutcome& outcome);

// The indentation fit's status, E and contact point in a series row (summary, Series tab, maps).
void AddIndentation(SeriesRow& row, const fits::IndentOutcome& outcome);

} // namespace quorvex::output
