#include "TestText.h"

#include "RunProgram.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <sys/stat.h>

namespace testsupport {

const std::string LogHeaderBytes =
    "Quorvex log file\r\nS (\xC5),F ad(nN),F indent(nN),k(N/m),file,n points\r\n";

std::vector<std::string> Split(const std::string& text, const std::string& separator) {
    std::vector<std::string> parts;
    std::size_t start = 0, end;
    while ((end = text.find(separator, start)) != std::string::npos) {
        parts.push_back(text.substr(start, end - start));
        start = end + separator.size();
    }
    if (start < text.size()) parts.push_back(text.substr(start));
    return parts;
}

std::vector<std::string> With(std::vector<std::string> first,
                              const std::vector<std::string>& then) {
    first.insert(first.end(), then.begin(), then.end());
    return first;
}

std::vector<std::string> Entries(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* dir = opendir(folder.c_str())) {
        while (dirent* entry = readdir(dir)) {
            std::string name = entry->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

bool Exists(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

std::string RealPath(const std::string& path) {
    char buffer[PATH_MAX];
    return ::realpath(path.c_str(), buffer) ? buffer : path;
}

std::vector<std::string> ExampleSeriesNames() {
    std::vector<std::string> names;
    for (int k = 1; k <= 8; ++k) names.push_back("fs" + std::to_string(k) + ".txt");
    names.push_back("fs9.IV");
    return names;
}

std::vector<std::string> CopyExampleSeries(const std::string& examplesFolder,
                                           const std::string& folder) {
    for (const auto& name : ExampleSeriesNames()) {
        WriteWholeFile(folder + "/" + name, ReadWholeFile(examplesFolder + "/" + name));
    }
    return ExampleSeriesNames();
}

std::vector<std::string> CopySeries(const std::string& folder) {
    return CopyExampleSeries(QUORVEX_EXAMPLE_CURVES, folder);
}

} // namespace testsupport
