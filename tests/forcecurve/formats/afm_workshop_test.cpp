// The AFM Workshop readers (the public samples' values: samples_table_test.cpp): the three header
// layouts, and bad input (rows, numbers, archives) refused with a reason naming file and curve.
#include "curve/PhysicalUnits.h"
#include "formats/AfmWorkshop.h"
#include "formats/ClockTime.h"

#include "SourceReading.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>
#include <zip.h>

using namespace quorvex;

namespace {

using formatstest::Find;
using Read = formatstest::SourceRead;

Read ReadAll(const quorvex::FormatEntry& entry, const std::string& path) {
    return formatstest::ReadEveryCurve(entry, path);
}

std::string Text(const CurveMetadata& m, const std::string& key) {
    const MetaValue* v = Find(m, key);
    return v && std::holds_alternative<std::string>(*v) ? std::get<std::string>(*v) : "<none>";
}

std::string TempPath(const std::string& name) {
    return (std::filesystem::temp_directory_path() /
            ("quorvex-ws-" + std::to_string(::getpid()) + "-" + name))
        .string();
}

void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

} // namespace

namespace {

// A curve file of the newer layout (software version, 24-hour time, day-month-year date,
// calibration in the header) with the given rows.
std::string NewerLayout(const std::string& rows, const std::string& gain = "50.000000",
                        const std::string& constant = "0.200000") {
    return "Force-Distance Curve\nSoftware Version:\t4.0.0.62\n\nDate:\t15 January 2021\n"
           "Time:\t13:11:45\nMode:\tSingle\nPoint:\t1\nX, um:\t25.000000\nY, um:\t25.000000\n"
           "Light Lever Gain, mV/nm:\t" +
           gain + "\nForce Constant, nN/nm:\t" + constant +
           "\nZ Rate, nm/s:\t500.000000\n\n"
           "Extend Z-Sense(nm),Extend T-B(V),Retract Z-Sense(nm),Retract T-B(V)\n" +
           rows;
}

} // namespace

TEST(AfmWorkshopText, NewerLayoutCarriesItsCalibration) {
    SourceCurve c;
    std::string reason;
    ASSERT_TRUE(ParseAfmWorkshopCsv(NewerLayout("4112.6514,0.8262,6638.6514,0.8987\n"
                                                "4113.4014,0.8265,6637.9014,0.8986\n"),
                                    c, reason))
        << reason;
    ASSERT_EQ(c.Deflection.size(), 4u);
    const double sensitivity = 1 / (50.0 * 1e-3 / 1e-9);
    ASSERT_EQ(c.Meta.Sensitivity, sensitivity);
    ASSERT_EQ(c.Meta.SpringConstant, 0.2);
    // The signal stays in volts; its force is the peer's, value x (sensitivity x k).
    EXPECT_EQ(c.Unit, DeflectionUnit::Volt);
    EXPECT_EQ(c.Deflection[0], 0.8262);
    EXPECT_EQ(SiForce(c, c.Meta, c.Deflection[0]), 0.8262 * (sensitivity * 0.2));
    EXPECT_EQ(SiForce(c, c.Meta, c.Deflection[3]), 0.8986 * (sensitivity * 0.2));
    EXPECT_EQ(c.HeightMeasured[2], -6638.6514 * 1e-9);
    EXPECT_EQ(Text(c.Meta, "date"), "2021-01-15");
    EXPECT_EQ(Text(c.Meta, "time"), "13:11:45");
    EXPECT_EQ(Text(c.Meta, "software version"), "4.0.0.62");

    // 1 is the software's "not set": the signal stays in volts.
    SourceCurve d;
    ASSERT_TRUE(ParseAfmWorkshopCsv(NewerLayout("1,2,3,4\n", "1.000000", "1.000000"), d, reason));
    EXPECT_EQ(d.Unit, DeflectionUnit::Volt);
    EXPECT_FALSE(d.Meta.Sensitivity);
    EXPECT_FALSE(d.Meta.SpringConstant);
    EXPECT_EQ(d.Deflection[0], 2.0);
}

