// The factors between the units a file, the analysis and the windows write a value in. A value
// in SI units times the factor is in the other unit (x NanometresPerMetre is in nm); a value in
// the other unit times the inverse factor is in SI units (x MetresPerNanometre is in m).
#pragma once

namespace quorvex::units {

// Lengths. The analysis record's displacement is in Angstrom, its deflection in nm.
inline constexpr double MetresPerAngstrom = 1e-10;
inline constexpr double NanometresPerAngstrom = 0.1;
inline constexpr double MetresPerNanometre = 1e-9;
inline constexpr double MetresPerMicrometre = 1e-6;
inline constexpr double NanometresPerMetre = 1e9;
inline constexpr double MicrometresPerMetre = 1e6;

// Forces. The fits and figures give forces in nN.
inline constexpr double NewtonsPerNanonewton = 1e-9;
inline constexpr double NewtonsPerMicronewton = 1e-6;
inline constexpr double NanonewtonsPerNewton = 1e9;

// Detector signals.
inline constexpr double AmperesPerNanoampere = 1e-9;
inline constexpr double VoltsPerMillivolt = 1e-3;

} // namespace quorvex::units
