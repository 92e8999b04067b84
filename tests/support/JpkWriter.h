// A writer of small JPK archives for tests and benchmarks (not part of the program): a single
// curve in the older style (every channel described in its segment header) or a map / QI file of
// many curves in the newer style (channels described once in shared-data and linked by
// "lcd-info.*"). Every properties file is an ordered key list a test may edit before the archive
// is written, so one fixture shows one fault.
#pragma once

#include <zip.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace quorvex::testjpk {

struct Props {
    std::vector<std::pair<std::string, std::string>> Items;
    std::string Raw; // text appended as it is (for malformed lines)

    void Set(const std::string& key, const std::string& value) {
        for (auto& [k, v] : Items)
            if (k == key) {
                v = value;
                return;
            }
        Items.emplace_back(key, value);
    }
    void Erase(const std::string& key) {
        std::erase_if(Items, [&](const auto& kv) { return kv.first == key; });
    }
    std::string Text() const {
        std::string out = "#written by the quorvex test writer\n";
        for (const auto& [k, v] : Items) {
            out += k;
            out += '=';
            for (char c : v) {
                if (c == ':' || c == '=' || c == '\\') out += '\\';
                out += c;
            }
            out += '\n';
        }
        return out + Raw;
    }
};

// One member of the archive: properties or raw bytes.
struct Member {
    std::string Name;
    bool IsProps = false;
    Props P;
    std::string Bytes;
};

struct Archive {
    std::vector<Member> Members;

    Member* Find(const std::string& name) {
        for (Member& m : Members)
            if (m.Name == name) return &m;
        return nullptr;
    }
    Props& P(const std::string& name) { return Find(name)->P; }
    std::string& Bytes(const std::string& name) { return Find(name)->Bytes; }
    void Remove(const std::string& name) {
        std::erase_if(Members, [&](const Member& m) { return m.Name == name; });
    }
};

// What the generated curves look like.
struct CurveRecipe {
    std::size_t ApproachPoints = 40, RetractPoints = 40;
    double SegmentDuration = 0.5; // s
    double ZRange = 2e-6;         // m
    double SpringConstant = 0.05; // N/m
    double Sensitivity = 5e-8;    // m/V
    std::string Encoder = "signedinteger";
    // The spread of the noise added to every raw value (0: the few counts of the fixtures), so a
    // benchmark's archive compresses as recorded data does.
    double Noise = 0;
};

inline std::string Num(double v) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.17g", v);
    return buf;
}

// Big-endian bytes of raw values in the encoder's width.
inline std::string RawBytes(const std::vector<std::int64_t>& raw, std::size_t width) {
    std::string out;
    out.reserve(raw.size() * width);
    for (std::int64_t v : raw) {
        std::uint64_t u = static_cast<std::uint64_t>(v);
        for (std::size_t b = width; b-- > 0;)
            out.push_back(static_cast<char>((u >> (8 * b)) & 0xFF));
    }
    return out;
}

inline std::size_t WidthOf(const std::string& encoder) {
    if (encoder == "signedshort" || encoder == "unsignedshort") return 2;
    if (encoder == "signedlong" || encoder == "double") return 8;
    return 4;
}

// The channels of one segment as raw integers: piezo height, deflection, measured height.
struct SegmentRaw {
    std::vector<std::int64_t> Height, Deflection, Measured;
};

inline SegmentRaw MakeSegment(bool approach, std::size_t n, int seed, double noise = 0,
                              std::uint64_t stream = 0) {
    SegmentRaw r;
    // A fixed sequence of roughly normal numbers (the sum of four uniform ones).
    std::uint64_t state = 0x9E3779B97F4A7C15ull ^ (stream * 2654435761u);
    auto jitter = [&]() -> std::int64_t {
        if (noise == 0) return 0;
        double sum = 0;
        for (int k = 0; k < 4; ++k) {
            state = state * 6364136223846793005ull + 1442695040888963407ull;
            sum += static_cast<double>(state >> 11) / 9007199254740992.0 - 0.5;
        }
        return static_cast<std::int64_t>(std::lround(sum * noise * 1.7320508));
    };
    for (std::size_t i = 0; i < n; ++i) {
        double f = n > 1 ? static_cast<double>(i) / static_cast<double>(n - 1) : 0.0;
        double along = approach ? f : 1.0 - f; // 0 far, 1 at the turn
        double contact = along > 0.6 ? (along - 0.6) * 2.5 : 0.0;
        r.Height.push_back(static_cast<std::int64_t>(std::lround(along * 1.0e6)) + seed + jitter());
        r.Deflection.push_back(static_cast<std::int64_t>(std::lround(contact * 2.0e5)) +
                               ((static_cast<int>(i) * 7 + seed) % 13) - 6 + jitter());
        r.Measured.push_back(static_cast<std::int64_t>(std::lround(along * 0.98e6)) - seed +
                             jitter());
    }
    return r;
}

