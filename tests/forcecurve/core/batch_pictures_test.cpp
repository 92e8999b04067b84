// --plot's pictures through the built program: a picture per curve and its cap, the maps of
// --plot-map, the format and size, the usage errors, and the README's quick start as written.
#include "RunProgram.h"
#include "TestText.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

using testsupport::Entries;
using testsupport::ProgramRun;
using testsupport::ReadWholeFile;
using testsupport::RunProgram;
using testsupport::TempDir;

namespace {

const std::string Quorvex = QUORVEX_BINARY;
const std::string Source = QUORVEX_SOURCE_DIR;
const std::string Instruments = Source + "/examples/instruments";

std::pair<std::uint32_t, std::uint32_t> PngSize(const std::string& path) {
    const std::string bytes = ReadWholeFile(path);
    if (bytes.size() < 24 || bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) return {0, 0};
    const auto word = [&](std::size_t at) {
        std::uint32_t v = 0;
        for (std::size_t i = 0; i < 4; ++i)
            v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
        return v;
    };
    return {word(16), word(20)};
}

std::vector<std::string> Ending(const std::vector<std::string>& names, const std::string& end) {
    std::vector<std::string> out;
    for (const std::string& n : names)
        if (n.size() >= end.size() && n.compare(n.size() - end.size(), end.size(), end) == 0)
            out.push_back(n);
    return out;
}

const std::string Single = Instruments + "/fmt-jpk-fd_spot3-0192.jpk-force";
const std::string Map = Instruments + "/fmt-jpk-fd_map2x2_extracted.jpk-force-map";
const std::string Workshop = Instruments + "/fmt-afm-workshop-fd_mapping_16_2018-08-01_13.07.zip";

TEST(BatchPictures, ACurvePictureForEveryCurveUpToTheCapPerFile) {
    struct Case {
        std::vector<std::string> Options;
        std::string File;
        std::vector<std::string> Curves; // the curve pictures expected
    };
    std::vector<std::string> sixteen;
    for (int i = 0; i < 16; ++i)
        sixteen.push_back("fmt-afm-workshop-fd_mapping_16_2018-08-01_13.07." + std::to_string(i) +
                          "-curve.png");
    std::sort(sixteen.begin(), sixteen.end());
    const std::string map = "fmt-jpk-fd_map2x2_extracted";
    const Case cases[] = {
        {{}, Single, {"fmt-jpk-fd_spot3-0192-curve.png"}},
        {{},
         Map,
         {map + ".0-curve.png", map + ".1-curve.png", map + ".2-curve.png", map + ".3-curve.png"}},
        {{}, Workshop, sixteen}, // every curve up to 16, a refused or flagged one too
        {{"--plot-curves", "2"}, Map, {map + ".0-curve.png", map + ".1-curve.png"}},
        {{"--plot-curves=0"}, Single, {}},
    };
    for (const Case& c : cases) {
        TempDir dir;
        std::vector<std::string> args = {"--batch", "--log", "log.txt", "--plot", "out"};
        args.insert(args.end(), c.Options.begin(), c.Options.end());
        args.push_back(c.File);
        const ProgramRun run = RunProgram(Quorvex, args, "", dir.Path());
        ASSERT_EQ(run.ExitStatus, 0) << c.File << run.Stderr;
        const std::vector<std::string> names = Entries(dir.File("out"));
        EXPECT_EQ(Ending(names, "-curve.png"), c.Curves) << c.File;
        for (const std::string& name : c.Curves)
            EXPECT_EQ(PngSize(dir.File("out/" + name)), std::make_pair(800u, 600u)) << name;
        // The series' pictures are there as before.
        EXPECT_EQ(Ending(names, "-histogram.png").size(), 1u) << c.File;
    }
}

TEST(BatchPictures, MapsByKeyInTheChosenFormatAndSize) {
    TempDir dir;
    const ProgramRun run = RunProgram(Quorvex,
                                      {"--batch", "--log", "log.txt", "--plot", "out", "--plot-map",
                                       "s,calibrated-fad,fad", "--plot-curves", "1", "--plot-size",
                                       "640\xC3\x97"
                                       "480",
                                       Map},
                                      "", dir.Path());
    ASSERT_EQ(run.ExitStatus, 0) << run.Stderr;
    const std::string map = "fmt-jpk-fd_map2x2_extracted";
    EXPECT_EQ(
        Entries(dir.File("out")),
        (std::vector<std::string>{map + "-histogram.png", map + "-map-calibrated-fad.png",
                                  map + "-map-fad.png", map + "-map-s.png", map + ".0-curve.png"}));
    for (const std::string& name : Entries(dir.File("out")))
        EXPECT_EQ(PngSize(dir.File("out/" + name)), std::make_pair(640u, 480u)) << name;

    for (const char* format : {"svg", "pdf"}) {
        const ProgramRun vector =
            RunProgram(Quorvex,
                       {"--batch", "--log", "log.txt", "--plot", format, "--plot-format", format,
                        "--plot-size", "300x200", "--plot-map", "k", Map},
                       "", dir.Path());
        ASSERT_EQ(vector.ExitStatus, 0) << vector.Stderr;
        const std::vector<std::string> names = Entries(dir.File(format));
        EXPECT_EQ(names.size(), 6u) << format; // four curves, the histogram, the map of k
        EXPECT_EQ(Ending(names, std::string(".") + format).size(), names.size()) << format;
        const std::string first =
            ReadWholeFile(dir.File(std::string(format) + "/" + map + "-map-k." + format));
        EXPECT_NE(first.find(std::string(format) == "svg" ? "<svg" : "%PDF"), std::string::npos);
    }
}

TEST(BatchPictures, BadPictureOptionsAreUsageErrors) {
    struct Case {
        std::vector<std::string> Args;
        std::string Says;
    };
    const Case cases[] = {
        {{"--plot", "out", "--plot-map", "fad,young"},
         "--plot-map: \"young\" is not one of fad, s,"},
        {{"--plot", "out", "--plot-map", ""}, "--plot-map: \"\" is not one of"},
        {{"--plot", "out", "--plot-format", "gif"},
         "--plot-format: \"gif\" is not png, svg or pdf"},
        {{"--plot", "out", "--plot-size", "800"}, "--plot-size: \"800\" is not WIDTHxHEIGHT"},
        {{"--plot", "out", "--plot-size", "8x600"}, "each from 16 to 10000"},
        {{"--plot", "out", "--plot-size", "20000x600"}, "each from 16 to 10000"},
        {{"--plot", "out", "--plot-curves", "-1"}, "--plot-curves: \"-1\" is not a whole number"},
        {{"--plot-map", "fad"}, "--plot-map needs --plot DIR"},
        {{"--plot", "out", "--plot-font-size", "3"},
         "--plot-font-size: \"3\" is not a whole number of pixels from 4 to 400"},
        {{"--plot", "out", "--plot-font-size", "12.5"}, "--plot-font-size: \"12.5\" is not"},
        {{"--plot-font-size", "12"}, "--plot-font-size needs --plot DIR"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        std::vector<std::string> args = {"--batch", "--log", "log.txt"};
        args.insert(args.end(), c.Args.begin(), c.Args.end());
        args.push_back(Single);
        const ProgramRun run = RunProgram(Quorvex, args, "", dir.Path());
        EXPECT_EQ(run.ExitStatus, 2) << c.Says;
        EXPECT_NE(run.Stderr.find(c.Says), std::string::npos) << run.Stderr;
        EXPECT_FALSE(std::filesystem::exists(dir.File("log.txt"))) << c.Says;
    }
    // The help names every option and every key with its column.
    const ProgramRun help = RunProgram(Quorvex, {"--help"}, "");
    for (const char* text :
         {"--plot-curves N", "--plot-map KEY[,KEY...]", "--plot-format png|svg|pdf",
          "--plot-size WxH", "--plot-font-size PX", "calibrated-fad", "calibrated F ad (nN)",
          "baseline-noise", "baseline noise"})
        EXPECT_NE(help.Stdout.find(text), std::string::npos) << text;
    // Every key the help lists is in the README's table, with its column.
    const std::string readme = ReadWholeFile(Source + "/README.md");
    // The key lines of --plot-map's description, up to the next option.
    const std::size_t from = help.Stdout.find("  --plot-map KEY");
    const std::size_t to = help.Stdout.find("  --plot-format", from);
    ASSERT_NE(from, std::string::npos);
    std::istringstream lines(help.Stdout.substr(from, to - from));
    int keys = 0;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind(std::string(31, ' '), 0) != 0 || line.size() < 48 || line[31] == ' ')
            continue;
        const std::string key = line.substr(31, line.find(' ', 31) - 31);
        std::string column = line.substr(47);
        column = column.substr(0, column.find(", log scale"));
        EXPECT_NE(readme.find("| `" + key + "` | `" + column + "` |"), std::string::npos) << key;
        ++keys;
    }
    EXPECT_GE(keys, 3);
}

