#include "batch/Shards.h"

#include "formats/CurveFile.h"
#include "output/FileWrite.h"
#include "output/ResultLog.h"
#include "output/Series.h"

#include <charconv>
#include <cstring>
#include <fstream>
#include <ostream>
#include <sstream>
#include <sys/stat.h>

namespace quorvex {
namespace {

constexpr const char* Program = "quorvex";

bool ReadWhole(const std::string& path, std::string& bytes, std::string& reason) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        reason = std::strerror(errno);
        return false;
    }
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) {
        reason = "a read error";
        return false;
    }
    bytes = std::move(text).str();
    return true;
}

std::string FirstLine(std::string_view text) {
    return std::string(text.substr(0, text.find('\n')));
}

} // namespace

bool ParseShard(std::string_view text, std::size_t& index, std::size_t& count) {
    const std::size_t slash = text.find('/');
    if (slash == std::string_view::npos) return false;
    auto number = [](std::string_view digits, std::size_t& value) {
        if (digits.empty() || digits.size() > 7) return false;
        auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        return ec == std::errc() && end == digits.data() + digits.size();
    };
    std::size_t i = 0, n = 0;
    if (!number(text.substr(0, slash), i) || !number(text.substr(slash + 1), n)) return false;
    if (i < 1 || n < 1 || i > n || n > 1000000) return false;
    index = i;
    count = n;
    return true;
}

std::vector<FilePart> PlanShard(const std::vector<std::string>& files, std::size_t index,
                                std::size_t count) {
    std::vector<FilePart> parts(files.size());
    std::vector<std::size_t> pieces(files.size(), 1);
    std::size_t total = 0;
    for (std::size_t i = 0; i < files.size(); ++i) {
        CurveFile file;
        std::string reason;
        if (file.Open(files[i], reason) == OpenStatus::Opened && file.RandomAccess()) {
            parts[i].Whole = false;
            pieces[i] = static_cast<std::size_t>(file.CurveCount());
        }
        total += pieces[i];
    }
    // floor(total k / count) without overflow: total = q count + r, so it is q k + r k / count
    // (r and k at most a million).
    const auto boundary = [&](std::size_t k) {
        return total / count * k + total % count * k / count;
    };
    const std::size_t begin = boundary(index - 1), end = boundary(index);
    std::size_t at = 0;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const std::size_t from = at, to = at + pieces[i];
        at = to;
        FilePart& part = parts[i];
        if (part.Whole) {
            part.Included = from >= begin && from < end;
            continue;
        }
        const std::size_t first = std::max(from, begin), last = std::min(to, end);
        if (first >= last) continue;
        part.Included = true;
        part.First = first - from;
        part.Count = last - first;
    }
    return parts;
}

int MergeParts(bool tables, const std::vector<std::string>& files, bool summary,
               const PlotRequest* plot, const BatchHooks& hooks, std::ostream& out,
               std::ostream& err) {
    const std::string option = tables ? "--merge-tables" : "--merge-logs";
    if (files.size() < 2)
        return ReportUsageError(err, option + ": give the merged file, then the parts (" +
                                         (tables ? "TABLE" : "LOG") + "...)");
    const std::string& target = files[0];
    for (std::size_t k = 1; k < files.size(); ++k) {
        if (files[k] == target || SameFile(files[k], target)) {
            err << Program << ": " << option << ' ' << target
                << ": the merged file is one of the parts; name a new file\n";
            return 1;
        }
    }
    const std::string logHeader = LogHeader();
    std::string merged, header;
    for (std::size_t k = 1; k < files.size(); ++k) {
        const std::string& part = files[k];
        std::string text, reason;
        if (!ReadWhole(part, text, reason)) {
            err << Program << ": " << option << ' ' << part << ": cannot be read (" << reason
                << "); nothing was written\n";
            return 1;
        }
        std::string_view body;
        if (tables) {
            const std::string first = FirstLine(text);
            if (k == 1) header = first;
            if (text.find('\n') == std::string::npos || first != header) {
                err << Program << ": " << option << ' ' << part
                    << ": its header row differs from that of " << files[1]
                    << "; nothing was written\n";
                return 1;
            }
            body = std::string_view(text).substr(first.size() + 1);
        } else {
            if (text.compare(0, logHeader.size(), logHeader) != 0) {
                err << Program << ": " << option << ' ' << part
                    << ": not a quorvex log (it does not begin with the log's two header lines); "
                       "nothing was written\n";
                return 1;
            }
            body = std::string_view(text).substr(logHeader.size());
        }
        merged.append(body);
        if (tables && !merged.empty() && merged.back() != '\n') merged.push_back('\n');
    }
    int status = 0;
    if (tables) {
        const WriteStatus written = WriteFileAtomically(target, header + "\n" + merged);
        if (!written.Ok) {
            err << Program << ": " << option << ' ' << target
                << ": the table was not written: " << written.Error << '\n';
            return 1;
        }
    } else if (!merged.empty()) {
        // As a run appends its lines: the log made with its header when missing.
        const WriteStatus written = AppendLogLine(target, merged);
        if (!written.Ok) {
            err << Program << ": " << option << ' ' << target
                << ": the log was not written: " << written.Error << '\n';
            return 1;
        }
    }
    if (!summary && plot == nullptr) return status;
    const SeriesTable series = ReadSeriesText(tables ? header + "\n" + merged : logHeader + merged);
    for (const std::string& problem : series.Problems)
        err << Program << ": " << option << ' ' << target << ": " << problem << '\n';
    if (summary) out << FormatSeriesSummary(series.Rows);
    if (plot != nullptr) {
        // A merged table's maps are drawn by their grid indices.
        const std::unique_ptr<BatchPlotter> plotter = hooks.MakePlotter(*plot);
        for (const std::string& problem : plotter->WriteSeries(series.Rows)) {
            err << Program << ": --plot " << plot->Folder << ": " << problem << '\n';
            status = 1;
        }
    }
    return status;
}

} // namespace quorvex
