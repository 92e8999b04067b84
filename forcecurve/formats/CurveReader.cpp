// The curve file reader. Both formats are read from a byte source: a file (streamed through a
// small stdio buffer, never read whole) or a block of memory. The text format sees the bytes
// through a filter that drops carriage returns and ends the data at a byte 0x1A, as a file read
// in text mode would.
#include "formats/CurveReader.h"

#include "curve/NumberFormat.h"

#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace quorvex {
namespace {

constexpr int EndOfData = -1;
constexpr int HeaderLines = 5;
constexpr int LineBuffer = 80; // header lines and fields: 79 characters besides the terminator
constexpr std::uint64_t BinaryDataOffset = 657;
constexpr int RealSize = 6;

class MemorySource {
  public:
    explicit MemorySource(std::string_view bytes) : bytes_(bytes) {}
    int Get() {
        if (pos_ >= bytes_.size()) return EndOfData;
        return static_cast<unsigned char>(bytes_[pos_++]);
    }
    // Copies up to n bytes from the offset; returns how many there were.
    std::size_t ReadAt(std::uint64_t offset, unsigned char* out, std::size_t n) {
        if (offset >= bytes_.size()) return 0;
        std::size_t available = bytes_.size() - static_cast<std::size_t>(offset);
        std::size_t count = n < available ? n : available;
        std::memcpy(out, bytes_.data() + offset, count);
        return count;
    }
    int IoError() const { return 0; }

  private:
    std::string_view bytes_;
    std::size_t pos_ = 0;
};

class FileSource {
  public:
    explicit FileSource(std::FILE* file) : file_(file) {}
    int Get() {
        int c = std::getc(file_);
        if (c == EOF) {
            if (std::ferror(file_) && ioError_ == 0) ioError_ = errno ? errno : EIO;
            return EndOfData;
        }
        return c;
    }
    std::size_t ReadAt(std::uint64_t offset, unsigned char* out, std::size_t n) {
        if (fseeko(file_, static_cast<off_t>(offset), SEEK_SET) != 0) {
            if (ioError_ == 0) ioError_ = errno ? errno : EIO;
            return 0;
        }
        std::size_t got = std::fread(out, 1, n, file_);
        if (got < n && std::ferror(file_) && ioError_ == 0) ioError_ = errno ? errno : EIO;
        return got;
    }
    int IoError() const { return ioError_; }

