// The viscoelastic fit through the built program: its options, its columns of the results table,
// the summary's lines and the maps of E0 and beta.
#include "RunProgram.h"
#include "TestText.h"
#include "output/ResultsTable.h"
#include "output/Series.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

using testsupport::ProgramRun;
using testsupport::ReadWholeFile;
using testsupport::RunProgram;
using testsupport::TempDir;
using testsupport::With;

namespace {

const std::string Quorvex = QUORVEX_BINARY;
const std::string Samples = QUORVEX_SAMPLES_DIR;
const std::string Spot3 = Samples + "/fmt-jpk-fd_spot3-0192.jpk-force";
const std::string Map2x2 = Samples + "/fmt-jpk-fd_map2x2_extracted.jpk-force-map";

std::vector<std::string> Fields(const std::string& line) {
    std::vector<std::string> out(1);
    for (char c : line) {
        if (c == ',')
            out.emplace_back();
        else
            out.back() += c;
    }
    return out;
}

// The table's header fields and the first row's, by header.
std::string Cell(const std::string& table, const std::string& header) {
    const std::size_t end = table.find('\n');
    const std::vector<std::string> h = Fields(table.substr(0, end));
    const std::size_t next = table.find('\n', end + 1);
    // A row whose fields hold no comma of their own (the sample's path has none).
    const std::vector<std::string> row = Fields(table.substr(end + 1, next - end - 1));
    for (std::size_t i = 0; i < h.size() && i < row.size(); ++i)
        if (h[i] == header) return row[i];
    return "?";
}

} // namespace

// With the option the row holds the experiment, t0, E0, beta, the status and the intervals; E0 at
// another t0 is E0 (t0' / t0)^-beta with the same beta; without the option the columns are there
// and empty.
TEST(BatchViscoelastic, ColumnsAndReferenceTime) {
    TempDir dir;
    const std::vector<std::string> indent = {"--batch", "--indent", "paraboloid", "--log", "l.txt"};
    auto table = [&](std::vector<std::string> extra, const std::string& name) {
        std::vector<std::string> args = indent;
        args.insert(args.end(), extra.begin(), extra.end());
        args.insert(args.end(), {"--table", name, "--", Spot3});
        const ProgramRun run = RunProgram(Quorvex, args, "", dir.Path());
        EXPECT_EQ(run.ExitStatus, 0) << run.Stderr;
        return ReadWholeFile(dir.Path() + "/" + name);
    };
    const std::string plain = table({}, "plain.csv");
    const std::string one = table({"--viscoelastic", "power-law"}, "one.csv");
    const std::string two =
        table({"--viscoelastic", "power-law", "--viscoelastic-t0", "2"}, "two.csv");
    for (const char* h : {"experiment", "viscoelastic t0 (s)", "E0 (Pa)", "fluidity beta",
                          "viscoelastic status", "E0 low (Pa)", "beta high"})
        EXPECT_EQ(Cell(plain, h), "") << h;
    EXPECT_EQ(Cell(one, "experiment"), "force-distance");
    EXPECT_EQ(Cell(one, "viscoelastic t0 (s)"), "1");
    EXPECT_EQ(Cell(two, "viscoelastic t0 (s)"), "2");
    const double e0 = std::stod(Cell(one, "E0 (Pa)")), beta = std::stod(Cell(one, "fluidity beta"));
    EXPECT_GT(e0, 0);
    EXPECT_GT(beta, 0);
    EXPECT_LT(beta, 1);
    EXPECT_LE(std::stod(Cell(one, "E0 low (Pa)")), e0);
    EXPECT_GE(std::stod(Cell(one, "E0 high (Pa)")), e0);
    EXPECT_NE(Cell(one, "viscoelastic status"), "");
    EXPECT_NEAR(std::stod(Cell(two, "fluidity beta")), beta, 1e-6);
    EXPECT_NEAR(std::stod(Cell(two, "E0 (Pa)")), e0 * std::pow(2.0, -beta), e0 * 1e-5);
    // The elastic columns are the same with and without the option.
    EXPECT_EQ(Cell(one, "E (Pa)"), Cell(plain, "E (Pa)"));
}

// The summary's viscoelastic lines, and the maps of E0 and beta of a force map.
TEST(BatchViscoelastic, SummaryAndMaps) {
    TempDir dir;
    const ProgramRun run =
        RunProgram(Quorvex,
                   {"--batch", "--indent", "paraboloid", "--viscoelastic", "power-law", "--summary",
                    "--log", "l.txt", "--plot", "pics", "--plot-map", "e0,beta", "--", Map2x2},
                   "", dir.Path());
    ASSERT_EQ(run.ExitStatus, 0) << run.Stderr;
    EXPECT_NE(run.Stdout.find("  viscoelastic 4: ok "), std::string::npos) << run.Stdout;
    EXPECT_NE(run.Stdout.find("  E0 (Pa): n "), std::string::npos) << run.Stdout;
    EXPECT_NE(run.Stdout.find("  fluidity beta: n "), std::string::npos) << run.Stdout;
    const std::string stem = "fmt-jpk-fd_map2x2_extracted";
    for (const char* key : {"e0", "beta"})
        EXPECT_TRUE(std::filesystem::exists(dir.Path() + "/pics/" + stem + "-map-" + key + ".png"))
            << key << "\n"
            << run.Stderr;
}

// The options' usage errors.
TEST(BatchViscoelastic, UsageErrors) {
    const struct {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"--viscoelastic", "power-law"}, "--viscoelastic needs --indent MODEL"},
        {{"--indent", "cone", "--viscoelastic", "kelvin"},
         "--viscoelastic: \"kelvin\" is not power-law"},
        {{"--indent", "cone", "--viscoelastic-t0", "2"},
         "--viscoelastic-t0 needs --viscoelastic power-law"},
        {{"--indent", "cone", "--viscoelastic", "power-law", "--viscoelastic-t0", "0"},
         "--viscoelastic-t0: \"0\" is not a time above 0 (seconds)"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        std::vector<std::string> args = {"--batch"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.insert(args.end(), {"--", Spot3});
        const ProgramRun run = RunProgram(Quorvex, args, "", dir.Path());
        EXPECT_NE(run.ExitStatus, 0) << c.message;
        EXPECT_NE(run.Stderr.find(c.message), std::string::npos) << run.Stderr;
    }
}
