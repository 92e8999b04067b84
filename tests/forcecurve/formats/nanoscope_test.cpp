// The Bruker Nanoscope reader: small files written here show the layout (both widths of the
// stored integers, the values shifted up a byte, a volume's grid and random access) and each
// damaged header's refusal; the two public samples give the known cross-check numbers, the map
// and the indentation fit.
#include "curve/PhysicalUnits.h"
#include "fits/Methods.h"
#include "formats/CurveFile.h"
#include "formats/Nanoscope.h"
#include "formats/TabFormat.h"
#include "session/MapAnalysis.h"

#include "RunProgram.h"
#include "SourceReading.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

using namespace quorvex;

namespace {

const std::string Pending = QUORVEX_PENDING_SAMPLES_DIR;
const std::string Ramp = "fmt-nanoscope-fd_20200904_Egel4-Z1.0_00025.spm";
const std::string Volume = "fmt-nanoscope-fv_20200903_Egel2.0_00023.spm";

const FormatEntry& Nanoscope() {
    for (const FormatEntry& e : Formats())
        if (e.Key == "nanoscope") return e;
    throw std::runtime_error("no nanoscope entry");
}

// A small Nanoscope file: a ramp of 4 approach and 5 retract points (or a volume of such
// curves), the values of curve c being Base + c, stored at offset 4096.
struct Fixture {
    std::string Mode = "Force";
    std::size_t Columns = 1, Rows = 1;
    unsigned Width = 4, Shift = 0;
    bool ForceImage = true;
    std::vector<std::pair<std::string, std::string>> Replace; // in the header text
    std::size_t CutEnd = 0;                                   // bytes cut off the end
};

const std::vector<std::int32_t> Base = {100, -200, 300, 32767, -32768, 7, 1, -3, 12345};
constexpr double VoltsPerLsb = 0.0005;

std::string HeaderText(const Fixture& f) {
    std::ostringstream h;
    const std::size_t curves = f.Columns * f.Rows;
    h << "\\*Force file list\r\n\\Version: 0x0920B046\r\n\\Date: 05:30:10 PM Thu Sep 03 2020\r\n"
      << "\\Data length: 4096\r\n\\*Equipment list\r\n\\Microscope: MultiMode 8\r\n"
      << "\\*Scanner list\r\n\\@Sens. Zsens: V 10.00000 nm/V\r\n"
      << "\\*Ciao scan list\r\n\\Operating mode: " << f.Mode << "\r\n\\Scan Size: 3000 nm\r\n"
      << "\\X Offset: 0 nm\r\n\\Y Offset: 0 nm\r\n\\@Sens. DeflSens: V 20.00000 \r\n"
      << "\\*Ciao force list\r\n\\Scan rate: 1\r\n\\Forward vel.: 50\r\n\\Reverse vel.: 25\r\n"
      << "\\Samps/line: 5 4\r\n\\force/line: " << f.Columns << "\r\n";
    if (f.ForceImage)
        h << "\\*Ciao force image list\r\n\\Data offset: 4096\r\n\\Data length: "
          << curves * Base.size() * f.Width << "\r\n\\Bytes/pixel: 2\r\n\\Samps/line: 5 4\r\n"
          << "\\Spring Constant: 0.1\r\n"
          << "\\@4:Image Data: S [DeflectionError] \"Deflection Error\"\r\n"
          << "\\@4:Z scale: V [Sens. DeflSens] (0.0005000000 V/LSB) 2.500000 V\r\n"
          << "\\@4:Ramp Size: V [Sens. Zsens] (0.006713765 V/LSB) 100.0000 V\r\n";
    h << "\\*Ciao image list\r\n\\Data offset: 0\r\n\\Data length: 0\r\n\\Samps/line: " << f.Columns
      << "\r\n\\Number of lines: " << f.Rows << "\r\n\\Scan Size: " << f.Columns << " " << f.Rows
      << " ~m\r\n\\@2:Image Data: S [Height] \"Height\"\r\n\\*File list end\r\n";
    std::string text = h.str();
    for (const auto& [from, to] : f.Replace) {
        const std::size_t at = text.find(from);
        if (at == std::string::npos) throw std::runtime_error("no " + from + " in the fixture");
        text.replace(at, from.size(), to);
    }
    return text;
}

std::string Build(const Fixture& f) {
    std::string bytes = HeaderText(f);
    if (bytes.size() > 4096) throw std::runtime_error("fixture header too long");
    bytes.resize(4096, '\0');
    for (std::size_t c = 0; c < f.Columns * f.Rows; ++c)
        for (std::int32_t v : Base) {
            const std::uint32_t u = static_cast<std::uint32_t>(v + static_cast<std::int32_t>(c))
                                    << f.Shift;
            for (unsigned b = 0; b < f.Width; ++b)
                bytes += static_cast<char>((u >> (8 * b)) & 0xFF);
        }
    bytes.resize(bytes.size() - f.CutEnd);
    return bytes;
}

formatstest::SourceRead ReadBytes(const std::string& bytes) {
    formatstest::SourceRead r;
    r.Source = OpenNanoscopeBytes(bytes, "fixture.spm", r.OpenReason);
    if (!r.Source) return r;
    for (;;) {
        SourceCurve curve;
        std::string reason;
        const SourceStep step = r.Source->Next(curve, reason);
        if (step == SourceStep::End) break;
        if (step == SourceStep::Curve)
            r.Curves.push_back(std::move(curve));
        else
            r.Refusals.push_back(reason);
    }
    return r;
}

std::string WriteTemp(const testsupport::TempDir& dir, const std::string& name,
                      const std::string& bytes) {
    const std::string path = dir.File(name);
    testsupport::WriteWholeFile(path, bytes);
    return path;
}

// The data rows of a .tab export, each split at its tabs.
std::vector<std::vector<double>> TabRows(const std::string& text) {
    std::vector<std::vector<double>> rows;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::vector<double> row;
        std::istringstream fields(line);
        std::string field;
        while (std::getline(fields, field, '\t')) row.push_back(std::stod(field));
        rows.push_back(row);
    }
    return rows;
}

