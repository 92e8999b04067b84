#include "session/MapJob.h"

#include "curve/NumberFormat.h"
#include "numeric/ContactPoint.h"
#include "output/ResultsTable.h"

#include <optional>
#include <utility>

namespace quorvex {

std::string IndentationKey(const fits::IndentSettings& s) {
    if (s.Model == nullptr) return {};
    std::string key =
        std::string(s.Model->Key) + " " + std::string(numeric::ContactMethodOf(s.Contact).Key);
    for (double v : {s.Geometry.TipRadius, s.Geometry.TipAngleDegrees, s.Geometry.Poisson, s.Weight,
                     s.Range ? s.Range->first : 0.0, s.Range ? s.Range->second : 0.0})
        key += " " + output::FormatNumber(v);
    if (s.Geometry.SampleThickness > 0)
        key += " thin " + output::FormatNumber(s.Geometry.SampleThickness) +
               (s.Geometry.SampleBonded ? " bonded" : " free");
    return key + (s.Range ? " range" : "") + (s.Retract ? " retract" : "");
}

MapJob::Key MapJob::KeyOf(const MapRequest& request) {
    const auto words = [](const std::optional<double>& v) {
        return v ? FormatShortest(*v) : std::string("-");
    };
    const Calibration& c = request.Given;
    return {request.Path, request.Method, request.Spring, IndentationKey(request.Indentation),
            words(c.SpringConstant) + " " + words(c.Sensitivity) + " " + words(c.ReplaceSpring) +
                " " + words(c.ReplaceSensitivity) + " " + words(c.NewtonSpring)};
}

std::uint64_t MapJob::Start(const MapRequest& request, Progress progress, Done done) {
    Key key = KeyOf(request);
    if (key == key_) return 0;
    Stop();
    key_ = std::move(key);
    const std::uint64_t number = ++number_;
    running_ = std::make_unique<Running>();
    const std::atomic<bool>* cancel = &running_->Cancel;
    std::atomic<bool>* made = &running_->Made;
    running_->Thread = std::thread(
        [request, number, cancel, made, progress = std::move(progress), done = std::move(done)] {
            const auto told = [&](std::size_t curves, long long total) {
                if (progress) progress(number, curves, total);
            };
            FileMap map = AnalyseFileMap(request.Path, request.Method, request.Spring, told, cancel,
                                         &request.Indentation, request.Given);
            if (map.Cancelled || cancel->load()) return;
            *made = true;
            if (done) done(number, map);
        });
    return number;
}

void MapJob::Cancel() {
    if (running_) running_->Cancel = true;
}

void MapJob::Stop() {
    Cancel();
    Wait();
}

void MapJob::Wait() {
    if (!running_) return;
    if (running_->Thread.joinable()) running_->Thread.join();
    if (!running_->Made) key_ = {};
    running_.reset();
}

void MapJob::Forget() {
    Stop();
    key_ = {};
}

} // namespace quorvex
