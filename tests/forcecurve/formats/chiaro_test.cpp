// The Optics11 Chiaro reader: the pending sample's values as its README lists them (what the
// peer tool reads) to the last digit; detection by content, never of a legacy text curve; a zip
// of such exports as a file of single curves, not an AFM Workshop map; damaged exports refused
// with the line and column.
#include "formats/Chiaro.h"
#include "formats/TabFormat.h"

#include "RunProgram.h"
#include "SamplesReadme.h"
#include "SourceReading.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <unistd.h>
#include <zip.h>

using namespace quorvex;
using formatstest::Get;
using formatstest::ReadDetected;
using testsupport::SampleNumber;

namespace {

const std::string Pending = QUORVEX_PENDING_SAMPLES_DIR;
const std::string Sample = "fmt-chiaro-txt_AEBP1_Indentation_002.txt";

std::string TempPath(const std::string& name) {
    return (std::filesystem::temp_directory_path() /
            ("quorvex-chiaro-" + std::to_string(::getpid()) + "-" + name))
        .string();
}

std::string Replace(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

void WriteZip(const std::string& path, const std::vector<std::pair<std::string, std::string>>& m) {
    std::filesystem::remove(path);
    int error = 0;
    zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(z, nullptr);
    for (const auto& [name, bytes] : m) {
        zip_source_t* s = zip_source_buffer(z, bytes.data(), bytes.size(), 0);
        ASSERT_GE(zip_file_add(z, name.c_str(), s, ZIP_FL_OVERWRITE), 0);
    }
    ASSERT_EQ(zip_close(z), 0);
}

// A small export: the header lines the reader uses, then rows (time, load in uN, indentation,
// cantilever, piezo in nm, auxiliary), the load peaking at the third.
std::string Export(const std::string& rows = "0.000\t-0.001\t0.0\t-1.0\t10.0\t0.0\r\n"
                                             "0.001\t0.020\t1.0\t2.0\t20.0\t0.0\r\n"
                                             "0.002\t0.050\t2.0\t5.0\t30.0\t0.0\r\n"
                                             "0.003\t0.010\t1.5\t1.0\t25.0\t0.0\r\n") {
    return "Date\t01/02/2024\tTime\t10:00:00\tStatus\tOK\r\nk (N/m)\t0.5\r\n\r\n"
           "Device:\tChiaro\r\nSoftware version: V3.5.0\r\nMax load (\xB5N)\t0.050\r\n"
           "Piezo speed  (\xB5m/s)\t2.000\r\n\r\n"
           "Time (s)\tLoad (uN)\tIndentation (nm)\tCantilever (nm)\tPiezo (nm)\tAuxiliary\r\n" +
           rows;
}

} // namespace

TEST(ChiaroSample, GivesThePeerValues) {
    const std::string readme = Pending + "/README.md";
    if (!std::filesystem::exists(readme)) GTEST_SKIP() << "no pending samples at " << Pending;
    const auto files = testsupport::ParseSamplesReadme(testsupport::ReadWholeFile(readme));
    const auto f = std::find_if(files.begin(), files.end(),
                                [](const testsupport::SampleFile& s) { return s.Name == Sample; });
    ASSERT_NE(f, files.end());
    ASSERT_EQ(f->Curves.size(), 1u);
    const testsupport::SampleCurve& e = f->Curves[0];
    ASSERT_EQ(e.Columns.size(), 6u);
    ASSERT_EQ(e.Meta.size(), 14u);

    const auto read = ReadDetected(Pending + "/" + Sample);
    ASSERT_EQ(read.Curves.size(), 1u) << read.OpenReason;
    const SourceCurve& c = read.Curves[0];
    EXPECT_EQ(c.FormatKey, "chiaro-txt");
    EXPECT_EQ(c.Unit, DeflectionUnit::Newton);
    ASSERT_EQ(c.Deflection.size(), e.Points);
    EXPECT_EQ(std::count(c.Segment.begin(), c.Segment.end(), 0), e.Approach);
    EXPECT_EQ(std::count(c.Segment.begin(), c.Segment.end(), 1), e.Retract);
    std::vector<double> segment(c.Segment.begin(), c.Segment.end());
    const std::map<std::string, const std::vector<double>*> columns = {
        {"force", &c.Deflection},
        {"height (measured)", &c.HeightMeasured},
        {"height (piezo)", &c.HeightPiezo},
        {"segment", &segment},
        {"time", &c.Time},
        {"tip position", &c.TipPosition}};
    for (const auto& [name, values] : e.Columns) {
        SCOPED_TRACE(name);
        const auto it = columns.find(name);
        ASSERT_NE(it, columns.end());
        ASSERT_EQ(it->second->size(), e.Points);
        EXPECT_EQ(it->second->front(), SampleNumber(values.first));
        EXPECT_EQ(it->second->back(), SampleNumber(values.second));
    }
    // The peer keeps the profile's piezo speed in um/s and its maximum load in uN under keys
    // whose unit is m/s and N; quorvex gives them in m/s and N.
    const std::map<std::string, double> si = {
        {"speed approach", 7e-6}, {"speed retract", 7e-6}, {"setpoint", 5e-8}};
    for (const auto& [key, written] : e.Meta) {
        SCOPED_TRACE(key);
        if (key == "spring constant") {
            EXPECT_EQ(c.Meta.SpringConstant, SampleNumber(written));
            continue;
        }
        const MetaValue* v = formatstest::Find(c.Meta, key);
        ASSERT_NE(v, nullptr);
        if (written.front() == '"') {
            EXPECT_EQ(std::get<std::string>(*v), written.substr(1, written.size() - 2));
        } else if (const auto* i = std::get_if<std::int64_t>(v)) {
            EXPECT_EQ(static_cast<double>(*i), SampleNumber(written));
        } else if (si.contains(key)) {
            EXPECT_EQ(SampleNumber(written) * 1e-6, si.at(key));
            EXPECT_EQ(std::get<double>(*v), si.at(key));
        } else {
            EXPECT_EQ(std::get<double>(*v), SampleNumber(written));
        }
    }
}

// The tip position (piezo height plus the cantilever's deflection) goes into the .tab export as
// its own column and reads back from it.
TEST(ChiaroSample, TheTabExportCarriesTheTipPosition) {
#ifdef QUORVEX_BINARY
    const std::string file = Pending + "/" + Sample;
    if (!std::filesystem::exists(file)) GTEST_SKIP() << "no pending sample " << file;
    testsupport::TempDir dir;
    const testsupport::ProgramRun run = testsupport::RunProgram(
        QUORVEX_BINARY, {"--batch", "--log", "log.txt", "--export-tab", "tab", "--", file}, "",
        dir.Path());
    const std::string text = testsupport::ReadWholeFile(dir.File("tab/" + Sample + ".tab"));
    ASSERT_FALSE(text.empty()) << run.Stderr;
    EXPECT_NE(text.find("# force\theight (measured)\theight (piezo)\tsegment\ttime\ttip "
                        "position\n"),
              std::string::npos);
    SourceCurve back;
    std::string reason;
    ASSERT_TRUE(ReadTabText(text, back, reason)) << reason;
    ASSERT_EQ(back.TipPosition.size(), 13827u);
    char first[32], last[32];
    std::snprintf(first, sizeof first, "%.7e", back.TipPosition.front());
    std::snprintf(last, sizeof last, "%.7e", back.TipPosition.back());
    EXPECT_STREQ(first, "-8.1186040e-08");
    EXPECT_STREQ(last, "-7.1523475e-08");
    // The sum in the reader's order: the piezo height, then the cantilever column in metres.
    EXPECT_EQ(back.TipPosition.front(), -(64.971622 * 1e-9) + -16.214418 * 1e-9);
#else
    GTEST_SKIP() << "the program is not built";
#endif
}

// The content decides: an export is found under any name, and neither a legacy text curve that
// names the device in its free header lines nor an NT-MDT export is taken for one.
TEST(ChiaroText, DetectionByContent) {
    const struct {
        std::string Name, Bytes;
        std::string Key;
    } cases[] = {
        {"export.txt", Export(), "chiaro-txt"},
        {"export.dat", Export(), "chiaro-txt"},
        {"lf.txt", Replace(Export(), "\r\n", "\n"), "chiaro-txt"},
        {"cr.txt", Replace(Export(), "\r\n", "\r"), "chiaro-txt"},
        {"legacy.txt",
         "Device:\tChiaro\r\nTime (s)\tLoad (uN)\r\nc\r\nd\r\ne\r\n0,1,1\r\n10,0.5,0.4\r\n",
         "legacy-text"},
        {"legacy2.txt", "a\r\nb\r\nc\r\nd\r\ne\r\n0,1,1\r\n10,0.5,0.4\r\n", "legacy-text"},
        {"ntmdt.txt", "-7999,9482\t1,4726\t1,4711\r\n-7991,9403\t1,4726\t1,4711\r\n", "ntmdt-txt"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.Name);
        const std::string path = TempPath(k.Name);
        testsupport::WriteWholeFile(path, k.Bytes);
        std::string reason;
        const FormatEntry* entry = DetectFormat(path, reason);
        ASSERT_NE(entry, nullptr) << reason;
        EXPECT_EQ(entry->Key, k.Key);
        std::filesystem::remove(path);
    }
}

TEST(ChiaroText, ReadsTheExportAndRefusesDamage) {
    SourceCurve c;
    std::string reason;
    ASSERT_TRUE(ParseChiaroText(Export(), c, reason)) << reason;
    EXPECT_EQ(c.Segment, (std::vector<std::uint8_t>{0, 0, 0, 1}));
    EXPECT_EQ(c.Deflection[2], 0.050 * 1e-6);
    EXPECT_EQ(c.HeightPiezo[1], -(20.0 * 1e-9));
    EXPECT_EQ(c.HeightMeasured[3], -(1.5 * 1e-9));
    EXPECT_EQ(c.Time[3], 0.003);
    EXPECT_EQ(c.TipPosition[2], -(30.0 * 1e-9) + 5.0 * 1e-9);
    EXPECT_EQ(c.Meta.SpringConstant, 0.5);
    EXPECT_EQ(Get<double>(c.Meta, "speed approach"), 2e-6);
    EXPECT_EQ(Get<double>(c.Meta, "setpoint"), 0.05 * 1e-6);
    EXPECT_EQ(Get<double>(c.Meta, "duration"), 0.003);
    EXPECT_EQ(Get<std::string>(c.Meta, "software version"), "V3.5.0");
    EXPECT_EQ(Get<std::string>(c.Meta, "date"), "01/02/2024");

    const std::string good = Export();
    // A column of another name at the cantilever's place gives no tip position, and nothing else
    // changes.
    SourceCurve other;
    ASSERT_TRUE(ParseChiaroText(Replace(good, "Cantilever (nm)", "Cantilever (um)"), other, reason))
        << reason;
    EXPECT_TRUE(other.TipPosition.empty());
    EXPECT_EQ(other.HeightPiezo, c.HeightPiezo);

    const struct {
        std::string Text, Reason;
    } cases[] = {
        {Replace(good, "Device:\tChiaro", "Device:\tOther"), "no \"Device:"},
        {good.substr(0, good.find("Time (s)")), "no column line"},
        {Replace(good, "Load (uN)", "Load (mN)"), "the load in uN as column 2"},
        {Replace(good, "Piezo (nm)", "Piezo (um)"), "Piezo (nm) as column 5"},
        {Export(""), "no rows of numbers"},
        {Export("0\t1\t2\t3\t4\t5\r\n0\t1\t2\t3\t4\r\n"), "line 11: 5 values where"},
        {Export("0\t1\t2\t3\t4\t5\r\n0\t1\tx\t3\t4\t5\r\n"), "line 11, column 3: not a number"},
        {Export("0\tnan\t2\t3\t4\t5\r\n"), "line 10, column 2: not a finite number"},
        {Export("0\t1e308\t2\t3\t4\t5\r\n"), ""}, // finite, and so is its force
        {Export("0\t1e309\t2\t3\t4\t5\r\n"), "line 10, column 2: not a"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.Reason);
        SourceCurve d;
        reason.clear();
        EXPECT_EQ(ParseChiaroText(k.Text, d, reason), k.Reason.empty());
        EXPECT_NE(reason.find(k.Reason), std::string::npos) << reason;
    }
}

// A zip of exports: one curve per member in the order of the names, a member that is no export
// refused alone; never taken for an AFM Workshop map.
TEST(ChiaroArchive, EachMemberIsACurve) {
    const std::string path = TempPath("set.zip");
    WriteZip(
        path,
        {{"b.txt", Export()}, {"a.txt", Export()}, {"folder/", ""}, {"c.txt", "not an export"}});
    std::string reason;
    const FormatEntry* entry = DetectFormat(path, reason);
    ASSERT_NE(entry, nullptr) << reason;
    EXPECT_EQ(entry->Key, "chiaro-txt");
    const auto read = formatstest::ReadEveryCurve(*entry, path);
    EXPECT_EQ(read.Source->CurveCount(), 3);
    ASSERT_EQ(read.Curves.size(), 2u);
    EXPECT_EQ(read.Curves[0].Index, 0u);
    EXPECT_EQ(read.Curves[1].Index, 1u);
    EXPECT_EQ(read.Curves[1].File, path);
    EXPECT_EQ(read.Curves[1].Segment, (std::vector<std::uint8_t>{0, 0, 0, 1}));
    ASSERT_EQ(read.Refusals.size(), 1u);
    EXPECT_EQ(read.Refusals[0].rfind(path + "#2 (c.txt): not an Optics11 Chiaro export", 0), 0u)
        << read.Refusals[0];

    // A zip of other files is not claimed.
    WriteZip(path, {{"a.txt", "a\nb\nc\nd\ne\n0,1,1\n"}});
    entry = DetectFormat(path, reason);
    EXPECT_TRUE(entry == nullptr || entry->Key != "chiaro-txt");
    std::filesystem::remove(path);
}
