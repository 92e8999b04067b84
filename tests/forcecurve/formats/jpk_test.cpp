// The JPK readers: every public JPK sample read to the values the peer tool's own tests give (to
// the last bit of each double), and bad input made by our own writer: each refused with a reason
// naming the file and curve, the rest of a map still read.
#include "formats/Format.h"
#include "formats/JpkChannels.h"
#include "formats/JpkFormat.h"
#include "formats/JpkProperties.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace {

using quorvex::MetaValue;
using quorvex::SourceCurve;
using quorvex::SourceStep;

struct Calibration {
    double SpringConstant, Sensitivity;
};

struct Ends {
    double First, Last;
};

struct ExpectedCurve {
    std::size_t Index, Points, Approach, Retract;
    Ends Force, HeightMeasured, HeightPiezo, Time;
    std::vector<std::pair<std::string, MetaValue>> Meta; // empty where the list gives none
};

struct ExpectedFile {
    const char* Name;
    std::size_t Curves;
    const char* Modality;
    std::optional<Calibration> Given; // the calibration the list's values were read with
    std::vector<ExpectedCurve> Expected;
};

// The list of the samples' README: what the peer tool reads from each JPK sample.
const std::vector<ExpectedFile>& Samples() {
    static const std::vector<ExpectedFile> table = {
        {"fmt-jpk-fd_spot3-0192.jpk-force",
         1,
         "force-distance",
         std::nullopt,
         {
             {0,
              4000,
              2000,
              2000,
              {-5.145579192349918e-10, -6.0399351632378815e-10},
              {2.2815672438768612e-05, 2.2793994016157793e-05},
              {2.8783223430683289e-05, 3.037259530605334e-05},
              {0.0, 1.9994999999999996},
              {{"spring constant", 0.043493666407368466},
               {"sensitivity", 7.0001436230029822e-08},
               {"point count", std::int64_t{4000}},
               {"enum", std::int64_t{0}},
               {"position x", -1.6666666666666667e-05},
               {"position y", -1.6666666666666667e-05},
               {"rate approach", 2000.0000000000005},
               {"rate retract", 2000.0000000000005},
               {"speed approach", 5.0000000000000004e-06},
               {"speed retract", 5.0000000000000004e-06},
               {"duration", 1.9999999999999996},
               {"setpoint", 3.9999999999999994e-09},
               {"instrument", std::string("A0042-CellHesion")},
               {"software", std::string("JPK")},
               {"software version", std::string("4.0.43")},
               {"date", std::string("2016-03-31")},
               {"time", std::string("17:51:14.543")},
               {"imaging mode", std::string("force-distance")},
               {"feedback mode", std::string("contact")},
               {"curve id", std::string("2016.03.31-13.11.59-00231:0")}}},
         }},
        {"fmt-jpk-fd_2020.02.07-16.29.05.036.jpk-qi-data",
         4,
         "force-distance",
         std::nullopt,
         {
             {0,
              600,
              300,
              300,
              {-1.2690145960905969e-10, -2.6730610057402941e-10},
              {4.7161547836999574e-06, 4.5707609189776846e-06},
              {3.1832270436208754e-06, 3.1831485840075989e-06},
              {0.0, 0.055906666666666667},
              {{"spring constant", 0.03011408349962541},
               {"sensitivity", 2.4459525780419943e-08},
               {"point count", std::int64_t{600}},
               {"enum", std::int64_t{0}},
               {"grid index x", std::int64_t{0}},
               {"grid index y", std::int64_t{0}},
               {"grid shape x", std::int64_t{128}},
               {"grid shape y", std::int64_t{128}},
               {"position x", -4.9609374999999995e-06},
               {"position y", -6.9609374999999989e-06},
               {"rate approach", 10714.285714285712},
               {"rate retract", 10714.285714285712},
               {"speed approach", 5.3571428571428562e-05},
               {"speed retract", 5.3571428571428562e-05},
               {"duration", 0.056000000000000001},
               {"setpoint", 9.9999999999999991e-11},
               {"instrument", std::string("JPK01496-H-18-0132")},
               {"software", std::string("JPK")},
               {"software version", std::string("6.1.157")},
               {"date", std::string("2020-02-07")},
               {"time", std::string("16:29:04.935")},
               {"imaging mode", std::string("force-distance")},
               {"feedback mode", std::string("contact")},
               {"curve id", std::string("2020.02.07-09.25.07-00235:0")}}},
             {1,
              600,
              300,
              300,
              {-1.3549741265691707e-10, -2.3889204865181091e-10},
              {4.6304164263316522e-06, 4.5694972581726948e-06},
              {3.1841650769318369e-06, 3.1841395555336114e-06},
              {0.0, 0.055906666666666667},
              {{"spring constant", 0.03011408349962541},
               {"sensitivity", 2.4459525780419943e-08},
               {"point count", std::int64_t{600}},
               {"enum", std::int64_t{1}},
               {"grid index x", std::int64_t{1}},
               {"grid index y", std::int64_t{0}},
               {"grid shape x", std::int64_t{128}},
               {"grid shape y", std::int64_t{128}},
               {"position x", -4.8828124999999993e-06},
               {"position y", -6.9609374999999989e-06},
               {"rate approach", 10714.285714285712},
               {"rate retract", 10714.285714285712},
               {"speed approach", 5.3571428571428562e-05},
               {"speed retract", 5.3571428571428562e-05},
               {"duration", 0.056000000000000001},
               {"setpoint", 9.9999999999999991e-11},
               {"instrument", std::string("JPK01496-H-18-0132")},
               {"software", std::string("JPK")},
               {"software version", std::string("6.1.157")},
               {"date", std::string("2020-02-07")},
               {"time", std::string("16:29:05.005")},
               {"imaging mode", std::string("force-distance")},
               {"feedback mode", std::string("contact")},
               {"curve id", std::string("2020.02.07-09.25.07-00235:1")}}},
             {2,
              597,
              297,
              300,
              {-1.5048410831393407e-10, -2.4892556089923638e-10},
              {4.628650100582292e-06, 4.583154359406839e-06},
              {3.1851560493660514e-06, 3.1968326371542944e-06},
              {0.0, 0.055626666666666671},
              {}},
             {3,
              600,
              300,
              300,
              {-1.3373089229806925e-10, -2.3876853747363847e-10},
              {4.6347514754896006e-06, 4.5747575061671455e-06},
              {3.1900397211765953e-06, 3.189987391457214e-06},
              {0.0, 0.055906666666666667},
              {{"spring constant", 0.03011408349962541},
               {"sensitivity", 2.4459525780419943e-08},
               {"point count", std::int64_t{600}},
               {"enum", std::int64_t{3}},
               {"grid index x", std::int64_t{3}},
               {"grid index y", std::int64_t{0}},
               {"grid shape x", std::int64_t{128}},
               {"grid shape y", std::int64_t{128}},
               {"position x", -4.7265624999999997e-06},
               {"position y", -6.9609374999999989e-06},
               {"rate approach", 10714.285714285712},
               {"rate retract", 10714.285714285712},
               {"speed approach", 5.3571428571428562e-05},
               {"speed retract", 5.3571428571428562e-05},
               {"duration", 0.056000000000000001},
               {"setpoint", 9.9999999999999991e-11},
               {"instrument", std::string("JPK01496-H-18-0132")},
               {"software", std::string("JPK")},
               {"software version", std::string("6.1.157")},
               {"date", std::string("2020-02-07")},
               {"time", std::string("16:29:05.148")},
               {"imaging mode", std::string("force-distance")},
               {"feedback mode", std::string("contact")},
               {"curve id", std::string("2020.02.07-09.25.07-00235:3")}}},
         }},
        {"fmt-jpk-fd_map2x2_extracted.jpk-force-map",
         4,
         "force-distance",
         std::nullopt,
         {
             {0,
              24060,
              12030,
              12030,
              {-4.7426862623854873e-10, -5.1380635621534742e-10},
              {7.0554296897149161e-05, 7.0515937573680611e-05},
              {5.2339737553001829e-05, 5.8965857145554819e-05},
              {0.0, 11.999501246882794},
              {{"spring constant", 0.015481694150356324},
               {"sensitivity", 6.4257947781562553e-08},
               {"point count", std::int64_t{24060}},
               {"enum", std::int64_t{0}},
               {"grid index x", std::int64_t{0}},
               {"grid index y", std::int64_t{0}},
               {"grid shape x", std::int64_t{10}},
               {"grid shape y", std::int64_t{10}},
               {"position x", 3.1972656250000005e-05},
               {"position y", -0.00075353515625000008},
               {"rate approach", 2005.0},
               {"rate retract", 2005.0},
               {"speed approach", 5.0000000000000004e-06},
               {"speed retract", 5.0000000000000004e-06},
               {"duration", 12.0},
               {"setpoint", 2.0000000000000005e-09},
               {"instrument", std::string("JPK00758-CellHesion-200")},
               {"software", std::string("JPK")},
               {"software version", std::string("4.3.11")},
               {"date", std::string("2013-05-27")},
               {"time", std::string("13:57:03.32")},
               {"imaging mode", std::string("force-distance")},
               {"feedback mode", std::string("contact")},
               {"curve id", std::string("2013.05.27-11.53.34-00048:0")}}},
             {1,
              24060,
              12030,
              12030,
              {-5.07458734675603e-10, -5.2257530174254831e-10},
              {7.7363417812816067e-05, 7.7319084980703717e-05},
              {6.1525469570997013e-05, 6.3614793451807625e-05},
              {0.0, 11.999501246882794},
              {{"spring constant", 0.015481694150356324},
               {"sensitivity", 6.4257947781562553e-08},
               {"point count", std::int64_t{24060}},
               {"enum", std::int64_t{1}},
               {"grid index x", std::int64_t{9}},
               {"grid index y", std::int64_t{0}},
               {"grid shape x", std::int64_t{10}},
               {"grid shape y", std::int64_t{10}},
               {"position x", 0.00057183593750000008},
               {"position y", -0.00075390625000000002},
               {"rate approach", 2005.0},
               {"rate retract", 2005.0},
               {"speed approach", 5.0000000000000004e-06},
               {"speed retract", 5.0000000000000004e-06},
               {"duration", 12.0},
               {"setpoint", 2.0000000000000005e-09},
               {"instrument", std::string("JPK00758-CellHesion-200")},
               {"software", std::string("JPK")},
               {"software version", std::string("4.3.11")},
               {"date", std::string("2013-05-27")},
               {"time", std::string("13:59:39.116")},
               {"imaging mode", std::string("force-distance")},
               {"feedback mode", std::string("contact")},
               {"curve id", std::string("2013.05.27-11.53.34-00048:9")}}},
             {2,
              3226,
              1627,
              1599,
              {-5.8540192943834714e-10, -6.3012562627652872e-10},
              {0.0001001727719556085, 0.00010010565963460028},
              {7.6643453682155054e-05, 7.6643056667826239e-05},
              {0.0, 1.6084788029925186},
              {}},
             {3,
              8210,
              4141,
              4069,
              {-5.8316118108512413e-10, -6.1547506333883611e-10},
              {0.00010023383958278771, 0.0001000589011481662},
              {7.6643453682155054e-05, 7.6643264222377584e-05},
              {0.0, 4.0942643391521205},
              {{"spring constant", 0.015481694150356324},
               {"sensitivity", 6.4257947781562553e-08},
               {"point count", std::int64_t{8210}},
               {"enum", std::int64_t{3}},
               {"grid index x", std::int64_t{0}},
               {"grid index y", std::int64_t{9}},
               {"grid shape x", std::int64_t{10}},
               {"grid shape y", std::int64_t{10}},
               {"position x", 3.1855468750000003e-05},
               {"position y", -0.00021373046875000003},
               {"rate approach", 690.16666666666663},
               {"rate retract", 678.16666666666663},
               {"speed approach", 5.0000000000000004e-06},
               {"speed retract", 5.0000000000000004e-06},
               {"duration", 4.0947630922693268},
               {"setpoint", 2.0000000000000005e-09},
               {"instrument", std::string("JPK00758-CellHesion-200")},
               {"software", std::string("JPK")},
               {"software version", std::string("4.3.11")},
               {"date", std::string("2013-05-27")},
               {"time", std::string("14:16:51.588")},
               {"imaging mode", std::string("force-distance")},
               {"feedback mode", std::string("contact")},
               {"curve id", std::string("2013.05.27-11.53.34-00048:99")}}},
         }},
        {"fmt-jpk-cl_calibration_force-save-2015.02.04-11.25.21.294.jpk-force",
         1,
         "force-distance",
         Calibration{12.0, 5e-08},
         {
             {0,
              4096,
              2048,
              2048,
              {1.365129229994127e-08, 3.5666010825797715e-09},
              {7.3323516056798385e-05, 7.3284191644905415e-05},
              {4.9388633987258337e-05, 5.6042600401221453e-05},
              {0.0, 19.9951171875},
              {{"spring constant", 12.0},
               {"sensitivity", 4.9999999999999998e-08},
               {"point count", std::int64_t{4096}},
               {"enum", std::int64_t{0}},
               {"position x", -0.0},
               {"position y", 5.8593750000000008e-08},
               {"rate approach", 204.80000000000001},
               {"rate retract", 204.80000000000001},
               {"speed approach", 5.0000000000000004e-06},
               {"speed retract", 5.0000000000000004e-06},
               {"duration", 20.0},
               {"setpoint", 1.2000000000000002e-07},
               {"instrument", std::string("JPK00758-CellHesion-200")},
               {"software", std::string("JPK")},
               {"software version", std::string("5.0.41")},
               {"date", std::string("2015-02-04")},
               {"time", std::string("11:25:21.294")},
               {"imaging mode", std::string("force-distance")},
               {"feedback mode", std::string("contact")},
               {"curve id", std::string("2015.02.04-11.19.11-00006:0")}}},
         }},
        {"fmt-jpk-cc_pr14-polymergel-2021.06.30.jpk-force",
         1,
         "creep-compliance",
         std::nullopt,
         {
             {0,
              9000,
              3000,
              3000,
              {4.019943720564683e-10, 3.608721366602655e-10},
              {5.5660535028380004e-05, 5.5369984710660009e-05},
              {3.9410814889569489e-05, 4.5987125988115352e-05},
              {0.0, 8.9990000000000006},
              {{"spring constant", 0.061000000000000006},
               {"sensitivity", 6.0860000000000004e-08},
               {"point count", std::int64_t{9000}},
               {"enum", std::int64_t{0}},
               {"position x", 0.00016666666666666663},
               {"position y", -0.00016666666666666669},
               {"rate approach", 1000.0},
               {"rate retract", 1000.0},
               {"speed approach", 9.9999999999999991e-06},
               {"speed retract", 9.9999999999999991e-06},
               {"duration", 9.0},
               {"setpoint", 1e-08},
               {"instrument", std::string("JPK01466-CellHesion-200")},
               {"software", std::string("JPK")},
               {"software version", std::string("6.1.171")},
               {"date", std::string("2021-06-30")},
               {"time", std::string("13:48:08.425")},
               {"imaging mode", std::string("creep-compliance")},
               {"feedback mode", std::string("contact")},
               {"curve id", std::string("2021.06.30-10.52.13-00060:2")}}},
         }},

    };
    return table;
}

