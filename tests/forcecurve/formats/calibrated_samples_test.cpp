// Calibrated forces on every curve of the public samples, through the built program: each
// method's F ad against the curve's own adhesion, the default method's record, forces that do
// not follow --spring on a file of forces, --calibration's round trip, a new spring constant on
// every format, and a file's own spring constant that cannot be.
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
#include <tuple>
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
const std::string Pending = QUORVEX_PENDING_SAMPLES_DIR;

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
                          "\"0.1 N/m\" is not a decimal number\n");
    EXPECT_FALSE(std::filesystem::exists(dir.File("bad.log")));
    EXPECT_FALSE(std::filesystem::exists(dir.File("bad.csv")));
}

namespace {

// The sample with its text changed once: from becomes to (empty when from is not there).
std::string Edited(const std::string& path, const std::string& from, const std::string& to) {
    std::string bytes = ReadWholeFile(path);
    const std::size_t at = bytes.find(from);
    if (at == std::string::npos) return {};
    return bytes.replace(at, from.size(), to);
}

// An AFM Workshop curve in volts with its calibration in the header, as the newer software
// writes it: the older single-curve sample with a light lever gain and a force constant.
std::string AfmWorkshopCalibrated(const std::string& constant) {
    return Edited(Samples + "/fmt-afm-workshop-fd_single_2018-08-01_13.06.09.csv",
                  "Y, um:\t25.000000\r\n",
                  "Y, um:\t25.000000\r\nLight Lever Gain, mV/nm:\t50.000000\r\n"
                  "Force Constant, nN/nm:\t" +
                      constant + "\r\n");
}

// The .tab exports of a run, by name: their force column, in file order.
std::map<std::string, std::vector<double>> ExportedForces(const std::string& folder) {
    std::map<std::string, std::vector<double>> forces;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        std::vector<double>& column = forces[entry.path().filename().string()];
        for (const std::string& line : testsupport::Split(ReadWholeFile(entry.path()), "\n"))
            if (!line.empty() && line[0] != '#') column.push_back(std::stod(line));
    }
    return forces;
}

} // namespace

