// The batch mode over a folder of thousands of malformed and random curve files, made afresh by a
// seeded generator: mutations of the example series (truncations, flipped and inserted bytes,
// odd fields, odd point counts), binary files with odd counts and short blocks, and pure noise.
// The run must end by itself with status 0 or 1, name every unreadable file once with the reason
// the reader gives, log every readable one in order, and log the same with one worker as with four.
#include "RunProgram.h"
#include "TestText.h"
#include "formats/CurveReader.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

using testsupport::ProgramRun;
using testsupport::ReadWholeFile;
using testsupport::RealPath;
using testsupport::RunProgram;
using testsupport::Split;
using testsupport::TempDir;
using testsupport::With;
using testsupport::WriteWholeFile;

namespace {

const std::string Quorvex = QUORVEX_PATH;
const std::string Examples = EXAMPLE_CURVES;
const std::string& LogHeader = testsupport::LogHeaderBytes;

// splitmix64: the same stream on every platform and standard library.
class Random {
  public:
    explicit Random(std::uint64_t seed) : state_(seed) {}
    std::uint64_t Next() {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    std::size_t Below(std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(Next() % n); }
    char Byte() { return static_cast<char>(Next() & 0xFF); }
    template <class T> const T& Pick(const std::vector<T>& from) {
        return from[Below(from.size())];
    }

  private:
    std::uint64_t state_;
};

std::vector<std::string> SplitKeeping(const std::string& text, char after) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find(after, start);
        end = end == std::string::npos ? text.size() : end + 1;
        parts.push_back(text.substr(start, end - start));
        start = end;
    }
    return parts;
}

std::string Join(const std::vector<std::string>& parts) {
    std::string text;
    for (const auto& part : parts) text += part;
    return text;
}

// A text curve taken apart: five header lines and the data lines, each with its CR LF.
struct TextCurve {
    std::vector<std::string> Header;
    std::vector<std::string> Data;
    std::string Join() const { return ::Join(Header) + ::Join(Data); }
};

TextCurve Parse(const std::string& text) {
    std::vector<std::string> lines = SplitKeeping(text, '\n');
    TextCurve curve;
    curve.Header.assign(lines.begin(), lines.begin() + 5);
    curve.Data.assign(lines.begin() + 5, lines.end());
    return curve;
}

// Replaces field `column` (0..2) of a data line, keeping its line end.
std::string ReplaceField(const std::string& line, std::size_t column, const std::string& field) {
    std::string body = line.substr(0, line.find('\r'));
    std::vector<std::string> fields = Split(body, ",");
    if (column < fields.size()) fields[column] = field;
    std::string rebuilt;
    for (std::size_t i = 0; i < fields.size(); ++i) rebuilt += (i ? "," : "") + fields[i];
    return rebuilt + "\r\n";
}

// A 6-byte real: exponent byte first, then the fraction, the top byte holding the sign.
std::string Real48(Random& random) {
    static const std::vector<int> exponents = {0, 1, 2, 3, 127, 128, 129, 130, 160, 254, 255};
    std::string real(6, '\0');
    real[0] = static_cast<char>(random.Below(4) == 0 ? random.Byte() : random.Pick(exponents));
    for (int i = 1; i < 6; ++i) real[static_cast<std::size_t>(i)] = random.Byte();
    return real;
}

std::string BinaryCurve(Random& random) {
    static const std::vector<int> counts = {0,   -1,  1,     2,      3,     100,  255,
                                            256, 257, 32767, -32768, 12345, -256, 512};
    const int count =
        random.Below(3) == 0
            ? static_cast<int>(static_cast<std::int16_t>(static_cast<std::uint16_t>(random.Next())))
            : random.Pick(counts);
    std::string bytes(657, '\0');
    bytes[0] = static_cast<char>(0xBA);
    bytes[2] = static_cast<char>(count & 0xFF);
    bytes[3] = static_cast<char>((count >> 8) & 0xFF);
    for (std::size_t i = 4; i < 657; ++i) {
        if (random.Below(8) == 0) bytes[i] = random.Byte();
    }
    const std::size_t blocks = 3 * static_cast<std::size_t>(count > 0 && count <= 300 ? count : 20);
    for (std::size_t i = 0; i < blocks; ++i) bytes += Real48(random);
    switch (random.Below(5)) {
    case 0:
        bytes.resize(random.Below(bytes.size()));
        break; // short anywhere
    case 1:
        bytes.resize(657 + 6 * random.Below(blocks));
        break; // short at a real's boundary
    case 2:
        bytes.resize(random.Below(8));
        break; // not even a count
    default:
        break;
    }
    if (!bytes.empty()) bytes[0] = static_cast<char>(0xBA);
    return bytes;
}

