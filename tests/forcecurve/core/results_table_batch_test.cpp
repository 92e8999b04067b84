// The results table end to end: quorvex --batch ... --table FILE.csv on the example series, a
// refused curve and a JPK QI sample, read back through Python's csv module.
#include "RunProgram.h"
#include "TestText.h"
#include "output/ResultsTable.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using testsupport::ProgramRun;
using testsupport::ReadWholeFile;
using testsupport::RunProgram;
using testsupport::TempDir;
using testsupport::With;
using testsupport::WriteWholeFile;

namespace {

const std::string Quorvex = QUORVEX_BINARY;
const std::string Examples = EXAMPLE_CURVES;
const std::string Samples = QUORVEX_SAMPLES_DIR;
const std::string QiSample = Samples + "/fmt-jpk-fd_2020.02.07-16.29.05.036.jpk-qi-data";

using Table = std::vector<std::vector<std::string>>;

bool HavePython() {
    return std::system("python3 -c 'import csv, json' >/dev/null 2>&1") == 0;
}

// The table as Python's csv module reads it.
Table ReadThroughPython(const std::string& folder, const std::string& table) {
    const std::string script = folder + "/read.py", out = folder + "/read.json";
    WriteWholeFile(script, "import csv, json, sys\n"
                           "with open(sys.argv[1], newline='', encoding='utf-8') as f:\n"
                           "    json.dump(list(csv.reader(f)), open(sys.argv[2], 'w'))\n");
    EXPECT_EQ(std::system(("python3 " + script + " " + table + " " + out).c_str()), 0);
    return nlohmann::json::parse(ReadWholeFile(out)).get<Table>();
}

std::vector<std::string> Header() {
    std::vector<std::string> header;
    std::stringstream h{std::string(quorvex::output::ResultsTableHeader)};
    for (std::string f; std::getline(h, f, ',');) header.push_back(f);
    return header;
}

std::size_t Column(const char* name) {
    const std::vector<std::string> header = Header();
    for (std::size_t c = 0; c < header.size(); ++c)
        if (header[c] == name) return c;
    ADD_FAILURE() << name;
    return 0;
}

} // namespace

TEST(ResultsTableBatch, OneRowPerCurveInOrderForAnyJobsAndEveryMethod) {
    if (!HavePython()) GTEST_SKIP() << "no python3";
    TempDir dir;
    const std::vector<std::string> names = testsupport::CopyExampleSeries(Examples, dir.Path());
    WriteWholeFile(dir.Path() + "/tiny.txt", "h\nh\nh\nh\nh\n0,1,1\n10,0,0\n20,2,2\n");
    std::vector<std::string> files = With(names, {"tiny.txt"});
    for (const char* method : {"gradient", "simplex", "global"}) {
        SCOPED_TRACE(method);
        std::string first;
        for (const char* jobs : {"1", "4"}) {
            const std::string table = std::string("t") + jobs + ".csv";
            ProgramRun run = RunProgram(Quorvex,
                                        With({"--batch", "--method", method, "--jobs", jobs,
                                              "--log", "log.txt", "--table", table},
                                             files),
                                        "", dir.Path());
            ASSERT_EQ(run.ExitStatus, 0) << run.Stderr;
            const std::string bytes = ReadWholeFile(dir.Path() + "/" + table);
            if (first.empty())
                first = bytes;
            else
                EXPECT_EQ(bytes, first) << "the same table for every --jobs";
        }
        const Table rows = ReadThroughPython(dir.Path(), dir.Path() + "/t4.csv");
        ASSERT_EQ(rows.size(), files.size() + 1);
        EXPECT_EQ(rows[0], Header());
        for (std::size_t r = 1; r < rows.size(); ++r) {
            SCOPED_TRACE(files[r - 1]);
            const std::vector<std::string>& row = rows[r];
            ASSERT_EQ(row.size(), Header().size());
            EXPECT_EQ(std::filesystem::path(row[0]).filename(), files[r - 1]);
            EXPECT_EQ(row[Column("curve")], "0");
            EXPECT_EQ(row[Column("method")], method);
            EXPECT_EQ(row[Column("k (N/m)")], "0.06");
            EXPECT_EQ(row[Column("grid x")], "");
            EXPECT_EQ(row[Column("calibrated F ad (nN)")], "") << "a legacy file is not calibrated";
            const bool model = std::string(method) != "gradient";
            if (files[r - 1] == "tiny.txt") {
                // A refused fit is a status with its reason, never a row of zeros.
                EXPECT_EQ(row[Column("status")], "refused");
                EXPECT_NE(row[Column("flags")].find("reason: "), std::string::npos);
                for (const char* empty : {"F ad (nN)", "S (Å)", "sensitivity", "F indent (nN)",
                                          "ContactSlope", "LevelHigh", "objective"})
                    EXPECT_EQ(row[Column(empty)], "") << empty;
                EXPECT_EQ(row[Column("points")], "3");
                continue;
            }
            EXPECT_NE(row[Column("status")], "refused") << row[Column("flags")];
            EXPECT_EQ(row[Column("status")] == "ok", row[Column("flags")].empty());
            const double force = std::stod(row[Column("F ad (nN)")]);
            EXPECT_GT(force, 2.0);
            EXPECT_LT(force, 4.0);
            EXPECT_GT(std::stod(row[Column("F indent (nN)")]), 0.0);
            EXPECT_EQ(row[Column("ContactSlope")].empty(), !model);
            EXPECT_EQ(row[Column("BreakHigh")].empty(), !model);
            EXPECT_FALSE(row[Column("objective")].empty());
            EXPECT_GT(std::stod(row[Column("baseline noise")]), 0.0);
        }
    }
}

