// The Igor binary wave reader (the public sample's values: samples_table_test.cpp): waves our own
// writer makes, edited to be damaged: sizes beyond the file, a wrong checksum, no labels,
// non-finite values, truncation at every length.
#include "formats/Igor.h"

#include "curve/PhysicalUnits.h"

#include "SourceReading.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <unistd.h>

using namespace quorvex;

namespace {

using formatstest::Find;
using formatstest::Get;

// A version 5 wave of rows x labels.size() single-precision values, little endian.
struct Wave {
    std::vector<std::string> Labels = {"Raw", "Defl", "ZSnsr"};
    std::vector<float> Values; // column after column
    std::string Note = "SpringConstant: 0.5\rInvOLS: 5e-08\rDate:2021-03-04\rTime:9:05:07 PM\r"
                       "ImagingMode:Contact\rNumPtsPerSec: 1000";
    std::size_t Rows() const { return Values.size() / Labels.size(); }
};

void Put32(std::string& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + static_cast<std::size_t>(i)] = static_cast<char>(v >> (8 * i));
}
void Put16(std::string& b, std::size_t at, std::uint16_t v) {
    b[at] = static_cast<char>(v), b[at + 1] = static_cast<char>(v >> 8);
}

void FixChecksum(std::string& b) {
    Put16(b, 2, 0);
    std::uint16_t sum = 0;
    for (std::size_t i = 0; i < 384; i += 2)
        sum = static_cast<std::uint16_t>(
            sum + (static_cast<unsigned char>(b[i]) | (static_cast<unsigned char>(b[i + 1]) << 8)));
    Put16(b, 2, static_cast<std::uint16_t>(-sum));
}

std::string Write(const Wave& w) {
    const std::size_t columns = w.Labels.size(), rows = w.Rows();
    const std::size_t dataBytes = w.Values.size() * 4;
    std::string b(384, '\0');
    Put16(b, 0, 5);
    Put32(b, 4, static_cast<std::uint32_t>(320 + dataBytes));       // wfmSize
    Put32(b, 12, static_cast<std::uint32_t>(w.Note.size()));        // noteSize
    Put32(b, 40, static_cast<std::uint32_t>(32 * (columns + 1)));   // dimLabelsSize[1]
    Put32(b, 64 + 12, static_cast<std::uint32_t>(w.Values.size())); // npnts
    Put16(b, 64 + 16, 2);                                           // NT_FP32
    Put32(b, 64 + 68, static_cast<std::uint32_t>(rows));
    Put32(b, 64 + 72, static_cast<std::uint32_t>(columns));
    FixChecksum(b);
    for (float v : w.Values) {
        char bytes[4];
        std::memcpy(bytes, &v, 4);
        b.append(bytes, 4);
    }
    b += w.Note;
    b.append(32, '\0');
    for (const std::string& label : w.Labels) {
        std::string field(32, '\0');
        field.replace(0, label.size(), label);
        b += field;
    }
    return b;
}

Wave Small() {
    Wave w;
    w.Values = {-1e-6f, -2e-6f, -3e-6f, 1e-9f, 2e-9f, 3e-9f, -1.5e-6f, -2.5e-6f, -3.5e-6f};
    return w;
}

} // namespace

TEST(IgorWave, OurOwnWaveReadsBack) {
    SourceCurve c;
    std::string reason;
    ASSERT_TRUE(ParseIgorWave(Write(Small()), c, reason)) << reason;
    ASSERT_EQ(c.Deflection.size(), 3u);
    EXPECT_EQ(c.Unit, DeflectionUnit::Metre);
    EXPECT_EQ(c.Deflection[1], static_cast<double>(2e-9f));
    EXPECT_EQ(c.Meta.SpringConstant, 0.5);
    EXPECT_EQ(SiForce(c, c.Meta, c.Deflection[1]), static_cast<double>(0.5f * 2e-9f));
    EXPECT_EQ(c.HeightPiezo[2], static_cast<double>(3e-6f));
    EXPECT_EQ(c.HeightMeasured[0], static_cast<double>(1.5e-6f));
    EXPECT_EQ(c.Meta.Sensitivity, 5e-08);
    EXPECT_EQ(Get<std::string>(c.Meta, "time"), "21:05:07");
    // Without a spring constant the deflection is in metres all the same.
    Wave w = Small();
    w.Note = "InvOLS: 5e-08";
    ASSERT_TRUE(ParseIgorWave(Write(w), c = SourceCurve{}, reason)) << reason;
    EXPECT_EQ(c.Unit, DeflectionUnit::Metre);
    EXPECT_EQ(c.Deflection[1], static_cast<double>(2e-9f));
    EXPECT_FALSE(c.Meta.SpringConstant);
}