class Generator {
  public:
    Generator() {
        for (int k = 1; k <= 8; ++k) {
            texts_.push_back(ReadWholeFile(Examples + "/fs" + std::to_string(k) + ".txt"));
        }
        binary_ = ReadWholeFile(Examples + "/fs9.IV");
    }

    // The bytes of file number `index`; `binary` tells whether it starts as a binary file.
    std::string Make(std::size_t index, bool& binary) {
        Random random(0x5EED0000ull + index);
        const std::string& text = texts_[random.Below(texts_.size())];
        binary = false;
        switch (index % 13) {
        case 0:
            return text.substr(0, random.Below(text.size() + 1));
        case 1:
            return TruncateAtAPlace(random, text);
        case 2:
            return FlipBytes(random, text, 1 + random.Below(8));
        case 3:
            return InsertBytes(random, text);
        case 4:
            return OddField(random, text);
        case 5:
            return FieldOrHeaderWidth(random, text);
        case 6:
            return PointCount(random, text);
        case 7:
            return LineChanges(random, text);
        case 8:
            binary = true;
            return BinaryCurve(random);
        case 9:
            binary = true;
            return MutateBinary(random);
        case 10: {
            std::string noise(random.Below(3000), '\0');
            for (char& c : noise) c = random.Byte();
            if (!noise.empty() && random.Below(3) == 0) noise[0] = static_cast<char>(0xBA);
            binary = !noise.empty() && static_cast<unsigned char>(noise[0]) == 0xBA;
            return noise;
        }
        case 11: {
            // No final line break: the last field runs into the end of the file.
            std::string cut = text.substr(0, text.size() - (random.Below(2) ? 2 : 1));
            return random.Below(2) ? cut : cut.substr(0, cut.size() - random.Below(6));
        }
        default:
            return text; // the good curves among the bad
        }
    }