// The rows of a CSV table of plain fields, by the header's names.
std::vector<std::map<std::string, std::string>> CsvRows(const std::string& text) {
    std::vector<std::map<std::string, std::string>> rows;
    std::istringstream in(text);
    std::string line;
    std::vector<std::string> names;
    const auto split = [](const std::string& l) {
        std::vector<std::string> out;
        std::istringstream fields(l);
        std::string field;
        while (std::getline(fields, field, ',')) out.push_back(field);
        return out;
    };
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (names.empty()) {
            names = split(line);
            continue;
        }
        const std::vector<std::string> fields = split(line);
        std::map<std::string, std::string> row;
        for (std::size_t i = 0; i < names.size() && i < fields.size(); ++i)
            row[names[i]] = fields[i];
        rows.push_back(row);
    }
    return rows;
}

} // namespace

// 2-byte and 4-byte integers, and 4-byte integers holding the value shifted up a byte, read as
// the same volts; heights rise from the turning point along both stored ramps, so in time order
// the approach falls; the approach's time runs backwards.
TEST(NanoscopeFixture, BothWidthsAndShiftedValuesReadTheSameCurve) {
    const struct { unsigned Width, Shift; } cases[] = {{2, 0}, {4, 0}, {4, 8}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.Width << " bytes, shifted " << c.Shift);
        Fixture f;
        f.Width = c.Width;
        f.Shift = c.Shift;
        const formatstest::SourceRead r = ReadBytes(Build(f));
        ASSERT_TRUE(r.Source) << r.OpenReason;
        ASSERT_EQ(r.Curves.size(), 1u);
        const SourceCurve& s = r.Curves[0];
        ASSERT_EQ(s.Deflection.size(), Base.size());
        EXPECT_EQ(s.Unit, DeflectionUnit::Volt);
        for (std::size_t i = 0; i < Base.size(); ++i) {
            EXPECT_DOUBLE_EQ(s.Deflection[i], Base[i] * VoltsPerLsb) << i;
            EXPECT_EQ(s.Segment[i], i < 4 ? 0 : 1) << i;
        }
        // 100 V x 10 nm/V = 1000 nm over 4 approach and 5 retract points.
        const std::vector<double> heights = {0,      250e-9, 500e-9, 750e-9, 0,
                                             200e-9, 400e-9, 600e-9, 800e-9};
        const std::vector<double> times = {1.5, 1.0, 0.5, 0, 2, 2.8, 3.6, 4.4, 5.2};
        for (std::size_t i = 0; i < Base.size(); ++i) {
            EXPECT_NEAR(s.HeightPiezo[i], heights[i], 1e-18) << i;
            EXPECT_NEAR(s.Time[i], times[i], 1e-12) << i;
        }
        const std::vector<std::size_t> approach = SegmentInTimeOrder(s, 0, s.Segment.size());
        ASSERT_EQ(approach.size(), 4u);
        EXPECT_GT(s.HeightPiezo[approach.front()], s.HeightPiezo[approach.back()]);
        EXPECT_EQ(s.Meta.SpringConstant, 0.1);
        EXPECT_EQ(s.Meta.Sensitivity, 20 * 1e-9);
        EXPECT_FALSE(s.Meta.GridIndexX);
        EXPECT_DOUBLE_EQ(formatstest::Get<double>(s.Meta, "speed approach"), 50 * 10e-9);
        EXPECT_DOUBLE_EQ(formatstest::Get<double>(s.Meta, "rate retract"), 5 / 4.0);
        EXPECT_DOUBLE_EQ(formatstest::Get<double>(s.Meta, "duration"), 6.0);
        EXPECT_EQ(formatstest::Get<std::string>(s.Meta, "date"), "2020-09-03");
        EXPECT_EQ(formatstest::Get<std::string>(s.Meta, "time"), "17:30:10");
    }
}

