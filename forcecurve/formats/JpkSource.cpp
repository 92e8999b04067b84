#include "formats/JpkSource.h"

#include "formats/JpkCurveChannels.h"
#include "formats/JpkMembers.h"
#include "formats/JpkMetadata.h"
#include "formats/JpkSegments.h"

#include <algorithm>
#include <optional>
#include <vector>

namespace quorvex::jpk {

namespace {

class JpkSource final : public CurveSource {
  public:
    explicit JpkSource(std::shared_ptr<JpkArchive> shared)
        : Common(std::move(shared)), Label(Common->Label), Key(Common->Key), Single(Common->Single),
          General(Common->General), Shared(Common->Shared), HasShared(Common->HasShared),
          Curves(Common->Curves), Members(Common), Channels(Members) {}
    JpkSource(const JpkSource&) = delete;
    JpkSource& operator=(const JpkSource&) = delete;

    // Indexes the members and reads the general and shared headers; false with reason set when
    // the archive is no JPK file. A file of a hold experiment is noted (HoldExperiment).
    bool Prepare(std::string& reason);

    long long CurveCount() const override { return static_cast<long long>(Curves.size()); }
    std::optional<std::uint64_t> NextPointCount() override;
    SourceStep Next(SourceCurve& out, std::string& reason) override;
    void PreferRawSignal() override { Channels.PreferRawSignal(); }
    bool Seek(std::size_t index) override {
        Position = std::min(index, Curves.size());
        return true;
    }
    std::unique_ptr<CurveSource> Clone(std::string&) const override {
        auto copy = std::make_unique<JpkSource>(Common);
        copy->Hold = Hold;
        return copy;
    }
    std::size_t PointCountHint(std::size_t index) const override;
    std::string HoldExperiment() const override { return Hold; }

  private:
    // The steps of Prepare.
    bool ReadDirectory(DirectoryIndex& index, std::string& why);
    bool ReadHeaders(const DirectoryIndex& index, std::string& why);
    bool TakeCurves(DirectoryIndex& index, std::string& why);
    std::string FirstModality();

    bool ReadCurve(const CurveMembers& curve, SourceCurve& out, std::string& why);
    // The index header and the segments' headers into the curve's scopes.
    bool ReadScopes(CurveLayout& c, std::string& why);
    std::string CurveLabel(std::size_t i) const;

