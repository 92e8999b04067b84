// E against indentation depth through the built program: the export's names, columns and numbers,
// the depth-dependent flag only with the option, and the curves it cannot be formed for.
#include "RunProgram.h"
#include "TestText.h"
#include "curve/NumberFormat.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

using testsupport::ProgramRun;
using testsupport::ReadWholeFile;
using testsupport::RunProgram;
using testsupport::TempDir;

namespace {

const std::string Quorvex = QUORVEX_BINARY;
const std::string Samples = QUORVEX_SAMPLES_DIR;
const std::string Spot3 = Samples + "/fmt-jpk-fd_spot3-0192.jpk-force";
const std::string Map2x2 = Samples + "/fmt-jpk-fd_map2x2_extracted.jpk-force-map";
const std::string Legacy = std::string(EXAMPLE_CURVES) + "/fs1.txt";

std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> out(1);
    for (char c : text) {
        if (c == separator)
            out.emplace_back();
        else
            out.back() += c;
    }
    return out;
}

// The first row's cell under the header (the sample's path holds no comma).
std::string Cell(const std::string& table, const std::string& header) {
    const std::vector<std::string> lines = Split(table, '\n');
    const std::vector<std::string> h = Split(lines.at(0), ','), row = Split(lines.at(1), ',');
    for (std::size_t i = 0; i < h.size() && i < row.size(); ++i)
        if (h[i] == header) return row[i];
    return "?";
}

} // namespace

// A file of one curve and a map: one export per curve, named as the .tab export is; the header,
// 20 rows of depths rising to the deepest, each number the shortest text of its double, E inside
// its interval, and the deepest row's E the table's.
TEST(BatchEDepth, ExportsOneFilePerCurveWithTheColumns) {
    TempDir dir;
    const ProgramRun run =
        RunProgram(Quorvex,
                   {"--batch", "--indent", "paraboloid", "--log", "l.txt", "--table", "t.csv",
                    "--export-edepth", "out/ed", "--", Spot3, Map2x2},
                   "", dir.Path());
    ASSERT_EQ(run.ExitStatus, 0) << run.Stderr;
    const std::string folder = dir.Path() + "/out/ed/";
    for (const char* name : {"fmt-jpk-fd_spot3-0192.jpk-force.edepth.csv",
                             "fmt-jpk-fd_map2x2_extracted.jpk-force-map.0.edepth.csv",
                             "fmt-jpk-fd_map2x2_extracted.jpk-force-map.3.edepth.csv"})
        EXPECT_TRUE(std::filesystem::exists(folder + name)) << name;
    const std::string text = ReadWholeFile(folder + "fmt-jpk-fd_spot3-0192.jpk-force.edepth.csv");
    std::vector<std::string> lines = Split(text, '\n');
    ASSERT_EQ(lines.back(), ""); // every line ends in LF
    lines.pop_back();
    ASSERT_EQ(lines.size(), 21u);
    EXPECT_EQ(lines[0], "indentation (m),E (Pa),E low (Pa),E high (Pa)");
    double previous = 0;
    std::vector<double> last;
    for (std::size_t k = 1; k < lines.size(); ++k) {
        const std::vector<std::string> cells = Split(lines[k], ',');
        ASSERT_EQ(cells.size(), 4u) << lines[k];
        std::vector<double> v;
        for (const std::string& c : cells) {
            double value = 0;
            ASSERT_EQ(quorvex::ParseNumberPrefix(c, value), c.size()) << c;
            EXPECT_EQ(quorvex::FormatShortest(value), c);
            v.push_back(value);
        }
        EXPECT_GT(v[0], previous) << lines[k];
        previous = v[0];
        EXPECT_LE(v[2], v[1]) << lines[k];
        EXPECT_LE(v[1], v[3]) << lines[k];
        last = v;
    }
    const std::string table = ReadWholeFile(dir.Path() + "/t.csv");
    const double e = std::stod(Cell(table, "E (Pa)"));
    EXPECT_NEAR(last[1], e, 1e-9 * e);
    EXPECT_NEAR(last[0], std::stod(Cell(table, "indentation (m)")), 1e-15);
}

