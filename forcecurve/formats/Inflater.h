// Inflates a whole raw deflate stream (a zip member) into a buffer of the size its directory
// declares, and checks the bytes against the declared checksum. One inflater a thread: it keeps
// its state between members.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct libdeflate_decompressor;

namespace quorvex {

class Inflater {
  public:
    Inflater() = default;
    ~Inflater();
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;

    // in inflated into out, which holds exactly the declared size; false with why set when the
    // stream is damaged, holds more or fewer bytes than declared, or its bytes do not match crc.
    bool Inflate(const unsigned char* in, std::size_t inSize, unsigned char* out, std::size_t size,
                 std::uint32_t crc, std::string& why);

  private:
    libdeflate_decompressor* decompressor_ = nullptr;
};

// The zip (CRC-32) checksum of the bytes.
std::uint32_t ZipCrc(const unsigned char* data, std::size_t size);

} // namespace quorvex
