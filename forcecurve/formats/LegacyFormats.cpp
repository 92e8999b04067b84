#include "formats/LegacyFormats.h"

#include "formats/CurveReader.h"

namespace quorvex {
namespace {

// The one curve of a legacy file, read when it is asked for.
class LegacySource : public CurveSource {
  public:
    LegacySource(std::string path, std::string_view key) : path_(std::move(path)), key_(key) {}
    long long CurveCount() const override { return 1; }
    SourceStep Next(SourceCurve& out, std::string& reason) override {
        if (done_) return SourceStep::End;
        done_ = true;
        ForceCurve curve;
        const ReadReport report = ReadCurveFile(path_, curve);
        if (report.Outcome != ReadOutcome::Read) {
            reason = report.Reason;
            return SourceStep::Refused;
        }
        out = SourceCurve{};
        out.File = path_;
        out.Index = 0;
        out.FormatKey = std::string(key_);
        out.Legacy = true;
        out.Unit = DeflectionUnit::FileUnit;
        const auto n = static_cast<std::size_t>(curve.PointCount);
        curve.Displacement.resize(n);
        curve.Retreat.resize(n);
        curve.Approach.resize(n);
        out.Displacement = std::move(curve.Displacement);
        out.Retreat = std::move(curve.Retreat);
        out.Approach = std::move(curve.Approach);
        return SourceStep::Curve;
    }

  private:
    std::string path_;
    std::string_view key_;
    bool done_ = false;
};

} // namespace

FormatEntry LegacyBinaryFormat() {
    return {"legacy-binary",
            "IV Files",
            {"*.IV"},
            [](std::string_view head, const std::string& path) {
                const bool content = !head.empty() && static_cast<unsigned char>(head[0]) == 0xBA;
                return content ? (NameMatches(path, "*.IV") ? 3 : 2) : 0;
            },
            [](const std::string& path, std::string&) -> std::unique_ptr<CurveSource> {
                return std::make_unique<LegacySource>(path, "legacy-binary");
            }};
}

// Every file whose first byte is not 0xBA reads as a legacy text file unless another format is
// surer: the lowest score, so a text file of any name that no other format claims is read as a
// legacy text curve.
FormatEntry LegacyTextFormat() {
    return {"legacy-text",
            "Text Files",
            {"*.txt"},
            [](std::string_view head, const std::string&) {
                return !head.empty() && static_cast<unsigned char>(head[0]) == 0xBA ? 0 : 1;
            },
            [](const std::string& path, std::string&) -> std::unique_ptr<CurveSource> {
                return std::make_unique<LegacySource>(path, "legacy-text");
            }};
}

} // namespace quorvex
