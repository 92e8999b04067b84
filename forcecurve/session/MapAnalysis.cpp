#include "session/MapAnalysis.h"

#include "curve/PhysicalUnits.h"
#include "curve/Ranging.h"
#include "fits/Methods.h"
#include "fits/Quality.h"
#include "formats/CurveFile.h"
#include "output/CurveFigure.h"
#include "output/ResultsRows.h"
#include "session/Analysis.h"
#include "session/CurvePipeline.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <thread>
#include <vector>

namespace quorvex {

void MapGeometryFinder::Axis::Add(std::optional<std::int64_t> index,
                                  std::optional<std::int64_t> shape, std::optional<double> size,
                                  std::optional<double> position) {
    if (!Shape && shape && *shape > 0) Shape = shape;
    if (!Size && size && std::isfinite(*size) && *size > 0) Size = size;
    if (Pitch || !index || !position || !std::isfinite(*position)) return;
    if (!FirstIndex) {
        FirstIndex = index;
        FirstPosition = *position;
    } else if (*index != *FirstIndex) {
        const double pitch =
            std::abs((*position - FirstPosition) / static_cast<double>(*index - *FirstIndex));
        if (std::isfinite(pitch) && pitch > 0) Pitch = pitch;
    }
}

std::optional<double> MapGeometryFinder::Axis::Extent() const {
    if (Size) return Size;
    if (Pitch && Shape) return *Pitch * static_cast<double>(*Shape);
    return std::nullopt;
}

void MapGeometryFinder::Add(const CurveMetadata& meta) {
    if (!meta.GridIndexX || !meta.GridIndexY) return;
    gridded_ = true;
    x_.Add(meta.GridIndexX, meta.GridShapeX, meta.GridSizeX, meta.PositionX);
    y_.Add(meta.GridIndexY, meta.GridShapeY, meta.GridSizeY, meta.PositionY);
}

MapGeometry MapGeometryFinder::Geometry() const {
    MapGeometry geometry;
    geometry.Columns = x_.Shape;
    geometry.Rows = y_.Shape;
    geometry.Width = x_.Extent();
    geometry.Height = y_.Extent();
    // A square pitch where one axis has a single column or row of curves to judge by.
    if (!geometry.Width && geometry.Height && x_.Shape && y_.Shape && y_.Pitch)
        geometry.Width = *y_.Pitch * static_cast<double>(*x_.Shape);
    if (!geometry.Height && geometry.Width && x_.Shape && y_.Shape && x_.Pitch)
        geometry.Height = *x_.Pitch * static_cast<double>(*y_.Shape);
    return geometry;
}

FileMap AnalyseFileMap(const std::string& path, std::uint8_t method, float parameters,
                       const std::function<void(std::size_t, long long)>& progress,
                       const std::atomic<bool>* cancel, const fits::IndentSettings* indentation,
                       const Calibration& calibration) {
    FileMap map;
    CurveFile file;
    std::string reason;
    const OpenStatus opened = file.Open(path, reason);
    if (opened != OpenStatus::Opened) {
        map.Error = path + ": " +
                    (opened == OpenStatus::OpenError ? "File open error (" : "Cannot read file (") +
                    reason + ")";
        return map;
    }
    // The curves are read and fitted by one worker per core (each through its own handle on a
    // file of random access) and taken here in the file's order, so the map is the same as one
    // read in order.
    struct MapItem {
        bool Read = false; // false: refused, or skipped once cancelled
        SeriesRow Row;
        CurveMetadata Meta;
    };
    const long long announced = file.CurveCount();
    std::vector<SeriesRow> rows;
    MapGeometryFinder geometry;
    if (file.CurveCount() > 0) rows.reserve(static_cast<std::size_t>(file.CurveCount()));
    const auto cancelled = [cancel] {
        return cancel != nullptr && cancel->load(std::memory_order_relaxed);
    };
    const AnalysisChoice choice{method, parameters, indentation};
    const auto analyse = [&](ForceCurve& curve, MapItem& item) {
        const AnalysedCurve analysed = AnalyseCurve(curve, choice);
        const fits::FinishedResult& finished = analysed.Finished;
        item.Meta = curve.Origin.Meta;
        // With the columns a map can show, as the results table gives them (the calibrated
        // adhesion needs the columns as read, which are not needed once it is formed).
        item.Row = output::SeriesRowOf(finished, path);
        curve.Source.reset();
        item.Read = true;
    };
    const auto readCurve = [&](CurveFile& from, std::size_t, std::size_t, MapItem& item) {
        if (cancelled()) return;
        ForceCurve curve;
        std::string why;
        if (from.Next(curve, why, calibration) == SourceStep::Curve) analyse(curve, item);
    };
    const auto commit = [&](MapItem& item) {
        ++map.Curves;
        if (!item.Read) {
            ++map.Refused;
        } else {
            geometry.Add(item.Meta);
            rows.push_back(std::move(item.Row));
        }
        if (progress) progress(map.Curves, announced);
    };
    const unsigned cores = std::thread::hardware_concurrency();
    {
        CurvePipeline<MapItem> pipeline(file.RandomAccess() ? std::max(cores, 1u) : 1u,
                                        {readCurve, [](MapItem&) {}, commit, {}, {}});
        if (file.RandomAccess()) {
            const std::size_t count = static_cast<std::size_t>(announced);
            auto shared = std::make_shared<CurveFile>(std::move(file));
            // In parts, so that a cancel stops the work soon.
            for (std::size_t first = 0; first < count && !cancelled(); first += 256)
                pipeline.AddCurves(shared, 0, first, std::min<std::size_t>(256, count - first));
        } else {
            for (;;) {
                if (cancelled()) break;
                ForceCurve curve;
                reason.clear();
                const std::uint64_t charge = pipeline.Admit(file.NextPointCount());
                const SourceStep step = file.Next(curve, reason, calibration);
                if (step == SourceStep::End) {
                    pipeline.Unadmit(charge);
                    break;
                }
                MapItem item;
                if (step == SourceStep::Curve) analyse(curve, item);
                pipeline.AddItem(std::move(item), false, charge);
            }
        }
        pipeline.Finish();
    }
    if (cancelled()) {
        map.Cancelled = true;
        return map;
    }
    map.Ok = true;
    map.IsMap = geometry.Gridded();
    if (map.IsMap) {
        map.Grid = BuildMapGrid(rows, path, geometry.Geometry());
        map.Rows = std::move(rows);
        if (map.Refused > 0)
            map.Grid.Problems.push_back(std::to_string(map.Refused) + " of " +
                                        std::to_string(map.Curves) +
                                        " curves could not be read and are left out");
    }
    return map;
}

} // namespace quorvex
