// Small text and file helpers that several program-level tests share.
#pragma once

#include <string>
#include <vector>

namespace testsupport {

// The log's two header lines as the programs write them (CR LF ends, the byte 0xC5 for the
// Angstrom sign).
extern const std::string LogHeaderBytes;

// The pieces of text between separators; no empty last piece after a final separator.
std::vector<std::string> Split(const std::string& text, const std::string& separator);

// first followed by then (argument lists).
std::vector<std::string> With(std::vector<std::string> first, const std::vector<std::string>& then);

// The names in a folder, without "." and "..", sorted; none when it cannot be read.
std::vector<std::string> Entries(const std::string& folder);

// Whether anything of that name is there (a dangling link counts).
bool Exists(const std::string& path);

// The path with its links resolved, or the path itself when it cannot be resolved.
std::string RealPath(const std::string& path);

// The example series' file names in order: fs1.txt .. fs8.txt, then fs9.IV.
std::vector<std::string> ExampleSeriesNames();

// Copies the example series from examplesFolder into folder; returns the names.
std::vector<std::string> CopyExampleSeries(const std::string& examplesFolder,
                                           const std::string& folder);

// Copies the example series of this repository (examples/curves) into folder; returns the names.
std::vector<std::string> CopySeries(const std::string& folder);

} // namespace testsupport
