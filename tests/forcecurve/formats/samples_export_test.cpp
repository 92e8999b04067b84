// Every public sample through the built program: its .tab export, read back by our own reader,
// gives the curves, columns and metadata the samples' README lists (the values the peer tool
// reads) to the last digit of a double; the files that tool refuses are refused; and the batch
// mode over the whole folder logs every force-distance curve.
//
// The expected values are parsed from the samples' README itself, so every value it lists is
// checked; the table below adds what quorvex does differently on purpose.
#include "RunProgram.h"
#include "SamplesReadme.h"
#include "formats/TabFormat.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#ifdef QUORVEX_BINARY

using quorvex::DeflectionUnit;
using quorvex::MetaValue;
using quorvex::SourceCurve;
using testsupport::ProgramRun;
using testsupport::ReadWholeFile;
using testsupport::RunProgram;
using testsupport::TempDir;
using ExpectedCurve = testsupport::SampleCurve;
using ExpectedFile = testsupport::SampleFile;
using testsupport::ParseSamplesReadme;
using testsupport::SampleNumber;

namespace {

const std::string Quorvex = QUORVEX_BINARY;
const std::string Samples = QUORVEX_SAMPLES_DIR;

// What quorvex does differently from the peer tool, on purpose, per sample.
struct Difference {
    std::string File;
    // quorvex refuses the file whatever the calibration, with this in its reason.
    std::string Refused;
    // The header line of one version of the .tab layout also holds the first row: quorvex reads
    // it (and the time column) where the peer drops both. Its values, as the file has them.
    std::vector<std::pair<std::string, double>> RecoveredRow;
    // The approach and retract point counts where quorvex splits a curve the peer reads whole.
    std::optional<std::pair<std::size_t, std::size_t>> Segments;
};

const std::vector<Difference>& Differences() {
    static const std::vector<Difference> table = {
        {"fmt-jpk-cc_pr14-polymergel-2021.06.30.jpk-force",
         "creep-compliance experiment, not force-distance curves",
         {},
         std::nullopt},
        {"fmt-tab-fd_version_0.13.3.tab",
         "",
         {{"force", -6.7744671e-10},
          {"height (measured)", 5.5198847e-05},
          {"height (piezo)", 3.7875836e-05},
          {"segment", 0},
          {"time", 1.1245}},
         std::nullopt},
        // The wave's note gives its segments ("Indexes: 0,1008,2015", "Direction: NaN,1,-1,"):
        // rows 0 to 1008 extend, 1009 to 2015 retract. The peer reads one approach of 2016 points,
        // which the note contradicts; quorvex follows the note.
        {"fmt-igor-fd_SiN_FD_plot.ibw", "", {}, std::pair<std::size_t, std::size_t>{1009, 1007}},
    };
    return table;
}

const Difference& DifferenceOf(const std::string& file) {
    static const Difference none;
    for (const Difference& d : Differences())
        if (d.File == file) return d;
    return none;
}

const std::vector<double>* Column(const SourceCurve& c, const std::string& name,
                                  std::vector<double>& segment) {
    if (name == "force") return &c.Deflection;
    if (name == "height (measured)") return &c.HeightMeasured;
    if (name == "height (piezo)") return &c.HeightPiezo;
    if (name == "time") return &c.Time;
    if (name == "segment") {
        segment.assign(c.Segment.begin(), c.Segment.end());
        return &segment;
    }
    return nullptr;
}

// The value of a metadata key as the .tab reader gives it back.
std::optional<MetaValue> MetaOf(const SourceCurve& c, const std::string& key) {
    const quorvex::CurveMetadata& m = c.Meta;
    auto number = [](const auto& v) -> std::optional<MetaValue> {
        if (!v) return std::nullopt;
        return MetaValue(*v);
    };
    if (key == "spring constant") return number(m.SpringConstant);
    if (key == "sensitivity") return number(m.Sensitivity);
    if (key == "position x") return number(m.PositionX);
    if (key == "position y") return number(m.PositionY);
    if (key == "grid index x") return number(m.GridIndexX);
    if (key == "grid index y") return number(m.GridIndexY);
    if (key == "grid shape x") return number(m.GridShapeX);
    if (key == "grid shape y") return number(m.GridShapeY);
    for (const auto& [k, v] : m.Other)
        if (k == key) return v;
    if (key == "imaging mode") return MetaValue(m.Modality);
    return std::nullopt;
}

void ExpectMeta(const SourceCurve& c, const std::string& key, const std::string& written,
                std::size_t extraRows) {
    SCOPED_TRACE("metadata " + key);
    const std::optional<MetaValue> got = MetaOf(c, key);
    ASSERT_TRUE(got.has_value()) << "missing";
    if (written.front() == '"') {
        const std::string* text = std::get_if<std::string>(&*got);
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(*text, written.substr(1, written.size() - 2));
        return;
    }
    double expected = SampleNumber(written);
    if (key == "point count") expected += static_cast<double>(extraRows);
    if (const double* d = std::get_if<double>(&*got)) {
        EXPECT_EQ(*d, expected);
    } else if (const std::int64_t* i = std::get_if<std::int64_t>(&*got)) {
        EXPECT_EQ(static_cast<double>(*i), expected);
    } else {
        ADD_FAILURE() << "a text, not a number: " << std::get<std::string>(*got);
    }
}

void ExpectCurve(const ExpectedFile& f, const ExpectedCurve& e, const SourceCurve& c,
                 const Difference& d) {
    const std::size_t extra = d.RecoveredRow.empty() ? 0 : 1;
    EXPECT_EQ(c.Unit, DeflectionUnit::Newton);
    ASSERT_EQ(c.Deflection.size(), e.Points + extra);
    ASSERT_EQ(c.Segment.size(), e.Points + extra);
    const std::size_t approach = d.Segments ? d.Segments->first : e.Approach + extra;
    const std::size_t retract = d.Segments ? d.Segments->second : e.Retract;
    EXPECT_EQ(std::count(c.Segment.begin(), c.Segment.end(), 0), approach);
    EXPECT_EQ(std::count(c.Segment.begin(), c.Segment.end(), 1), retract);
    std::vector<double> segment;
    // The README's columns, each in full; none other (but the recovered time column).
    for (const char* name : {"force", "height (measured)", "height (piezo)", "segment", "time"}) {
        const bool listed = std::find(f.Columns.begin(), f.Columns.end(), name) != f.Columns.end();
        const std::vector<double>* column = Column(c, name, segment);
        const bool recovered = extra == 1 && std::string(name) == "time";
        EXPECT_EQ(column->size(), listed || recovered ? c.Deflection.size() : 0u) << name;
    }
    for (const auto& [name, values] : e.Columns) {
        SCOPED_TRACE("column " + name);
        const std::vector<double>* column = Column(c, name, segment);
        ASSERT_NE(column, nullptr);
        ASSERT_EQ(column->size(), e.Points + extra);
        EXPECT_EQ((*column)[extra], SampleNumber(values.first));
        // A curve split into segments ends in its retract.
        const double last = d.Segments && name == "segment" ? 1 : SampleNumber(values.second);
        EXPECT_EQ(column->back(), last);
    }
    for (const auto& [name, value] : d.RecoveredRow) {
        const std::vector<double>* column = Column(c, name, segment);
        ASSERT_FALSE(column->empty()) << name;
        EXPECT_EQ(column->front(), value) << "recovered row, " << name;
    }
    for (const auto& [key, written] : e.Meta) ExpectMeta(c, key, written, extra);
}

std::vector<std::string> TabFiles(const std::string& folder) {
    std::vector<std::string> names;
    if (!std::filesystem::is_directory(folder)) return names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> CalibrationArgs(const ExpectedFile& f) {
    std::vector<std::string> args;
    auto text = [](double v) {
        std::ostringstream s;
        s.precision(17);
        s << v;
        return s.str();
    };
    if (f.Spring) args.insert(args.end(), {"--spring", text(*f.Spring)});
    if (f.Sensitivity) args.insert(args.end(), {"--sensitivity", text(*f.Sensitivity)});
    return args;
}

std::vector<ExpectedFile> LoadExpected() {
    std::vector<ExpectedFile> files = ParseSamplesReadme(ReadWholeFile(Samples + "/README.md"));
    // Every sample in the folder has its entry, and every entry its curves.
    std::size_t samples = 0;
    for (const auto& entry : std::filesystem::directory_iterator(Samples))
        if (entry.path().filename().string().starts_with("fmt-")) ++samples;
    EXPECT_EQ(files.size(), samples);
    for (const ExpectedFile& f : files) {
        EXPECT_FALSE(f.Curves.empty()) << f.Name;
        EXPECT_EQ(f.Spring.has_value(), !f.PeerRefusal.empty()) << f.Name;
    }
    return files;
}

#define REQUIRE_SAMPLES()                                                                          \
    if (!std::filesystem::exists(Samples + "/README.md"))                                          \
    GTEST_SKIP() << "no sample folder at " << Samples

} // namespace

TEST(SamplesExport, EveryCurveColumnAndMetadataAsThePeerReadsIt) {
    REQUIRE_SAMPLES();
    for (const ExpectedFile& f : LoadExpected()) {
        SCOPED_TRACE(f.Name);
        const Difference& d = DifferenceOf(f.Name);
        const std::string path = Samples + "/" + f.Name;
        TempDir dir;
        const bool several = f.Curves.size() > 1;

        // A file quorvex refuses whatever the calibration: refused with its reason, nothing
        // written, nothing logged.
        if (!d.Refused.empty()) {
            ProgramRun run =
                RunProgram(Quorvex, {"--batch", "--log", "log.txt", "--export-tab", "out", path},
                           "", dir.Path());
            EXPECT_EQ(run.ExitStatus, 1);
            EXPECT_NE(run.Stderr.find(path + ": Cannot read file ("), std::string::npos)
                << run.Stderr;
            EXPECT_NE(run.Stderr.find(d.Refused), std::string::npos) << run.Stderr;
            EXPECT_TRUE(TabFiles(dir.File("out")).empty());
            EXPECT_EQ(ReadWholeFile(dir.File("log.txt")).find(path), std::string::npos);
            continue;
        }

        // A file the peer refuses for its missing calibration: every curve is analysed and
        // logged, but none is exported, each refusal naming the curve.
        if (!f.PeerRefusal.empty()) {
            ProgramRun run =
                RunProgram(Quorvex, {"--batch", "--log", "log.txt", "--export-tab", "bare", path},
                           "", dir.Path());
            EXPECT_EQ(run.ExitStatus, 1);
            EXPECT_TRUE(TabFiles(dir.File("bare")).empty());
            for (std::size_t i = 0; i < f.Curves.size(); ++i) {
                const std::string name = several ? path + "#" + std::to_string(i) : path;
                EXPECT_NE(run.Stderr.find(name + ": not exported as .tab: the force in newtons "
                                                 "cannot be formed (no spring constant"),
                          std::string::npos)
                    << run.Stderr;
            }
        }

        std::vector<std::string> args = {"--batch", "--log", "log.txt", "--export-tab", "out"};
        for (const std::string& a : CalibrationArgs(f)) args.push_back(a);
        args.push_back(path);
        ProgramRun run = RunProgram(Quorvex, args, "", dir.Path());
        EXPECT_EQ(run.ExitStatus, 0) << run.Stderr;
        EXPECT_EQ(run.Stderr.find("not exported"), std::string::npos) << run.Stderr;
        EXPECT_EQ(run.Stderr.find("Cannot read"), std::string::npos) << run.Stderr;

        std::vector<std::string> expectedNames;
        for (std::size_t i = 0; i < f.Curves.size(); ++i)
            expectedNames.push_back(several ? f.Name + "." + std::to_string(i) + ".tab"
                                            : f.Name + ".tab");
        std::sort(expectedNames.begin(), expectedNames.end());
        ASSERT_EQ(TabFiles(dir.File("out")), expectedNames);
        for (std::size_t i = 0; i < f.Curves.size(); ++i) {
            SCOPED_TRACE("curve " + std::to_string(i));
            const std::string tab = dir.File(
                "out/" + (several ? f.Name + "." + std::to_string(i) + ".tab" : f.Name + ".tab"));
            SourceCurve back;
            std::string reason;
            ASSERT_TRUE(quorvex::ReadTabText(ReadWholeFile(tab), back, reason)) << reason;
            EXPECT_EQ(back.Meta.Modality, f.Modality);
            ExpectCurve(f, f.Curves[i], back, d);
        }
    }
}

namespace {

// The log's lines per curve file: the file field lies between the fourth and the last comma
// (a file name may hold commas).
std::map<std::string, std::size_t> LogLinesPerFile(const std::string& log) {
    std::map<std::string, std::size_t> count;
    std::stringstream in(log);
    std::string line;
    std::getline(in, line); // the title
    std::getline(in, line); // the column names
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::size_t start = 0;
        for (int i = 0; i < 4 && start != std::string::npos; ++i) start = line.find(',', start + 1);
        const std::size_t end = line.rfind(',');
        if (start == std::string::npos || end <= start) {
            ADD_FAILURE() << "not a log line: " << line;
            continue;
        }
        std::string file = line.substr(start + 1, end - start - 1);
        if (const std::size_t hash = file.rfind('#'); hash != std::string::npos) file.resize(hash);
        ++count[file];
    }
    return count;
}

} // namespace

