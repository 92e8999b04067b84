#include "output/TabExport.h"

#include "curve/MetadataKeys.h"
#include "curve/NumberFormat.h"
#include "curve/PhysicalUnits.h"
#include "numeric/Units.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

namespace quorvex {
namespace {

// The shortest text that reads back to the same double.
void AppendNumber(std::string& out, double value) {
    out += FormatShortest(value);
}

nlohmann::ordered_json Metadata(const ForceCurve& c, std::size_t points) {
    nlohmann::ordered_json meta = nlohmann::ordered_json::object();
    const CurveMetadata& m = c.Origin.Meta;
    const auto put = [&](std::string_view key, const auto& value) {
        meta[std::string(key)] = value;
    };
    if (m.SpringConstant) put(metakey::SpringConstant, *m.SpringConstant);
    if (m.Sensitivity) put(metakey::Sensitivity, *m.Sensitivity);
    put(metakey::PointCount, points);
    // The file's own enumeration of its curves where it has one (some count from 1), else the
    // curve's index.
    const auto own = std::find_if(m.Other.begin(), m.Other.end(),
                                  [](const auto& entry) { return entry.first == metakey::Enum; });
    if (own != m.Other.end())
        std::visit([&](const auto& v) { put(metakey::Enum, v); }, own->second);
    else
        put(metakey::Enum, c.Origin.Index);
    if (m.GridIndexX) put(metakey::GridIndexX, *m.GridIndexX);
    if (m.GridIndexY) put(metakey::GridIndexY, *m.GridIndexY);
    if (m.GridShapeX) put(metakey::GridShapeX, *m.GridShapeX);
    if (m.GridShapeY) put(metakey::GridShapeY, *m.GridShapeY);
    if (m.PositionX) put(metakey::PositionX, *m.PositionX);
    if (m.PositionY) put(metakey::PositionY, *m.PositionY);
    if (m.GridSizeX) put(metakey::GridSizeX, *m.GridSizeX);
    if (m.GridSizeY) put(metakey::GridSizeY, *m.GridSizeY);
    for (const auto& entry : m.Other) {
        if (meta.contains(entry.first)) continue;
        std::visit([&](const auto& v) { meta[entry.first] = v; }, entry.second);
    }
    put(metakey::ImagingMode, m.Modality);
    return meta;
}

// The metadata block: the JSON, two-space indented, each line behind a comment mark.
void AppendMetadata(std::string& text, const nlohmann::ordered_json& meta) {
    text = "# quorvex\n#\n# BEGIN METADATA\n";
    const std::string json = meta.dump(2);
    std::size_t start = 0;
    while (start < json.size()) {
        std::size_t end = json.find('\n', start);
        if (end == std::string::npos) end = json.size();
        text += "# ";
        text.append(json, start, end - start);
        text += '\n';
        start = end + 1;
    }
    text += "# END METADATA\n#\n";
}

// A legacy curve, in time order: the approach from the free end to contact, then the retract
// from contact on.
void AppendLegacyRows(std::string& text, std::span<const float> rx, std::span<const float> ry,
                      std::span<const float> ax, std::span<const float> ay) {
    text += "# deflection\theight (piezo)\tsegment\n";
    auto row = [&](float x, float y, char segment) {
        AppendNumber(text, y);
        text += '\t';
        AppendNumber(text, x * units::MetresPerAngstrom);
        text += '\t';
        text += segment;
        text += '\n';
    };
    for (std::size_t i = ax.size(); i-- > 0;) row(ax[i], ay[i], '0');
    for (std::size_t i = 0; i < rx.size(); ++i) row(rx[i], ry[i], '1');
}

// The columns as read, the deflection turned into a force with the curve's calibration:
// SiForce; a deflection in its own unit keeps that unit.
void AppendSourceRows(std::string& text, const ForceCurve& c, const SourceCurve* source,
                      bool ownUnit) {
    auto toForce = [&](double value) {
        return ownUnit ? value * source->DeflectionScale : SiForce(*source, c.Origin.Meta, value);
    };
    const std::size_t n = source->Deflection.size();
    const bool measured = source->HeightMeasured.size() == n;
    const bool piezo = source->HeightPiezo.size() == n;
    const bool time = source->Time.size() == n;
    const bool tip = source->TipPosition.size() == n;
    text += ownUnit ? "# deflection" : "# force";
    if (measured) text += "\theight (measured)";
    if (piezo) text += "\theight (piezo)";
    text += "\tsegment";
    if (time) text += "\ttime";
    if (tip) text += "\ttip position";
    text += '\n';
    for (std::size_t i = 0; i < n; ++i) {
        AppendNumber(text, toForce(source->Deflection[i]));
        if (measured) {
            text += '\t';
            AppendNumber(text, source->HeightMeasured[i]);
        }
        if (piezo) {
            text += '\t';
            AppendNumber(text, source->HeightPiezo[i]);
        }
        text += '\t';
        text += std::to_string(i < source->Segment.size() ? source->Segment[i] : 0);
        if (time) {
            text += '\t';
            AppendNumber(text, source->Time[i]);
        }
        if (tip) {
            text += '\t';
            AppendNumber(text, source->TipPosition[i]);
        }
        text += '\n';
    }
}

} // namespace

bool FormatTabExport(const ForceCurve& c, std::string& text, std::string& reason) {
    // The legacy formats keep no columns as read: their curve is written from the record.
    const bool legacy = c.Source == nullptr;
    const bool ownUnit = c.Source && c.Source->Unit == DeflectionUnit::FileUnit;
    // A force column needs no calibration to be in newtons.
    const bool force = c.Source && c.Source->Unit == DeflectionUnit::Newton;
    if (!legacy && !ownUnit && !force && !c.Origin.Calibration.PhysicalDeflection) {
        reason = "not exported as .tab: the force in newtons cannot be formed (" +
                 (c.Origin.Calibration.Problem.empty() ? std::string("no calibration")
                                                       : c.Origin.Calibration.Problem) +
                 ")";
        return false;
    }
    const SourceCurve* source = c.Source.get();
    const std::span<const float> rx = RetreatX(c), ry = RetreatY(c);
    const std::span<const float> ax = ApproachX(c), ay = ApproachY(c);
    const std::size_t points = legacy ? rx.size() + ax.size() : source->Deflection.size();
    nlohmann::ordered_json meta = Metadata(c, points);
    if (legacy || ownUnit) meta["deflection unit"] = "the legacy file's own unit";

    AppendMetadata(text, meta);
    if (legacy)
        AppendLegacyRows(text, rx, ry, ax, ay);
    else
        AppendSourceRows(text, c, source, ownUnit);
    return true;
}

std::string TabExportName(const ForceCurve& c) {
    const std::size_t slash = c.Origin.File.rfind('/');
    const std::string name =
        slash == std::string::npos ? c.Origin.File : c.Origin.File.substr(slash + 1);
    return c.Origin.OneOfSeveral ? name + "." + std::to_string(c.Origin.Index) + ".tab"
                                 : name + ".tab";
}

} // namespace quorvex
