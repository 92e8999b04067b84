// Corrections of the contact models for a sample of finite thickness on a rigid substrate: the
// model's force times 1 + a1 chi + a2 chi^2 + a3 chi^3 + a4 chi^4, chi = scale * d^power (the
// depth over the thickness, in the correction's own measure). Each correction is a row of the
// table; a model takes the first row that names it.
#pragma once

#include "numeric/Indentation.h"

#include <array>
#include <span>
#include <string_view>

namespace quorvex::numeric {

struct SampleCorrection {
    std::string_view Key;
    std::string_view Name;
    std::string_view Formula;
    std::span<const std::string_view> Models; // the keys of the models it corrects
    // chi = Scale(geometry) * d^Power.
    double Power;
    double (*Scale)(const IndentGeometry& geometry);
    // a1..a4 for the geometry's Poisson ratio and bonding.
    std::array<double, 4> (*Coefficients)(const IndentGeometry& geometry);
};

std::span<const SampleCorrection> SampleCorrections();
// The correction of a model, null for a model that has none.
const SampleCorrection* CorrectionFor(const IndentModel& model);

// The factor of a correction for one geometry (numeric/Indentation.h).
CorrectionFactor MakeCorrectionFactor(const SampleCorrection& correction,
                                      const IndentGeometry& geometry);

} // namespace quorvex::numeric
