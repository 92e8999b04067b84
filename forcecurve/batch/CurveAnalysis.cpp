#include "batch/CurveAnalysis.h"

#include "CurveReader.h"
#include "curve/PhysicalUnits.h"
#include "fits/Methods.h"
#include "fits/Quality.h"
#include "formats/CurveFile.h"
#include "output/CurveView.h"
#include "output/ResultsRows.h"

#include <cmath>
#include <optional>
#include <vector>

namespace quorvex {

bool AnalyseCurve(ForceCurve& curve, std::uint8_t method, float parameters, FitResult& result,
                  float& spring) {
    RangeCurve(curve);
    curve.Loaded = true;
    spring = AnalysisSpringConstant(curve, parameters);
    result = FitResult{};
    const MethodEntry* entry = FindMethod(method);
    if (entry == nullptr || entry->Fit == nullptr) {
        result.FitFailed = true;
        result.Status = ResultStatus::Refused;
        result.Reason = "no fit for this method";
        return true;
    }
    // The fit with its quality: status, flags and reason.
    return RunFit(method, curve, spring, result);
}

SeriesRow ResultRowOf(const ForceCurve& curve, const FitResult& result, float spring) {
    return SeriesRowOf(ResultsViewOf(curve, result, spring, curve.File));
}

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
                       const std::atomic<bool>* cancel, const fits::IndentSettings* indentation) {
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
    std::vector<SeriesRow> rows;
    MapGeometryFinder geometry;
    if (file.CurveCount() > 0) rows.reserve(static_cast<std::size_t>(file.CurveCount()));
    for (;;) {
        if (cancel != nullptr && cancel->load(std::memory_order_relaxed)) {
            map.Cancelled = true;
            return map;
        }
        ForceCurve curve;
        reason.clear();
        const SourceStep step = file.Next(curve, reason);
        if (step == SourceStep::End) break;
        ++map.Curves;
        if (step == SourceStep::Refused) {
            ++map.Refused;
        } else {
            std::optional<fits::IndentOutcome> indent;
            if (indentation != nullptr && indentation->Model != nullptr)
                indent = fits::FitIndentation(curve, *indentation);
            // The columns as read are not needed once the curve is fitted.
            curve.Source.reset();
            FitResult result;
            float spring = 0;
            AnalyseCurve(curve, method, parameters, result, spring);
            geometry.Add(curve.Meta);
            SeriesRow row = ResultRowOf(curve, result, spring);
            row.File = path;
            if (indent) output::AddIndentation(row, *indent);
            rows.push_back(std::move(row));
        }
        if (progress) progress(map.Curves, file.CurveCount());
    }
    map.Ok = true;
    map.IsMap = geometry.Gridded();
    if (map.IsMap) {
        map.Grid = BuildMapGrid(rows, path, geometry.Geometry());
        if (map.Refused > 0)
            map.Grid.Problems.push_back(std::to_string(map.Refused) + " of " +
                                        std::to_string(map.Curves) +
                                        " curves could not be read and are left out");
    }
    return map;
}

} // namespace quorvex