// The channel description (encoder and conversions) under a prefix: "channel.height.data." style
// for a segment header (inline = true) or "lcd-info.N." style for shared-data.
inline void DescribeChannel(Props& p, const std::string& name, const std::string& prefix,
                            bool inline_, const CurveRecipe& recipe) {
    const std::string enc = prefix + (inline_ ? "data.encoder." : "encoder.");
    if (inline_) {
        p.Set(prefix + "data.file.format", "raw");
    } else {
        p.Set(prefix + "channel.name", name);
    }
    p.Set(enc + "type", recipe.Encoder);
    p.Set(enc + "scaling.type", "linear");
    p.Set(enc + "scaling.style", "offsetmultiplier");
    const std::string cs = prefix + "conversion-set.";
    auto conversion = [&](const std::string& slot, const std::string& from, double mult, double off,
                          const std::string& unit) {
        const std::string c = cs + "conversion." + slot + ".";
        p.Set(c + "name", slot);
        p.Set(c + "defined", "true");
        p.Set(c + "type", "simple");
        p.Set(c + "base-calibration-slot", from);
        p.Set(c + "calibration-slot", slot);
        p.Set(c + "scaling.type", "linear");
        p.Set(c + "scaling.style", "offsetmultiplier");
        p.Set(c + "scaling.offset", Num(off));
        p.Set(c + "scaling.multiplier", Num(mult));
        p.Set(c + "scaling.unit.type", "metric-unit");
        p.Set(c + "scaling.unit.unit", unit);
    };
    if (name == "vDeflection") {
        p.Set(enc + "scaling.offset", Num(-1.25e-4));
        p.Set(enc + "scaling.multiplier", Num(5.5e-6));
        p.Set(enc + "scaling.unit.unit", "V");
        p.Set(cs + "conversions.list", "distance force");
        p.Set(cs + "conversions.default", "force");
        p.Set(cs + "conversions.base", "volts");
        conversion("distance", "volts", recipe.Sensitivity, 0.0, "m");
        conversion("force", "distance", recipe.SpringConstant, 0.0, "N");
    } else if (name == "height") {
        p.Set(enc + "scaling.offset", Num(19.08));
        p.Set(enc + "scaling.multiplier", Num(8.9e-6));
        p.Set(enc + "scaling.unit.unit", "V");
        p.Set(cs + "conversions.list", "nominal calibrated");
        p.Set(cs + "conversions.default", "calibrated");
        p.Set(cs + "conversions.base", "volts");
        conversion("nominal", "volts", -1.3e-7, 5.0e-6, "m");
        conversion("calibrated", "nominal", 0.78, 0.0, "m");
    } else {
        p.Set(enc + "scaling.offset", Num(1.0e-6));
        p.Set(enc + "scaling.multiplier", Num(recipe.ZRange * 1e-6));
        p.Set(enc + "scaling.unit.unit", "m");
        p.Set(cs + "conversions.list", "nominal");
        p.Set(cs + "conversions.default", "nominal");
        p.Set(cs + "conversions.base", "absolute");
        conversion("nominal", "absolute", 1.0, 1.0e-4, "m");
    }
}

inline const char* const ChannelNames[] = {"height", "vDeflection", "measuredHeight"};

inline void SegmentSettings(Props& p, const std::string& prefix, bool approach,
                            const CurveRecipe& recipe, std::size_t n) {
    p.Set(prefix + "approach-id", "2024.01.02-10.00.00-00001");
    p.Set(prefix + "settings.style", approach ? "extend" : "retract");
    p.Set(prefix + "settings.feedback-mode.name", "contact");
    p.Set(prefix + "settings.segment-settings.type",
          approach ? "z-extend-force" : "z-retract-height");
    p.Set(prefix + "settings.segment-settings.style", approach ? "extend" : "retract");
    p.Set(prefix + "settings.segment-settings.duration", Num(recipe.SegmentDuration));
    p.Set(prefix + "settings.segment-settings.num-points", std::to_string(n));
    p.Set(prefix + "settings.segment-settings.z-start", Num(recipe.ZRange));
    p.Set(prefix + "settings.segment-settings.z-end", "0.0");
    p.Set(prefix + "settings.segment-settings.setpoint", approach ? "0.5" : "NaN");
}

