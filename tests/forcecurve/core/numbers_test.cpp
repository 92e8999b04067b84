// Numbers are read and written as in the C locale whatever locale the process runs in.
#include "curve/NumberFormat.h"
#include "curve/Ranging.h"
#include "fits/Methods.h"
#include "formats/CurveReader.h"
#include "output/CsvExport.h"
#include "output/ResultLog.h"

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

using namespace quorvex;

namespace {

std::string Printf(const char* format, double value) {
    char buffer[512];
    std::snprintf(buffer, sizeof buffer, format, value);
    return buffer;
}

} // namespace

TEST(FormatG, AsPrintfG) {
    struct Case {
        double Value;
        const char* Text;
    };
    const std::vector<Case> cases = {
        {12.3456789, "12.3457"},
        {0.06, "0.06"},
        {2.5, "2.5"},
        {3.0, "3"},
        {0, "0"},
        {-0.0, "-0"},
        {100000, "100000"},
        {1e6, "1e+06"},
        {123456789, "1.23457e+08"},
        {1e-5, "1e-05"},
        {0.0001, "0.0001"},
        {-1.5e-300, "-1.5e-300"},
        {0.06f, "0.06"},
        {std::numeric_limits<double>::infinity(), "inf"},
        {-std::numeric_limits<double>::infinity(), "-inf"},
    };
    for (const auto& c : cases) EXPECT_EQ(FormatG(c.Value), c.Text) << c.Value;
    EXPECT_EQ(FormatG(std::nan("")), "nan");

    std::mt19937 random(42);
    std::uniform_real_distribution<double> mantissa(-10, 10);
    std::uniform_int_distribution<int> exponent(-40, 40);
    for (int k = 0; k < 5000; ++k) {
        double value = mantissa(random) * std::pow(10.0, exponent(random));
        ASSERT_EQ(FormatG(value), Printf("%g", value));
        float single = static_cast<float>(value);
        ASSERT_EQ(FormatG(single), Printf("%g", single));
    }
}

TEST(FormatFixed, AsPrintfFixed) {
    EXPECT_EQ(FormatFixed(0.06f, 3), "0.060");
    EXPECT_EQ(FormatFixed(0.0627f, 3), "0.063");
    EXPECT_EQ(FormatFixed(0.0004f, 3), "0.000");
    EXPECT_EQ(FormatFixed(-0.06f, 3), "-0.060");
    EXPECT_EQ(FormatFixed(1e20, 3), "100000000000000000000.000");
    std::mt19937 random(7);
    std::uniform_real_distribution<double> value(-1000, 1000);
    for (int k = 0; k < 2000; ++k) {
        double v = value(random);
        ASSERT_EQ(FormatFixed(v, 3), Printf("%.3f", v));
    }
}

// The shortest text that reads back to the same value, and the double a float's shortest
// decimal names: hand-worked cases, then round trips.
TEST(FormatShortest, ShortestTextThatReadsBack) {
    EXPECT_EQ(FormatShortest(0.06), "0.06");
    EXPECT_EQ(FormatShortest(1e-10), "1e-10");
    EXPECT_EQ(FormatShortest(-2.5e9), "-2.5e+09");
    EXPECT_EQ(FormatShortest(1234567.0), "1234567");
    EXPECT_EQ(FormatShortest(0.1 + 0.2), "0.30000000000000004");
    EXPECT_EQ(FormatShortest(std::numeric_limits<double>::infinity()), "inf");
    EXPECT_EQ(ShortestDecimal(0.06f), 0.06);
    EXPECT_NE(static_cast<double>(0.06f), 0.06);
    EXPECT_EQ(ShortestDecimal(1.5f), 1.5);
    EXPECT_EQ(ShortestDecimal(-3.0e-12f), -3.0e-12);
    EXPECT_TRUE(std::isinf(ShortestDecimal(std::numeric_limits<float>::infinity())));
    std::mt19937 random(11);
    std::uniform_real_distribution<double> mantissa(-10, 10);
    std::uniform_int_distribution<int> exponent(-30, 30);
    for (int k = 0; k < 2000; ++k) {
        const double value = mantissa(random) * std::pow(10.0, exponent(random));
        double back = 0;
        ASSERT_GT(ParseNumberPrefix(FormatShortest(value), back), 0u);
        ASSERT_EQ(back, value);
        const float single = static_cast<float>(value);
        ASSERT_EQ(static_cast<float>(ShortestDecimal(single)), single);
    }
}

