#include "formats/JpkFormat.h"

#include "curve/MetadataKeys.h"
#include "formats/ClockTime.h"
#include "formats/JpkChannels.h"
#include "formats/JpkProperties.h"
#include "formats/MappedFile.h"

#include <zip.h>
#include <zlib.h>

#include <array>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

namespace quorvex {

namespace {

constexpr zip_uint64_t NoEntry = ~zip_uint64_t{0};
constexpr std::size_t MaxSegments = 64;

// The members of one segment: its header and its channels (file stem -> entry), sorted by name.
struct SegmentMembers {
    zip_uint64_t Header = NoEntry;
    std::map<std::string, zip_uint64_t> Channels;
    bool Seen = false;
};

struct CurveMembers {
    std::int64_t Enum = 0;
    std::size_t PointHint = 0;     // from the directory: the deflection's bytes over four
    zip_uint64_t Header = NoEntry; // index/N/header.properties (the general header when single)
    std::map<std::size_t, SegmentMembers> Segments;
};

// Digits only, at most 9 of them.
std::optional<std::int64_t> Ordinal(std::string_view text) {
    if (text.empty() || text.size() > 9) return std::nullopt;
    std::int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

// Splits "a/b/c" into its parts (a trailing slash gives no empty last part).
std::vector<std::string_view> Parts(std::string_view path) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t slash = path.find('/', start);
        if (slash == std::string_view::npos) {
            if (start < path.size()) parts.push_back(path.substr(start));
            break;
        }
        parts.push_back(path.substr(start, slash - start));
        start = slash + 1;
    }
    return parts;
}

// Files the segment part of a path names: "<M>/segment-header.properties", "<M>/channels/X.dat".
void AddSegmentMember(CurveMembers& curve, const std::vector<std::string_view>& parts,
                      std::size_t at, zip_uint64_t entry) {
    if (parts.size() <= at) return;
    std::optional<std::int64_t> m = Ordinal(parts[at]);
    if (!m || static_cast<std::size_t>(*m) >= MaxSegments) return;
    SegmentMembers& seg = curve.Segments[static_cast<std::size_t>(*m)];
    seg.Seen = true;
    if (parts.size() == at + 2 && parts[at + 1] == "segment-header.properties") {
        seg.Header = entry;
    } else if (parts.size() == at + 3 && parts[at + 1] == "channels") {
        std::string_view file = parts[at + 2];
        if (file.size() > 4 && file.substr(file.size() - 4) == ".dat") {
            std::string stem(file.substr(0, file.find('.')));
            seg.Channels.emplace(std::move(stem), entry);
        }
    }
}

std::string ZipMessage(zip_error_t* error) {
    std::string text = zip_error_strerror(error);
    return text;
}

std::string ArchiveMessage(zip_t* archive) {
    return zip_strerror(archive);
}

// A number as printf's %g writes it (six significant digits): the short text of a value in a
// message and the position index in the "curve id". Not for a value that must read back.
std::string FormatG(double value) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%g", value);
    return buf;
}

// Position to grid cell: the cell whose centre (cells of size/shape from centre - size/2) lies
// nearest, the first of equals.
std::optional<std::int64_t> GridCell(double position, double size, double centre,
                                     std::int64_t shape) {
    if (shape <= 0 || shape > 1000000) return std::nullopt;
    double s1 = centre - size / 2;
    double s2 = centre + size / 2;
    double step = (s2 - s1) / static_cast<double>(shape);
    std::optional<std::int64_t> best;
    double bestDistance = 0;
    for (std::int64_t i = 0; i < shape; ++i) {
        double x = static_cast<double>(i) * step + s1;
        x += step / 2;
        double d = std::fabs(x - position);
        if (std::isnan(d)) continue;
        if (!best || d < bestDistance) {
            best = i;
            bestDistance = d;
        }
    }
    return best;
}

const char* const MapKinds[] = {"force-scan-map", "force-scan-series", "quantitative-imaging-map",
                                "quantitative-imaging-series"};

// The keys "<kind><suffix>" of the map kinds, in the order above, as the look-ups ask for them.
class KindKeys {
  public:
    explicit KindKeys(std::string_view suffix) : suffix_(suffix) {}
    template <class Find> auto First(Find find) const -> decltype(find(std::string_view())) {
        thread_local std::string key;
        for (const char* kind : MapKinds) {
            key.assign(kind);
            key.append(suffix_);
            if (auto found = find(std::string_view(key))) return found;
        }
        return {};
    }

  private:
    std::string_view suffix_;
};

const std::string* FirstTextOf(const JpkScope& scope, const KindKeys& keys) {
    return keys.First([&](std::string_view key) { return scope.Text(key); });
}

std::optional<double> FirstNumberOf(const JpkScope& scope, const KindKeys& keys) {
    const std::string* text = FirstTextOf(scope, keys);
    return text ? ParseJpkNumber(*text) : std::nullopt;
}

// An integer count: the value rounded, when it is finite and within [0, limit].
std::optional<std::int64_t> Count(std::optional<double> value, double limit) {
    if (!value || !std::isfinite(*value) || *value < 0 || *value > limit) return std::nullopt;
    return static_cast<std::int64_t>(std::nearbyint(*value));
}

const std::vector<std::string_view> DeflectionSlots = {"force", "distance"};
const std::vector<std::string_view> MeasuredHeightChannels = {
    "strainGaugeHeight", "capacitiveSensorHeight", "measuredHeight"};
const std::vector<std::string_view> PiezoHeightChannels = {"height", "head-height"};

// Of the candidate channels the segment holds, the one whose file name sorts first.
const std::string* PickChannel(const SegmentMembers& seg,
                               const std::vector<std::string_view>& candidates) {
    for (const auto& [name, entry] : seg.Channels)
        for (std::string_view c : candidates)
            if (name == c) return &name;
    return nullptr;
}

// What every reader of one archive shares once the first has indexed it: the file's bytes, the
// archive handle, the members of each curve and the general and shared headers, parsed once.
// Nobody changes it after the first reader's Prepare, except through the handle under Lock.
//
// The readers share one handle: the library's handle holds the whole central directory (tens of
// megabytes and a time conversion per entry for a big map), too dear to open once per thread.
// Under the lock a reader only looks a member up and copies its compressed bytes out; it
// inflates them, and checks their size and checksum, on its own thread.
struct JpkArchive {
    ~JpkArchive() {
        if (Archive) zip_discard(Archive);
    }
    zip_t* Archive = nullptr;
    std::mutex Lock;                       // held while Archive is used
    std::shared_ptr<const MappedFile> Map; // null when the archive was opened otherwise
    std::string Label;
    std::string Key;
    std::uint64_t ArchiveBytes = 0;
    bool Single = true;
    JpkProperties General, Shared;
    bool HasShared = false;
    std::vector<CurveMembers> Curves;
};