// Qt asks for a runtime folder as it starts; a batch job often has none in its environment. The
// pictures are drawn all the same and nothing is said on standard error; a folder the
// environment names is used and kept, a private one made for the run is removed.
TEST(BatchPictures, APlotRunSaysNothingWithOrWithoutARuntimeFolder) {
    for (const bool named : {false, true}) {
        SCOPED_TRACE(named ? "XDG_RUNTIME_DIR named" : "XDG_RUNTIME_DIR unset");
        TempDir dir;
        const std::string temporary = dir.File("tmp"), runtime = dir.File("runtime");
        std::filesystem::create_directory(temporary);
        std::filesystem::create_directory(runtime);
        std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
        std::vector<std::string> args = {"-u",
                                         "XDG_RUNTIME_DIR",
                                         "-u",
                                         "DISPLAY",
                                         "-u",
                                         "WAYLAND_DISPLAY",
                                         "-u",
                                         "QT_QPA_PLATFORM",
                                         "TMPDIR=" + temporary};
        if (named) args.push_back("XDG_RUNTIME_DIR=" + runtime);
        for (const std::string& arg :
             {Quorvex, std::string("--batch"), std::string("--log"), std::string("log.txt"),
              std::string("--plot"), std::string("out"), Single})
            args.push_back(arg);
        const ProgramRun run = RunProgram("/usr/bin/env", args, "", dir.Path());
        EXPECT_EQ(run.ExitStatus, 0);
        EXPECT_EQ(run.Stderr, "");
        EXPECT_EQ(PngSize(dir.File("out/fmt-jpk-fd_spot3-0192-curve.png")),
                  std::make_pair(800u, 600u));
        EXPECT_EQ(PngSize(dir.File("out/fmt-jpk-fd_spot3-0192-histogram.png")),
                  std::make_pair(800u, 600u));
        EXPECT_EQ(Entries(temporary), std::vector<std::string>{});
        EXPECT_TRUE(std::filesystem::is_directory(runtime));
    }
}