    std::shared_ptr<JpkArchive> Common;
    std::string& Label;
    std::string& Key;
    bool& Single;
    JpkProperties &General, &Shared;
    bool& HasShared;
    std::vector<CurveMembers>& Curves;
    JpkMemberReader Members;
    JpkChannelReader Channels;
    std::size_t Position = 0;
    std::string Hold; // the first curve's experiment when it is not force-distance
    std::vector<JpkProperties> SegmentHeaders;
    JpkProperties IndexHeader;
};

std::size_t JpkSource::PointCountHint(std::size_t index) const {
    return index < Curves.size() ? Curves[index].PointHint : 0;
}

bool JpkSource::Prepare(std::string& reason) {
    DirectoryIndex index;
    std::string why;
    if (!ReadDirectory(index, why) || !ReadHeaders(index, why) || !TakeCurves(index, why)) {
        reason = Label + ": " + why;
        return false;
    }
    const std::string modality = FirstModality();
    if (!modality.empty() && modality != "force-distance") Hold = modality;
    return true;
}

// The members of the archive's directory; a JPK archive has a general header.
bool JpkSource::ReadDirectory(DirectoryIndex& index, std::string& why) {
    IndexDirectory(Common->Directory, index);
    if (index.General == NoEntry) {
        why = "not a JPK archive (no header.properties)";
        return false;
    }
    return true;
}

// The general header and the shared one, where the archive has it.
bool JpkSource::ReadHeaders(const DirectoryIndex& index, std::string& why) {
    if (!Members.ReadProperties(index.General, General, why)) return false;
    if (index.Shared != NoEntry) {
        if (!Members.ReadProperties(index.Shared, Shared, why)) return false;
        HasShared = true;
    }
    return true;
}

// The curves: the single one under segments/ (its header the general one), else those under
// index/ in their order.
bool JpkSource::TakeCurves(DirectoryIndex& index, std::string& why) {
    if (index.HasSegments) {
        Single = true;
        index.Single.Header = index.General;
        Curves.push_back(std::move(index.Single));
    } else if (index.HasIndex) {
        Single = false;
        Curves.reserve(index.Indexed.size());
        for (auto& [n, curve] : index.Indexed) Curves.push_back(std::move(curve));
    } else {
        why = "the archive holds no force segments (neither segments/ nor index/)";
        return false;
    }
    AddPointHints(Common->Directory, Curves);
    return true;
}

// The file's modality is that of its first curve; empty when the curve's headers cannot be read
// (the curve is refused when it is read) or name no experiment known.
std::string JpkSource::FirstModality() {
    const CurveMembers& first = Curves.front();
    std::string why;
    if (first.Header == NoEntry ||
        (!Single && !Members.ReadProperties(first.Header, IndexHeader, why)))
        return {};
    std::vector<JpkProperties> headers;
    for (std::size_t s = 0; first.Segments.count(s); ++s) {
        const SegmentMembers& seg = first.Segments.at(s);
        headers.emplace_back();
        if (seg.Header == NoEntry || !Members.ReadProperties(seg.Header, headers.back(), why))
            return {};
    }
    std::vector<JpkScope> scopes;
    for (const JpkProperties& h : headers)
        scopes.emplace_back(&General, HasShared ? &Shared : nullptr,
                            Single ? &General : &IndexHeader, &h);
    return Modality(scopes, why);
}

// Empties the record for the next curve, keeping its columns' storage for reuse.
void Reset(SourceCurve& out) {
    out.File.clear();
    out.Index = 0;
    out.FormatKey.clear();
    out.Legacy = false;
    out.Displacement.clear();
    out.Retreat.clear();
    out.Approach.clear();
    out.Deflection.clear();
    out.Unit = DeflectionUnit::Newton;
    out.DeflectionScale = 1.0;
    out.SensitivityFirst = false;
    out.RawSignalAvailable = false;
    out.SetpointVolts.reset();
    out.HeightMeasured.clear();
    out.HeightPiezo.clear();
    out.Time.clear();
    out.Segment.clear();
    out.Meta = CurveMetadata{};
}

std::string JpkSource::CurveLabel(std::size_t i) const {
    if (Single) return Label + ": curve " + std::to_string(i);
    return Label + ": curve " + std::to_string(i) + " (index/" + std::to_string(Curves[i].Enum) +
           ")";
}

// The most points the next curve holds, from the sizes its channel members declare (nothing is
// inflated): every value takes at least two bytes, so a segment holds at most half the bytes of
// its smallest channel. Empty when a segment has no channel whose size is known.
std::optional<std::uint64_t> JpkSource::NextPointCount() {
    if (Position >= Curves.size()) return std::nullopt;
    std::uint64_t total = 0;
    for (const auto& [index, segment] : Curves[Position].Segments) {
        std::optional<std::uint64_t> least;
        for (const auto& [name, entry] : segment.Channels) {
            const std::uint64_t size = Common->Directory[entry].Size;
            least = std::min(least.value_or(size), size);
        }
        if (!least) return std::nullopt;
        total += *least / 2;
    }
    return total;
}

SourceStep JpkSource::Next(SourceCurve& out, std::string& reason) {
    if (Position >= Curves.size()) return SourceStep::End;
    std::size_t i = Position++;
    Reset(out);
    out.File = Label;
    out.Index = i;
    out.FormatKey = Key;
    std::string why;
    if (!ReadCurve(Curves[i], out, why)) {
        reason = CurveLabel(i) + ": " + why;
        Reset(out);
        return SourceStep::Refused;
    }
    return SourceStep::Curve;
}

// The index header and the segments' headers, 0, 1, ... up to the first missing segment.
bool JpkSource::ReadScopes(CurveLayout& c, std::string& why) {
    const CurveMembers& curve = c.Curve;
    if (curve.Header == NoEntry) {
        why = "index/" + std::to_string(curve.Enum) + "/header.properties is missing";
        return false;
    }
    if (!Single && !Members.ReadProperties(curve.Header, IndexHeader, why)) return false;
    std::size_t count = 0;
    while (curve.Segments.count(count)) ++count;
    c.Count = count;
    if (SegmentHeaders.size() < count) SegmentHeaders.resize(count);
    c.Scopes.reserve(count);
    for (std::size_t s = 0; s < count; ++s) {
        const SegmentMembers& seg = curve.Segments.at(s);
        if (seg.Header == NoEntry) {
            why = "segment " + std::to_string(s) + " has no segment-header.properties";
            return false;
        }
        if (!Members.ReadProperties(seg.Header, SegmentHeaders[s], why)) return false;
        c.Scopes.emplace_back(&General, HasShared ? &Shared : nullptr,
                              Single ? &General : &IndexHeader, &SegmentHeaders[s]);
    }
    return true;
}

bool JpkSource::ReadCurve(const CurveMembers& curve, SourceCurve& out, std::string& why) {
    CurveLayout c(curve);
    if (!ReadScopes(c, why)) return false;
    std::string modality = Modality(c.Scopes, why);
    if (modality.empty()) return false;
    if (modality != "force-distance" && modality != Hold) {
        why = "a " + modality + " experiment, not a force-distance curve";
        return false;
    }
    if (!ReadTiming(c, why)) return false;
    if (!Channels.ReadDeflection(c, out, why)) return false;
    if (!Channels.ReadHeights(c, out, why)) return false;
    FillTimeAndSegments(c, out);
    AddJpkMetadata(c, modality, out);
    return true;
}

} // namespace

std::unique_ptr<CurveSource> OpenJpkArchive(std::shared_ptr<JpkArchive> common,
                                            std::string& reason) {
    auto source = std::make_unique<JpkSource>(std::move(common));
    if (!source->Prepare(reason)) return nullptr;
    return source;
}

} // namespace quorvex::jpk