std::atomic<std::size_t> MembersRead{0};

zip_t* OpenBuffer(std::string_view bytes, std::string& reason) {
    return OpenZipOverBytes(bytes, reason);
}

// What the steps of reading a curve share: its members, its segments' scopes, and their point
// counts and durations.
struct CurveLayout {
    explicit CurveLayout(const CurveMembers& curve) : Curve(curve) {}
    const CurveMembers& Curve;
    std::vector<JpkScope> Scopes;
    std::size_t Count = 0; // the segments 0 .. Count - 1
    std::vector<std::int64_t> Points;
    std::vector<double> Durations;
    std::size_t Total = 0; // the points of all segments
};

class JpkSource final : public CurveSource {
  public:
    explicit JpkSource(std::shared_ptr<JpkArchive> shared)
        : Common(std::move(shared)), Archive(Common->Archive), Label(Common->Label),
          Key(Common->Key), ArchiveBytes(Common->ArchiveBytes), Single(Common->Single),
          General(Common->General), Shared(Common->Shared), HasShared(Common->HasShared),
          Curves(Common->Curves) {}
    ~JpkSource() override {
        if (InflaterReady) inflateEnd(&Inflater);
    }
    JpkSource(const JpkSource&) = delete;
    JpkSource& operator=(const JpkSource&) = delete;

    // Indexes the members and reads the general and shared headers; false with reason set when
    // the archive is no JPK file or holds no force-distance curves.
    bool Prepare(std::string& reason);

    long long CurveCount() const override { return static_cast<long long>(Curves.size()); }
    std::optional<std::uint64_t> NextPointCount() override;
    SourceStep Next(SourceCurve& out, std::string& reason) override;
    void PreferRawSignal() override { RawSignal = true; }
    bool Seek(std::size_t index) override {
        Position = std::min(index, Curves.size());
        return true;
    }
    std::unique_ptr<CurveSource> Clone(std::string&) const override {
        return std::make_unique<JpkSource>(Common);
    }
    std::size_t PointCountHint(std::size_t index) const override;

  private:
    bool ReadMember(zip_uint64_t entry, std::size_t expected, std::string& why);
    // A member as copied out of the archive under the lock: its directory entry and its bytes
    // (compressed when deflated), or why they could not be had.
    struct Fetched {
        zip_uint64_t Entry = 0;
        bool Listed = false; // the directory gave the entry and its size
        zip_stat_t St{};
        const char* Name = nullptr;
        bool Deflated = false;
        bool Copied = false; // the bytes were copied (a member too big for the archive is not)
        std::string Error;   // the library's complaint while reading, with the member's name
        std::vector<unsigned char> Bytes;
        std::size_t Got = 0;
        bool More = false;
    };
    // Under the lock: copies the member out.
    void Fetch(zip_uint64_t entry, Fetched& f);
    // Outside it: the checks of the declared size, then the bytes into Buffer.
    bool Finish(Fetched& f, std::size_t expected, std::string& why);
    // Copies every member of the curves first .. first + count - 1 out in one holding of the lock.
    void Prefetch(std::size_t first, std::size_t count);
    void WillRead(std::size_t first, std::size_t count) override {
        Prefetch(first, std::min<std::size_t>(count, 64));
    }
    bool SizeFitsArchive(const zip_stat_t& st, const std::function<std::string()>& member,
                         std::string& why) const;
    bool ReadProperties(zip_uint64_t entry, JpkProperties& props, std::string& why);
    // The curve's modality from its segments' styles; empty with why set when it is none known.
    std::string Modality(const std::vector<JpkScope>& scopes, std::string& why) const;
    bool ReadCurve(const CurveMembers& curve, SourceCurve& out, std::string& why);
    // The steps of ReadCurve.
    bool ReadScopes(CurveLayout& c, std::string& why);
    bool DecodeChannel(const CurveLayout& c, std::string_view column, const std::string& channel,
                       std::size_t s, const JpkChannelRecipe& recipe, std::vector<double>& into,
                       std::string& why);
    bool ResolveDeflection(const CurveLayout& c, std::vector<JpkChannelRecipe>& recipes,
                           std::string& why);
    bool ReadDeflection(const CurveLayout& c, SourceCurve& out, std::string& why);
    bool ReadHeight(const CurveLayout& c, std::string_view column,
                    const std::vector<std::string_view>& candidates, std::string_view slot,
                    std::vector<double>& into, std::string& why);
    std::string CurveLabel(std::size_t i) const;
    // ResolveJpkChannel, remembered for the curves whose headers only link to the shared
    // channel descriptions (a map's curves share a few recipes).
    JpkRecipeStatus Resolve(const JpkScope& scope, std::string_view channel, std::string_view slot,
                            JpkChannelRecipe& recipe, std::string& why);

    struct Resolved {
        JpkRecipeStatus Status;
        JpkChannelRecipe Recipe;
        std::string Why;
    };
    std::map<std::string, Resolved, std::less<>> Recipes;

    // Inflates Raw into Buffer (expected bytes) and checks them against the directory's
    // checksum; why without the member's name.
    bool Inflate(std::size_t expected, std::uint32_t crc, std::string& why);

    std::shared_ptr<JpkArchive> Common;
    zip_t*& Archive;
    std::string& Label;
    std::string& Key;
    std::uint64_t& ArchiveBytes;
    bool& Single;
    JpkProperties &General, &Shared;
    bool& HasShared;
    std::vector<CurveMembers>& Curves;
    bool RawSignal = false; // the deflection in its base slot (volts), not converted
    std::size_t Position = 0;
    std::vector<unsigned char> Buffer; // one member's bytes, reused
    std::vector<unsigned char> Raw;    // one member's compressed bytes, reused
    std::vector<Fetched> Fetches;      // the members of the curves fetched, copied out
    std::size_t FetchCount = 0;
    std::size_t FetchedFrom = 0, FetchedTo = 0; // those curves
    z_stream Inflater{};
    bool InflaterReady = false;
    std::vector<JpkProperties> SegmentHeaders;
    JpkProperties IndexHeader;
};

