// A stand-in for the HDF5 reader program, started by quorvex in its place (same arguments:
// CPU-SECONDS ADDRESS-SPACE-BYTES FILE, same requests and replies). Each build of it behaves in
// one way, the one its name says, on every file whose name does not begin with "good"; a file
// whose name does is handed to the real reader, so that the files after a damaged one read.
//   crash-listing   dies of SIGSEGV on the request to list the file's curves
//   crash-reading   lists one curve, "0", and dies of SIGSEGV on the request to read it
//   refusing        lists no curve (a file of another layout)
//   spinning        limits its processor time as the real reader does, then never ends its
//                   first request (its processor-time limit ends it)
//   silent          reads its first request and never answers it
//   blocking        waits until FILE.release (a fifo) is opened for writing, then is the real
//                   reader
#include "formats/Hdf5Wire.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <string_view>

namespace {

namespace wire = quorvex::hdf5wire;

constexpr std::string_view Mode = QUORVEX_READER_DOUBLE_MODE;

void BeTheRealReader(char** argv) {
    argv[0] = const_cast<char*>(QUORVEX_REAL_HDF5_READER);
    ::execv(QUORVEX_REAL_HDF5_READER, argv);
    std::_Exit(127);
}

// The next request's bytes, false at the end of the input.
bool ReadRequest(char& kind) {
    if (::read(0, &kind, 1) != 1) return false;
    if (kind != wire::Curve) return true;
    char length[4];
    std::size_t got = 0;
    while (got < 4) {
        const ssize_t n = ::read(0, length + got, 4 - got);
        if (n <= 0) return false;
        got += static_cast<std::size_t>(n);
    }
    std::uint32_t left = 0;
    for (int i = 3; i >= 0; --i) left = (left << 8) | static_cast<unsigned char>(length[i]);
    for (char c; left > 0; --left)
        if (::read(0, &c, 1) != 1) return false;
    return true;
}

void Send(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(1, bytes.data() + done, bytes.size() - done);
        if (n <= 0) std::_Exit(3);
        done += static_cast<std::size_t>(n);
    }
}

[[noreturn]] void Crash() {
    ::signal(SIGSEGV, SIG_DFL);
    ::raise(SIGSEGV);
    std::_Exit(4);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4) return 2;
    const std::string file = argv[3];
    const std::string name = file.substr(file.rfind('/') + 1);
    if (Mode == "blocking") {
        const int fifo = ::open((file + ".release").c_str(), O_RDONLY);
        if (fifo < 0) return 5;
        ::close(fifo);
        BeTheRealReader(argv);
    }
    if (name.starts_with("good")) BeTheRealReader(argv);
    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    if (Mode == "spinning") {
        const rlimit cpu{static_cast<rlim_t>(std::strtoull(argv[1], nullptr, 10)), RLIM_INFINITY};
        ::setrlimit(RLIMIT_CPU, &cpu);
    }
    std::string end;
    wire::PutFrame(end, wire::End, "");
    for (char kind; ReadRequest(kind);) {
        if (Mode == "crash-listing") Crash();
        if (Mode == "spinning")
            for (volatile unsigned long spin = 0;;) spin = static_cast<unsigned long>(spin) + 1;
        if (Mode == "silent") ::pause();
        if (kind == wire::List) {
            std::string reply;
            if (Mode == "crash-reading") wire::PutFrame(reply, wire::Group, "0");
            Send(reply + end);
        } else {
            Crash();
        }
    }
    return 0;
}
