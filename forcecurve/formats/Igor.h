// Igor binary waves (.ibw, version 5) as the Asylum Research software saves force curves: a
// two-dimensional wave of points x channels whose column labels name the channels (Raw: piezo
// height, ZSnsr: measured height, Defl: deflection, all in metres) and whose note holds the
// "Key:value" settings (SpringConstant, InvOLS, NumPtsPerSec, Date, Time, ...).
#pragma once

#include "formats/Format.h"

#include <string>
#include <string_view>

namespace quorvex {

FormatEntry IgorWaveFormat();

// Parses the bytes of a whole .ibw file into out. Returns false with reason set (without the
// file's name) when they hold no readable force curve. Every size and count is checked against
// bytes.size() before anything is read.
bool ParseIgorWave(std::string_view bytes, SourceCurve& out, std::string& reason);

// The largest wave file the reader accepts.
constexpr std::size_t IgorMaxBytes = std::size_t{1} << 30;

} // namespace quorvex