std::string Hex(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.17g", v);
    return buf;
}

// Bit-for-bit equality of two doubles, shown as 17 digits on failure.
#define EXPECT_SAME_DOUBLE(actual, expected)                                                       \
    EXPECT_EQ(std::bit_cast<std::uint64_t>(static_cast<double>(actual)),                           \
              std::bit_cast<std::uint64_t>(static_cast<double>(expected)))                         \
        << #actual << " = " << Hex(actual) << ", expected " << Hex(expected)

struct ReadResult {
    std::unique_ptr<quorvex::CurveSource> Source;
    std::string OpenReason;
    std::vector<SourceCurve> Curves;
    std::vector<std::string> Refusals;
};

ReadResult ReadAll(const std::string& path) {
    ReadResult r;
    const quorvex::FormatEntry* format = quorvex::DetectFormat(path, r.OpenReason);
    if (!format) return r;
    r.Source = format->Open(path, r.OpenReason);
    if (!r.Source) return r;
    for (int guard = 0; guard < 100000; ++guard) {
        SourceCurve curve;
        std::string reason;
        SourceStep step = r.Source->Next(curve, reason);
        if (step == SourceStep::End) break;
        if (step == SourceStep::Curve)
            r.Curves.push_back(std::move(curve));
        else
            r.Refusals.push_back(reason);
    }
    return r;
}

