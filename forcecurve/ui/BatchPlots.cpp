#include "ui/BatchPlots.h"

#include "output/ResultsTable.h"
#include "ui/AnalysisPlots.h"
#include "ui/EDepthPicture.h"

#include <QApplication>
#include <QFile>

#include <qcustomplot.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace quorvex::ui {

namespace {

// A Qt application for the writer's life when none runs yet.
std::unique_ptr<QApplication> ApplicationForPlots() {
    if (QCoreApplication::instance()) return nullptr;
    const bool desktop =
        !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
    if (!desktop && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "quorvex";
    static char* argv[] = {name, nullptr};
    return std::make_unique<QApplication>(argc, argv);
}

// Qt asks for the user's runtime folder as it starts, and warns on every run where the
// environment names none (a cron job, a Slurm job, a login without a session). The writer's own
// application gets a private one instead: a new folder of mode 0700 under the temporary folder,
// removed with the application. Empty when the environment names one, or none could be made.
std::string PrivateRuntimeFolder() {
    if (!qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) return {};
    std::error_code error;
    std::filesystem::path temporary = std::filesystem::temp_directory_path(error);
    if (error) temporary = "/tmp";
    std::string pattern = (temporary / "quorvex-runtime-XXXXXX").string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (::mkdtemp(name.data()) == nullptr) return {};
    std::string folder(name.data());
    qputenv("XDG_RUNTIME_DIR", QByteArray(folder.data(), static_cast<qsizetype>(folder.size())));
    return folder;
}

} // namespace

PlotWriter::PlotWriter(std::string directory, PlotOptions options)
    : directory_(std::move(directory)), options_(std::move(options)) {}

PlotWriter::~PlotWriter() {
    plot_.reset(); // before the application it needs
    application_.reset();
    if (!runtimeFolder_.empty()) {
        qunsetenv("XDG_RUNTIME_DIR");
        std::error_code error;
        std::filesystem::remove_all(runtimeFolder_, error);
    }
}

bool PlotWriter::Ready() {
    if (!folderTried_) {
        folderTried_ = true;
        std::error_code error;
        std::filesystem::create_directories(directory_, error);
        folderMade_ = !error && std::filesystem::is_directory(directory_);
        if (!folderMade_) {
            report_.Errors.push_back("cannot make the folder " + directory_ + ": " +
                                     (error ? error.message() : std::string("not a folder")));
            return false;
        }
        Start();
    }
    return folderMade_;
}

void PlotWriter::Start() {
    if (plot_) return;
    if (!QCoreApplication::instance()) runtimeFolder_ = PrivateRuntimeFolder();
    application_ = ApplicationForPlots();
    plot_ = std::make_unique<QCustomPlot>();
    plot_->resize(options_.Width, options_.Height);
}

std::string PlotWriter::NameOf(const std::string& file) {
    if (const auto it = names_.find(file); it != names_.end()) return it->second;
    // Escaped as the results table escapes a name (a byte that is not UTF-8 as \xHH, a
    // backslash doubled): Qt would turn every such byte into one replacement character, and two
    // files that differ in those bytes only would share their pictures.
    std::string stem = output::EscapeBytes(std::filesystem::path(file).stem().string());
    if (stem.empty() || stem == "." || stem == "..") stem = "series";
    std::string name = stem;
    for (int k = 2; taken_.count(name); ++k) name = stem + "-" + std::to_string(k);
    taken_.insert(name);
    names_.emplace(file, name);
    return name;
}

void PlotWriter::Write(const std::string& path) {
    QString why;
    if (ExportPlot(*plot_, QFile::decodeName(path.c_str()), options_.Width, options_.Height, why))
        report_.Written.push_back(path);
    else
        report_.Errors.push_back("cannot write " + path + ": " + why.toStdString());
}

bool PlotWriter::WriteCurve(const CurveFigure& figure, bool oneOfSeveral) {
    if (!Ready()) return false;
    const std::size_t errors = report_.Errors.size();
    std::string name = NameOf(figure.File);
    if (oneOfSeveral) name += "." + std::to_string(figure.Curve);
    DrawCurvePicture(*plot_, figure);
    FitPictureText(*plot_, options_.Width, options_.Height, options_.FontSize);
    Write((std::filesystem::path(directory_) / (name + "-curve." + options_.Format)).string());
    // E against depth beside it, where --export-edepth formed it.
    if (DrawEDepthPicture(*plot_, figure))
        Write((std::filesystem::path(directory_) / (name + "-edepth." + options_.Format)).string());
    return report_.Errors.size() == errors;
}

void PlotWriter::WriteSeries(std::span<const SeriesRow> rows) {
    if (!Ready()) return;
    const std::string extension = "." + options_.Format;
    for (const std::string& file : FilesOf(rows)) {
        std::vector<SeriesRow> own;
        bool gridded = false;
        for (const SeriesRow& row : rows)
            if (row.File == file) {
                own.push_back(row);
                gridded = gridded || (row.GridX && row.GridY);
            }
        const std::string base = (std::filesystem::path(directory_) / NameOf(file)).string();
        DrawHistogram(*plot_, own, SuggestedBinCount(UsableFad(own)));
        FitPictureText(*plot_, options_.Width, options_.Height, options_.FontSize);
        Write(base + "-histogram" + extension);
        // With an indentation fit (--indent), the histogram of E of a file of several curves.
        if (own.size() > 1 && std::any_of(own.begin(), own.end(), [](const SeriesRow& r) {
                return !r.IndentStatus.empty();
            })) {
            DrawEHistogram(*plot_, own);
            FitPictureText(*plot_, options_.Width, options_.Height, options_.FontSize);
            Write(base + "-histogram-e" + extension);
        }
        if (!gridded || options_.Maps.empty()) continue;
        const MapGeometry geometry = options_.Geometry ? options_.Geometry(file) : MapGeometry{};
        const MapGrid grid = BuildMapGrid(own, file, geometry);
        if (grid.Empty()) {
            report_.Errors.push_back(
                "no map of " + file + ": " +
                (grid.Problems.empty() ? std::string("no cells") : grid.Problems.front()));
            continue;
        }
        // With an indentation fit (--indent), the map of E as well, whatever the fits' status
        // (a flagged fit is drawn marked, a refused one grey).
        std::vector<MapQuantity> maps = options_.Maps;
        if (std::find(maps.begin(), maps.end(), MapQuantity::E) == maps.end() &&
            std::any_of(own.begin(), own.end(),
                        [](const SeriesRow& r) { return !r.IndentStatus.empty(); }))
            maps.push_back(MapQuantity::E);
        for (MapQuantity quantity : maps) {
            DrawMapPicture(*plot_, grid, quantity);
            FitPictureText(*plot_, options_.Width, options_.Height, options_.FontSize);
            Write(base + "-map-" + std::string(MapColumnOf(quantity).Key) + extension);
        }
    }
}

std::vector<std::string> PlotWriter::TakeErrors() {
    std::vector<std::string> lines(
        report_.Errors.begin() + static_cast<std::ptrdiff_t>(errorsTaken_), report_.Errors.end());
    errorsTaken_ = report_.Errors.size();
    return lines;
}

PlotReport WriteSeriesPlots(std::span<const SeriesRow> rows, const std::string& directory,
                            const PlotOptions& options) {
    PlotWriter writer(directory, options);
    writer.WriteSeries(rows);
    return writer.Report();
}

} // namespace quorvex::ui