JpkRecipeStatus JpkSource::Resolve(const JpkScope& scope, std::string_view channel,
                                   std::string_view slot, JpkChannelRecipe& recipe,
                                   std::string& why) {
    const std::string ch = "channel." + std::string(channel) + ".";
    // Keys of the curve's own that a recipe reads: the recipe is its own.
    if (scope.OwnKeyUnder(ch + "data.encoder") || scope.OwnKeyUnder(ch + "encoder") ||
        scope.OwnKeyUnder(ch + "conversion-set"))
        return ResolveJpkChannel(scope, channel, slot, recipe, why);
    std::string key = std::string(slot) + '\n' + ch + '\n' + scope.LinksUnder(ch);
    if (auto it = Recipes.find(key); it != Recipes.end()) {
        recipe = it->second.Recipe;
        if (it->second.Status != JpkRecipeStatus::Ok) why = it->second.Why;
        return it->second.Status;
    }
    std::string w;
    const JpkRecipeStatus status = ResolveJpkChannel(scope, channel, slot, recipe, w);
    if (Recipes.size() >= 4096) Recipes.clear(); // a file of ever other links stays bounded
    Recipes.emplace(std::move(key), Resolved{status, recipe, w});
    if (status != JpkRecipeStatus::Ok) why = w;
    return status;
}

std::size_t JpkSource::PointCountHint(std::size_t index) const {
    return index < Curves.size() ? Curves[index].PointHint : 0;
}

void JpkSource::Fetch(zip_uint64_t entry, Fetched& f) {
    f.Entry = entry;
    f.Listed = f.Copied = f.Deflated = f.More = false;
    f.Error.clear();
    f.Got = 0;
    zip_stat_init(&f.St);
    if (zip_stat_index(Archive, entry, 0, &f.St) != 0 || !(f.St.valid & ZIP_STAT_SIZE)) {
        f.Error = "cannot read the archive's directory: " + ArchiveMessage(Archive);
        return;
    }
    f.Listed = true;
    f.Name = zip_get_name(Archive, entry, ZIP_FL_ENC_RAW);
    const zip_stat_t& st = f.St;
    f.Deflated = (st.valid & ZIP_STAT_COMP_METHOD) && (st.valid & ZIP_STAT_CRC) &&
                 (st.valid & ZIP_STAT_COMP_SIZE) && st.comp_method == ZIP_CM_DEFLATE &&
                 (!(st.valid & ZIP_STAT_ENCRYPTION_METHOD) || st.encryption_method == ZIP_EM_NONE);
    // A deflated member's compressed bytes are copied and inflated later, outside the lock; any
    // other member is read whole through the library. Never more than the archive holds.
    const zip_uint64_t wanted = f.Deflated ? st.comp_size : st.size;
    if (wanted > ArchiveBytes) return;
    f.Copied = true;
    const std::string member = f.Name ? f.Name : "?";
    f.Bytes.resize(static_cast<std::size_t>(wanted));
    zip_file_t* file = zip_fopen_index(Archive, entry, f.Deflated ? ZIP_FL_COMPRESSED : 0);
    if (!file) {
        f.Error = "cannot open " + member + ": " + ArchiveMessage(Archive);
        return;
    }
    while (f.Got < f.Bytes.size()) {
        zip_int64_t n = zip_fread(file, f.Bytes.data() + f.Got, f.Bytes.size() - f.Got);
        if (n < 0) {
            f.Error = "cannot read " + member + ": " + zip_file_strerror(file);
            zip_fclose(file);
            return;
        }
        if (n == 0) break;
        f.Got += static_cast<std::size_t>(n);
    }
    // Reading to the end makes the library check the member's checksum.
    unsigned char extra;
    zip_int64_t more = f.Got == f.Bytes.size() ? zip_fread(file, &extra, 1) : 0;
    if (more < 0) {
        f.Error = "cannot read " + member + ": " + zip_file_strerror(file);
        zip_fclose(file);
        return;
    }
    f.More = more != 0;
    if (zip_fclose(file) != 0 && !f.More && f.Got == f.Bytes.size())
        f.Error = "cannot read " + member + ": " + ArchiveMessage(Archive);
}

void JpkSource::Prefetch(std::size_t first, std::size_t count) {
    std::vector<zip_uint64_t> entries;
    const std::size_t end = std::min(Curves.size(), first + count);
    for (std::size_t i = first; i < end; ++i) {
        const CurveMembers& curve = Curves[i];
        if (!Single && curve.Header != NoEntry) entries.push_back(curve.Header);
        for (const auto& [number, segment] : curve.Segments) {
            if (segment.Header != NoEntry) entries.push_back(segment.Header);
            for (const auto& [name, entry] : segment.Channels) entries.push_back(entry);
        }
    }
    if (Fetches.size() < entries.size()) Fetches.resize(entries.size());
    std::lock_guard lock(Common->Lock);
    for (std::size_t k = 0; k < entries.size(); ++k) Fetch(entries[k], Fetches[k]);
    FetchCount = entries.size();
    FetchedFrom = first;
    FetchedTo = end;
}

bool JpkSource::ReadMember(zip_uint64_t entry, std::size_t expected, std::string& why) {
    for (std::size_t k = 0; k < FetchCount; ++k) {
        if (Fetches[k].Entry != entry) continue;
        // Its bytes are handed over once: another read of it fetches it again.
        Fetches[k].Entry = NoEntry;
        return Finish(Fetches[k], expected, why);
    }
    Fetched f;
    {
        std::lock_guard lock(Common->Lock);
        Fetch(entry, f);
    }
    return Finish(f, expected, why);
}

bool JpkSource::Finish(Fetched& f, std::size_t expected, std::string& why) {
    if (!f.Listed) {
        why = f.Error;
        return false;
    }
    const zip_stat_t& st = f.St;
    // The member's name, for a reason only (the library keeps the text while the archive is open).
    const auto member = [&] { return std::string(f.Name ? f.Name : "?"); };
    if (st.size != expected) {
        why = member() + " declares " + std::to_string(st.size) + " bytes where " +
              std::to_string(expected) + " are expected";
        return false;
    }
    if (!SizeFitsArchive(st, member, why)) return false;
    if (!f.Copied) {
        why = member() + " declares more bytes than the archive holds";
        return false;
    }
    MembersRead.fetch_add(1, std::memory_order_relaxed);
    if (!f.Error.empty()) {
        why = f.Error;
        return false;
    }
    if (!f.Deflated) {
        if (f.Got != expected || f.More) {
            why = member() + " holds " + (f.More ? std::string("more") : std::to_string(f.Got)) +
                  " bytes where " + std::to_string(expected) + " are declared";
            return false;
        }
        Buffer.swap(f.Bytes);
        return true;
    }
    if (f.Got != f.Bytes.size() || f.More) {
        why = "cannot read " + member() + ": the archive holds " +
              (f.More ? std::string("more") : std::to_string(f.Got)) + " compressed bytes where " +
              std::to_string(f.Bytes.size()) + " are declared";
        return false;
    }
    Raw.swap(f.Bytes);
    std::string w;
    const bool inflated = Inflate(expected, static_cast<std::uint32_t>(st.crc), w);
    Raw.swap(f.Bytes);
    if (!inflated) {
        why = w.rfind("holds ", 0) == 0 ? member() + " " + w : "cannot read " + member() + ": " + w;
        return false;
    }
    return true;
}