TEST(AfmWorkshopText, ClockTimes) {
    const struct {
        const char* In;
        const char* Out;
    } cases[] = {{"1:41:26 PM", "13:41:26"},
                 {"12:05:00 PM", "12:05:00"},
                 {"12:05:00 AM", "00:05:00"},
                 {"6:02:22.010 AM", "06:02:22.01"},
                 {"13:11:45", "13:11:45"},
                 {"6:15:22.00 AM", "06:15:22"},
                 // as the JPK files' time stamps give it
                 {"13:57:03.320", "13:57:03.32"},
                 {"1:2:3", "01:02:03"},
                 {"09:00:00.", "09:00:00"}};
    for (const auto& k : cases) EXPECT_EQ(NormalizeClockTime(k.In).value_or("<none>"), k.Out);
    for (const char* bad : {"", "13:11", "25:00:00", "1:00:00 XM", "13:00:00 PM", "a:b:c",
                            "13:11:45.1.2", "13:11:4x", "+1:00:00", "13:11:45 PM extra"})
        EXPECT_FALSE(NormalizeClockTime(bad)) << bad;
}

TEST(AfmWorkshopText, BadInputIsRefusedWithItsLine) {
    const struct {
        std::string Text;
        std::string Reason; // a part of the reason
    } cases[] = {
        {NewerLayout("1,2,3,4\n1,2,3\n"), "line 16: 3 values"},
        {NewerLayout("1,2,3,4\n1,2,3,4,5\n"), "line 16: 5 values"},
        {NewerLayout("1,2,x,4\n"), "line 15, column 3: not a number"},
        {NewerLayout("1,2,3,nan\n"), "line 15, column 4: not a finite number"},
        {NewerLayout("1,inf,3,4\n"), "not a finite number"},
        {NewerLayout("1,2,3,1e999\n"), "column 4: not a number"},
        {NewerLayout(""), "no rows"},
        {"Force-Distance Curve\nDate:\t15 January 2021\n", "no line of column names"},
        {"Creep Curve\nExtend Z-Sense(nm),Extend T-B(V),Retract Z-Sense(nm),Retract "
         "T-B(V)\n1,2,3,4\n",
         "not a force-distance curve"},
        {"Force-Distance Curve\nExtend Z-Sense(nm),Extend T-B(V),Retract "
         "Z-Sense(nm),Other,X\n1,2,3,"
         "4,5\n",
         "the retract deflection"},
        {"Force-Distance Curve\nExtend Z-Sense(nm),Extend Force(nN),Retract Z-Sense(nm),Retract "
         "T-B(V)\n1,2,3,4\n",
         "not both given as a force"},
        {"Force-Distance Curve\nX, um:\tfar\nA,B,C,D\n1,2,3,4\n", "header line 2"},
        {NewerLayout("1,2,3,4\n", "-3"), "light lever gain"},
    };
    for (const auto& k : cases) {
        SourceCurve c;
        std::string reason;
        EXPECT_FALSE(ParseAfmWorkshopCsv(k.Text, c, reason)) << k.Reason;
        EXPECT_NE(reason.find(k.Reason), std::string::npos) << reason;
    }
}

TEST(AfmWorkshopText, RefusalNamesTheFileAndTruncationIsRefused) {
    const std::string good = NewerLayout("1,2,3,4\n5,6,7,8\n");
    const std::string path = TempPath("cut.csv");
    // Cut inside the header and inside a row: the first is refused, the second still reads
    // the rows before the cut only when the cut row is complete numbers.
    WriteFile(path, good.substr(0, 60));
    Read r = ReadAll(AfmWorkshopCsvFormat(), path);
    ASSERT_EQ(r.Refusals.size(), 1u);
    EXPECT_EQ(r.Refusals[0].rfind(path + ": ", 0), 0u) << r.Refusals[0];
    WriteFile(path, good.substr(0, good.size() - 4)); // "5,6," : a ragged last row
    r = ReadAll(AfmWorkshopCsvFormat(), path);
    ASSERT_EQ(r.Refusals.size(), 1u);
    EXPECT_NE(r.Refusals[0].find("line 16, column 3"), std::string::npos) << r.Refusals[0];
    std::remove(path.c_str());
}

