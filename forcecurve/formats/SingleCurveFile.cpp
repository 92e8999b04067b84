#include "formats/SingleCurveFile.h"

#include <fstream>
#include <sys/stat.h>

namespace quorvex {

bool ReadBoundedFile(const std::string& path, std::size_t maxBytes, std::string_view what,
                     std::string& bytes, std::string& reason) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        reason = path + ": cannot open the file";
        return false;
    }
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    in.seekg(0, std::ios::beg);
    if (size < 0) {
        reason = path + ": cannot read the file";
        return false;
    }
    if (static_cast<unsigned long long>(size) > maxBytes) {
        reason = path + ": the file is larger than the " + std::to_string(maxBytes >> 20) +
                 " MiB " + std::string(what) + " may hold";
        return false;
    }
    bytes.assign(static_cast<std::size_t>(size), '\0');
    in.read(bytes.data(), size);
    if (in.gcount() != size) {
        reason = path + ": cannot read the file";
        return false;
    }
    return true;
}

std::optional<std::uint64_t> CountTextLines(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    char buffer[65536];
    std::uint64_t lines = 0;
    bool lineStart = true;
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        const std::streamsize n = in.gcount();
        for (std::streamsize i = 0; i < n; ++i) {
            const char c = buffer[i];
            // A line that is empty or a "#" comment holds no point.
            if (lineStart && c != '\n' && c != '\r' && c != '#') ++lines;
            lineStart = c == '\n';
        }
        if (n < static_cast<std::streamsize>(sizeof buffer)) break;
    }
    if (in.bad()) return std::nullopt;
    return lines;
}

namespace {

class SingleCurveSource : public CurveSource {
  public:
    SingleCurveSource(std::string path, std::string_view key, std::size_t maxBytes,
                      std::string_view what, WholeFileParser parse, PointBound bound)
        : path_(std::move(path)), key_(key), maxBytes_(maxBytes), what_(what), parse_(parse),
          bound_(bound) {}
    long long CurveCount() const override { return 1; }
    std::optional<std::uint64_t> NextPointCount() override {
        if (done_) return std::nullopt;
        if (bound_ == PointBound::Lines) return CountTextLines(path_);
        struct stat info {};
        if (::stat(path_.c_str(), &info) != 0 || info.st_size < 0) return std::nullopt;
        return static_cast<std::uint64_t>(info.st_size) / 4;
    }
    SourceStep Next(SourceCurve& out, std::string& reason) override {
        if (done_) return SourceStep::End;
        done_ = true;
        std::string bytes;
        if (!ReadBoundedFile(path_, maxBytes_, what_, bytes, reason)) return SourceStep::Refused;
        out = SourceCurve{};
        if (!parse_(bytes, out, reason)) {
            reason = path_ + ": " + reason;
            return SourceStep::Refused;
        }
        out.File = path_;
        out.Index = 0;
        out.FormatKey = std::string(key_);
        return SourceStep::Curve;
    }

  private:
    std::string path_;
    std::string_view key_;
    std::size_t maxBytes_;
    std::string_view what_;
    WholeFileParser parse_;
    PointBound bound_;
    bool done_ = false;
};

} // namespace

std::unique_ptr<CurveSource> OpenSingleCurveFile(const std::string& path, std::string_view key,
                                                 std::size_t maxBytes, std::string_view what,
                                                 WholeFileParser parse, PointBound bound) {
    return std::make_unique<SingleCurveSource>(path, key, maxBytes, what, parse, bound);
}

} // namespace quorvex
