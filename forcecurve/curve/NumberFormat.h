// Numbers read and written the same whatever the user's locale: the windows set the C library's
// locale from the environment, so plain strtod and printf would read and write decimal commas.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quorvex {

// As printf's "%g" in the C locale (six significant digits).
std::string FormatG(double value);

// The shortest text that reads back to the same double: the one writer of every number a
// stored file or a message gives in full (the .tab export, the results table, --info). A value
// that is not finite is "inf", "-inf" or "nan".
std::string FormatShortest(double value);

// The double of the shortest decimal that reads back to the same float (0.06f is 0.06, not the
// double nearest the float): a single-precision value as the user wrote it.
double ShortestDecimal(float value);

// As printf's "%.*f" in the C locale.
std::string FormatFixed(double value, int decimals);

// As strtod in the C locale: leading blanks, optional sign, digits with an optional point,
// optional exponent (and the infinity and not-a-number words). Returns the number of characters
// consumed, 0 when the text does not begin with a number (value is then 0).
std::size_t ParseNumberPrefix(std::string_view text, double& value);

// A double rounded to single precision (to nearest), with values beyond the single range going
// to FLT_MAX or infinity as the hardware would, without the undefined out-of-range conversion.
float RoundToSingle(double value);

// The one rule for a spring constant, whoever gives it (--spring, a row of the calibration table,
// the Calibration dialog, a file's own value): a finite number from FLT_MIN to FLT_MAX N/m, so
// that the analysis's single precision holds it as a normal positive number.
bool UsableSpringConstant(double k);

// Reads the text of a spring constant given from outside a file (--spring, a calibration table's
// field, the Calibration dialog) under that rule. The whole text must be a decimal number: an
// optional sign, digits with an optional point, an optional exponent; hexadecimal, "inf", "nan",
// blanks and units are refused. Returns the value, or nothing with problem set to what follows
// the quoted text in a message ("is not a decimal number", "is not a positive number", "is out of
// range ...").
std::optional<double> ReadSpringConstant(std::string_view text, std::string& problem);

// The Parameters dialog's reading of the spring-constant text: the longest leading number,
// rounded to single precision; 0 for a text that does not begin with a number.
float ParseSpringConstantText(std::string_view text);

} // namespace quorvex