// A volume of 3 x 2 curves: curve N at grid index (N mod 3, N div 3) in cells of 1 um square
// around the scan's centre, read directly after a Seek and through a clone.
TEST(NanoscopeFixture, AVolumesCurveIsReadDirectlyWithItsPlaceOnTheGrid) {
    Fixture f;
    f.Mode = "Force Volume";
    f.Columns = 3;
    f.Rows = 2;
    const std::string bytes = Build(f);
    std::string reason;
    std::unique_ptr<CurveSource> source = OpenNanoscopeBytes(bytes, "volume.spm", reason);
    ASSERT_TRUE(source) << reason;
    EXPECT_EQ(source->CurveCount(), 6);
    ASSERT_TRUE(source->Seek(4));
    SourceCurve curve;
    ASSERT_EQ(source->Next(curve, reason), SourceStep::Curve) << reason;
    EXPECT_EQ(curve.Index, 4u);
    EXPECT_DOUBLE_EQ(curve.Deflection[0], (Base[0] + 4) * VoltsPerLsb);
    EXPECT_EQ(curve.Meta.GridIndexX, 1);
    EXPECT_EQ(curve.Meta.GridIndexY, 1);
    EXPECT_EQ(curve.Meta.GridShapeX, 3);
    EXPECT_EQ(curve.Meta.GridShapeY, 2);
    EXPECT_DOUBLE_EQ(*curve.Meta.GridSizeX / 3, *curve.Meta.GridSizeY / 2);
    EXPECT_DOUBLE_EQ(*curve.Meta.PositionX, 0.0);
    EXPECT_DOUBLE_EQ(*curve.Meta.PositionY, 0.5e-6);
    ASSERT_EQ(source->Next(curve, reason), SourceStep::Curve);
    EXPECT_EQ(curve.Index, 5u);
    EXPECT_EQ(source->Next(curve, reason), SourceStep::End);
    std::unique_ptr<CurveSource> clone = source->Clone(reason);
    ASSERT_TRUE(clone);
    ASSERT_EQ(clone->Next(curve, reason), SourceStep::Curve);
    EXPECT_EQ(curve.Index, 0u);
    EXPECT_DOUBLE_EQ(curve.Deflection[8], Base[8] * VoltsPerLsb);
    EXPECT_DOUBLE_EQ(*curve.Meta.PositionX, -1e-6);
    EXPECT_DOUBLE_EQ(*curve.Meta.PositionY, -0.5e-6);
}

