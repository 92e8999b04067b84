// The curve reader: the text format byte by byte, the binary format with its 6-byte reals, and
// the ranging that finishes a good load.
#include "RunProgram.h"
#include "curve/PlotView.h"
#include "curve/Ranging.h"
#include "formats/CurveReader.h"

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <gtest/gtest.h>
#include <limits>
#include <random>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace quorvex;

namespace {

const std::string Header = "h1\nh2\nh3\nh4\nh5\n";

std::string Lines(int points) {
    std::string text = Header;
    for (int i = 0; i < points; ++i) {
        text += std::to_string(i) + "," + std::to_string(2 * i) + "," + std::to_string(-i) + "\n";
    }
    return text;
}

// A 6-byte real for a value, exact for every float (the low fraction bytes are zero unless given).
std::array<unsigned char, 6> Real48(double value, unsigned char low1 = 0, unsigned char low2 = 0) {
    std::array<unsigned char, 6> bytes{};
    if (value == 0) return bytes;
    int exponent = 0;
    double fraction = std::frexp(std::fabs(value), &exponent); // value = fraction * 2^exponent
    // value = 2^(e-129) * (1 + f), with 1 + f = 2 * fraction
    bytes[0] = static_cast<unsigned char>(exponent - 1 + 129);
    auto bits = static_cast<std::uint64_t>(std::ldexp(2 * fraction - 1, 39));
    bytes[1] = low1;
    bytes[2] = low2;
    bytes[3] = static_cast<unsigned char>(bits >> 16);
    bytes[4] = static_cast<unsigned char>(bits >> 24);
    bytes[5] = static_cast<unsigned char>(((bits >> 32) & 0x7F) | (value < 0 ? 0x80 : 0));
    return bytes;
}

std::string Binary(int count, int values) {
    std::string bytes(657, '\0');
    bytes[0] = static_cast<char>(0xBA);
    bytes[1] = 'x';
    bytes[2] = static_cast<char>(count & 0xFF);
    bytes[3] = static_cast<char>((count >> 8) & 0xFF);
    for (int k = 0; k < values; ++k) {
        auto real = Real48(k + 0.5);
        bytes.append(reinterpret_cast<const char*>(real.data()), real.size());
    }
    return bytes;
}

} // namespace