bool JpkSource::Inflate(std::size_t expected, std::uint32_t crc, std::string& why) {
    if (!InflaterReady) {
        Inflater = z_stream{};
        if (inflateInit2(&Inflater, -MAX_WBITS) != Z_OK) {
            why = "Zlib error: cannot start inflating";
            return false;
        }
        InflaterReady = true;
    } else {
        inflateReset(&Inflater);
    }
    Buffer.resize(expected);
    // The stream is fed and drained in pieces of at most 1 GiB (zlib counts in 32 bits).
    std::size_t in = 0, out = 0;
    int code = Z_OK;
    unsigned char spare;
    for (;;) {
        const std::size_t inPiece = std::min<std::size_t>(Raw.size() - in, std::size_t{1} << 30);
        const bool full = out == expected;
        const std::size_t outPiece = full ? 1 : std::min<std::size_t>(expected - out, 1u << 30);
        Inflater.next_in = Raw.data() + in;
        Inflater.avail_in = static_cast<uInt>(inPiece);
        // Once the declared bytes are out, one byte more tells whether the member holds more.
        Inflater.next_out = full ? &spare : Buffer.data() + out;
        Inflater.avail_out = static_cast<uInt>(outPiece);
        code = inflate(&Inflater, Z_NO_FLUSH);
        in += inPiece - Inflater.avail_in;
        const std::size_t produced = outPiece - Inflater.avail_out;
        if (full && produced > 0) {
            why = "holds more bytes where " + std::to_string(expected) + " are declared";
            return false;
        }
        out += produced;
        if (code == Z_STREAM_END) break;
        if (code != Z_OK && code != Z_BUF_ERROR) {
            why = std::string("Zlib error: ") + (Inflater.msg ? Inflater.msg : "data error");
            return false;
        }
        if (produced == 0 && (Inflater.avail_in == 0 || code == Z_BUF_ERROR) && in == Raw.size()) {
            why = "Zlib error: the compressed data ends early";
            return false;
        }
    }
    // The checksum of what came out first: corrupt data is told as such, whatever its length.
    const auto sum =
        static_cast<std::uint32_t>(crc32_z(crc32_z(0, nullptr, 0), Buffer.data(), out));
    if (sum != crc) {
        why = "CRC error";
        return false;
    }
    if (out != expected) {
        why = "holds " + std::to_string(out) + " bytes where " + std::to_string(expected) +
              " are declared";
        return false;
    }
    return true;
}

bool JpkSource::SizeFitsArchive(const zip_stat_t& st, const std::function<std::string()>& member,
                                std::string& why) const {
    if (!(st.valid & ZIP_STAT_COMP_SIZE) || !(st.valid & ZIP_STAT_COMP_METHOD)) return true;
    if (st.comp_size > ArchiveBytes) {
        why = member() + " declares " + std::to_string(st.comp_size) +
              " compressed bytes, more than the archive holds";
        return false;
    }
    // Deflate expands at most about 1032 to 1; a stored member is its own size.
    bool fits = st.comp_method == ZIP_CM_STORE ? st.size == st.comp_size
                                               : st.size / 1032 <= st.comp_size + 1;
    if (!fits) {
        why = member() + " declares " + std::to_string(st.size) + " bytes from " +
              std::to_string(st.comp_size) + " compressed ones, more than it can hold";
        return false;
    }
    return true;
}

bool JpkSource::ReadProperties(zip_uint64_t entry, JpkProperties& props, std::string& why) {
    zip_stat_t st;
    const char* name = nullptr;
    {
        std::lock_guard lock(Common->Lock);
        zip_stat_init(&st);
        if (zip_stat_index(Archive, entry, 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE)) {
            why = "cannot read the archive's directory: " + ArchiveMessage(Archive);
            return false;
        }
        name = zip_get_name(Archive, entry, ZIP_FL_ENC_RAW);
    }
    const auto member = [&] { return std::string(name ? name : "?"); };
    if (st.size > JpkMaxPropertiesBytes) {
        why = member() + " declares " + std::to_string(st.size) + " bytes, more than a " +
              "properties file may hold (" + std::to_string(JpkMaxPropertiesBytes) + ")";
        return false;
    }
    if (!ReadMember(entry, static_cast<std::size_t>(st.size), why)) return false;
    std::string error;
    if (!props.Parse(std::string_view(reinterpret_cast<const char*>(Buffer.data()), Buffer.size()),
                     error)) {
        why = member() + ": " + error;
        return false;
    }
    return true;
}

