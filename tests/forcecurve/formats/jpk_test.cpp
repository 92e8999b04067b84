// The JPK readers: every public JPK sample read to the values the peer tool's own tests give (to
// the last bit of each double), and bad input made by our own writer: each refused with a reason
// naming the file and curve, the rest of a map still read.
#include "formats/CurveFile.h"
#include "formats/Format.h"
#include "formats/JpkChannels.h"
#include "formats/JpkFormat.h"
#include "formats/JpkProperties.h"

#include "JpkWriter.h"
#include "SamplesReadme.h"

#include "SourceReading.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <unistd.h>
#include <utility>
#include <variant>
#include <vector>

namespace {

using quorvex::MetaValue;
using quorvex::SourceCurve;
using quorvex::SourceStep;
using testsupport::SampleCurve;
using testsupport::SampleFile;
using testsupport::SampleNumber;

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

using ReadResult = formatstest::SourceRead;

ReadResult ReadAll(const std::string& path) {
    return formatstest::ReadDetected(path);
}

std::string SamplesDir() {
    return QUORVEX_SAMPLES_DIR;
}

bool HaveSamples() {
    return std::filesystem::is_directory(SamplesDir());
}

// The samples' README: what the peer tool reads from each JPK sample.
std::vector<SampleFile> JpkSamples() {
    std::ifstream in(SamplesDir() + "/README.md", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    std::vector<SampleFile> jpk;
    for (SampleFile& f : testsupport::ParseSamplesReadme(text.str()))
        if (f.Name.find(".jpk-") != std::string::npos) jpk.push_back(std::move(f));
    return jpk;
}

// A metadata value as the README writes it, in the type the reader gives it: a quoted text, a
// count or index as an integer, every other number as a double.
MetaValue Listed(const std::string& key, const std::string& written) {
    if (written.front() == '"') return written.substr(1, written.size() - 2);
    if (key == "point count" || key == "enum" || key.rfind("grid ", 0) == 0)
        return static_cast<std::int64_t>(SampleNumber(written));
    return SampleNumber(written);
}

void ExpectMeta(const SourceCurve& c, const SampleFile& file, const SampleCurve& want) {
    const bool given = file.Spring.has_value();
    std::vector<std::string> otherKeys;
    for (const auto& [key, written] : want.Meta) {
        SCOPED_TRACE("metadata " + key);
        const MetaValue value = Listed(key, written);
        const double* d = std::get_if<double>(&value);
        const std::int64_t* n = std::get_if<std::int64_t>(&value);
        if (key == "spring constant" || key == "sensitivity") {
            const std::optional<double>& got =
                key == "spring constant" ? c.Meta.SpringConstant : c.Meta.Sensitivity;
            if (given) {
                EXPECT_FALSE(got.has_value()) << "the file holds no calibration";
            } else {
                ASSERT_TRUE(got.has_value());
                EXPECT_SAME_DOUBLE(*got, *d);
            }
        } else if (key == "setpoint" && given) {
            EXPECT_EQ(formatstest::Find(c.Meta, key), nullptr)
                << "no setpoint in newtons without calibration";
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
            const MetaValue* got = formatstest::Find(c.Meta, key);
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

// The first and last value of a column the README lists.
void ExpectEnds(const std::vector<double>& column, const SampleCurve& want,
                const std::string& name) {
    SCOPED_TRACE("column " + name);
    const auto listed = want.Columns.find(name);
    ASSERT_NE(listed, want.Columns.end());
    ASSERT_EQ(column.size(), want.Points);
    EXPECT_SAME_DOUBLE(column.front(), SampleNumber(listed->second.first));
    EXPECT_SAME_DOUBLE(column.back(), SampleNumber(listed->second.second));
}

TEST(JpkSamples, EverySampleReadsToTheListedValues) {
    if (!HaveSamples()) GTEST_SKIP() << "no sample folder at " << SamplesDir();
    const std::vector<SampleFile> samples = JpkSamples();
    EXPECT_EQ(samples.size(), 5u) << "the README lists five JPK samples";
    for (const SampleFile& file : samples) {
        SCOPED_TRACE(file.Name);
        std::string path = SamplesDir() + "/" + file.Name;
        ReadResult r = ReadAll(path);
        if (file.Modality != "force-distance") {
            // A hold experiment is read, and refused for the analysis unless it is asked for.
            EXPECT_EQ(r.Hold, file.Modality);
            ASSERT_EQ(r.Curves.size(), 1u) << r.OpenReason;
            EXPECT_EQ(r.Curves[0].Meta.Modality, file.Modality);
            ASSERT_EQ(file.Curves.size(), 1u);
            EXPECT_EQ(r.Curves[0].Time.size(), file.Curves[0].Points);
            const std::string why = formatstest::OpenRefusal(path);
            for (const std::string& part :
                 {file.Name, file.Modality, std::string("(--viscoelastic power-law fits it)")})
                EXPECT_NE(why.find(part), std::string::npos) << why;
            EXPECT_EQ(formatstest::OpenRefusal(path, true), "");
            continue;
        }
        ASSERT_NE(r.Source, nullptr) << r.OpenReason;
        EXPECT_EQ(r.Source->CurveCount(), static_cast<long long>(file.Curves.size()));
        EXPECT_TRUE(r.Refusals.empty()) << r.Refusals.front();
        ASSERT_EQ(r.Curves.size(), file.Curves.size());
        for (std::size_t index = 0; index < file.Curves.size(); ++index) {
            SCOPED_TRACE("curve " + std::to_string(index));
            const SampleCurve& want = file.Curves[index];
            const SourceCurve& c = r.Curves[index];
            EXPECT_EQ(c.Index, index);
            EXPECT_EQ(c.File, path);
            ASSERT_EQ(c.Deflection.size(), want.Points);
            ASSERT_EQ(c.Segment.size(), want.Points);
            std::size_t approach = 0, retract = 0;
            for (std::uint8_t s : c.Segment) (s == 0 ? approach : retract) += (s <= 1);
            EXPECT_EQ(approach, want.Approach);
            EXPECT_EQ(retract, want.Retract);
            EXPECT_EQ(c.Segment.front(), 0);
            EXPECT_EQ(c.Segment.back(), 1);
            if (file.Spring) {
                // Uncalibrated: volts, which times sensitivity times spring constant (in that
                // order) give the force the peer gives with the same calibration.
                EXPECT_EQ(c.Unit, quorvex::DeflectionUnit::Volt);
                std::vector<double> force;
                for (double v : c.Deflection) force.push_back(v * *file.Sensitivity * *file.Spring);
                ExpectEnds(force, want, "force");
            } else {
                EXPECT_EQ(c.Unit, quorvex::DeflectionUnit::Newton);
                ExpectEnds(c.Deflection, want, "force");
            }
            ExpectEnds(c.HeightMeasured, want, "height (measured)");
            ExpectEnds(c.HeightPiezo, want, "height (piezo)");
            ExpectEnds(c.Time, want, "time");
            if (!want.Meta.empty()) ExpectMeta(c, file, want);
        }
    }
}

// ---- fixtures of our own writer ----

namespace tj = quorvex::testjpk;

class JpkFixtures : public ::testing::Test {
  protected:
    void SetUp() override {
        Dir = std::filesystem::temp_directory_path() /
              ("quorvex-jpk-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(Dir);
    }
    void TearDown() override { std::filesystem::remove_all(Dir); }

    std::string Write(const tj::Archive& a, const std::string& name, bool compress = false) {
        std::string path = (Dir / name).string(), error;
        EXPECT_TRUE(tj::WriteZip(a, path, compress, error)) << error;
        return path;
    }
    static std::string Slurp(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    static void Spit(const std::string& path, const std::string& bytes) {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    }
    std::filesystem::path Dir;
};

// Where a member's local header and its central directory entry sit in the archive's bytes.
struct MemberBytes {
    std::size_t Local = std::string::npos, Central = std::string::npos, Data = std::string::npos;
};

std::uint32_t Le(const std::string& b, std::size_t at, int n) {
    std::uint32_t v = 0;
    for (int i = n; i-- > 0;)
        v = (v << 8) | static_cast<unsigned char>(b[at + static_cast<std::size_t>(i)]);
    return v;
}

void PutLe32(std::string& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + static_cast<std::size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

MemberBytes Locate(const std::string& b, const std::string& name) {
    MemberBytes m;
    for (std::size_t p = b.find("PK\x03\x04"); p != std::string::npos;
         p = b.find("PK\x03\x04", p + 1)) {
        std::size_t n = Le(b, p + 26, 2), extra = Le(b, p + 28, 2);
        if (b.compare(p + 30, n, name) == 0 && n == name.size()) {
            m.Local = p;
            m.Data = p + 30 + n + extra;
            break;
        }
    }
    for (std::size_t p = b.find("PK\x01\x02"); p != std::string::npos;
         p = b.find("PK\x01\x02", p + 1)) {
        std::size_t n = Le(b, p + 28, 2);
        if (n == name.size() && b.compare(p + 46, n, name) == 0) {
            m.Central = p;
            break;
        }
    }
    return m;
}

// Sets the uncompressed size a member declares, in both its headers.
void DeclareSize(std::string& bytes, const std::string& name, std::uint32_t size) {
    MemberBytes m = Locate(bytes, name);
    ASSERT_NE(m.Local, std::string::npos) << name;
    ASSERT_NE(m.Central, std::string::npos) << name;
    PutLe32(bytes, m.Local + 22, size);
    PutLe32(bytes, m.Central + 24, size);
}

// The map fixture: three curves; curve 1 is the one each case spoils.
tj::Archive ThreeCurveMap() {
    return tj::MakeMap(3, 1);
}
const std::string Seg10 = "index/1/segments/0/segment-header.properties";

void ExpectOnlyCurveOneRefused(const ReadResult& r, const std::string& path,
                               const std::string& what) {
    ASSERT_NE(r.Source, nullptr) << r.OpenReason;
    ASSERT_EQ(r.Refusals.size(), 1u);
    const std::string& reason = r.Refusals[0];
    EXPECT_NE(reason.find(path), std::string::npos) << reason;
    EXPECT_NE(reason.find("curve 1 (index/1)"), std::string::npos) << reason;
    EXPECT_NE(reason.find(what), std::string::npos) << reason;
    ASSERT_EQ(r.Curves.size(), 2u);
    EXPECT_EQ(r.Curves[0].Index, 0u);
    EXPECT_EQ(r.Curves[1].Index, 2u);
    for (const SourceCurve& c : r.Curves) {
        EXPECT_EQ(c.Deflection.size(), 80u);
        EXPECT_EQ(c.HeightPiezo.size(), 80u);
        EXPECT_EQ(c.HeightMeasured.size(), 80u);
    }
}

TEST_F(JpkFixtures, MapReadsEveryCurveWithGridIndexAndPosition) {
    // A 4 x 3 back-and-forth map with some positions missing.
    std::vector<std::size_t> present = {0, 1, 2, 5, 7, 11};
    std::string path = Write(tj::MakeMap(4, 3, {}, present), "map.jpk-force-map", true);
    ReadResult r = ReadAll(path);
    ASSERT_NE(r.Source, nullptr) << r.OpenReason;
    EXPECT_EQ(r.Source->CurveCount(), 6);
    EXPECT_TRUE(r.Refusals.empty());
    ASSERT_EQ(r.Curves.size(), present.size());
    for (std::size_t i = 0; i < present.size(); ++i) {
        const SourceCurve& c = r.Curves[i];
        SCOPED_TRACE("position " + std::to_string(present[i]));
        std::int64_t row = static_cast<std::int64_t>(present[i] / 4);
        std::int64_t col = static_cast<std::int64_t>(present[i] % 4);
        if (row % 2) col = 3 - col;
        EXPECT_EQ(c.Index, i);
        EXPECT_EQ(c.FormatKey, "jpk-force-map");
        EXPECT_EQ(c.Meta.GridIndexX, col);
        EXPECT_EQ(c.Meta.GridIndexY, row);
        EXPECT_EQ(c.Meta.GridShapeX, 4);
        EXPECT_EQ(c.Meta.GridShapeY, 3);
        ASSERT_TRUE(c.Meta.PositionX && c.Meta.GridSizeX);
        EXPECT_SAME_DOUBLE(*c.Meta.GridSizeX, 1e-5);
        const MetaValue* en = formatstest::Find(c.Meta, "enum");
        ASSERT_NE(en, nullptr);
        EXPECT_EQ(std::get<std::int64_t>(*en), static_cast<std::int64_t>(present[i]));
        EXPECT_EQ(c.Unit, quorvex::DeflectionUnit::Newton);
        ASSERT_EQ(c.Segment.size(), 80u);
        EXPECT_EQ(c.Segment[39], 0);
        EXPECT_EQ(c.Segment[40], 1);
    }
}

// A curve is opened straight from the archive's directory: the last curve of a map costs the
// members of that one curve, not those of the curves before it, and reads as it does in order;
// a clone (another thread's handle on the same mapping) reads the same.
TEST_F(JpkFixtures, LastCurveOfMapIsReadWithoutTheOthers) {
    std::string path = Write(tj::MakeMap(8, 6), "big.jpk-force-map", true);
    ReadResult all = ReadAll(path);
    ASSERT_EQ(all.Curves.size(), 48u);
    const SourceCurve& expected = all.Curves.back();

    std::string reason;
    std::unique_ptr<quorvex::CurveSource> source =
        quorvex::DetectFormat(path, reason)->Open(path, reason);
    ASSERT_NE(source, nullptr) << reason;
    std::unique_ptr<quorvex::CurveSource> clone = source->Clone(reason);
    ASSERT_NE(clone, nullptr) << reason;
    for (quorvex::CurveSource* s : {source.get(), clone.get()}) {
        ASSERT_TRUE(s->Seek(47));
        const std::size_t before = quorvex::JpkMembersRead();
        SourceCurve last;
        ASSERT_EQ(s->Next(last, reason), SourceStep::Curve) << reason;
        // Its index header, two segment headers and three channels of each segment.
        EXPECT_EQ(quorvex::JpkMembersRead() - before, 9u);
        EXPECT_EQ(last.Index, 47u);
        EXPECT_EQ(last.Deflection, expected.Deflection);
        EXPECT_EQ(last.HeightPiezo, expected.HeightPiezo);
        EXPECT_EQ(last.Meta.GridIndexX, expected.Meta.GridIndexX);
        EXPECT_EQ(last.Meta.GridIndexY, expected.Meta.GridIndexY);
        EXPECT_EQ(s->Next(last, reason), SourceStep::End);
        // Back to the first curve, and past the end.
        ASSERT_TRUE(s->Seek(0));
        ASSERT_EQ(s->Next(last, reason), SourceStep::Curve) << reason;
        EXPECT_EQ(last.Deflection, all.Curves.front().Deflection);
        ASSERT_TRUE(s->Seek(48));
        EXPECT_EQ(s->Next(last, reason), SourceStep::End);
    }
}

// The file as the windows and the batch mode open it: Seek goes straight to a map's curve (the
// Map tab's click) and the next curves follow from there (Open Next); a file that can only be
// read forward is read up to the curve, from its start again when the curve lies behind.
TEST_F(JpkFixtures, CurveFileSeeksDirectlyOrReadsUpToTheCurve) {
    const std::string map = Write(tj::MakeMap(5, 4), "seek.jpk-force-map", true);
    quorvex::CurveFile file;
    std::string reason;
    ASSERT_EQ(file.Open(map, reason), quorvex::OpenStatus::Opened) << reason;
    EXPECT_TRUE(file.RandomAccess());
    const std::size_t before = quorvex::JpkMembersRead();
    ASSERT_TRUE(file.Seek(19, reason));
    quorvex::ForceCurve curve;
    ASSERT_EQ(file.Next(curve, reason), SourceStep::Curve) << reason;
    EXPECT_EQ(quorvex::JpkMembersRead() - before, 9u);
    EXPECT_EQ(curve.Origin.Index, 19u);
    EXPECT_TRUE(curve.Origin.OneOfSeveral);
    ASSERT_TRUE(file.Seek(3, reason));
    ASSERT_EQ(file.Next(curve, reason), SourceStep::Curve) << reason;
    ASSERT_EQ(file.Next(curve, reason), SourceStep::Curve) << reason;
    EXPECT_EQ(curve.Origin.Index, 4u);
    EXPECT_EQ(file.NextIndex(), 5u);

    const std::string text = (Dir / "one.txt").string();
    Spit(text, "a\nb\nc\nd\ne\n0,1,1\n10,0.5,0.4\n20,0.2,0.2\n");
    quorvex::CurveFile legacy;
    ASSERT_EQ(legacy.Open(text, reason), quorvex::OpenStatus::Opened) << reason;
    EXPECT_FALSE(legacy.RandomAccess());
    ASSERT_EQ(legacy.Next(curve, reason), SourceStep::Curve) << reason;
    ASSERT_TRUE(legacy.Seek(0, reason)) << reason;
    EXPECT_EQ(legacy.Next(curve, reason), SourceStep::Curve) << reason;
    EXPECT_EQ(curve.PointCount, 3);
    ASSERT_TRUE(legacy.Seek(1, reason));
    EXPECT_EQ(legacy.Next(curve, reason), SourceStep::End);
}

TEST_F(JpkFixtures, QiDataIsItsOwnEntry) {
    std::string path =
        Write(tj::MakeMap(3, 2, {}, {}, "quantitative-imaging-map"), "q.jpk-qi-data", true);
    std::string reason;
    const quorvex::FormatEntry* f = quorvex::DetectFormat(path, reason);
    ASSERT_NE(f, nullptr) << reason;
    EXPECT_EQ(f->Key, "jpk-qi");
    ReadResult r = ReadAll(path);
    ASSERT_EQ(r.Curves.size(), 6u) << r.OpenReason;
    EXPECT_EQ(r.Curves[5].Meta.GridIndexX, 0); // the second row runs back
    EXPECT_EQ(r.Curves[5].Meta.GridIndexY, 1);
}

TEST_F(JpkFixtures, DetectionGoesByContentThenName) {
    std::string unnamed = Write(tj::MakeSingle(), "curve.bin");
    std::string reason;
    const quorvex::FormatEntry* f = quorvex::DetectFormat(unnamed, reason);
    ASSERT_NE(f, nullptr) << reason;
    EXPECT_EQ(f->Key, "jpk-force");
    EXPECT_EQ(f->Detect(Slurp(unnamed).substr(0, quorvex::DetectHeadBytes), unnamed), 2);
    EXPECT_EQ(f->Detect(Slurp(unnamed).substr(0, quorvex::DetectHeadBytes), "a.JPK-FORCE"), 3);
    EXPECT_EQ(f->Detect("just text", "a.jpk-force"), 1);
    EXPECT_EQ(f->Detect("just text", "a.txt"), 0);
}

// A single curve whose calibration is taken away step by step: the deflection comes in metres,
// then volts, and times the calibration it is the calibrated force to the last bit.
TEST_F(JpkFixtures, UncalibratedDeflectionIsDeliveredInItsOwnUnit) {
    const tj::CurveRecipe recipe;
    ReadResult calibrated = ReadAll(Write(tj::MakeSingle(recipe), "full.jpk-force"));
    ASSERT_EQ(calibrated.Curves.size(), 1u) << calibrated.OpenReason;
    const SourceCurve& force = calibrated.Curves[0];
    ASSERT_EQ(force.Unit, quorvex::DeflectionUnit::Newton);
    EXPECT_EQ(force.Meta.SpringConstant, recipe.SpringConstant);
    EXPECT_EQ(force.Meta.Sensitivity, recipe.Sensitivity);
    ASSERT_NE(formatstest::Find(force.Meta, "setpoint"), nullptr);

    const std::string conv = "channel.vDeflection.conversion-set.conversion.";
    struct Case {
        const char* Name;
        std::vector<std::pair<std::string, std::string>> Set; // value "" erases
        quorvex::DeflectionUnit Unit;
        bool Spring, Sensitivity;
    };
    const Case cases[] = {
        {"no force conversion",
         {{conv + "force.defined", "false"}, {conv + "force.scaling.multiplier", ""}},
         quorvex::DeflectionUnit::Metre,
         false,
         true},
        {"spring constant NaN",
         {{conv + "force.scaling.multiplier", "NaN"}},
         quorvex::DeflectionUnit::Metre,
         false,
         true},
        {"neither conversion",
         {{conv + "force.defined", "false"}, {conv + "distance.defined", "false"}},
         quorvex::DeflectionUnit::Volt,
         false,
         false},
        {"sensitivity missing",
         {{conv + "distance.scaling.multiplier", ""}},
         quorvex::DeflectionUnit::Volt,
         true,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        tj::Archive a = tj::MakeSingle(recipe);
        for (int s = 0; s < 2; ++s) {
            tj::Props& p = a.P("segments/" + std::to_string(s) + "/segment-header.properties");
            for (const auto& [k, v] : c.Set) v.empty() ? p.Erase(k) : p.Set(k, v);
        }
        ReadResult r = ReadAll(Write(a, "u.jpk-force"));
        ASSERT_EQ(r.Curves.size(), 1u) << r.OpenReason << (r.Refusals.empty() ? "" : r.Refusals[0]);
        const SourceCurve& got = r.Curves[0];
        EXPECT_EQ(got.Unit, c.Unit);
        EXPECT_EQ(got.Meta.SpringConstant.has_value(), c.Spring);
        EXPECT_EQ(got.Meta.Sensitivity.has_value(), c.Sensitivity);
        EXPECT_EQ(formatstest::Find(got.Meta, "setpoint"), nullptr);
        ASSERT_EQ(got.Deflection.size(), force.Deflection.size());
        EXPECT_EQ(got.HeightPiezo, force.HeightPiezo);
        for (std::size_t i = 0; i < got.Deflection.size(); ++i) {
            double f = got.Deflection[i];
            if (c.Unit == quorvex::DeflectionUnit::Volt)
                f = f * recipe.Sensitivity * recipe.SpringConstant;
            else
                f = f * recipe.SpringConstant;
            EXPECT_EQ(f, force.Deflection[i]) << "point " << i;
        }
    }
}

TEST_F(JpkFixtures, CreepComplianceFileIsRefusedUnlessAskedFor) {
    tj::Archive a = tj::MakeSingle();
    // A pause of constant force between approach and retract: segment 1 becomes the pause.
    for (tj::Member& m : a.Members)
        if (m.Name.rfind("segments/1/", 0) == 0) m.Name.replace(0, 11, "segments/2/");
    tj::Archive pause = tj::MakeSingle();
    for (tj::Member& m : pause.Members) {
        if (m.Name.rfind("segments/1/", 0) != 0) continue;
        if (m.IsProps) {
            m.P.Set("force-segment-header.settings.style", "pause");
            m.P.Set("force-segment-header.settings.segment-settings.type", "constant-force-pause");
        }
        a.Members.push_back(m);
    }
    std::string path = Write(a, "cc.jpk-force");
    const std::string why = formatstest::OpenRefusal(path);
    EXPECT_NE(why.find(path), std::string::npos) << why;
    EXPECT_NE(why.find("creep-compliance"), std::string::npos) << why;
    EXPECT_NE(why.find("--viscoelastic power-law"), std::string::npos) << why;
    // Asked for, the curve is read: the approach and the pause form the approach, the retract
    // (the last segment) is segment 1.
    quorvex::CurveFile file;
    file.AcceptHoldExperiments(true);
    std::string reason;
    ASSERT_EQ(file.Open(path, reason), quorvex::OpenStatus::Opened) << reason;
    quorvex::ForceCurve curve;
    ASSERT_EQ(file.Next(curve, reason), quorvex::SourceStep::Curve) << reason;
    EXPECT_EQ(curve.Origin.Meta.Modality, "creep-compliance");
    ASSERT_NE(curve.Source, nullptr);
    const ReadResult r = ReadAll(path);
    ASSERT_EQ(r.Curves.size(), 1u);
    const std::vector<std::uint8_t>& raw = r.Curves[0].Segment;
    const std::vector<std::uint8_t>& mapped = curve.Source->Segment;
    ASSERT_EQ(raw.size(), mapped.size());
    EXPECT_EQ(raw.back(), 2);
    for (std::size_t i = 0; i < raw.size(); ++i)
        EXPECT_EQ(mapped[i], raw[i] == 2 ? 1 : 0) << "point " << i;
    EXPECT_EQ(curve.Retreat.size(),
              static_cast<std::size_t>(std::count(raw.begin(), raw.end(), 2)));
}

TEST_F(JpkFixtures, SpoiledPropertiesRefuseTheirCurveOnly) {
    struct Case {
        const char* Name;
        std::string Member, Key, Value; // Value "-" erases the key
        const char* Reason;
    };
    const std::string link = "channel.vDeflection.";
    const Case cases[] = {
        {"point count missing", Seg10, "force-segment-header.num-points", "-", "no point count"},
        {"point count not a number", Seg10, "force-segment-header.num-points", "forty",
         "out of range"},
        {"point count negative", Seg10, "force-segment-header.num-points", "-40", "out of range"},
        {"point count huge", Seg10, "force-segment-header.num-points", "1e12", "out of range"},
        {"point count NaN", Seg10, "force-segment-header.num-points", "NaN", "no point count"},
        {"point count larger than the channel", Seg10, "force-segment-header.num-points", "41",
         "declares 160 bytes where 164 are expected"},
        {"duration missing", Seg10, "force-segment-header.duration", "-", "no duration"},
        {"duration infinite", Seg10, "force-segment-header.duration", "Infinity", "not finite"},
        {"encoder of unknown type", Seg10, link + "data.encoder.type", "signedbyte",
         "encoder of unknown type \"signedbyte\""},
        {"multiplier malformed", Seg10, link + "data.encoder.scaling.multiplier", "0x1p-3",
         "holds no number"},
        {"multiplier infinite", Seg10, link + "data.encoder.scaling.multiplier", "Infinity",
         "is not finite"},
        {"link to shared channel missing", Seg10, link + "lcd-info.*", "-", "has no encoder type"},
        {"link to a channel not shared", Seg10, link + "lcd-info.*", "9", "has no encoder type"},
        {"header missing", "index/1/header.properties", "", "",
         "index/1/header.properties is missing"},
        {"segment header missing", Seg10, "", "", "segment 0 has no segment-header.properties"},
        {"deflection channel missing", "index/1/segments/0/channels/vDeflection.dat", "", "",
         "has no vDeflection channel"},
        {"retract segment missing", "", "", "", "1 segments of no known experiment"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        tj::Archive a = ThreeCurveMap();
        if (c.Member.empty()) {
            std::erase_if(a.Members, [](const tj::Member& m) {
                return m.Name.rfind("index/1/segments/1/", 0) == 0;
            });
        } else if (c.Key.empty()) {
            a.Remove(c.Member);
        } else if (c.Value == "-") {
            a.P(c.Member).Erase(c.Key);
        } else {
            a.P(c.Member).Set(c.Key, c.Value);
        }
        std::string path = Write(a, "bad.jpk-force-map");
        ExpectOnlyCurveOneRefused(ReadAll(path), path, c.Reason);
    }
}

TEST_F(JpkFixtures, MalformedPropertiesTextRefusesItsCurve) {
    tj::Archive a = ThreeCurveMap();
    a.P(Seg10).Raw = "bad.key=\\u12G4\n";
    std::string path = Write(a, "esc.jpk-force-map");
    ExpectOnlyCurveOneRefused(ReadAll(path), path, "malformed \\u escape");
}

TEST_F(JpkFixtures, NotFiniteChannelValuesRefuseTheCurve) {
    tj::Archive a = ThreeCurveMap();
    a.P(Seg10).Set("channel.vDeflection.data.encoder.type", "float");
    std::string& bytes = a.Bytes("index/1/segments/0/channels/vDeflection.dat");
    for (std::size_t i = 0; i + 4 <= bytes.size(); i += 4)
        bytes.replace(i, 4, "\x3f\x80\x00\x00", 4);
    bytes.replace(12, 4, "\x7f\xc0\x00\x00", 4); // value 3 is NaN
    std::string path = Write(a, "nan.jpk-force-map");
    ExpectOnlyCurveOneRefused(ReadAll(path), path, "value 3 is not finite");
}

TEST_F(JpkFixtures, ChannelShorterThanItsPointCount) {
    tj::Archive a = ThreeCurveMap();
    a.Bytes("index/1/segments/1/channels/measuredHeight.dat").resize(150);
    std::string path = Write(a, "short.jpk-force-map");
    ExpectOnlyCurveOneRefused(ReadAll(path), path, "declares 150 bytes where 160 are expected");
}

TEST_F(JpkFixtures, ConversionProblemsInTheSingleCurve) {
    struct Case {
        const char* Name;
        std::string Key, Value;
        const char* Reason;
    };
    const Case cases[] = {
        {"conversion chain loops",
         "channel.vDeflection.conversion-set.conversion.distance.base-calibration-slot", "force",
         "do not reach volts"},
        {"deflection in another unit",
         "channel.vDeflection.conversion-set.conversion.force.scaling.unit.unit", "kg",
         "different units (N, kg)"},
        {"height not in metres",
         "channel.measuredHeight.conversion-set.conversion.nominal.scaling.unit.unit", "V",
         "not metres"},
        {"no conversion base", "channel.height.conversion-set.conversions.base", "-",
         "conversions.base is missing"},
        {"offset malformed", "channel.height.conversion-set.conversion.calibrated.scaling.offset",
         "zero", "holds no number"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        tj::Archive a = tj::MakeSingle();
        tj::Props& p = a.P("segments/1/segment-header.properties");
        c.Value == "-" ? p.Erase(c.Key) : p.Set(c.Key, c.Value);
        std::string path = Write(a, "conv.jpk-force");
        ReadResult r = ReadAll(path);
        ASSERT_NE(r.Source, nullptr) << r.OpenReason;
        EXPECT_TRUE(r.Curves.empty());
        ASSERT_EQ(r.Refusals.size(), 1u);
        EXPECT_NE(r.Refusals[0].find(path + ": curve 0: "), std::string::npos) << r.Refusals[0];
        EXPECT_NE(r.Refusals[0].find(c.Reason), std::string::npos) << r.Refusals[0];
    }
}

TEST_F(JpkFixtures, BrokenArchivesAreRefusedNamingTheFile) {
    std::string good = Slurp(Write(ThreeCurveMap(), "good.jpk-force-map", true));
    struct Case {
        const char* Name;
        std::string Bytes;
        const char* Reason;
    };
    tj::Archive noHeader = ThreeCurveMap();
    noHeader.Remove("header.properties");
    // The directory's third entry's signature spoiled; the end record's counts raised.
    std::string entrySpoiled = good;
    std::size_t entry = entrySpoiled.find("PK\x01\x02");
    entry = entrySpoiled.find("PK\x01\x02", entry + 1);
    entry = entrySpoiled.find("PK\x01\x02", entry + 1);
    ASSERT_NE(entry, std::string::npos);
    entrySpoiled[entry + 3] = 0x7F;
    std::string countSpoiled = good;
    const std::size_t end = countSpoiled.rfind("PK\x05\x06");
    ASSERT_NE(end, std::string::npos);
    for (std::size_t at : {end + 8, end + 10}) countSpoiled[at + 1] = 0x7F;
    const Case cases[] = {
        {"truncated to half", good.substr(0, good.size() / 2), "not a readable zip archive"},
        {"end record cut", good.substr(0, good.size() - 7), "not a readable zip archive"},
        {"empty", "", "not a readable zip archive"},
        {"text", "header.properties=1\n", "not a readable zip archive"},
        {"no general header", Slurp(Write(noHeader, "nh.zip")), "no header.properties"},
        {"directory entry damaged", entrySpoiled, "central directory entry 2 is damaged"},
        {"members counted beyond the directory", countSpoiled,
         "more than the central directory can hold"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        std::string path = (Dir / "broken.jpk-force-map").string();
        Spit(path, c.Bytes);
        std::string reason;
        const quorvex::FormatEntry* f = nullptr;
        for (const quorvex::FormatEntry& e : quorvex::Formats())
            if (e.Key == "jpk-force-map") f = &e;
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->Open(path, reason), nullptr);
        EXPECT_NE(reason.find(path), std::string::npos) << reason;
        EXPECT_NE(reason.find(c.Reason), std::string::npos) << reason;
    }
}

TEST_F(JpkFixtures, CorruptMemberDataRefusesItsCurveOnly) {
    for (bool compress : {false, true}) {
        SCOPED_TRACE(compress ? "deflated" : "stored");
        std::string path = Write(ThreeCurveMap(), "c.jpk-force-map", compress);
        std::string bytes = Slurp(path);
        MemberBytes m = Locate(bytes, "index/1/segments/0/channels/vDeflection.dat");
        ASSERT_NE(m.Data, std::string::npos);
        for (std::size_t i = 0; i < 24; ++i)
            bytes[m.Data + 2 + i] = static_cast<char>(bytes[m.Data + 2 + i] ^ 0x5A);
        Spit(path, bytes);
        ExpectOnlyCurveOneRefused(ReadAll(path), path,
                                  "cannot read index/1/segments/0/channels/vDeflection.dat");
    }
}

// Members declaring sizes the archive cannot hold are refused before anything is allocated for
// them (under the address sanitizer a 4 GB allocation would fail the test).
TEST_F(JpkFixtures, HugeDeclaredSizesAreRefused) {
    struct Case {
        const char* Name;
        std::string Member;
        std::uint32_t Size;
        std::string Points; // a point count to declare for segment 0 of curve 1, when not empty
        const char* Reason;
    };
    const Case cases[] = {
        {"channel", "index/1/segments/0/channels/vDeflection.dat", 0xFFFFFF00u, "",
         "declares 4294967040 bytes where 160 are expected"},
        {"channel matching a huge point count", "index/1/segments/0/channels/vDeflection.dat",
         16000000u, "4000000", "more than it can hold"},
        {"properties", Seg10, 0xFFFFFF00u, "", "more than a properties file may hold"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        tj::Archive a = ThreeCurveMap();
        if (!c.Points.empty()) a.P(Seg10).Set("force-segment-header.num-points", c.Points);
        std::string path = Write(a, "bomb.jpk-force-map");
        std::string bytes = Slurp(path);
        DeclareSize(bytes, c.Member, c.Size);
        Spit(path, bytes);
        ExpectOnlyCurveOneRefused(ReadAll(path), path, c.Reason);
    }
    // The general header declaring a huge size refuses the file.
    std::string path = Write(ThreeCurveMap(), "bomb2.jpk-force-map");
    std::string bytes = Slurp(path);
    DeclareSize(bytes, "header.properties", 0xFFFFFF00u);
    Spit(path, bytes);
    ReadResult r = ReadAll(path);
    EXPECT_EQ(r.Source, nullptr);
    EXPECT_NE(r.OpenReason.find(path), std::string::npos) << r.OpenReason;
}

TEST(JpkProperties, ParsesTheJavaPropertiesSyntax) {
    struct Case {
        const char* Text;
        const char* Key;
        const char* Value;
    };
    const Case cases[] = {
        {"a=b", "a", "b"},
        {"a = b ", "a", "b "},
        {"a:b", "a", "b"},
        {"a b", "a", "b"},
        {"  a=b", "a", "b"},
        {"# a=b\na=c", "a", "c"},
        {"! a=b\na=d", "a", "d"},
        {"time=2020-02-07 16\\:29\\:04.935 +0100", "time", "2020-02-07 16:29:04.935 +0100"},
        {"k\\:x\\=y=1", "k:x=y", "1"},
        {"a=one \\\n    two", "a", "one two"},
        {"a=one\\\r\n two\r\nb=3", "a", "onetwo"},
        {"a=\\u00B5m", "a", "\xC2\xB5m"},
        {"a=\xB5m", "a", "\xC2\xB5m"},
        {"a=x\\ty\\n", "a", "x\ty\n"},
        {"a=", "a", ""},
        {"a=1\na=2", "a", "2"},
        {"a=even\\\\\nb=1", "a", "even\\"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Text);
        quorvex::JpkProperties p;
        std::string error;
        ASSERT_TRUE(p.Parse(c.Text, error)) << error;
        const std::string* v = p.Find(c.Key);
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(*v, c.Value);
    }
    quorvex::JpkProperties p;
    std::string error;
    EXPECT_FALSE(p.Parse("a=\\u12", error));
    EXPECT_NE(error.find("malformed"), std::string::npos);
    EXPECT_FALSE(p.Parse(std::string(quorvex::JpkMaxPropertiesBytes + 1, 'x'), error));
}

TEST(JpkProperties, ReadsNumbersAsTheInstrumentWritesThem) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* Text;
        std::optional<double> Value;
    };
    const Case cases[] = {
        {"1.0E-4", 1.0e-4},
        {"-7.000143623002982E-8", -7.000143623002982e-8},
        {" 2 ", 2.0},
        {"+3", 3.0},
        {".5", 0.5},
        {"-0.0", -0.0},
        {"Infinity", inf},
        {"-Infinity", -inf},
        {"inf", inf},
        {"1e400", inf},
        {"1e-400", 0.0},
        {"abc", std::nullopt},
        {"", std::nullopt},
        {"0x10", std::nullopt},
        {"1,5", std::nullopt},
        {"1.5.2", std::nullopt},
        {"6.1.157", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Text);
        std::optional<double> v = quorvex::ParseJpkNumber(c.Text);
        ASSERT_EQ(v.has_value(), c.Value.has_value());
        if (v) {
            EXPECT_SAME_DOUBLE(*v, *c.Value);
        }
    }
    std::optional<double> nan = quorvex::ParseJpkNumber("NaN");
    ASSERT_TRUE(nan);
    EXPECT_TRUE(std::isnan(*nan));
}

// The general header over the shared keys a link points to, over the segment, over the curve's
// header; a NaN counts as absent.
TEST(JpkProperties, ScopeLayersAndLinks) {
    auto parse = [](const char* text) {
        quorvex::JpkProperties p;
        std::string error;
        EXPECT_TRUE(p.Parse(text, error)) << error;
        return p;
    };
    quorvex::JpkProperties general = parse("g=general\nboth=general\n");
    quorvex::JpkProperties shared =
        parse("lcd-info.1.encoder.type=signedshort\nlcd-info.10.encoder.type=float\n"
              "lcd-info.1.x=shared\n");
    quorvex::JpkProperties index = parse("i=index\nseg=index\nboth=index\n");
    quorvex::JpkProperties segment =
        parse("channel.v.lcd-info.*=1\nseg=segment\nchannel.v.x=segment\n"
              "n=NaN\n");
    quorvex::JpkScope scope(&general, &shared, &index, &segment);
    auto text = [&](const char* key) {
        const std::string* t = scope.Text(key);
        return t ? *t : std::string("<absent>");
    };
    EXPECT_EQ(text("g"), "general");
    EXPECT_EQ(text("both"), "general");
    EXPECT_EQ(text("i"), "index");
    EXPECT_EQ(text("seg"), "segment");
    EXPECT_EQ(text("channel.v.encoder.type"), "signedshort"); // not lcd-info.10
    EXPECT_EQ(text("channel.v.x"), "shared");
    EXPECT_EQ(text("n"), "<absent>");
    EXPECT_EQ(text("channel.w.encoder.type"), "<absent>");
}

TEST(JpkChannels, DecodesBigEndianThroughTheEncoder) {
    struct Case {
        const char* Encoder;
        std::string Bytes;
        std::vector<double> Raw;
    };
    const Case cases[] = {
        {"signedshort", std::string("\xff\xfe\x01\x00", 4), {-2, 256}},
        {"unsignedshort", std::string("\xff\xfe", 2), {65534}},
        {"signedinteger", std::string("\x80\x00\x00\x00\x00\x00\x00\x01", 8), {-2147483648.0, 1}},
        {"unsignedinteger", std::string("\xff\xff\xff\xff", 4), {4294967295.0}},
        {"signedlong", std::string("\xff\xff\xff\xff\xff\xff\xff\xfd", 8), {-3}},
        {"float", std::string("\x3f\xc0\x00\x00", 4), {1.5}},
        {"double", std::string("\xc0\x04\x00\x00\x00\x00\x00\x00", 8), {-2.5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Encoder);
        quorvex::JpkChannelRecipe recipe;
        recipe.Encoding = *quorvex::JpkEncodingByName(c.Encoder);
        recipe.Encoder = {0.1, 3.0};
        recipe.Steps = {{2.0, -1.0}};
        std::vector<double> out;
        std::size_t n = c.Bytes.size() / quorvex::JpkEncodingWidth(recipe.Encoding);
        EXPECT_EQ(quorvex::DecodeJpkChannel(
                      recipe, reinterpret_cast<const unsigned char*>(c.Bytes.data()), n, out),
                  n);
        ASSERT_EQ(out.size(), c.Raw.size());
        for (std::size_t i = 0; i < out.size(); ++i)
            EXPECT_SAME_DOUBLE(out[i], 2.0 * (c.Raw[i] * 0.1 + 3.0) + -1.0);
    }
    EXPECT_FALSE(quorvex::JpkEncodingByName("signedbyte"));
}

} // namespace
