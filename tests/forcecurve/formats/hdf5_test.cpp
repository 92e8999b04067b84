// The HDF5 reader (the public sample's values: samples_table_test.cpp): files our own code writes
// through the HDF5 C library: several curves, files of another layout, bad columns.
#include "formats/Hdf5.h"

#include "SourceReading.h"

#include <gtest/gtest.h>

#if __has_include(<hdf5.h>)
#include <hdf5.h>
#else
#include <hdf5/serial/hdf5.h>
#endif

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <unistd.h>

using namespace quorvex;

namespace {

using formatstest::Find;
using formatstest::Get;
using Read = formatstest::SourceRead;

Read ReadAll(const std::string& path) {
    return formatstest::ReadEveryCurve(Hdf5CurvesFormat(), path);
}

std::string TempPath(const std::string& name) {
    return (std::filesystem::temp_directory_path() /
            ("quorvex-h5-" + std::to_string(::getpid()) + "-" + name))
        .string();
}

void StringAttribute(hid_t object, const char* name, const std::string& value) {
    hid_t type = H5Tcopy(H5T_C_S1);
    H5Tset_size(type, H5T_VARIABLE);
    hid_t space = H5Screate(H5S_SCALAR);
    hid_t a = H5Acreate2(object, name, type, space, H5P_DEFAULT, H5P_DEFAULT);
    const char* text = value.c_str();
    H5Awrite(a, type, &text);
    H5Aclose(a), H5Sclose(space), H5Tclose(type);
}

void NumberAttribute(hid_t object, const char* name, double value) {
    hid_t space = H5Screate(H5S_SCALAR);
    hid_t a = H5Acreate2(object, name, H5T_IEEE_F64LE, space, H5P_DEFAULT, H5P_DEFAULT);
    H5Awrite(a, H5T_NATIVE_DOUBLE, &value);
    H5Aclose(a), H5Sclose(space);
}

void Column(hid_t group, const char* name, const std::vector<double>& values) {
    hsize_t n = values.size();
    hid_t space = H5Screate_simple(1, &n, nullptr);
    hid_t d = H5Dcreate2(group, name, H5T_IEEE_F64LE, space, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
    H5Dwrite(d, H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, values.data());
    H5Dclose(d), H5Sclose(space);
}

struct Curve {
    std::string Name = "0";
    std::string Mode = "force-distance";
    std::vector<double> Force = {1e-9, 2e-9, 3e-9};
    std::vector<double> Height = {1e-6, 2e-6, 3e-6};
    std::vector<double> Segment = {0, 0, 1};
};

void WriteFile(const std::string& path, const std::vector<Curve>& curves, bool ourLayout = true) {
    hid_t f = H5Fcreate(path.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
    ASSERT_GE(f, 0);
    if (ourLayout) {
        StringAttribute(f, "software", "afmformats");
        StringAttribute(f, "software version", "0.18.7");
    }
    for (const Curve& c : curves) {
        hid_t g = H5Gcreate2(f, c.Name.c_str(), H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
        StringAttribute(g, "imaging mode", c.Mode);
        NumberAttribute(g, "spring constant", 0.05);
        NumberAttribute(g, "point count", static_cast<double>(c.Force.size()));
        Column(g, "force", c.Force);
        Column(g, "height (piezo)", c.Height);
        Column(g, "segment", c.Segment);
        H5Gclose(g);
    }
    H5Fclose(f);
}

} // namespace

TEST(Hdf5File, CurvesInNumberOrderAndBadCurvesRefusedByName) {
    const std::string path = TempPath("several.h5");
    Curve two, ten, nan, creep, ragged;
    two.Name = "2";
    ten.Name = "10";
    ten.Force = {5e-9, 6e-9, 7e-9};
    nan.Name = "3";
    nan.Force[1] = std::numeric_limits<double>::quiet_NaN();
    creep.Name = "4";
    creep.Mode = "creep-compliance";
    ragged.Name = "5";
    ragged.Height.pop_back();
    WriteFile(path, {Curve{}, ten, two, nan, creep, ragged});
    Read r = ReadAll(path);
    ASSERT_TRUE(r.OpenReason.empty()) << r.OpenReason;
    ASSERT_EQ(r.Curves.size(), 3u);
    EXPECT_EQ(r.Curves[0].Index, 0u);
    EXPECT_EQ(r.Curves[1].Index, 1u); // group "2"
    EXPECT_EQ(Get<std::int64_t>(r.Curves[1].Meta, "enum"), 2);
    EXPECT_EQ(r.Curves[2].Index, 5u); // group "10"
    EXPECT_EQ(r.Curves[2].Deflection[2], 7e-9);
    EXPECT_EQ(r.Curves[0].Segment, (std::vector<std::uint8_t>{0, 0, 1}));
    ASSERT_EQ(r.Refusals.size(), 3u);
    EXPECT_EQ(r.Refusals[0], path + "#2 (group \"3\"): point 1 of the column \"force\" is not a "
                                    "finite number");
    EXPECT_EQ(r.Refusals[1],
              path + "#3 (group \"4\"): a creep-compliance experiment, not a force-distance curve");
    EXPECT_EQ(r.Refusals[2], path + "#4 (group \"5\"): the column \"height (piezo)\" holds 2 "
                                    "points where the curve has 3");
    std::filesystem::remove(path);
}

TEST(Hdf5File, OtherLayoutsAndDamagedFilesAreRefused) {
    const std::string path = TempPath("other.h5");
    std::string reason;
    WriteFile(path, {Curve{}}, false);
    EXPECT_EQ(Hdf5CurvesFormat().Open(path, reason), nullptr);
    EXPECT_EQ(reason.rfind(path + ": an HDF5 file of another layout", 0), 0u) << reason;

    WriteFile(path, {});
    EXPECT_EQ(Hdf5CurvesFormat().Open(path, reason), nullptr);
    EXPECT_NE(reason.find("no curve groups"), std::string::npos) << reason;

    // Truncated to its first half: refused when opened, or its curve refused.
    WriteFile(path, {Curve{}});
    std::string bytes;
    {
        std::ifstream in(path, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    for (std::size_t keep : {std::size_t{0}, std::size_t{8}, bytes.size() / 2, bytes.size() - 1}) {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes.substr(0, keep);
        Read r = ReadAll(path);
        EXPECT_TRUE(r.Curves.empty()) << keep;
        if (r.OpenReason.empty()) {
            ASSERT_FALSE(r.Refusals.empty()) << keep;
            EXPECT_EQ(r.Refusals[0].rfind(path + "#0", 0), 0u) << r.Refusals[0];
        } else {
            EXPECT_EQ(r.OpenReason.rfind(path + ": ", 0), 0u) << r.OpenReason;
        }
    }
    std::filesystem::remove(path);
}

TEST(Hdf5File, ACurveCanBeReadDirectlyByItsIndex) {
    const std::string path = TempPath("direct.h5");
    std::vector<Curve> curves(12);
    for (std::size_t i = 0; i < curves.size(); ++i) {
        curves[i].Name = std::to_string(i);
        curves[i].Force = {1e-9 * static_cast<double>(i), 2e-9, 3e-9};
    }
    WriteFile(path, curves);
    Read all = ReadAll(path);
    ASSERT_EQ(all.Curves.size(), 12u) << all.OpenReason;
    std::string reason;
    auto source = Hdf5CurveSource::Open(path, reason);
    ASSERT_TRUE(source) << reason;
    EXPECT_EQ(source->CurveCount(), 12);
    // Out of order, and again: the same curves as reading in order gives (index 2 is group "2",
    // not the third name in the file's own order "0", "1", "10").
    for (std::size_t index : {11u, 2u, 0u, 2u}) {
        SourceCurve c;
        ASSERT_EQ(source->ReadCurve(index, c, reason), SourceStep::Curve) << reason;
        EXPECT_EQ(c.Index, index);
        EXPECT_EQ(c.Deflection, all.Curves[index].Deflection) << index;
        EXPECT_EQ(Get<std::int64_t>(c.Meta, "enum"), static_cast<std::int64_t>(index));
    }
    SourceCurve beyond;
    EXPECT_EQ(source->ReadCurve(12, beyond, reason), SourceStep::End);
    std::filesystem::remove(path);
}

// A column of 20,000,000 points that were never written (the file stays small, the library gives
// the fill value) needs more memory than the reader may have here: that curve is refused, the
// next one still read.
TEST(Hdf5File, ACurveBeyondTheReadersMemoryIsRefusedAndTheNextRead) {
    const std::string path = TempPath("huge.h5");
    Curve next;
    next.Name = "1";
    WriteFile(path, {Curve{}, next});
    {
        hid_t f = H5Fopen(path.c_str(), H5F_ACC_RDWR, H5P_DEFAULT);
        ASSERT_GE(f, 0);
        H5Ldelete(f, "0/force", H5P_DEFAULT);
        hid_t g = H5Gopen2(f, "0", H5P_DEFAULT);
        hsize_t n = 20'000'000;
        hid_t space = H5Screate_simple(1, &n, nullptr);
        hid_t d =
            H5Dcreate2(g, "force", H5T_IEEE_F64LE, space, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
        H5Dclose(d), H5Sclose(space), H5Gclose(g), H5Fclose(f);
    }
    ASSERT_LT(std::filesystem::file_size(path), 1u << 20);
    Hdf5ReaderLimits limits = CurrentHdf5ReaderLimits(), saved = limits;
    limits.AddressSpace = 128ULL << 20;
    SetHdf5ReaderLimits(limits);
    Read r = ReadAll(path);
    SetHdf5ReaderLimits(saved);
    ASSERT_TRUE(r.OpenReason.empty()) << r.OpenReason;
    ASSERT_EQ(r.Refusals.size(), 1u) << r.Refusals[0] << "\n" << r.Refusals[1];
    EXPECT_EQ(r.Refusals[0], path + "#0 (group \"0\"): not enough memory to read it (the HDF5 "
                                    "reader may use 128 MiB)");
    ASSERT_EQ(r.Curves.size(), 1u);
    EXPECT_EQ(r.Curves[0].Index, 1u);
    std::filesystem::remove(path);
}
