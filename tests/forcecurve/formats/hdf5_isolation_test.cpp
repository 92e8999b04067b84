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
const std::string RealReader = QUORVEX_REAL_HDF5_READER;

// A stand-in for the reader that behaves in the named way (tests/support/Hdf5ReaderDouble.cpp).
std::string ReaderDouble(const char* way) {
    return std::string(QUORVEX_HDF5_READER_DOUBLES) + "/" + way;
}

// The reader program for one test, the build's own again after it.
class ReaderProgram {
  public:
    explicit ReaderProgram(const std::string& program) { SetHdf5ReaderProgramForTests(program); }
    ~ReaderProgram() { SetHdf5ReaderProgramForTests(RealReader); }
};

#ifdef QUORVEX_BINARY
// quorvex in a folder of its own under dir, with the given program beside it as its reader (none
// when reader is empty); the path of that quorvex.
std::string QuorvexCopy(const testsupport::TempDir& dir, const std::string& reader) {
    const std::filesystem::path folder = dir.File("bin");
    std::filesystem::create_directory(folder);
    const auto place = [](const std::filesystem::path& from, const std::filesystem::path& to) {
        std::error_code error;
        std::filesystem::create_hard_link(from, to, error);
        if (error) std::filesystem::copy_file(from, to);
    };
    place(QUORVEX_BINARY, folder / "quorvex");
    if (!reader.empty()) place(reader, folder / "quorvex-hdf5-reader");
    return (folder / "quorvex").string();
}
#endif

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