// Each damaged header, an image-only file and an unreadable scale line are refused at opening
// with a reason that names what is wrong.
TEST(NanoscopeFixture, DamagedHeadersAreRefusedWithTheirReason) {
    const auto replacing = [](std::string from, std::string to, std::string mode = "Force") {
        Fixture f;
        f.Mode = std::move(mode);
        f.Replace = {{std::move(from), std::move(to)}};
        return f;
    };
    Fixture imagesOnly, truncated;
    imagesOnly.ForceImage = false;
    truncated.CutEnd = 1;
    const struct {
        const char* Name;
        Fixture F;
        const char* Reason;
    } cases[] = {
        {"images only", imagesOnly, "an image-only Nanoscope file"},
        {"no offset", replacing("\\Data offset: 4096\r\n", ""), "Data offset is missing"},
        {"no length", replacing("\\Data length: 36\r\n", ""), "Data length is missing"},
        {"offset past the end", replacing("\\Data offset: 4096", "\\Data offset: 4097"),
         "reach past the end of the file"},
        {"offset inside the header", replacing("\\Data offset: 4096", "\\Data offset: 40"),
         "lies inside the header"},
        {"truncated", truncated, "reach past the end of the file"},
        {"length that does not divide", replacing("\\Data length: 36", "\\Data length: 34"),
         "does not divide into 1 curve(s) of 9 values"},
        {"offset not a number", replacing("\\Data offset: 4096", "\\Data offset: 4O96"),
         "is not a byte count"},
        {"point counts",
         replacing("\\Samps/line: 5 4\r\n\\Spring", "\\Samps/line: 5 x\r\n\\Spring"),
         "is not one or two point counts"},
        {"no end", replacing("\\*File list end", "\\*File list"), "no \\*File list end"},
        {"hard scale not V/LSB", replacing("(0.0005000000 V/LSB)", "(0.0005000000 mV/LSB)"),
         "the scale line \"\\@4:Z scale"},
        {"hard scale not a number", replacing("(0.0005000000 V/LSB)", "(V/LSB)"),
         "the scale line \"\\@4:Z scale"},
        {"sensitivity of an unknown unit",
         replacing("\\@Sens. DeflSens: V 20.00000 ", "\\@Sens. DeflSens: V 20 ft/V"),
         "cannot be read as a sensitivity"},
        {"ramp without its Z sensitivity",
         replacing("[Sens. Zsens] (0.006713765 V/LSB) 100", "[Sens. Zscan] (1 V/LSB) 100"),
         "cannot be read as a ramp"},
        {"volume grid not a count",
         replacing("\\force/line: 1", "\\force/line: -1", "Force Volume"),
         "is not a count of curves"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const formatstest::SourceRead r = ReadBytes(Build(c.F));
        EXPECT_FALSE(r.Source);
        EXPECT_NE(r.OpenReason.find(c.Reason), std::string::npos) << r.OpenReason;
        EXPECT_EQ(r.OpenReason.rfind("fixture.spm: ", 0), 0u) << r.OpenReason;
    }
}

// The content decides, whatever the name; a file of another format is not taken for one.
TEST(NanoscopeFixture, DetectedByContentUnderAnyName) {
    testsupport::TempDir dir;
    const std::string file = Build(Fixture{});
    for (const char* name : {"ramp.spm", "ramp.000", "ramp.txt", "RAMP.SPM"}) {
        std::string reason;
        const FormatEntry* format = DetectFormat(WriteTemp(dir, name, file), reason);
        ASSERT_TRUE(format) << name << ": " << reason;
        EXPECT_EQ(format->Key, "nanoscope") << name;
    }
    std::string reason;
    const FormatEntry* legacy =
        DetectFormat(WriteTemp(dir, "legacy.spm", "a\r\nb\r\nc\r\nd\r\ne\r\n1,2,3\r\n"), reason);
    ASSERT_TRUE(legacy);
    EXPECT_EQ(legacy->Key, "legacy-text");
}

// The single ramp's known numbers: its first stored point is raw 4264 x 0.000375 V/LSB at
// 0 m, the step 2.929688e-9 m (to the 7 digits given: 227.2211 V x 13.203 nm/V / 1024), the
// spring constant 0.1332 N/m, the sensitivity 27.39 nm/V; the approach's first stored point is
// its last in time.
TEST(NanoscopeSample, TheRampGivesItsKnownNumbers) {
    const std::string path = Pending + "/" + Ramp;
    if (!std::filesystem::exists(path)) GTEST_SKIP() << "no sample " << path;
    const formatstest::SourceRead r = formatstest::ReadDetected(path);
    ASSERT_TRUE(r.Source) << r.OpenReason;
    ASSERT_EQ(r.Curves.size(), 1u);
    const SourceCurve& s = r.Curves[0];
    EXPECT_EQ(s.FormatKey, "nanoscope");
    ASSERT_EQ(s.Deflection.size(), 2048u);
    EXPECT_NEAR(s.Deflection[0], 1.599, 1e-15);
    EXPECT_EQ(s.HeightPiezo[0], 0.0);
    EXPECT_NEAR(s.HeightPiezo[1], 2.929688e-9, 5e-16);
    EXPECT_NEAR(s.HeightPiezo[1024 + 1], 2.929688e-9, 5e-16);
    EXPECT_EQ(s.Meta.SpringConstant, 0.1332);
    EXPECT_NEAR(*s.Meta.Sensitivity, 27.39e-9, 1e-22);
    EXPECT_GT(s.Time[0], s.Time[1023]);
    EXPECT_EQ(s.Time[1023], 0.0);
    EXPECT_LT(s.Time[0], s.Time[1024]);
}

// Through the program: the .tab export's first point is the force (1.599 V x 2.739e-8 m/V) x
// 0.1332 N/m and its height steps 2.929688e-9 m; the table says the calibration came from the
// file and the well method analysed it; --info names the format.
TEST(NanoscopeSample, TheRampsExportTableAndInfo) {
#ifdef QUORVEX_BINARY
    const std::string path = Pending + "/" + Ramp;
    if (!std::filesystem::exists(path)) GTEST_SKIP() << "no sample " << path;
    testsupport::TempDir dir;
    const testsupport::ProgramRun run = testsupport::RunProgram(
        QUORVEX_BINARY,
        {"--batch", "--log", "log.txt", "--table", "table.csv", "--export-tab", "tab", "--", path},
        "", dir.Path());
    EXPECT_EQ(run.ExitStatus, 0) << run.Stderr;
    const std::vector<std::vector<double>> rows =
        TabRows(testsupport::ReadWholeFile(dir.File("tab/" + Ramp + ".tab")));
    ASSERT_EQ(rows.size(), 2048u) << run.Stderr;
    const double force = (1.599 * 2.739e-8) * 0.1332;
    EXPECT_NEAR(rows[0][0], force, force * 1e-12);
    EXPECT_EQ(rows[0][1], 0.0);
    EXPECT_NEAR(rows[1][1] - rows[0][1], 2.929688e-9, 5e-16);
    const auto table = CsvRows(testsupport::ReadWholeFile(dir.File("table.csv")));
    ASSERT_EQ(table.size(), 1u);
    EXPECT_EQ(table[0].at("method"), "well");
    EXPECT_EQ(table[0].at("spring constant source"), "file");
    EXPECT_EQ(table[0].at("sensitivity source"), "file");
    const testsupport::ProgramRun info =
        testsupport::RunProgram(QUORVEX_BINARY, {"--info", path}, "");
    EXPECT_NE(info.Stdout.find(Ramp + ": Bruker Nanoscope force curve or force volume (nanoscope), "
                                      "1 curve\n"),
              std::string::npos)
        << info.Stdout;
#else
    GTEST_SKIP() << "the program is not built";
#endif
}

// The force volume: 256 curves with random access, a map of 16 x 16 square cells over 2 um.
TEST(NanoscopeSample, TheVolumeIsAMapOfSquareCells) {
    const std::string path = Pending + "/" + Volume;
    if (!std::filesystem::exists(path)) GTEST_SKIP() << "no sample " << path;
    CurveFile file;
    std::string reason;
    ASSERT_EQ(file.Open(path, reason), OpenStatus::Opened) << reason;
    EXPECT_TRUE(file.RandomAccess());
    EXPECT_EQ(file.CurveCount(), 256);
    const formatstest::SourceRead all = formatstest::ReadDetected(path);
    ASSERT_EQ(all.Curves.size(), 256u);
    std::unique_ptr<CurveSource> direct = Nanoscope().Open(path, reason);
    ASSERT_TRUE(direct && direct->Seek(200));
    SourceCurve curve;
    ASSERT_EQ(direct->Next(curve, reason), SourceStep::Curve);
    EXPECT_EQ(curve.Deflection, all.Curves[200].Deflection);
    EXPECT_EQ(curve.Meta.GridIndexX, 8);
    EXPECT_EQ(curve.Meta.GridIndexY, 12);
    // The values are 16-bit ones shifted up a byte: the first point of curve 0 is 1.219875 V,
    // 1.2 V (the relative trigger) above the free end of its approach.
    EXPECT_DOUBLE_EQ(all.Curves[0].Deflection[0], 832768 / 256.0 * 0.000375);
    const FileMap map = AnalyseFileMap(path, MethodByCurve, 0.06f);
    ASSERT_TRUE(map.Ok) << map.Error;
    EXPECT_TRUE(map.IsMap);
    EXPECT_EQ(map.Curves, 256u);
    EXPECT_EQ(map.Refused, 0u);
    EXPECT_EQ(map.Rows.size(), 256u);
    EXPECT_EQ(map.Grid.Columns, 16);
    EXPECT_EQ(map.Grid.Rows, 16);
    EXPECT_DOUBLE_EQ(map.Grid.Width, 2e-6);
    EXPECT_DOUBLE_EQ(map.Grid.Height, 2e-6);
}

// The paraboloid fit gives an ok row on most of the volume's curves (a soft, clean gel), and
// --plot draws its map.
TEST(NanoscopeSample, TheVolumeIndentsAndPlots) {
#ifdef QUORVEX_BINARY
    const std::string path = Pending + "/" + Volume;
    if (!std::filesystem::exists(path)) GTEST_SKIP() << "no sample " << path;
    testsupport::TempDir dir;
    const testsupport::ProgramRun run =
        testsupport::RunProgram(QUORVEX_BINARY,
                                {"--batch", "--log", "log.txt", "--table", "table.csv", "--indent",
                                 "paraboloid", "--plot", "pics", "--", path},
                                "", dir.Path());
    EXPECT_EQ(run.ExitStatus, 0) << run.Stderr;
    const auto table = CsvRows(testsupport::ReadWholeFile(dir.File("table.csv")));
    ASSERT_EQ(table.size(), 256u) << run.Stderr;
    // Every curve of the gel is fitted, to a modulus of a few kPa. Where the fit's residual is
    // more than twice the curve's own baseline noise the row is flagged for it, and only for it.
    std::size_t ok = 0;
    for (const auto& row : table) {
        const std::string& status = row.at("indentation status");
        ok += status == "ok";
        EXPECT_TRUE(status == "ok" || status == "flagged: indentation-residual") << status;
        const double e = std::stod(row.at("E (Pa)"));
        EXPECT_GT(e, 1e3);
        EXPECT_LT(e, 2e4);
    }
    EXPECT_GT(ok, 25u);
    EXPECT_TRUE(std::filesystem::exists(
        dir.File("pics/fmt-nanoscope-fv_20200903_Egel2.0_00023-map-fad.png")));
#else
    GTEST_SKIP() << "the program is not built";
#endif
}

// Damaged copies of the ramp: cut short, its offset moved past the end, its deflection scale
// made unreadable (each the same length, so the data stay in place).
TEST(NanoscopeSample, DamagedCopiesAreRefusedWithTheirReason) {
    const std::string path = Pending + "/" + Ramp;
    if (!std::filesystem::exists(path)) GTEST_SKIP() << "no sample " << path;
    const std::string whole = testsupport::ReadWholeFile(path);
    const auto replaced = [&](const std::string& from, const std::string& to) {
        std::string copy = whole;
        const std::size_t at = copy.find(from);
        if (at == std::string::npos) return std::string();
        copy.replace(at, from.size(), to);
        return copy;
    };
    const struct {
        const char* Name;
        std::string Bytes;
        const char* Reason;
    } cases[] = {
        {"truncated", whole.substr(0, whole.size() - 100), "reach past the end of the file"},
        {"offset", replaced("\\Data offset: 80960", "\\Data offset: 90960"),
         "(offset 90960, length 8192) reach past the end"},
        {"scale",
         replaced("\\@4:Z scale: V [Sens. DeflSens] (0.0003750000 V/LSB)",
                  "\\@4:Z scale: V [Sens. DeflSens] (0.0003750000 V/LS8)"),
         "the scale line \"\\@4:Z scale"},
    };
    testsupport::TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        ASSERT_FALSE(c.Bytes.empty());
        const std::string copy = WriteTemp(dir, std::string(c.Name) + ".spm", c.Bytes);
        std::string reason;
        EXPECT_FALSE(Nanoscope().Open(copy, reason));
        EXPECT_NE(reason.find(c.Reason), std::string::npos) << reason;
    }
}