inline void AddChannels(Archive& a, const std::string& segDir, const SegmentRaw& raw,
                        const CurveRecipe& recipe) {
    std::size_t w = WidthOf(recipe.Encoder);
    a.Members.push_back({segDir + "channels/height.dat", false, {}, RawBytes(raw.Height, w)});
    a.Members.push_back(
        {segDir + "channels/vDeflection.dat", false, {}, RawBytes(raw.Deflection, w)});
    a.Members.push_back(
        {segDir + "channels/measuredHeight.dat", false, {}, RawBytes(raw.Measured, w)});
}

// A single curve (.jpk-force) in the older style.
inline Archive MakeSingle(const CurveRecipe& recipe = {}) {
    Archive a;
    Member header{"header.properties", true, {}, {}};
    Props& h = header.P;
    h.Set("jpk-data-file", "spm-forcefile");
    h.Set("type", "force-scan-series");
    h.Set("force-scan-series.force-segments.count", "2");
    h.Set("force-scan-series.header.position.x", "1.5E-5");
    h.Set("force-scan-series.header.position.y", "-2.5E-5");
    h.Set("force-scan-series.header.position-index", "0");
    h.Set("force-scan-series.description.instrument", "TEST-INSTRUMENT");
    h.Set("force-scan-series.description.source-software", "9.9.9");
    a.Members.push_back(std::move(header));
    for (int s = 0; s < 2; ++s) {
        bool approach = s == 0;
        std::size_t n = approach ? recipe.ApproachPoints : recipe.RetractPoints;
        std::string dir = "segments/" + std::to_string(s) + "/";
        Member seg{dir + "segment-header.properties", true, {}, {}};
        Props& p = seg.P;
        p.Set("force-segment-header.num-points", std::to_string(n));
        p.Set("force-segment-header.duration", Num(recipe.SegmentDuration));
        p.Set("force-segment-header.time-stamp",
              "2024-01-02 10:00:0" + std::to_string(s) + ".250 +0100");
        SegmentSettings(p, "force-segment-header.", approach, recipe, n);
        p.Set("channels.list", "height vDeflection measuredHeight");
        for (const char* name : ChannelNames) {
            std::string prefix = std::string("channel.") + name + ".";
            p.Set(prefix + "data.file.name", std::string("channels/") + name + ".dat");
            DescribeChannel(p, name, prefix, true, recipe);
        }
        a.Members.push_back(std::move(seg));
        AddChannels(a, dir, MakeSegment(approach, n, s), recipe);
    }
    return a;
}

