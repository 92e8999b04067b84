// Detection of the instrument formats through the format table: each sample is taken for its
// own format, and a legacy-style text curve (header lines, comma-separated columns) is never
// taken for an NT-MDT export although both are .txt.
#include "formats/Format.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

using namespace quorvex;

namespace {
const std::string Samples = QUORVEX_SAMPLES_DIR;
}

TEST(InstrumentDetection, EachSampleIsItsOwnFormat) {
    if (!std::filesystem::is_directory(Samples)) GTEST_SKIP() << "no sample folder " << Samples;
    const struct {
        const char* File;
        const char* Key;
    } cases[] = {
        {"fmt-afm-workshop-fd_single_2020-02-14_13.41.25.csv", "afm-workshop-csv"},
        {"fmt-afm-workshop-fd_single_2018-08-01_13.06.09.csv", "afm-workshop-csv"},
        {"fmt-afm-workshop-fd_mapping_16_2018-08-01_13.07.zip", "afm-workshop-map"},
        {"fmt-ntmdt-txt-fd_2015_01_17_gel4-0,1_mQ_adh_6B_Curve_DFL_Height_51.txt", "ntmdt-txt"},
        {"fmt-igor-fd_SiN_FD_plot.ibw", "igor-ibw"},
        {"fmt-hdf5-fd_version_0.13.3.h5", "hdf5"},
    };
    for (const auto& k : cases) {
        std::string reason;
        const FormatEntry* entry = DetectFormat(Samples + "/" + k.File, reason);
        ASSERT_NE(entry, nullptr) << k.File << ": " << reason;
        EXPECT_EQ(entry->Key, k.Key) << k.File;
    }
}

TEST(InstrumentDetection, ContentDecidesOverTheName) {
    const auto dir = std::filesystem::temp_directory_path();
    const std::string pid = std::to_string(::getpid());
    const struct {
        std::string Name, Bytes;
        const char* NotKey; // a format the file must not be taken for
    } cases[] = {
        {"legacy-" + pid + ".txt",
         "Quorvex example force curve fs1\r\nSimulated AFM force spectroscopy\r\nCantilever "
         "spring constant 0.06 N/m\r\nPoints: 2\r\nDisplacement (A),Retreat (V),Approach (V)\r\n"
         "-500.00,1.81490,1.82365\r\n-484.92,1.77534,1.78679\r\n",
         "ntmdt-txt"},
        {"numbers-" + pid + ".txt", "1,5,2,5,3,5\r\n4,5,5,5,6,5\r\n", "ntmdt-txt"},
        {"other-" + pid + ".csv", "a,b,c,d\n1,2,3,4\n", "afm-workshop-csv"},
    };
    for (const auto& k : cases) {
        const std::string path = (dir / k.Name).string();
        std::ofstream(path, std::ios::binary) << k.Bytes;
        std::string reason;
        const FormatEntry* entry = DetectFormat(path, reason);
        if (entry) {
            EXPECT_NE(entry->Key, k.NotKey) << k.Name;
        }
        std::filesystem::remove(path);
    }
    // An NT-MDT export under another name is still found by its content.
    const std::string path = (dir / ("export-" + pid + ".dat")).string();
    std::ofstream(path, std::ios::binary)
        << "-7999,9482\t1,4726\t1,4711\r\n-7991,9403\t1,4726\t1,4711\r\n";
    std::string reason;
    const FormatEntry* entry = DetectFormat(path, reason);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->Key, "ntmdt-txt");
    std::filesystem::remove(path);
}