// Each damaged file with the real reader, whatever the library does with it there (it may crash,
// spin or refuse the file, depending on the machine), and with stand-ins for the reader that crash
// on it, refuse it, spin or stay silent: the file is refused with the reason, and the next file
// read with the same program gives its curve.
TEST(Hdf5Isolation, DamagedFilesThatCrashOrHangTheLibraryAreRefused) {
    const std::string sample = Samples + "/fmt-hdf5-fd_version_0.13.3.h5";
    if (!std::filesystem::is_directory(Damaged) || !std::filesystem::exists(sample))
        GTEST_SKIP() << "no damaged files or sample";
    testsupport::TempDir dir;
    const std::string good = dir.File("good.h5");
    std::filesystem::copy_file(sample, good);
    const std::vector<std::string> damaged = {"crash-opening.h5", "crash-attribute.h5",
                                              "endless-curve.h5", "text-not-utf8.h5"};
    const std::vector<std::string> hanging = {"endless-curve.h5"};
    const struct {
        std::string Program;
        const std::vector<std::string>& Files;
        std::chrono::milliseconds Answer;
        const char* Reason; // after the file's path; nullptr: any refusal
    } cases[] = {
        {RealReader, damaged, std::chrono::milliseconds(120'000), nullptr},
        {ReaderDouble("crash-listing"), damaged, std::chrono::milliseconds(120'000),
         ": the HDF5 reader stopped (signal 11 SEGV) on this file"},
        {ReaderDouble("crash-reading"), damaged, std::chrono::milliseconds(120'000),
         "#0 (group \"0\"): the HDF5 reader stopped (signal 11 SEGV) on this curve"},
        {ReaderDouble("refusing"), damaged, std::chrono::milliseconds(120'000),
         ": an HDF5 file of another layout (no curve groups \"0\", \"1\", ...): not a curve file"},
        {ReaderDouble("spinning"), hanging, std::chrono::milliseconds(120'000),
         ": the HDF5 reader stopped after 1 s of processor time (signal 24 XCPU) on this file"},
        {ReaderDouble("silent"), hanging, std::chrono::milliseconds(200),
         ": the HDF5 reader did not answer within 0.200 s on this file"},
    };
    for (const auto& k : cases) {
        const ReaderProgram program(k.Program);
        for (const std::string& file : k.Files) {
            const std::string path = Damaged + "/" + file;
            formatstest::SourceRead r;
            {
                // The processor-time limit is what ends a reader that spins: one second here.
                const ReaderLimits limits({1, 8ULL << 30, k.Answer});
                r = formatstest::ReadDetected(path);
            }
            EXPECT_TRUE(r.Curves.empty()) << k.Program << " " << file;
            const std::string told =
                r.Source ? (r.Refusals.empty() ? "" : r.Refusals[0]) : r.OpenReason;
            if (k.Reason) {
                EXPECT_EQ(told, path + k.Reason) << k.Program;
            } else {
                // The whole file refused when opened, or its one curve.
                EXPECT_TRUE(told.starts_with(path + ": ") || told.starts_with(path + "#0 "))
                    << told;
                EXPECT_GT(told.size(), path.size() + 4) << told;
            }
            // quorvex lives on, and the next file read with the same program gives its curve.
            const formatstest::SourceRead next = formatstest::ReadDetected(good);
            EXPECT_EQ(next.Curves.size(), 1u)
                << k.Program << " after " << file << ": " << next.OpenReason;
        }
    }
    // The text that is not UTF-8 has nothing to do with a fault of the library: shown escaped.
    const std::string text = Damaged + "/text-not-utf8.h5";
    const formatstest::SourceRead r = formatstest::ReadDetected(text);
    ASSERT_EQ(r.Refusals.size(), 1u) << r.OpenReason;
    EXPECT_EQ(r.Refusals[0],
              text + "#0 (group \"0\"): an unknown imaging mode \"p]\\xC8T\\x8FU\\x7F\\\\mode__\"");
}

TEST(Hdf5Isolation, AReaderThatDoesNotAnswerInTimeIsKilledAndTheNextCurveReadAgain) {
    const std::string sample = Samples + "/fmt-hdf5-fd_version_0.13.3.h5";
    if (!std::filesystem::exists(sample)) GTEST_SKIP() << "no sample " << sample;
    {
        const ReaderProgram silent(ReaderDouble("silent"));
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

// The batch mode, with the real reader and with stand-ins for it beside a copy of quorvex: each
// damaged file is refused with its reason, quorvex does not die, the good file after them is read.
TEST(Hdf5Isolation, BatchModeRefusesDamagedFilesAndReadsTheRest) {
#ifndef QUORVEX_BINARY
    GTEST_SKIP() << "the program is not built";
#else
    const std::string sample = Samples + "/fmt-hdf5-fd_version_0.13.3.h5";
    if (!std::filesystem::is_directory(Damaged) || !std::filesystem::exists(sample))
        GTEST_SKIP() << "no damaged files or sample";
    const std::vector<std::string> damaged = {"crash-opening.h5", "crash-attribute.h5",
                                              "text-not-utf8.h5"};
    const struct {
        std::string Reader; // beside a copy of quorvex; empty: the build's quorvex as it is
        const char* Reason; // after the file's name; nullptr: any refusal of the file
    } cases[] = {
        {"", nullptr},
        {ReaderDouble("crash-listing"), ": the HDF5 reader stopped (signal 11 SEGV) on this file"},
        {ReaderDouble("crash-reading"),
         "#0 (group \"0\"): the HDF5 reader stopped (signal 11 SEGV) on this curve"},
        {ReaderDouble("refusing"),
         ": an HDF5 file of another layout (no curve groups \"0\", \"1\", ...): not a curve file"},
    };
    for (const auto& k : cases) {
        testsupport::TempDir dir;
        for (const std::string& f : damaged)
            std::filesystem::copy_file(Damaged + "/" + f, dir.File(f));
        std::filesystem::copy_file(sample, dir.File("good.h5"));
        std::string program = QUORVEX_BINARY;
        if (!k.Reader.empty()) program = QuorvexCopy(dir, k.Reader);
        std::vector<std::string> args = {"--batch", "--log", "log.txt"};
        args.insert(args.end(), damaged.begin(), damaged.end());
        args.push_back("good.h5");
        const testsupport::ProgramRun run = testsupport::RunProgram(program, args, "", dir.Path());
        EXPECT_EQ(run.Signal, 0);
        EXPECT_EQ(run.ExitStatus, 1) << run.Stderr;
        for (const std::string& f : damaged) {
            const std::string line = "quorvex: " + f + ": Cannot read file (" + f;
            const std::size_t at = run.Stderr.find(line);
            ASSERT_NE(at, std::string::npos) << k.Reader << "\n" << run.Stderr;
            if (k.Reason) {
                EXPECT_EQ(run.Stderr.substr(at, run.Stderr.find('\n', at) - at),
                          line + k.Reason + ")")
                    << k.Reader;
            }
        }
        const std::string log = testsupport::ReadWholeFile(dir.File("log.txt"));
        EXPECT_NE(log.find("good.h5"), std::string::npos) << k.Reader << "\n" << run.Stderr;
        EXPECT_EQ(log.find("crash"), std::string::npos) << log;
    }
#endif
}

// The reader is run from beside the file quorvex runs from, and from nowhere else: a copy of
// quorvex in a folder without it refuses HDF5 files, saying so, though the build's reader is
// still where the build put it; so does a test program, which has none beside it.
TEST(Hdf5Isolation, WithoutTheReaderBesideQuorvexHdf5FilesAreRefused) {
    const std::string sample = Samples + "/fmt-hdf5-fd_version_0.13.3.h5";
    if (!std::filesystem::exists(sample)) GTEST_SKIP() << "no sample " << sample;
    ASSERT_TRUE(std::filesystem::exists(RealReader));
    {
        const ReaderProgram beside("");
        const std::string self = std::filesystem::canonical("/proc/self/exe").string();
        std::string reason;
        EXPECT_EQ(Hdf5CurveSource::Open(sample, reason), nullptr);
        EXPECT_EQ(reason, sample +
                              ": the HDF5 reader program (quorvex-hdf5-reader) is missing "
                              "beside quorvex (no program " +
                              self.substr(0, self.rfind('/')) +
                              "/quorvex-hdf5-reader): HDF5 files cannot be read");
    }
#ifdef QUORVEX_BINARY
    testsupport::TempDir dir;
    std::filesystem::copy_file(sample, dir.File("good.h5"));
    const std::string program = QuorvexCopy(dir, "");
    const std::string folder =
        std::filesystem::canonical(std::filesystem::path(program).parent_path()).string();
    const testsupport::ProgramRun run = testsupport::RunProgram(
        program, {"--batch", "--log", "log.txt", "good.h5"}, "", dir.Path());
    EXPECT_EQ(run.Signal, 0);
    EXPECT_NE(run.Stderr.find("quorvex: good.h5: Cannot read file (good.h5: the HDF5 reader "
                              "program (quorvex-hdf5-reader) is missing beside quorvex (no "
                              "program " +
                              folder + "/quorvex-hdf5-reader): HDF5 files cannot be read)\n"),
              std::string::npos)
        << run.Stderr;
    EXPECT_FALSE(std::filesystem::exists(dir.File("log.txt")) &&
                 testsupport::ReadWholeFile(dir.File("log.txt")).find("good.h5") !=
                     std::string::npos);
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

// A refusal the reader sends without its text (of the file, of the curve, of one column) is still
// a refusal with a reason.
TEST(Hdf5Reply, ARefusalWithoutItsTextSaysTheReaderGaveNoReason) {
    const std::string noReason = "the HDF5 reader gave no reason";
    {
        const std::string bytes = Frame(wire::Failure, "") + EndFrame;
        MemoryReplyInput in(bytes);
        Hdf5GroupsReply reply;
        std::string why;
        ASSERT_TRUE(ReadGroupsReply(in, reply, why)) << why;
        ASSERT_TRUE(reply.Failure);
        EXPECT_EQ(*reply.Failure, noReason);
    }
    const std::string curves[] = {
        TextAttribute("imaging mode", "force-distance") + Frame(wire::Failure, "") + EndFrame,
        TextAttribute("imaging mode", "force-distance") +
            Frame(wire::ColumnProblem, std::string(1, '\0')) + EndFrame,
    };
    for (const std::string& bytes : curves) {
        MemoryReplyInput in(bytes);
        Hdf5CurveReply reply;
        std::string why;
        ASSERT_TRUE(ReadCurveReply(in, reply, why)) << why;
        SourceCurve c;
        EXPECT_FALSE(BuildHdf5Curve(std::move(reply), "0", c, why));
        EXPECT_EQ(why, noReason);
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
