#include "MassTable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using oligomass::FormatMass;
using oligomass::MassesOf;
using oligomass::StoreFloat;

std::string Printf(float value) {
    char text[64];
    std::snprintf(text, sizeof text, "%g", static_cast<double>(value));
    return text;
}

std::string Formatted(float value) {
    char text[oligomass::MaxMassChars + 8];
    char* end = FormatMass(text, value);
    return std::string(text, end);
}

float FromBits(std::uint32_t bits) {
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// Counts the values whose text differs from printf's and shows the first few.
class FormatComparison {
  public:
    void Check(float value) {
        ++checked_;
        std::string expected = Printf(value), got = Formatted(value);
        if (expected != got && ++mismatches_ <= 10)
            ADD_FAILURE() << std::hexfloat << value << ": printf \"" << expected << "\", got \""
                          << got << "\"";
    }
    int Mismatches() const { return mismatches_; }
    long Checked() const { return checked_; }

  private:
    int mismatches_ = 0;
    long checked_ = 0;
};

TEST(FormatMass, MatchesPrintfOnSpecialValues) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        float value;
        const char* text;
    };
    const Case cases[] = {
        {0.0f, "0"},
        {-0.0f, "-0"},
        {1e6f, "1e+06"},
        {123456.7f, "123457"},
        {999999.5f, "1e+06"},
        {0.0001f, "0.0001"},
        {0.00001f, "1e-05"},
        {-226.168f, "-226.168"},
        {57.542f, "57.542"},
        {100000.5f, "100000"},
        {100001.5f, "100002"},
        {inf, "inf"},
        {-inf, "-inf"},
        {nan, "nan"},
        {-nan, "-nan"},
        {FLT_MAX, "3.40282e+38"},
        {FLT_TRUE_MIN, "1.4013e-45"},
        {-FLT_MIN, "-1.17549e-38"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Formatted(c.value), c.text) << std::hexfloat << c.value;
        EXPECT_EQ(Printf(c.value), c.text) << std::hexfloat << c.value;
    }
}

TEST(FormatMass, MatchesPrintfOverRandomBitPatterns) {
    // Every exponent, both signs, subnormals, infinities and NaNs turn up among random bits.
    std::mt19937 random(20240611);
    FormatComparison compare;
    for (int i = 0; i < 1'000'000; ++i)
        compare.Check(FromBits(static_cast<std::uint32_t>(random())));
    EXPECT_EQ(compare.Mismatches(), 0) << "of " << compare.Checked();
}

TEST(FormatMass, MatchesPrintfOverTheRangeWrittenWithoutExponent) {
    // Masses are mostly between 1e-4 and 1e6, where the text has no exponent: random bits with
    // every binary exponent of that range, both signs.
    std::mt19937 random(577);
    std::uniform_int_distribution<std::uint32_t> exponent(127 - 15, 127 + 20);
    std::uniform_int_distribution<std::uint32_t> mantissa(0, 0x7fffff);
    FormatComparison compare;
    for (int i = 0; i < 1'000'000; ++i)
        compare.Check(FromBits((static_cast<std::uint32_t>(i & 1) << 31) |
                               (exponent(random) << 23) | mantissa(random)));
    EXPECT_EQ(compare.Mismatches(), 0) << "of " << compare.Checked();
}

