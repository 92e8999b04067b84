// The messages between quorvex and its HDF5 reader program (quorvex-hdf5-reader), which reads
// the HDF5 curve files in a process of its own so that a fault of the HDF5 library on a damaged
// file ends that process only.
//
// Requests (quorvex to the reader), on the reader's standard input:
//   'L'                       list the file's curve groups
//   'C', u32 n, n bytes       read the curve group of that name
// Replies (the reader to quorvex), on its standard output: frames of
//   u8 type, u64 payload length, payload        (integers little endian)
// ending with an 'E' frame:
//   'G' name                  a curve group (a name of digits)          reply to L
//   'A' u8 kind, u32 k, key, value               an attribute of the group (kind 0: a real,
//                             8 bytes; 1: an integer, 8 bytes; 2: a text, the rest)
//   'C' u8 column, n x 8 bytes                   a column read whole, as doubles
//   'X' u8 column, text       a column that is there but cannot be read, and why
//   'F' text                  the request cannot be answered, and why (the whole file for L,
//                             the group for C)
//   'E'                       the end of the reply
// A curve's frames come as A..., then C or X per column in the order of HDF5Columns. quorvex
// checks every count, length and kind; a reply that breaks this format is refused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace quorvex::hdf5wire {

constexpr char List = 'L', Curve = 'C';
constexpr char Group = 'G', Attribute = 'A', Column = 'C', ColumnProblem = 'X', Failure = 'F',
               End = 'E';
constexpr unsigned char Real = 0, Integer = 1, Text = 2;

// The columns a curve group may hold, by their number in 'C' and 'X' frames.
constexpr const char* Columns[] = {"force", "height (measured)", "height (piezo)", "time",
                                   "segment"};
constexpr std::size_t ColumnCount = 5;

// Bounds quorvex holds a reply to (the reader keeps within them).
constexpr std::size_t MaxGroups = 1'000'000; // group frames in one reply
constexpr std::size_t MaxGroupName = 18;     // digits
constexpr std::size_t MaxAttributes = 4096;  // attribute frames in one reply
constexpr std::size_t MaxKey = 1024;         // bytes of an attribute's name
constexpr std::size_t MaxText = 1u << 20;    // bytes of a text
constexpr std::uint64_t MaxColumnPoints = 50'000'000ULL;

inline void PutU32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>(v >> (8 * i));
}
inline void PutU64(std::string& out, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) out += static_cast<char>(v >> (8 * i));
}
inline void PutDouble(std::string& out, double v) {
    std::uint64_t bits = 0;
    std::memcpy(&bits, &v, 8);
    PutU64(out, bits);
}
inline void PutFrame(std::string& out, char type, std::string_view payload) {
    out += type;
    PutU64(out, payload.size());
    out.append(payload);
}

} // namespace quorvex::hdf5wire