TEST(TextReader, AcceptedLayouts) {
    struct Case {
        const char* Name;
        std::string Data;
        int Count;
        float D0, R0, A0;
    };
    const std::string longLine(79, 'x');
    const std::vector<Case> cases = {
        {"three per line", Header + "1,2,3\n", 1, 1, 2, 3},
        {"one per line", Header + "1\n2\n3\n", 1, 1, 2, 3},
        {"CR LF line ends", "h1\r\nh2\r\nh3\r\nh4\r\nh5\r\n1,2,3\r\n", 1, 1, 2, 3},
        {"carriage return after the last line", Header + "1,2,3\n\r", 1, 1, 2, 3},
        {"empty middle field", Header + "1,,3\n", 1, 1, 0, 3},
        {"blanks before numbers", Header + " 1,\t2,  3\n", 1, 1, 2, 3},
        {"NUL ends a field", Header + std::string("1\0002\0003\n", 6), 1, 1, 2, 3},
        {"0x1A ends the file",
         Header + "1,2,3\n\x1A"
                  "4,5,6\nrubbish",
         1, 1, 2, 3},
        {"exponents and signs", Header + "1e3,-2.5E-1,+.5\n", 1, 1000, -0.25f, 0.5f},
        {"hexadecimal float", Header + "0x10,0x1p-2,1\n", 1, 16, 0.25f, 1},
        {"a 79-character field", Header + std::string(78, '0') + "1,2,3\n", 1, 1, 2, 3},
        {"a 79-character header line counts twice", longLine + "\nh3\nh4\nh5\n1,2,3\n", 1, 1, 2, 3},
        {"a 158-character header line counts three times",
         std::string(158, 'x') + "\nh4\nh5\n1,2,3\n", 1, 1, 2, 3},
        {"six values on a line are two points", Header + "1,2,3,4,5,6\n", 2, 1, 2, 3},
        {"rounded to single precision", Header + "0.1,2,3\n", 1, 0.1f, 2, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        ForceCurve curve;
        ReadReport report = ReadCurveData(c.Data, curve);
        ASSERT_EQ(report.Outcome, ReadOutcome::Read) << report.Reason;
        EXPECT_EQ(curve.PointCount, c.Count);
        EXPECT_EQ(curve.Displacement[0], c.D0);
        EXPECT_EQ(curve.Retreat[0], c.R0);
        EXPECT_EQ(curve.Approach[0], c.A0);
    }
}

TEST(TextReader, RefusedLayouts) {
    struct Case {
        const char* Name;
        std::string Data;
        const char* ReasonPart;
    };
    const std::vector<Case> cases = {
        {"empty file", "", "header"},
        {"header of two lines", "h1\nh2\n", "header"},
        {"header without data", Header, "point 1"},
        {"78-character line does not count twice", std::string(78, 'x') + "\nh3\nh4\nh5\n1,2,3\n",
         "point 1"},
        {"157-character line counts twice", std::string(157, 'x') + "\nh4\nh5\n1,2,3\n", "point 1"},
        {"blank after a number", Header + "1 ,2,3\n", "not a number"},
        {"letters after a number", Header + "1,2x,3\n", "\"2x\""},
        {"a word", Header + "1,abc,3\n", "not a number"},
        {"only blanks", Header + "1, ,3\n", "not a number"},
        {"last line without a line break", Header + "1,2,3", "point 1"},
        {"blank line after the data", Header + "1,2,3\n\n", "point 2"},
        {"a point cut short", Header + "1,2\n", "point 1"},
        {"an 80-character field", Header + std::string(79, '0') + "1,2,3\n", "79 characters"},
        {"infinity", Header + "1,inf,3\n", "finite"},
        {"not a number", Header + "1,nan,3\n", "finite"},
        {"beyond single precision", Header + "1,1e39,3\n", "finite"},
        {"0x1A inside the data", Header + "1,2\x1A,3\n", "point 1"},
        {"header beginning with 0xBA is binary",
         "\xBA"
         "h1\nh2\nh3\nh4\nh5\n1,2,3\n",
         "binary"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        ForceCurve curve;
        ReadReport report = ReadCurveData(c.Data, curve);
        EXPECT_EQ(report.Outcome, ReadOutcome::ReadError);
        EXPECT_NE(report.Reason.find(c.ReasonPart), std::string::npos) << report.Reason;
        EXPECT_GE(curve.PointCount, 0);
        EXPECT_LE(curve.PointCount, LegacyMaxPoints);
    }
}

TEST(TextReader, AtMost256Points) {
    ForceCurve curve;
    ASSERT_EQ(ReadCurveData(Lines(256), curve).Outcome, ReadOutcome::Read);
    EXPECT_EQ(curve.PointCount, 256);
    EXPECT_EQ(curve.Displacement[255], 255);
    EXPECT_EQ(curve.Retreat[255], 510);
    EXPECT_EQ(curve.Approach[255], -255);

    ForceCurve more;
    ReadReport report = ReadCurveData(Lines(257), more);
    EXPECT_EQ(report.Outcome, ReadOutcome::ReadError);
    EXPECT_NE(report.Reason.find("more than 256"), std::string::npos);
    EXPECT_EQ(more.PointCount, 256); // never past the columns

    // Any byte after the 256th point counts as a 257th, even a lone line feed.
    EXPECT_EQ(ReadCurveData(Lines(256) + "\n", more).Outcome, ReadOutcome::ReadError);
}

TEST(TextReader, EndlessInputStopsAtThePointLimit) {
    // /dev/zero as a text file: five header lines of 79 NULs, then empty fields ended by NUL.
    ForceCurve curve;
    ReadReport report = ReadCurveFile("/dev/zero", curve);
    EXPECT_EQ(report.Outcome, ReadOutcome::ReadError);
    EXPECT_NE(report.Reason.find("more than 256"), std::string::npos) << report.Reason;
}

TEST(BinaryReader, PointCounts) {
    struct Case {
        int Count;
        int Values;
        ReadOutcome Outcome;
    };
    const std::vector<Case> cases = {
        {1, 3, ReadOutcome::Read},          {256, 768, ReadOutcome::Read},
        {257, 771, ReadOutcome::ReadError}, {0, 0, ReadOutcome::ReadError},
        {-1, 3, ReadOutcome::ReadError},    {0x8000, 0, ReadOutcome::ReadError},
        {10, 29, ReadOutcome::ReadError}, // the last value of the third block is missing
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Count);
        ForceCurve curve;
        ReadReport report = ReadCurveData(Binary(c.Count, c.Values), curve);
        EXPECT_EQ(report.Outcome, c.Outcome) << report.Reason;
        EXPECT_GE(curve.PointCount, 0);
        EXPECT_LE(curve.PointCount, LegacyMaxPoints);
    }
}

TEST(BinaryReader, BlocksInColumnOrderAndTrailingBytesIgnored) {
    std::string bytes = Binary(4, 12) + "anything after the third block";
    ForceCurve curve;
    ASSERT_EQ(ReadCurveData(bytes, curve).Outcome, ReadOutcome::Read);
    EXPECT_EQ(curve.PointCount, 4);
    EXPECT_EQ(curve.Displacement[0], 0.5f);
    EXPECT_EQ(curve.Displacement[3], 3.5f);
    EXPECT_EQ(curve.Retreat[0], 4.5f);
    EXPECT_EQ(curve.Approach[3], 11.5f);
}

TEST(BinaryReader, ShortFilesAndCarriageReturnsAreRead) {
    // The binary reader sees the raw bytes: a CR in the data is a byte of a value.
    std::string bytes = Binary(1, 0);
    for (unsigned char b : {129, 13, 13, 0, 0, 0}) bytes += static_cast<char>(b);
    for (unsigned char b : {130, 0, 0, 0, 0, 13}) bytes += static_cast<char>(b);
    for (unsigned char b : {0, 0, 0, 0, 0, 0}) bytes += static_cast<char>(b);
    ForceCurve curve;
    ASSERT_EQ(ReadCurveData(bytes, curve).Outcome, ReadOutcome::Read);
    EXPECT_EQ(curve.Displacement[0], 1.0f);
    EXPECT_EQ(curve.Retreat[0], 2.0f * (1 + 13.0f / 128));
    EXPECT_EQ(curve.Approach[0], 0.0f);

    ForceCurve tiny;
    EXPECT_EQ(ReadCurveData("\xBA\x01", tiny).Outcome, ReadOutcome::ReadError);
}

TEST(Real48, Conversion) {
    struct Case {
        std::array<unsigned char, 6> Bytes;
        float Expected;
    };
    const std::vector<Case> cases = {
        {{129, 0, 0, 0, 0, 0}, 1.0f},
        {{130, 0, 0, 0, 0, 0xA0}, -2.5f},
        {{129, 0xFF, 0xFF, 0, 0, 0}, 1.0f}, // the two low bytes are dropped, not rounded
        {{129, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}, std::nextafter(2.0f, 0.0f)},
        {{255, 0, 0, 0xFF, 0xFF, 0x7F}, std::numeric_limits<float>::max() / 2},
        {{3, 0, 0, 0, 0, 0}, std::numeric_limits<float>::min()},
        {{2, 0, 0, 0, 0, 0}, std::ldexp(1.0f, -127)}, // below the normal range: subnormal
        {{1, 0, 0, 0, 0, 0x80}, -std::ldexp(1.0f, -128)},
        {{2, 0, 0, 0x01, 0, 0x40}, std::ldexp(1.5f, -127)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Expected);
        EXPECT_EQ(Real48ToFloat(c.Bytes.data()), c.Expected);
    }
    // Exponent byte 0 is exactly zero whatever the other bytes hold.
    const unsigned char junk[6] = {0, 0xFF, 0x12, 0x34, 0x56, 0xFF};
    EXPECT_EQ(std::bit_cast<std::uint32_t>(Real48ToFloat(junk)), 0u);
}

TEST(Real48, TruncatesLikeAFloatTowardZero) {
    std::mt19937 random(1234);
    std::uniform_real_distribution<double> mantissa(0.5, 1.0);
    std::uniform_int_distribution<int> exponent(-120, 120);
    for (int k = 0; k < 2000; ++k) {
        double value = std::ldexp(mantissa(random), exponent(random)) * (k % 2 ? -1 : 1);
        auto bytes =
            Real48(value, static_cast<unsigned char>(k), static_cast<unsigned char>(k >> 3));
        // The expected float: the double's top 23 fraction bits.
        auto bits = std::bit_cast<std::uint64_t>(value);
        std::uint32_t sign = static_cast<std::uint32_t>(bits >> 63) << 31;
        auto e = static_cast<std::uint32_t>(((bits >> 52) & 0x7FF) - 1023 + 127);
        auto f = static_cast<std::uint32_t>((bits >> 29) & 0x7FFFFF);
        float expected = std::bit_cast<float>(sign | (e << 23) | f);
        ASSERT_EQ(Real48ToFloat(bytes.data()), expected) << value;
    }
}

TEST(CurveFile, OpenErrorsAndFormatByFirstByte) {
    testsupport::TempDir dir;
    ForceCurve curve;
    curve.PointCount = 77;
    EXPECT_EQ(ReadCurveFile(dir.File("missing.txt"), curve).Outcome, ReadOutcome::OpenError);
    EXPECT_EQ(ReadCurveFile(dir.Path(), curve).Outcome, ReadOutcome::OpenError);
    EXPECT_EQ(curve.PointCount, 77); // untouched

    testsupport::WriteWholeFile(dir.File("curve.txt"), Binary(2, 6)); // binary, whatever its name
    ReadReport report = ReadCurveFile(dir.File("curve.txt"), curve);
    ASSERT_EQ(report.Outcome, ReadOutcome::Read) << report.Reason;
    EXPECT_EQ(curve.PointCount, 2);
    EXPECT_EQ(curve.Approach[1], 5.5f);

    testsupport::WriteWholeFile(dir.File("curve.IV"), Lines(3)); // text, whatever its name
    ASSERT_EQ(ReadCurveFile(dir.File("curve.IV"), curve).Outcome, ReadOutcome::Read);
    EXPECT_EQ(curve.PointCount, 3);

    testsupport::WriteWholeFile(dir.File("short.IV"), Binary(3, 8));
    EXPECT_EQ(ReadCurveFile(dir.File("short.IV"), curve).Outcome, ReadOutcome::ReadError);
}

TEST(CurveFile, ANamedPipeWithoutWriterIsNoHang) {
    // Opening a pipe for reading would wait for a writer forever. The read runs in a child with
    // an alarm as a backstop, so a regression fails the test instead of hanging it.
    testsupport::TempDir dir;
    const std::string fifo = dir.File("pipe.txt");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        alarm(60);
        ForceCurve curve;
        ReadReport report = ReadCurveFile(fifo, curve);
        _exit(report.Outcome == ReadOutcome::ReadError ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "the read did not end";
    EXPECT_EQ(WEXITSTATUS(status), 0); // read as an empty file: "Cannot read file"
}

TEST(RangeCurve, ViewAndMinimum) {
    ForceCurve curve;
    const float displacement[] = {30, 20, 10, 0};
    const float retreat[] = {5, -2, 7, -2};
    curve.Resize(4);
    for (int i = 0; i < 4; ++i) {
        curve.Displacement[i] = displacement[i];
        curve.Retreat[i] = retreat[i];
    }
    curve.PointCount = 4;
    PlotView view;
    view.ToolMode = ToolMeasureFs;
    RangeCurve(curve);
    FrameCurve(view, curve);
    EXPECT_EQ(curve.MinIndex, 1); // the first of equal minima
    EXPECT_EQ(view.ViewBottom, -2);
    EXPECT_EQ(view.FullBottom, -2);
    EXPECT_EQ(view.ViewTop, 7);
    EXPECT_EQ(view.FullTop, 7);
    EXPECT_EQ(view.ViewLeft, 30); // the first and last displacement, not the extremes
    EXPECT_EQ(view.ViewRight, 0);
    EXPECT_EQ(view.FullLeft, 30);
    EXPECT_EQ(view.FullRight, 0);
    EXPECT_EQ(view.ToolMode, ToolNone);

    curve.PointCount = 1;
    RangeCurve(curve);
    FrameCurve(view, curve);
    EXPECT_EQ(view.ViewLeft, view.ViewRight);
    EXPECT_EQ(view.ViewBottom, view.ViewTop);
    EXPECT_EQ(curve.MinIndex, 0);
}

TEST(RangeCurve, NothingOfAnEarlierCurveSurvives) {
    // Values beyond the starting bounds: MinIndex and the full copies still belong to this curve.
    ForceCurve curve;
    curve.MinIndex = 200;
    PlotView view;
    view.FullTop = 12345;
    view.FullBottom = -12345;
    curve.Resize(3);
    for (int i = 0; i < 3; ++i) curve.Retreat[i] = 200000.0f + static_cast<float>(i);
    RangeCurve(curve);
    FrameCurve(view, curve);
    EXPECT_EQ(curve.MinIndex, 0);
    EXPECT_EQ(view.ViewTop, 200002.0f);
    EXPECT_EQ(view.FullTop, 200002.0f);
    EXPECT_EQ(view.FullBottom, view.ViewBottom);
    EXPECT_LE(view.FullBottom, view.FullTop);
}

TEST(CurveData, DamagedFilesNeverReadPastTheirBytesOrTheColumns) {
    // Random damage to a good text and a good binary file: whatever the reader says, the record
    // stays within its columns and a good read is a valid curve. Run under the sanitizers, this
    // also shows that no byte beyond the input is touched.
    const std::vector<std::string> originals = {Lines(20), Binary(20, 60)};
    std::mt19937 random(2024);
    for (int k = 0; k < 20000; ++k) {
        std::string bytes = originals[static_cast<std::size_t>(k) % 2];
        const int damage = 1 + static_cast<int>(random() % 4);
        for (int d = 0; d < damage; ++d) {
            const std::size_t at = random() % bytes.size();
            switch (random() % 4) {
            case 0:
                bytes[at] = static_cast<char>(random());
                break;
            case 1:
                bytes.resize(at + 1);
                break;
            case 2:
                bytes.insert(at, 1, static_cast<char>(random()));
                break;
            default:
                bytes.erase(at, 1 + random() % 8);
                break;
            }
            if (bytes.empty()) bytes = "x";
        }
        ForceCurve curve;
        ReadReport report = ReadCurveData(bytes, curve);
        ASSERT_GE(curve.PointCount, 0);
        ASSERT_LE(curve.PointCount, LegacyMaxPoints);
        if (report.Outcome == ReadOutcome::Read) {
            ASSERT_GE(curve.PointCount, 1);
            ASSERT_TRUE(report.Reason.empty());
            RangeCurve(curve);
            ASSERT_LT(curve.MinIndex, curve.PointCount);
        } else {
            ASSERT_EQ(report.Outcome, ReadOutcome::ReadError);
            ASSERT_FALSE(report.Reason.empty());
        }
    }
}
