#include "SamplesReadme.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <sstream>

namespace testsupport {

namespace {

std::vector<std::string> SplitList(const std::string& text) {
    std::vector<std::string> parts;
    std::stringstream in(text);
    for (std::string part; std::getline(in, part, ',');) {
        part.erase(0, part.find_first_not_of(' '));
        parts.push_back(part);
    }
    return parts;
}

} // namespace

std::vector<SampleFile> ParseSamplesReadme(const std::string& text) {
    static const std::regex file(R"(^## (\S+)$)");
    static const std::regex refused(R"(^- refused: (.*)$)");
    static const std::regex calibration(R"(^- with calibration given \((.*)\):$)");
    static const std::regex curves(R"(^- (\d+) curve\(s\), modality ([a-z-]+), columns: (.*)$)");
    static const std::regex curve(
        R"(^  - curve (\d+): (\d+) points; approach points (\d+), retract points (\d+)$)");
    static const std::regex column(R"(^    - `([^`]+)`: first (\S+), last (\S+)$)");
    static const std::regex metadata(R"(^    - metadata: (.*)$)");
    static const std::regex entry(R"(([a-z][a-z ]*): ("[^"]*"|[^,]+))");
    static const std::regex given(R"re("(sensitivity|spring constant)": ([0-9.e+-]+))re");
    std::vector<SampleFile> files;
    std::stringstream in(text);
    std::smatch m;
    for (std::string line; std::getline(in, line);) {
        if (std::regex_match(line, m, file)) {
            files.push_back({});
            files.back().Name = m[1];
            continue;
        }
        if (files.empty()) continue;
        SampleFile& f = files.back();
        if (std::regex_match(line, m, refused)) {
            f.PeerRefusal = m[1];
        } else if (std::regex_match(line, m, calibration)) {
            const std::string values = m[1];
            for (auto it = std::sregex_iterator(values.begin(), values.end(), given);
                 it != std::sregex_iterator(); ++it) {
                const double v = std::strtod((*it)[2].str().c_str(), nullptr);
                ((*it)[1] == "sensitivity" ? f.Sensitivity : f.Spring) = v;
            }
        } else if (std::regex_match(line, m, curves)) {
            f.Modality = m[2];
            f.Columns = SplitList(m[3]);
            f.Curves.reserve(std::stoul(m[1]));
        } else if (std::regex_match(line, m, curve)) {
            EXPECT_EQ(std::stoul(m[1]), f.Curves.size()) << line;
            f.Curves.push_back({std::stoul(m[2]), std::stoul(m[3]), std::stoul(m[4]), {}, {}});
        } else if (!f.Curves.empty() && std::regex_match(line, m, column)) {
            f.Curves.back().Columns[m[1]] = {m[2], m[3]};
        } else if (!f.Curves.empty() && std::regex_match(line, m, metadata)) {
            const std::string values = m[1];
            for (auto it = std::sregex_iterator(values.begin(), values.end(), entry);
                 it != std::sregex_iterator(); ++it) {
                f.Curves.back().Meta.emplace_back((*it)[1], (*it)[2]);
            }
        }
    }
    return files;
}

double SampleNumber(const std::string& written) {
    char* end = nullptr;
    const double v = std::strtod(written.c_str(), &end);
    EXPECT_TRUE(end != written.c_str() && *end == '\0') << "not a number: " << written;
    return v;
}

} // namespace testsupport
