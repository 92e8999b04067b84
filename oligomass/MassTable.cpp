#include "MassTable.h"

#include <array>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

namespace oligomass {

static_assert(std::numeric_limits<float>::is_iec559 && std::numeric_limits<double>::is_iec559,
              "the mass columns are IEEE single precision");

float StoreFloatOutOfRange(double value) {
    double magnitude = std::fabs(value);
    if (magnitude <= FLT_MAX) return static_cast<float>(value);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    if (std::isnan(value)) return std::signbit(value) ? -nan : nan;
    // Above the largest float: within half a unit of it (2^103) the value still rounds down to
    // it; from there on, as the hardware rounds, it is infinity.
    float rounded = magnitude < static_cast<double>(FLT_MAX) + 0x1p103
                        ? FLT_MAX
                        : std::numeric_limits<float>::infinity();
    return std::signbit(value) ? -rounded : rounded;
}

RowMasses MassesOf(const std::int64_t* counts, const float* masses, int k, double lastOffset) {
    float m = StoreFloat(static_cast<double>(counts[0]) * static_cast<double>(masses[0]));
    for (int t = 1; t < k; ++t)
        m = StoreFloat(static_cast<double>(m) +
                       static_cast<double>(counts[t]) * static_cast<double>(masses[t]));
    RowMasses row;
    row.M = m;
    row.MH = StoreFloat(static_cast<double>(m) + 1.0);
    row.Last = StoreFloat((static_cast<double>(m) + lastOffset) * 0.5);
    return row;
}

namespace {

// %g of the values a mass table is mostly made of, those printed without an exponent
// (1e-4 <= |value| < 1e6), in exact integer arithmetic: value = m x 2^e with a 24-bit m, so
// value x 10^q = m x 5^q x 2^(e + q) is an integer shifted by a known amount, and the six
// significant digits are rounded from it exactly, ties to even, as printf rounds. Returns
// nullptr for every other value (zero, subnormals, infinities, NaN, exponent form).
char* FormatFixed(char* out, float value) {
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    const int biased = static_cast<int>((bits >> 23) & 0xff);
    const int binary = biased - 127; // 2^binary <= |value| < 2^(binary + 1)
    if (binary < -14 || binary > 19) return nullptr;
    const std::uint64_t m = (bits & 0x7fffff) | 0x800000;
    const int e = biased - 150;

    static constexpr std::uint64_t Pow5[] = {1,    5,     25,    125,    625,
                                             3125, 15625, 78125, 390625, 1953125};
    static constexpr float Pow10[] = {1e-4f, 1e-3f, 1e-2f, 1e-1f, 1e0f, 1e1f,
                                      1e2f,  1e3f,  1e4f,  1e5f,  1e6f};
    // The decimal exponent is floor(binary x log10 2) or one more; a wrong guess (the float
    // powers below 1 are not exact) only sends the value to the general formatter.
    int exponent = (binary * 1233) >> 12;
    if (exponent + 1 <= 6 && std::fabs(value) >= Pow10[exponent + 1 + 4]) ++exponent;
    if (exponent > 5 || exponent < -4) return nullptr;
    const int q = 5 - exponent; // 0..9
    const std::uint64_t scaled = m * Pow5[q];
    const int shift = e + q;
    std::uint64_t digits, rest = 0, half = 0;
    if (shift >= 0) {
        digits = scaled << shift;
    } else {
        const int r = -shift; // at most 37
        digits = scaled >> r;
        rest = scaled & ((std::uint64_t{1} << r) - 1);
        half = std::uint64_t{1} << (r - 1);
    }
    if (digits < 100000 || digits > 999999) return nullptr;
    if (rest > half || (rest == half && half != 0 && (digits & 1))) ++digits;
    if (digits == 1000000) {
        digits = 100000;
        if (++exponent > 5) return nullptr; // 999999.5 and up: 1e+06
    }

    char d[6];
    for (int i = 5; i >= 0; --i) {
        d[i] = static_cast<char>('0' + digits % 10);
        digits /= 10;
    }
    int last = 5;
    while (d[last] == '0') --last; // d[0] is never 0

    char* p = out;
    if (bits >> 31) *p++ = '-';
    if (exponent >= 0) {
        for (int i = 0; i <= exponent; ++i) *p++ = d[i];
        if (last > exponent) {
            *p++ = '.';
            for (int i = exponent + 1; i <= last; ++i) *p++ = d[i];
        }
    } else {
        *p++ = '0';
        *p++ = '.';
        for (int i = -1; i > exponent; --i) *p++ = '0';
        for (int i = 0; i <= last; ++i) *p++ = d[i];
    }
    return p;
}

} // namespace

char* FormatMass(char* out, float value) {
    if (char* end = FormatFixed(out, value)) return end;
    // to_chars in general form with a precision is defined as printf's %g with that precision in
    // the C locale, whatever locale the program runs in.
    return std::to_chars(out, out + MaxMassChars, value, std::chars_format::general, 6).ptr;
}

void AppendHeader(std::string& out, const Variant& variant, int k) {
    for (int i = 1; i <= k; ++i) {
        out += "Mon. ";
        out += std::to_string(i);
        out += ',';
    }
    out += "M,[M+H]+,";
    out += variant.LastHeader;
    out += "\r\n";
}

namespace {

// A fixed output buffer handed to the sink in large blocks.
class BlockWriter {
  public:
    static constexpr std::size_t Capacity = std::size_t{1} << 20;
    // Room a caller may fill after Reserve without checking: one row of twenty counts of up to
    // 20 characters each and three masses, or one block heading.
    static constexpr std::size_t RowRoom = 1024;

