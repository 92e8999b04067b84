// The HDF5 files are read by a program of their own: a damaged file that crashes or hangs the
// HDF5 library is refused with the reason, never takes quorvex down, and the files after it are
// still read. quorvex trusts nothing the reader sends: a reply that breaks the message format is
// refused, text that is not UTF-8 is shown escaped, and doubles arrive bit for bit.
#include "formats/CurveFile.h"
#include "formats/Hdf5.h"
#include "formats/Hdf5Reply.h"

#include "RunProgram.h"
#include "SourceReading.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>

using namespace quorvex;
namespace wire = quorvex::hdf5wire;

namespace {

const std::string Damaged = QUORVEX_DAMAGED_HDF5_DIR;
const std::string Samples = QUORVEX_SAMPLES_DIR;

// Limits for one test, the previous ones restored after it.
class ReaderLimits {
  public:
    explicit ReaderLimits(const Hdf5ReaderLimits& limits) : Saved(CurrentHdf5ReaderLimits()) {
        SetHdf5ReaderLimits(limits);
    }
    ~ReaderLimits() { SetHdf5ReaderLimits(Saved); }

  private:
    Hdf5ReaderLimits Saved;
};

std::string Frame(char type, const std::string& payload) {
    std::string out;
    wire::PutFrame(out, type, payload);
    return out;
}

std::string RealAttribute(const std::string& key, double v) {
    std::string p(1, static_cast<char>(wire::Real));
    wire::PutU32(p, static_cast<std::uint32_t>(key.size()));
    p += key;
    wire::PutDouble(p, v);
    return Frame(wire::Attribute, p);
}

std::string TextAttribute(const std::string& key, const std::string& v) {
    std::string p(1, static_cast<char>(wire::Text));
    wire::PutU32(p, static_cast<std::uint32_t>(key.size()));
    p += key + v;
    return Frame(wire::Attribute, p);
}

std::string ColumnFrame(int column, const std::vector<double>& values) {
    std::string p(1, static_cast<char>(column));
    for (double v : values) wire::PutDouble(p, v);
    return Frame(wire::Column, p);
}

const std::string EndFrame = Frame(wire::End, "");

// A whole, truthful answer for one curve of three points.
std::string GoodCurve(const std::vector<double>& force = {1e-9, 2e-9, 3e-9}) {
    return TextAttribute("imaging mode", "force-distance") +
           RealAttribute("spring constant", 0.05) + ColumnFrame(0, force) +
           ColumnFrame(2, {1e-6, 2e-6, 3e-6}) + ColumnFrame(4, {0, 0, 1}) + EndFrame;
}

} // namespace