TEST(FormatMass, MatchesPrintfAroundPowersOfTenAndRoundingTies) {
    FormatComparison compare;
    // Every float within a few thousand steps of each power of ten, where the exponent and the
    // notation change and where rounding carries into a new digit.
    for (int e = -45; e <= 38; ++e) {
        float power = static_cast<float>(std::pow(10.0, e));
        for (float sign : {1.0f, -1.0f}) {
            float value = sign * power;
            for (int step = 0; step < 3000; ++step) value = std::nextafter(value, 0.0f);
            for (int step = 0; step < 6000; ++step) {
                compare.Check(value);
                value = std::nextafter(value, sign * std::numeric_limits<float>::infinity());
            }
        }
    }
    // Exact halves, quarters and eighths between 1e4 and 1e6 put the seventh digit on a 5:
    // ties are rounded to even, as printf does.
    for (int whole = 10'000; whole < 1'000'000; whole += 7)
        for (float fraction : {0.125f, 0.25f, 0.375f, 0.5f, 0.625f, 0.75f, 0.875f})
            compare.Check(static_cast<float>(whole) + fraction);
    EXPECT_EQ(compare.Mismatches(), 0) << "of " << compare.Checked();
}

TEST(StoreFloat, RoundsLikeTheHardwareAndStaysDefinedOutOfRange) {
    const float inf = std::numeric_limits<float>::infinity();
    const double maxFloat = FLT_MAX;
    struct Case {
        double value;
        float stored;
    };
    const Case cases[] = {
        {0.1, 0.1f},
        {-226.168, -226.168f},
        {1.0 + 0x1p-24, 1.0f},              // a tie rounds to even
        {1.0 + 0x1.8p-24, 1.0f + 0x1p-23f}, // above the tie rounds up
        {maxFloat, FLT_MAX},
        {maxFloat + 0x1p102, FLT_MAX}, // less than half a unit above: still FLT_MAX
        {maxFloat + 0x1p103, inf},     // the tie past FLT_MAX goes to infinity
        {-(maxFloat + 0x1p103), -inf},
        {1e300, inf},
        {-1e300, -inf},
        {static_cast<double>(inf), inf},
        {1e-50, 0.0f},
    };
    for (const Case& c : cases)
        EXPECT_EQ(StoreFloat(c.value), c.stored) << std::hexfloat << c.value;

    float nan = StoreFloat(-std::numeric_limits<double>::quiet_NaN());
    EXPECT_TRUE(std::isnan(nan));
    EXPECT_TRUE(std::signbit(nan));
    EXPECT_FALSE(std::signbit(StoreFloat(std::numeric_limits<double>::quiet_NaN())));
}

TEST(MassesOf, AccumulatesInFloatAfterEveryAddition) {
    // Rounded after each addition, 1 + 2^-24 + 2^-24 stays 1 (each sum is a tie to even); summed
    // in double first it would be 1 + 2^-23.
    const std::int64_t counts[] = {1, 1, 1};
    const float masses[] = {1.0f, 0x1p-24f, 0x1p-24f};
    oligomass::RowMasses row = MassesOf(counts, masses, 3, 2.0);
    EXPECT_EQ(row.M, 1.0f);
    EXPECT_EQ(row.MH, 2.0f);
    EXPECT_EQ(row.Last, 1.5f);

    // The products are formed in double: 3 x (1 + 2^-23) is exact there, so -3 + 3 x (1 + 2^-23)
    // leaves 3 x 2^-23; a product rounded to float first would leave 2^-21.
    const std::int64_t counts2[] = {1, 3};
    const float masses2[] = {-3.0f, 1.0f + 0x1p-23f};
    EXPECT_EQ(MassesOf(counts2, masses2, 2, 1.0).M, 0x1.8p-22f);

    // Terms with a count of 0 are added too: an infinite mass that is not in the ring still
    // makes the sum NaN (0 x inf).
    const std::int64_t counts3[] = {1, 0};
    const float masses3[] = {5.0f, std::numeric_limits<float>::infinity()};
    EXPECT_TRUE(std::isnan(MassesOf(counts3, masses3, 2, 1.0).M));

    // The ion columns: [M]2+ is (M + 1) / 2, [M+2H]2+ is (M + 2) / 2, each stored as float.
    const std::int64_t one[] = {1};
    const float example[] = {113.084f};
    EXPECT_EQ(Formatted(MassesOf(one, example, 1, 1.0).Last), "57.042");
    EXPECT_EQ(Formatted(MassesOf(one, example, 1, 2.0).Last), "57.542");
    EXPECT_EQ(MassesOf(one, example, 1, 2.0).MH, StoreFloat(static_cast<double>(113.084f) + 1.0));
}

// Collects the table, or refuses after a given number of blocks.
class MemorySink : public oligomass::ByteSink {
  public:
    explicit MemorySink(int blocksAccepted = -1) : left_(blocksAccepted) {}
    bool Write(const char* data, std::size_t size) override {
        ++calls;
        if (left_ == 0) return false;
        if (left_ > 0) --left_;
        text.append(data, size);
        return true;
    }
    std::string text;
    int calls = 0;

  private:
    int left_;
};

std::vector<std::string> Split(const std::string& text, const std::string& separator) {
    std::vector<std::string> parts;
    std::size_t start = 0, at;
    while ((at = text.find(separator, start)) != std::string::npos) {
        parts.push_back(text.substr(start, at - start));
        start = at + separator.size();
    }
    parts.push_back(text.substr(start));
    return parts;
}

std::int64_t Binomial(int n, int r) {
    std::int64_t result = 1;
    for (int i = 1; i <= r; ++i) result = result * (n - r + i) / i;
    return result;
}

TEST(WriteTable, EveryCompositionOnceInOdometerOrderAcrossManyBlocks) {
    // 6 types up to size 20 is some 230,000 rows, several megabytes: many buffer hand-overs.
    const std::vector<float> masses = {113.084f, 97.0528f, 1.5f, -2.25f, 1e5f, 0.001f};
    const int k = static_cast<int>(masses.size());
    const int maxSize = 20;
    MemorySink sink;
    ASSERT_TRUE(oligomass::WriteTable(sink, oligomass::RingWeigh2Variant, masses, maxSize));
    EXPECT_GT(sink.calls, 3);

    std::vector<std::string> lines = Split(sink.text, "\r\n");
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), ""); // the text ends with the line end of the last row
    lines.pop_back();
    EXPECT_EQ(lines[0], "Mon. 1,Mon. 2,Mon. 3,Mon. 4,Mon. 5,Mon. 6,M,[M+H]+,[M+2H]2+");

    std::size_t at = 1;
    for (int n = 1; n <= maxSize; ++n) {
        ASSERT_LT(at + 1, lines.size());
        ASSERT_EQ(lines[at++], "");
        ASSERT_EQ(lines[at++], std::to_string(n) + "mers");
        std::vector<std::int64_t> previous;
        std::int64_t rows = 0;
        for (; at < lines.size() && !lines[at].empty(); ++at, ++rows) {
            std::vector<std::string> fields = Split(lines[at], ",");
            ASSERT_EQ(fields.size(), static_cast<std::size_t>(k + 3)) << lines[at];
            std::vector<std::int64_t> counts;
            std::int64_t sum = 0;
            for (int t = 0; t < k; ++t) {
                counts.push_back(std::stoll(fields[static_cast<std::size_t>(t)]));
                ASSERT_GE(counts.back(), 0);
                sum += counts.back();
            }
            ASSERT_EQ(sum, n) << lines[at];
            // Odometer order, c2 fastest: read from ck down to c2, each row is larger than the
            // one before, so no composition comes twice.
            if (!previous.empty()) {
                ASSERT_TRUE(std::lexicographical_compare(previous.rbegin(), previous.rend() - 1,
                                                         counts.rbegin(), counts.rend() - 1))
                    << lines[at];
            }
            previous = counts;
            oligomass::RowMasses row = MassesOf(counts.data(), masses.data(), k, 2.0);
            ASSERT_EQ(fields[static_cast<std::size_t>(k)], Formatted(row.M));
            ASSERT_EQ(fields[static_cast<std::size_t>(k + 1)], Formatted(row.MH));
            ASSERT_EQ(fields[static_cast<std::size_t>(k + 2)], Formatted(row.Last));
        }
        EXPECT_EQ(rows, Binomial(n + k - 1, k - 1)) << "size " << n;
    }
    EXPECT_EQ(at, lines.size());
}

