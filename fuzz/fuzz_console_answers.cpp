// The console programs' answer reading over arbitrary standard input.
#include "console.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    std::FILE* in = fmemopen(const_cast<std::uint8_t*>(data), size, "r");
    if (!in) return 0;
    for (int i = 0; i < 64; ++i) {
        int n = 0;
        double x = 0;
        bool ok = (i % 2) ? console::TryReadInt(in, n) : console::TryReadDouble(in, x);
        if (!ok && std::feof(in)) break;
    }
    std::fclose(in);
    return 0;
}