// The flag is raised only with the option: the map's table gains depth-dependent with it and is
// the same as without it once the flag is taken out.
TEST(BatchEDepth, FlagOnlyWithTheOption) {
    TempDir dir;
    auto table = [&](std::vector<std::string> extra, const std::string& name) {
        std::vector<std::string> args = {"--batch", "--indent", "paraboloid", "--log", "l.txt"};
        args.insert(args.end(), extra.begin(), extra.end());
        args.insert(args.end(), {"--table", name, "--", Map2x2});
        const ProgramRun run = RunProgram(Quorvex, args, "", dir.Path());
        EXPECT_EQ(run.ExitStatus, 0) << run.Stderr;
        return ReadWholeFile(dir.Path() + "/" + name);
    };
    const std::string plain = table({}, "plain.csv");
    std::string flagged = table({"--export-edepth", "ed"}, "flagged.csv");
    EXPECT_EQ(plain.find("depth-dependent"), std::string::npos);
    ASSERT_NE(flagged.find("flagged: depth-dependent"), std::string::npos);
    for (const auto& [from, to] : {std::pair<std::string, std::string>{";depth-dependent", ""},
                                   {"flagged: depth-dependent", "ok"}}) {
        for (std::size_t at; (at = flagged.find(from)) != std::string::npos;)
            flagged.replace(at, from.size(), to);
    }
    EXPECT_EQ(flagged, plain);
}

// A curve without an indentation fit is named with the reason, logged all the same (exit 1);
// the option without --indent is a usage error that creates no folder.
TEST(BatchEDepth, RefusalsAreNamed) {
    TempDir dir;
    const ProgramRun legacy = RunProgram(Quorvex,
                                         {"--batch", "--indent", "paraboloid", "--log", "l.txt",
                                          "--export-edepth", "ed", "--", Legacy},
                                         "", dir.Path());
    EXPECT_EQ(legacy.ExitStatus, 1);
    EXPECT_NE(legacy.Stderr.find("fs1.txt: not exported as E against depth: a legacy curve"),
              std::string::npos)
        << legacy.Stderr;
    EXPECT_EQ(Split(ReadWholeFile(dir.Path() + "/l.txt"), '\n').size(), 4u); // 2 header lines
    const ProgramRun usage =
        RunProgram(Quorvex, {"--batch", "--log", "l.txt", "--export-edepth", "none", "--", Spot3},
                   "", dir.Path());
    EXPECT_EQ(usage.ExitStatus, 2);
    EXPECT_NE(usage.Stderr.find("--export-edepth needs --indent MODEL"), std::string::npos)
        << usage.Stderr;
    EXPECT_FALSE(std::filesystem::exists(dir.Path() + "/none"));
}

// With --plot, each curve picture gets its E against depth beside it (STEM-edepth.png,
// STEM.INDEX-edepth.png), as many as the curve pictures; without --export-edepth none.
TEST(BatchEDepth, PicturesBesideTheCurvePictures) {
    TempDir dir;
    auto pictures = [&](std::vector<std::string> extra, const std::string& folder) {
        std::vector<std::string> args = {"--batch", "--indent", "paraboloid", "--log",
                                         "l.txt",   "--plot",   folder};
        args.insert(args.end(), extra.begin(), extra.end());
        args.insert(args.end(), {"--", Spot3, Map2x2});
        const ProgramRun run = RunProgram(Quorvex, args, "", dir.Path());
        EXPECT_EQ(run.ExitStatus, 0) << run.Stderr;
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir.Path() + "/" + folder)) {
            const std::string name = entry.path().filename().string();
            if (name.ends_with("-edepth.png")) {
                names.push_back(name);
                EXPECT_EQ(ReadWholeFile(entry.path().string()).substr(0, 8),
                          std::string("\x89PNG\r\n\x1a\n", 8))
                    << name;
            }
        }
        std::sort(names.begin(), names.end());
        return names;
    };
    EXPECT_TRUE(pictures({}, "plain").empty());
    EXPECT_EQ(pictures({"--export-edepth", "ed"}, "with"),
              (std::vector<std::string>{"fmt-jpk-fd_map2x2_extracted.0-edepth.png",
                                        "fmt-jpk-fd_map2x2_extracted.1-edepth.png",
                                        "fmt-jpk-fd_map2x2_extracted.2-edepth.png",
                                        "fmt-jpk-fd_map2x2_extracted.3-edepth.png",
                                        "fmt-jpk-fd_spot3-0192-edepth.png"}));
    EXPECT_EQ(pictures({"--export-edepth", "ed", "--plot-curves", "1"}, "one"),
              (std::vector<std::string>{"fmt-jpk-fd_map2x2_extracted.0-edepth.png",
                                        "fmt-jpk-fd_spot3-0192-edepth.png"}));
}
