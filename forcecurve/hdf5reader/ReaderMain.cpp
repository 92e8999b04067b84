// quorvex-hdf5-reader: reads one HDF5 curve file for quorvex in a process of its own, so that a
// fault of the HDF5 library on a damaged file ends this process only; quorvex then refuses the
// file or the curve. It answers requests on its standard input with replies on its standard
// output in the format of formats/Hdf5Wire.h, one curve group at a time.
//
//   quorvex-hdf5-reader CPU-SECONDS ADDRESS-SPACE-BYTES FILE
//
// It limits itself first: CPU-SECONDS of processor time per request, ADDRESS-SPACE-BYTES of
// address space, no core file. This is the only program of the suite that links HDF5.
#include "formats/Hdf5Wire.h"

#include <hdf5.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace wire = quorvex::hdf5wire;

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

bool WriteAll(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(1, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool ReadAll(void* to, std::size_t size) {
    auto* p = static_cast<char*>(to);
    while (size > 0) {
        const ssize_t n = ::read(0, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// A reply goes out as it is formed, a MiB at a time; a failure after some of its frames is
// still a refusal of the whole request.
struct Reply {
    std::string Bytes;
    bool Broken = false;
    void Frame(char type, std::string_view payload) {
        wire::PutFrame(Bytes, type, payload);
        if (Bytes.size() >= (1u << 20)) Flush();
    }
    void Flush() {
        if (!Broken && !WriteAll(Bytes)) Broken = true;
        Bytes.clear();
    }
    bool Send() {
        wire::PutFrame(Bytes, wire::End, {});
        Flush();
        return !Broken;
    }
};

bool IsDigits(std::string_view s) {
    return !s.empty() && s.size() <= wire::MaxGroupName &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A scalar attribute as a frame's kind and value: a text, an integer or a real.
bool ReadAttribute(hid_t attribute, unsigned char& kind, std::string& value) {
    Id space(H5Aget_space(attribute), H5Sclose);
    Id type(H5Aget_type(attribute), H5Tclose);
    if (!space.ok() || !type.ok() || H5Sget_simple_extent_npoints(space.get()) != 1) return false;
    value.clear();
    switch (H5Tget_class(type.get())) {
    case H5T_FLOAT: {
        double v = 0;
        if (H5Aread(attribute, H5T_NATIVE_DOUBLE, &v) < 0) return false;
        kind = wire::Real;
        wire::PutDouble(value, v);
        return true;
    }
    case H5T_INTEGER: {
        long long v = 0;
        if (H5Aread(attribute, H5T_NATIVE_LLONG, &v) < 0) return false;
        kind = wire::Integer;
        wire::PutU64(value, static_cast<std::uint64_t>(v));
        return true;
    }
    case H5T_ENUM: { // h5py stores a bool as an enum of a small integer
        const std::size_t size = H5Tget_size(type.get());
        if (size == 0 || size > 8) return false;
        Id native(H5Tget_native_type(type.get(), H5T_DIR_ASCEND), H5Tclose);
        unsigned char buffer[8] = {};
        if (!native.ok() || H5Aread(attribute, native.get(), buffer) < 0) return false;
        std::int64_t v = 0;
        std::memcpy(&v, buffer, size);
        kind = wire::Integer;
        wire::PutU64(value, static_cast<std::uint64_t>(v));
        return true;
    }
    case H5T_STRING: {
        kind = wire::Text;
        if (H5Tis_variable_str(type.get()) > 0) {
            Id memory(H5Tcopy(H5T_C_S1), H5Tclose);
            H5Tset_size(memory.get(), H5T_VARIABLE);
            H5Tset_cset(memory.get(), H5Tget_cset(type.get()));
            char* text = nullptr;
            if (H5Aread(attribute, memory.get(), &text) < 0 || !text) return false;
            value.assign(text, strnlen(text, wire::MaxText));
            H5free_memory(text);
            return true;
        }
        const std::size_t size = H5Tget_size(type.get());
        if (size == 0 || size > wire::MaxText) return false;
        value.assign(size, '\0');
        if (H5Aread(attribute, type.get(), value.data()) < 0) return false;
        value.resize(strnlen(value.c_str(), size));
        return true;
    }
    default:
        return false;
    }
}

struct Attributes {
    Reply* Out;
    std::size_t Count = 0;
    bool OutOfMemory = false; // no exception may pass through the library's own frames
};

herr_t SendAttribute(hid_t location, const char* name, const H5A_info_t* info, void* data);

herr_t SendAttributeOrStop(hid_t location, const char* name, const H5A_info_t* info, void* data) {
    try {
        return SendAttribute(location, name, info, data);
    } catch (const std::bad_alloc&) {
        static_cast<Attributes*>(data)->OutOfMemory = true;
        return -1;
    }
}

herr_t SendAttribute(hid_t location, const char* name, const H5A_info_t*, void* data) {
    auto* list = static_cast<Attributes*>(data);
    const std::size_t keyLength = strnlen(name, wire::MaxKey + 1);
    if (keyLength > wire::MaxKey || list->Count == wire::MaxAttributes) return 0;
    Id attribute(H5Aopen(location, name, H5P_DEFAULT), H5Aclose);
    if (!attribute.ok()) return 0;
    unsigned char kind = 0;
    std::string value;
    if (!ReadAttribute(attribute.get(), kind, value)) return 0;
    std::string payload(1, static_cast<char>(kind));
    wire::PutU32(payload, static_cast<std::uint32_t>(keyLength));
    payload.append(name, keyLength);
    payload += value;
    list->Out->Frame(wire::Attribute, payload);
    ++list->Count;
    return 0;
}

// One column as doubles, or why it cannot be read.
std::optional<std::string> ReadColumn(hid_t group, const char* column, std::string& payload) {
    const std::string name = std::string("the column \"") + column + "\"";
    Id data(H5Dopen2(group, column, H5P_DEFAULT), H5Dclose);
    if (!data.ok()) return name + " cannot be opened";
    Id space(H5Dget_space(data.get()), H5Sclose);
    Id type(H5Dget_type(data.get()), H5Tclose);
    hsize_t dims[1] = {0};
    if (!space.ok() || !type.ok() || H5Sget_simple_extent_ndims(space.get()) != 1 ||
        H5Sget_simple_extent_dims(space.get(), dims, nullptr) != 1)
        return name + " is not one-dimensional";
    const H5T_class_t cls = H5Tget_class(type.get());
    if (cls != H5T_FLOAT && cls != H5T_INTEGER && cls != H5T_ENUM) return name + " is not numeric";
    if (dims[0] == 0 || dims[0] > wire::MaxColumnPoints)
        return name + " holds " + std::to_string(dims[0]) + " points (1 to " +
               std::to_string(wire::MaxColumnPoints) + " are read)";
    const std::size_t n = static_cast<std::size_t>(dims[0]);
    std::vector<double> values(n);
    herr_t status;
    if (cls == H5T_ENUM) {
        const std::size_t size = H5Tget_size(type.get());
        Id native(H5Tget_native_type(type.get(), H5T_DIR_ASCEND), H5Tclose);
        if (size == 0 || size > 8 || !native.ok()) return name + " has an unreadable type";
        std::vector<unsigned char> raw(n * size);
        status = H5Dread(data.get(), native.get(), H5S_ALL, H5S_ALL, H5P_DEFAULT, raw.data());
        for (std::size_t i = 0; i < n && status >= 0; ++i) {
            std::int64_t v = 0;
            std::memcpy(&v, raw.data() + i * size, size);
            values[i] = static_cast<double>(v);
        }
    } else {
        status =
            H5Dread(data.get(), H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, values.data());
    }
    if (status < 0) return name + " cannot be read (damaged or truncated data)";
    payload.reserve(1 + 8 * n);
    for (double v : values) wire::PutDouble(payload, v);
    return std::nullopt;
}

// The answer to L: the file's curve groups, or why it holds none.
void ListGroups(hid_t file, Reply& out) {
    if (H5Aexists(file, "software") <= 0 || H5Aexists(file, "software version") <= 0) {
        out.Frame(wire::Failure, "an HDF5 file of another layout (no \"software\" and \"software "
                                 "version\" attributes at its root): not a curve file");
        return;
    }
    H5G_info_t info;
    if (H5Gget_info(file, &info) < 0) {
        out.Frame(wire::Failure, "the HDF5 file's root group cannot be read");
        return;
    }
    std::size_t sent = 0;
    for (hsize_t i = 0; i < info.nlinks && sent < wire::MaxGroups; ++i) {
        char name[64] = {};
        const ssize_t length = H5Lget_name_by_idx(file, ".", H5_INDEX_NAME, H5_ITER_INC, i, name,
                                                  sizeof name, H5P_DEFAULT);
        if (length <= 0 || static_cast<std::size_t>(length) >= sizeof name) continue;
        if (!IsDigits(name)) continue;
        out.Frame(wire::Group, name);
        ++sent;
    }
}

// The answer to C: the group's attributes and columns, or why it cannot be read.
void SendCurve(hid_t file, const std::string& groupName, Reply& out) {
    Id group(H5Gopen2(file, groupName.c_str(), H5P_DEFAULT), H5Gclose);
    if (!group.ok()) {
        out.Frame(wire::Failure, "the group cannot be opened");
        return;
    }
    Attributes attributes{&out};
    hsize_t at = 0;
    if (H5Aiterate2(group.get(), H5_INDEX_NAME, H5_ITER_INC, &at, SendAttributeOrStop,
                    &attributes) < 0) {
        if (attributes.OutOfMemory) throw std::bad_alloc();
        out.Frame(wire::Failure, "the group's attributes cannot be read");
        return;
    }
    for (std::size_t k = 0; k < wire::ColumnCount; ++k) {
        if (H5Lexists(group.get(), wire::Columns[k], H5P_DEFAULT) <= 0) continue;
        std::string payload(1, static_cast<char>(k));
        if (auto problem = ReadColumn(group.get(), wire::Columns[k], payload))
            out.Frame(wire::ColumnProblem, std::string(1, static_cast<char>(k)) + *problem);
        else
            out.Frame(wire::Column, payload);
    }
}

// The processor time used so far, in whole seconds rounded up.
rlim_t SecondsUsed() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<rlim_t>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + 1);
}

void LimitProcessorTime(rlim_t perRequest) {
    rlimit limit{};
    ::getrlimit(RLIMIT_CPU, &limit);
    limit.rlim_cur = SecondsUsed() + perRequest;
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_cur > limit.rlim_max)
        limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_CPU, &limit);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4) return 2;
    char* end = nullptr;
    const unsigned long long cpu = std::strtoull(argv[1], &end, 10);
    if (*end != '\0' || cpu == 0) return 2;
    const unsigned long long memory = std::strtoull(argv[2], &end, 10);
    if (*end != '\0' || memory == 0) return 2;
    const std::string path = argv[3];

    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    rlimit space{};
    ::getrlimit(RLIMIT_AS, &space);
    if (space.rlim_cur == RLIM_INFINITY || space.rlim_cur > memory) space.rlim_cur = memory;
    ::setrlimit(RLIMIT_AS, &space);
    LimitProcessorTime(static_cast<rlim_t>(cpu));

    H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
    Reply reply;
    hid_t file = -1;
    std::optional<std::string> fileProblem;
    if (H5Fis_hdf5(path.c_str()) <= 0)
        fileProblem = "not an HDF5 file";
    else if ((file = H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT)) < 0)
        fileProblem = "the HDF5 file cannot be opened (damaged or truncated)";
    for (;;) {
        char request = 0;
        if (!ReadAll(&request, 1)) break;
        LimitProcessorTime(static_cast<rlim_t>(cpu));
        std::string group;
        if (request == wire::Curve) {
            unsigned char length[4];
            if (!ReadAll(length, 4)) break;
            const std::uint32_t n = length[0] | (length[1] << 8) | (length[2] << 16) |
                                    (static_cast<std::uint32_t>(length[3]) << 24);
            if (n > wire::MaxGroupName) break;
            group.assign(n, '\0');
            if (!ReadAll(group.data(), n)) break;
        } else if (request != wire::List) {
            break;
        }
        try {
            if (fileProblem)
                reply.Frame(wire::Failure, *fileProblem);
            else if (request == wire::List)
                ListGroups(file, reply);
            else if (!IsDigits(group))
                reply.Frame(wire::Failure, "not a curve group");
            else
                SendCurve(file, group, reply);
        } catch (const std::bad_alloc&) {
            // The frames of the answer sent so far are superseded by this refusal; the memory
            // is free again for the next request.
            std::string().swap(reply.Bytes);
            reply.Frame(wire::Failure, "not enough memory to read it (the HDF5 reader may use " +
                                           std::to_string(memory >> 20) + " MiB)");
        }
        if (!reply.Send()) break;
    }
    if (file >= 0) H5Fclose(file);
    return 0;
}