    explicit BlockWriter(ByteSink& sink) : sink_(sink), buffer_(new char[Capacity]) {
        cursor_ = buffer_.get();
    }

    // Makes sure RowRoom bytes are free at Cursor(); false when the sink refused a block.
    bool Reserve() {
        if (static_cast<std::size_t>(buffer_.get() + Capacity - cursor_) >= RowRoom) return true;
        return Flush();
    }
    bool Flush() {
        std::size_t size = static_cast<std::size_t>(cursor_ - buffer_.get());
        cursor_ = buffer_.get();
        return size == 0 || sink_.Write(buffer_.get(), size);
    }
    char*& Cursor() { return cursor_; }

  private:
    ByteSink& sink_;
    std::unique_ptr<char[]> buffer_;
    char* cursor_;
};

// Decimal text of a count; counts are never negative and never above 2^31.
inline char* PutCount(char* out, std::int64_t value) {
    return std::to_chars(out, out + 20, value).ptr;
}

} // namespace

bool WriteTable(ByteSink& sink, const Variant& variant, std::span<const float> masses,
                std::int32_t maxSize, std::int32_t firstSize) {
    const int k = static_cast<int>(masses.size());
    if (k < 1 || k > MaxTypeLimit) return false;

    BlockWriter writer(sink);
    {
        std::string header;
        AppendHeader(header, variant, k);
        char*& out = writer.Cursor();
        std::memcpy(out, header.data(), header.size());
        out += header.size();
    }

    // counts[0] is c1, derived as n - (c2 + ... + ck); counts[1..k-1] are the odometer digits,
    // c2 the fastest. The text ",c3,...,ck" changes only on a carry and is kept ready.
    std::array<std::int64_t, MaxTypeLimit> counts{};
    std::array<char, MaxTypeLimit * 21> tail{};
    std::size_t tailSize = 0;
    auto rebuildTail = [&] {
        char* p = tail.data();
        for (int t = 2; t < k; ++t) {
            *p++ = ',';
            p = PutCount(p, counts[static_cast<std::size_t>(t)]);
        }
        tailSize = static_cast<std::size_t>(p - tail.data());
    };

    // n runs in 64 bits so that the last size, INT32_MAX, ends the loop without overflow.
    for (std::int64_t n = firstSize < 1 ? 1 : firstSize; n <= maxSize; ++n) {
        if (!writer.Reserve()) return false;
        char*& out = writer.Cursor();
        *out++ = '\r';
        *out++ = '\n';
        out = PutCount(out, n);
        std::memcpy(out, "mers\r\n", 6);
        out += 6;

        counts.fill(0);
        std::int64_t rest = 0; // c2 + ... + ck
        rebuildTail();
        for (;;) {
            counts[0] = n - rest;
            if (!writer.Reserve()) return false;
            char* p = writer.Cursor();
            p = PutCount(p, counts[0]);
            if (k > 1) {
                *p++ = ',';
                p = PutCount(p, counts[1]);
                std::memcpy(p, tail.data(), tailSize);
                p += tailSize;
            }
            RowMasses row = MassesOf(counts.data(), masses.data(), k, variant.LastOffset);
            *p++ = ',';
            p = FormatMass(p, row.M);
            *p++ = ',';
            p = FormatMass(p, row.MH);
            *p++ = ',';
            p = FormatMass(p, row.Last);
            *p++ = '\r';
            *p++ = '\n';
            writer.Cursor() = p;

            // Advance the odometer; a carry past ck ends the ring size.
            int t = 1;
            for (; t < k; ++t) {
                ++counts[static_cast<std::size_t>(t)];
                ++rest;
                if (rest <= n) break;
                rest -= counts[static_cast<std::size_t>(t)];
                counts[static_cast<std::size_t>(t)] = 0;
            }
            if (t >= k) break;
            if (t > 1) rebuildTail();
        }
    }
    return writer.Flush();
}

} // namespace oligomass