  private:
    std::FILE* file_;
    int ioError_ = 0;
};

// The bytes as a file opened in text mode shows them.
template <class Source> class TextStream {
  public:
    explicit TextStream(Source& source) : source_(source) {}
    int Get() {
        if (hasLook_) {
            hasLook_ = false;
            return look_;
        }
        return Fetch();
    }
    int Peek() {
        if (!hasLook_) {
            look_ = Fetch();
            hasLook_ = true;
        }
        return look_;
    }

  private:
    int Fetch() {
        if (ended_) return EndOfData;
        for (;;) {
            int c = source_.Get();
            if (c == '\r') continue;
            if (c == EndOfData || c == 0x1A) {
                ended_ = true;
                return EndOfData;
            }
            return c;
        }
    }
    Source& source_;
    int look_ = EndOfData;
    bool hasLook_ = false;
    bool ended_ = false;
};

ReadReport Refuse(std::string reason) {
    return {ReadOutcome::ReadError, std::move(reason)};
}

// A field's text as it can be shown in a message: non-printing bytes become '?'.
std::string Printable(const char* text, int length) {
    std::string shown;
    for (int i = 0; i < length; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        shown += (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '?';
    }
    return shown;
}

const char* const ColumnNames[3] = {"displacement", "retreat", "approach"};

template <class Source> ReadReport ReadText(TextStream<Source>& in, ForceCurve& curve) {
    for (int line = 0; line < HeaderLines; ++line) {
        for (int taken = 0; taken < LineBuffer - 1; ++taken) {
            int c = in.Get();
            if (c == EndOfData) {
                return Refuse("the file ends within its five header lines");
            }
            if (c == '\n') break;
        }
    }
    std::vector<float>* const columns[3] = {&curve.Displacement, &curve.Retreat, &curve.Approach};
    for (std::vector<float>* column : columns) column->clear();
    curve.ApproachDisplacement.clear();
    int count = 0;
    curve.PointCount = 0;
    for (;;) {
        for (int column = 0; column < 3; ++column) {
            char field[LineBuffer];
            int length = 0;
            for (;;) {
                int c = in.Get();
                if (c == EndOfData) {
                    curve.PointCount = count;
                    return Refuse("the data ends within point " + std::to_string(count + 1) +
                                  " (a last line without a line break, or a blank line after "
                                  "the data)");
                }
                if (c == ',' || c == '\n' || c == '\0') break;
                if (length == LineBuffer - 1) {
                    curve.PointCount = count;
                    return Refuse("point " + std::to_string(count + 1) + ", " +
                                  ColumnNames[column] + ": a field of more than 79 characters");
                }
                field[length++] = static_cast<char>(c);
            }
            double value = 0;
            if (length > 0) {
                std::size_t used = ParseNumberPrefix(
                    std::string_view(field, static_cast<std::size_t>(length)), value);
                if (used != static_cast<std::size_t>(length)) {
                    curve.PointCount = count;
                    return Refuse("point " + std::to_string(count + 1) + ", " +
                                  ColumnNames[column] + ": \"" + Printable(field, length) +
                                  "\" is not a number");
                }
            }
            float single = RoundToSingle(value);
            if (!std::isfinite(single)) {
                curve.PointCount = count;
                return Refuse("point " + std::to_string(count + 1) + ", " + ColumnNames[column] +
                              ": \"" + Printable(field, length) + "\" is not a finite number");
            }
            columns[column]->push_back(single);
        }
        ++count;
        if (in.Peek() == EndOfData) break;
        if (count == LegacyMaxPoints) {
            curve.PointCount = count;
            return Refuse("more than 256 points");
        }
    }
    curve.PointCount = count;
    return {};
}

template <class Source> ReadReport ReadBinary(Source& source, ForceCurve& curve) {
    unsigned char head[4];
    if (source.ReadAt(0, head, sizeof head) < sizeof head) {
        return Refuse("a binary file too short to hold its point count");
    }
    auto count = static_cast<std::int16_t>(static_cast<std::uint16_t>(head[2] | (head[3] << 8)));
    if (count > LegacyMaxPoints) {
        curve.PointCount = 0;
        return Refuse("a binary point count of " + std::to_string(count) + ", more than 256");
    }
    if (count <= 0) {
        curve.PointCount = 0;
        return Refuse("a binary point count of " + std::to_string(count) + ", no points");
    }
    unsigned char data[3 * LegacyMaxPoints * RealSize];
    const std::size_t wanted = 3 * static_cast<std::size_t>(count) * RealSize;
    std::size_t got = source.ReadAt(BinaryDataOffset, data, wanted);
    std::vector<float>* const columns[3] = {&curve.Displacement, &curve.Retreat, &curve.Approach};
    for (std::vector<float>* column : columns)
        column->assign(static_cast<std::size_t>(count), 0.0f);
    curve.ApproachDisplacement.clear();
    curve.PointCount = count;
    const std::size_t whole = got / RealSize;
    for (std::size_t k = 0; k < whole; ++k) {
        (*columns[k / count])[k % count] = Real48ToFloat(data + k * RealSize);
    }
    if (got < wanted) {
        return Refuse("a binary file shorter than its three blocks of " + std::to_string(count) +
                      " points (" + std::to_string(BinaryDataOffset + wanted) + " bytes needed)");
    }
    return {};
}

template <class Source> ReadReport ReadFrom(Source& source, ForceCurve& curve) {
    TextStream<Source> text(source);
    ReadReport report = text.Peek() == 0xBA ? ReadBinary(source, curve) : ReadText(text, curve);
    if (report.Outcome == ReadOutcome::ReadError && source.IoError() != 0) {
        report.Reason = std::string("a read error: ") + std::strerror(source.IoError());
    }
    return report;
}

} // namespace

float Real48ToFloat(const unsigned char bytes[6]) {
    const std::uint32_t exponent = bytes[0];
    if (exponent == 0) return 0.0f;
    const std::uint32_t sign = static_cast<std::uint32_t>(bytes[5] >> 7) << 31;
    const std::uint32_t fraction = (static_cast<std::uint32_t>(bytes[5] & 0x7F) << 16) |
                                   (static_cast<std::uint32_t>(bytes[4]) << 8) | bytes[3];
    if (exponent >= 3) return std::bit_cast<float>(sign | ((exponent - 2) << 23) | fraction);
    // Exponent bytes 1 and 2 lie below the normal single range: the value becomes the subnormal
    // single just below it (truncated, like the normal values), with its sign.
    const std::uint32_t mantissa = (0x800000u | fraction) >> (3 - exponent);
    return std::bit_cast<float>(sign | mantissa);
}

ReadReport ReadCurveFile(const std::string& path, ForceCurve& curve) {
    // Opened without waiting, so a named pipe that nobody writes to does not hang the open (it
    // then reads as an empty file); reading waits as usual.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return {ReadOutcome::OpenError, std::strerror(errno)};
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
        ::close(fd);
        return {ReadOutcome::OpenError, std::strerror(EISDIR)};
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags != -1) (void)::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    std::FILE* file = ::fdopen(fd, "rb");
    if (file == nullptr) {
        const int error = errno;
        ::close(fd);
        return {ReadOutcome::OpenError, std::strerror(error)};
    }
    FileSource source(file);
    ReadReport report = ReadFrom(source, curve);
    std::fclose(file);
    return report;
}

ReadReport ReadCurveData(std::string_view bytes, ForceCurve& curve) {
    MemorySource source(bytes);
    return ReadFrom(source, curve);
}

} // namespace quorvex
