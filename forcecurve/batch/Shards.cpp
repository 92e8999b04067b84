#include "batch/Shards.h"

#include "formats/CurveFile.h"
#include "output/FileWrite.h"
#include "output/ResultLog.h"
#include "output/Series.h"

#include <algorithm>
#include <cerrno>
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

// Why a table part is not whole, with the line: a row whose field count is not the header's,
// a quoted field left open, a last row without its line end. Empty when every row is whole.
// Fields are read as RFC 4180 has them: a quote at the start of a field opens it, two quotes in
// it stand for one, and a quoted field may hold commas and line ends.
std::string TableRowsProblem(std::string_view text) {
    std::size_t line = 1, recordLine = 1, fields = 1, headerFields = 0;
    bool inQuotes = false, atFieldStart = true;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inQuotes) {
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                ++i;
            } else if (c == '"') {
                inQuotes = false;
            } else if (c == '\n') {
                ++line;
            }
            continue;
        }
        if (c == '"' && atFieldStart) {
            inQuotes = true;
            atFieldStart = false;
        } else if (c == ',') {
            ++fields;
            atFieldStart = true;
        } else if (c == '\n') {
            if (recordLine == 1) {
                headerFields = fields;
            } else if (fields != headerFields) {
                return "line " + std::to_string(recordLine) + ": " + std::to_string(fields) +
                       (fields == 1 ? " field" : " fields") + " where the header has " +
                       std::to_string(headerFields);
            }
            recordLine = ++line;
            fields = 1;
            atFieldStart = true;
        } else {
            atFieldStart = false;
        }
    }
    if (inQuotes)
        return "line " + std::to_string(recordLine) + ": a quoted field is not closed at the end";
    if (!text.empty() && text.back() != '\n')
        return "line " + std::to_string(recordLine) + ": the last row has no line end";
    return {};
}

// Why a log part is not whole: its last line without its CR LF. Empty when it ends with one.
std::string LogLinesProblem(std::string_view text) {
    if (text.ends_with("\r\n")) return {};
    const auto lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
    return "line " + std::to_string(lines + 1) + ": the last line has no line end (CR LF)";
}

// Why the merged log may not be appended to, empty when it may: an existing file that does not
// begin with the log's header, or whose last line has no CR LF (the next line would be glued
// to it). A missing file is made with its header.
std::string MergedLogProblem(const std::string& path, const std::string& header) {
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return "is a folder, not a file";
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        if (errno == ENOENT) return {};
        return std::string("cannot be read (") + std::strerror(errno) + ")";
    }
    std::string begin(header.size(), '\0');
    in.read(begin.data(), static_cast<std::streamsize>(begin.size()));
    begin.resize(static_cast<std::size_t>(in.gcount()));
    if (in.bad()) return "cannot be read (a read error)";
    if (begin != header)
        return "not a quorvex log (it does not begin with the log's two header lines); name a "
               "log or a new file";
    in.clear();
    in.seekg(-2, std::ios::end);
    char end[2] = {};
    if (!in.read(end, 2)) return "cannot be read (a read error)";
    if (end[0] != '\r' || end[1] != '\n')
        return "its last line has no line end (CR LF), so the next line would be joined to it";
    return {};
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

bool ParseShardIndex0(std::string_view text, std::size_t& index, std::size_t& count) {
    const std::size_t slash = text.find('/');
    if (slash == std::string_view::npos) return false;
    std::size_t i = 0, n = 0;
    if (!ParseShard("1/" + std::string(text.substr(slash + 1)), i, n)) return false;
    const std::string_view digits = text.substr(0, slash);
    if (digits.empty() || digits.size() > 7) return false;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), i);
    if (ec != std::errc() || end != digits.data() + digits.size() || i >= n) return false;
    index = i + 1;
    count = n;
    return true;
}

