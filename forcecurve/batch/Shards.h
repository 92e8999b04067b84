// Runs spread over many processes or machines: --shard I/N analyses the I-th of N contiguous
// parts of the run's curves, in the order of the files and their curves, and --merge-tables /
// --merge-logs join the parts' tables and logs into what one run writes.
#pragma once

#include "batch/Batch.h"
#include "formats/CurveFile.h"

#include <cstddef>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quorvex {

// "I/N" with 1 <= I <= N <= 1,000,000; false when the text is no such pair.
bool ParseShard(std::string_view text, std::size_t& index, std::size_t& count);

// "I/N" with 0 <= I < N <= 1,000,000 (an HTCondor $(Process) and its count), as the shard I + 1
// of N; false when the text is no such pair.
bool ParseShardIndex0(std::string_view text, std::size_t& index, std::size_t& count);

// An environment variable's value, or null when it is not set (std::getenv, or a test's double).
using EnvironmentLookup = std::function<const char*(const char* name)>;

// --shard auto: the shard of the array task that the environment describes, from the variables
// of the one array engine that set them:
//   Slurm               SLURM_ARRAY_TASK_ID, _MIN, _MAX, _COUNT: the ID's rank in the range from
//                       MIN to MAX in COUNT equal steps (IDs need not start at 1)
//   AWS Batch           AWS_BATCH_JOB_ARRAY_INDEX (from 0) of AWS_BATCH_JOB_ARRAY_SIZE
//   Google Cloud Batch  BATCH_TASK_INDEX (from 0) of BATCH_TASK_COUNT
// An engine counts as set when its index variable is set. Empty with index (from 1) and count
// set, or the usage problem: no engine's variables set, several engines' (named), a variable
// missing or no number, an index outside its count, a Slurm ID off the range's steps.
std::string ShardFromEnvironment(const EnvironmentLookup& lookup, std::size_t& index,
                                 std::size_t& count);

// The part of one file of the run that a shard reads.
struct FilePart {
    bool Included = false; // false: another shard reads the file
    bool Whole = true;     // the file as one piece (one that cannot be opened, or read in order)
    std::size_t First = 0, Count = 0; // else its curves First .. First + Count - 1
    // The file as planning opened it, for the shard to read on: kept for the files it reads
    // (while the curves kept open stay under a bound; a file beyond it is opened again).
    std::shared_ptr<CurveFile> Opened;
};

// Splits the run into count parts: every file counts as its number of curves when they can be
// read in any order, as one piece otherwise (a file that cannot be opened: its message); part
// index (from 1) takes pieces floor((index - 1) T / count) up to floor(index T / count) of the
// T pieces. Every shard opens every file to count its curves (the archive's directory only), and
// keeps those it reads open.
std::vector<FilePart> PlanShard(const std::vector<std::string>& files, std::size_t index,
                                std::size_t count);

// quorvex --merge-tables OUT TABLE... / --merge-logs OUT LOG...: parts are joined in the order
// given. A table is written as one run writes its table (replacing OUT); a log is appended to as
// one run appends (OUT created with its header when missing). Refused, writing nothing: an OUT
// that is one of the inputs, an input that cannot be read, tables whose header rows differ, a
// log without the log's header, a part cut short (a table row without the header's field count,
// a last row or line without its line end), an existing OUT of --merge-logs that is no log or
// whose last line is not ended. With summary / plot, the series statistics and pictures are made
// from the merged rows; a row they cannot take is named with its part and line (exit 1).
// Returns the exit status.
int MergeParts(bool tables, const std::vector<std::string>& files, bool summary,
               const PlotRequest* plot, const BatchHooks& hooks, std::ostream& out,
               std::ostream& err);

} // namespace quorvex
