// Every public sample through the readers: one battery each file must pass (it is detected,
// opens, hands over its curves whole and in order, and maps into the analysis record), then one
// table of what the samples hold, sample -> curve -> key -> value, to the last bit of each double.
// The readers' own tests keep the layouts and the bad input; the samples' values live here.
#include "curve/ForceCurve.h"
#include "curve/PhysicalUnits.h"
#include "formats/CurveFile.h"

#include "SourceReading.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

using namespace quorvex;

namespace {

const std::string Samples = QUORVEX_SAMPLES_DIR;
const std::string Pending = QUORVEX_PENDING_SAMPLES_DIR;

// What the battery expects of a sample file.
struct SampleFile {
    std::string Name;
    bool IsPending = false;      // in the folder of the formats read since
    std::string Format;          // the format table's key it is detected as
    std::size_t Curves = 0;      // the curves it hands over; 0 when it is refused at opening
    std::string Refusal;         // what the refusal at opening names, when refused
    double GivenSpring = 0;      // the calibration the listed forces are read with, when the
    double GivenSensitivity = 0; // file has none (signal x sensitivity x spring constant)
};

const std::vector<SampleFile> Files = {
    {"fmt-afm-workshop-fd_mapping_16_2018-08-01_13.07.zip", false, "afm-workshop-map", 16, "", 20.0,
     1e-08},
    {"fmt-afm-workshop-fd_single_2018-08-01_13.06.09.csv", false, "afm-workshop-csv", 1, "", 20.0,
     1e-08},
    {"fmt-afm-workshop-fd_single_2020-02-14_13.41.25.csv", false, "afm-workshop-csv", 1, "", 20.0,
     1e-08},
    {"fmt-hdf5-fd_version_0.13.3.h5", false, "hdf5", 1, "", 0, 0},
    {"fmt-igor-fd_SiN_FD_plot.ibw", false, "igor-ibw", 1, "", 0, 0},
    {"fmt-jpk-cc_pr14-polymergel-2021.06.30.jpk-force", false, "jpk-force", 0, "creep-compliance",
     0, 0},
    {"fmt-jpk-cc_pr14-brain-2021.06.30.jpk-force", true, "jpk-force", 0, "creep-compliance", 0, 0},
    {"fmt-jpk-sr_cell1-0008.jpk-force", true, "jpk-force", 0, "stress-relaxation", 0, 0},
    {"fmt-jpk-cl_calibration_force-save-2015.02.04-11.25.21.294.jpk-force", false, "jpk-force", 1,
     "", 0, 0},
    {"fmt-jpk-fd_2020.02.07-16.29.05.036.jpk-qi-data", false, "jpk-qi", 4, "", 0, 0},
    {"fmt-jpk-fd_map2x2_extracted.jpk-force-map", false, "jpk-force-map", 4, "", 0, 0},
    {"fmt-jpk-fd_spot3-0192.jpk-force", false, "jpk-force", 1, "", 0, 0},
    {"fmt-ntmdt-txt-fd_2015_01_17_gel4-0,1_mQ_adh_6B_Curve_DFL_Height_51.txt", false, "ntmdt-txt",
     1, "", 0.055, 61.0},
    {"fmt-tab-fd_version_0.13.3.tab", false, "tab", 1, "", 0, 0},
    {"fmt-chiaro-txt_AEBP1_Indentation_002.txt", true, "chiaro-txt", 1, "", 0, 0},
    {"fmt-nanoscope-fd_20200904_Egel4-Z1.0_00025.spm", true, "nanoscope", 1, "", 0, 0},
    {"fmt-nanoscope-fv_20200903_Egel2.0_00023.spm", true, "nanoscope", 256, "", 0, 0},
};

std::string PathOf(const SampleFile& f) {
    return (f.IsPending ? Pending : Samples) + "/" + f.Name;
}

// A value in the table: a double (compared bit for bit), an integer, a text, or nothing.
struct Nothing {
    bool operator==(const Nothing&) const = default;
};
using Value = std::variant<Nothing, double, std::int64_t, std::string>;
Value D(double v) {
    return v;
}
Value I(std::int64_t v) {
    return v;
}
Value S(std::string v) {
    return v;
}
const Value None = Nothing{};

std::string Show(const Value& v) {
    std::ostringstream out;
    out.precision(17);
    if (std::holds_alternative<Nothing>(v)) out << "nothing";
    if (const double* d = std::get_if<double>(&v)) out << *d << " (double)";
    if (const std::int64_t* i = std::get_if<std::int64_t>(&v)) out << *i << " (integer)";
    if (const std::string* s = std::get_if<std::string>(&v)) out << '"' << *s << '"';
    return out.str();
}

bool Same(const Value& a, const Value& b) {
    if (a.index() != b.index()) return false;
    if (const double* d = std::get_if<double>(&a))
        return std::bit_cast<std::uint64_t>(*d) ==
               std::bit_cast<std::uint64_t>(std::get<double>(b));
    return a == b;
}

// One fact: of curve Curve of the sample (every curve when Curve is Every), the key gives the
// value.
constexpr int Every = -1;
struct Fact {
    std::string File;
    int Curve;
    std::string Key;
    Value Expected;
};

// The facts of the samples, as their own tools and the samples' README give them. Keys:
//   points, <column> points          the length of the deflection or of that column
//   <column>[i], <column>[last]      a value of a column: deflection, height (measured),
//                                    height (piezo), time, segment
//   force[i], force[last]            the force in newtons: the column itself in newtons, else
//                                    signal x (given sensitivity x given spring constant)
//   si force[i], si force[last]      the force as the analysis forms it from the file's own
//                                    calibration
//   approach points, retract points  the rows of segment 0 and of segment 1
//   lowest height at                 the row of the lowest measured height
//   unit, single precision force, format, file, index
//   spring constant, sensitivity, position x, position y, grid index x, grid index y,
//   grid shape x, grid shape y, grid size x, grid size y, modality
//   meta <key>                       the metadata under that key; meta keys: all keys in order
//   valid points, approach trace points, physical deflection   of the analysis record
const std::string WsNew = "fmt-afm-workshop-fd_single_2020-02-14_13.41.25.csv";
const std::string WsOld = "fmt-afm-workshop-fd_single_2018-08-01_13.06.09.csv";
const std::string WsMap = "fmt-afm-workshop-fd_mapping_16_2018-08-01_13.07.zip";
const std::string NtMdt = "fmt-ntmdt-txt-fd_2015_01_17_gel4-0,1_mQ_adh_6B_Curve_DFL_Height_51.txt";
const std::string Igor = "fmt-igor-fd_SiN_FD_plot.ibw";
const std::string Hdf5 = "fmt-hdf5-fd_version_0.13.3.h5";
const std::string Tab = "fmt-tab-fd_version_0.13.3.tab";
const std::string JpkCl = "fmt-jpk-cl_calibration_force-save-2015.02.04-11.25.21.294.jpk-force";
const std::string JpkQi = "fmt-jpk-fd_2020.02.07-16.29.05.036.jpk-qi-data";
const std::string JpkMap = "fmt-jpk-fd_map2x2_extracted.jpk-force-map";
const std::string JpkSpot = "fmt-jpk-fd_spot3-0192.jpk-force";
const std::string Chiaro = "fmt-chiaro-txt_AEBP1_Indentation_002.txt";
const std::string BrukerRamp = "fmt-nanoscope-fd_20200904_Egel4-Z1.0_00025.spm";
const std::string BrukerVolume = "fmt-nanoscope-fv_20200903_Egel2.0_00023.spm";

const std::vector<Fact> Facts = {
    // AFM Workshop, a single curve in newtons.
    {WsNew, 0, "points", I(2030)},
    {WsNew, 0, "height (measured) points", I(2030)},
    {WsNew, 0, "segment points", I(2030)},
    {WsNew, 0, "height (piezo) points", I(0)},
    {WsNew, 0, "time points", I(0)},
    {WsNew, 0, "unit", S("newton")},
    {WsNew, 0, "force[0]", D(1.2764373000000002e-06)},
    {WsNew, 0, "force[last]", D(1.2821253000000001e-06)},
    {WsNew, 0, "height (measured)[0]", D(-1.5072457100000001e-05)},
    {WsNew, 0, "height (measured)[last]", D(-1.5072457100000001e-05)},
    {WsNew, 0, "segment[0]", I(0)},
    {WsNew, 0, "segment[1014]", I(0)},
    {WsNew, 0, "segment[1015]", I(1)},
    {WsNew, 0, "segment[last]", I(1)},
    {WsNew, 0, "spring constant", None},
    {WsNew, 0, "sensitivity", None},
    {WsNew, 0, "position x", D(2.4999999999999998e-05)},
    {WsNew, 0, "position y", D(3.9999999999999996e-05)},
    {WsNew, 0, "meta enum", I(1)},
    {WsNew, 0, "meta date", S("2020-02-14")},
    {WsNew, 0, "meta time", S("13:41:26")},
    {WsNew, 0, "meta imaging mode", S("force-distance")},
    {WsNew, 0, "modality", S("force-distance")},
    // AFM Workshop, a single curve in volts.
    {WsOld, 0, "points", I(1140)},
    {WsOld, 0, "height (measured) points", I(1140)},
    {WsOld, 0, "segment points", I(1140)},
    {WsOld, 0, "height (piezo) points", I(0)},
    {WsOld, 0, "time points", I(0)},
    {WsOld, 0, "unit", S("volt")},
    {WsOld, 0, "force[0]", D(1.3722000000000001e-07)},
    {WsOld, 0, "force[last]", D(1.3720000000000001e-07)},
    {WsOld, 0, "height (measured)[0]", D(-1.3843580000000001e-05)},
    {WsOld, 0, "height (measured)[last]", D(-1.3843580000000001e-05)},
    {WsOld, 0, "segment[0]", I(0)},
    {WsOld, 0, "segment[569]", I(0)},
    {WsOld, 0, "segment[570]", I(1)},
    {WsOld, 0, "segment[last]", I(1)},
    {WsOld, 0, "spring constant", None},
    {WsOld, 0, "sensitivity", None},
    {WsOld, 0, "position x", D(2.4999999999999998e-05)},
    {WsOld, 0, "position y", D(2.4999999999999998e-05)},
    {WsOld, 0, "meta enum", I(1)},
    {WsOld, 0, "meta date", S("2018-08-01")},
    {WsOld, 0, "meta time", S("13:06:09")},
    {WsOld, 0, "meta imaging mode", S("force-distance")},
    {WsOld, 0, "modality", S("force-distance")},
    // AFM Workshop, a map of 4 x 4 curves.
    {WsMap, Every, "points", I(782)},
    {WsMap, Every, "unit", S("volt")},
    {WsMap, Every, "force[0]", D(1.3750000000000001e-07)},
    {WsMap, Every, "force[781]", D(1.3742e-07)},
    {WsMap, Every, "height (measured)[last]", D(-1.37779288e-05)},
    {WsMap, Every, "segment[390]", I(0)},
    {WsMap, Every, "segment[391]", I(1)},
    {WsMap, Every, "grid shape x", I(4)},
    {WsMap, Every, "grid shape y", I(4)},
    {WsMap, 0, "height (measured)[0]", D(-1.3761928800000001e-05)},
    {WsMap, 1, "height (measured)[0]", D(-1.3762928800000001e-05)},
    {WsMap, 2, "height (measured)[0]", D(-1.37639288e-05)},
    {WsMap, 3, "height (measured)[0]", D(-1.37649288e-05)},
    {WsMap, 4, "height (measured)[0]", D(-1.3765928800000001e-05)},
    {WsMap, 5, "height (measured)[0]", D(-1.37669288e-05)},
    {WsMap, 6, "height (measured)[0]", D(-1.37679288e-05)},
    {WsMap, 7, "height (measured)[0]", D(-1.3768928800000001e-05)},
    {WsMap, 8, "height (measured)[0]", D(-1.3769928800000001e-05)},
    {WsMap, 9, "height (measured)[0]", D(-1.37709288e-05)},
    {WsMap, 10, "height (measured)[0]", D(-1.3771928800000001e-05)},
    {WsMap, 11, "height (measured)[0]", D(-1.3772928800000001e-05)},
    {WsMap, 12, "height (measured)[0]", D(-1.37739288e-05)},
    {WsMap, 13, "height (measured)[0]", D(-1.37749288e-05)},
    {WsMap, 14, "height (measured)[0]", D(-1.3775928800000001e-05)},
    {WsMap, 15, "height (measured)[0]", D(-1.3776928800000001e-05)},
    {WsMap, 0, "meta enum", I(1)},
    {WsMap, 1, "meta enum", I(2)},
    {WsMap, 2, "meta enum", I(3)},
    {WsMap, 3, "meta enum", I(4)},
    {WsMap, 4, "meta enum", I(5)},
    {WsMap, 5, "meta enum", I(6)},
    {WsMap, 6, "meta enum", I(7)},
    {WsMap, 7, "meta enum", I(8)},
    {WsMap, 8, "meta enum", I(9)},
    {WsMap, 9, "meta enum", I(10)},
    {WsMap, 10, "meta enum", I(11)},
    {WsMap, 11, "meta enum", I(12)},
    {WsMap, 12, "meta enum", I(13)},
    {WsMap, 13, "meta enum", I(14)},
    {WsMap, 14, "meta enum", I(15)},
    {WsMap, 15, "meta enum", I(16)},
    {WsMap, 0, "grid index x", I(0)},
    {WsMap, 0, "grid index y", I(0)},
    {WsMap, 0, "position x", D(9.9999999999999995e-07)},
    {WsMap, 0, "position y", D(1.9999999999999999e-06)},
    {WsMap, 0, "meta date", S("2018-08-01")},
    {WsMap, 0, "meta time", S("13:07:00")},
    {WsMap, 1, "grid index x", I(1)},
    {WsMap, 1, "grid index y", I(0)},
    {WsMap, 1, "position x", D(7.3333333333333323e-06)},
    {WsMap, 1, "position y", D(1.9999999999999999e-06)},
    {WsMap, 1, "meta date", S("2018-08-01")},
    {WsMap, 1, "meta time", S("13:07:01")},
    {WsMap, 15, "grid index x", I(3)},
    {WsMap, 15, "grid index y", I(3)},
    {WsMap, 15, "position x", D(1.9999999999999998e-05)},
    {WsMap, 15, "position y", D(2.0999999999999999e-05)},
    {WsMap, 15, "meta date", S("2018-08-01")},
    {WsMap, 15, "meta time", S("13:07:15")},
    // The image size the peer gives: one pixel more than the outer centres' distance.
    {WsMap, 1, "grid size x", D(2.533333333333333e-05)},
    {WsMap, 1, "grid size y", D(2.533333333333333e-05)},
    // NT-MDT text: volts, with the README's calibration (61, 0.055).
    {NtMdt, 0, "points", I(1644)},
    {NtMdt, 0, "height (measured) points", I(1644)},
    {NtMdt, 0, "approach points", I(822)},
    {NtMdt, 0, "segment[821]", I(0)},
    {NtMdt, 0, "segment[822]", I(1)},
    {NtMdt, 0, "unit", S("volt")},
    {NtMdt, 0, "spring constant", None},
    {NtMdt, 0, "sensitivity", None},
    {NtMdt, 0, "force[0]", D(-3.7015715000000001e-09)},
    {NtMdt, 0, "force[1643]", D(-3.6656730000000004e-09)},
    {NtMdt, 0, "height (measured)[0]", D(-5.9999999999999997e-13)},
    {NtMdt, 0, "height (measured)[last]", D(-5.9999999999999997e-13)},
    {NtMdt, 0, "height (piezo) points", I(0)},
    {NtMdt, 0, "meta keys", S("enum;imaging mode")},
    {NtMdt, 0, "meta enum", I(0)},
    {NtMdt, 0, "meta imaging mode", S("force-distance")},
    // Igor binary wave: the deflection in metres, the force in single precision.
    {Igor, 0, "points", I(2016)},
    {Igor, 0, "unit", S("metre")},
    {Igor, 0, "single precision force", I(1)},
    {Igor, 0, "si force[0]", D(-3.8749501385382246e-09)},
    {Igor, 0, "si force[last]", D(-3.870568310304634e-09)},
    {Igor, 0, "height (measured)[0]", D(-1.1956911976085394e-06)},
    {Igor, 0, "height (measured)[last]", D(-1.2203083770145895e-06)},
    {Igor, 0, "height (piezo)[0]", D(-1.1957095011894125e-06)},
    {Igor, 0, "height (piezo)[last]", D(-1.2202882544443128e-06)},
    // The note says "Indexes: 0,1008,2015" and "Direction: NaN,1,-1,": rows 0 to 1008 extend (the
    // Z sensor peaks at row 1008: the height, its negative, is lowest), rows 1009 to 2015
    // retract. The peer tool reads the wave as one approach of 2016 points; quorvex follows the
    // note.
    {Igor, 0, "approach points", I(1009)},
    {Igor, 0, "retract points", I(1007)},
    {Igor, 0, "segment[1008]", I(0)},
    {Igor, 0, "segment[1009]", I(1)},
    {Igor, 0, "lowest height at", I(1008)},
    {Igor, 0, "time points", I(0)},
    {Igor, 0, "spring constant", D(1.1840999999999999)},
    {Igor, 0, "sensitivity", D(4.4990000000000001e-08)},
    {Igor, 0, "meta point count", I(2016)},
    {Igor, 0, "meta enum", I(1)},
    {Igor, 0, "meta rate approach", D(2000)},
    {Igor, 0, "meta rate retract", D(2000)},
    {Igor, 0, "meta speed approach", D(1.1981000000000001e-07)},
    {Igor, 0, "meta speed retract", D(4.9999999999999998e-07)},
    {Igor, 0, "meta duration", D(13.52)},
    {Igor, 0, "meta setpoint", D(1e-08)},
    {Igor, 0, "meta instrument", S("MFP3D")},
    {Igor, 0, "meta software", S("Asylum Research")},
    {Igor, 0, "meta software version", S("16.11.212")},
    {Igor, 0, "meta date", S("2020-02-05")},
    {Igor, 0, "meta time", S("10:47:31")},
    {Igor, 0, "meta imaging mode", S("force-distance")},
    {Igor, 0, "meta feedback mode", S("contact")},
    // HDF5, the peer tool's own file.
    {Hdf5, 0, "points", I(7796)},
    {Hdf5, 0, "unit", S("newton")},
    {Hdf5, 0, "deflection[0]", D(-7.3622328756678096e-10)},
    {Hdf5, 0, "deflection[last]", D(-7.8381362096597852e-10)},
    {Hdf5, 0, "height (measured)[0]", D(6.6379894403380618e-05)},
    {Hdf5, 0, "height (measured)[last]", D(6.9306488093184431e-05)},
    {Hdf5, 0, "height (piezo)[0]", D(4.8831676742721277e-05)},
    {Hdf5, 0, "height (piezo)[last]", D(5.1569774451565418e-05)},
    {Hdf5, 0, "time[0]", D(0)},
    {Hdf5, 0, "time[last]", D(3.8975)},
    {Hdf5, 0, "approach points", I(5396)},
    {Hdf5, 0, "segment[0]", I(0)},
    {Hdf5, 0, "segment[last]", I(1)},
    {Hdf5, 0, "spring constant", D(0.022300658318274529)},
    {Hdf5, 0, "sensitivity", D(9.120708714532604e-08)},
    {Hdf5, 0, "position x", D(-0.0021390848214285713)},
    {Hdf5, 0, "position y", D(-0.0025654854910714289)},
    {Hdf5, 0, "meta point count", I(7796)},
    {Hdf5, 0, "meta enum", I(0)},
    {Hdf5, 0, "meta rate approach", D(2000)},
    {Hdf5, 0, "meta rate retract", D(2000)},
    {Hdf5, 0, "meta speed approach", D(1.111934766493699e-05)},
    {Hdf5, 0, "meta speed retract", D(2.4999999999999998e-05)},
    {Hdf5, 0, "meta duration", D(3.8979999999999997)},
    {Hdf5, 0, "meta setpoint", D(6.0000000000000008e-09)},
    {Hdf5, 0, "meta instrument", S("JPK00758-CellHesion-200")},
    {Hdf5, 0, "meta software", S("JPK")},
    {Hdf5, 0, "meta software version", S("5.0.76")},
    {Hdf5, 0, "meta imaging mode", S("force-distance")},
    {Hdf5, 0, "meta feedback mode", S("contact")},
    {Hdf5, 0, "modality", S("force-distance")},
    // The peer tool's .tab file. The header line of this version also holds the first row: it
    // is read, not lost, so the values the samples' README lists (which leave that row out)
    // start at row 1.
    {Tab, 0, "points", I(4029)},
    {Tab, 0, "deflection[0]", D(-6.7744671e-10)},
    {Tab, 0, "time[0]", D(1.1245)},
    {Tab, 0, "deflection[1]", D(-6.8435896999999996e-10)},
    {Tab, 0, "deflection[last]", D(-8.1882554000000004e-10)},
    {Tab, 0, "height (measured)[1]", D(5.5194395000000001e-05)},
    {Tab, 0, "height (measured)[last]", D(5.0309768999999999e-05)},
    {Tab, 0, "height (piezo)[1]", D(3.7871431999999999e-05)},
    {Tab, 0, "height (piezo)[last]", D(3.6370998000000002e-05)},
    {Tab, 0, "segment[1]", I(0)},
    {Tab, 0, "segment[last]", I(1)},
    {Tab, 0, "spring constant", D(0.022300658318274529)},
    {Tab, 0, "sensitivity", D(9.120708714532604e-08)},
    {Tab, 0, "position x", D(-0.0021390848214285713)},
    {Tab, 0, "valid points", I(882)},           // the retract segment
    {Tab, 0, "approach trace points", I(3147)}, // the README's 3146 and the first row
    {Tab, 0, "physical deflection", I(1)},
    // The JPK archives and the Chiaro export: their counts as the samples' README lists them
    // (their columns' ends and metadata against the README: jpk_test.cpp, chiaro_test.cpp).
    {JpkCl, 0, "points", I(4096)},
    {JpkCl, 0, "approach points", I(2048)},
    {JpkCl, 0, "unit", S("volt")},
    {JpkQi, Every, "unit", S("newton")},
    {JpkQi, Every, "grid index y", I(0)},
    {JpkQi, Every, "grid shape x", I(128)},
    {JpkQi, 0, "points", I(600)},
    {JpkQi, 0, "approach points", I(300)},
    {JpkQi, 0, "grid index x", I(0)},
    {JpkQi, 1, "points", I(600)},
    {JpkQi, 1, "grid index x", I(1)},
    {JpkQi, 2, "points", I(597)},
    {JpkQi, 2, "approach points", I(297)},
    {JpkQi, 2, "grid index x", I(2)},
    {JpkQi, 3, "points", I(600)},
    {JpkQi, 3, "grid index x", I(3)},
    {JpkMap, Every, "unit", S("newton")},
    {JpkMap, Every, "grid shape x", I(10)},
    {JpkMap, Every, "grid shape y", I(10)},
    {JpkMap, 0, "points", I(24060)},
    {JpkMap, 0, "approach points", I(12030)},
    {JpkMap, 0, "grid index x", I(0)},
    {JpkMap, 0, "grid index y", I(0)},
    {JpkMap, 1, "points", I(24060)},
    {JpkMap, 1, "grid index x", I(9)},
    {JpkMap, 1, "grid index y", I(0)},
    {JpkMap, 2, "points", I(3226)},
    {JpkMap, 2, "approach points", I(1627)},
    {JpkMap, 2, "grid index x", I(9)},
    {JpkMap, 2, "grid index y", I(9)},
    {JpkMap, 3, "points", I(8210)},
    {JpkMap, 3, "approach points", I(4141)},
    {JpkMap, 3, "grid index x", I(0)},
    {JpkMap, 3, "grid index y", I(9)},
    {JpkSpot, 0, "points", I(4000)},
    {JpkSpot, 0, "approach points", I(2000)},
    {JpkSpot, 0, "unit", S("newton")},
    // Bruker Nanoscope: the ramp's first stored point (the turning point) is raw 4264 x 0.000375
    // V/LSB at height 0, the ramp 227.2211 V x 13.203 nm/V over 1024 points; the approach is
    // stored backwards in time. The volume's 4-byte values hold 16-bit values shifted up a
    // byte: 832768 / 256 x 0.000375 V.
    {BrukerRamp, 0, "points", I(2048)},
    {BrukerRamp, 0, "approach points", I(1024)},
    {BrukerRamp, 0, "retract points", I(1024)},
    {BrukerRamp, 0, "unit", S("volt")},
    {BrukerRamp, 0, "deflection[0]", D(1.599)},
    {BrukerRamp, 0, "height (piezo)[0]", D(0)},
    {BrukerRamp, 0, "height (piezo)[1]", D(2.9296876790039067e-09)},
    {BrukerRamp, 0, "time[1023]", D(0)},
    {BrukerRamp, 0, "spring constant", D(0.1332)},
    {BrukerRamp, 0, "sensitivity", D(2.7390000000000002e-08)},
    {BrukerRamp, 0, "meta z range", D(3.0000001833000004e-06)},
    {BrukerRamp, 0, "meta date", S("2020-09-04")},
    {BrukerRamp, 0, "meta time", S("10:05:18")},
    {BrukerRamp, 0, "grid index x", None},
    {BrukerVolume, Every, "points", I(2048)},
    {BrukerVolume, Every, "unit", S("volt")},
    {BrukerVolume, Every, "grid shape x", I(16)},
    {BrukerVolume, Every, "grid shape y", I(16)},
    {BrukerVolume, Every, "grid size x", D(2e-06)},
    {BrukerVolume, Every, "grid size y", D(2e-06)},
    {BrukerVolume, 0, "deflection[0]", D(1.219875)},
    {BrukerVolume, 0, "grid index x", I(0)},
    {BrukerVolume, 0, "grid index y", I(0)},
    {BrukerVolume, 17, "grid index x", I(1)},
    {BrukerVolume, 17, "grid index y", I(1)},
    {BrukerVolume, 255, "grid index x", I(15)},
    {BrukerVolume, 255, "grid index y", I(15)},
    {BrukerVolume, 255, "meta enum", I(255)},
    {Chiaro, 0, "points", I(13827)},
    {Chiaro, 0, "approach points", I(12664)},
    {Chiaro, 0, "unit", S("newton")},
};

std::optional<double> At(const std::vector<double>& column, const std::string& index) {
    if (column.empty()) return {};
    const std::size_t i = index == "last" ? column.size() - 1 : std::stoul(index);
    if (i >= column.size()) return {};
    return column[i];
}

Value Of(const std::optional<double>& v) {
    return v ? Value(*v) : None;
}
Value Of(const std::optional<std::int64_t>& v) {
    return v ? Value(*v) : None;
}

const char* UnitName(DeflectionUnit unit) {
    switch (unit) {
    case DeflectionUnit::Newton:
        return "newton";
    case DeflectionUnit::Metre:
        return "metre";
    case DeflectionUnit::Volt:
        return "volt";
    case DeflectionUnit::FileUnit:
        return "file unit";
    }
    return "?";
}

// The value of a key for a curve as its reader gave it (c) and as the analysis maps it (a).
Value Evaluate(const SampleFile& file, const SourceCurve& c, const ForceCurve& a,
               const std::string& key) {
    std::vector<double> segment(c.Segment.begin(), c.Segment.end());
    const std::map<std::string, const std::vector<double>*> columns = {
        {"deflection", &c.Deflection},
        {"height (measured)", &c.HeightMeasured},
        {"height (piezo)", &c.HeightPiezo},
        {"time", &c.Time},
        {"segment", &segment}};
    if (const std::size_t open = key.find('['); open != std::string::npos && key.back() == ']') {
        const std::string name = key.substr(0, open);
        const std::string index = key.substr(open + 1, key.size() - open - 2);
        const std::optional<double> d = At(c.Deflection, index);
        if (name == "force") {
            if (!d) return None;
            if (c.Unit == DeflectionUnit::Newton) return *d;
            return (*d * (file.GivenSensitivity * file.GivenSpring)) * c.DeflectionScale;
        }
        if (name == "si force") return d ? Value(SiForce(c, c.Meta, *d)) : None;
        const auto column = columns.find(name);
        if (column == columns.end()) return S("<no such column>");
        const std::optional<double> v = At(*column->second, index);
        if (name == "segment") return v ? Value(static_cast<std::int64_t>(*v)) : None;
        return Of(v);
    }
    if (key == "points") return I(static_cast<std::int64_t>(c.Deflection.size()));
    if (key.ends_with(" points")) {
        const auto column = columns.find(key.substr(0, key.size() - 7));
        if (column != columns.end()) return I(static_cast<std::int64_t>(column->second->size()));
    }
    if (key == "approach points" || key == "retract points") {
        const std::uint8_t s = key == "approach points" ? 0 : 1;
        return I(std::count(c.Segment.begin(), c.Segment.end(), s));
    }
    if (key == "lowest height at")
        return I(std::min_element(c.HeightMeasured.begin(), c.HeightMeasured.end()) -
                 c.HeightMeasured.begin());
    if (key == "unit") return S(UnitName(c.Unit));
    if (key == "single precision force") return I(c.SinglePrecisionForce ? 1 : 0);
    if (key == "format") return S(c.FormatKey);
    if (key == "file") return S(c.File);
    if (key == "index") return I(static_cast<std::int64_t>(c.Index));
    const CurveMetadata& m = c.Meta;
    if (key == "spring constant") return Of(m.SpringConstant);
    if (key == "sensitivity") return Of(m.Sensitivity);
    if (key == "position x") return Of(m.PositionX);
    if (key == "position y") return Of(m.PositionY);
    if (key == "grid index x") return Of(m.GridIndexX);
    if (key == "grid index y") return Of(m.GridIndexY);
    if (key == "grid shape x") return Of(m.GridShapeX);
    if (key == "grid shape y") return Of(m.GridShapeY);
    if (key == "grid size x") return Of(m.GridSizeX);
    if (key == "grid size y") return Of(m.GridSizeY);
    if (key == "modality") return S(m.Modality);
    if (key == "meta keys") {
        std::string keys;
        for (const auto& [k, v] : m.Other) keys += (keys.empty() ? "" : ";") + k;
        return S(keys);
    }
    if (key.starts_with("meta ")) {
        const MetaValue* v = formatstest::Find(m, key.substr(5));
        if (!v) return None;
        return std::visit([](const auto& x) { return Value(x); }, *v);
    }
    if (key == "valid points") return I(ValidPoints(a));
    if (key == "approach trace points") return I(ApproachPoints(a));
    if (key == "physical deflection") return I(a.Origin.Calibration.PhysicalDeflection ? 1 : 0);
    return S("<no such key>");
}

bool HaveSamples() {
    return std::filesystem::is_directory(Samples) && std::filesystem::is_directory(Pending);
}

// The battery and the facts, for one sample.
void CheckSample(const SampleFile& file) {
    SCOPED_TRACE(file.Name);
    const std::string path = PathOf(file);
    const formatstest::SourceRead read = formatstest::ReadDetected(path);
    if (file.Curves == 0) {
        const std::string why = formatstest::OpenRefusal(path);
        EXPECT_NE(why.find(file.Name), std::string::npos) << why;
        EXPECT_NE(why.find(file.Refusal), std::string::npos) << why;
        return;
    }
    ASSERT_NE(read.Source, nullptr) << read.OpenReason;
    EXPECT_TRUE(read.Refusals.empty()) << read.Refusals.front();
    ASSERT_EQ(read.Curves.size(), file.Curves);

    // The programs' way in: detected the same, every curve mapped into the analysis record.
    CurveFile curves;
    std::string reason;
    ASSERT_EQ(curves.Open(path, reason), OpenStatus::Opened) << reason;
    ASSERT_NE(curves.Format(), nullptr);
    EXPECT_EQ(curves.Format()->Key, file.Format);
    std::vector<ForceCurve> analysed;
    for (std::size_t k = 0; k < file.Curves; ++k) {
        ForceCurve curve;
        ASSERT_EQ(curves.Next(curve, reason), SourceStep::Curve) << reason;
        analysed.push_back(std::move(curve));
    }
    ForceCurve past;
    EXPECT_EQ(curves.Next(past, reason), SourceStep::End);

    for (std::size_t k = 0; k < read.Curves.size(); ++k) {
        SCOPED_TRACE("curve " + std::to_string(k));
        const SourceCurve& c = read.Curves[k];
        EXPECT_EQ(c.Index, k);
        EXPECT_EQ(c.File, path);
        EXPECT_EQ(c.FormatKey, file.Format);
        ASSERT_FALSE(c.Deflection.empty());
        EXPECT_EQ(c.Segment.size(), c.Deflection.size());
        for (const std::vector<double>* column : {&c.HeightMeasured, &c.HeightPiezo, &c.Time})
            EXPECT_TRUE(column->empty() || column->size() == c.Deflection.size());
        EXPECT_TRUE(std::all_of(c.Deflection.begin(), c.Deflection.end(),
                                [](double v) { return std::isfinite(v); }));
        EXPECT_TRUE(std::is_sorted(c.Segment.begin(), c.Segment.end())) << "approach first";
        EXPECT_EQ(c.Segment.back(), 1) << "a retract segment";
        EXPECT_EQ(analysed[k].Origin.Index, k);
    }

    for (const Fact& fact : Facts) {
        if (fact.File != file.Name) continue;
        for (std::size_t k = 0; k < read.Curves.size(); ++k) {
            if (fact.Curve != Every && static_cast<std::size_t>(fact.Curve) != k) continue;
            const Value got = Evaluate(file, read.Curves[k], analysed[k], fact.Key);
            EXPECT_TRUE(Same(got, fact.Expected)) << "curve " << k << ", " << fact.Key << ": "
                                                  << Show(got) << ", not " << Show(fact.Expected);
        }
    }
}

} // namespace

