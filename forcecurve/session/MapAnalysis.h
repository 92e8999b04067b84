// The analysis of one curve as the batch mode does it, and of every curve of a force-map or QI
// file into its map: shared by the batch mode and the Analysis window's Map tab.
#pragma once

#include "curve/ForceCurve.h"
#include "curve/PhysicalUnits.h"
#include "fits/Indentation.h"
#include "output/Series.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quorvex {

// The shape and physical size of a map from its curves' metadata: the shape and size a curve
// gives; where the size is not given, the pitch between the positions of two curves of
// different grid indices times the shape.
class MapGeometryFinder {
  public:
    void Add(const CurveMetadata& meta);
    bool Gridded() const { return gridded_; }
    MapGeometry Geometry() const;

  private:
    struct Axis {
        std::optional<std::int64_t> Shape;
        std::optional<double> Size, Pitch;
        std::optional<std::int64_t> FirstIndex;
        double FirstPosition = 0;
        void Add(std::optional<std::int64_t> index, std::optional<std::int64_t> shape,
                 std::optional<double> size, std::optional<double> position);
        std::optional<double> Extent() const;
    };
    bool gridded_ = false;
    Axis x_, y_;
};

struct FileMap {
    bool Ok = false; // false: the file could not be opened or read (Error says why)
    bool Cancelled = false;
    bool IsMap = false; // its curves carry grid indices
    std::string Error;
    MapGrid Grid;                        // empty unless IsMap
    std::vector<SeriesRow> Rows;         // the map's rows, one per curve read (when IsMap)
    std::size_t Curves = 0, Refused = 0; // curves read; curves that could not be read
};

// Reads, ranges and fits every curve of the file, one at a time (memory holds one curve and a
// row per curve), and builds its map with the grid's shape and physical size from the metadata.
// progress, when given, is called after each curve with the curves done and the count the file
// announces (-1 when it does not); cancel, when given and set, stops the work (Cancelled).
// With indentation (a model set), each curve's indentation fit goes into its row as well. The
// curves are read with the calibration given (the windows' Options > Calibration...).
FileMap AnalyseFileMap(const std::string& path, std::uint8_t method, float parameters,
                       const std::function<void(std::size_t done, long long total)>& progress = {},
                       const std::atomic<bool>* cancel = nullptr,
                       const fits::IndentSettings* indentation = nullptr,
                       const Calibration& calibration = {});

} // namespace quorvex