// The note's Indexes (the last row of each segment, after the first row) and Direction (1
// extend, -1 retract, 0 dwell) split the wave; a note that does not fit the wave is refused.
TEST(IgorWave, TheNoteSplitsTheSegments) {
    Wave w = Small();
    w.Values = {};
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < 6; ++i) w.Values.push_back(static_cast<float>(c * 10 + i) * 1e-9f);
    const std::string base = w.Note;
    const struct {
        std::string Note;
        std::vector<std::uint8_t> Segments; // empty: refused
        std::string Reason;
    } cases[] = {
        {"", {0, 0, 0, 0, 0, 0}, ""},
        {"\rIndexes: 0,2,5\rDirection: NaN,1,-1,", {0, 0, 0, 1, 1, 1}, ""},
        {"\rIndexes: 0,1,3,5\rDirection: NaN,1,0,-1", {0, 0, 2, 2, 1, 1}, ""},
        {"\rIndexes: 0,1,2,4,5\rDirection: NaN,1,-1,1,-1", {0, 0, 1, 2, 2, 3}, ""},
        {"\rIndexes: 0,3,5\rDirection: NaN,-1,1", {1, 1, 1, 1, 0, 0}, ""},
        {"\rIndexes: 0,2,6\rDirection: NaN,1,-1", {}, "not the wave's last row (5)"},
        {"\rIndexes: 0,3,2,5\rDirection: NaN,1,0,-1", {}, "not rows rising from 0"},
        {"\rIndexes: 1,2,5\rDirection: NaN,1,-1", {}, "not rows rising from 0"},
        {"\rIndexes: 0,x,5\rDirection: NaN,1,-1", {}, "not rows rising from 0"},
        {"\rIndexes: 0,2,5\rDirection: NaN,1", {}, "do not name the same segments"},
        {"\rIndexes: 0,2,5\rDirection: NaN,1,up", {}, "direction \"up\" is none of"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.Note);
        w.Note = base + k.Note;
        SourceCurve c;
        std::string reason;
        const bool read = ParseIgorWave(Write(w), c, reason);
        ASSERT_EQ(read, !k.Segments.empty()) << reason;
        if (read) {
            EXPECT_EQ(c.Segment, k.Segments);
            EXPECT_EQ(c.Deflection.size(), 6u);
        } else {
            EXPECT_NE(reason.find(k.Reason), std::string::npos) << reason;
        }
    }
}

// A note's lists of any size are refused in a line: the message quotes their start and length
// and names the key, and the lists are read in one pass.
TEST(IgorWave, AHugeNoteListIsQuotedByItsStartAndLength) {
    Wave w = Small(); // 3 rows
    std::string rising = "0", ways = "NaN";
    for (int row = 1; rising.size() < 5'000'000; ++row) {
        rising += "," + std::to_string(row);
        ways += ",1";
    }
    const struct {
        std::string Indexes, Direction, Reason;
    } cases[] = {
        {rising, "NaN,1,-1", "do not name the same segments"},
        {rising, ways, "the last index is not the wave's last row (2)"},
        {"0," + std::string(5'000'000, '7'), "NaN,1", "the indexes are not rows rising from 0"},
        {"0,2", "NaN," + std::string(5'000'000, 'x'), "'s direction \"xxxx"},
    };
    const std::string base = w.Note;
    for (const auto& k : cases) {
        SCOPED_TRACE(k.Reason);
        w.Note = base + "\rIndexes: " + k.Indexes + "\rDirection: " + k.Direction;
        SourceCurve c;
        std::string reason;
        ASSERT_FALSE(ParseIgorWave(Write(w), c, reason));
        EXPECT_LT(reason.size(), 300u) << reason.substr(0, 400);
        EXPECT_NE(reason.find(k.Reason), std::string::npos) << reason;
        EXPECT_EQ(reason.rfind("the note's Indexes (" + k.Indexes.substr(0, 10), 0), 0u) << reason;
        const std::string& longer = k.Indexes.size() > k.Direction.size() ? k.Indexes : k.Direction;
        EXPECT_NE(reason.find("\xE2\x80\xA6 (" + std::to_string(longer.size()) + " bytes)"),
                  std::string::npos)
            << reason;
    }
}

