// The mass table of cyclic oligomers: every composition of every ring size from 1 to N, with the
// ring mass M and the two ion values, streamed row by row as CSV text (CR LF line ends). Nothing
// of the table is held beyond the current composition and one output buffer.
#pragma once

#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace oligomass {

// The largest type count of any variant; arrays of masses and counts are sized for it.
inline constexpr int MaxTypeLimit = 20;

// What tells ringweigh2 and mass apart.
struct Variant {
    int TypeLimit;                // most monomer types asked for
    std::string_view TypesPrompt; // the first question of the dialogue
    std::string_view LastHeader;  // header of the last column
    double LastOffset;            // last column = (M + LastOffset) x 0.5
};

inline constexpr Variant RingWeigh2Variant{20, "No. of types of monomer (max 20)? ", "[M+2H]2+",
                                           2.0};
inline constexpr Variant MassVariant{10, "No. of types of monomer (max 10)? ", "[M]2+", 1.0};

// Rounds a double to the nearest float, as the hardware does, but defined for every input:
// magnitudes beyond the float range become infinity (or the largest float when they round to
// it), and NaN stays NaN with its sign.
float StoreFloatOutOfRange(double value);
inline float StoreFloat(double value) {
    if (std::fabs(value) <= FLT_MAX) return static_cast<float>(value);
    return StoreFloatOutOfRange(value);
}

struct RowMasses {
    float M;    // ring mass
    float MH;   // [M+H]+
    float Last; // [M+2H]2+ or [M]2+
};

// The masses of one composition: counts[0..k-1] are c1..ck, masses[0..k-1] are m1..mk. M is
// accumulated type by type, each product and sum formed in double and stored as float.
RowMasses MassesOf(const std::int64_t* counts, const float* masses, int k, double lastOffset);

// Longest text FormatMass writes ("-1.23457e-38" and the like stay well inside).
inline constexpr std::size_t MaxMassChars = 16;

// Writes value like printf "%g" (six significant digits, trailing zeros dropped, exponent form
// below 1e-4 and from 1e6 on, "inf", "-inf", "nan", "-nan"); out must have MaxMassChars bytes of
// room. Returns the end of the text.
char* FormatMass(char* out, float value);

// Where the table text goes. Write is handed large blocks; false means the text was not taken
// and the table stops.
class ByteSink {
  public:
    virtual ~ByteSink() = default;
    virtual bool Write(const char* data, std::size_t size) = 0;
};

// The header line alone ("Mon. 1,...,M,[M+H]+,<last>" and CR LF), for k types.
void AppendHeader(std::string& out, const Variant& variant, int k);

// Writes the header and the blocks for ring sizes firstSize..maxSize (none when maxSize is below
// both 1 and firstSize). masses holds m1..mk, 1 <= k <= MaxTypeLimit. The table of the programs
// starts at size 1; a later first size serves tests of the largest sizes. Returns false as soon
// as the sink refuses a block.
bool WriteTable(ByteSink& sink, const Variant& variant, std::span<const float> masses,
                std::int32_t maxSize, std::int32_t firstSize = 1);

} // namespace oligomass