bool JpkSource::Prepare(std::string& reason) {
    std::unique_lock lock(Common->Lock);
    zip_int64_t entries = zip_get_num_entries(Archive, 0);
    if (entries < 0) {
        reason = Label + ": cannot read the archive: " + ArchiveMessage(Archive);
        return false;
    }
    zip_uint64_t general = NoEntry, shared = NoEntry;
    CurveMembers single;
    std::map<std::int64_t, CurveMembers> indexed;
    bool hasSegments = false, hasIndex = false;
    for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(entries); ++i) {
        const char* raw = zip_get_name(Archive, i, ZIP_FL_ENC_RAW);
        if (!raw) continue;
        std::string_view name(raw);
        std::vector<std::string_view> parts = Parts(name);
        if (parts.empty()) continue;
        if (name == "header.properties") {
            general = i;
        } else if (name == "shared-data/header.properties") {
            shared = i;
        } else if (parts[0] == "segments") {
            hasSegments = true;
            AddSegmentMember(single, parts, 1, i);
        } else if (parts[0] == "index" && parts.size() >= 2) {
            std::optional<std::int64_t> n = Ordinal(parts[1]);
            if (!n) continue;
            hasIndex = true;
            CurveMembers& curve = indexed[*n];
            curve.Enum = *n;
            if (parts.size() == 3 && parts[2] == "header.properties") curve.Header = i;
            if (parts.size() >= 3 && parts[2] == "segments") AddSegmentMember(curve, parts, 3, i);
        }
    }
    lock.unlock();
    if (general == NoEntry) {
        reason = Label + ": not a JPK archive (no header.properties)";
        return false;
    }
    std::string why;
    if (!ReadProperties(general, General, why)) {
        reason = Label + ": " + why;
        return false;
    }
    if (shared != NoEntry) {
        if (!ReadProperties(shared, Shared, why)) {
            reason = Label + ": " + why;
            return false;
        }
        HasShared = true;
    }
    if (hasSegments) {
        Single = true;
        single.Header = general;
        Curves.push_back(std::move(single));
    } else if (hasIndex) {
        Single = false;
        Curves.reserve(indexed.size());
        for (auto& [n, curve] : indexed) Curves.push_back(std::move(curve));
    } else {
        reason = Label + ": the archive holds no force segments (neither segments/ nor index/)";
        return false;
    }
    // Each curve's point count as its deflection channels' sizes suggest (four bytes a value,
    // as most files encode it), for the callers that budget memory.
    for (CurveMembers& curve : Curves) {
        for (const auto& [number, segment] : curve.Segments) {
            auto it = segment.Channels.find("vDeflection");
            if (it == segment.Channels.end()) continue;
            zip_stat_t st;
            zip_stat_init(&st);
            if (zip_stat_index(Archive, it->second, 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE))
                curve.PointHint += static_cast<std::size_t>(
                    std::min<zip_uint64_t>(st.size, JpkMaxCurvePoints * 8) / 4);
        }
    }
    // The file's modality is that of its first curve.
    const CurveMembers& first = Curves.front();
    if (first.Header != NoEntry && (Single || ReadProperties(first.Header, IndexHeader, why))) {
        std::vector<JpkProperties> headers;
        std::vector<JpkScope> scopes;
        bool ok = true;
        for (std::size_t s = 0; ok && first.Segments.count(s); ++s) {
            const SegmentMembers& seg = first.Segments.at(s);
            headers.emplace_back();
            ok = seg.Header != NoEntry && ReadProperties(seg.Header, headers.back(), why);
        }
        if (ok) {
            for (const JpkProperties& h : headers)
                scopes.emplace_back(&General, HasShared ? &Shared : nullptr,
                                    Single ? &General : &IndexHeader, &h);
            std::string modality = Modality(scopes, why);
            if (!modality.empty() && modality != "force-distance") {
                reason = Label + ": the file holds a " + modality +
                         " experiment, not force-distance curves; quorvex analyses "
                         "force-distance curves only";
                return false;
            }
        }
    }
    return true;
}

std::string JpkSource::Modality(const std::vector<JpkScope>& scopes, std::string& why) const {
    auto style = [&](std::size_t s) -> std::string {
        const std::string* t = scopes[s].Text("force-segment-header.settings.style");
        return t ? *t : std::string();
    };
    auto pause = [&](std::size_t s) -> std::string {
        const std::string* t =
            scopes[s].Text("force-segment-header.settings.segment-settings.type");
        return t ? *t : std::string();
    };
    switch (scopes.size()) {
    case 2:
        return "force-distance";
    case 3:
        if (style(1) == "pause" && pause(1) == "constant-force-pause") return "creep-compliance";
        break;
    case 4:
        if (style(2) == "pause" && pause(2) == "constant-height-pause") return "stress-relaxation";
        break;
    default:
        break;
    }
    why = std::to_string(scopes.size()) +
          " segments of no known experiment (a force-distance curve has an approach and a "
          "retract segment)";
    return {};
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
            zip_stat_t st;
            zip_stat_init(&st);
            if (zip_stat_index(Archive, entry, 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE))
                continue;
            least = std::min(least.value_or(st.size), static_cast<std::uint64_t>(st.size));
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
    if (i < FetchedFrom || i >= FetchedTo) Prefetch(i, 1);
    if (!ReadCurve(Curves[i], out, why)) {
        reason = CurveLabel(i) + ": " + why;
        Reset(out);
        return SourceStep::Refused;
    }
    return SourceStep::Curve;
}

// The segments' point counts and durations, and the curve's total of points.
bool ReadTiming(CurveLayout& c, std::string& why) {
    c.Points.assign(c.Count, 0);
    c.Durations.assign(c.Count, 0.0);
    c.Total = 0;
    for (std::size_t s = 0; s < c.Count; ++s) {
        const std::string* text = c.Scopes[s].Text("force-segment-header.num-points");
        std::optional<std::int64_t> n = Count(text ? ParseJpkNumber(*text) : std::nullopt,
                                              static_cast<double>(JpkMaxCurvePoints));
        if (!n) {
            why = "segment " + std::to_string(s) +
                  (text ? " has a point count out of range (\"" + *text + "\")"
                        : std::string(" has no point count (force-segment-header.num-points)"));
            return false;
        }
        c.Points[s] = *n;
        c.Total += static_cast<std::size_t>(*n);
        if (c.Total > JpkMaxCurvePoints) {
            why = "more than " + std::to_string(JpkMaxCurvePoints) + " points";
            return false;
        }
        bool malformed = false;
        std::optional<double> d = c.Scopes[s].Number("force-segment-header.duration", &malformed);
        if (!d || !std::isfinite(*d)) {
            why = "segment " + std::to_string(s) + " has " +
                  (d ? std::string("a duration that is not finite")
                     : std::string("no duration (force-segment-header.duration)"));
            return false;
        }
        c.Durations[s] = *d;
    }
    return true;
}

// The deflection's unit into the curve; false for a unit that is none of N, m, V.
bool TakeDeflectionUnit(const std::string& unit, SourceCurve& out, std::string& why) {
    if (unit == "N") {
        out.Unit = DeflectionUnit::Newton;
    } else if (unit == "m") {
        out.Unit = DeflectionUnit::Metre;
    } else if (unit == "V") {
        out.Unit = DeflectionUnit::Volt;
        out.SensitivityFirst = true; // volts to metres to newtons, as the conversion chain goes
    } else {
        why = "the deflection's unit \"" + unit + "\" is none of N, m, V";
        return false;
    }
    return true;
}

// Time from the segments' durations, segment numbers.
void FillTimeAndSegments(const CurveLayout& c, SourceCurve& out) {
    out.Time.reserve(c.Total);
    out.Segment.reserve(c.Total);
    double start = 0;
    for (std::size_t s = 0; s < c.Count; ++s) {
        std::size_t n = static_cast<std::size_t>(c.Points[s]);
        double stop = start + c.Durations[s];
        double step = (stop - start) / static_cast<double>(n ? n : 1);
        for (std::size_t k = 0; k < n; ++k)
            out.Time.push_back(static_cast<double>(k) * step + start);
        out.Segment.insert(out.Segment.end(), n,
                           static_cast<std::uint8_t>(std::min<std::size_t>(s, 255)));
        start += c.Durations[s];
    }
}