namespace {

// A variable holding a whole number from 0 to 10^9; empty, or the problem naming it.
std::string EnvironmentNumber(const EnvironmentLookup& lookup, const char* name,
                              std::size_t& value) {
    const char* text = lookup(name);
    if (text == nullptr || *text == '\0') return std::string(name) + " is not set";
    const std::string_view digits(text);
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (digits.size() > 10 || ec != std::errc() || end != digits.data() + digits.size() ||
        value > 1000000000)
        return std::string(name) + " is \"" + std::string(digits) + "\", not a whole number";
    return {};
}

std::string SlurmShard(const EnvironmentLookup& lookup, std::size_t& index, std::size_t& count) {
    std::size_t id = 0, first = 0, last = 0, tasks = 0;
    for (auto [name, into] :
         {std::pair{"SLURM_ARRAY_TASK_ID", &id}, std::pair{"SLURM_ARRAY_TASK_MIN", &first},
          std::pair{"SLURM_ARRAY_TASK_MAX", &last}, std::pair{"SLURM_ARRAY_TASK_COUNT", &tasks}})
        if (std::string problem = EnvironmentNumber(lookup, name, *into); !problem.empty())
            return problem;
    const std::string range = "SLURM_ARRAY_TASK_ID " + std::to_string(id) + " in " +
                              std::to_string(first) + ".." + std::to_string(last) + " (" +
                              std::to_string(tasks) + " tasks)";
    if (tasks < 1 || tasks > 1000000 || first > last || id < first || id > last)
        return range + " is outside the array";
    // COUNT tasks from MIN to MAX in equal steps: an array of IDs that is no such range is not
    // split into shards.
    const std::size_t span = last - first;
    if (tasks == 1 ? span != 0 : span % (tasks - 1) != 0)
        return range + ": the array's task IDs are not one range of equal steps";
    const std::size_t step = tasks == 1 ? 1 : span / (tasks - 1);
    if (step == 0 || (id - first) % step != 0)
        return range + ": the array's task IDs are not one range of equal steps";
    index = (id - first) / step + 1;
    count = tasks;
    return {};
}

// An engine's 0-based index of its count.
std::string IndexOfCount(const EnvironmentLookup& lookup, const char* indexName,
                         const char* countName, std::size_t& index, std::size_t& count) {
    std::size_t i = 0, n = 0;
    if (std::string problem = EnvironmentNumber(lookup, indexName, i); !problem.empty())
        return problem;
    if (std::string problem = EnvironmentNumber(lookup, countName, n); !problem.empty())
        return problem;
    if (n < 1 || n > 1000000 || i >= n)
        return std::string(indexName) + " " + std::to_string(i) + " is not below " + countName +
               " " + std::to_string(n);
    index = i + 1;
    count = n;
    return {};
}

} // namespace

std::string ShardFromEnvironment(const EnvironmentLookup& lookup, std::size_t& index,
                                 std::size_t& count) {
    struct Engine {
        const char* Name;
        const char* IndexVariable;
    };
    const Engine engines[] = {{"Slurm", "SLURM_ARRAY_TASK_ID"},
                              {"AWS Batch", "AWS_BATCH_JOB_ARRAY_INDEX"},
                              {"Google Cloud Batch", "BATCH_TASK_INDEX"}};
    std::vector<const Engine*> set;
    for (const Engine& e : engines) {
        const char* value = lookup(e.IndexVariable);
        if (value != nullptr && *value != '\0') set.push_back(&e);
    }
    if (set.empty())
        return "--shard auto: no array job's variables are set (SLURM_ARRAY_TASK_ID, "
               "AWS_BATCH_JOB_ARRAY_INDEX, BATCH_TASK_INDEX); give --shard I/N or "
               "--shard-index0 I/N";
    if (set.size() > 1) {
        std::string named;
        for (const Engine* e : set)
            named +=
                (named.empty() ? "" : ", ") + std::string(e->IndexVariable) + " (" + e->Name + ")";
        return "--shard auto: the variables of several array engines are set: " + named +
               "; give --shard I/N";
    }
    std::string problem;
    if (set[0] == &engines[0]) {
        problem = SlurmShard(lookup, index, count);
    } else if (set[0] == &engines[1]) {
        problem = IndexOfCount(lookup, "AWS_BATCH_JOB_ARRAY_INDEX", "AWS_BATCH_JOB_ARRAY_SIZE",
                               index, count);
    } else {
        problem = IndexOfCount(lookup, "BATCH_TASK_INDEX", "BATCH_TASK_COUNT", index, count);
    }
    return problem.empty() ? problem : "--shard auto: " + problem;
}

