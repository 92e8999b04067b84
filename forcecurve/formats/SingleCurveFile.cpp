#include "formats/SingleCurveFile.h"

#include <fstream>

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

namespace {

class SingleCurveSource : public CurveSource {
  public:
    SingleCurveSource(std::string path, std::string_view key, std::size_t maxBytes,
                      std::string_view what, WholeFileParser parse)
        : path_(std::move(path)), key_(key), maxBytes_(maxBytes), what_(what), parse_(parse) {}
    long long CurveCount() const override { return 1; }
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
    bool done_ = false;
};

} // namespace

std::unique_ptr<CurveSource> OpenSingleCurveFile(const std::string& path, std::string_view key,
                                                 std::size_t maxBytes, std::string_view what,
                                                 WholeFileParser parse) {
    return std::make_unique<SingleCurveSource>(path, key, maxBytes, what, parse);
}

} // namespace quorvex
