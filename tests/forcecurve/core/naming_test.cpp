// The next name of a numbered series, its limits, and the existence test.
#include "RunProgram.h"
#include "curve/SeriesNaming.h"

#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using quorvex::FileExists;
using quorvex::NextSeriesName;

TEST(SeriesNaming, NextNames) {
    struct Case {
        std::string Name;
        std::optional<std::string> Next;
    };
    const std::string prefix159(159, 'p');
    const std::vector<Case> cases = {
        {"/data/fs9.txt", "/data/fs10.txt"},
        {"/data/fs099.txt", "/data/fs100.txt"},
        {"/data/fs001.txt", "/data/fs2.txt"},       // leading zeros are lost
        {"/data/12.txt", "/data/13.txt"},           // digits are the whole file name
        {"/data/run5.a1.txt", "/data/run5.a2.txt"}, // only the last dot counts
        {"/run5.d/curve", "/run6.d/curve"}, // a dot in a folder counts when the name has none
        {"/data/fs0.txt", "/data/fs1.txt"},
        {"fs7.", "fs8."},
        {"/data/curve", std::nullopt},    // no dot at all
        {"/data/fsA.txt", std::nullopt},  // a letter before the last dot
        {"/data/fs1.txt.", std::nullopt}, // the last dot follows a letter
        {"", std::nullopt},
        {".txt", std::nullopt},
        // The limits: 11 digits, a value whose successor fits 32 bits, a suffix of 11 characters
        // with its dot, a prefix and a new name of 159 characters.
        {"f2147483646.txt", "f2147483647.txt"},
        {"f2147483647.txt", std::nullopt},
        {"f00000000001.txt", "f2.txt"},
        {"f000000000001.txt", std::nullopt},              // 12 digits
        {"f99999999999.txt", std::nullopt},               // 11 digits, overflows
        {"f1.abcdefghij", "f2.abcdefghij"},               // suffix of 11
        {"f1.abcdefghijk", std::nullopt},                 // suffix of 12
        {prefix159.substr(0, 157) + "1.t", std::nullopt}, // new name would be 160
        {prefix159.substr(0, 156) + "1.t", prefix159.substr(0, 156) + "2.t"},
        {prefix159 + "p1.t", std::nullopt},                                    // a prefix of 160
        {prefix159.substr(0, 155) + "9.t", prefix159.substr(0, 155) + "10.t"}, // 159 exactly
        {prefix159.substr(0, 156) + "9.t", std::nullopt},   // 10 grows it to 160 characters
        {std::string(100000, 'x') + "1.txt", std::nullopt}, // very long: refused, no overrun
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name.size() > 60 ? c.Name.substr(0, 60) + "..." : c.Name);
        EXPECT_EQ(NextSeriesName(c.Name), c.Next);
    }
}

TEST(SeriesNaming, AnyEntryExists) {
    testsupport::TempDir dir;
    testsupport::WriteWholeFile(dir.File("fs1.txt"), "x");
    ASSERT_EQ(mkdir(dir.File("fs2.txt").c_str(), 0755), 0);
    ASSERT_EQ(symlink("nowhere", dir.File("fs3.txt").c_str()), 0);
    EXPECT_TRUE(FileExists(dir.File("fs1.txt")));
    EXPECT_TRUE(FileExists(dir.File("fs2.txt"))); // a folder
    EXPECT_TRUE(FileExists(dir.File("fs3.txt"))); // a dangling link
    EXPECT_FALSE(FileExists(dir.File("fs4.txt")));
    EXPECT_FALSE(FileExists(""));
}
