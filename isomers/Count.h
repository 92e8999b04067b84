// Exact isomer counts. The number of rings of 24 monomers over 24 types is about 5.6e31, far past
// 64 bits, so every count is an unsigned 128-bit integer, written out in decimal by ToDecimal.
#pragma once

#include <string>

namespace isomers {

__extension__ typedef unsigned __int128 Count;

// The decimal digits of value, without sign or separators ("0" for zero).
std::string ToDecimal(Count value);

} // namespace isomers
