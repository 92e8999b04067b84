// Placeholder bodies of the fits until the real ones land.
#include "Fits.h"

namespace quorvex {

bool SimplexFit(const ForceCurve&, float, FitResult&) { return true; }
bool GradientFit(const ForceCurve&, float, FitResult&) { return true; }
float EvaluateContactModel(const FitResult&, float) { return 0; }
float LoadingForce(const ForceCurve&, const FitResult&, float) { return 0; }

} // namespace quorvex
