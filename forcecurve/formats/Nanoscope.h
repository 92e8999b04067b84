// Bruker Nanoscope force files: single ramps and force volumes (.spm and the numbered extensions
// .000, .001, ...). A text header of "\Key: value" lines in "\*Section" groups ends at
// "\*File list end"; "\@[group:]Key: V [soft scale] (hard scale) hard value" lines are the
// instrument's parameters. The "\*Ciao force image list" of the deflection channel places the
// data ("\Data offset", "\Data length") and scales them ("\@4:Z scale": volts per stored integer,
// through the deflection sensitivity it names). The data are little-endian integers of 2 or 4
// bytes, whatever "\Bytes/pixel" says: the data length decides. Each curve is its approach, then
// its retract, both stored from the turning point (full extension) on: the approach runs
// backwards in time, the retract forwards. A force volume stores its curves one after the other,
// row by row, so curve N is read on its own from its offset.
#pragma once

#include "formats/Format.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quorvex {

FormatEntry NanoscopeFormat();

// The largest header the reader looks for "\*File list end" in.
constexpr std::size_t NanoscopeMaxHeaderBytes = std::size_t{4} << 20;
// The most points one ramp (approach or retract) may hold, and the most curves of a volume.
constexpr std::size_t NanoscopeMaxRampPoints = std::size_t{1} << 22;
constexpr std::size_t NanoscopeMaxCurves = std::size_t{1} << 22;

// What the header says of the file's curves, in SI units.
struct NanoscopeLayout {
    bool Volume = false;               // a force volume (a map), else one ramp
    std::size_t Columns = 1, Rows = 1; // the volume's grid (1 x 1 for a ramp)
    std::size_t ApproachPoints = 0, RetractPoints = 0;
    std::uint64_t DataOffset = 0, DataLength = 0;
    unsigned ValueBytes = 0; // 2 or 4, from the data length
    // Bits below the hard scale's LSB in a 4-byte value: 8 where the data hold 16-bit values
    // shifted up by a byte (NanoscopeFractionBits), else 0.
    unsigned FractionBits = 0;
    double VoltsPerValue = 0;             // the deflection's hard scale, V per stored integer
    std::optional<double> Sensitivity;    // m/V
    std::optional<double> SpringConstant; // N/m
    double RampMetres = 0;                // the Z ramp's length
    std::optional<double> ApproachSeconds, RetractSeconds;
    std::optional<double> ApproachSpeed, RetractSpeed; // m/s
    double ScanSizeX = 0, ScanSizeY = 0;               // the volume's physical size, m
    double OffsetX = 0, OffsetY = 0;                   // the scan's centre, m
    std::string Instrument, Version, Date, Time;

    std::size_t Curves() const { return Columns * Rows; }
    std::size_t PointsPerCurve() const { return ApproachPoints + RetractPoints; }
    std::uint64_t CurveBytes() const {
        return static_cast<std::uint64_t>(PointsPerCurve()) * ValueBytes;
    }
};

// Parses a header (the file's first bytes, at least up to "\*File list end") of a file of
// fileSize bytes. Returns false with reason set (without the file's name) when the file is no
// Nanoscope force file, holds images only, or its header is damaged.
bool ParseNanoscopeHeader(std::string_view header, std::uint64_t fileSize, NanoscopeLayout& layout,
                          std::string& reason);

// The fraction bits of the layout's 4-byte values, judged on the stored bytes of one curve:
// 8 when every value ends in a byte 0x00 or 0xFF (a 16-bit value shifted up by a byte, as the
// force volumes store it), else 0. Values of 2 bytes have none.
unsigned NanoscopeFractionBits(const NanoscopeLayout& layout, std::string_view curveBytes);

// Fills out with curve `index` of the layout from its stored bytes (layout.CurveBytes() of
// them). File and FormatKey are left to the caller.
void ReadNanoscopeCurve(const NanoscopeLayout& layout, std::size_t index, std::string_view bytes,
                        SourceCurve& out);

// A source over a whole Nanoscope file held in memory (the fuzz target and tests use it); label
// names it in reasons. The bytes must outlive the source.
std::unique_ptr<CurveSource> OpenNanoscopeBytes(std::string_view bytes, const std::string& label,
                                                std::string& reason);

} // namespace quorvex