std::string SamplesDir() {
    return QUORVEX_SAMPLES_DIR;
}

bool HaveSamples() {
    return std::filesystem::is_directory(SamplesDir());
}

const MetaValue* FindOther(const SourceCurve& c, const std::string& key) {
    for (const auto& [k, v] : c.Meta.Other)
        if (k == key) return &v;
    return nullptr;
}

void ExpectMeta(const SourceCurve& c, const ExpectedFile& file, const ExpectedCurve& want) {
    std::vector<std::string> otherKeys;
    for (const auto& [key, value] : want.Meta) {
        SCOPED_TRACE("metadata " + key);
        const double* d = std::get_if<double>(&value);
        const std::int64_t* n = std::get_if<std::int64_t>(&value);
        if (key == "spring constant" || key == "sensitivity") {
            const std::optional<double>& got =
                key == "spring constant" ? c.Meta.SpringConstant : c.Meta.Sensitivity;
            if (file.Given) {
                EXPECT_FALSE(got.has_value()) << "the file holds no calibration";
            } else {
                ASSERT_TRUE(got.has_value());
                EXPECT_SAME_DOUBLE(*got, *d);
            }
        } else if (key == "setpoint" && file.Given) {
            EXPECT_EQ(FindOther(c, key), nullptr) << "no setpoint in newtons without calibration";
        } else if (key.rfind("grid ", 0) == 0) {
            const std::optional<std::int64_t>& got = key == "grid index x"   ? c.Meta.GridIndexX
                                                     : key == "grid index y" ? c.Meta.GridIndexY
                                                     : key == "grid shape x" ? c.Meta.GridShapeX
                                                                             : c.Meta.GridShapeY;
            ASSERT_TRUE(got.has_value());
            EXPECT_EQ(*got, *n);
        } else if (key == "position x" || key == "position y") {
            const std::optional<double>& got =
                key == "position x" ? c.Meta.PositionX : c.Meta.PositionY;
            ASSERT_TRUE(got.has_value());
            EXPECT_SAME_DOUBLE(*got, *d);
        } else {
            otherKeys.push_back(key);
            const MetaValue* got = FindOther(c, key);
            ASSERT_NE(got, nullptr);
            ASSERT_EQ(got->index(), value.index());
            if (d)
                EXPECT_SAME_DOUBLE(std::get<double>(*got), *d);
            else
                EXPECT_EQ(*got, value);
        }
    }
    // The other keys in the list's order and no more.
    std::vector<std::string> gotKeys;
    for (const auto& [k, v] : c.Meta.Other) gotKeys.push_back(k);
    EXPECT_EQ(gotKeys, otherKeys);
}