TEST(IgorWave, DamagedWavesAreRefused) {
    const std::string good = Write(Small());
    const auto edited = [&](auto edit) {
        std::string b = good;
        edit(b);
        return b;
    };
    const struct {
        std::string Bytes, Reason;
    } cases[] = {
        {edited([](std::string& b) { Put32(b, 12, 1u << 30), FixChecksum(b); }),
         "truncated: the note (1073741824 bytes) reaches beyond the file"},
        {edited([](std::string& b) { Put32(b, 4, 0x7FFFFFF0u), FixChecksum(b); }),
         "truncated: the wave"},
        {edited([](std::string& b) { Put32(b, 12, 0xFFFFFFF0u), FixChecksum(b); }),
         "negative size"},
        {edited([](std::string& b) { Put32(b, 4, 100), FixChecksum(b); }),
         "shorter than its header"},
        {edited([](std::string& b) { Put32(b, 64 + 12, 1u << 30), FixChecksum(b); }),
         "is not rows x columns"},
        {edited([](std::string& b) {
             Put32(b, 64 + 12, 3u << 28), Put32(b, 64 + 68, 1u << 28), FixChecksum(b);
         }),
         "longer than the wave part"},
        {edited([](std::string& b) { b[100] ^= 1; }), "checksum"},
        {edited([](std::string& b) { Put32(b, 40, 0), FixChecksum(b); }), "column labels"},
        {edited([](std::string& b) { Put16(b, 64 + 16, 0), FixChecksum(b); }), "text wave"},
        {edited([](std::string& b) { Put16(b, 64 + 16, 3), FixChecksum(b); }), "complex"},
        {edited([](std::string& b) { Put16(b, 0, 2); }), "version 2"},
        {"GIF89a", "not an Igor binary wave"},
    };
    for (const auto& k : cases) {
        SourceCurve c;
        std::string reason;
        EXPECT_FALSE(ParseIgorWave(k.Bytes, c, reason)) << k.Reason;
        EXPECT_NE(reason.find(k.Reason), std::string::npos) << reason;
    }
    Wave noDefl = Small();
    noDefl.Labels = {"Raw", "Amp", "ZSnsr"};
    Wave nan = Small();
    nan.Values[4] = std::numeric_limits<float>::quiet_NaN();
    Wave inf = Small();
    inf.Values[8] = std::numeric_limits<float>::infinity();
    for (const auto& [w, why] :
         {std::pair{noDefl, "no deflection column"},
          std::pair{nan, "point 1 of column Defl is not a finite number"},
          std::pair{inf, "point 2 of column ZSnsr is not a finite number"}}) {
        SourceCurve c;
        std::string reason;
        EXPECT_FALSE(ParseIgorWave(Write(w), c, reason));
        EXPECT_NE(reason.find(why), std::string::npos) << reason;
    }
}

// Every prefix of a good wave short of its labels is refused, never read out of bounds.
TEST(IgorWave, EveryTruncationIsRefused) {
    const std::string good = Write(Small());
    for (std::size_t n = 0; n < good.size(); ++n) {
        SourceCurve c;
        std::string reason;
        EXPECT_FALSE(ParseIgorWave(good.substr(0, n), c, reason)) << n;
        EXPECT_FALSE(reason.empty());
    }
}

TEST(IgorWave, RefusalNamesTheFile) {
    const std::string path = (std::filesystem::temp_directory_path() /
                              ("quorvex-igor-" + std::to_string(::getpid()) + ".ibw"))
                                 .string();
    const std::string good = Write(Small());
    std::ofstream(path, std::ios::binary) << good.substr(0, 400);
    std::string reason;
    auto source = IgorWaveFormat().Open(path, reason);
    ASSERT_NE(source, nullptr);
    SourceCurve c;
    EXPECT_EQ(source->Next(c, reason), SourceStep::Refused);
    EXPECT_EQ(reason.rfind(path + ": truncated", 0), 0u) << reason;
    std::filesystem::remove(path);
}
