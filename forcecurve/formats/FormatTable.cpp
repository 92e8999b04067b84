// The format table: one line per format. Detection asks every entry and keeps the surest.
#include "formats/Format.h"

#include "formats/AfmWorkshop.h"
#include "formats/Chiaro.h"
#include "formats/Hdf5.h"
#include "formats/Igor.h"
#include "formats/JpkFormat.h"
#include "formats/LegacyFormats.h"
#include "formats/Nanoscope.h"
#include "formats/NtMdt.h"
#include "formats/TabFormat.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>

namespace quorvex {

const std::vector<FormatEntry>& Formats() {
    static const std::vector<FormatEntry> table = {
        // legacy formats first, then the instrument formats
        LegacyBinaryFormat(),   LegacyTextFormat(),  TabFormat(),      AfmWorkshopCsvFormat(),
        AfmWorkshopMapFormat(), NtMdtTextFormat(),   IgorWaveFormat(), Hdf5CurvesFormat(),
        JpkForceFormat(),       JpkForceMapFormat(), JpkQiFormat(),    ChiaroTextFormat(),
        NanoscopeFormat(),
    };
    return table;
}

bool NameMatches(std::string_view path, std::string_view pattern) {
    const std::size_t slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const std::string_view suffix = pattern.substr(pattern.starts_with('*') ? 1 : 0);
    if (name.size() < suffix.size()) return false;
    const auto lower = [](char c) {
        return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    };
    return std::equal(suffix.begin(), suffix.end(), name.end() - suffix.size(),
                      [&](char a, char b) { return lower(a) == lower(b); });
}

bool NameMatches(std::string_view path, std::span<const std::string_view> patterns) {
    return std::any_of(patterns.begin(), patterns.end(),
                       [&](std::string_view p) { return NameMatches(path, p); });
}

const FormatEntry* DetectFormat(const std::string& path, std::string& reason) {
    std::string head(DetectHeadBytes, '\0');
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        reason = std::strerror(errno);
        return nullptr;
    }
    std::size_t got = 0;
    while (got < head.size()) {
        ssize_t n = ::read(fd, head.data() + got, head.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    head.resize(got);
    const FormatEntry* best = nullptr;
    int bestScore = 0;
    for (const FormatEntry& entry : Formats()) {
        int score = entry.Detect ? entry.Detect(head, path) : 0;
        // The legacy text format takes every file no other format is surer of: it yields to any
        // other entry of the same score.
        const bool yields = best != nullptr && best->Key == "legacy-text" && score == bestScore;
        if (score > bestScore || yields) {
            best = &entry;
            bestScore = score;
        }
    }
    if (!best) reason = "not a curve file of any known format";
    return best;
}

std::string OpenDialogFilter() {
    std::string allShown, allPatterns, each;
    std::vector<std::string_view> seen;
    for (const FormatEntry& entry : Formats()) {
        std::string shown, patterns;
        for (std::string_view pattern : entry.Patterns) {
            if (!shown.empty()) shown += ' ', patterns += ';';
            shown += pattern;
            patterns += pattern;
            if (std::find(seen.begin(), seen.end(), pattern) != seen.end()) continue;
            seen.push_back(pattern);
            if (!allShown.empty()) allShown += ' ', allPatterns += ';';
            allShown += pattern;
            allPatterns += pattern;
        }
        // A name that already shows its patterns keeps them as it says them.
        const std::string name(entry.Name);
        each += (name.find('(') != std::string::npos ? name : name + " (" + shown + ")") + "|" +
                patterns + "|";
    }
    return "All curve files (" + allShown + ")|" + allPatterns + "|" + each + "All Files (*.*)|*.*";
}

std::string FormatsHelp() {
    std::string text;
    for (const FormatEntry& entry : Formats()) {
        std::string line = "  " + std::string(entry.Key);
        line.resize(std::max<std::size_t>(line.size() + 1, 17), ' ');
        line += entry.Name;
        // Each pattern once: one the name already shows is not repeated.
        std::string patterns;
        for (std::string_view pattern : entry.Patterns)
            if (entry.Name.find(pattern) == std::string_view::npos)
                patterns += (patterns.empty() ? "" : " ") + std::string(pattern);
        text += line + (patterns.empty() ? "" : " (" + patterns + ")") + "\n";
    }
    return text;
}

} // namespace quorvex