TEST(Hdf5Isolation, DamagedFilesThatCrashOrHangTheLibraryAreRefused) {
    if (!std::filesystem::is_directory(Damaged)) GTEST_SKIP() << "no folder " << Damaged;
    // The processor-time limit is what ends the endless file: one second of it here.
    ReaderLimits limits({1, 8ULL << 30, std::chrono::milliseconds(30'000)});
    const struct {
        const char* File;
        bool WholeFile; // refused when opened, else its one curve refused
        const char* Reason;
    } cases[] = {
        {"crash-opening.h5", true, "the HDF5 reader stopped (signal 11 SEGV) on this file"},
        {"crash-attribute.h5", false,
         "#0 (group \"0\"): the HDF5 reader stopped (signal 11 SEGV) on this curve"},
        {"endless-curve.h5", false,
         "#0 (group \"0\"): the HDF5 reader stopped after 1 s of processor time (signal 24 XCPU) "
         "on this curve"},
        {"text-not-utf8.h5", false,
         "#0 (group \"0\"): an unknown imaging mode \"p]\\xC8T\\x8FU\\x7F\\\\mode__\""},
    };
    for (const auto& k : cases) {
        const std::string path = Damaged + "/" + k.File;
        const formatstest::SourceRead r = formatstest::ReadDetected(path);
        EXPECT_TRUE(r.Curves.empty()) << k.File;
        if (k.WholeFile) {
            EXPECT_EQ(r.Source, nullptr) << k.File;
            EXPECT_EQ(r.OpenReason, path + ": " + k.Reason);
        } else {
            ASSERT_TRUE(r.Source) << k.File << ": " << r.OpenReason;
            ASSERT_EQ(r.Refusals.size(), 1u) << k.File;
            EXPECT_EQ(r.Refusals[0], path + k.Reason);
        }
    }
}

TEST(Hdf5Isolation, AReaderThatDoesNotAnswerInTimeIsKilledAndTheNextCurveReadAgain) {
    const std::string sample = Samples + "/fmt-hdf5-fd_version_0.13.3.h5";
    if (!std::filesystem::exists(sample)) GTEST_SKIP() << "no sample " << sample;
    {
        ReaderLimits limits({60, 8ULL << 30, std::chrono::milliseconds(1)});
        std::string reason;
        EXPECT_EQ(Hdf5CurveSource::Open(sample, reason), nullptr);
        EXPECT_EQ(reason, sample + ": the HDF5 reader did not answer within 0.001 s on this file");
    }
    // A reader that stopped is started anew for the next request: the curve reads, directly
    // and again, with the same values.
    std::string reason;
    auto source = Hdf5CurveSource::Open(sample, reason);
    ASSERT_TRUE(source) << reason;
    SourceCurve first, again;
    ASSERT_EQ(source->ReadCurve(0, first, reason), SourceStep::Curve) << reason;
    ASSERT_EQ(source->ReadCurve(0, again, reason), SourceStep::Curve) << reason;
    EXPECT_EQ(first.Deflection, again.Deflection);
    EXPECT_EQ(source->ReadCurve(1, again, reason), SourceStep::End);
}

TEST(Hdf5Isolation, BatchModeRefusesDamagedFilesAndReadsTheRest) {
#ifndef QUORVEX_BINARY
    GTEST_SKIP() << "the program is not built";
#else
    const std::string sample = Samples + "/fmt-hdf5-fd_version_0.13.3.h5";
    if (!std::filesystem::is_directory(Damaged) || !std::filesystem::exists(sample))
        GTEST_SKIP() << "no damaged files or sample";
    testsupport::TempDir dir;
    for (const char* f : {"crash-opening.h5", "crash-attribute.h5", "text-not-utf8.h5"})
        std::filesystem::copy_file(Damaged + "/" + f, dir.File(f));
    std::filesystem::copy_file(sample, dir.File("good.h5"));
    const testsupport::ProgramRun run =
        testsupport::RunProgram(QUORVEX_BINARY,
                                {"--batch", "--log", "log.txt", "crash-opening.h5",
                                 "crash-attribute.h5", "text-not-utf8.h5", "good.h5"},
                                "", dir.Path());
    EXPECT_EQ(run.Signal, 0);
    EXPECT_EQ(run.ExitStatus, 1) << run.Stderr;
    for (const std::string line :
         {"quorvex: crash-opening.h5: Cannot read file (crash-opening.h5: the HDF5 reader "
          "stopped (signal 11 SEGV) on this file)\n",
          "quorvex: crash-attribute.h5: Cannot read file (crash-attribute.h5#0 (group \"0\"): the "
          "HDF5 reader stopped (signal 11 SEGV) on this curve)\n",
          "quorvex: text-not-utf8.h5: Cannot read file (text-not-utf8.h5#0 (group \"0\"): an "
          "unknown imaging mode \"p]\\xC8T\\x8FU\\x7F\\\\mode__\")\n"})
        EXPECT_NE(run.Stderr.find(line), std::string::npos) << run.Stderr;
    const std::string log = testsupport::ReadWholeFile(dir.File("log.txt"));
    EXPECT_NE(log.find("good.h5"), std::string::npos) << log;
    EXPECT_EQ(log.find("crash"), std::string::npos) << log;
#endif
}

TEST(Hdf5Reply, ATruthfulAnswerGivesTheCurveWithItsDoublesBitForBit) {
    const double tiny = std::numeric_limits<double>::denorm_min();
    const std::vector<double> force = {0.1, -0.0, tiny, 1.7976931348623157e308};
    std::string bytes = TextAttribute("imaging mode", "force-distance") +
                        TextAttribute("instrument", "caf\xC3\xA9 \xFF") + ColumnFrame(0, force) +
                        ColumnFrame(1, {1, 2, 3, 4}) + ColumnFrame(4, {0, 0, 1, 1}) + EndFrame;
    MemoryReplyInput in(bytes);
    Hdf5CurveReply reply;
    std::string why;
    ASSERT_TRUE(ReadCurveReply(in, reply, why)) << why;
    SourceCurve c;
    ASSERT_TRUE(BuildHdf5Curve(std::move(reply), "7", c, why)) << why;
    ASSERT_EQ(c.Deflection.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_EQ(std::memcmp(&c.Deflection[i], &force[i], 8), 0) << i;
    EXPECT_EQ(formatstest::Get<std::string>(c.Meta, "instrument"), "caf\xC3\xA9 \\xFF");
    EXPECT_EQ(formatstest::Get<std::int64_t>(c.Meta, "enum"), 7);
}

TEST(Hdf5Reply, AnAnswerThatBreaksTheFormatIsRefused) {
    std::string huge(1, wire::Column);
    wire::PutU64(huge, 1 + 8 * wire::MaxColumnPoints + 8);
    std::string bigKey(1, static_cast<char>(wire::Text));
    wire::PutU32(bigKey, 1u << 30);
    bigKey += "imaging mode";
    const struct {
        std::string Bytes;
        const char* Why;
    } cases[] = {
        {"", "ends early"},
        {GoodCurve().substr(0, 40), "ends early"},
        {GoodCurve().substr(0, GoodCurve().size() - 9), "ends early"},
        {Frame('Z', "") + EndFrame, "unknown type 90"},
        {huge, "where at most 400000001 are allowed"},
        {Frame(wire::Attribute, bigKey) + EndFrame, "an attribute name longer than its message"},
        {Frame(wire::Attribute, std::string("\x01\x01\0\0\0k\x01", 7)) + EndFrame,
         "a number of other than 8 bytes"},
        {Frame(wire::Attribute, std::string("\x09\x01\0\0\0k", 6)) + EndFrame, "unknown kind 9"},
        {ColumnFrame(0, {1}) + ColumnFrame(0, {1}) + EndFrame, "a column twice or out of order"},
        {ColumnFrame(7, {1}) + EndFrame, "an unknown column"},
        {Frame(wire::Column, std::string("\0abc", 4)) + EndFrame, "not a whole number of values"},
        {ColumnFrame(0, {1}) + RealAttribute("k", 1) + EndFrame, "an attribute after the columns"},
        {Frame(wire::Group, "0") + EndFrame, "a group name in the answer for a curve"},
        {Frame(wire::Failure, "no") + ColumnFrame(0, {1}) + EndFrame, "after its refusal"},
    };
    for (const auto& k : cases) {
        MemoryReplyInput in(k.Bytes);
        Hdf5CurveReply reply;
        std::string why;
        EXPECT_FALSE(ReadCurveReply(in, reply, why)) << k.Why;
        EXPECT_NE(why.find(k.Why), std::string::npos) << why;
    }
    const struct {
        std::string Bytes;
        const char* Why;
    } lists[] = {
        {Frame(wire::Group, "1") + Frame(wire::Group, "1") + EndFrame, "a group named twice"},
        {Frame(wire::Group, "1a") + EndFrame, "not a number"},
        {Frame(wire::Group, "1234567890123456789") + EndFrame, "at most 18"},
        {Frame(wire::Group, "1") + Frame(wire::Failure, "x") + EndFrame, "after its groups"},
        {ColumnFrame(0, {1}) + EndFrame, "a message of a curve"},
    };
    for (const auto& k : lists) {
        MemoryReplyInput in(k.Bytes);
        Hdf5GroupsReply reply;
        std::string why;
        EXPECT_FALSE(ReadGroupsReply(in, reply, why)) << k.Why;
        EXPECT_NE(why.find(k.Why), std::string::npos) << why;
    }
}

TEST(Hdf5Reply, TheCurveIsCheckedAsTheFileWouldBe) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        std::string Bytes;
        const char* Reason;
    } cases[] = {
        {GoodCurve({1, nan, 3}), "point 1 of the column \"force\" is not a finite number"},
        {GoodCurve({1, 2}), "the column \"height (piezo)\" holds 3 points where the curve has 2"},
        {TextAttribute("imaging mode", "force-distance") + ColumnFrame(0, {1}) + EndFrame,
         "no height column"},
        {RealAttribute("spring constant", 1) + EndFrame, "no \"imaging mode\" attribute"},
        {TextAttribute("imaging mode", "\xC8\x01") + EndFrame,
         "an unknown imaging mode \"\\xC8\\x01\""},
        {TextAttribute("imaging mode", "force-distance") +
             Frame(wire::ColumnProblem, std::string(1, '\0') + "the column \"force\" \xFF") +
             EndFrame,
         "the column \"force\" \\xFF"},
        {TextAttribute("imaging mode", "force-distance") + ColumnFrame(0, {1, 2}) +
             ColumnFrame(1, {1, 2}) + ColumnFrame(4, {0, 0.5}) + EndFrame,
         "point 1 of the column \"segment\" is not a segment number"},
        {RealAttribute("point count", 4) + GoodCurve(), "the point count 4 differs from the 3"},
        {Frame(wire::Failure, "the group cannot be opened") + EndFrame,
         "the group cannot be opened"},
    };
    for (const auto& k : cases) {
        MemoryReplyInput in(k.Bytes);
        Hdf5CurveReply reply;
        std::string why;
        ASSERT_TRUE(ReadCurveReply(in, reply, why)) << k.Reason << ": " << why;
        SourceCurve c;
        EXPECT_FALSE(BuildHdf5Curve(std::move(reply), "0", c, why)) << k.Reason;
        EXPECT_NE(why.find(k.Reason), std::string::npos) << why;
    }
}

TEST(Hdf5Reply, TextIsEscapedUnlessItIsUtf8) {
    const struct {
        std::string In, Out;
    } cases[] = {
        {"force-distance", "force-distance"},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
        {"p]\xC8T\x8FU", "p]\\xC8T\\x8FU"},
        {"a\\b", "a\\\\b"},
        {std::string("\0\n\x7F", 3), "\\x00\\x0A\\x7F"},
        {"\xC0\xAF", "\\xC0\\xAF"},                   // an overlong form
        {"\xED\xA0\x80", "\\xED\\xA0\\x80"},          // a surrogate
        {"\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"}, // beyond U+10FFFF
        {"\xE2\x82", "\\xE2\\x82"},                   // cut short
    };
    for (const auto& k : cases) EXPECT_EQ(EscapedText(k.In), k.Out) << k.Out;
}
