// The Parameters dialog's spring-constant text and the number parser beneath it.
#include "NumberFormat.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    double value = 0;
    std::size_t used = quorvex::ParseNumberPrefix(text, value);
    if (used > text.size()) std::abort();
    float spring = quorvex::ParseSpringConstantText(text);
    (void)quorvex::FormatFixed(spring, 3);
    (void)quorvex::FormatG(value);
    return 0;
}
