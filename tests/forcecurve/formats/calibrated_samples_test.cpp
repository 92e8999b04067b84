// Calibrated forces on every curve of the public samples, through the built program: each
// method's F ad against the curve's own adhesion, the default method's record, forces that do
// not follow --spring on a file of forces, and --calibration's round trip.
#include "RunProgram.h"
#include "SamplesReadme.h"
#include "TestText.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <string>
#include <vector>

#ifdef QUORVEX_BINARY

using testsupport::ProgramRun;
using testsupport::ReadWholeFile;
using testsupport::RunProgram;
using testsupport::TempDir;
using testsupport::WriteWholeFile;

namespace {

const std::string Quorvex = QUORVEX_BINARY;
const std::string Samples = QUORVEX_SAMPLES_DIR;

using Row = std::map<std::string, std::string>;

// The results table's rows by column name (fields quoted as RFC 4180 has it).
std::vector<Row> ReadTable(const std::string& text) {
    std::vector<std::vector<std::string>> records(1, std::vector<std::string>(1));
    bool quoted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                records.back().back() += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                records.back().back() += c;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            records.back().emplace_back();
        } else if (c == '\n') {
            records.emplace_back(1);
        } else {
            records.back().back() += c;
        }
    }
    std::vector<Row> rows;
    for (std::size_t r = 1; r < records.size(); ++r) {
        if (records[r].size() != records[0].size()) continue; // the empty record after the last
        Row row;
        for (std::size_t c = 0; c < records[0].size(); ++c) row[records[0][c]] = records[r][c];
        rows.push_back(row);
    }
    return rows;
}

double Number(const Row& row, const std::string& key) {
    const auto it = row.find(key);
    return it == row.end() || it->second.empty() ? std::nan("") : std::stod(it->second);
}

// The arguments of the calibration the samples' README reads a file with (its --spring and
// --sensitivity), empty for a file that carries its own.
std::map<std::string, std::vector<std::string>> Calibrations() {
    std::map<std::string, std::vector<std::string>> given;
    for (const testsupport::SampleFile& f :
         testsupport::ParseSamplesReadme(ReadWholeFile(Samples + "/README.md"))) {
        std::vector<std::string>& args = given[f.Name];
        char text[64];
        if (f.Spring) {
            std::snprintf(text, sizeof text, "%.17g", *f.Spring);
            args.insert(args.end(), {"--spring", text});
        }
        if (f.Sensitivity) {
            std::snprintf(text, sizeof text, "%.17g", *f.Sensitivity);
            args.insert(args.end(), {"--sensitivity", text});
        }
    }
    return given;
}

// Every force-distance curve of every sample analysed with the method (empty: the default).
std::vector<Row> AnalyseSamples(const std::string& method, const TempDir& dir) {
    std::vector<Row> rows;
    for (const auto& [name, calibration] : Calibrations()) {
        if (name.find("-cc_") != std::string::npos) continue; // creep compliance
        std::vector<std::string> args = {"--batch", "--jobs",  "2",    "--log",
                                         "log.txt", "--table", "t.csv"};
        if (!method.empty()) args.insert(args.end(), {"--method", method});
        args.insert(args.end(), calibration.begin(), calibration.end());
        args.insert(args.end(), {"--", Samples + "/" + name});
        RunProgram(Quorvex, args, "", dir.Path());
        for (Row& row : ReadTable(ReadWholeFile(dir.File("t.csv")))) rows.push_back(row);
    }
    return rows;
}

bool Calibrated(const Row& row) {
    return !row.at("calibrated F ad (nN)").empty() && !row.at("baseline noise").empty() &&
           !row.at("spring constant source").empty();
}

} // namespace

TEST(CalibratedSamples, EveryMethodsOkRowsAgreeWithTheAdhesionAndTheDefaultIsRightMostOften) {
    if (!std::filesystem::is_directory(Samples)) GTEST_SKIP() << "no sample folder " << Samples;
    TempDir dir;
    for (const std::string method : {"", "gradient", "simplex", "global", "well"}) {
        SCOPED_TRACE(method.empty() ? "default" : method);
        const std::vector<Row> rows = AnalyseSamples(method, dir);
        ASSERT_GE(rows.size(), 30u);
        std::size_t large = 0, ok = 0, close = 0;
        for (const Row& row : rows) {
            if (!Calibrated(row)) continue;
            const double own = Number(row, "calibrated F ad (nN)");
            const double fad = Number(row, "F ad (nN)");
            const double noise = Number(row, "baseline noise") * Number(row, "k (N/m)");
            // Every ok row keeps the quarter rule; a calibrated row has no legacy sensitivity.
            if (row.at("status") == "ok") {
                EXPECT_LE(std::abs(fad - own), 0.25 * std::abs(own))
                    << row.at("file") << "#" << row.at("curve");
            }
            EXPECT_EQ(row.at("sensitivity"), "") << row.at("file");
            if (!(own > 10 * noise)) continue;
            ++large;
            if (row.at("status") != "ok") continue;
            ++ok;
            if (std::abs(fad - own) <= 0.1 * own) ++close;
        }
        std::printf("%-9s curves %zu, adhesion above 10 x noise %zu, ok %zu, ok within 10%% %zu\n",
                    method.empty() ? "default" : method.c_str(), rows.size(), large, ok, close);
        if (method.empty() || method == "well") {
            EXPECT_GE(4 * ok, 3 * large);
            EXPECT_EQ(close, ok);
        }
    }
}

