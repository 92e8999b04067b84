// The .tab reader and writer, the mapping from physical units, and detection through the table.
#include "RunProgram.h"
#include "curve/PhysicalUnits.h"
#include "formats/CurveFile.h"
#include "formats/CurveReader.h"
#include "formats/TabFormat.h"
#include "output/TabExport.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace quorvex;
using testsupport::TempDir;

namespace {

bool Same(double a, double b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// A curve in physical units with values that need all 17 digits: an approach falling onto the
// surface and a retract that sticks, then comes free.
SourceCurve PhysicalCurve(std::size_t approach, std::size_t retract) {
    SourceCurve s;
    s.FormatKey = "tab";
    s.Unit = DeflectionUnit::Newton;
    const std::size_t n = approach + retract;
    for (std::size_t i = 0; i < n; ++i) {
        const bool back = i >= approach;
        const double t = static_cast<double>(i) / 3.0;
        const double z =
            back ? 1e-6 * static_cast<double>(i - approach) / static_cast<double>(retract)
                 : 1e-6 * (1.0 - static_cast<double>(i) / static_cast<double>(approach));
        const double contact = z < 2e-7 ? (2e-7 - z) * 0.05 : 0.0;
        const double adhesion = back && z > 2e-7 && z < 3e-7 ? -1e-9 : 0.0;
        s.Deflection.push_back(contact + adhesion + 1e-12 * std::sin(t));
        s.HeightPiezo.push_back(3e-5 + z + 1e-13 * std::cos(t));
        s.HeightMeasured.push_back(3.1e-5 + z);
        s.Time.push_back(t);
        s.Segment.push_back(back ? 1 : 0);
    }
    s.Meta.SpringConstant = 0.05000000000000001;
    s.Meta.Sensitivity = 6.99e-8;
    s.Meta.Other.emplace_back("instrument", std::string("bench \"A\""));
    s.Meta.Other.emplace_back("setpoint", 3.9999999999999994e-09);
    return s;
}

} // namespace

TEST(TabExport, ACurveOf20000PointsReadsBackToTheSameDoubles) {
    SourceCurve source = PhysicalCurve(12000, 8000);
    const SourceCurve original = source;
    ForceCurve curve;
    std::string reason;
    ASSERT_TRUE(MapToAnalysis(std::move(source), {}, curve, reason)) << reason;
    curve.Origin.File = "/data/run.jpk-force";
    EXPECT_EQ(TabExportName(curve), "run.jpk-force.tab");
    curve.Origin.OneOfSeveral = true;
    curve.Origin.Index = 3;
    EXPECT_EQ(TabExportName(curve), "run.jpk-force.3.tab");

    std::string text;
    ASSERT_TRUE(FormatTabExport(curve, text, reason)) << reason;
    SourceCurve back;
    ASSERT_TRUE(ReadTabText(text, back, reason)) << reason;
    ASSERT_EQ(back.Deflection.size(), original.Deflection.size());
    for (std::size_t i = 0; i < original.Deflection.size(); ++i) {
        ASSERT_TRUE(Same(back.Deflection[i], original.Deflection[i])) << i;
        ASSERT_TRUE(Same(back.HeightPiezo[i], original.HeightPiezo[i])) << i;
        ASSERT_TRUE(Same(back.HeightMeasured[i], original.HeightMeasured[i])) << i;
        ASSERT_TRUE(Same(back.Time[i], original.Time[i])) << i;
        ASSERT_EQ(back.Segment[i], original.Segment[i]) << i;
    }
    EXPECT_TRUE(Same(*back.Meta.SpringConstant, 0.05000000000000001));
    EXPECT_TRUE(Same(*back.Meta.Sensitivity, 6.99e-8));
    bool instrument = false;
    for (const auto& [key, value] : back.Meta.Other)
        if (key == "instrument") instrument = std::get<std::string>(value) == "bench \"A\"";
    EXPECT_TRUE(instrument);
}

TEST(TabExport, ALegacyCurveCarriesItsOwnUnitAndReadsBackToTheSameFloats) {
    ForceCurve legacy;
    const std::string text5 = "h\nh\nh\nh\nh\n0,5,6\n10.5,-2.25,3\n20,0.1,1e-3\n";
    ASSERT_EQ(ReadCurveData(text5, legacy).Outcome, ReadOutcome::Read);
    legacy.Origin.FormatKey = "legacy-text";
    std::string text, reason;
    ASSERT_TRUE(FormatTabExport(legacy, text, reason)) << reason;
    EXPECT_NE(text.find("\"deflection unit\""), std::string::npos);
    SourceCurve back;
    ASSERT_TRUE(ReadTabText(text, back, reason)) << reason;
    EXPECT_EQ(back.Unit, DeflectionUnit::FileUnit);
    ForceCurve again;
    ASSERT_TRUE(MapToAnalysis(std::move(back), {}, again, reason)) << reason;
    ASSERT_EQ(again.PointCount, 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(again.Displacement[i], legacy.Displacement[i]) << i;
        EXPECT_EQ(again.Retreat[i], legacy.Retreat[i]) << i;
        EXPECT_EQ(ApproachX(again)[i], legacy.Displacement[i]) << i;
        EXPECT_EQ(ApproachY(again)[i], legacy.Approach[i]) << i;
    }
}

TEST(TabReader, RefusesWithItsReason) {
    const std::string meta = "# BEGIN METADATA\n# {\"spring constant\": 0.05}\n# END METADATA\n";
    const std::string header = "# force\theight (piezo)\tsegment\n";
    const struct {
        const char* Name;
        std::string Text;
        const char* Reason;
    } cases[] = {
        {"no header", meta + "1\t2\t0\n", "no header line"},
        {"ragged row", meta + header + "1\t2\t0\n1\t2\n",
         "line 6: 2 fields where the header names 3"},
        {"non-number", meta + header + "1\t2\t1\n1\tx2\t1\n",
         "height (piezo): \"x2\" is not a number"},
        {"infinite", meta + header + "1\tinf\t1\n", "is not a finite number"},
        {"no force", meta + "# time\theight (piezo)\tsegment\n1\t2\t1\n", "no force column"},
        {"no height", meta + "# force\ttime\tsegment\n1\t2\t1\n", "no height column"},
        {"no segment", meta + "# force\theight (piezo)\n1\t2\n", "no segment column"},
        {"bad segment", meta + header + "1\t2\t0.5\n", "is not a segment number"},
        {"bad json", "# BEGIN METADATA\n# {\"a\": }\n# END METADATA\n" + header + "1\t2\t1\n",
         "the metadata is not valid JSON"},
        {"json not object", "# BEGIN METADATA\n# [1]\n# END METADATA\n" + header + "1\t2\t1\n",
         "not a JSON object"},
        {"open metadata", "# BEGIN METADATA\n# {}\n" + header + "1\t2\t1\n", "END METADATA"},
        {"no rows", meta + header, "no data rows"},
        {"blank line inside", meta + header + "1\t2\t1\n\n1\t2\t1\n", "a blank line within"},
        {"twice", meta + "# force\tforce\theight (piezo)\tsegment\n", "twice"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        SourceCurve curve;
        std::string reason;
        EXPECT_FALSE(ReadTabText(c.Text, curve, reason));
        EXPECT_NE(reason.find(c.Reason), std::string::npos) << reason;
    }
    // CR LF lines, booleans for the segment, a blank line at the end: all read.
    SourceCurve curve;
    std::string reason;
    ASSERT_TRUE(ReadTabText(meta + "#\r\n# force\theight (piezo)\tsegment\r\n1e-9\t2e-6\tFalse\r\n"
                                   "-1e-9\t3e-6\tTrue\r\n\r\n",
                            curve, reason))
        << reason;
    EXPECT_EQ(curve.Segment, (std::vector<std::uint8_t>{0, 1}));
    // A tip position column is read as such, also where the first row stands on the header's
    // line after it.
    for (const std::string& text :
         {meta + "# force\theight (piezo)\tsegment\ttip position\n1e-9\t2e-6\t0\t-3e-8\n"
                 "-1e-9\t3e-6\t1\t-4e-8\n",
          meta + "# force\theight (piezo)\tsegment\ttip position1e-9\t2e-6\t0\t-3e-8\n"
                 "-1e-9\t3e-6\t1\t-4e-8\n"}) {
        SourceCurve tip;
        ASSERT_TRUE(ReadTabText(text, tip, reason)) << reason;
        EXPECT_EQ(tip.TipPosition, (std::vector<double>{-3e-8, -4e-8}));
        EXPECT_EQ(tip.HeightPiezo, (std::vector<double>{2e-6, 3e-6}));
    }
    // The analysis does not read it: a field of it that is no number leaves it out, nothing else.
    SourceCurve without;
    ASSERT_TRUE(ReadTabText(meta + "# force\theight (piezo)\tsegment\ttip position\n"
                                   "1e-9\t2e-6\t0\t-3e-8\n-1e-9\t3e-6\t1\tnan\n1e-9\t4e-6\t1\t1\n",
                            without, reason))
        << reason;
    EXPECT_TRUE(without.TipPosition.empty());
    EXPECT_EQ(without.HeightPiezo, (std::vector<double>{2e-6, 3e-6, 4e-6}));
}

TEST(PhysicalUnits, ContactFirstInAngstromAndNanometre) {
    SourceCurve s;
    s.Unit = DeflectionUnit::Newton;
    // approach: far (3 nm) to contact (1 nm); retract: contact back out; piezo height wins.
    s.HeightPiezo = {3e-9, 2e-9, 1e-9, 1e-9, 2e-9, 4e-9, 5e-9};
    s.HeightMeasured = {9, 9, 9, 9, 9, 9, 9};
    s.Deflection = {0, 0, 2e-9, 2e-9, 1e-9, -1e-9, 0};
    s.Segment = {0, 0, 0, 1, 1, 1, 1};
    s.Meta.SpringConstant = 0.5;
    ForceCurve c;
    std::string reason;
    ASSERT_TRUE(MapToAnalysis(SourceCurve(s), {}, c, reason)) << reason;
    EXPECT_EQ(c.Displacement, (std::vector<float>{10, 20, 40, 50}));
    EXPECT_EQ(c.Retreat, (std::vector<float>{4, 2, -2, 0})); // force / k in nm
    EXPECT_EQ(c.ApproachDisplacement, (std::vector<float>{10, 20, 30}));
    EXPECT_EQ(c.Approach, (std::vector<float>{4, 0, 0}));
    EXPECT_TRUE(c.Origin.Calibration.PhysicalDeflection);
    EXPECT_EQ(AnalysisSpringConstant(c, 0.06f), 0.5f);

    // A segment whose time runs backwards is put in time order before it is placed.
    SourceCurve reversed = s;
    reversed.Time = {0, 1, 2, 6, 5, 4, 3};
    ASSERT_TRUE(MapToAnalysis(std::move(reversed), {}, c, reason));
    EXPECT_EQ(c.Displacement, (std::vector<float>{50, 40, 20, 10}));

    // Without a spring constant: analysed in the file's unit with the Parameters' spring
    // constant; a force column is exported as it is (it needs no calibration), a deflection in
    // metres is not, with the reason; given on the command line, the spring constant fills in.
    SourceCurve bare = s;
    bare.Meta.SpringConstant.reset();
    ASSERT_TRUE(MapToAnalysis(SourceCurve(bare), {}, c, reason));
    EXPECT_FALSE(c.Origin.Calibration.PhysicalDeflection);
    EXPECT_EQ(c.Origin.Calibration.Problem, "no spring constant");
    EXPECT_EQ(AnalysisSpringConstant(c, 0.06f), 0.06f);
    std::string text;
    ASSERT_TRUE(FormatTabExport(c, text, reason)) << reason;
    {
        SourceCurve force;
        ASSERT_TRUE(ReadTabText(text, force, reason)) << reason;
        EXPECT_EQ(force.Deflection, bare.Deflection);
        EXPECT_FALSE(force.Meta.SpringConstant);
    }
    SourceCurve metres = bare;
    metres.Unit = DeflectionUnit::Metre;
    ASSERT_TRUE(MapToAnalysis(std::move(metres), {}, c, reason));
    EXPECT_FALSE(FormatTabExport(c, text, reason));
    EXPECT_NE(reason.find("no spring constant"), std::string::npos) << reason;
    ASSERT_TRUE(MapToAnalysis(SourceCurve(bare), {0.25, std::nullopt}, c, reason));
    EXPECT_EQ(AnalysisSpringConstant(c, 0.06f), 0.25f);
    ASSERT_TRUE(MapToAnalysis(SourceCurve(s), {0.25, std::nullopt}, c, reason));
    EXPECT_EQ(AnalysisSpringConstant(c, 0.06f), 0.5f) << "a file's own value is kept";

    // Volts need the sensitivity as well; the force is volts x sensitivity x spring constant.
    SourceCurve volts = s;
    volts.Unit = DeflectionUnit::Volt;
    volts.Deflection = {0, 0, 2, 2, 1, -1, 0};
    ASSERT_TRUE(MapToAnalysis(SourceCurve(volts), {}, c, reason));
    EXPECT_NE(c.Origin.Calibration.Problem.find("no sensitivity"), std::string::npos);
    EXPECT_FALSE(FormatTabExport(c, text, reason));
    ASSERT_TRUE(MapToAnalysis(SourceCurve(volts), {std::nullopt, 1e-9}, c, reason));
    EXPECT_TRUE(c.Origin.Calibration.PhysicalDeflection);
    EXPECT_EQ(c.Retreat, (std::vector<float>{2, 1, -1, 0}));
    ASSERT_TRUE(FormatTabExport(c, text, reason)) << reason;
    SourceCurve back;
    ASSERT_TRUE(ReadTabText(text, back, reason)) << reason;
    EXPECT_TRUE(Same(back.Deflection[3], 2 * (1e-9 * 0.5)));

    // What cannot be analysed at all.
    SourceCurve noRetract = s;
    noRetract.Segment = {0, 0, 0, 0, 0, 0, 0};
    ForceCurve untouched = c;
    EXPECT_FALSE(MapToAnalysis(SourceCurve(noRetract), {}, c, reason));
    EXPECT_EQ(reason, "no retract segment (segment 1)");
    EXPECT_EQ(c.Retreat, untouched.Retreat) << "a refused curve leaves the record as it was";
    // Kept for its export: no retreat points, the approach on its own column, and why.
    ASSERT_TRUE(MapToAnalysis(std::move(noRetract), {}, c, reason, true));
    EXPECT_EQ(c.AnalysisProblem, "no retract segment (segment 1)");
    EXPECT_EQ(ValidPoints(c), 0);
    EXPECT_EQ(ApproachPoints(c), 7);
    ASSERT_TRUE(FormatTabExport(c, text, reason)) << reason;
    ASSERT_TRUE(ReadTabText(text, back, reason)) << reason;
    EXPECT_EQ(back.Segment, (std::vector<std::uint8_t>(7, 0)));
    SourceCurve creep = s;
    creep.Meta.Modality = "creep-compliance";
    EXPECT_FALSE(MapToAnalysis(std::move(creep), {}, c, reason));
    EXPECT_NE(reason.find("not a force-distance curve"), std::string::npos);
}

TEST(FormatTable, DetectsByContentThenName) {
    TempDir dir;
    testsupport::WriteWholeFile(dir.File("curve.tab"),
                                "# force\theight (piezo)\tsegment\n1\t2\t1\n");
    testsupport::WriteWholeFile(dir.File("curve.txt"), "h\nh\nh\nh\nh\n1,2,3\n");
    testsupport::WriteWholeFile(dir.File("named.tab"), "not a curve\n");
    testsupport::WriteWholeFile(dir.File("NAMED.TAB"), "not a curve\n");
    std::string binary(700, '\0');
    binary[0] = static_cast<char>(0xBA);
    testsupport::WriteWholeFile(dir.File("binary.tab"), binary);
    const struct {
        const char* File;
        const char* Key;
    } cases[] = {{"curve.tab", "tab"},
                 {"curve.txt", "legacy-text"},
                 {"named.tab", "tab"}, // the name alone beats the legacy text fallback
                 {"NAMED.TAB", "tab"}, // in any case
                 {"binary.tab", "legacy-binary"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.File);
        std::string reason;
        const FormatEntry* format = DetectFormat(dir.File(c.File), reason);
        ASSERT_NE(format, nullptr) << reason;
        EXPECT_EQ(format->Key, c.Key);
    }
    // A .tab name over content it does not hold is refused with the .tab reader's reason.
    CurveFile file;
    ForceCurve curve;
    std::string reason;
    ASSERT_EQ(file.Open(dir.File("named.tab"), reason), OpenStatus::Opened);
    EXPECT_EQ(file.Next(curve, reason), SourceStep::Refused);
    EXPECT_NE(reason.find("no header line"), std::string::npos) << reason;
    EXPECT_EQ(file.Open(dir.File("missing.tab"), reason), OpenStatus::OpenError);
    EXPECT_EQ(file.Open(dir.Path(), reason), OpenStatus::OpenError);

    const std::string filter = OpenDialogFilter();
    // Every format's patterns once under "All curve files", then one entry per format.
    EXPECT_EQ(filter.rfind("All curve files (*.IV *.txt *.tab ", 0), 0u) << filter;
    const std::string all = filter.substr(0, filter.find(')') + 1);
    for (const FormatEntry& entry : Formats()) {
        for (std::string_view pattern : entry.Patterns) {
            const std::string p(pattern);
            EXPECT_NE(filter.find(p, all.size()), std::string::npos) << p; // its own entry
            EXPECT_EQ(all.find(p + " "), all.rfind(p + " ")) << p;
        }
    }
}

TEST(FormatTable, NamesMatchTheirPatternsInAnyCase) {
    const struct {
        const char* Path;
        const char* Pattern;
        bool Matches;
    } cases[] = {
        {"dir/X.TAB", "*.tab", true},  {"curve.Jpk-Force", "*.jpk-force", true},
        {"a.IV", "*.IV", true},        {"a.iv", "*.IV", true},
        {"a.tab.txt", "*.tab", false}, {"a.jpk-force-map", "*.jpk-force", false},
        {"tab", "*.tab", false},       {"x.tab/curve", "*.tab", false},
        {"", "*.tab", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Path) + " " + c.Pattern);
        EXPECT_EQ(NameMatches(c.Path, c.Pattern), c.Matches);
    }
}

TEST(FormatTable, TheReadmeListsEveryFormatAsTheTableHasIt) {
    const std::string readme = testsupport::ReadWholeFile(README_FILE);
    const std::size_t begin = readme.find("<!-- formats: key | name | patterns -->");
    const std::size_t end = readme.find("<!-- end formats -->");
    ASSERT_NE(begin, std::string::npos);
    ASSERT_NE(end, std::string::npos);
    std::vector<std::string> rows;
    std::size_t at = readme.find('\n', begin) + 1;
    while (at < end) {
        const std::size_t eol = readme.find('\n', at);
        rows.push_back(readme.substr(at, eol - at));
        at = eol + 1;
    }
    // The key, name and patterns as the table has them; what is read and the calibration are
    // the README's own words, but every row has them.
    ASSERT_EQ(rows.size(), Formats().size() + 2);
    EXPECT_EQ(rows[0], "| key | name | patterns | what is read | calibration |");
    EXPECT_EQ(rows[1], "|---|---|---|---|---|");
    for (std::size_t i = 0; i < Formats().size(); ++i) {
        const FormatEntry& entry = Formats()[i];
        std::string patterns;
        for (std::string_view p : entry.Patterns)
            patterns += (patterns.empty() ? "`" : " `") + std::string(p) + "`";
        const std::string start = "| " + std::string(entry.Key) + " | " + std::string(entry.Name) +
                                  " | " + patterns + " | ";
        const std::string& row = rows[i + 2];
        EXPECT_EQ(row.substr(0, start.size()), start);
        EXPECT_EQ(std::count(row.begin(), row.end(), '|'), 6) << row;
        EXPECT_TRUE(row.ends_with(" |")) << row;
    }
}