TEST(ResultsTableBatch, AQiFileGivesGridIndicesAndTheCalibratedAdhesion) {
    if (!HavePython()) GTEST_SKIP() << "no python3";
    if (!std::filesystem::exists(QiSample)) GTEST_SKIP() << "no sample " << QiSample;
    TempDir dir;
    ProgramRun run = RunProgram(
        Quorvex,
        {"--batch", "--method", "global", "--log", "log.txt", "--table", "qi.csv", QiSample}, "",
        dir.Path());
    ASSERT_EQ(run.ExitStatus, 0) << run.Stderr;
    const Table rows = ReadThroughPython(dir.Path(), dir.Path() + "/qi.csv");
    ASSERT_EQ(rows.size(), 5u);
    for (std::size_t r = 1; r < rows.size(); ++r) {
        SCOPED_TRACE(r);
        const std::vector<std::string>& row = rows[r];
        EXPECT_EQ(row[0], QiSample);
        EXPECT_EQ(row[Column("curve")], std::to_string(r - 1));
        EXPECT_EQ(row[Column("grid x")], std::to_string(r - 1));
        EXPECT_EQ(row[Column("grid y")], "0");
        EXPECT_EQ(row[Column("k (N/m)")].substr(0, 8), "0.030114");
        // The calibrated adhesion: the retract force's baseline minus its minimum, a tenth of a
        // nanonewton or so on these curves.
        const double calibrated = std::stod(row[Column("calibrated F ad (nN)")]);
        EXPECT_GT(calibrated, 0.05);
        EXPECT_LT(calibrated, 0.5);
        EXPECT_EQ(row[Column("points")], "300");
    }
}