// The QI sample's retracts hold no well: the cantilever rings after leaving the surface, and the
// deepest trough of that ringing is all the well method finds. Those four curves, and the
// calibration curve (a free cantilever's noise), are flagged as a ripple; no curve with a real
// well is.
TEST(CalibratedSamples, TheRingingOfTheQiCurvesIsFlaggedAsARippleAndNoRealWellIs) {
    if (!std::filesystem::is_directory(Samples)) GTEST_SKIP() << "no sample folder " << Samples;
    TempDir dir;
    std::size_t qi = 0;
    for (const std::string method : {"", "well"}) {
        SCOPED_TRACE(method.empty() ? "default" : method);
        for (const Row& row : AnalyseSamples(method, dir)) {
            const std::string& file = row.at("file");
            const bool ringing = file.find(".jpk-qi-data") != std::string::npos;
            const bool noise = file.find("calibration_force-save") != std::string::npos;
            const std::vector<std::string> flags = testsupport::Split(row.at("flags"), ";");
            const bool ripple = std::find(flags.begin(), flags.end(), "ripple") != flags.end();
            if (row.at("method") != "well") continue;
            EXPECT_EQ(ripple, ringing || noise) << file << "#" << row.at("curve");
            if (ringing) {
                ++qi;
                EXPECT_EQ(row.at("status"), "flagged");
                EXPECT_EQ(row.at("flags"), "ripple");
                EXPECT_NEAR(Number(row, "F ad (nN)"), 0.125, 0.015); // the trough, as before
            }
        }
    }
    EXPECT_EQ(qi, 8u);
}

// A file of forces in newtons: the spring constant forms only the deflection F / k, never the
// forces.
TEST(CalibratedSamples, TheForcesOfAFileOfNewtonsDoNotFollowTheSpringConstant) {
    const std::string file = Samples + "/fmt-afm-workshop-fd_single_2020-02-14_13.41.25.csv";
    if (!std::filesystem::exists(file)) GTEST_SKIP() << "no sample " << file;
    TempDir dir;
    for (const std::string method : {"", "gradient", "simplex", "global", "well"}) {
        SCOPED_TRACE(method.empty() ? "default" : method);
        std::vector<Row> rows;
        for (const char* spring : {"1", "20", ""}) {
            std::vector<std::string> args = {"--batch", "--log", "log.txt", "--table", "t.csv"};
            if (!method.empty()) args.insert(args.end(), {"--method", method});
            if (*spring) args.insert(args.end(), {"--spring", spring});
            args.insert(args.end(), {"--", file});
            RunProgram(Quorvex, args, "", dir.Path());
            rows.push_back(ReadTable(ReadWholeFile(dir.File("t.csv"))).at(0));
        }
        // The same to the last digit for any spring constant, given or the default.
        for (const char* key : {"status", "flags", "F ad (nN)", "S (\xC3\x85)", "F indent (nN)",
                                "calibrated F ad (nN)"}) {
            EXPECT_EQ(rows[1].at(key), rows[0].at(key)) << key;
            EXPECT_EQ(rows[2].at(key), rows[0].at(key)) << key;
        }
        EXPECT_EQ(rows[0].at("spring constant source"), "command line");
        EXPECT_EQ(rows[2].at("spring constant source"), "default");
    }
}