// The deflection's calibration from the first segment: the spring constant, the sensitivity,
// and the curve's place on the map's grid.
void AddCalibrationAndGrid(const JpkScope& first, CurveMetadata& meta) {
    auto calibration = [&](const char* slot) -> std::optional<double> {
        std::string c = std::string("channel.vDeflection.conversion-set.conversion.") + slot;
        const std::string* defined = first.Text(c + ".defined");
        if (defined && *defined == "false") return std::nullopt;
        std::optional<double> v = first.Number(c + ".scaling.multiplier");
        if (v && !std::isfinite(*v)) return std::nullopt;
        return v;
    };
    meta.SpringConstant = calibration("force");
    meta.Sensitivity = calibration("distance");
    auto finite = [](std::optional<double> v) { return v && std::isfinite(*v) ? v : std::nullopt; };
    meta.PositionX = finite(FirstNumberOf(first, KindKeys(".header.position.x")));
    meta.PositionY = finite(FirstNumberOf(first, KindKeys(".header.position.y")));
    meta.GridShapeX = Count(FirstNumberOf(first, KindKeys(".position-pattern.grid.ilength")), 1e9);
    meta.GridShapeY = Count(FirstNumberOf(first, KindKeys(".position-pattern.grid.jlength")), 1e9);
    meta.GridSizeX = finite(FirstNumberOf(first, KindKeys(".position-pattern.grid.ulength")));
    meta.GridSizeY = finite(FirstNumberOf(first, KindKeys(".position-pattern.grid.vlength")));
    std::optional<double> centreX =
        finite(FirstNumberOf(first, KindKeys(".position-pattern.grid.xcenter")));
    std::optional<double> centreY =
        finite(FirstNumberOf(first, KindKeys(".position-pattern.grid.ycenter")));
    if (meta.PositionX && meta.PositionY && meta.GridSizeX && meta.GridSizeY && centreX &&
        centreY && meta.GridShapeX && meta.GridShapeY) {
        meta.GridIndexX = GridCell(*meta.PositionX, *meta.GridSizeX, *centreX, *meta.GridShapeX);
        meta.GridIndexY = GridCell(*meta.PositionY, *meta.GridSizeY, *centreY, *meta.GridShapeY);
    }
}

// Rates and speeds of the approach (style extend) and retract segments, the rates first.
void AddRatesAndSpeeds(const CurveLayout& c,
                       std::vector<std::pair<std::string, MetaValue>>& other) {
    for (const char* kind : {"approach", "retract"}) {
        std::string style = std::string(kind) == "approach" ? "extend" : "retract";
        for (std::size_t s = 0; s < c.Count; ++s) {
            const std::string* st = c.Scopes[s].Text("force-segment-header.settings.style");
            if (!st || *st != style) continue;
            std::optional<double> d =
                c.Scopes[s].Number("force-segment-header.settings.segment-settings.duration");
            std::optional<double> z0 =
                c.Scopes[s].Number("force-segment-header.settings.segment-settings.z-start");
            std::optional<double> z1 =
                c.Scopes[s].Number("force-segment-header.settings.segment-settings.z-end");
            if (d) {
                other.emplace_back(std::string("rate ") + kind,
                                   static_cast<double>(c.Points[s]) / *d);
                if (z0 && z1)
                    other.emplace_back(std::string("speed ") + kind, std::fabs(*z0 - *z1) / *d);
            }
            break;
        }
    }
    // Reorder: the rates first, then the speeds.
    auto begin = other.begin() + 2;
    std::stable_partition(begin, other.end(),
                          [](const auto& kv) { return kv.first.rfind("rate ", 0) == 0; });
}

// The date and time of the first extend segment's time stamp ("DATE TIME ZONE").
void AddTimeStamp(const CurveLayout& c, std::vector<std::pair<std::string, MetaValue>>& other) {
    for (std::size_t s = 0; s < c.Count; ++s) {
        const std::string* st = c.Scopes[s].Text("force-segment-header.settings.style");
        if (!st || *st != "extend") continue;
        if (const std::string* stamp = c.Scopes[s].Text("force-segment-header.time-stamp")) {
            std::vector<std::string> words;
            std::size_t p = 0;
            while (p < stamp->size()) {
                while (p < stamp->size() && std::isspace(static_cast<unsigned char>((*stamp)[p])))
                    ++p;
                std::size_t q = p;
                while (q < stamp->size() && !std::isspace(static_cast<unsigned char>((*stamp)[q])))
                    ++q;
                if (q > p) words.emplace_back(stamp->substr(p, q - p));
                p = q;
            }
            if (words.size() == 3) {
                other.emplace_back(metakey::Date, words[0]);
                other.emplace_back(metakey::Time, NormalizeClockTime(words[1]).value_or(words[1]));
            }
        }
        break;
    }
}

// Metadata. Where segments differ, the earliest segment's value holds.
void AddMetadata(const CurveLayout& c, const std::string& modality, SourceCurve& out) {
    CurveMetadata& meta = out.Meta;
    meta.Modality = modality;
    const JpkScope& first = c.Scopes[0];
    AddCalibrationAndGrid(first, meta);

    auto& other = meta.Other;
    // The value of the earliest segment that has the key.
    auto FirstOfSegments = [&](std::string_view key) -> const std::string* {
        for (const JpkScope& scope : c.Scopes)
            if (const std::string* t = scope.Text(key)) return t;
        return nullptr;
    };
    other.emplace_back(metakey::PointCount, static_cast<std::int64_t>(c.Total));
    other.emplace_back(metakey::Enum, c.Curve.Enum);
    AddRatesAndSpeeds(c, other);
    // The segments' durations summed from the last to the first.
    double duration = c.Count ? c.Durations[c.Count - 1] : 0.0;
    for (std::size_t s = c.Count - 1; s-- > 0;) duration += c.Durations[s];
    other.emplace_back("duration", duration);
    // The setpoint is in volts; in newtons only with the file's calibration.
    if (const std::string* t =
            FirstOfSegments("force-segment-header.settings.segment-settings.setpoint")) {
        std::optional<double> sp = ParseJpkNumber(*t);
        if (sp && meta.SpringConstant && meta.Sensitivity)
            other.emplace_back("setpoint", *sp * *meta.SpringConstant * *meta.Sensitivity);
        else if (sp && std::isfinite(*sp))
            out.SetpointVolts = sp; // in newtons once the calibration is given
    }
    if (const std::string* t = FirstTextOf(first, KindKeys(".description.instrument")))
        other.emplace_back("instrument", *t);
    other.emplace_back("software", std::string("JPK"));
    if (const std::string* t = FirstTextOf(first, KindKeys(".description.source-software")))
        other.emplace_back("software version", *t);
    AddTimeStamp(c, other);
    other.emplace_back(metakey::ImagingMode, modality);
    if (const std::string* t = FirstOfSegments("force-segment-header.settings.feedback-mode.name"))
        other.emplace_back("feedback mode", *t);
    const std::string* session = FirstOfSegments("force-segment-header.approach-id");
    std::optional<double> positionIndex = FirstNumberOf(first, KindKeys(".header.position-index"));
    if (session && positionIndex)
        other.emplace_back("curve id", *session + ":" + FormatG(*positionIndex));
}

