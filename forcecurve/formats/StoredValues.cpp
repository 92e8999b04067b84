#include "formats/StoredValues.h"

#include <cmath>

namespace quorvex {

bool StoredValuesFinite(const SourceCurve& curve, std::string& reason) {
    const struct {
        const char* Name;
        const std::vector<double>* Values;
    } columns[] = {{"deflection", &curve.Deflection},
                   {"height (measured)", &curve.HeightMeasured},
                   {"height (piezo)", &curve.HeightPiezo},
                   {"time", &curve.Time},
                   {"tip position", &curve.TipPosition}};
    for (const auto& column : columns) {
        const std::vector<double>& v = *column.Values;
        for (std::size_t i = 0; i < v.size(); ++i) {
            if (!std::isfinite(v[i])) {
                reason = "point " + std::to_string(i) + " of the " + column.Name +
                         " column is not a finite number after its conversion";
                return false;
            }
        }
    }
    if (curve.Meta.SpringConstant && !std::isfinite(*curve.Meta.SpringConstant)) {
        reason = "the spring constant is not a finite number after its conversion";
        return false;
    }
    if (curve.Meta.Sensitivity && !std::isfinite(*curve.Meta.Sensitivity)) {
        reason = "the sensitivity is not a finite number after its conversion";
        return false;
    }
    if (curve.SetpointVolts && !std::isfinite(*curve.SetpointVolts)) {
        reason = "the setpoint is not a finite number";
        return false;
    }
    return true;
}

} // namespace quorvex