TEST(Samples, EveryFileInTheFoldersHasItsRowAndEveryRowItsFile) {
    if (!HaveSamples()) GTEST_SKIP() << "no sample folders " << Samples << ", " << Pending;
    std::vector<std::string> onDisk, listed;
    for (const std::string& folder : {Samples, Pending})
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            if (entry.path().filename().string().starts_with("fmt-"))
                onDisk.push_back(entry.path().filename().string());
    for (const SampleFile& f : Files) {
        listed.push_back(f.Name);
        EXPECT_TRUE(std::filesystem::exists(PathOf(f))) << PathOf(f);
    }
    std::sort(onDisk.begin(), onDisk.end());
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(onDisk, listed);
    // Every fact names a file of the table and a curve it has.
    for (const Fact& fact : Facts) {
        const auto f = std::find_if(Files.begin(), Files.end(),
                                    [&](const SampleFile& s) { return s.Name == fact.File; });
        ASSERT_NE(f, Files.end()) << fact.File;
        EXPECT_LT(fact.Curve, static_cast<int>(f->Curves)) << fact.File << " " << fact.Key;
    }
}

TEST(Samples, EverySamplePassesTheBatteryAndHoldsItsListedValues) {
    if (!HaveSamples()) GTEST_SKIP() << "no sample folders " << Samples << ", " << Pending;
    for (const SampleFile& file : Files) CheckSample(file);
}