// The index header and the segments' headers, 0, 1, ... up to the first missing segment.
bool JpkSource::ReadScopes(CurveLayout& c, std::string& why) {
    const CurveMembers& curve = c.Curve;
    if (curve.Header == NoEntry) {
        why = "index/" + std::to_string(curve.Enum) + "/header.properties is missing";
        return false;
    }
    if (!Single && !ReadProperties(curve.Header, IndexHeader, why)) return false;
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
        if (!ReadProperties(seg.Header, SegmentHeaders[s], why)) return false;
        c.Scopes.emplace_back(&General, HasShared ? &Shared : nullptr,
                              Single ? &General : &IndexHeader, &SegmentHeaders[s]);
    }
    return true;
}

// A segment's channel through its recipe, appended to into.
bool JpkSource::DecodeChannel(const CurveLayout& c, std::string_view column,
                              const std::string& channel, std::size_t s,
                              const JpkChannelRecipe& recipe, std::vector<double>& into,
                              std::string& why) {
    const SegmentMembers& seg = c.Curve.Segments.at(s);
    auto it = seg.Channels.find(channel);
    std::size_t width = JpkEncodingWidth(recipe.Encoding);
    std::size_t n = static_cast<std::size_t>(c.Points[s]);
    if (!ReadMember(it->second, n * width, why)) {
        why = "segment " + std::to_string(s) + ", channel " + channel + ": " + why;
        return false;
    }
    std::size_t before = into.size();
    std::size_t bad = DecodeJpkChannel(recipe, Buffer.data(), n, into);
    if (bad != n) {
        why = "segment " + std::to_string(s) + ", channel " + channel + " (" + std::string(column) +
              "): value " + std::to_string(bad) + " is not finite (" + FormatG(into[before + bad]) +
              ")";
        return false;
    }
    return true;
}

// The deflection's recipe of each segment, the same slot in every segment: force where the file
// is calibrated, else distance, else the base (volts).
bool JpkSource::ResolveDeflection(const CurveLayout& c, std::vector<JpkChannelRecipe>& recipes,
                                  std::string& why) {
    for (std::size_t s = 0; s < c.Count; ++s) {
        if (!c.Curve.Segments.at(s).Channels.count("vDeflection")) {
            why = "segment " + std::to_string(s) + " has no vDeflection channel";
            return false;
        }
    }
    recipes.assign(c.Count, JpkChannelRecipe{});
    bool resolved = false;
    // The raw signal: straight to the base slot (the last attempt below).
    std::vector<std::string_view> slots =
        RawSignal ? std::vector<std::string_view>{} : DeflectionSlots;
    for (std::size_t attempt = 0; attempt <= slots.size() && !resolved; ++attempt) {
        bool all = true;
        for (std::size_t s = 0; s < c.Count && all; ++s) {
            std::string slot;
            if (attempt < slots.size()) {
                slot = std::string(slots[attempt]);
            } else {
                const std::string* base =
                    c.Scopes[s].Text("channel.vDeflection.conversion-set.conversions.base");
                slot = base ? *base : std::string("volts");
            }
            std::string w;
            JpkRecipeStatus status = Resolve(c.Scopes[s], "vDeflection", slot, recipes[s], w);
            if (status == JpkRecipeStatus::Malformed) {
                why = "segment " + std::to_string(s) + ": " + w;
                return false;
            }
            if (status == JpkRecipeStatus::Undefined) {
                all = false;
                why = "segment " + std::to_string(s) + ": " + w;
            }
        }
        resolved = all;
    }
    return resolved;
}

// The deflection in one unit for all segments.
bool JpkSource::ReadDeflection(const CurveLayout& c, SourceCurve& out, std::string& why) {
    std::vector<JpkChannelRecipe> recipes;
    if (!ResolveDeflection(c, recipes, why)) return false;
    const std::string& unit = recipes[0].Unit;
    for (std::size_t s = 1; s < c.Count; ++s) {
        if (recipes[s].Unit != unit) {
            why = "the segments' deflections are in different units (" + unit + ", " +
                  recipes[s].Unit + ")";
            return false;
        }
    }
    if (!TakeDeflectionUnit(unit, out, why)) return false;
    // Converted from the base slot (the detector's volts): the raw signal can be had instead.
    out.RawSignalAvailable = !recipes[0].Steps.empty();
    out.Deflection.reserve(c.Total);
    for (std::size_t s = 0; s < c.Count; ++s)
        if (!DecodeChannel(c, "deflection", "vDeflection", s, recipes[s], out.Deflection, why))
            return false;
    return true;
}

// A height in metres from the first of the candidate channels in the slot; left empty when a
// segment lacks the channel or the slot holds no metres.
bool JpkSource::ReadHeight(const CurveLayout& c, std::string_view column,
                           const std::vector<std::string_view>& candidates, std::string_view slot,
                           std::vector<double>& into, std::string& why) {
    std::vector<const std::string*> names(c.Count);
    for (std::size_t s = 0; s < c.Count; ++s) {
        names[s] = PickChannel(c.Curve.Segments.at(s), candidates);
        if (!names[s]) return true; // the column is absent
    }
    std::vector<JpkChannelRecipe> recipes(c.Count);
    for (std::size_t s = 0; s < c.Count; ++s) {
        std::string w;
        JpkRecipeStatus status = Resolve(c.Scopes[s], *names[s], slot, recipes[s], w);
        if (status == JpkRecipeStatus::Malformed) {
            why = "segment " + std::to_string(s) + ": " + w;
            return false;
        }
        if (status == JpkRecipeStatus::Undefined) return true; // no metres for this column
        if (recipes[s].Unit != "m") {
            why = "segment " + std::to_string(s) + ": the " + std::string(slot) + " slot of " +
                  *names[s] + " is in \"" + recipes[s].Unit + "\", not metres";
            return false;
        }
    }
    into.reserve(c.Total);
    for (std::size_t s = 0; s < c.Count; ++s)
        if (!DecodeChannel(c, column, *names[s], s, recipes[s], into, why)) return false;
    return true;
}