  private:
    // Cuts just before or after a character of some kind: a line end, a CR, a comma, a digit
    // or the decimal point, anywhere from the header to the last line.
    static std::string TruncateAtAPlace(Random& random, const std::string& text) {
        static const std::vector<char> kinds = {'\n', '\r', ',', '.', '0', '5', '-'};
        const char kind = random.Pick(kinds);
        std::vector<std::size_t> places;
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] == kind) places.push_back(i);
        }
        if (places.empty()) return text;
        return text.substr(0, random.Pick(places) + random.Below(2));
    }

    static std::string FlipBytes(Random& random, std::string text, std::size_t count) {
        for (std::size_t k = 0; k < count && !text.empty(); ++k) {
            text[random.Below(text.size())] = random.Byte();
        }
        return text;
    }

    // An end-of-file byte, a NUL (which ends a field) or a stray CR, once or a few times.
    static std::string InsertBytes(Random& random, std::string text) {
        static const std::vector<char> inserts = {'\x1A', '\0', '\r'};
        const std::size_t count = 1 + random.Below(4);
        for (std::size_t k = 0; k < count; ++k) {
            const std::size_t at = random.Below(text.size() + 1);
            text.insert(at, 1 + random.Below(3), random.Pick(inserts));
        }
        return text;
    }

    static std::string OddField(Random& random, const std::string& text) {
        static const std::vector<std::string> fields = {
            "",      " ",    "1e39",  "-1e39", "1e-50",    "1e999",  "nan",
            "inf",   "-inf", "0x1p3", "+.5",   ".",        "-",      "1e",
            "1,2",   "1 2",  "--1",   "1e+",   "\xD9\xA3", "0.5e-3", "3.4028235e38",
            "1.0.0", "\t1",  "1\t",   "+",     "e5",       "1E5",    "00007",
        };
        TextCurve curve = Parse(text);
        if (curve.Data.empty()) return text;
        std::string field = random.Pick(fields);
        if (random.Below(6) == 0) field = std::string(1000 + random.Below(5000), '9');
        const std::size_t line = random.Below(curve.Data.size());
        curve.Data[line] = ReplaceField(curve.Data[line], random.Below(3), field);
        return curve.Join();
    }

    // Fields and header lines of 78 to 81 characters: the line buffer holds 79.
    static std::string FieldOrHeaderWidth(Random& random, const std::string& text) {
        TextCurve curve = Parse(text);
        const std::size_t width = 78 + random.Below(4);
        if (random.Below(2) == 0) {
            std::string field = std::string(width - 1, '0') + "1";
            if (random.Below(2)) field = "-" + std::string(width - 3, '0') + ".5";
            const std::size_t line = random.Below(curve.Data.size());
            curve.Data[line] = ReplaceField(curve.Data[line], random.Below(3), field);
        } else {
            const std::size_t line = random.Below(5);
            curve.Header[line] = std::string(width, 'H') + (random.Below(2) ? "\r\n" : "\n");
        }
        return curve.Join();
    }

    // 1, 255, 256 or 257 points (or a random count up to 400), from the curve's own lines.
    static std::string PointCount(Random& random, const std::string& text) {
        static const std::vector<std::size_t> counts = {1, 2, 255, 256, 256, 257, 257, 258};
        TextCurve curve = Parse(text);
        const std::size_t n = random.Below(4) == 0 ? random.Below(401) : random.Pick(counts);
        std::vector<std::string> data;
        for (std::size_t i = 0; i < n; ++i) data.push_back(curve.Data[i % curve.Data.size()]);
        curve.Data = data;
        return curve.Join();
    }

    // Whole lines removed, doubled, emptied or ended by a bare LF.
    static std::string LineChanges(Random& random, const std::string& text) {
        std::vector<std::string> lines = SplitKeeping(text, '\n');
        const std::size_t count = 1 + random.Below(3);
        for (std::size_t k = 0; k < count && !lines.empty(); ++k) {
            const std::size_t at = random.Below(lines.size());
            switch (random.Below(4)) {
            case 0:
                lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(at));
                break;
            case 1:
                lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), lines[at]);
                break;
            case 2:
                lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), "\r\n");
                break;
            default:
                if (lines[at].size() >= 2) lines[at].erase(lines[at].size() - 2, 1);
                break;
            }
        }
        return Join(lines);
    }

    std::string MutateBinary(Random& random) const {
        std::string bytes = binary_;
        switch (random.Below(4)) {
        case 0:
            bytes.resize(random.Below(bytes.size() + 1));
            break;
        case 1:
            for (std::size_t k = 0, n = 1 + random.Below(16); k < n; ++k) {
                bytes[1 + random.Below(bytes.size() - 1)] = random.Byte();
            }
            break;
        case 2: {
            // Every exponent byte of one block set to an edge value.
            static const std::vector<char> exponents = {0, 1, 2, '\xFF'};
            const char exponent = random.Pick(exponents);
            const std::size_t block = random.Below(3);
            for (std::size_t i = 0; i < 256; ++i) bytes[657 + (block * 256 + i) * 6] = exponent;
            break;
        }
        default: {
            static const std::vector<int> counts = {0, -1, 255, 257, 32767, -32768};
            const int count = random.Pick(counts);
            bytes[2] = static_cast<char>(count & 0xFF);
            bytes[3] = static_cast<char>((count >> 8) & 0xFF);
        }
        }
        if (!bytes.empty()) bytes[0] = static_cast<char>(0xBA);
        return bytes;
    }

    std::vector<std::string> texts_;
    std::string binary_;
};

// What the reader makes of each file: the batch mode must agree with it.
struct Expected {
    std::string Name;
    bool Readable = false;
    int Points = 0;
    std::string Message; // the whole line on standard error for an unreadable file
};