// A spring constant of the calibration table on every format: where the file holds a deflection
// (in metres or as a detector signal) a new k doubled doubles every force, F ad and the .tab
// export's force column exactly; a file of forces keeps them to the last digit and says so; a
// creep-compliance file is refused whatever the table says.
TEST(CalibratedSamples, EveryFormatFollowsTheTablesSpringConstantOrSaysWhy) {
    if (!std::filesystem::is_directory(Samples) || !std::filesystem::is_directory(Pending))
        GTEST_SKIP() << "no sample folders " << Samples << ", " << Pending;
    enum class Follows { Doubles, KeepsItsForces, Refused };
    struct Case {
        std::string Name;
        Follows What;
        std::string Bytes; // a fixture written by the test; empty: the sample of that name
    };
    const std::vector<Case> cases = {
        {"fmt-afm-workshop-fd_mapping_16_2018-08-01_13.07.zip", Follows::Doubles, ""},
        {"fmt-afm-workshop-fd_single_2018-08-01_13.06.09.csv", Follows::Doubles, ""},
        {"fmt-afm-workshop-fd_single_2020-02-14_13.41.25.csv", Follows::KeepsItsForces, ""},
        {"fmt-hdf5-fd_version_0.13.3.h5", Follows::KeepsItsForces, ""},
        {"fmt-igor-fd_SiN_FD_plot.ibw", Follows::Doubles, ""},
        {"fmt-jpk-cc_pr14-polymergel-2021.06.30.jpk-force", Follows::Refused, ""},
        {"fmt-jpk-cc_pr14-brain-2021.06.30.jpk-force", Follows::Refused, ""},
        {"fmt-jpk-sr_cell1-0008.jpk-force", Follows::Refused, ""},
        {"fmt-jpk-cl_calibration_force-save-2015.02.04-11.25.21.294.jpk-force", Follows::Doubles,
         ""},
        {"fmt-jpk-fd_2020.02.07-16.29.05.036.jpk-qi-data", Follows::Doubles, ""},
        {"fmt-jpk-fd_map2x2_extracted.jpk-force-map", Follows::Doubles, ""},
        {"fmt-jpk-fd_spot3-0192.jpk-force", Follows::Doubles, ""},
        {"fmt-ntmdt-txt-fd_2015_01_17_gel4-0,1_mQ_adh_6B_Curve_DFL_Height_51.txt", Follows::Doubles,
         ""},
        {"fmt-tab-fd_version_0.13.3.tab", Follows::KeepsItsForces, ""},
        {"fmt-chiaro-txt_AEBP1_Indentation_002.txt", Follows::KeepsItsForces, ""},
        {"fmt-nanoscope-fd_20200904_Egel4-Z1.0_00025.spm", Follows::Doubles, ""},
        {"fmt-nanoscope-fv_20200903_Egel2.0_00023.spm", Follows::Doubles, ""},
        {"calibrated-afm-workshop.csv", Follows::Doubles, AfmWorkshopCalibrated("0.200000")},
    };
    // Every sample of the folders is one of the cases.
    std::set<std::string> named;
    for (const Case& c : cases) named.insert(c.Name);
    for (const std::string& folder : {Samples, Pending})
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            if (entry.path().filename().string().starts_with("fmt-")) {
                EXPECT_TRUE(named.contains(entry.path().filename().string())) << entry.path();
            }
        }

    const std::map<std::string, std::vector<std::string>> given = Calibrations();
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        std::string path = Samples + "/" + c.Name;
        if (!c.Bytes.empty()) {
            path = dir.File(c.Name);
            WriteWholeFile(path, c.Bytes);
        } else if (!std::filesystem::exists(path)) {
            path = Pending + "/" + c.Name;
        }
        ASSERT_TRUE(std::filesystem::exists(path));
        auto run = [&](const char* k, const std::string& tag) {
            WriteWholeFile(dir.File(tag + ".cal.csv"),
                           std::string("file,spring constant (N/m),sensitivity (m/V)\n*,") + k +
                               ",\n");
            std::filesystem::remove_all(dir.File(tag));
            std::filesystem::remove(dir.File(tag + ".csv"));
            std::vector<std::string> args = {
                "--batch",    "--jobs",       "2", "--log",         tag + ".log",    "--table",
                tag + ".csv", "--export-tab", tag, "--calibration", tag + ".cal.csv"};
            // The calibration the samples' README reads a file with fills in what it lacks.
            if (const auto it = given.find(c.Name); it != given.end())
                args.insert(args.end(), it->second.begin(), it->second.end());
            args.insert(args.end(), {"--", path});
            return RunProgram(Quorvex, args, "", dir.Path());
        };
        const ProgramRun once = run("0.25", "once"), twice = run("0.5", "twice");
        if (c.What == Follows::Refused) {
            EXPECT_EQ(twice.ExitStatus, 1);
            EXPECT_NE(twice.Stderr.find("not force-distance curves (--viscoelastic power-law"),
                      std::string::npos)
                << twice.Stderr;
            continue;
        }
        ASSERT_EQ(once.ExitStatus, 0) << once.Stderr;
        ASSERT_EQ(twice.ExitStatus, 0) << twice.Stderr;
        const std::vector<Row> a = ReadTable(ReadWholeFile(dir.File("once.csv")));
        const std::vector<Row> b = ReadTable(ReadWholeFile(dir.File("twice.csv")));
        ASSERT_EQ(a.size(), b.size());
        ASSERT_FALSE(a.empty());
        const std::map<std::string, std::vector<double>> fa = ExportedForces(dir.File("once"));
        const std::map<std::string, std::vector<double>> fb = ExportedForces(dir.File("twice"));
        ASSERT_EQ(fa.size(), a.size());
        ASSERT_EQ(fb.size(), a.size());
        for (std::size_t r = 0; r < a.size(); ++r) {
            EXPECT_EQ(a[r].at("k (N/m)"), "0.25");
            EXPECT_EQ(b[r].at("k (N/m)"), "0.5");
            EXPECT_EQ(b[r].at("spring constant source"), "calibration table");
            ASSERT_FALSE(a[r].at("calibrated F ad (nN)").empty()) << r;
            const double adhesion = Number(a[r], "calibrated F ad (nN)");
            const float fad = static_cast<float>(Number(a[r], "F ad (nN)"));
            if (c.What == Follows::Doubles) {
                EXPECT_EQ(Number(b[r], "calibrated F ad (nN)"), 2 * adhesion) << r;
                EXPECT_EQ(static_cast<float>(Number(b[r], "F ad (nN)")), 2 * fad) << r;
            } else {
                EXPECT_EQ(b[r].at("calibrated F ad (nN)"), a[r].at("calibrated F ad (nN)")) << r;
                EXPECT_EQ(b[r].at("F ad (nN)"), a[r].at("F ad (nN)")) << r;
            }
        }
        for (const auto& [name, forces] : fa) {
            SCOPED_TRACE(name);
            ASSERT_TRUE(fb.contains(name));
            const std::vector<double>& other = fb.at(name);
            ASSERT_EQ(other.size(), forces.size());
            ASSERT_FALSE(forces.empty());
            std::size_t differ = 0;
            for (std::size_t i = 0; i < forces.size(); ++i)
                differ += other[i] != (c.What == Follows::Doubles ? 2 * forces[i] : forces[i]);
            EXPECT_EQ(differ, 0u);
        }
        // A file of forces says why the new spring constant changed none of them.
        const bool said =
            twice.Stderr.find("the calibration table's spring constant changes no "
                              "force: the file holds forces in newtons") != std::string::npos;
        EXPECT_EQ(said, c.What == Follows::KeepsItsForces) << twice.Stderr;
    }
}