bool JpkSource::ReadCurve(const CurveMembers& curve, SourceCurve& out, std::string& why) {
    CurveLayout c(curve);
    if (!ReadScopes(c, why)) return false;
    std::string modality = Modality(c.Scopes, why);
    if (modality.empty()) return false;
    if (modality != "force-distance") {
        why = "a " + modality + " experiment, not a force-distance curve";
        return false;
    }
    if (!ReadTiming(c, why)) return false;
    if (!ReadDeflection(c, out, why)) return false;
    // The heights, in metres: the measured one in its nominal slot, the piezo's calibrated.
    if (!ReadHeight(c, "height (measured)", MeasuredHeightChannels, "nominal", out.HeightMeasured,
                    why))
        return false;
    if (!ReadHeight(c, "height (piezo)", PiezoHeightChannels, "calibrated", out.HeightPiezo, why))
        return false;
    if (out.HeightMeasured.empty() && out.HeightPiezo.empty() && c.Total > 0) {
        why = "no height channel in metres (measured or piezo)";
        return false;
    }
    FillTimeAndSegments(c, out);
    AddMetadata(c, modality, out);
    return true;
}

std::unique_ptr<CurveSource> OpenArchive(zip_t* archive, std::shared_ptr<JpkArchive> common,
                                         std::string& reason) {
    common->Archive = archive;
    auto source = std::make_unique<JpkSource>(std::move(common));
    if (!source->Prepare(reason)) return nullptr;
    return source;
}

std::unique_ptr<CurveSource> OpenPath(const std::string& path, const char* key,
                                      std::string& reason) {
    // Through a descriptor, so the library reads the file it was given without looking the path
    // up again.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        reason = path + ": " + std::strerror(errno);
        return nullptr;
    }
    struct stat info;
    if (::fstat(fd, &info) != 0) {
        reason = path + ": " + std::strerror(errno);
        ::close(fd);
        return nullptr;
    }
    auto common = std::make_shared<JpkArchive>();
    common->Label = path;
    common->Key = key;
    common->ArchiveBytes = static_cast<std::uint64_t>(info.st_size);
    // Mapped, the members are read straight from memory and every worker's handle shares the
    // one mapping; a file that cannot be mapped is read through the descriptor.
    std::string unmapped;
    common->Map = MappedFile::Map(fd, unmapped);
    if (common->Map) {
        ::close(fd);
        zip_t* archive = OpenBuffer(common->Map->Bytes(), reason);
        if (!archive) {
            reason = path + ": " + reason;
            return nullptr;
        }
        return OpenArchive(archive, std::move(common), reason);
    }
    int code = 0;
    zip_t* archive = zip_fdopen(fd, ZIP_RDONLY, &code);
    if (!archive) {
        ::close(fd);
        zip_error_t error;
        zip_error_init_with_code(&error, code);
        reason = path + ": not a readable zip archive (" + ZipMessage(&error) + ")";
        zip_error_fini(&error);
        return nullptr;
    }
    return OpenArchive(archive, std::move(common), reason);
}

constexpr std::array<std::string_view, 1> ForcePatterns = {"*.jpk-force"};
constexpr std::array<std::string_view, 1> ForceMapPatterns = {"*.jpk-force-map"};
constexpr std::array<std::string_view, 2> QiPatterns = {"*.jpk-qi-data", "*.jpk-qi-series"};

// The content fits when the file is a zip archive whose first member is one a JPK archive
// starts with.
bool LooksLikeJpk(std::string_view head) {
    if (head.size() < 30 || head.substr(0, 4) != std::string_view("PK\x03\x04", 4)) return false;
    std::size_t nameLength = static_cast<unsigned char>(head[26]) |
                             (static_cast<std::size_t>(static_cast<unsigned char>(head[27])) << 8);
    std::string_view name = head.substr(30, std::min(nameLength, head.size() - 30));
    for (std::string_view start : {"header.properties", "segments/", "index/", "shared-data/"})
        if (name.substr(0, start.size()) == start) return true;
    return false;
}

int DetectWith(std::string_view head, const std::string& path,
               std::span<const std::string_view> patterns) {
    return (LooksLikeJpk(head) ? 2 : 0) + (NameMatches(path, patterns) ? 1 : 0);
}

} // namespace

std::unique_ptr<CurveSource> OpenJpkBytes(std::string_view bytes, const std::string& label,
                                          std::string& reason) {
    zip_t* archive = OpenBuffer(bytes, reason);
    if (!archive) {
        reason = label + ": " + reason;
        return nullptr;
    }
    auto common = std::make_shared<JpkArchive>();
    common->Label = label;
    common->Key = "jpk-force";
    common->ArchiveBytes = bytes.size();
    return OpenArchive(archive, std::move(common), reason);
}

std::size_t JpkMembersRead() {
    return MembersRead.load(std::memory_order_relaxed);
}

FormatEntry JpkForceFormat() {
    return {"jpk-force",
            "JPK force curve",
            {ForcePatterns.begin(), ForcePatterns.end()},
            [](std::string_view head, const std::string& path) {
                return DetectWith(head, path, ForcePatterns);
            },
            [](const std::string& path, std::string& reason) {
                return OpenPath(path, "jpk-force", reason);
            }};
}

FormatEntry JpkForceMapFormat() {
    return {"jpk-force-map",
            "JPK force map",
            {ForceMapPatterns.begin(), ForceMapPatterns.end()},
            [](std::string_view head, const std::string& path) {
                return DetectWith(head, path, ForceMapPatterns);
            },
            [](const std::string& path, std::string& reason) {
                return OpenPath(path, "jpk-force-map", reason);
            }};
}

FormatEntry JpkQiFormat() {
    return {"jpk-qi",
            "JPK QI data",
            {QiPatterns.begin(), QiPatterns.end()},
            [](std::string_view head, const std::string& path) {
                return DetectWith(head, path, QiPatterns);
            },
            [](const std::string& path, std::string& reason) {
                return OpenPath(path, "jpk-qi", reason);
            }};
}

} // namespace quorvex