class MalformedFolder : public ::testing::Test {
  protected:
    void SetUp() override {
        cwd_ = RealPath(dir_.Path());
        Generator generator;
        for (std::size_t i = 0; i < FileCount; ++i) {
            bool binary = false;
            std::string bytes = generator.Make(i, binary);
            char name[32];
            std::snprintf(name, sizeof name, "c%04zu%s", i, binary ? ".IV" : ".txt");
            WriteWholeFile(cwd_ + "/" + name, bytes);
            names_.push_back(name);
        }
        // Names that are no curve file at all.
        ASSERT_EQ(mkdir((cwd_ + "/folder.txt").c_str(), 0755), 0);
        ASSERT_EQ(symlink("nowhere.txt", (cwd_ + "/dangling.txt").c_str()), 0);
        WriteWholeFile(cwd_ + "/eof.txt", "\x1A");
        for (const char* odd : {"folder.txt", "missing.txt", "dangling.txt", "eof.txt"}) {
            names_.insert(names_.begin() + static_cast<std::ptrdiff_t>(names_.size() / 2), odd);
        }
        for (const auto& name : names_) {
            quorvex::ForceCurve curve;
            quorvex::ReadReport report = quorvex::ReadCurveFile(cwd_ + "/" + name, curve);
            Expected e;
            e.Name = name;
            e.Readable = report.Outcome == quorvex::ReadOutcome::Read;
            e.Points = curve.PointCount;
            e.Message = "quorvex: " + name + ": " +
                        (report.Outcome == quorvex::ReadOutcome::OpenError ? "File open error ("
                                                                           : "Cannot read file (") +
                        report.Reason + ")";
            // A folder is not read: the run shows the pattern that gives its files.
            if (std::filesystem::is_directory(cwd_ + "/" + name))
                e.Message = "quorvex: " + name + ": a folder is not read; give its files, e.g. " +
                            name + "/*";
            expected_.push_back(e);
        }
    }

    ProgramRun Batch(const std::vector<std::string>& options,
                     const std::vector<std::string>& names) {
        std::vector<std::string> args = {"--batch"};
        args.insert(args.end(), options.begin(), options.end());
        args.push_back("--");
        args.insert(args.end(), names.begin(), names.end());
        return RunProgram(Quorvex, args, "", cwd_);
    }

    // Checks a run over the given files and returns its log.
    std::string Check(const ProgramRun& run, const std::string& logName,
                      const std::vector<Expected>& files) {
        EXPECT_EQ(run.Signal, 0);
        bool anyUnreadable = false;
        for (const auto& e : files) anyUnreadable = anyUnreadable || !e.Readable;
        EXPECT_EQ(run.ExitStatus, anyUnreadable ? 1 : 0);
        EXPECT_EQ(run.Stdout, "");

        // Standard error: each unreadable file once, with the reader's reason, in file order;
        // besides those only "Incorrect fit." of a readable file. Anything else (a sanitizer's
        // report among them) fails here.
        std::vector<std::string> messages = Split(run.Stderr, "\n");
        std::size_t m = 0;
        for (const auto& e : files) {
            if (!e.Readable) {
                if (m >= messages.size() || messages[m] != e.Message) {
                    ADD_FAILURE() << "expected \"" << e.Message << "\", got \""
                                  << (m < messages.size() ? messages[m] : "(nothing)") << "\"";
                    return {};
                }
                ++m;
            } else if (m < messages.size() &&
                       messages[m] == "quorvex: " + e.Name + ": Incorrect fit.") {
                ++m;
            }
        }
        if (m != messages.size()) {
            ADD_FAILURE() << "unexpected on standard error: " << messages[m];
            return {};
        }

        // The log: the header, then one whole line per readable file in file order.
        const std::string log = ReadWholeFile(cwd_ + "/" + logName);
        EXPECT_EQ(log.substr(0, LogHeader.size()), LogHeader);
        std::vector<std::string> lines = Split(log.substr(LogHeader.size()), "\r\n");
        std::size_t l = 0;
        for (const auto& e : files) {
            if (!e.Readable) continue;
            if (l >= lines.size()) {
                ADD_FAILURE() << "the log ends before " << e.Name;
                return log;
            }
            const std::vector<std::string> fields = Split(lines[l], ",");
            if (fields.size() != 6u || fields[4] != cwd_ + "/" + e.Name ||
                fields[5] != std::to_string(e.Points)) {
                ADD_FAILURE() << "log line " << l << " for " << e.Name << ": " << lines[l];
                return log;
            }
            ++l;
        }
        EXPECT_EQ(l, lines.size()) << "more log lines than readable files";
        EXPECT_EQ(log.size() >= 2 ? log.substr(log.size() - 2) : log, "\r\n");
        return log;
    }