namespace {

struct ZipMember {
    std::string Name, Bytes;
};

void WriteZip(const std::string& path, const std::vector<ZipMember>& members) {
    std::remove(path.c_str());
    int error = 0;
    zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(z, nullptr);
    for (const ZipMember& m : members) {
        zip_source_t* s = zip_source_buffer(z, m.Bytes.data(), m.Bytes.size(), 0);
        ASSERT_GE(zip_file_add(z, m.Name.c_str(), s, ZIP_FL_OVERWRITE), 0);
    }
    ASSERT_EQ(zip_close(z), 0);
}

std::string MapCurve(int point, double x, double y,
                     const std::string& rows = "1,2,3,4\n5,6,7,8\n") {
    return "Force-Distance Curve\nFile Format:\t3\n\nDate:\tWednesday, August 1, 2018\nTime:\t1:07:"
           "00 PM\nMode:\tMapping\nPoint:\t" +
           std::to_string(point) + "\nX, um:\t" + std::to_string(x) + "\nY, um:\t" +
           std::to_string(y) +
           "\n\nExtend Z-Sense(nm),Extend T-B(V),Retract Z-Sense(nm),Retract T-B(V)\n" + rows;
}

// Writes the map of a.csv and b.csv to path with b.csv's uncompressed size declared as declared
// in both its headers (local header offset 22, central header offset 24).
void WriteZipDeclaringSecondSize(const std::string& path, const std::string& b,
                                 std::uint32_t declared) {
    WriteZip(path, {{"a.csv", MapCurve(1, 0, 0)}, {"b.csv", b}});
    std::string bytes;
    {
        std::ifstream in(path, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    const auto patch = [&](std::size_t at) {
        for (int k = 0; k < 4; ++k) bytes[at + k] = static_cast<char>(declared >> (8 * k));
    };
    const std::size_t local = bytes.find("PK\x03\x04", 1);
    ASSERT_NE(local, std::string::npos);
    patch(local + 22);
    std::size_t central = bytes.find("PK\x01\x02");
    central = bytes.find("PK\x01\x02", central + 1);
    ASSERT_NE(central, std::string::npos);
    patch(central + 24);
    WriteFile(path, bytes);
}

} // namespace

TEST(AfmWorkshopMap, ABadMemberIsRefusedAndTheRestStillRead) {
    const std::string path = TempPath("map.zip");
    WriteZip(path, {{"c.csv", MapCurve(3, 0, 1)},
                    {"a.csv", MapCurve(1, 0, 0)},
                    {"b.csv", MapCurve(2, 1, 0, "1,2,3,4\n1,2,oops,4\n")},
                    {"d.csv", MapCurve(4, 1, 1)},
                    {"notes.txt", "not a curve"}});
    Read r = ReadAll(AfmWorkshopMapFormat(), path);
    ASSERT_TRUE(r.OpenReason.empty()) << r.OpenReason;
    ASSERT_EQ(r.Curves.size(), 3u);
    ASSERT_EQ(r.Refusals.size(), 1u);
    EXPECT_EQ(r.Refusals[0].rfind(path + "#1 (b.csv): line 13, column 3", 0), 0u) << r.Refusals[0];
    // In the order of the names; the grid from every position, the bad member's too.
    EXPECT_EQ(r.Curves[0].Index, 0u);
    EXPECT_EQ(r.Curves[1].Index, 2u);
    EXPECT_EQ(r.Curves[2].Index, 3u);
    EXPECT_EQ(r.Curves[1].Meta.GridIndexX, 0);
    EXPECT_EQ(r.Curves[1].Meta.GridIndexY, 1);
    EXPECT_EQ(r.Curves[2].Meta.GridIndexX, 1);
    EXPECT_EQ(r.Curves[2].Meta.GridShapeX, 2);
    std::remove(path.c_str());
}

// Any curve of a map is opened directly, by its place in the order of the names, through the
// source or a clone of it (another handle on the same file), with the grid of the whole map.
TEST(AfmWorkshopMap, AnyCurveIsOpenedDirectly) {
    const std::string path = TempPath("direct.zip");
    WriteZip(path, {{"c.csv", MapCurve(3, 0, 1)},
                    {"a.csv", MapCurve(1, 0, 0)},
                    {"b.csv", MapCurve(2, 1, 0, "1,2,3,4\n1,2,oops,4\n")},
                    {"d.csv", MapCurve(4, 1, 1)}});
    std::string reason;
    std::unique_ptr<quorvex::CurveSource> source = AfmWorkshopMapFormat().Open(path, reason);
    ASSERT_NE(source, nullptr) << reason;
    std::unique_ptr<quorvex::CurveSource> clone = source->Clone(reason);
    ASSERT_NE(clone, nullptr) << reason;
    for (quorvex::CurveSource* s : {clone.get(), source.get()}) {
        quorvex::SourceCurve curve;
        ASSERT_TRUE(s->Seek(3));
        ASSERT_EQ(s->Next(curve, reason), quorvex::SourceStep::Curve) << reason;
        EXPECT_EQ(curve.Index, 3u);
        EXPECT_EQ(curve.Meta.GridIndexX, 1);
        EXPECT_EQ(curve.Meta.GridIndexY, 1);
        ASSERT_TRUE(s->Seek(1));
        EXPECT_EQ(s->Next(curve, reason), quorvex::SourceStep::Refused);
        EXPECT_EQ(reason.rfind(path + "#1 (b.csv)", 0), 0u) << reason;
    }
    std::remove(path.c_str());
}

TEST(AfmWorkshopMap, ArchivesThatCannotBeReadAreRefused) {
    const std::string path = TempPath("bad.zip");
    std::string reason;
    WriteFile(path, "PK\x03\x04 this is no archive");
    EXPECT_EQ(AfmWorkshopMapFormat().Open(path, reason), nullptr);
    EXPECT_EQ(reason.rfind(path + ": not a readable zip archive", 0), 0u) << reason;

    WriteZip(path, {{"readme.txt", "x"}});
    reason.clear();
    EXPECT_EQ(AfmWorkshopMapFormat().Open(path, reason), nullptr);
    EXPECT_NE(reason.find("no .csv curve files"), std::string::npos) << reason;

    // Truncated: the central directory is gone.
    WriteZip(path, {{"a.csv", MapCurve(1, 0, 0)}, {"b.csv", MapCurve(2, 1, 0)}});
    std::string bytes;
    {
        std::ifstream in(path, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    WriteFile(path, bytes.substr(0, bytes.size() / 2));
    reason.clear();
    EXPECT_EQ(AfmWorkshopMapFormat().Open(path, reason), nullptr);
    EXPECT_EQ(reason.rfind(path + ": not a readable zip archive", 0), 0u) << reason;
    std::remove(path.c_str());
}

// A member whose declared uncompressed size is huge: refused before anything is allocated for it.
TEST(AfmWorkshopMap, AMemberOfHugeDeclaredSizeIsRefused) {
    const std::string path = TempPath("bomb.zip");
    WriteZipDeclaringSecondSize(path, MapCurve(2, 1, 0), 0xFFFFFFF0u);
    Read r = ReadAll(AfmWorkshopMapFormat(), path);
    ASSERT_TRUE(r.OpenReason.empty()) << r.OpenReason;
    ASSERT_EQ(r.Curves.size(), 1u);
    ASSERT_EQ(r.Refusals.size(), 1u);
    EXPECT_EQ(r.Refusals[0].rfind(path + "#1 (b.csv): the member declares 4294967280 bytes", 0), 0u)
        << r.Refusals[0];
    std::remove(path.c_str());
}

// A member that holds more than it declares is refused at its declared size, not read on to the
// limit of a curve export; one that holds less is refused as well.
TEST(AfmWorkshopMap, AMemberWhoseDeclaredSizeIsFalseIsRefused) {
    const std::string path = TempPath("false-size.zip");
    const std::string b = MapCurve(2, 1, 0);
    struct Case {
        std::uint32_t declared;
        std::string refusal;
    };
    for (const Case& c : std::vector<Case>{
             {40, "the member holds more than the 40 bytes it declares"},
             {static_cast<std::uint32_t>(b.size()) + 1000, ""},
         }) {
        SCOPED_TRACE(c.declared);
        WriteZipDeclaringSecondSize(path, b, c.declared);
        Read r = ReadAll(AfmWorkshopMapFormat(), path);
        ASSERT_TRUE(r.OpenReason.empty()) << r.OpenReason;
        EXPECT_EQ(r.Curves.size(), 1u);
        ASSERT_EQ(r.Refusals.size(), 1u);
        EXPECT_EQ(r.Refusals[0].rfind(path + "#1 (b.csv): ", 0), 0u) << r.Refusals[0];
        if (!c.refusal.empty()) {
            EXPECT_NE(r.Refusals[0].find(c.refusal), std::string::npos) << r.Refusals[0];
        }
    }
    std::remove(path.c_str());
}