// A file's own spring constant that no analysis can use (negative, zero) refuses the curve with
// the reason, whatever the format; --spring or a row of the calibration table replaces it.
TEST(CalibratedSamples, AFilesOwnSpringConstantThatCannotBeIsRefusedUnlessReplaced) {
    if (!std::filesystem::is_directory(Samples) || !std::filesystem::is_directory(Pending))
        GTEST_SKIP() << "no sample folders " << Samples << ", " << Pending;
    struct Case {
        std::string Name, Bytes, Own;
    };
    const std::vector<Case> cases = {
        {"negative.ibw",
         Edited(Samples + "/fmt-igor-fd_SiN_FD_plot.ibw", "SpringConstant: 1.1841",
                "SpringConstant:-1.1841"),
         "-1.1841"},
        {"zero.ibw",
         Edited(Samples + "/fmt-igor-fd_SiN_FD_plot.ibw", "SpringConstant: 1.1841",
                "SpringConstant: 0.0000"),
         "0"},
        {"negative.txt",
         Edited(Pending + "/fmt-chiaro-txt_AEBP1_Indentation_002.txt", "k (N/m)\t0.019",
                "k (N/m)\t-0.019"),
         "-0.019"},
        {"zero.txt",
         Edited(Pending + "/fmt-chiaro-txt_AEBP1_Indentation_002.txt", "k (N/m)\t0.019",
                "k (N/m)\t0"),
         "0"},
        {"negative.tab",
         Edited(Samples + "/fmt-tab-fd_version_0.13.3.tab",
                "\"spring constant\": 0.02230065831827453", "\"spring constant\": -0.0223"),
         "-0.0223"},
        {"negative.csv", AfmWorkshopCalibrated("-0.200000"), "-0.2"},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        ASSERT_FALSE(c.Bytes.empty()) << "the sample's text to change is not there";
        WriteWholeFile(dir.File(c.Name), c.Bytes);
        std::filesystem::remove(dir.File("log.txt"));
        const ProgramRun refused =
            RunProgram(Quorvex, {"--batch", "--log", "log.txt", c.Name}, "", dir.Path());
        EXPECT_EQ(refused.ExitStatus, 1);
        EXPECT_EQ(refused.Stderr.rfind("quorvex: " + c.Name + ": Cannot read file (", 0), 0u)
            << refused.Stderr;
        EXPECT_NE(refused.Stderr.find("the file's spring constant " + c.Own +
                                      " N/m is not a positive number the analysis can use"),
                  std::string::npos)
            << refused.Stderr;
        EXPECT_FALSE(std::filesystem::exists(dir.File("log.txt")));

        WriteWholeFile(dir.File("cal.csv"),
                       "file,spring constant (N/m),sensitivity (m/V)\n" + c.Name + ",0.5,\n");
        for (const auto& [option, value, source] :
             {std::tuple{"--spring", "0.25", "command line"},
              std::tuple{"--calibration", "cal.csv", "calibration table"}}) {
            SCOPED_TRACE(option);
            const ProgramRun replaced = RunProgram(
                Quorvex, {"--batch", "--log", "log.txt", "--table", "t.csv", option, value, c.Name},
                "", dir.Path());
            EXPECT_EQ(replaced.ExitStatus, 0) << replaced.Stderr;
            const std::vector<Row> rows = ReadTable(ReadWholeFile(dir.File("t.csv")));
            ASSERT_EQ(rows.size(), 1u);
            EXPECT_EQ(rows[0].at("k (N/m)"), option == std::string("--spring") ? "0.25" : "0.5");
            EXPECT_EQ(rows[0].at("spring constant source"), source);
        }
    }
}

#endif