// A map of nx x ny positions (.jpk-force-map, or QI data with kind
// "quantitative-imaging-map"); curves lists the position indices present (all when empty).
inline Archive MakeMap(std::size_t nx, std::size_t ny, const CurveRecipe& recipe = {},
                       std::vector<std::size_t> curves = {},
                       const std::string& kind = "force-scan-map") {
    const std::string series =
        kind == "force-scan-map" ? "force-scan-series" : "quantitative-imaging-series";
    const double size = 1e-5, cx = 2e-6, cy = -3e-6;
    if (curves.empty())
        for (std::size_t i = 0; i < nx * ny; ++i) curves.push_back(i);
    Archive a;
    Member header{"header.properties", true, {}, {}};
    Props& h = header.P;
    h.Set("type", kind);
    h.Set(kind + ".description.instrument", "TEST-MAP-INSTRUMENT");
    h.Set(kind + ".description.source-software", "9.9.9");
    h.Set(kind + ".position-pattern.grid.xcenter", Num(cx));
    h.Set(kind + ".position-pattern.grid.ycenter", Num(cy));
    h.Set(kind + ".position-pattern.grid.ulength", Num(size));
    h.Set(kind + ".position-pattern.grid.vlength", Num(size));
    h.Set(kind + ".position-pattern.grid.ilength", std::to_string(nx));
    h.Set(kind + ".position-pattern.grid.jlength", std::to_string(ny));
    a.Members.push_back(std::move(header));
    Member shared{"shared-data/header.properties", true, {}, {}};
    Props& sh = shared.P;
    sh.Set("lcd-infos.count", "3");
    for (int c = 0; c < 3; ++c)
        DescribeChannel(sh, ChannelNames[c], "lcd-info." + std::to_string(c) + ".", false, recipe);
    for (int s = 0; s < 2; ++s)
        SegmentSettings(sh, "force-segment-header-info." + std::to_string(s) + ".", s == 0, recipe,
                        s == 0 ? recipe.ApproachPoints : recipe.RetractPoints);
    a.Members.push_back(std::move(shared));
    for (std::size_t index : curves) {
        // Back and forth: odd rows run from right to left.
        std::size_t row = index / nx, col = index % nx;
        if (row % 2 == 1) col = nx - 1 - col;
        double px =
            cx - size / 2 + (static_cast<double>(col) + 0.5) * size / static_cast<double>(nx);
        double py =
            cy - size / 2 + (static_cast<double>(row) + 0.5) * size / static_cast<double>(ny);
        std::string dir = "index/" + std::to_string(index) + "/";
        Member ih{dir + "header.properties", true, {}, {}};
        ih.P.Set("type", series);
        ih.P.Set(series + ".header.position.x", Num(px));
        ih.P.Set(series + ".header.position.y", Num(py));
        ih.P.Set(series + ".header.position-index", std::to_string(index));
        a.Members.push_back(std::move(ih));
        for (int s = 0; s < 2; ++s) {
            bool approach = s == 0;
            std::size_t n = approach ? recipe.ApproachPoints : recipe.RetractPoints;
            std::string segDir = dir + "segments/" + std::to_string(s) + "/";
            Member seg{segDir + "segment-header.properties", true, {}, {}};
            Props& p = seg.P;
            p.Set("force-segment-header.force-segment-header-info.*", std::to_string(s));
            p.Set("force-segment-header.num-points", std::to_string(n));
            p.Set("force-segment-header.duration", Num(recipe.SegmentDuration));
            p.Set("force-segment-header.time-stamp", "2024-01-02 10:00:00.5 +0100");
            p.Set("channels.list", "height vDeflection measuredHeight");
            for (int c = 0; c < 3; ++c) {
                std::string prefix = std::string("channel.") + ChannelNames[c] + ".";
                p.Set(prefix + "lcd-info.*", std::to_string(c));
                p.Set(prefix + "data.file.name",
                      std::string("channels/") + ChannelNames[c] + ".dat");
                p.Set(prefix + "data.num-points", std::to_string(n));
            }
            a.Members.push_back(std::move(seg));
            AddChannels(a, segDir,
                        MakeSegment(approach, n, static_cast<int>(index % 97), recipe.Noise,
                                    index * 2 + static_cast<std::size_t>(s)),
                        recipe);
        }
    }
    return a;
}

// Writes the archive (directories implied by the names are added before their first member).
// compress: deflate every member, else store them (so tests can edit their bytes in place).
inline bool WriteZip(const Archive& a, const std::string& path, bool compress, std::string& error) {
    int code = 0;
    zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (!z) {
        error = "cannot create " + path;
        return false;
    }
    std::vector<std::string> texts;
    texts.reserve(a.Members.size());
    std::vector<std::string> dirs;
    auto fail = [&](const std::string& what) {
        error = what + ": " + zip_strerror(z);
        zip_discard(z);
        return false;
    };
    for (const Member& m : a.Members) {
        for (std::size_t slash = m.Name.find('/'); slash != std::string::npos;
             slash = m.Name.find('/', slash + 1)) {
            std::string dir = m.Name.substr(0, slash + 1);
            if (!dirs.empty() && std::find(dirs.end() - std::min<std::size_t>(dirs.size(), 8),
                                           dirs.end(), dir) != dirs.end())
                continue;
            if (zip_name_locate(z, dir.c_str(), 0) >= 0) continue;
            if (zip_dir_add(z, dir.c_str(), ZIP_FL_ENC_UTF_8) < 0) return fail(dir);
            dirs.push_back(dir);
        }
        const std::string& data = m.IsProps ? texts.emplace_back(m.P.Text()) : m.Bytes;
        zip_source_t* src = zip_source_buffer(z, data.data(), data.size(), 0);
        if (!src) return fail(m.Name);
        zip_int64_t idx = zip_file_add(z, m.Name.c_str(), src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
        if (idx < 0) {
            zip_source_free(src);
            return fail(m.Name);
        }
        zip_set_file_compression(z, static_cast<zip_uint64_t>(idx),
                                 compress ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 0);
    }
    if (zip_close(z) != 0) return fail("closing " + path);
    return true;
}

} // namespace quorvex::testjpk
