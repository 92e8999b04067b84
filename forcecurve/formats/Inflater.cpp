#include "formats/Inflater.h"

#include <libdeflate.h>

namespace quorvex {

Inflater::~Inflater() {
    if (decompressor_) libdeflate_free_decompressor(decompressor_);
}

bool Inflater::Inflate(const unsigned char* in, std::size_t inSize, unsigned char* out,
                       std::size_t size, std::uint32_t crc, std::string& why) {
    if (!decompressor_) decompressor_ = libdeflate_alloc_decompressor();
    if (!decompressor_) {
        why = "cannot start inflating (out of memory)";
        return false;
    }
    std::size_t inflated = 0;
    const libdeflate_result result =
        libdeflate_deflate_decompress(decompressor_, in, inSize, out, size, &inflated);
    if (result == LIBDEFLATE_INSUFFICIENT_SPACE) {
        why = "holds more bytes where " + std::to_string(size) + " are declared";
        return false;
    }
    if (result != LIBDEFLATE_SUCCESS) {
        why = "the compressed data is damaged";
        return false;
    }
    // The checksum of what came out first: corrupt data is told as such, whatever its length.
    if (ZipCrc(out, inflated) != crc) {
        why = "CRC error";
        return false;
    }
    if (inflated != size) {
        why = "holds " + std::to_string(inflated) + " bytes where " + std::to_string(size) +
              " are declared";
        return false;
    }
    return true;
}

std::uint32_t ZipCrc(const unsigned char* data, std::size_t size) {
    return libdeflate_crc32(0, data, size);
}

} // namespace quorvex