std::vector<FilePart> PlanShard(const std::vector<std::string>& files, std::size_t index,
                                std::size_t count) {
    std::vector<FilePart> parts(files.size());
    std::vector<std::size_t> pieces(files.size(), 1);
    std::size_t total = 0;
    // The files planning opened stay open for the shard to read, up to this many curves in all:
    // a run of many big maps does not hold every map's directory at once.
    constexpr std::size_t KeptCurves = 100000;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < files.size(); ++i) {
        auto file = std::make_shared<CurveFile>();
        std::string reason;
        if (file->Open(files[i], reason) == OpenStatus::Opened && file->RandomAccess()) {
            parts[i].Whole = false;
            pieces[i] = static_cast<std::size_t>(file->CurveCount());
            if (pieces[i] <= KeptCurves - kept) {
                kept += pieces[i];
                parts[i].Opened = std::move(file);
            }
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
        if (first >= last) {
            part.Opened.reset();
            continue;
        }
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
    const bool series = summary || plot != nullptr;
    std::string merged, header;
    std::vector<SeriesRow> rows;   // with summary or plot: the rows of every part, in order
    std::vector<std::string> told; // the rows they leave out, and why
    for (std::size_t k = 1; k < files.size(); ++k) {
        const std::string& part = files[k];
        std::string text, reason;
        if (!ReadWhole(part, text, reason)) {
            err << Program << ": " << option << ' ' << part << ": cannot be read (" << reason
                << "); nothing was written\n";
            return 1;
        }
        std::string_view body;
        std::string cut;
        if (tables) {
            const std::string first = FirstLine(text);
            if (first.empty() || first == "\r") {
                err << Program << ": " << option << ' ' << part
                    << ": holds no header row; nothing was written\n";
                return 1;
            }
            if (k == 1) header = first;
            if (first != header) {
                err << Program << ": " << option << ' ' << part
                    << ": its header row differs from that of " << files[1]
                    << "; nothing was written\n";
                return 1;
            }
            cut = TableRowsProblem(text);
            body = std::string_view(text).substr(std::min(text.size(), first.size() + 1));
        } else {
            if (text.compare(0, logHeader.size(), logHeader) != 0) {
                err << Program << ": " << option << ' ' << part
                    << ": not a quorvex log (it does not begin with the log's two header lines); "
                       "nothing was written\n";
                return 1;
            }
            cut = LogLinesProblem(text);
            body = std::string_view(text).substr(logHeader.size());
        }
        if (!cut.empty()) {
            err << Program << ": " << option << ' ' << part << ": " << cut
                << ": the part is cut short or damaged; nothing was written\n";
            return 1;
        }
        merged.append(body);
        if (!series) continue;
        SeriesTable own = ReadSeriesText(text);
        if (!own.Ok) own.Problems.insert(own.Problems.begin(), own.Error);
        for (const std::string& problem : own.Problems) told.push_back(part + ": " + problem);
        rows.insert(rows.end(), std::make_move_iterator(own.Rows.begin()),
                    std::make_move_iterator(own.Rows.end()));
    }
    if (!tables) {
        if (std::string why = MergedLogProblem(target, logHeader); !why.empty()) {
            err << Program << ": " << option << ' ' << target << ": " << why
                << "; nothing was written\n";
            return 1;
        }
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
    if (!series) return status;
    // A row the statistics and pictures cannot take is named with its part and line.
    for (const std::string& problem : told) {
        err << Program << ": " << option << ' ' << problem << '\n';
        status = 1;
    }
    if (summary) out << FormatSeriesSummary(rows);
    if (plot != nullptr) {
        // A merged table's maps are drawn by their grid indices.
        const std::unique_ptr<BatchPlotter> plotter = hooks.MakePlotter(*plot);
        for (const std::string& problem : plotter->WriteSeries(rows)) {
            err << Program << ": --plot " << plot->Folder << ": " << problem << '\n';
            status = 1;
        }
    }
    return status;
}

} // namespace quorvex
