// The NT-MDT text reader (the public sample's values: samples_table_test.cpp): the padding rule,
// and bad rows refused with their line.
#include "formats/NtMdt.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <unistd.h>

using namespace quorvex;

// Constant padding at the start of each deflection column is dropped up to its last row; the
// approach rows are reversed.
TEST(NtMdtText, PaddingIsCroppedPerColumnAndApproachReversed) {
    const std::string text = "1,0\t5,0\t7,0\n"
                             "2,0\t5,0\t8,0\n"
                             "3,0\t5,0\t8,5\n"
                             "\n"
                             "4,0\t6,0\t9,0\r\n"
                             "5.5\t6.5\t9.5\n";
    SourceCurve c;
    std::string reason;
    ASSERT_TRUE(ParseNtMdtText(text, c, reason)) << reason;
    // approach: rows 3..5 (row 3 is the last padding row), reversed; retract: rows 1..5
    const std::vector<double> deflection = {6.5, 6.0, 5.0, 7.0, 8.0, 8.5, 9.0, 9.5};
    const std::vector<double> height = {5.5, 4.0, 3.0, 1.0, 2.0, 3.0, 4.0, 5.5};
    ASSERT_EQ(c.Deflection.size(), 8u);
    for (std::size_t i = 0; i < 8; ++i) {
        EXPECT_EQ(c.Deflection[i], deflection[i]) << i;
        EXPECT_EQ(c.HeightMeasured[i], height[i] * 1e-9) << i;
    }
    EXPECT_EQ(c.Segment, (std::vector<std::uint8_t>{0, 0, 0, 1, 1, 1, 1, 1}));
    EXPECT_EQ(c.DeflectionScale, 1e-9);
}

TEST(NtMdtText, BadInputIsRefusedWithItsLine) {
    const struct {
        std::string Text, Reason;
    } cases[] = {
        {"1\t2\t3\n4\t5\n", "line 2: 2 value(s) where a row holds three"},
        {"1\t2\t3\n4\t5\t6\t7\n", "line 2: more than three values"},
        {"1\t2\t3\n4\tx\t6\n", "line 2, column 2: not a number"},
        {"1\t2\t3\n4\tnan\t6\n", "line 2, column 2: not a finite number"},
        {"1\t2\t3\n4\t5\t-inf\n", "line 2, column 3: not a finite number"},
        {"1\t2\t3\n4\t2\t6\n", "approach deflection is constant"},
        {"1\t2\t3\n4\t5\t3\n", "retraction deflection is constant"},
        {"1\t2\t3\n", "constant"},
        {"", "no rows"},
        {"\xff\xfe\x00\x01", "line 1"},
    };
    for (const auto& k : cases) {
        SourceCurve c;
        std::string reason;
        EXPECT_FALSE(ParseNtMdtText(k.Text, c, reason)) << k.Reason;
        EXPECT_NE(reason.find(k.Reason), std::string::npos) << reason;
    }
}

TEST(NtMdtText, RefusalNamesTheFile) {
    const std::string path = (std::filesystem::temp_directory_path() /
                              ("quorvex-ntmdt-" + std::to_string(::getpid()) + ".txt"))
                                 .string();
    std::ofstream(path, std::ios::binary) << "1\t2\t3\n4\t5\t6\n7\t8"; // cut inside a row
    std::string reason;
    auto source = NtMdtTextFormat().Open(path, reason);
    ASSERT_NE(source, nullptr);
    SourceCurve c;
    EXPECT_EQ(source->Next(c, reason), SourceStep::Refused);
    EXPECT_EQ(reason, path + ": line 3: 2 value(s) where a row holds three");
    EXPECT_EQ(source->Next(c, reason), SourceStep::End);
    std::remove(path.c_str());
}
