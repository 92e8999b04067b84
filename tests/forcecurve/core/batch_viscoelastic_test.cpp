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

// The hold experiments' samples (a cell's stress relaxation, the creep of a brain section and of a
// polymer gel): with the option each gives its experiment, E0 and beta in the ranges of such
// materials (found: 788 Pa and 0.20 for the cell, 44.7 Pa and 0.109 for the brain, 1306 Pa and
// 0.062 for the gel, paraboloid of R = 5 um), E0 within its interval; without it the file is
// refused, naming the option.
TEST(BatchViscoelastic, HoldExperimentsGiveE0AndBeta) {
    const std::string pending = QUORVEX_PENDING_SAMPLES_DIR;
    const struct {
        std::string path;
        const char* experiment;
        double e0Low, e0High, betaLow, betaHigh;
    } cases[] = {
        {pending + "/fmt-jpk-sr_cell1-0008.jpk-force", "stress-relaxation", 600, 1000, 0.15, 0.25},
        {pending + "/fmt-jpk-cc_pr14-brain-2021.06.30.jpk-force", "creep-compliance", 30, 60, 0.07,
         0.15},
        {Samples + "/fmt-jpk-cc_pr14-polymergel-2021.06.30.jpk-force", "creep-compliance", 1000,
         1600, 0.03, 0.09},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const std::vector<std::string> base = {"--batch",      "--indent", "paraboloid",
                                               "--tip-radius", "5e-6",     "--log",
                                               "l.txt",        "--table",  "t.csv"};
        std::vector<std::string> args = base;
        args.insert(args.end(), {"--", c.path});
        const ProgramRun refused = RunProgram(Quorvex, args, "", dir.Path());
        EXPECT_NE(refused.ExitStatus, 0);
        EXPECT_NE(refused.Stderr.find(std::string("the file holds a ") + c.experiment +
                                      " experiment, not force-distance curves (--viscoelastic "
                                      "power-law fits it)"),
                  std::string::npos)
            << refused.Stderr;
        args = base;
        args.insert(args.end(), {"--viscoelastic", "power-law", "--", c.path});
        const ProgramRun run = RunProgram(Quorvex, args, "", dir.Path());
        ASSERT_EQ(run.ExitStatus, 0) << run.Stderr;
        const std::string table = ReadWholeFile(dir.Path() + "/t.csv");
        EXPECT_EQ(Cell(table, "experiment"), c.experiment);
        const std::string status = Cell(table, "viscoelastic status");
        EXPECT_EQ(status.rfind("refused", 0), std::string::npos) << status;
        const double e0 = std::stod(Cell(table, "E0 (Pa)"));
        const double beta = std::stod(Cell(table, "fluidity beta"));
        EXPECT_GE(e0, c.e0Low);
        EXPECT_LE(e0, c.e0High);
        EXPECT_GE(beta, c.betaLow);
        EXPECT_LE(beta, c.betaHigh);
        EXPECT_LE(std::stod(Cell(table, "E0 low (Pa)")), e0);
        EXPECT_GE(std::stod(Cell(table, "E0 high (Pa)")), e0);
    }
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
