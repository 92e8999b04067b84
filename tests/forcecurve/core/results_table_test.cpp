#include "fits/Methods.h"
#include "output/ResultsRows.h"
#include "output/ResultsTable.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

using namespace quorvex::output;

namespace {

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

struct TempDir {
    std::string path;
    TempDir() {
        char name[] = "/tmp/results_table_XXXXXX";
        path = ::mkdtemp(name);
    }
    ~TempDir() { std::filesystem::remove_all(path); }
};

// Rows that exercise every kind of field: a plain ok row, a refused row with nothing but its
// status, file names that must be quoted, the Angstrom sign, and numbers at the edges of double.
std::vector<ResultsRow> TrickyRows() {
    ResultsRow ok;
    ok.File = "curves/fs1.txt";
    ok.Curve = 0;
    ok.Method = "global";
    ok.Status = "ok";
    ok.ForceAdhesion = 0.1 + 0.2;
    ok.StepWidth = 44.000000000000007;
    ok.Sensitivity = -1.0 / 3;
    ok.SpringConstant = 0.0125;
    ok.ForceIndent = 12.3456789;
    ok.Points = 256;
    ok.ContactSlope = -0.02;
    ok.FreeSlope = 5e-324;
    ok.BreakLow = 803;
    ok.BreakHigh = 1.7976931348623157e308;
    ok.LevelLow = -0.0;
    ok.LevelHigh = 2.2250738585072014e-308;
    ok.Objective = 1e-300;
    ok.BaselineNoise = 0.01;
    ok.Indentation.Model = "sphere";
    ok.Indentation.ContactMethod = "frechet-direct-path";
    ok.Indentation.ContactIndex = 0;
    ok.Indentation.ContactPoint = 1.8029310433e-05;
    ok.Indentation.E = 14741.907640000001;
    ok.Indentation.Baseline = -4.80669e-10;
    ok.Indentation.Indentation = 1.0 / 3 * 1e-6;
    ok.Indentation.Objective = 1.5151966890419667e-18;
    ok.Indentation.Status = "flagged: few-indentation-points;contact-at-end";
    ok.Indentation.ELow = 0;
    ok.Indentation.EHigh = 5e-324;
    ok.Indentation.ContactLow = 1.7976931348623157e308;
    ok.Indentation.ContactHigh = -0.0;

    ResultsRow refused;
    refused.File = "a, \"quoted\"\nname \xC3\x85.txt";
    refused.Curve = 3;
    refused.Method = "simplex";
    refused.Status = "refused";
    refused.Flags = "saturated;reversed";
    refused.SpringConstant = 0.06;
    refused.Points = 9;

    ResultsRow map;
    map.File = "map.jpk-qi-data";
    map.Curve = 16383;
    map.Method = "gradient";
    map.Status = "flagged";
    map.Flags = "force;break-near-end";
    map.ForceAdhesion = -41;
    map.GridX = 127;
    map.GridY = 0;
    map.CalibratedForce = 1.25e-3;
    map.SpringSource = "calibration table";
    map.SensitivityMetresPerVolt = 2.4459525780419943e-08;
    map.SensitivitySource = "file";
    map.ForceIndent = std::numeric_limits<double>::infinity(); // not a value: empty
    return {ok, refused, map};
}

// The viscoelastic fit's fields of a row without one: eleven empty fields.
const std::string NoViscoelastic(11, ',');

// The fields of TrickyRows as the writer must give them: every number in its shortest text that
// reads back to the same double (0.1 + 0.2 is 0.30000000000000004, -0.0 is -0, the largest
// double 1.7976931348623157e+308), the infinite F indent of the third row empty.
const std::vector<std::vector<std::string>> ExpectedFields = {
    {"curves/fs1.txt",
     "0",
     "global",
     "ok",
     "",
     "0.30000000000000004",
     "44.00000000000001",
     "-0.3333333333333333",
     "0.0125",
     "12.3456789",
     "256",
     "-0.02",
     "5e-324",
     "803",
     "1.7976931348623157e+308",
     "-0",
     "2.2250738585072014e-308",
     "1e-300",
     "0.01",
     "",
     "",
     "",
     "",
     "",
     "",
     "sphere",
     "frechet-direct-path",
     "0",
     "1.8029310433e-05",
     "14741.907640000001",
     "-4.80669e-10",
     "3.333333333333333e-07",
     "1.5151966890419667e-18",
     "flagged: few-indentation-points;contact-at-end",
     "0",
     "5e-324",
     "1.7976931348623157e+308",
     "-0",
     "",
     "",
     "",
     "",
     "",
     "",
     "",
     "",
     "",
     "",
     ""},
    {"a, \"quoted\"\nname \xC3\x85.txt",
     "3",
     "simplex",
     "refused",
     "saturated;reversed",
     "",
     "",
     "",
     "0.06",
     "",
     "9",
     "",
     "",
     "",
     "",
     "",
     "",
     "",
     "",
     "",
     "",
     "",
     "",
     "",
     "",
     "",
     "",
     "",
     "",
     "",
     "",
     "",
     "",
     "",
     "",
     "",
     "",
     "",
     "",
     "",
     "",
     "",
     "",
     "",
     "",
     "",
     "",
     "",
     ""},
    {"map.jpk-qi-data",
     "16383",
     "gradient",
     "flagged",
     "force;break-near-end",
     "-41",
     "",
     "",
     "",
     "",
     "",
     "",
     "",
     "",
     "",
     "",
     "",
     "",
     "",
     "127",
     "0",
     "0.00125",
     "calibration table",
     "2.4459525780419943e-08",
     "file",
     "",
     "",
     "",
     "",
     "",
     "",
     "",
     "",
     "",
     "",
     "",
     "",
     "",
     "",
     "",
     "",
     "",
     "",
     "",
     "",
     "",
     "",
     "",
     ""}};

std::vector<std::optional<double>> Numbers(const ResultsRow& r) {
    auto d = [](const std::optional<long long>& v) -> std::optional<double> {
        if (v) return static_cast<double>(*v);
        return {};
    };
    auto f = [](const std::optional<double>& v) -> std::optional<double> {
        if (v && std::isfinite(*v)) return v;
        return {};
    };
    return {{},
            d(r.Curve),
            {},
            {},
            {},
            f(r.ForceAdhesion),
            f(r.StepWidth),
            f(r.Sensitivity),
            f(r.SpringConstant),
            f(r.ForceIndent),
            d(r.Points),
            f(r.ContactSlope),
            f(r.FreeSlope),
            f(r.BreakLow),
            f(r.BreakHigh),
            f(r.LevelLow),
            f(r.LevelHigh),
            f(r.Objective),
            f(r.BaselineNoise),
            d(r.GridX),
            d(r.GridY),
            f(r.CalibratedForce),
            {},
            f(r.SensitivityMetresPerVolt),
            {},
            {},
            {},
            d(r.Indentation.ContactIndex),
            f(r.Indentation.ContactPoint),
            f(r.Indentation.E),
            f(r.Indentation.Baseline),
            f(r.Indentation.Indentation),
            f(r.Indentation.Objective),
            {},
            f(r.Indentation.ELow),
            f(r.Indentation.EHigh),
            f(r.Indentation.ContactLow),
            f(r.Indentation.ContactHigh),
            {},
            f(r.Viscoelastic.T0),
            f(r.Viscoelastic.E0),
            f(r.Viscoelastic.Beta),
            f(r.Viscoelastic.ContactPoint),
            f(r.Viscoelastic.Objective),
            {},
            f(r.Viscoelastic.E0Low),
            f(r.Viscoelastic.E0High),
            f(r.Viscoelastic.BetaLow),
            f(r.Viscoelastic.BetaHigh)};
}

std::string BitsOf(double v) {
    const std::uint64_t bits = std::bit_cast<std::uint64_t>(v);
    char hex[17];
    // Little-endian bytes, as Python's struct.pack('<d').hex() gives them.
    for (int b = 0; b < 8; ++b)
        std::snprintf(hex + 2 * b, 3, "%02x", static_cast<unsigned>((bits >> (8 * b)) & 0xff));
    return hex;
}

TEST(ResultsTable, HeaderIsExact) {
    EXPECT_EQ(std::string(ResultsTableHeader),
              "file,curve,method,status,flags,F ad (nN),S (\xC3\x85),sensitivity,k (N/m),"
              "F indent (nN),points,ContactSlope,FreeSlope,BreakLow,BreakHigh,LevelLow,"
              "LevelHigh,objective,baseline noise,grid x,grid y,calibrated F ad (nN),"
              "spring constant source,sensitivity (m/V),sensitivity source,"

              "model,contact method,contact index,contact point (m),E (Pa),force baseline (N),"
              "indentation (m),indentation objective (N^2),indentation status,E low (Pa),"
              "E high (Pa),contact point low (m),contact point high (m),"
              "experiment,viscoelastic t0 (s),E0 (Pa),fluidity beta,"
              "viscoelastic contact point (m),viscoelastic objective (N^2),viscoelastic status,"
              "E0 low (Pa),E0 high (Pa),beta low,beta high");
    EXPECT_EQ(FormatResultsTable({}), std::string(ResultsTableHeader) + "\n");
}

TEST(ResultsTable, FieldsAndNumbers) {
    struct Case {
        std::string text, written;
    };
    for (const Case& c : std::vector<Case>{
             {"plain.txt", "plain.txt"},
             {"a,b", "\"a,b\""},
             {"say \"hi\"", "\"say \"\"hi\"\"\""},
             {"two\nlines", "\"two\nlines\""},
             {"cr\rhere", "\"cr\rhere\""},
             {"\xC3\x85ngstr\xC3\xB6m", "\xC3\x85ngstr\xC3\xB6m"},
             // Bytes that are not UTF-8 are escaped reversibly, a backslash doubled.
             {std::string("latin \xC5 byte"), "latin \\xC5 byte"},
             {std::string("cut \xE2\x82", 6), "cut \\xE2\\x82"},
             {std::string("\xFF\\xFF"), "\\xFF\\\\xFF"},
             {"C:\\dir\\x.txt", "C:\\\\dir\\\\x.txt"},
             {"", ""},
         }) {
        EXPECT_EQ(FormatField(c.text), c.written) << c.text;
        // The escape is undone byte for byte.
        EXPECT_EQ(UnescapeBytes(EscapeBytes(c.text)), c.text);
    }
    // A backslash that begins no escape (a table made elsewhere) is kept as it stands.
    EXPECT_EQ(UnescapeBytes("C:\\dir\\x1.txt\\xg\\"), "C:\\dir\\x1.txt\\xg\\");
    EXPECT_EQ(UnescapeBytes("\\xff\\xFF"), "\\xff\xFF");
    EXPECT_EQ(FormatNumber(0.1), "0.1");
    EXPECT_EQ(FormatNumber(3.0), "3");
    EXPECT_EQ(FormatNumber(0.0125), "0.0125");
    EXPECT_EQ(FormatNumber(-4e-13), "-4e-13");
    EXPECT_EQ(FormatNumber(std::nan("")), "");
    EXPECT_EQ(FormatNumber(-std::numeric_limits<double>::infinity()), "");
    // A refused row: its status and what applies, never zeros for the fit.
    ResultsRow r;
    r.File = "fs2.txt";
    r.Curve = 0;
    r.Method = "global";
    r.Status = "refused";
    r.SpringConstant = 0.06;
    r.Points = 5;
    EXPECT_EQ(FormatResultsRow(r), "fs2.txt,0,global,refused,,,,,0.06,,5,,,,,,,,,,,,,," +
                                       std::string(12 + 11, ',') + ",\n");
    // The indentation fields after every other: a refused fit has its model, estimator and
    // status alone; a fitted one its numbers in their shortest round-trip form.
    r.Indentation.Model = "paraboloid";
    r.Indentation.ContactMethod = "deviation-from-baseline";
    r.Indentation.Status = "refused: no spring constant, no force";
    EXPECT_EQ(FormatResultsRow(r), "fs2.txt,0,global,refused,,,,,0.06,,5,,,,,,,,,,,,,,"
                                   ",paraboloid,deviation-from-baseline,,,,,,,"
                                   "\"refused: no spring constant, no force\",,,," +
                                       NoViscoelastic + "\n");
    r.Indentation.ContactIndex = 1908;
    r.Indentation.ContactPoint = 1.8e-5;
    r.Indentation.E = 14741.9;
    r.Indentation.Baseline = -4.8e-10;
    r.Indentation.Indentation = 3e-7;
    r.Indentation.Objective = 1.5e-18;
    r.Indentation.Status = "ok";
    r.Indentation.ELow = 14602.9;
    r.Indentation.EHigh = 14884.3;
    r.Indentation.ContactLow = 1.7e-5;
    r.Indentation.ContactHigh = 1.9e-5;
    EXPECT_EQ(FormatResultsRow(r), "fs2.txt,0,global,refused,,,,,0.06,,5,,,,,,,,,,,,,,"
                                   ",paraboloid,deviation-from-baseline,1908,1.8e-05,14741.9,"
                                   "-4.8e-10,3e-07,1.5e-18,ok,14602.9,14884.3,1.7e-05,1.9e-05" +
                                       NoViscoelastic + "\n");
}

// A row formats a finished result as it stands: no curve is needed, and nothing is formed again
// (the status, the loading force and the calibrated adhesion are the finished result's own, not
// what a curve would give).
TEST(ResultsTable, ARowFormatsAFinishedResultWithoutACurve) {
    quorvex::fits::FinishedResult f;
    f.Fit.ResultMethod = quorvex::MethodGradient;
    f.Fit.Status = quorvex::ResultStatus::Flagged;
    f.Fit.Flags = {"noisy-baseline", "step-disagrees"};
    f.Fit.FsForce = 1.5f;
    f.Fit.FsDisplacement = -0.0f;
    f.Fit.Sensitivity = 0.25f;
    f.SpringConstant = 0.06f;
    f.Index = 7;
    f.Points = 100;
    f.GridX = 3;
    f.GridY = 4;
    f.Objective = 2.5;
    f.BaselineNoise = 0.125;
    f.LoadingForce = 12.25;
    f.CalibratedAdhesion = 1.75;
    f.Calibration = quorvex::fits::CalibrationUsed{"calibration table", 5e-8, "file"};
    f.Indentation.emplace();
    f.Indentation->ModelKey = "paraboloid";
    f.Indentation->MethodKey = "deviation-from-baseline";
    f.Indentation->Reason = "no spring constant";
    const ResultsRow row = MakeResultsRow(f, "map.jpk-qi-data");
    EXPECT_EQ(FormatResultsRow(row),
              "map.jpk-qi-data,7,gradient,flagged,noisy-baseline;step-disagrees,1.5,0,,0.06,12.25,"
              "100,,,,,,,2.5,0.125,3,4,1.75,calibration table,5e-08,file,paraboloid,"
              "deviation-from-baseline,,,,,,,refused: no spring constant,,,," +
                  NoViscoelastic + "\n");

    // What depends on the result's kind: a legacy result shows its sensitivity and no
    // calibration; a refused one keeps what belongs to the curve and loses the fit's numbers.
    struct Case {
        const char* what;
        void (*change)(quorvex::fits::FinishedResult&);
        std::string written;
    };
    for (const Case& c : std::vector<Case>{
             {"legacy",
              [](quorvex::fits::FinishedResult& r) {
                  r.Calibration.reset();
                  r.CalibratedAdhesion.reset();
                  r.Indentation.reset();
              },
              "m,7,gradient,flagged,noisy-baseline;step-disagrees,1.5,0,0.25,0.06,12.25,100,,,,,,"
              ",2.5,0.125,3,4,,,,,,,,,,,,,,,,," +
                  NoViscoelastic + "\n"},
             {"no loading force",
              [](quorvex::fits::FinishedResult& r) {
                  r.LoadingForce.reset();
                  r.Calibration->Sensitivity.reset();
                  r.Indentation.reset();
              },
              "m,7,gradient,flagged,noisy-baseline;step-disagrees,1.5,0,,0.06,,100,,,,,,,2.5,"
              "0.125,3,4,1.75,calibration table,,,,,,,,,,,,,,," +
                  NoViscoelastic + "\n"},
             {"refused",
              [](quorvex::fits::FinishedResult& r) {
                  r.Fit.Status = quorvex::ResultStatus::Refused;
                  r.Fit.Flags.clear();
                  r.Fit.Reason = "few points; no step";
                  r.Indentation.reset();
              },
              "m,7,gradient,refused,\"reason: few points, no step\",,,,0.06,,100,,,,,,,,,3,4,"
              "1.75,calibration table,5e-08,file,,,,,,,,,,,,," +
                  NoViscoelastic + "\n"},
         }) {
        quorvex::fits::FinishedResult r = f;
        c.change(r);
        EXPECT_EQ(FormatResultsRow(MakeResultsRow(r, "m")), c.written) << c.what;
    }
}

TEST(ResultsTable, WritesTheWholeTableAndReplacesAnOldOne) {
    TempDir dir;
    const std::string path = dir.path + "/results.csv";
    { std::ofstream(path) << "an older, longer table\nwith more lines\nthan this one\n"; }
    const std::vector<ResultsRow> rows = TrickyRows();
    const quorvex::WriteStatus status = WriteResultsTable(path, rows);
    ASSERT_TRUE(status.Ok) << status.Error;
    EXPECT_EQ(ReadAll(path), FormatResultsTable(rows));
    EXPECT_EQ(std::filesystem::directory_iterator(dir.path)->path(), path); // no temporary left
    EXPECT_FALSE(WriteResultsTable(dir.path + "/missing/results.csv", rows).Ok);
}

// Reads the table with Python's csv module and gives every field and the bits of every number.
TEST(ResultsTable, RoundTripsThroughPythonsCsvModule) {
    if (std::system("python3 -c '' >/dev/null 2>&1") != 0) GTEST_SKIP() << "no python3";
    TempDir dir;
    const std::string table = dir.path + "/results.csv", out = dir.path + "/read.json";
    const std::vector<ResultsRow> rows = TrickyRows();
    ASSERT_TRUE(WriteResultsTable(table, rows).Ok);
    const std::string script =
        "import csv, json, struct, sys\n"
        "with open(sys.argv[1], newline='', encoding='utf-8') as f:\n"
        "    rows = list(csv.reader(f))\n"
        "def bits(s):\n"
        "    try:\n"
        "        return struct.pack('<d', float(s)).hex()\n"
        "    except ValueError:\n"
        "        return None\n"
        "json.dump({'rows': rows, 'bits': [[bits(c) for c in r] for r in rows]},\n"
        "          open(sys.argv[2], 'w'))\n";
    { std::ofstream(dir.path + "/read.py") << script; }
    ASSERT_EQ(std::system(("python3 " + dir.path + "/read.py " + table + " " + out).c_str()), 0);
    const nlohmann::json read = nlohmann::json::parse(ReadAll(out));
    const auto& got = read["rows"];
    ASSERT_EQ(got.size(), rows.size() + 1); // the header and one row per curve, nothing below
    ASSERT_EQ(ExpectedFields.size(), rows.size());
    std::vector<std::string> header;
    std::stringstream h{std::string(ResultsTableHeader)};
    for (std::string f; std::getline(h, f, ',');) header.push_back(f);
    EXPECT_EQ(got[0].get<std::vector<std::string>>(), header);
    for (std::size_t r = 0; r < rows.size(); ++r) {
        SCOPED_TRACE(r);
        EXPECT_EQ(got[r + 1].get<std::vector<std::string>>(), ExpectedFields[r]);
        const std::vector<std::optional<double>> numbers = Numbers(rows[r]);
        const std::vector<std::string>& expected = ExpectedFields[r];
        for (std::size_t c = 5; c < numbers.size(); ++c) {
            if (!numbers[c]) { // empty, or a text column
                EXPECT_EQ(got[r + 1][c], expected[c]) << header[c];
                continue;
            }
            EXPECT_EQ(read["bits"][r + 1][c], BitsOf(*numbers[c])) << header[c];
        }
    }
}

// The same through pandas, where it is installed.
TEST(ResultsTable, ReadsBackThroughPandas) {
    if (std::system("python3 -c 'import pandas' >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "pandas is not installed";
    TempDir dir;
    const std::string table = dir.path + "/results.csv";
    const std::vector<ResultsRow> rows = TrickyRows();
    ASSERT_TRUE(WriteResultsTable(table, rows).Ok);
    const std::string check =
        "python3 -c \"import pandas, sys; t = pandas.read_csv(sys.argv[1]); "
        "assert len(t) == 3 and list(t.columns)[6] == 'S (\\u00c5)'; "
        "assert t['sensitivity'][0] == -1/3 and t['F ad (nN)'][0] == 0.1 + 0.2; "
        "assert t['file'][1] == 'a, \\\"quoted\\\"\\nname \\u00c5.txt'\" " +
        table;
    EXPECT_EQ(std::system(check.c_str()), 0);
}

} // namespace