TEST(SamplesBatch, TheWholeFolderLogsEveryForceDistanceCurve) {
    REQUIRE_SAMPLES();
    const std::vector<ExpectedFile> expected = LoadExpected();
    std::vector<std::string> files;
    for (const ExpectedFile& f : expected) files.push_back(Samples + "/" + f.Name);

    // Without calibration the files lacking it are analysed in their own unit; with it (every
    // file's own values kept) every curve is also exported.
    const std::vector<std::vector<std::string>> runs = {
        {"--batch", "--log", "log.txt"},
        {"--batch", "--log", "log.txt", "--spring", "20", "--sensitivity", "1e-8", "--export-tab",
         "out", "--jobs", "3"},
    };
    for (const std::vector<std::string>& options : runs) {
        SCOPED_TRACE(options.size() > 3 ? "with calibration" : "without calibration");
        TempDir dir;
        std::vector<std::string> args = options;
        args.insert(args.end(), files.begin(), files.end());
        ProgramRun run = RunProgram(Quorvex, args, "", dir.Path());
        EXPECT_EQ(run.Signal, 0);
        EXPECT_EQ(run.ExitStatus, 1) << run.Stderr; // the creep-compliance file
        const std::map<std::string, std::size_t> lines =
            LogLinesPerFile(ReadWholeFile(dir.File("log.txt")));
        std::size_t exported = 0;
        for (const ExpectedFile& f : expected) {
            SCOPED_TRACE(f.Name);
            const std::string path = Samples + "/" + f.Name;
            const auto it = lines.find(path);
            const std::size_t logged = it == lines.end() ? 0 : it->second;
            if (!DifferenceOf(f.Name).Refused.empty()) {
                EXPECT_EQ(logged, 0u);
                EXPECT_NE(run.Stderr.find(path + ": Cannot read file (" + path +
                                          ": the file holds a " + f.Modality + " experiment"),
                          std::string::npos)
                    << run.Stderr;
                continue;
            }
            EXPECT_EQ(logged, f.Curves.size());
            exported += f.Curves.size();
        }
        if (options.size() > 3) {
            EXPECT_EQ(TabFiles(dir.File("out")).size(), exported);
            EXPECT_EQ(run.Stderr.find("not exported"), std::string::npos) << run.Stderr;
        }
    }
}

#endif