TEST(ResultsTableBatch, AForceColumnGivesTheCalibratedAdhesionWithoutASpringConstant) {
    // A file whose force is in newtons needs no calibration for its adhesion: the baseline (the
    // median of the last tenth of the retract) minus the minimum, 2 nN here.
    if (!HavePython()) GTEST_SKIP() << "no python3";
    TempDir dir;
    std::ostringstream tab;
    tab << "# BEGIN METADATA\n# {\"imaging mode\": \"force-distance\"}\n# END METADATA\n"
        << "# force\theight (piezo)\tsegment\n";
    for (int i = 0; i < 20; ++i) tab << (5 - 0.25 * i) * 1e-9 << '\t' << 1e-6 - i * 1e-8 << "\t0\n";
    for (int i = 0; i < 40; ++i) {
        const double force = i < 10 ? (2 - 0.4 * i) * 1e-9 : (i < 14 ? -2e-9 : 0.0);
        tab << force << '\t' << 8e-7 + i * 1e-8 << "\t1\n";
    }
    WriteWholeFile(dir.Path() + "/force.tab", tab.str());
    ProgramRun run = RunProgram(
        Quorvex, {"--batch", "--log", "log.txt", "--table", "t.csv", "force.tab"}, "", dir.Path());
    ASSERT_NE(run.ExitStatus, 2) << run.Stderr;
    const Table rows = ReadThroughPython(dir.Path(), dir.Path() + "/t.csv");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(std::stod(rows[1][Column("calibrated F ad (nN)")]), 2.0);
}

TEST(ResultsTableBatch, OptionErrors) {
    TempDir dir;
    ProgramRun empty = RunProgram(Quorvex, {"--batch", "--table=", "x.txt"}, "", dir.Path());
    EXPECT_EQ(empty.ExitStatus, 2);
    EXPECT_EQ(empty.Stderr, "quorvex: --table: the file name is empty\nTry 'quorvex --help'.\n");
    // The table never replaces the log or a curve of the run.
    testsupport::CopyExampleSeries(Examples, dir.Path());
    ProgramRun clash = RunProgram(
        Quorvex, {"--batch", "--log", "log.txt", "--table", "fs2.txt", "fs1.txt", "fs2.txt"}, "",
        dir.Path());
    EXPECT_EQ(clash.ExitStatus, 1);
    EXPECT_NE(clash.Stderr.find("quorvex: --table fs2.txt: not exported"), std::string::npos)
        << clash.Stderr;
    EXPECT_EQ(ReadWholeFile(dir.Path() + "/fs2.txt"), ReadWholeFile(Examples + "/fs2.txt"));
    // A table that cannot be written is named before any curve is read, exit 1.
    ProgramRun missing =
        RunProgram(Quorvex, {"--batch", "--log", "log.txt", "--table", "no/such/t.csv", "fs1.txt"},
                   "", dir.Path());
    EXPECT_EQ(missing.ExitStatus, 1);
    EXPECT_NE(missing.Stderr.find("quorvex: --table no/such/t.csv: cannot be created in no/such"),
              std::string::npos)
        << missing.Stderr;
}

