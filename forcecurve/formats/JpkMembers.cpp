#include "formats/JpkMembers.h"

#include "formats/JpkFormat.h"

#include <algorithm>
#include <atomic>

namespace quorvex::jpk {

namespace {

std::atomic<std::size_t> MembersRead{0};

} // namespace

JpkMemberReader::~JpkMemberReader() {
    if (InflaterReady) inflateEnd(&Inflater);
}

void JpkMemberReader::Fetch(zip_uint64_t entry, Fetched& f) {
    f.Entry = entry;
    f.Listed = f.Copied = f.Deflated = f.More = false;
    f.Error.clear();
    f.Got = 0;
    zip_stat_init(&f.St);
    if (zip_stat_index(Common->Archive, entry, 0, &f.St) != 0 || !(f.St.valid & ZIP_STAT_SIZE)) {
        f.Error = "cannot read the archive's directory: " + ArchiveMessage(Common->Archive);
        return;
    }
    f.Listed = true;
    f.Name = zip_get_name(Common->Archive, entry, ZIP_FL_ENC_RAW);
    const zip_stat_t& st = f.St;
    f.Deflated = (st.valid & ZIP_STAT_COMP_METHOD) && (st.valid & ZIP_STAT_CRC) &&
                 (st.valid & ZIP_STAT_COMP_SIZE) && st.comp_method == ZIP_CM_DEFLATE &&
                 (!(st.valid & ZIP_STAT_ENCRYPTION_METHOD) || st.encryption_method == ZIP_EM_NONE);
    // A deflated member's compressed bytes are copied and inflated later, outside the lock; any
    // other member is read whole through the library. Never more than the archive holds.
    const zip_uint64_t wanted = f.Deflated ? st.comp_size : st.size;
    if (wanted > Common->ArchiveBytes) return;
    f.Copied = true;
    const std::string member = f.Name ? f.Name : "?";
    f.Bytes.resize(static_cast<std::size_t>(wanted));
    zip_file_t* file = zip_fopen_index(Common->Archive, entry, f.Deflated ? ZIP_FL_COMPRESSED : 0);
    if (!file) {
        f.Error = "cannot open " + member + ": " + ArchiveMessage(Common->Archive);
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
        f.Error = "cannot read " + member + ": " + ArchiveMessage(Common->Archive);
}

void JpkMemberReader::Prefetch(std::size_t first, std::size_t count) {
    std::vector<zip_uint64_t> entries;
    const std::size_t end = std::min(Common->Curves.size(), first + count);
    for (std::size_t i = first; i < end; ++i) {
        const CurveMembers& curve = Common->Curves[i];
        if (!Common->Single && curve.Header != NoEntry) entries.push_back(curve.Header);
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

bool JpkMemberReader::ReadMember(zip_uint64_t entry, std::size_t expected, std::string& why) {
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

bool JpkMemberReader::Finish(Fetched& f, std::size_t expected, std::string& why) {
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

bool JpkMemberReader::Inflate(std::size_t expected, std::uint32_t crc, std::string& why) {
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

bool JpkMemberReader::SizeFitsArchive(const zip_stat_t& st,
                                      const std::function<std::string()>& member,
                                      std::string& why) const {
    if (!(st.valid & ZIP_STAT_COMP_SIZE) || !(st.valid & ZIP_STAT_COMP_METHOD)) return true;
    if (st.comp_size > Common->ArchiveBytes) {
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

bool JpkMemberReader::ReadProperties(zip_uint64_t entry, JpkProperties& props, std::string& why) {
    zip_stat_t st;
    const char* name = nullptr;
    {
        std::lock_guard lock(Common->Lock);
        zip_stat_init(&st);
        if (zip_stat_index(Common->Archive, entry, 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE)) {
            why = "cannot read the archive's directory: " + ArchiveMessage(Common->Archive);
            return false;
        }
        name = zip_get_name(Common->Archive, entry, ZIP_FL_ENC_RAW);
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

} // namespace quorvex::jpk

namespace quorvex {

std::size_t JpkMembersRead() {
    return jpk::MembersRead.load(std::memory_order_relaxed);
}

} // namespace quorvex
