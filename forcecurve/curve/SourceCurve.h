// A curve as a file holds it: columns of any length in the file's physical units (SI), where it
// came from, and what the file says about it. Readers deliver this record; the mapping into the
// analysis record (displacement in Angstrom, deflection in nm, contact first) happens above them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace quorvex {

// A metadata value: a number in SI units, an integer, or a text.
using MetaValue = std::variant<double, std::int64_t, std::string>;

struct CurveMetadata {
    std::optional<double> SpringConstant; // N/m
    std::optional<double> Sensitivity;    // m/V
    std::optional<std::int64_t> GridIndexX, GridIndexY, GridShapeX, GridShapeY;
    std::optional<double> PositionX, PositionY; // m
    std::optional<double> GridSizeX, GridSizeY; // the map's physical size, m
    std::string Modality = "force-distance";    // or "creep-compliance", "stress-relaxation"
    // Everything else the file says, in the order read, under the keys the .tab metadata uses
    // ("point count", "enum", "setpoint", "rate approach", "instrument", "date", ...), each
    // written through its key of curve/MetadataKeys.h.
    std::vector<std::pair<std::string, MetaValue>> Other;
};

// The unit of SourceCurve::Deflection.
enum class DeflectionUnit : std::uint8_t {
    Newton,  // the column is the force
    Metre,   // cantilever deflection; force = value x spring constant
    Volt,    // detector signal; force = value x sensitivity x spring constant
    FileUnit // the legacy formats: the file's own unit, no conversion known
};

struct SourceCurve {
    std::string File;      // the path it was read from
    std::size_t Index = 0; // the curve's index within its file, from 0
    std::string FormatKey; // the format table's key of the reader that made it

    // The legacy formats: one displacement column (Angstrom) shared by the two deflection traces,
    // all three as read (single precision). Empty for every other format.
    bool Legacy = false;
    std::vector<float> Displacement, Retreat, Approach;

    // Every other format: one value per point over all segments, in file order.
    std::vector<double> Deflection; // in Unit
    DeflectionUnit Unit = DeflectionUnit::Newton;
    // The file's prefix of the deflection column: its SI value is Deflection x DeflectionScale.
    // 1 except where a file stores a prefixed detector signal (the NT-MDT text export: nA, 1e-9).
    // A calibrated force is formed in this order, as the peer tool does:
    //   Volt:  (Deflection x (Sensitivity x SpringConstant)) x DeflectionScale
    //   Metre: (Deflection x SpringConstant) x DeflectionScale
    double DeflectionScale = 1.0;
    // The unit of a detector signal (Unit Volt) as the file states it: "V", or "nA" for the
    // NT-MDT text export, whose sensitivity then converts amperes into metres.
    std::string SignalUnit = "V";
    // A deflection in metres held in single precision (an Igor wave of 4-byte values) forms its
    // force in single precision, as the file's number type does:
    //   Metre: float(float(SpringConstant) x float(Deflection)) x DeflectionScale
    bool SinglePrecisionForce = false;
    // The JPK files form it in the order of their conversion chain instead, volts to metres
    // first: ((Deflection x Sensitivity) x SpringConstant) x DeflectionScale.
    bool SensitivityFirst = false;
    // The file also holds the detector's raw signal in volts, which its own conversion (with
    // the sensitivity and spring constant of Meta) turned into this deflection: a calibration
    // that replaces the file's can be applied to it (formats/Format.h: PreferRawSignal).
    bool RawSignalAvailable = false;
    // A setpoint the file gives in volts only (no calibration of its own): in newtons,
    // (SetpointVolts x SpringConstant) x Sensitivity once the calibration is given.
    std::optional<double> SetpointVolts;
    std::vector<double> HeightMeasured; // m; empty when the file has none
    std::vector<double> HeightPiezo;    // m; empty when the file has none
    std::vector<double> Time;           // s; empty when the file has none
    std::vector<std::uint8_t> Segment;  // 0 approach, 1 retract (2, 3.. further)
    // The tip's position, m: the piezo height plus the cantilever's deflection, where the file
    // gives the deflection as a length of its own (the Chiaro export's cantilever column);
    // empty otherwise. Kept for the .tab export; the analysis does not read it.
    std::vector<double> TipPosition;

    CurveMetadata Meta;
};

} // namespace quorvex
