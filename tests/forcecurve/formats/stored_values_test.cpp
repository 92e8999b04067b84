// What a reader stores after its own arithmetic is finite, or the curve is refused with the
// reason: a value the file holds as finite can overflow once converted (a single-precision
// deflection times the spring constant, a signal times a calibration formed from a tiny gain).
#include "formats/CurveFile.h"
#include "formats/StoredValues.h"

#include "RunProgram.h"
#include "SourceReading.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>

using namespace quorvex;
using testsupport::ReadWholeFile;
using testsupport::TempDir;
using testsupport::WriteWholeFile;

namespace {

const std::string Samples = QUORVEX_SAMPLES_DIR;
constexpr double Inf = std::numeric_limits<double>::infinity();
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// The public Igor sample with one byte of a deflection value changed: 0xB1 -> 0x7F makes the
// single-precision value 3.04e38, finite, and its force (times 1.1841 N/m) beyond the range.
std::string IgorOverflowing() {
    std::string bytes = ReadWholeFile(Samples + "/fmt-igor-fd_SiN_FD_plot.ibw");
    if (bytes.size() > 14355 && static_cast<unsigned char>(bytes[14355]) == 0xB1)
        bytes[14355] = 0x7F;
    return bytes;
}

// An AFM Workshop curve whose light lever gain is so small that the calibration of its signal
// (sensitivity x spring constant) is no longer finite.
std::string AfmWorkshopOverflowing() {
    return "Force-Distance Curve\nSoftware Version:\t4.0.0.62\n\nDate:\t15 January 2021\n"
           "Time:\t13:11:45\nMode:\tSingle\nPoint:\t1\nX, um:\t25.000000\nY, um:\t25.000000\n"
           "Light Lever Gain, mV/nm:\t1e-300\nForce Constant, nN/nm:\t1e100\n"
           "Z Rate, nm/s:\t500.000000\n\n"
           "Extend Z-Sense(nm),Extend T-B(V),Retract Z-Sense(nm),Retract T-B(V)\n"
           "1,0.5,3,0.25\n2,0.5,2,0.25\n";
}

} // namespace

TEST(StoredValues, AnOverflowAfterConversionRefusesTheCurve) {
    if (!std::filesystem::exists(Samples + "/fmt-igor-fd_SiN_FD_plot.ibw"))
        GTEST_SKIP() << "the sample folder " << Samples << " is missing";
    const struct {
        const char* Name;
        std::string Bytes;
        const char* Reason; // a part of the reason
    } cases[] = {
        {"overflow.ibw", IgorOverflowing(), "point 1476 of column Defl times the spring constant"},
        {"overflow.csv", AfmWorkshopOverflowing(), "of the deflection column is not a finite"},
    };
    TempDir dir;
    for (const auto& k : cases) {
        const std::string path = dir.File(k.Name);
        WriteWholeFile(path, k.Bytes);
        // The reader itself refuses it ...
        const formatstest::SourceRead r = formatstest::ReadDetected(path);
        ASSERT_TRUE(r.Source) << k.Name << ": " << r.OpenReason;
        EXPECT_TRUE(r.Curves.empty()) << k.Name;
        ASSERT_EQ(r.Refusals.size(), 1u) << k.Name;
        EXPECT_NE(r.Refusals[0].find(k.Reason), std::string::npos) << r.Refusals[0];
        // ... and so does the file as the analysis opens it.
        CurveFile file;
        std::string reason;
        ASSERT_EQ(file.Open(path, reason), OpenStatus::Opened) << reason;
        ForceCurve curve;
        EXPECT_EQ(file.Next(curve, reason), SourceStep::Refused) << k.Name;
        EXPECT_NE(reason.find("not a finite number"), std::string::npos) << reason;
    }
}

TEST(StoredValues, TheLastCheckNamesTheFirstValueThatIsNotFinite) {
    SourceCurve good;
    good.Deflection = {1, 2};
    good.HeightPiezo = {1, 2};
    good.Time = {0, 1};
    good.Meta.SpringConstant = 0.1;
    const struct {
        void (*Spoil)(SourceCurve&);
        const char* Reason;
    } cases[] = {
        {[](SourceCurve& c) { c.Deflection[1] = Inf; }, "point 1 of the deflection column"},
        {[](SourceCurve& c) { c.HeightPiezo[0] = NaN; }, "point 0 of the height (piezo) column"},
        {[](SourceCurve& c) {
             c.HeightMeasured = {0, -Inf};
         },
         "point 1 of the height (measured)"},
        {[](SourceCurve& c) { c.Time[1] = Inf; }, "point 1 of the time column"},
        {[](SourceCurve& c) { c.Meta.SpringConstant = Inf; }, "the spring constant"},
        {[](SourceCurve& c) { c.Meta.Sensitivity = NaN; }, "the sensitivity"},
        {[](SourceCurve& c) { c.SetpointVolts = -Inf; }, "the setpoint"},
    };
    std::string reason;
    EXPECT_TRUE(StoredValuesFinite(good, reason)) << reason;
    for (const auto& k : cases) {
        SourceCurve c = good;
        k.Spoil(c);
        reason.clear();
        EXPECT_FALSE(StoredValuesFinite(c, reason)) << k.Reason;
        EXPECT_NE(reason.find(k.Reason), std::string::npos) << reason;
    }
}
