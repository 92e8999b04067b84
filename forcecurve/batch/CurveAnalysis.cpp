#include "batch/CurveAnalysis.h"

#include "CurveReader.h"
#include "curve/PhysicalUnits.h"
#include "fits/Methods.h"
#include "formats/CurveFile.h"
#include "output/CurveView.h"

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
    return entry->Fit(curve, spring, result);
}

SeriesRow ResultRowOf(const ForceCurve& curve, const FitResult& result, float spring) {
    return SeriesRowOf(ResultsViewOf(curve, result, spring, curve.File));
}

MapGeometry GeometryOf(const CurveMetadata& meta) {
    MapGeometry geometry;
    geometry.Columns = meta.GridShapeX;
    geometry.Rows = meta.GridShapeY;
    geometry.Width = meta.GridSizeX;
    geometry.Height = meta.GridSizeY;
    return geometry;
}

FileMap AnalyseFileMap(const std::string& path, std::uint8_t method, float parameters,
                       const std::function<void(std::size_t, long long)>& progress,
                       const std::atomic<bool>* cancel) {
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
    MapGeometry geometry;
    bool haveGeometry = false;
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
            // The columns as read are not needed once the curve is fitted.
            curve.Source.reset();
            FitResult result;
            float spring = 0;
            AnalyseCurve(curve, method, parameters, result, spring);
            if (!haveGeometry && curve.Meta.GridIndexX && curve.Meta.GridIndexY) {
                geometry = GeometryOf(curve.Meta);
                haveGeometry = true;
            }
            SeriesRow row = ResultRowOf(curve, result, spring);
            row.File = path;
            rows.push_back(std::move(row));
        }
        if (progress) progress(map.Curves, file.CurveCount());
    }
    map.Ok = true;
    map.IsMap = haveGeometry;
    if (map.IsMap) {
        map.Grid = BuildMapGrid(rows, path, geometry);
        if (map.Refused > 0)
            map.Grid.Problems.push_back(std::to_string(map.Refused) + " of " +
                                        std::to_string(map.Curves) +
                                        " curves could not be read and are left out");
    }
    return map;
}

} // namespace quorvex