TEST(JpkSamples, EverySampleReadsToTheListedValues) {
    if (!HaveSamples()) GTEST_SKIP() << "no sample folder at " << SamplesDir();
    for (const ExpectedFile& file : Samples()) {
        SCOPED_TRACE(file.Name);
        std::string path = SamplesDir() + "/" + file.Name;
        ReadResult r = ReadAll(path);
        if (std::string(file.Modality) != "force-distance") {
            EXPECT_EQ(r.Source, nullptr);
            EXPECT_NE(r.OpenReason.find(file.Name), std::string::npos) << r.OpenReason;
            EXPECT_NE(r.OpenReason.find(file.Modality), std::string::npos) << r.OpenReason;
            continue;
        }
        ASSERT_NE(r.Source, nullptr) << r.OpenReason;
        EXPECT_EQ(r.Source->CurveCount(), static_cast<long long>(file.Curves));
        EXPECT_TRUE(r.Refusals.empty()) << r.Refusals.front();
        ASSERT_EQ(r.Curves.size(), file.Curves);
        for (const ExpectedCurve& want : file.Expected) {
            SCOPED_TRACE("curve " + std::to_string(want.Index));
            const SourceCurve& c = r.Curves.at(want.Index);
            EXPECT_EQ(c.Index, want.Index);
            EXPECT_EQ(c.File, path);
            ASSERT_EQ(c.Deflection.size(), want.Points);
            ASSERT_EQ(c.HeightMeasured.size(), want.Points);
            ASSERT_EQ(c.HeightPiezo.size(), want.Points);
            ASSERT_EQ(c.Time.size(), want.Points);
            ASSERT_EQ(c.Segment.size(), want.Points);
            std::size_t approach = 0, retract = 0;
            for (std::uint8_t s : c.Segment) (s == 0 ? approach : retract) += (s <= 1);
            EXPECT_EQ(approach, want.Approach);
            EXPECT_EQ(retract, want.Retract);
            EXPECT_EQ(c.Segment.front(), 0);
            EXPECT_EQ(c.Segment.back(), 1);
            if (file.Given) {
                // Uncalibrated: volts, which times sensitivity times spring constant (in that
                // order) give the force the peer gives with the same calibration.
                EXPECT_EQ(c.Unit, quorvex::DeflectionUnit::Volt);
                EXPECT_SAME_DOUBLE(c.Deflection.front() * file.Given->Sensitivity *
                                       file.Given->SpringConstant,
                                   want.Force.First);
                EXPECT_SAME_DOUBLE(c.Deflection.back() * file.Given->Sensitivity *
                                       file.Given->SpringConstant,
                                   want.Force.Last);
            } else {
                EXPECT_EQ(c.Unit, quorvex::DeflectionUnit::Newton);
                EXPECT_SAME_DOUBLE(c.Deflection.front(), want.Force.First);
                EXPECT_SAME_DOUBLE(c.Deflection.back(), want.Force.Last);
            }
            EXPECT_SAME_DOUBLE(c.HeightMeasured.front(), want.HeightMeasured.First);
            EXPECT_SAME_DOUBLE(c.HeightMeasured.back(), want.HeightMeasured.Last);
            EXPECT_SAME_DOUBLE(c.HeightPiezo.front(), want.HeightPiezo.First);
            EXPECT_SAME_DOUBLE(c.HeightPiezo.back(), want.HeightPiezo.Last);
            EXPECT_SAME_DOUBLE(c.Time.front(), want.Time.First);
            EXPECT_SAME_DOUBLE(c.Time.back(), want.Time.Last);
            if (!want.Meta.empty()) ExpectMeta(c, file, want);
        }
    }
}

} // namespace