TEST(ParseNumberPrefix, AsStrtodInTheCLocale) {
    struct Case {
        const char* Text;
        std::size_t Used;
        double Value;
    };
    const std::vector<Case> cases = {
        {"0.06", 4, 0.06},
        {" \t1.5x", 5, 1.5},
        {"", 0, 0},
        {"abc", 0, 0},
        {"-.5e2", 5, -50},
        {"+3", 2, 3},
        {"1e", 1, 1},
        {"1e+", 1, 1},
        {"2.", 2, 2},
        {"1,5", 1, 1},
        {"0x1p3", 5, 8},
        {"0x", 1, 0},
        {"+", 0, 0},
        {".", 0, 0},
        {"-", 0, 0},
        {"inf", 3, INFINITY},
        {"-Infinity", 9, -INFINITY},
        {"1e400", 5, INFINITY},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Text);
        double value = -1;
        EXPECT_EQ(ParseNumberPrefix(c.Text, value), c.Used);
        EXPECT_EQ(value, c.Value);
    }
    double value = 0;
    EXPECT_EQ(ParseNumberPrefix("nan(123)", value), 8u);
    EXPECT_TRUE(std::isnan(value));
    // A long text is read whole, not cut at some buffer.
    std::string longNumber = "1" + std::string(300, '0');
    EXPECT_EQ(ParseNumberPrefix(longNumber, value), longNumber.size());
    EXPECT_EQ(value, 1e300);
    // The view ends the text: what lies beyond it is not read.
    std::string_view cut = std::string_view("12345").substr(0, 2);
    EXPECT_EQ(ParseNumberPrefix(cut, value), 2u);
    EXPECT_EQ(value, 12);
}

TEST(ParseNumberPrefix, AgreesWithStrtodOnRandomTexts) {
    // The test runs in the C locale, where strtod itself is the reference.
    const std::string alphabet = "0123456789012345678901234567890123456789..eE+-- xXpPainfty(),";
    std::mt19937 random(99);
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1), length(0, 14);
    for (int k = 0; k < 50000; ++k) {
        std::string text;
        for (std::size_t n = length(random); n > 0; --n) text += alphabet[pick(random)];
        char* end = nullptr;
        const double expected = std::strtod(text.c_str(), &end);
        double value = -1;
        const std::size_t used = ParseNumberPrefix(text, value);
        ASSERT_EQ(used, static_cast<std::size_t>(end - text.c_str())) << text;
        if (std::isnan(expected)) {
            ASSERT_TRUE(std::isnan(value)) << text;
        } else {
            ASSERT_EQ(value, expected) << text;
        }
    }
}

TEST(ParseSpringConstantText, AsTheParametersDialogReadsIt) {
    struct Case {
        const char* Text;
        float Value;
    };
    const std::vector<Case> cases = {
        {"0.1", 0.1f},     {"0.08N/m", 0.08f},   {"0", 0},     {"", 0},      {"abc", 0},
        {"-0.06", -0.06f}, {" 0.0627", 0.0627f}, {"0.000", 0}, {"1e-50", 0}, {"inf", 0},
        {"nan", 0},        {"1e39", 0}, // no usable spring constant
    };
    for (const auto& c : cases) EXPECT_EQ(ParseSpringConstantText(c.Text), c.Value) << c.Text;
}