TEST(ResultsTableBatch, IndentationColumnsWithIndentAndEmptyWithout) {
    if (!HavePython()) GTEST_SKIP() << "no python3";
    TempDir dir;
    const std::string spot3 = Samples + "/fmt-jpk-fd_spot3-0192.jpk-force";
    const std::string legacy = Examples + "/fs1.txt";
    const std::string map = Samples + "/fmt-jpk-fd_map2x2_extracted.jpk-force-map";
    for (const char* jobs : {"1", "3"}) {
        ProgramRun run = RunProgram(Quorvex,
                                    {"--batch", "--indent", "paraboloid", "--tip-radius", "10e-6",
                                     "--poisson", "0.5", "--jobs", jobs, "--log", "log.txt",
                                     "--table", "t.csv", "--summary", spot3, legacy, map},
                                    "", dir.Path());
        ASSERT_EQ(run.ExitStatus, 0) << run.Stderr;
        const Table t = ReadThroughPython(dir.Path(), dir.Path() + "/t.csv");
        ASSERT_EQ(t.size(), 7u);
        EXPECT_EQ(t[0], Header());
        const std::vector<std::string>& s = t[1];
        EXPECT_EQ(s[Column("model")], "paraboloid");
        EXPECT_EQ(s[Column("contact method")], "deviation-from-baseline");
        EXPECT_EQ(s[Column("contact index")], "1908");
        EXPECT_NEAR(std::stod(s[Column("E (Pa)")]), 14742, 14742 * 1e-3);
        EXPECT_NEAR(std::stod(s[Column("contact point (m)")]), 18.0293e-6, 0.0001e-6);
        EXPECT_EQ(s[Column("indentation status")], "ok");
        EXPECT_LT(std::stod(s[Column("E low (Pa)")]), std::stod(s[Column("E (Pa)")]));
        EXPECT_GT(std::stod(s[Column("E high (Pa)")]), std::stod(s[Column("E (Pa)")]));
        // The legacy curve: refused with its reason, its numbers empty.
        const std::vector<std::string>& l = t[2];
        EXPECT_EQ(l[Column("indentation status")].rfind("refused: ", 0), 0u)
            << l[Column("indentation status")];
        EXPECT_EQ(l[Column("E (Pa)")], "");
        EXPECT_EQ(l[Column("contact index")], "");
        for (std::size_t r = 3; r < 7; ++r) EXPECT_NE(t[r][Column("E (Pa)")], "") << r;
        EXPECT_NE(run.Stdout.find("  E (Pa): n 1, mean 14741.9"), std::string::npos) << run.Stdout;
        EXPECT_NE(run.Stdout.find("indentation 4: ok"), std::string::npos) << run.Stdout;
    }
    // Without --indent every indentation field is empty and the summary has no E.
    ProgramRun plain = RunProgram(
        Quorvex, {"--batch", "--log", "log.txt", "--table", "p.csv", "--summary", spot3, legacy},
        "", dir.Path());
    ASSERT_EQ(plain.ExitStatus, 0) << plain.Stderr;
    const Table p = ReadThroughPython(dir.Path(), dir.Path() + "/p.csv");
    ASSERT_EQ(p.size(), 3u);
    for (std::size_t r = 1; r < 3; ++r)
        for (std::size_t c = Column("model"); c < Header().size(); ++c)
            EXPECT_EQ(p[r][c], "") << r << " " << Header()[c];
    EXPECT_EQ(plain.Stdout.find("E (Pa)"), std::string::npos);
}

// --tip-angle defaults to the model's own angle: 35 deg for pyramid4, 25 for the three-sided
// pyramid and the cone, so pyramid4 without the option is pyramid4 at 35 deg, and at 25 deg its
// E is tan(35)/tan(25) = 1.50 x larger.
TEST(ResultsTableBatch, TheTipAngleDefaultsToTheModelsOwn) {
    if (!HavePython()) GTEST_SKIP() << "no python3";
    TempDir dir;
    const std::string spot3 = Samples + "/fmt-jpk-fd_spot3-0192.jpk-force";
    auto e = [&](std::vector<std::string> options) {
        std::vector<std::string> args = {"--batch", "--log", "log.txt", "--table", "t.csv"};
        args.insert(args.end(), options.begin(), options.end());
        args.push_back(spot3);
        const ProgramRun run = RunProgram(Quorvex, args, "", dir.Path());
        EXPECT_EQ(run.ExitStatus, 0) << run.Stderr;
        const Table t = ReadThroughPython(dir.Path(), dir.Path() + "/t.csv");
        return t.size() == 2 ? std::stod(t[1][Column("E (Pa)")]) : 0.0;
    };
    const double byDefault = e({"--indent", "pyramid4"});
    EXPECT_GT(byDefault, 0);
    EXPECT_EQ(byDefault, e({"--indent", "pyramid4", "--tip-angle", "35"}));
    EXPECT_NEAR(e({"--indent", "pyramid4", "--tip-angle", "25"}) / byDefault,
                std::tan(35 * 3.14159265358979 / 180) / std::tan(25 * 3.14159265358979 / 180),
                1e-6);
    EXPECT_EQ(e({"--indent", "pyramid3"}), e({"--indent", "pyramid3", "--tip-angle", "25"}));
    const ProgramRun help = RunProgram(Quorvex, {"--help"}, "", dir.Path());
    EXPECT_NE(help.Stdout.find("tip angle in deg (default 25; 35 for pyramid4)"), std::string::npos)
        << help.Stdout;
}

