// Placeholder bodies of the core until the real ones land; each returns a neutral value.
#include "Batch.h"
#include "CsvExport.h"
#include "CurveReader.h"
#include "NumberFormat.h"
#include "ResultLog.h"
#include "SeriesNaming.h"

namespace quorvex {

ReadReport ReadCurveFile(const std::string&, ForceCurve&) { return {ReadOutcome::OpenError, "not built"}; }
ReadReport ReadCurveData(std::string_view, ForceCurve&) { return {ReadOutcome::ReadError, "not built"}; }
float Real48ToFloat(const unsigned char*) { return 0; }
void RangeCurve(ForceCurve&) {}
std::string FormatG(double) { return {}; }
std::string FormatFixed(double, int) { return {}; }
std::size_t ParseNumberPrefix(std::string_view, double& v) { v = 0; return 0; }
float ParseSpringConstantText(std::string_view) { return 0; }
WriteStatus WriteFileAtomically(const std::string&, std::string_view) { return {false, "not built"}; }
std::string DefaultLogFileName() { return "afmlog.txt"; }
std::string LogHeader() { return {}; }
std::string FormatLogLine(const ForceCurve&, const FitResult&, float, const std::string&) { return {}; }
WriteStatus AppendLogLine(const std::string&, const std::string&) { return {false, "not built"}; }
std::string FormatCsvExport(const ForceCurve&, const FitResult&, float, const std::string&) { return {}; }
std::string ApplyExtensionRule(const std::string& n, const std::string&) { return n; }
std::optional<std::string> NextSeriesName(const std::string&) { return std::nullopt; }
bool FileExists(const std::string&) { return false; }
bool IsBatchInvocation(int, char**) { return false; }
int BatchMain(int, char**) { return 2; }

} // namespace quorvex
