// The two legacy formats as entries of the format table: the binary instrument file (first byte
// 0xBA) and the text file of three columns after a five-line header. Each holds one curve.
#pragma once

#include "formats/Format.h"

namespace quorvex {

FormatEntry LegacyBinaryFormat();
FormatEntry LegacyTextFormat();

} // namespace quorvex
