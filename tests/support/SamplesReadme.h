// The samples' README as data: for each public sample, what the peer tool reads from it (curves,
// each column's first and last value and the metadata, as the README writes them), or why it
// refuses the file and the calibration its listed values were read with.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

struct SampleCurve {
    std::size_t Points = 0, Approach = 0, Retract = 0;
    std::map<std::string, std::pair<std::string, std::string>> Columns; // first, last as written
    std::vector<std::pair<std::string, std::string>> Meta;              // key, value as written
};

struct SampleFile {
    std::string Name;
    std::string PeerRefusal;                   // empty when the peer reads it as it is
    std::optional<double> Spring, Sensitivity; // the calibration its values need
    std::string Modality;
    std::vector<std::string> Columns;
    std::vector<SampleCurve> Curves;
};

std::vector<SampleFile> ParseSamplesReadme(const std::string& text);

// A number as the README writes it (17 significant digits: read back, the very double).
double SampleNumber(const std::string& written);

} // namespace testsupport
