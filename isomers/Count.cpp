#include "Count.h"

#include <algorithm>

namespace isomers {

std::string ToDecimal(Count value) {
    // 2^128 has 39 decimal digits.
    char digits[40];
    int length = 0;
    do {
        digits[length++] = static_cast<char>('0' + static_cast<int>(value % 10));
        value /= 10;
    } while (value != 0);
    std::reverse(digits, digits + length);
    return std::string(digits, static_cast<std::size_t>(length));
}

} // namespace isomers
