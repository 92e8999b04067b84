// The references the batch benchmarks are measured against (not part of the program):
//   zip-reference inflate zlib|libdeflate|isal FILE   inflates every member of the zip FILE with
//        that library and checks its checksum, nothing else: the floor of reading an archive;
//        prints the members, the bytes and the CPU seconds
//   zip-reference busy THREADS                       THREADS threads each doing the same fixed
//        amount of arithmetic: the machine's own scaling, to set a --jobs figure beside
#include "formats/MappedFile.h"
#include "formats/ZipDirectory.h"

#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>
#include <libdeflate.h>
#include <zlib.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

namespace {

double CpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// One member's bytes inflated into out (its declared size); false when the library fails.
using InflateFn = bool (*)(const unsigned char*, std::size_t, unsigned char*, std::size_t);

bool WithZlib(const unsigned char* in, std::size_t inSize, unsigned char* out, std::size_t size) {
    static thread_local z_stream s{};
    static thread_local bool ready = false;
    if (!ready) {
        if (inflateInit2(&s, -MAX_WBITS) != Z_OK) return false;
        ready = true;
    } else {
        inflateReset(&s);
    }
    s.next_in = const_cast<unsigned char*>(in);
    s.avail_in = static_cast<uInt>(inSize);
    s.next_out = out;
    s.avail_out = static_cast<uInt>(size);
    return inflate(&s, Z_FINISH) == Z_STREAM_END && s.total_out == size;
}

bool WithLibdeflate(const unsigned char* in, std::size_t inSize, unsigned char* out,
                    std::size_t size) {
    static thread_local libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    std::size_t got = 0;
    return libdeflate_deflate_decompress(d, in, inSize, out, size, &got) == LIBDEFLATE_SUCCESS &&
           got == size;
}

bool WithIsal(const unsigned char* in, std::size_t inSize, unsigned char* out, std::size_t size) {
    static thread_local inflate_state s;
    isal_inflate_init(&s);
    s.next_in = const_cast<unsigned char*>(in);
    s.avail_in = static_cast<std::uint32_t>(inSize);
    s.next_out = out;
    s.avail_out = static_cast<std::uint32_t>(size);
    s.crc_flag = ISAL_DEFLATE;
    return isal_inflate_stateless(&s) == ISAL_DECOMP_OK && s.total_out == size;
}

// Each library's own checksum, as a reader would use it beside its inflater.
std::uint32_t Crc(const std::string& library, const unsigned char* data, std::size_t size) {
    if (library == "libdeflate") return libdeflate_crc32(0, data, size);
    if (library == "isal") return crc32_gzip_refl(0, data, size);
    return static_cast<std::uint32_t>(crc32_z(0, data, size));
}

int Inflate(const std::string& library, const char* path) {
    InflateFn fn = library == "zlib"         ? WithZlib
                   : library == "libdeflate" ? WithLibdeflate
                   : library == "isal"       ? WithIsal
                                             : nullptr;
    if (!fn) {
        std::fprintf(stderr, "zip-reference: no inflater %s\n", library.c_str());
        return 2;
    }
    const double cpu0 = CpuSeconds();
    const auto wall0 = std::chrono::steady_clock::now();
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    std::string reason;
    auto map = fd >= 0 ? quorvex::MappedFile::Map(fd, reason) : nullptr;
    if (fd >= 0) ::close(fd);
    quorvex::ZipDirectory dir;
    if (!map || !dir.Read(map->Bytes(), reason)) {
        std::fprintf(stderr, "zip-reference: %s: %s\n", path, reason.c_str());
        return 1;
    }
    std::vector<unsigned char> out;
    std::uint64_t bytes = 0;
    for (std::size_t i = 0; i < dir.Size(); ++i) {
        std::string_view stored;
        if (!dir.Stored(i, stored, reason)) return 1;
        const auto* in = reinterpret_cast<const unsigned char*>(stored.data());
        const std::size_t size = static_cast<std::size_t>(dir[i].Size);
        out.resize(size);
        if (dir[i].Method == quorvex::ZipDeflated) {
            if (!fn(in, stored.size(), out.data(), size)) {
                std::fprintf(stderr, "zip-reference: member %zu does not inflate\n", i);
                return 1;
            }
        } else {
            std::memcpy(out.data(), in, size);
        }
        if (Crc(library, out.data(), size) != dir[i].Crc) {
            std::fprintf(stderr, "zip-reference: member %zu: CRC error\n", i);
            return 1;
        }
        bytes += size;
    }
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    std::printf("%s: %zu members, %llu bytes, %.3f s wall, %.3f s CPU\n", library.c_str(),
                dir.Size(), static_cast<unsigned long long>(bytes), wall, CpuSeconds() - cpu0);
    return 0;
}

int Busy(unsigned threads) {
    std::vector<std::thread> pool;
    std::vector<double> sinks(threads);
    for (unsigned t = 0; t < threads; ++t)
        pool.emplace_back([&sinks, t] {
            double x = 1.0 + t;
            for (long i = 0; i < 400'000'000; ++i) x = x * 1.0000001 + 1e-9;
            sinks[t] = x;
        });
    for (std::thread& t : pool) t.join();
    double sum = 0;
    for (double s : sinks) sum += s;
    return sum == 0 ? 1 : 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "inflate") return Inflate(argv[2], argv[3]);
    if (argc == 3 && std::string(argv[1]) == "busy")
        return Busy(static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10)));
    std::fprintf(stderr, "usage: zip-reference inflate zlib|libdeflate|isal FILE\n"
                         "       zip-reference busy THREADS\n");
    return 2;
}