TEST(WriteTable, SizesBelowOneGiveTheHeaderAlone) {
    const std::vector<float> masses = {1.0f, 2.0f};
    for (std::int32_t maxSize : {0, -1, std::numeric_limits<std::int32_t>::min()}) {
        MemorySink sink;
        ASSERT_TRUE(oligomass::WriteTable(sink, oligomass::MassVariant, masses, maxSize));
        EXPECT_EQ(sink.text, "Mon. 1,Mon. 2,M,[M+H]+,[M]2+\r\n");
    }
}

TEST(WriteTable, LargestRingSizeEndsWithoutOverflow) {
    // One type: one row per size, so the very last sizes can be written and the size loop must
    // stop after INT32_MAX.
    const std::vector<float> one = {1.0f};
    const std::int32_t top = std::numeric_limits<std::int32_t>::max();
    MemorySink sink;
    ASSERT_TRUE(oligomass::WriteTable(sink, oligomass::RingWeigh2Variant, one, top, top - 1));
    EXPECT_EQ(sink.text,
              "Mon. 1,M,[M+H]+,[M+2H]2+\r\n"
              "\r\n2147483646mers\r\n2147483646,2.14748e+09,2.14748e+09,1.07374e+09\r\n"
              "\r\n2147483647mers\r\n2147483647,2.14748e+09,2.14748e+09,1.07374e+09\r\n");

    // Two types at the largest size: the odometer's sum passes n + 1 = 2^31 at the first carry.
    // The sink gives up after the first block; the writer stops there.
    const std::vector<float> two = {1.0f, 2.0f};
    MemorySink limited(1);
    EXPECT_FALSE(oligomass::WriteTable(limited, oligomass::RingWeigh2Variant, two, top, top));
    EXPECT_EQ(limited.calls, 2);
    EXPECT_EQ(limited.text.rfind("Mon. 1,Mon. 2,M,[M+H]+,[M+2H]2+\r\n\r\n2147483647mers\r\n"
                                 "2147483647,0,2.14748e+09,",
                                 0),
              0u);
    EXPECT_NE(limited.text.find("\r\n2147483646,1,"), std::string::npos);
}

TEST(WriteTable, StopsAtTheFirstRefusedBlock) {
    const std::vector<float> masses(20, 1.0f);
    MemorySink refusing(0);
    EXPECT_FALSE(oligomass::WriteTable(refusing, oligomass::RingWeigh2Variant, masses, 8));
    EXPECT_EQ(refusing.calls, 1);
    EXPECT_TRUE(refusing.text.empty());
}

} // namespace
