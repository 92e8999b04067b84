// The batch mode's command line: the table of its options, how each value is read and checked,
// and the usage text.
#include "batch/Options.h"

#include "batch/Batch.h"
#include "batch/Shards.h"
#include "curve/MetadataKeys.h"
#include "curve/NumberFormat.h"
#include "fits/Fits.h"
#include "formats/CurveFile.h"
#include "formats/CurveReader.h"
#include "formats/Format.h"
#include "numeric/SampleCorrection.h"

#include <charconv>
#include <cmath>
#include <optional>
#include <sys/stat.h>
#include <system_error>

namespace quorvex::batch {
namespace {

constexpr int MaxJobs = 1024;

// The keys of --method, "gradient|simplex", from the method table.
std::string MethodKeys(const char* separator) {
    std::string keys;
    for (std::uint8_t m : ChoosableMethods()) {
        if (!keys.empty()) keys += separator;
        keys += Methods()[m].BatchKey;
    }
    return keys;
}

// The --plot-map keys with their columns, one a line, for the help.
std::string MapKeysHelp() {
    std::string text;
    for (const MapColumn& c : MapColumns) {
        std::string line = "                               " + std::string(c.Key);
        line.resize(std::max<std::size_t>(line.size() + 1, 47), ' ');
        line += std::string(c.Header);
        if (c.Log) line += ", log scale";
        text += line + "\n";
    }
    return text;
}

// The options of the indentation fit, from the model and estimator tables.
std::string IndentationHelp() {
    auto line = [](const std::string& option, const std::string& text) {
        std::string l = "  " + option;
        if (l.size() >= 29) l += "\n";
        l.resize(l.back() == '\n' ? l.size() + 29 : 29, ' ');
        return l + text + "\n";
    };
    const auto indent = std::string(29, ' ');
    std::string models;
    for (const numeric::IndentModel& m : numeric::IndentModels()) {
        // Wrapped at a space to stay within 100 columns.
        std::string text = indent + "  " + std::string(m.Key) + ": " + std::string(m.Formula);
        while (text.size() > 100) {
            const std::size_t cut = text.rfind(' ', 100);
            models += text.substr(0, cut) + "\n";
            text = indent + "      " + text.substr(cut + 1);
        }
        models += text + "\n";
    }
    std::string out =
        line("--indent MODEL", "also fit the approach with a contact model (Young's modulus E\n" +
                                   indent + "and the contact point; d the indentation) into the\n" +
                                   indent + "results table, E into --summary and, for a force\n" +
                                   indent + "map, NAME-map-e.png into --plot:\n" +
                                   models.substr(0, models.size() - 1));
    for (const numeric::IndentModel& m : numeric::IndentModels()) {
        for (const numeric::GeometryParameter& g : m.Geometry) {
            if (out.find("--" + std::string(g.Key)) != std::string::npos) continue;
            // A later model whose default for the parameter differs names its own.
            std::string defaults = FormatShortest(g.Default);
            for (const numeric::IndentModel& other : numeric::IndentModels())
                for (const numeric::GeometryParameter& h : other.Geometry)
                    if (h.Key == g.Key && h.Default != g.Default)
                        defaults +=
                            "; " + FormatShortest(h.Default) + " for " + std::string(other.Key);
            out += line("--" + std::string(g.Key) + " " + std::string(g.Unit == "m" ? "M" : "DEG"),
                        std::string(g.Name) + " in " + std::string(g.Unit) + " (default " +
                            defaults + ")");
        }
    }
    const numeric::GeometryParameter& nu = numeric::PoissonParameter();
    out += line("--poisson NU",
                "the sample's Poisson ratio (default " + FormatShortest(nu.Default) + ")");
    // The thin-sample options, with the models each correction applies to.
    std::string corrections;
    for (const numeric::SampleCorrection& c : numeric::SampleCorrections()) {
        std::string models;
        for (std::string_view key : c.Models)
            models += (models.empty() ? "" : ", ") + std::string(key);
        corrections += indent + "  " + models + ": " + std::string(c.Name) + ",\n" + indent +
                       "    " + std::string(c.Formula) + "\n";
    }
    out += line("--sample-thickness H", "the sample's thickness in m on a rigid substrate: the\n" +
                                            indent + "model's force corrected for it, for\n" +
                                            corrections.substr(0, corrections.size() - 1));
    out += line("--sample-bonded yes|no",
                "whether the thin sample is bonded to the substrate\n" + indent +
                    "(default yes); it picks the correction's coefficients");
    std::string methods;
    for (const numeric::ContactMethodEntry& m : numeric::ContactMethods())
        methods += indent + "  " + std::string(m.Key) + "\n";
    out += line("--contact-method METHOD",
                "the contact-point estimate that anchors --indent-range\n" + indent + "(default " +
                    std::string(numeric::ContactMethods()[0].Key) + "), one of:\n" +
                    methods.substr(0, methods.size() - 1));
    out += line("--contact-weight M", "weight residuals by min(|x - contact point| / M, 1)\n" +
                                          indent + "(default 0: unweighted)");
    out += line("--indent-range A:B", "fit only the tip positions from A to B metres about\n" +
                                          indent + "the estimated contact point");
    out += line("--indent-segment S", "approach (default) or retract");
    out += line("--export-edepth DIR",
                "also write each curve's E against indentation depth at\n" + indent +
                    "the fitted contact point to DIR/NAME.edepth.csv\n" + indent +
                    "(NAME.INDEX.edepth.csv for a curve of a file of several),\n" + indent +
                    "NAME as for --export-tab, and flag depth-dependent the\n" + indent +
                    "curves whose shallow and deep halves disagree (needs\n" + indent +
                    "--indent); DIR is created when missing; with --plot, also\n" + indent +
                    "STEM-edepth.png (STEM.INDEX-edepth.png, STEM the name\n" + indent +
                    "without its extension) beside each curve picture");
    out += line("--viscoelastic power-law",
                "also fit approach and retract with the power-law\n" + indent +
                    "relaxation modulus E(t) = E0 (t/t0)^-beta (Ting's\n" + indent +
                    "method; needs --indent) into the results table, E0\n" + indent +
                    "and beta into --summary, e0 and beta into --plot-map");
    out += line("--viscoelastic-t0 S", "the reference time t0 of E0 in seconds (default 1)");
    return out;
}

} // namespace

std::string UsageText() {
    const std::string keys = MethodKeys("|");
    std::string method = "  --method " + keys;
    // The description starts in column 29; a longer list of keys puts it on the next line.
    if (method.size() >= 29) method += "\n";
    method.resize(method.back() == '\n' ? method.size() + 29 : 29, ' ');
    return "Usage: quorvex --batch [--method " + keys +
           "] [--spring K] [--sensitivity S]\n"
           "                       [--calibration FILE.csv] [--log LOGFILE]\n"
           "                       [--export-csv DIR] [--export-tab DIR]\n"
           "                       [--table FILE.csv] [--summary] [--plot DIR] [--plot-curves N]\n"
           "                       [--plot-map KEY[,KEY...]] [--plot-format png|svg|pdf]\n"
           "                       [--plot-size WxH] [--plot-font-size PX] [--jobs N]\n"
           "                       [--shard I/N|auto | --shard-index0 I/N]\n"
           "                       [--indent MODEL [--tip-radius M] [--tip-angle DEG] [--poisson "
           "NU]\n"
           "                        [--sample-thickness H [--sample-bonded yes|no]]\n"
           "                        [--contact-method METHOD] [--contact-weight M]\n"
           "                        [--indent-range A:B] [--indent-segment approach|retract]\n"
           "                        [--export-edepth DIR]\n"
           "                        [--viscoelastic power-law [--viscoelastic-t0 S]]] FILE...\n"
           "       quorvex --merge-tables OUT TABLE... [--summary] [--plot DIR]\n"
           "       quorvex --merge-logs OUT LOG...\n"
           "       quorvex --info FILE...\n"
           "       quorvex --help | --version\n"
           "       quorvex [FILE]          (the windows)\n"
           "\n"
           "The batch mode analyses force curves without any window or display. Each FILE is read\n"
           "as File > Open reads it (its format found from its first bytes, then its name), the\n"
           "retreat trace of each of its curves is fitted, and one result line per curve is\n"
           "appended to the log file, exactly as the Log button writes it, in the order of the\n"
           "files and of the curves within each file.\n"
           "\n"
           "Options:\n" +
           method +
           "the fit to run (default: " + std::string(Methods()[ChoosableMethods()[0]].BatchKey) +
           "; " + std::string(Methods()[MethodWell].BatchKey) +
           " for a curve\n"
           "                             whose force in newtons is formed)\n"
           "  --spring K                 the cantilever spring constant in N/m, a positive "
           "decimal\n"
           "                             number that single precision holds (default: 0.06);\n"
           "                             given, it also fills in the spring constant of a file\n"
           "                             that lacks one (a file's own is kept)\n"
           "  --sensitivity S            the deflection sensitivity in m/V (m/A for a signal in\n"
           "                             amperes) for files whose deflection is a detector\n"
           "                             signal and that lack one\n"
           "  --calibration FILE.csv     replace the files' own spring constant and sensitivity:\n"
           "                             a table with the columns file (a path or a shell\n"
           "                             pattern), spring constant (N/m), sensitivity (m/V); the\n"
           "                             last row that matches a file applies, an empty value\n"
           "                             keeps the file's\n"
           "  --log LOGFILE              the log file (default: afmlog.txt in the working\n"
           "                             directory); created with its two header lines when "
           "missing\n"
           "  --export-csv DIR           also write each curve's CSV export to DIR, named after "
           "the\n"
           "                             curve file with the extension .csv (.INDEX.csv for a "
           "curve\n"
           "                             of a file of several); DIR and its parents are created\n"
           "                             when missing\n"
           "  --export-tab DIR           also write each curve as DIR/NAME.tab (NAME.INDEX.tab "
           "for\n"
           "                             a curve of a file of several), NAME the file's name with\n"
           "                             its extension, in SI units; DIR is created when missing\n"
           "  --table FILE.csv           also write the results table: one row per curve, in the\n"
           "                             order of the log, with its status and quality flags\n"
           "  --summary                  after the run, print the statistics of F ad and S per\n"
           "                             file and for all files (usable, flagged and refused\n"
           "                             curves counted apart)\n"
           "  --plot DIR                 write into DIR per curve NAME-curve.png (NAME.INDEX-\n"
           "                             curve.png for a curve of a file of several): its force\n"
           "                             against the tip position, fit, pull-off step and result;\n"
           "                             after the run per file NAME-histogram.png (the histogram\n"
           "                             of F ad; with --indent NAME-histogram-e.png, of E, for a\n"
           "                             file of several curves) and for a force map\n"
           "                             NAME-map-KEY.png per --plot-map key; DIR and its\n"
           "                             parents are created when missing\n"
           "  --plot-curves N            at most N curve pictures per file (default: every curve\n"
           "                             of a file of one, the first 16 of a file of several)\n"
           "  --plot-map KEY[,KEY...]    the maps of a force map (default: fad), by the keys of\n"
           "                             the results table's columns:\n" +
           MapKeysHelp() +
           "  --plot-format png|svg|pdf  the pictures' format (default: png)\n"
           "  --plot-size WxH            the pictures' size in pixels (SVG: user units, PDF:\n"
           "                             points), 16 to 10000 each way (default: 800x600)\n"
           "  --plot-font-size PX        the pictures' text in pixels, 4 to 400 (default: 12 at\n"
           "                             800x600, scaled by the smaller of W/800 and H/600, never\n"
           "                             below 8)\n" +
           IndentationHelp() +
           "  --jobs N                   read and fit up to N curves at a time (default: one per\n"
           "                             core); the log is the same for every N\n"
           "  --shard I/N                analyse only the I-th of N contiguous parts of the run's\n"
           "                             curves (from 1), in the order of the files and curves;\n"
           "                             auto: from the array job's variables (Slurm, AWS Batch,\n"
           "                             Google Cloud Batch)\n"
           "  --shard-index0 I/N         the same, I from 0 (HTCondor's $(Process))\n"
           "  --merge-tables OUT TABLE...  join the tables of the parts into OUT, as one run\n"
           "                             writes it; with --summary / --plot DIR, from its rows\n"
           "  --merge-logs OUT LOG...    append the result lines of the parts' logs to OUT, as\n"
           "                             one run appends them\n"
           "  --info                     print each FILE's format and curves, analyse nothing\n"
           "  --help                     show this text and exit\n"
           "  --version                  show the program's version and exit\n"
           "  --                         every argument after it is a FILE\n"
           "\n"
           "Formats:\n" +
           FormatsHelp() +
           "\n"
           "A file or curve that cannot be read is named on standard error with the reason and\n"
           "left out of the log; the run goes on. A curve inside a file of several is named\n"
           "FILE#INDEX (from 0). A fit that fails is reported as \"Incorrect fit.\" and logged\n"
           "all the same. The file field of the log is the file's absolute path.\n"
           "\n"
           "Exit status: 0 when every file was read and every line and export was written, 1 when "
           "a\n"
           "file could not be read or a write failed, 2 for a usage error.\n";
}

namespace {

// What an option takes after it (as the next argument or after "=").
enum class Takes {
    Nothing,
    Value,
    OutputFolder, // a folder the run writes into: created, with its parents, before any curve
};

struct OptionInfo {
    std::string_view Name;
    Takes Argument;
    bool BatchOnly; // an option of the batch mode alone, not of the windows
};

// Every option of the command line. An option that names an output folder needs nothing more
// here than its line: the folder is checked, created and handed to the run with the others.
constexpr OptionInfo KnownOptions[] = {
    {"--batch", Takes::Nothing, false},
    {"--help", Takes::Nothing, false},
    {"-h", Takes::Nothing, false},
    {"--version", Takes::Nothing, false},
    {"--info", Takes::Nothing, true},
    {"--method", Takes::Value, true},
    {"--spring", Takes::Value, true},
    {"--sensitivity", Takes::Value, true},
    {"--calibration", Takes::Value, true}, // a table, read before any curve
    {"--log", Takes::Value, true},
    {"--jobs", Takes::Value, true},
    {"--export-csv", Takes::OutputFolder, true},
    {"--export-tab", Takes::OutputFolder, true},
    {"--table", Takes::Value, true}, // a file, put in place whole at the end of the run
    {"--summary", Takes::Nothing, true},
    {"--plot", Takes::OutputFolder, true},
    {"--shard", Takes::Value, true},
    {"--shard-index0", Takes::Value, true},
    {"--merge-tables", Takes::Nothing, true},
    {"--merge-logs", Takes::Nothing, true},
    {"--plot-curves", Takes::Value, true},
    {"--plot-map", Takes::Value, true},
    {"--plot-format", Takes::Value, true},
    {"--plot-size", Takes::Value, true},
    {"--plot-font-size", Takes::Value, true},
    {"--indent", Takes::Value, true},
    {"--tip-radius", Takes::Value, true},
    {"--tip-angle", Takes::Value, true},
    {"--poisson", Takes::Value, true},
    {"--sample-thickness", Takes::Value, true},
    {"--sample-bonded", Takes::Value, true},
    {"--contact-method", Takes::Value, true},
    {"--contact-weight", Takes::Value, true},
    {"--indent-range", Takes::Value, true},
    {"--indent-segment", Takes::Value, true},
    {"--export-edepth", Takes::OutputFolder, true},
    {"--viscoelastic", Takes::Value, true},
    {"--viscoelastic-t0", Takes::Value, true},
};

const OptionInfo* FindOption(std::string_view name) {
    for (const OptionInfo& option : KnownOptions) {
        if (option.Name == name) return &option;
    }
    return nullptr;
}

// An argument that is an option rather than a file: "-" alone names standard input's file.
bool LooksLikeOption(const std::string& arg) {
    return arg.size() > 1 && arg[0] == '-';
}

// An option's name: the argument up to "=", if any.
std::string_view OptionName(const std::string& arg) {
    return std::string_view(arg).substr(0, arg.find('='));
}

constexpr int MinPlotSide = 16, MaxPlotSide = 10000;
constexpr int MinPlotFont = 4, MaxPlotFont = 400;

bool WholeNumber(std::string_view text, int& value) {
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size() && !text.empty();
}

// The value of one of --plot's options; returns a usage error's text, empty when sound.
// The usage error of an option the table knows that no branch takes: a fault of this program,
// said rather than the value dropped without a word.
std::string NotTaken(const std::string& name) {
    return name + ": this option is known but its value is not taken (a fault of quorvex)";
}

std::string TakePlotValue(const std::string& name, const std::string& value, Options& options) {
    if (name == "--plot-curves") {
        int count = 0;
        if (!WholeNumber(value, count) || count < 0)
            return "--plot-curves: \"" + value + "\" is not a whole number from 0";
        options.PlotCurves = count;
    } else if (name == "--plot-map") {
        options.PlotMaps.clear();
        std::string_view rest = value;
        for (;;) {
            const std::string_view key = rest.substr(0, rest.find(','));
            MapQuantity quantity{};
            if (!MapQuantityByKey(key, quantity))
                return "--plot-map: \"" + std::string(key) + "\" is not one of " + MapKeys(", ");
            if (std::find(options.PlotMaps.begin(), options.PlotMaps.end(), quantity) ==
                options.PlotMaps.end())
                options.PlotMaps.push_back(quantity);
            if (key.size() == rest.size()) break;
            rest.remove_prefix(key.size() + 1);
        }
    } else if (name == "--plot-format") {
        if (value != "png" && value != "svg" && value != "pdf")
            return "--plot-format: \"" + value + "\" is not png, svg or pdf";
        options.PlotFormat = value;
    } else if (name == "--plot-size") {
        // WIDTHxHEIGHT, with "x", "X" or the multiplication sign between.
        std::size_t at = std::string::npos, length = 0;
        for (const std::string_view sign : {"x", "X", "\xC3\x97"})
            if (const std::size_t found = value.find(sign); found != std::string::npos) {
                at = found;
                length = sign.size();
                break;
            }
        int width = 0, height = 0;
        if (at == std::string::npos || !WholeNumber(std::string_view(value).substr(0, at), width) ||
            !WholeNumber(std::string_view(value).substr(at + length), height) ||
            width < MinPlotSide || height < MinPlotSide || width > MaxPlotSide ||
            height > MaxPlotSide)
            return "--plot-size: \"" + value + "\" is not WIDTHxHEIGHT, each from " +
                   std::to_string(MinPlotSide) + " to " + std::to_string(MaxPlotSide);
        options.PlotWidth = width;
        options.PlotHeight = height;
    } else if (name == "--plot-font-size") {
        int pixels = 0;
        if (!WholeNumber(value, pixels) || pixels < MinPlotFont || pixels > MaxPlotFont)
            return "--plot-font-size: \"" + value + "\" is not a whole number of pixels from " +
                   std::to_string(MinPlotFont) + " to " + std::to_string(MaxPlotFont);
        options.PlotFontSize = pixels;
    } else {
        return NotTaken(name);
    }
    return {};
}

// Takes a value of an indentation option; returns a usage error's text, empty when sound.
std::string TakeIndentationValue(const std::string& name, const std::string& value,
                                 Options& options) {
    fits::IndentSettings& s = options.Indent;
    auto number = [&](double& target) {
        double parsed = 0;
        const std::size_t used = ParseNumberPrefix(value, parsed);
        if (value.empty() || used != value.size() || !std::isfinite(parsed)) return false;
        target = parsed;
        return true;
    };
    if (name != "--indent") options.IndentOption = name;
    if (name == "--indent") {
        s.Model = numeric::FindIndentModel(value);
        if (s.Model == nullptr) {
            std::string keys;
            for (const numeric::IndentModel& m : numeric::IndentModels())
                keys += (keys.empty() ? "" : ", ") + std::string(m.Key);
            return "--indent: \"" + value + "\" is not one of " + keys;
        }
    } else if (name == "--tip-radius") {
        if (!number(s.Geometry.TipRadius) || !(s.Geometry.TipRadius > 0))
            return "--tip-radius: \"" + value + "\" is not a positive number of metres";
    } else if (name == "--tip-angle") {
        options.TipAngleGiven = true;
        if (!number(s.Geometry.TipAngleDegrees) || !(s.Geometry.TipAngleDegrees > 0) ||
            !(s.Geometry.TipAngleDegrees < 90))
            return "--tip-angle: \"" + value + "\" is not an angle between 0 and 90 degrees";
    } else if (name == "--poisson") {
        if (!number(s.Geometry.Poisson) || !(s.Geometry.Poisson > -1) || !(s.Geometry.Poisson < 1))
            return "--poisson: \"" + value + "\" is not a number between -1 and 1";
    } else if (name == "--sample-thickness") {
        if (!number(s.Geometry.SampleThickness) || !(s.Geometry.SampleThickness > 0))
            return "--sample-thickness: \"" + value + "\" is not a positive number of metres";
    } else if (name == "--sample-bonded") {
        if (value != "yes" && value != "no")
            return "--sample-bonded: \"" + value + "\" is neither yes nor no";
        s.Geometry.SampleBonded = value == "yes";
        options.SampleBondedGiven = true;
    } else if (name == "--contact-method") {
        const numeric::ContactMethodEntry* m = numeric::FindContactMethod(value);
        if (m == nullptr) return "--contact-method: \"" + value + "\" is no contact-point method";
        s.Contact = m->Method;
    } else if (name == "--contact-weight") {
        if (!number(s.Weight) || s.Weight < 0)
            return "--contact-weight: \"" + value + "\" is not a number of metres, 0 or more";
    } else if (name == "--indent-range") {
        const std::size_t colon = value.find(':', 1);
        double a = 0, b = 0;
        const std::string first = colon == std::string::npos ? value : value.substr(0, colon);
        const std::string second = colon == std::string::npos ? "" : value.substr(colon + 1);
        if (colon == std::string::npos || first.empty() || second.empty() ||
            ParseNumberPrefix(first, a) != first.size() ||
            ParseNumberPrefix(second, b) != second.size() || !std::isfinite(a) ||
            !std::isfinite(b) || !(a < b))
            return "--indent-range: \"" + value + "\" is not A:B with A below B (metres)";
        s.Range = std::pair{a, b};
    } else if (name == "--indent-segment") {
        if (value != "approach" && value != "retract")
            return "--indent-segment: \"" + value + "\" is neither approach nor retract";
        s.Retract = value == "retract";
    } else {
        return NotTaken(name);
    }
    return {};
}

// Takes an option's value into the options; returns a usage error's text, empty when sound.
std::string TakeValue(const OptionInfo& option, const std::string& value, Options& options) {
    const std::string name(option.Name);
    if (option.Argument == Takes::OutputFolder) {
        if (value.empty()) return name + ": the folder name is empty";
        for (auto& [given, folder] : options.OutputFolders) {
            if (given == name) {
                folder = value;
                return {};
            }
        }
        options.OutputFolders.emplace_back(name, value);
        return {};
    }
    if (name == "--viscoelastic") {
        if (value != "power-law") return "--viscoelastic: \"" + value + "\" is not power-law";
        options.Viscoelastic.Enabled = true;
        return {};
    }
    if (name == "--viscoelastic-t0") {
        options.ViscoOption = name;
        double t0 = 0;
        const char* end = value.data() + value.size();
        const auto [ptr, ec] = std::from_chars(value.data(), end, t0);
        if (value.empty() || ec != std::errc() || ptr != end || !std::isfinite(t0) || !(t0 > 0))
            return "--viscoelastic-t0: \"" + value + "\" is not a time above 0 (seconds)";
        options.Viscoelastic.T0 = t0;
        return {};
    }
    if (name == "--indent" || name.starts_with("--tip-") || name == "--poisson" ||
        name.starts_with("--contact-") || name.starts_with("--indent-") ||
        name.starts_with("--sample-"))
        return TakeIndentationValue(name, value, options);
    if (name == "--method") {
        if (!MethodByKey(value, options.FitMethod)) {
            const std::vector<std::uint8_t> methods = ChoosableMethods();
            if (methods.size() == 2)
                return "--method: \"" + value + "\" is neither " +
                       std::string(Methods()[methods[0]].BatchKey) + " nor " +
                       std::string(Methods()[methods[1]].BatchKey);
            return "--method: \"" + value + "\" is not one of " + MethodKeys(", ");
        }
    } else if (name == "--spring") {
        std::string problem;
        const std::optional<double> parsed = ReadSpringConstant(value, problem);
        if (!parsed) return "--spring: \"" + value + "\" " + problem;
        options.Spring = RoundToSingle(*parsed);
        // As calibration it is kept as typed: the forces it forms are doubles.
        options.Given.SpringConstant = parsed;
    } else if (name == "--sensitivity") {
        double parsed = 0;
        std::size_t used = ParseNumberPrefix(value, parsed);
        if (value.empty() || used != value.size() || !(parsed > 0) || !std::isfinite(parsed)) {
            return "--sensitivity: \"" + value + "\" is not a positive number";
        }
        options.Given.Sensitivity = parsed;
    } else if (name == "--calibration") {
        if (value.empty()) return "--calibration: the file name is empty";
        options.CalibrationFile = value;
    } else if (name == "--log") {
        if (value.empty()) return "--log: the log file name is empty";
        options.LogFile = value;
        options.HaveLog = true;
    } else if (name == "--table") {
        if (value.empty()) return "--table: the file name is empty";
        options.TableFile = value;
    } else if (name.starts_with("--plot-")) {
        if (options.PlotOptionGiven.empty()) options.PlotOptionGiven = name;
        return TakePlotValue(name, value, options);
    } else if (name == "--jobs") {
        int jobs = 0;
        auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), jobs);
        if (ec != std::errc() || end != value.data() + value.size() || jobs < 1 || jobs > MaxJobs) {
            return "--jobs: \"" + value + "\" is not a whole number from 1 to " +
                   std::to_string(MaxJobs);
        }
        options.Jobs = jobs;
    } else if (name == "--shard") {
        options.ShardAuto = value == "auto";
        if (!options.ShardAuto && !ParseShard(value, options.Shard, options.Shards))
            return "--shard: \"" + value + "\" is not I/N with 1 <= I <= N <= 1000000, nor auto";
    } else if (name == "--shard-index0") {
        options.ShardAuto = false;
        if (!ParseShardIndex0(value, options.Shard, options.Shards))
            return "--shard-index0: \"" + value + "\" is not I/N with 0 <= I < N <= 1000000";
    } else {
        return NotTaken(name);
    }
    return {};
}