// A file's name that is not UTF-8 names its pictures escaped as the results table escapes it
// (a byte that is not UTF-8 as \xHH, a backslash doubled): two files whose names differ only in
// such bytes keep pictures of their own, and the pictures drawn from the merged table of the
// run have the run's names.
TEST(BatchPictures, NamesThatAreNotUtf8KeepPicturesOfTheirOwn) {
    TempDir dir;
    const std::string curves = Source + "/examples/curves/";
    const std::vector<std::string> files = {"a\xFF.txt", "a\xFE.txt", "b\\c.txt"};
    testsupport::WriteWholeFile(dir.File(files[0]), ReadWholeFile(curves + "fs1.txt"));
    testsupport::WriteWholeFile(dir.File(files[1]), ReadWholeFile(curves + "fs2.txt"));
    testsupport::WriteWholeFile(dir.File(files[2]), ReadWholeFile(curves + "fs3.txt"));
    std::vector<std::string> args = {"--batch", "--log",  "log.txt", "--table",
                                     "t.csv",   "--plot", "out"};
    args.insert(args.end(), files.begin(), files.end());
    const ProgramRun run = RunProgram(Quorvex, args, "", dir.Path());
    ASSERT_EQ(run.ExitStatus, 0) << run.Stderr;
    const std::vector<std::string> histograms = {"a\\xFE-histogram.png", "a\\xFF-histogram.png",
                                                 "b\\\\c-histogram.png"};
    const std::vector<std::string> names = Entries(dir.File("out"));
    EXPECT_EQ(
        Ending(names, "-curve.png"),
        (std::vector<std::string>{"a\\xFE-curve.png", "a\\xFF-curve.png", "b\\\\c-curve.png"}));
    EXPECT_EQ(Ending(names, "-histogram.png"), histograms);
    // Each picture is its own file's: fs1 and fs2 differ, so do their curves' pictures.
    EXPECT_NE(ReadWholeFile(dir.File("out/a\\xFE-curve.png")),
              ReadWholeFile(dir.File("out/a\\xFF-curve.png")));

    const ProgramRun merged = RunProgram(
        Quorvex, {"--merge-tables", "m.csv", "t.csv", "--plot", "merged"}, "", dir.Path());
    ASSERT_EQ(merged.ExitStatus, 0) << merged.Stderr;
    EXPECT_EQ(Entries(dir.File("merged")), histograms);
}

