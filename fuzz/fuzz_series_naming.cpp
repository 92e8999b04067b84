// The series naming and the extension rule over arbitrary names.
#include "curve/SeriesNaming.h"
#include "output/CsvExport.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string name(reinterpret_cast<const char*>(data), size);
    if (auto next = quorvex::NextSeriesName(name)) {
        if (next->size() > 159) std::abort();
    }
    std::string csv = quorvex::ApplyExtensionRule(name, ".csv");
    if (csv.size() < 4 || csv.compare(csv.size() - 4, 4, ".csv") != 0) std::abort();
    return 0;
}
