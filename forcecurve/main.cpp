// quorvex: the batch mode, the help and the version need no window; everything else starts the
// windows.
#include "batch/Batch.h"
#include "console.h"
#include "numeric/OffsetArrays.h"
#include "ui/Application.h"
#include "ui/BatchPlots.h"

#include <csignal>
#include <cstdlib>

namespace {

// The batch mode's pictures, drawn by the windows' plot writer.
class Plotter : public quorvex::BatchPlotter {
  public:
    explicit Plotter(const quorvex::PlotRequest& request)
        : writer_(request.Folder, Options(request)) {
        // Before the run's workers: Qt's start changes the environment they read.
        writer_.Start();
    }
    std::vector<std::string> WriteCurve(const quorvex::CurveFigure& figure,
                                        bool oneOfSeveral) override {
        writer_.WriteCurve(figure, oneOfSeveral);
        return writer_.TakeErrors();
    }
    std::vector<std::string> WriteSeries(std::span<const quorvex::SeriesRow> rows) override {
        writer_.WriteSeries(rows);
        return writer_.TakeErrors();
    }

  private:
    static quorvex::ui::PlotOptions Options(const quorvex::PlotRequest& request) {
        quorvex::ui::PlotOptions options;
        options.Width = request.Width;
        options.Height = request.Height;
        options.FontSize = request.FontSize;
        options.Format = request.Format;
        options.Maps = request.Maps;
        options.Geometry = request.Geometry;
        return options;
    }
    quorvex::ui::PlotWriter writer_;
};

} // namespace

int main(int argc, char** argv) {
    // Under a file size limit a write that passes it fails with "File too large", which is
    // reported, instead of ending the program half-way through a file.
    std::signal(SIGXFSZ, SIG_IGN);
    // The zip library turns each member's time stamp into local time; with TZ unset the C
    // library looks at /etc/localtime again for every conversion. Naming that same zone once
    // spares the look-ups (tens of thousands for a map) and changes no time.
    if (std::getenv("TZ") == nullptr) ::setenv("TZ", ":/etc/localtime", 0);
    // A fatal error of the numeric layer waits for a key on the console before it ends the run.
    quorvex::numeric::SetFatalWait(console::WaitForKey);
    if (quorvex::IsBatchInvocation(argc, argv)) {
        // The batch mode draws its pictures through the windows' plot functions, offscreen.
        quorvex::BatchHooks hooks;
        hooks.MakePlotter = [](const quorvex::PlotRequest& request) {
            return std::unique_ptr<quorvex::BatchPlotter>(new Plotter(request));
        };
        return quorvex::BatchMain(argc, argv, hooks);
    }
    return quorvex::ui::RunWindows(argc, argv);
}