    static constexpr std::size_t FileCount = 3000;
    TempDir dir_;
    std::string cwd_;
    std::vector<std::string> names_;
    std::vector<Expected> expected_;
};

TEST_F(MalformedFolder, EveryFileIsNamedOrLoggedInOrderWhateverTheWorkers) {
    // The mix must hold both kinds in number, or the test proves little.
    std::size_t readable = 0;
    for (const auto& e : expected_) readable += e.Readable ? 1 : 0;
    EXPECT_GT(readable, expected_.size() / 5);
    EXPECT_LT(readable, expected_.size() * 4 / 5);

    ProgramRun four = Batch({"--jobs", "4", "--log", "four.txt"}, names_);
    const std::string log = Check(four, "four.txt", expected_);
    ProgramRun one = Batch({"--jobs", "1", "--log", "one.txt"}, names_);
    EXPECT_EQ(one.ExitStatus, four.ExitStatus);
    EXPECT_EQ(one.Stderr, four.Stderr);
    EXPECT_EQ(ReadWholeFile(cwd_ + "/one.txt"), log);
}

TEST_F(MalformedFolder, TheSimplexOnASubset) {
    // Every seventh file: all the kinds of mutation, a few hundred fits.
    std::vector<std::string> names;
    std::vector<Expected> files;
    for (std::size_t i = 0; i < names_.size(); i += 7) {
        names.push_back(names_[i]);
        files.push_back(expected_[i]);
    }
    ProgramRun run = Batch({"--method", "simplex", "--jobs", "4", "--log", "simplex.txt"}, names);
    Check(run, "simplex.txt", files);
}

// Opens the named pipe for writing, and so releases a reader blocked in opening it, should one
// still be waiting long after any sound run would have ended. Tells whether it had to.
class PipeWatchdog {
  public:
    explicit PipeWatchdog(std::string pipe)
        : pipe_(std::move(pipe)), thread_([this] { Watch(); }) {}
    ~PipeWatchdog() { Stop(); }
    PipeWatchdog(const PipeWatchdog&) = delete;
    PipeWatchdog& operator=(const PipeWatchdog&) = delete;
    bool Stop() {
        {
            std::lock_guard lock(mutex_);
            stopped_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable()) thread_.join();
        return released_;
    }

  private:
    void Watch() {
        std::unique_lock lock(mutex_);
        if (wake_.wait_for(lock, std::chrono::seconds(60), [this] { return stopped_; })) return;
        while (!stopped_) {
            // Succeeds only while a reader has the pipe open (or waits to).
            int fd = open(pipe_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) {
                released_ = true;
                close(fd);
            }
            wake_.wait_for(lock, std::chrono::milliseconds(100), [this] { return stopped_; });
        }
    }
    std::string pipe_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopped_ = false;
    std::atomic<bool> released_{false};
    std::thread thread_;
};

TEST(NamedPipe, APipeNobodyWritesToReadsAsEmptyAndTheRunGoesOn) {
    TempDir dir;
    const std::string cwd = RealPath(dir.Path());
    WriteWholeFile(cwd + "/fs1.txt", ReadWholeFile(Examples + "/fs1.txt"));
    ASSERT_EQ(mkfifo((cwd + "/pipe.txt").c_str(), 0644), 0);
    PipeWatchdog watchdog(cwd + "/pipe.txt");
    ProgramRun run =
        RunProgram(Quorvex, {"--batch", "--log", "log.txt", "pipe.txt", "fs1.txt"}, "", cwd);
    EXPECT_FALSE(watchdog.Stop()) << "the run waited for a writer to the pipe";
    EXPECT_EQ(run.ExitStatus, 1);
    EXPECT_EQ(run.Stderr, "quorvex: pipe.txt: Cannot read file (the file ends within its five "
                          "header lines)\n");
    EXPECT_NE(ReadWholeFile(cwd + "/log.txt").find("/fs1.txt,200\r\n"), std::string::npos);
}

} // namespace
