// Reads the HDF5 curve files through the HDF5 C library. The library as Debian builds it is not
// thread-safe, so every call into it holds one lock; its error printing is turned off and each
// failure becomes a reason.
#include "formats/Hdf5.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <hdf5.h>
#include <mutex>

namespace quorvex {

namespace {

constexpr std::string_view Key = "hdf5";

std::mutex& LibraryLock() {
    static std::mutex lock;
    return lock;
}

// Closes an HDF5 identifier with the given function when it goes out of scope.
class Id {
  public:
    Id(hid_t id, herr_t (*close)(hid_t)) : Value(id), Close(close) {}
    ~Id() {
        if (Value >= 0) Close(Value);
    }
    Id(const Id&) = delete;
    Id& operator=(const Id&) = delete;
    hid_t get() const { return Value; }
    bool ok() const { return Value >= 0; }

  private:
    hid_t Value;
    herr_t (*Close)(hid_t);
};

void Quiet() {
    H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
}

bool IsDigits(std::string_view s) {
    return !s.empty() && s.size() <= 18 &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool HasAttribute(hid_t object, const char* name) {
    return H5Aexists(object, name) > 0;
}

// A scalar attribute as a metadata value: text, integer or real; nullopt for anything else.
std::optional<MetaValue> ReadAttribute(hid_t attribute) {
    Id space(H5Aget_space(attribute), H5Sclose);
    Id type(H5Aget_type(attribute), H5Tclose);
    if (!space.ok() || !type.ok() || H5Sget_simple_extent_npoints(space.get()) != 1)
        return std::nullopt;
    switch (H5Tget_class(type.get())) {
    case H5T_FLOAT: {
        double v = 0;
        if (H5Aread(attribute, H5T_NATIVE_DOUBLE, &v) < 0) return std::nullopt;
        return MetaValue(v);
    }
    case H5T_INTEGER: {
        long long v = 0;
        if (H5Aread(attribute, H5T_NATIVE_LLONG, &v) < 0) return std::nullopt;
        return MetaValue(static_cast<std::int64_t>(v));
    }
    case H5T_ENUM: { // h5py stores a bool as an enum of a small integer
        const std::size_t size = H5Tget_size(type.get());
        if (size == 0 || size > 8) return std::nullopt;
        Id native(H5Tget_native_type(type.get(), H5T_DIR_ASCEND), H5Tclose);
        unsigned char buffer[8] = {};
        if (!native.ok() || H5Aread(attribute, native.get(), buffer) < 0) return std::nullopt;
        std::int64_t v = 0;
        std::memcpy(&v, buffer, size);
        return MetaValue(v);
    }
    case H5T_STRING: {
        if (H5Tis_variable_str(type.get()) > 0) {
            Id memory(H5Tcopy(H5T_C_S1), H5Tclose);
            H5Tset_size(memory.get(), H5T_VARIABLE);
            H5Tset_cset(memory.get(), H5Tget_cset(type.get()));
            char* text = nullptr;
            if (H5Aread(attribute, memory.get(), &text) < 0 || !text) return std::nullopt;
            std::string value(text);
            H5free_memory(text);
            return MetaValue(value);
        }
        const std::size_t size = H5Tget_size(type.get());
        if (size == 0 || size > (1u << 20)) return std::nullopt;
        std::string value(size, '\0');
        if (H5Aread(attribute, type.get(), value.data()) < 0) return std::nullopt;
        value.resize(std::strlen(value.c_str()));
        return MetaValue(value);
    }
    default:
        return std::nullopt;
    }
}

// The metadata keys whose values are counts or indices; every other number is a real.
bool IsIntegerKey(std::string_view key) {
    return key == "enum" || key == "point count" || key == "segment count" ||
           key == "grid index x" || key == "grid index y" || key == "grid shape x" ||
           key == "grid shape y";
}

std::optional<double> AsReal(const MetaValue& v) {
    if (auto d = std::get_if<double>(&v)) return *d;
    if (auto i = std::get_if<std::int64_t>(&v)) return static_cast<double>(*i);
    return std::nullopt;
}

struct AttributeList {
    std::vector<std::pair<std::string, MetaValue>> Values;
};

herr_t CollectAttribute(hid_t location, const char* name, const H5A_info_t*, void* data) {
    auto* list = static_cast<AttributeList*>(data);
    Id attribute(H5Aopen(location, name, H5P_DEFAULT), H5Aclose);
    if (!attribute.ok()) return 0;
    if (auto value = ReadAttribute(attribute.get())) list->Values.emplace_back(name, *value);
    return 0;
}

class Hdf5Source : public CurveSource {
  public:
    ~Hdf5Source() override {
        std::lock_guard<std::mutex> hold(LibraryLock());
        if (File >= 0) H5Fclose(File);
    }

    bool Open(const std::string& path, std::string& reason) {
        std::lock_guard<std::mutex> hold(LibraryLock());
        Quiet();
        Path = path;
        if (H5Fis_hdf5(path.c_str()) <= 0) {
            reason = path + ": not an HDF5 file";
            return false;
        }
        File = H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
        if (File < 0) {
            reason = path + ": the HDF5 file cannot be opened (damaged or truncated)";
            return false;
        }
        if (!HasAttribute(File, "software") || !HasAttribute(File, "software version")) {
            reason = path + ": an HDF5 file of another layout (no \"software\" and \"software "
                            "version\" attributes at its root): not a curve file";
            return false;
        }
        H5G_info_t info;
        if (H5Gget_info(File, &info) < 0) {
            reason = path + ": the HDF5 file's root group cannot be read";
            return false;
        }
        for (hsize_t i = 0; i < info.nlinks; ++i) {
            char name[64] = {};
            const ssize_t length = H5Lget_name_by_idx(File, ".", H5_INDEX_NAME, H5_ITER_INC, i,
                                                      name, sizeof name, H5P_DEFAULT);
            if (length <= 0 || static_cast<std::size_t>(length) >= sizeof name) continue;
            if (IsDigits(name)) Groups.emplace_back(name);
        }
        std::sort(Groups.begin(), Groups.end(), [](const std::string& a, const std::string& b) {
            return a.size() != b.size() ? a.size() < b.size() : a < b;
        });
        if (Groups.empty()) {
            reason = path + ": an HDF5 file of another layout (no curve groups \"0\", \"1\", ...): "
                            "not a curve file";
            return false;
        }
        return true;
    }

    long long CurveCount() const override { return static_cast<long long>(Groups.size()); }

    SourceStep Next(SourceCurve& out, std::string& reason) override {
        if (NextGroup >= Groups.size()) return SourceStep::End;
        const std::size_t index = NextGroup++;
        std::lock_guard<std::mutex> hold(LibraryLock());
        Quiet();
        out = SourceCurve{};
        const std::string name = Path + "#" + std::to_string(index);
        if (!ReadCurve(Groups[index], out, reason)) {
            reason = name + " (group \"" + Groups[index] + "\"): " + reason;
            return SourceStep::Refused;
        }
        out.File = Path;
        out.Index = index;
        out.FormatKey = std::string(Key);
        return SourceStep::Curve;
    }

  private:
    // Reads one column of doubles; false with reason when it is not a one-dimensional numeric
    // dataset of n points (n = 0: any length, set to it).
    bool ReadColumn(hid_t group, const char* column, std::size_t& n, std::vector<double>& values,
                    std::string& reason) {
        Id data(H5Dopen2(group, column, H5P_DEFAULT), H5Dclose);
        if (!data.ok()) {
            reason = std::string("the column \"") + column + "\" cannot be opened";
            return false;
        }
        Id space(H5Dget_space(data.get()), H5Sclose);
        Id type(H5Dget_type(data.get()), H5Tclose);
        hsize_t dims[1] = {0};
        if (!space.ok() || !type.ok() || H5Sget_simple_extent_ndims(space.get()) != 1 ||
            H5Sget_simple_extent_dims(space.get(), dims, nullptr) != 1) {
            reason = std::string("the column \"") + column + "\" is not one-dimensional";
            return false;
        }
        const H5T_class_t cls = H5Tget_class(type.get());
        if (cls != H5T_FLOAT && cls != H5T_INTEGER && cls != H5T_ENUM) {
            reason = std::string("the column \"") + column + "\" is not numeric";
            return false;
        }
        if (dims[0] == 0 || dims[0] > Hdf5MaxPoints) {
            reason = std::string("the column \"") + column + "\" holds " + std::to_string(dims[0]) +
                     " points (1 to " + std::to_string(Hdf5MaxPoints) + " are read)";
            return false;
        }
        if (n != 0 && dims[0] != n) {
            reason = std::string("the column \"") + column + "\" holds " + std::to_string(dims[0]) +
                     " points where the curve has " + std::to_string(n);
            return false;
        }
        n = static_cast<std::size_t>(dims[0]);
        values.resize(n);
        herr_t status;
        if (cls == H5T_ENUM) {
            const std::size_t size = H5Tget_size(type.get());
            Id native(H5Tget_native_type(type.get(), H5T_DIR_ASCEND), H5Tclose);
            if (size == 0 || size > 8 || !native.ok()) {
                reason = std::string("the column \"") + column + "\" has an unreadable type";
                return false;
            }
            std::vector<unsigned char> raw(n * size);
            status = H5Dread(data.get(), native.get(), H5S_ALL, H5S_ALL, H5P_DEFAULT, raw.data());
            for (std::size_t i = 0; i < n && status >= 0; ++i) {
                std::int64_t v = 0;
                std::memcpy(&v, raw.data() + i * size, size);
                values[i] = static_cast<double>(v);
            }
        } else {
            status = H5Dread(data.get(), H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT,
                             values.data());
        }
        if (status < 0) {
            reason = std::string("the column \"") + column +
                     "\" cannot be read (damaged or truncated data)";
            return false;
        }
        for (std::size_t i = 0; i < n; ++i) {
            if (!std::isfinite(values[i])) {
                reason = "point " + std::to_string(i) + " of the column \"" + column +
                         "\" is not a finite number";
                return false;
            }
        }
        return true;
    }

    bool ReadCurve(const std::string& groupName, SourceCurve& out, std::string& reason) {
        Id group(H5Gopen2(File, groupName.c_str(), H5P_DEFAULT), H5Gclose);
        if (!group.ok()) {
            reason = "the group cannot be opened";
            return false;
        }
        AttributeList attributes;
        hsize_t at = 0;
        if (H5Aiterate2(group.get(), H5_INDEX_NAME, H5_ITER_INC, &at, CollectAttribute,
                        &attributes) < 0) {
            reason = "the group's attributes cannot be read";
            return false;
        }
        CurveMetadata& meta = out.Meta;
        std::optional<std::int64_t> pointCount;
        bool haveMode = false;
        for (auto& [key, value] : attributes.Values) {
            const auto real = AsReal(value);
            const auto text = std::get_if<std::string>(&value);
            if (key == "imaging mode" && text) {
                haveMode = true;
                meta.Modality = *text;
                meta.Other.emplace_back(key, value);
            } else if (key == "path" || key == "enum") {
                continue; // the original file's path; the number comes from the group's name
            } else if (key == "spring constant" && real) {
                meta.SpringConstant = real;
            } else if (key == "sensitivity" && real) {
                meta.Sensitivity = real;
            } else if (key == "position x" && real) {
                meta.PositionX = real;
            } else if (key == "position y" && real) {
                meta.PositionY = real;
            } else if (key == "grid size x" && real) {
                meta.GridSizeX = real;
            } else if (key == "grid size y" && real) {
                meta.GridSizeY = real;
            } else if (IsIntegerKey(key) && real) {
                if (!(std::fabs(*real) < 9.0e15)) continue;
                const auto v = static_cast<std::int64_t>(*real);
                if (key == "grid index x")
                    meta.GridIndexX = v;
                else if (key == "grid index y")
                    meta.GridIndexY = v;
                else if (key == "grid shape x")
                    meta.GridShapeX = v;
                else if (key == "grid shape y")
                    meta.GridShapeY = v;
                else {
                    if (key == "point count") pointCount = v;
                    meta.Other.emplace_back(key, v);
                }
            } else if (real) {
                meta.Other.emplace_back(key, *real);
            } else {
                meta.Other.emplace_back(key, value);
            }
        }
        meta.Other.emplace_back("enum", static_cast<std::int64_t>(std::stoll(groupName)));
        if (!haveMode) {
            reason = "no \"imaging mode\" attribute: not a curve group";
            return false;
        }
        if (meta.Modality != "force-distance") {
            reason = meta.Modality == "creep-compliance" || meta.Modality == "stress-relaxation"
                         ? "a " + meta.Modality + " experiment, not a force-distance curve"
                         : "an unknown imaging mode \"" + meta.Modality + "\"";
            return false;
        }
        if (H5Lexists(group.get(), "force", H5P_DEFAULT) <= 0) {
            reason = "no \"force\" column";
            return false;
        }
        std::size_t n = 0;
        if (!ReadColumn(group.get(), "force", n, out.Deflection, reason)) return false;
        out.Unit = DeflectionUnit::Newton;
        struct Optional {
            const char* Name;
            std::vector<double>* Values;
        } optional[] = {{"height (measured)", &out.HeightMeasured},
                        {"height (piezo)", &out.HeightPiezo},
                        {"time", &out.Time}};
        for (const Optional& column : optional) {
            if (H5Lexists(group.get(), column.Name, H5P_DEFAULT) <= 0) continue;
            if (!ReadColumn(group.get(), column.Name, n, *column.Values, reason)) return false;
        }
        if (out.HeightMeasured.empty() && out.HeightPiezo.empty()) {
            reason = "no height column (\"height (measured)\" or \"height (piezo)\")";
            return false;
        }
        if (H5Lexists(group.get(), "segment", H5P_DEFAULT) > 0) {
            std::vector<double> segment;
            if (!ReadColumn(group.get(), "segment", n, segment, reason)) return false;
            out.Segment.resize(n);
            for (std::size_t i = 0; i < n; ++i) {
                if (segment[i] < 0 || segment[i] > 255 || segment[i] != std::floor(segment[i])) {
                    reason = "point " + std::to_string(i) + " of the column \"segment\" is not " +
                             "a segment number";
                    return false;
                }
                out.Segment[i] = static_cast<std::uint8_t>(segment[i]);
            }
        } else {
            reason = "no \"segment\" column";
            return false;
        }
        if (pointCount && *pointCount != static_cast<std::int64_t>(n)) {
            reason = "the point count " + std::to_string(*pointCount) + " differs from the " +
                     std::to_string(n) + " points of its columns";
            return false;
        }
        return true;
    }

    std::string Path;
    hid_t File = -1;
    std::vector<std::string> Groups;
    std::size_t NextGroup = 0;
};

// The HDF5 signature at the start of the file or of a user block (512, 1024, 2048 bytes in).
int Detect(std::string_view head, const std::string& path) {
    int score = 0;
    constexpr std::string_view signature("\x89HDF\r\n\x1a\n", 8);
    for (std::size_t at : {0, 512, 1024, 2048})
        if (head.size() >= at + 8 && head.substr(at, 8) == signature) {
            score += 2;
            break;
        }
    std::string lower = path;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const auto ends = [&](std::string_view ext) {
        return lower.size() >= ext.size() &&
               lower.compare(lower.size() - ext.size(), ext.size(), ext) == 0;
    };
    if (ends(".h5") || ends(".hdf5")) score += 1;
    return score;
}

std::unique_ptr<CurveSource> Open(const std::string& path, std::string& reason) {
    auto source = std::make_unique<Hdf5Source>();
    if (!source->Open(path, reason)) return nullptr;
    return source;
}

} // namespace

FormatEntry Hdf5CurvesFormat() {
    return {Key, "HDF5 curves of the Python AFM tools", {"*.h5", "*.hdf5"}, Detect, Open};
}

} // namespace quorvex