// The usage error of a command line without a curve file: it names the option that took one as
// its value.
std::string NoCurveFile(const Options& options) {
    struct Output {
        const char* Option;
        const char* Noun;
        const std::string* Value;
    };
    const Output outputs[] = {
        {"--table", "table", options.TableFile.empty() ? nullptr : &options.TableFile},
        {"--log", "log", options.HaveLog ? &options.LogFile : nullptr}};
    for (const Output& output : outputs)
        if (output.Value != nullptr && IsCurveFile(*output.Value))
            return std::string(output.Option) + " took the curve file " + *output.Value +
                   " as its value; give the " + output.Noun + "'s name before the curve files (" +
                   output.Option + " NAME FILE...)";
    return "no curve file given";
}

} // namespace

// Whether a path names a curve file: a file from which a curve is read, or, when there is none,
// a name only a curve format gives (a log or a table may well be named *.txt or *.csv).
bool IsCurveFile(const std::string& value) {
    struct stat info {};
    if (::stat(value.c_str(), &info) == 0) {
        if (!S_ISREG(info.st_mode)) return false;
        CurveFile file;
        std::string reason;
        if (file.Open(value, reason) != OpenStatus::Opened) return false;
        ForceCurve curve;
        return file.Next(curve, reason, {}, true) == SourceStep::Curve;
    }
    for (const FormatEntry& entry : Formats())
        for (std::string_view pattern : entry.Patterns)
            if (pattern != "*.txt" && pattern != "*.csv" && NameMatches(value, pattern))
                return true;
    return false;
}