// --calibration: a JPK file with its spring constant doubled has exactly twice the force and
// F ad; a row that matches no file, a bad number and a sensitivity for a file of forces are told,
// and nothing else changes.
TEST(CalibratedSamples, CalibrationTableRoundTrip) {
    const std::string jpk = Samples + "/fmt-jpk-fd_spot3-0192.jpk-force";
    const std::string h5 = Samples + "/fmt-hdf5-fd_version_0.13.3.h5";
    if (!std::filesystem::exists(jpk) || !std::filesystem::exists(h5))
        GTEST_SKIP() << "no samples in " << Samples;
    TempDir dir;
    auto run = [&](const std::string& table, const std::string& tag) {
        std::vector<std::string> args = {"--batch",    "--log",        tag + ".log", "--table",
                                         tag + ".csv", "--export-tab", tag};
        if (!table.empty()) {
            WriteWholeFile(dir.File(tag + ".cal.csv"), table);
            args.insert(args.end(), {"--calibration", tag + ".cal.csv"});
        }
        args.insert(args.end(), {jpk, h5});
        return RunProgram(Quorvex, args, "", dir.Path());
    };
    // The file's own spring constant, read from --info.
    const ProgramRun info = RunProgram(Quorvex, {"--info", jpk}, "", dir.Path());
    const std::size_t at = info.Stdout.find("spring constant: ");
    ASSERT_NE(at, std::string::npos) << info.Stdout;
    const double k = std::stod(info.Stdout.substr(at + 17));
    char twice[64];
    std::snprintf(twice, sizeof twice, "%.17g", 2 * k);
    char once[64];
    std::snprintf(once, sizeof once, "%.17g", k);
    const std::string header = "file,spring constant (N/m),sensitivity (m/V)\r\n";

    const ProgramRun same = run(header + "*spot3*," + once + ",\r\n", "same");
    const ProgramRun doubled = run("\xEF\xBB\xBF" + header + "\"*spot3*\"," + twice +
                                       ",\r\n*.h5,,1e-7\r\n*no-such-file*,1,\r\n",
                                   "doubled");
    ASSERT_EQ(same.ExitStatus, 0) << same.Stderr;
    ASSERT_EQ(doubled.ExitStatus, 0) << doubled.Stderr;
    EXPECT_EQ(same.Stderr, "");
    const std::vector<std::string> told = testsupport::Split(doubled.Stderr, "\n");
    ASSERT_EQ(told.size(), 2u) << doubled.Stderr;
    EXPECT_EQ(told[0], "quorvex: --calibration doubled.cal.csv: line 4: \"*no-such-file*\" "
                       "matches no file of this run");
    EXPECT_EQ(told[1], "quorvex: " + h5 +
                           ": the calibration table's sensitivity cannot apply: "
                           "the file holds forces in newtons");

    const std::vector<Row> a = ReadTable(ReadWholeFile(dir.File("same.csv")));
    const std::vector<Row> b = ReadTable(ReadWholeFile(dir.File("doubled.csv")));
    ASSERT_EQ(a.size(), 2u);
    ASSERT_EQ(b.size(), 2u);
    EXPECT_EQ(static_cast<float>(Number(b[0], "F ad (nN)")),
              2 * static_cast<float>(Number(a[0], "F ad (nN)")));
    EXPECT_EQ(Number(b[0], "calibrated F ad (nN)"), 2 * Number(a[0], "calibrated F ad (nN)"));
    EXPECT_EQ(Number(b[0], "F indent (nN)"), 2 * Number(a[0], "F indent (nN)"));
    EXPECT_EQ(b[0].at("spring constant source"), "calibration table");
    EXPECT_EQ(b[0].at("sensitivity source"), "file");
    EXPECT_EQ(a[1], b[1]); // the file of forces: nothing changed
    // The force column of the export: volts x sensitivity x k, twice the force in every row.
    const std::vector<std::string> ta = testsupport::Split(
        ReadWholeFile(dir.File("same/fmt-jpk-fd_spot3-0192.jpk-force.tab")), "\n");
    const std::vector<std::string> tb = testsupport::Split(
        ReadWholeFile(dir.File("doubled/fmt-jpk-fd_spot3-0192.jpk-force.tab")), "\n");
    ASSERT_EQ(ta.size(), tb.size());
    std::size_t rows = 0;
    for (std::size_t i = 0; i < ta.size(); ++i) {
        if (ta[i].empty() || ta[i][0] == '#') continue;
        ++rows;
        EXPECT_EQ(std::stod(tb[i]), 2 * std::stod(ta[i])) << ta[i];
    }
    EXPECT_EQ(rows, 4000u);

    // A bad number: told with its line, and the run stops before any curve.
    const ProgramRun bad = run(header + "*spot3*,0.1 N/m,\r\n", "bad");
    EXPECT_EQ(bad.ExitStatus, 1);
    EXPECT_EQ(bad.Stderr, "quorvex: --calibration bad.cal.csv: line 2: spring constant (N/m) "
                          "\"0.1 N/m\" is not a non-zero number\n");
    EXPECT_FALSE(std::filesystem::exists(dir.File("bad.log")));
    EXPECT_FALSE(std::filesystem::exists(dir.File("bad.csv")));
}

#endif