// The one rule for a spring constant given as text: a decimal number, whole text, from FLT_MIN
// to FLT_MAX.
TEST(ReadSpringConstant, ADecimalNumberThatSinglePrecisionHoldsAsAPositiveNumber) {
    struct Case {
        std::string Text;
        double Value;        // 0: refused
        const char* Problem; // the start of the reason when refused
    };
    const std::vector<Case> cases = {
        {"0.06", 0.06, ""},
        {"+0.5", 0.5, ""},
        {".5", 0.5, ""},
        {"5.", 5, ""},
        {"6E-2", 0.06, ""},
        {"3.4028234e38", 3.4028234e38, ""},   // FLT_MAX, to its digits
        {"1.1754944e-38", 1.1754944e-38, ""}, // FLT_MIN, to its digits
        {"-0.06", 0, "is not a positive number"},
        {"-1e39", 0, "is not a positive number"},
        {"0", 0, "is not a positive number"},
        {"-0", 0, "is not a positive number"},
        {"0.000", 0, "is not a positive number"},
        {"1e39", 0, "is out of range"},
        {"3.4028236e38", 0, "is out of range"},
        {"1e-300", 0, "is out of range"},
        {"1.17e-38", 0, "is out of range"},
        {"1e-400", 0, "is out of range"},
        {"1e400", 0, "is out of range"},
        {"0x10", 0, "is not a decimal number"},
        {"0X1p4", 0, "is not a decimal number"},
        {"inf", 0, "is not a decimal number"},
        {"-infinity", 0, "is not a decimal number"},
        {"nan", 0, "is not a decimal number"},
        {"", 0, "is not a decimal number"},
        {"-", 0, "is not a decimal number"},
        {".", 0, "is not a decimal number"},
        {"1e", 0, "is not a decimal number"},
        {"e5", 0, "is not a decimal number"},
        {"1-2", 0, "is not a decimal number"},
        {"--1", 0, "is not a decimal number"},
        {" 0.06", 0, "is not a decimal number"},
        {"0.06 ", 0, "is not a decimal number"},
        {"0.06N/m", 0, "is not a decimal number"},
        {"0,06", 0, "is not a decimal number"},
        {std::string("0.06\0", 5), 0, "is not a decimal number"},
    };
    for (const Case& c : cases) {
        std::string problem;
        const std::string& text = c.Text;
        const std::optional<double> k = ReadSpringConstant(text, problem);
        if (c.Value != 0) {
            EXPECT_EQ(k, c.Value) << text;
            EXPECT_TRUE(UsableSpringConstant(*k)) << text;
        } else {
            EXPECT_FALSE(k) << text;
            EXPECT_EQ(problem.rfind(c.Problem, 0), 0u) << text << ": " << problem;
        }
    }
    // The rule itself, as a file's own value meets it.
    for (double k : {0.0, -0.06, 1e39, 1e-300, std::nan(""), HUGE_VAL})
        EXPECT_FALSE(UsableSpringConstant(k)) << k;
    EXPECT_TRUE(UsableSpringConstant(std::numeric_limits<float>::max()));
    EXPECT_TRUE(UsableSpringConstant(std::numeric_limits<float>::min()));
    EXPECT_FALSE(UsableSpringConstant(
        std::nextafter(static_cast<double>(std::numeric_limits<float>::min()), 0.0)));
}

TEST(RoundToSingle, NearestAndBeyondTheRange) {
    const float max = std::numeric_limits<float>::max();
    EXPECT_EQ(RoundToSingle(0.1), 0.1f);
    EXPECT_EQ(RoundToSingle(static_cast<double>(max) * (1 + 1e-9)), max);
    EXPECT_EQ(RoundToSingle(-static_cast<double>(max) * (1 + 1e-9)), -max);
    EXPECT_EQ(RoundToSingle(1e39), std::numeric_limits<float>::infinity());
    EXPECT_EQ(RoundToSingle(-1e39), -std::numeric_limits<float>::infinity());
    EXPECT_EQ(RoundToSingle(1e-50), 0.0f);
}

// The windows set the C library's locale from the environment; a German one uses decimal commas.
TEST(Locale, ReadingAndWritingIgnoreADecimalCommaLocale) {
    const std::string file = "h\nh\nh\nh\nh\n0.5,1.25,-2.5e-1\n1.5,0.75,3\n";
    auto produce = [&](std::string& log, std::string& csv, ForceCurve& curve) {
        ReadReport report = ReadCurveData(file, curve);
        ASSERT_EQ(report.Outcome, ReadOutcome::Read) << report.Reason;
        RangeCurve(curve);
        FitResult result;
        result.ResultMethod = MethodManual;
        result.Sensitivity = 0.125f;
        result.FsForce = 2.5f;
        result.FsDisplacement = 12.3456789f;
        log = FormatLogLine(quorvex::fits::Finish(curve, result, 0.06f), "/data/fs1.txt");
        csv = FormatCsvExport(curve, result, 0.06f, "/data/fs1.txt");
    };
    std::string log, csv;
    ForceCurve curve;
    produce(log, csv, curve);

    std::string previous = std::setlocale(LC_ALL, nullptr);
    if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr) GTEST_SKIP() << "no de_DE.UTF-8 locale";
    ASSERT_EQ(Printf("%g", 0.5), "0,5"); // the locale is in effect
    std::string germanLog, germanCsv;
    ForceCurve germanCurve;
    produce(germanLog, germanCsv, germanCurve);
    const std::string germanFixed = FormatFixed(0.06f, 3);
    const float germanSpring = ParseSpringConstantText("0.08");
    std::setlocale(LC_ALL, previous.c_str());

    EXPECT_EQ(germanCurve.Displacement[0], 0.5f);
    EXPECT_EQ(germanCurve.Retreat[0], 1.25f);
    EXPECT_EQ(germanCurve.Approach[0], -0.25f);
    EXPECT_EQ(germanLog, log);
    EXPECT_EQ(germanLog.substr(0, 12), "12.3457,2.5,");
    EXPECT_EQ(germanCsv, csv);
    EXPECT_NE(csv.find("0.5,-0.25,1.25\r\n"), std::string::npos);
    EXPECT_EQ(germanFixed, "0.060");
    EXPECT_EQ(germanSpring, 0.08f);
}