// The README's quick start, its batch commands as written, run from a folder that looks like the
// top of the repository once built (examples/ and build/forcecurve/quorvex).
TEST(BatchPictures, TheReadmeQuickStartRunsAsWritten) {
    const std::string readme = ReadWholeFile(Source + "/README.md");
    const std::size_t start = readme.find("### Quick start: instrument files");
    ASSERT_NE(start, std::string::npos);
    const std::size_t end = readme.find("\n### ", start + 1);
    std::istringstream section(readme.substr(start, end - start));
    std::vector<std::string> commands;
    for (std::string line; std::getline(section, line);) {
        const std::size_t text = line.find_first_not_of(' ');
        if (text != std::string::npos &&
            line.compare(text, 32, "build/forcecurve/quorvex --batch") == 0)
            commands.push_back(line.substr(text));
    }
    ASSERT_GE(commands.size(), 1u);
    TempDir dir;
    std::filesystem::create_directories(dir.File("build/forcecurve"));
    std::filesystem::create_symlink(Source + "/examples", dir.File("examples"));
    std::filesystem::create_symlink(Quorvex, dir.File("build/forcecurve/quorvex"));
    for (const std::string& command : commands) {
        const ProgramRun run = RunProgram("/bin/sh", {"-c", command}, "", dir.Path());
        EXPECT_EQ(run.ExitStatus, 0) << command << "\n" << run.Stderr;
    }
    // What the quick start says it makes.
    const std::vector<std::string> pictures = Entries(dir.File("pictures"));
    for (const char* name :
         {"fmt-jpk-fd_spot3-0192-curve.png", "fmt-jpk-fd_spot3-0192-histogram.png",
          "fmt-jpk-fd_map2x2_extracted-map-fad.png", "fmt-jpk-fd_map2x2_extracted.0-curve.png",
          "fmt-afm-workshop-fd_mapping_16_2018-08-01_13.07-map-fad.png",
          "fmt-jpk-fd_2020.02.07-16.29.05.036-map-fad.png"})
        EXPECT_NE(std::find(pictures.begin(), pictures.end(), name), pictures.end()) << name;
    const std::string table = ReadWholeFile(dir.File("results.csv"));
    EXPECT_EQ(table.compare(0, 11, "file,curve,"), 0);
    EXPECT_EQ(std::count(table.begin(), table.end(), '\n'), 1 + 1 + 4 + 4 + 16) << table;
    // What the commands write is left out of git in a checkout (a copy without git has
    // nothing to keep out).
    if (RunProgram("/usr/bin/git", {"-C", Source, "rev-parse", "--is-inside-work-tree"}, "")
            .ExitStatus == 0) {
        std::vector<std::string> outputs;
        for (const std::string& command : commands) {
            const std::vector<std::string> words = testsupport::Split(command, " ");
            for (std::size_t i = 0; i + 1 < words.size(); ++i)
                if (words[i] == "--log" || words[i] == "--table" || words[i] == "--plot")
                    outputs.push_back(words[i + 1] + (words[i] == "--plot" ? "/" : ""));
        }
        EXPECT_GE(outputs.size(), 3u);
        for (const std::string& output : outputs) {
            const ProgramRun ignored =
                RunProgram("/usr/bin/git", {"-C", Source, "check-ignore", "-q", output}, "");
            EXPECT_EQ(ignored.ExitStatus, 0) << output << " is not in .gitignore";
        }
    }
    // The pictures the README shows are there.
    for (const char* shown : {"docs/quickstart-curve.png", "docs/quickstart-map.png",
                              "docs/quickstart-flagged-map.png"}) {
        EXPECT_NE(readme.find(std::string("](") + shown + ")"), std::string::npos) << shown;
        EXPECT_EQ(PngSize(Source + "/" + shown), std::make_pair(800u, 600u)) << shown;
    }
}

} // namespace

TEST(BatchPictures, TheFontSizeReachesEveryPicture) {
    // 12 px is the text of an 800 x 600 picture: asked for, the same picture; 24 px, another.
    TempDir dir;
    const auto picture = [&](const std::string& folder, std::vector<std::string> extra) {
        std::vector<std::string> args = {"--batch", "--log", folder + ".txt", "--plot", folder};
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back(Single);
        const ProgramRun run = RunProgram(Quorvex, args, "", dir.Path());
        EXPECT_EQ(run.ExitStatus, 0) << run.Stderr;
        return std::make_pair(
            ReadWholeFile(dir.File(folder + "/fmt-jpk-fd_spot3-0192-curve.png")),
            ReadWholeFile(dir.File(folder + "/fmt-jpk-fd_spot3-0192-histogram.png")));
    };
    const auto standard = picture("standard", {});
    const auto twelve = picture("twelve", {"--plot-font-size", "12"});
    const auto large = picture("large", {"--plot-font-size=24"});
    ASSERT_FALSE(standard.first.empty());
    EXPECT_EQ(standard, twelve);
    EXPECT_NE(standard.first, large.first);
    EXPECT_NE(standard.second, large.second);
}