// A thin sample reads softer than the same curve taken as a thick one, bonded more so than
// sliding (the bonded coefficients are the larger), and a thickness of a kilometre changes E by
// less than its rounding.
TEST(ResultsTableBatch, ASampleThicknessCorrectsE) {
    if (!HavePython()) GTEST_SKIP() << "no python3";
    TempDir dir;
    const std::string spot3 = Samples + "/fmt-jpk-fd_spot3-0192.jpk-force";
    auto e = [&](std::vector<std::string> options) {
        std::vector<std::string> args = {"--batch", "--log",    "log.txt",   "--table",
                                         "t.csv",   "--indent", "paraboloid"};
        args.insert(args.end(), options.begin(), options.end());
        args.push_back(spot3);
        const ProgramRun run = RunProgram(Quorvex, args, "", dir.Path());
        EXPECT_EQ(run.ExitStatus, 0) << run.Stderr;
        const Table t = ReadThroughPython(dir.Path(), dir.Path() + "/t.csv");
        return t.size() == 2 ? std::stod(t[1][Column("E (Pa)")]) : 0.0;
    };
    const double thick = e({});
    const double bonded = e({"--sample-thickness", "5e-6"});
    const double sliding = e({"--sample-thickness", "5e-6", "--sample-bonded", "no"});
    EXPECT_GT(thick, 0);
    EXPECT_LT(bonded, sliding);
    EXPECT_LT(sliding, thick * 0.95);
    EXPECT_NEAR(e({"--sample-thickness", "1000"}), thick, thick * 1e-5);
    EXPECT_EQ(e({"--sample-thickness", "5e-6", "--sample-bonded", "yes"}), bonded);
}

TEST(ResultsTableBatch, IndentationUsageErrors) {
    TempDir dir;
    const struct {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"--indent", "hertz"}, "--indent: \"hertz\" is not one of paraboloid, cone"},
        {{"--tip-radius", "1e-6"}, "--tip-radius needs --indent MODEL"},
        {{"--indent", "cone", "--tip-angle", "95"}, "--tip-angle: \"95\""},
        {{"--indent", "cone", "--contact-method", "guess"}, "--contact-method: \"guess\""},
        {{"--indent", "cone", "--indent-range", "1e-6:-1e-6"}, "--indent-range: \"1e-6:-1e-6\""},
        {{"--indent", "cone", "--indent-segment", "both"}, "--indent-segment: \"both\""},
        {{"--indent", "cone", "--contact-weight", "-1"}, "--contact-weight: \"-1\""},
        {{"--indent", "cone", "--sample-thickness", "2e-6"},
         "--sample-thickness: the cone model has no thin-sample correction (only paraboloid, "
         "sphere)"},
        {{"--indent", "pyramid4", "--sample-thickness", "2e-6"},
         "--sample-thickness: the pyramid4 model"},
        {{"--indent", "paraboloid", "--sample-thickness", "0"}, "--sample-thickness: \"0\""},
        {{"--indent", "sphere", "--sample-thickness", "-2e-6"}, "--sample-thickness: \"-2e-6\""},
        {{"--indent", "paraboloid", "--sample-thickness", "2e-6", "--sample-bonded", "maybe"},
         "--sample-bonded: \"maybe\" is neither yes nor no"},
        {{"--indent", "paraboloid", "--sample-bonded", "no"},
         "--sample-bonded needs --sample-thickness H"},
        {{"--sample-thickness", "2e-6"}, "--sample-thickness needs --indent MODEL"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"--batch"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back(Examples + "/fs1.txt");
        const ProgramRun run = RunProgram(Quorvex, args, "", dir.Path());
        EXPECT_EQ(run.ExitStatus, 2) << c.message;
        EXPECT_NE(run.Stderr.find(c.message), std::string::npos) << run.Stderr;
    }
    const ProgramRun help = RunProgram(Quorvex, {"--help"}, "", dir.Path());
    for (const char* key :
         {"paraboloid", "cone", "pyramid3", "pyramid4", "sphere", "deviation-from-baseline",
          "gradient-zero-crossing", "--indent-segment"})
        EXPECT_NE(help.Stdout.find(key), std::string::npos) << key;
}