// Parses the arguments; returns a usage error's text, empty when they are sound.
std::string ParseArguments(const std::vector<std::string>& args, Options& options) {
    bool filesOnly = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (filesOnly || !LooksLikeOption(arg)) {
            options.Files.push_back(arg);
            continue;
        }
        if (arg == "--") {
            filesOnly = true;
            continue;
        }
        const std::string_view name = OptionName(arg);
        const OptionInfo* option = FindOption(name);
        if (option == nullptr) return "unknown option " + arg;
        const bool hasValue = name.size() < arg.size();
        if (option->Argument == Takes::Nothing) {
            if (hasValue) return std::string(name) + " takes no value";
            if (name == "--help" || name == "-h") options.Help = true;
            if (name == "--version") options.Version = true;
            if (name == "--info") options.Info = true;
            if (name == "--summary") options.Summary = true;
            if (name == "--merge-tables") options.MergeTables = true;
            if (name == "--merge-logs") options.MergeLogs = true;
            continue;
        }
        std::string value;
        if (hasValue) {
            value = arg.substr(name.size() + 1);
        } else {
            if (i + 1 >= args.size()) return std::string(name) + " needs a value";
            value = args[++i];
        }
        if (std::string problem = TakeValue(*option, value, options); !problem.empty()) {
            return problem;
        }
    }
    if (!options.IndentOption.empty() && options.Indent.Model == nullptr)
        return options.IndentOption + " needs --indent MODEL";
    if (options.Indent.Geometry.SampleThickness > 0 && options.Indent.Model != nullptr &&
        numeric::CorrectionFor(*options.Indent.Model) == nullptr) {
        std::string models;
        for (const numeric::SampleCorrection& c : numeric::SampleCorrections())
            for (std::string_view key : c.Models)
                models += (models.empty() ? "" : ", ") + std::string(key);
        return "--sample-thickness: the " + std::string(options.Indent.Model->Key) +
               " model has no thin-sample correction (only " + models + ")";
    }
    if (options.SampleBondedGiven && !(options.Indent.Geometry.SampleThickness > 0))
        return "--sample-bonded needs --sample-thickness H";
    // Without --tip-angle the model's own default angle holds.
    if (options.Indent.Model != nullptr && !options.TipAngleGiven)
        for (const numeric::GeometryParameter& g : options.Indent.Model->Geometry)
            if (g.Key == "tip-angle") options.Indent.Geometry.TipAngleDegrees = g.Default;
    if (!options.ViscoOption.empty() && !options.Viscoelastic.Enabled)
        return options.ViscoOption + " needs --viscoelastic power-law";
    if (options.Viscoelastic.Enabled && options.Indent.Model == nullptr)
        return "--viscoelastic needs --indent MODEL";
    if (options.OutputFolder("--export-edepth") != nullptr && options.Indent.Model == nullptr)
        return "--export-edepth needs --indent MODEL";
    if (!options.Help && !options.Version && options.Files.empty()) return NoCurveFile(options);
    if (!options.PlotOptionGiven.empty() && !options.OutputFolder("--plot") && !options.Help &&
        !options.Version)
        return options.PlotOptionGiven + " needs --plot DIR";
    return {};
}

} // namespace quorvex::batch

namespace quorvex {

using batch::FindOption;
using batch::OptionInfo;
using batch::OptionName;

bool IsBatchInvocation(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--") break;
        if (arg == "--batch" || arg == "--info" || arg == "--help" || arg == "-h" ||
            arg == "--version" || arg == "--merge-tables" || arg == "--merge-logs")
            return true;
    }
    return false;
}

WindowArguments ParseWindowArguments(const std::vector<std::string>& args) {
    WindowArguments result;
    bool filesOnly = false;
    for (const std::string& arg : args) {
        if (filesOnly || !arg.starts_with("--")) {
            result.Files.push_back(arg);
        } else if (arg == "--") {
            filesOnly = true;
        } else if (const OptionInfo* option = FindOption(OptionName(arg));
                   option != nullptr && option->BatchOnly) {
            result.Problem = std::string(option->Name) +
                             " is an option of the batch mode (quorvex --batch ... FILE...)";
            return result;
        } else if (option != nullptr) {
            // --help and --version alone never come here: they need no window.
            result.Problem = std::string(option->Name) + " takes no value";
            return result;
        } else {
            result.Problem = "unknown option " + arg;
            return result;
        }
    }
    return result;
}

} // namespace quorvex
