// The format table: one line per format. Detection asks every entry and keeps the surest.
#include "formats/Format.h"

#include "formats/AfmWorkshop.h"
#include "formats/Hdf5.h"
#include "formats/Igor.h"
#include "formats/JpkFormat.h"
#include "formats/NtMdt.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace quorvex {

const std::vector<FormatEntry>& Formats() {
    static const std::vector<FormatEntry> table = {
        // legacy formats first, then the instrument formats
        AfmWorkshopCsvFormat(),
        AfmWorkshopMapFormat(),
        NtMdtTextFormat(),
        IgorWaveFormat(),
        Hdf5CurvesFormat(),
        JpkForceFormat(),
        JpkForceMapFormat(),
        JpkQiFormat(),
    };
    return table;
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
        if (score > bestScore) {
            best = &entry;
            bestScore = score;
        }
    }
    if (!best) reason = "not a curve file of any known format";
    return best;
}

} // namespace quorvex
