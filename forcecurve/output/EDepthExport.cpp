#include "output/EDepthExport.h"

#include "curve/NumberFormat.h"

namespace quorvex {

std::string FormatEDepthExport(const fits::EDepthResult& result) {
    std::string out = std::string(EDepthHeader) + "\n";
    for (const fits::EDepthPoint& p : result.Points) {
        out += FormatShortest(p.Depth);
        if (p.Modulus.Formed) {
            out += "," + FormatShortest(p.Modulus.E) + "," + FormatShortest(p.Modulus.ELow) + "," +
                   FormatShortest(p.Modulus.EHigh);
        } else {
            out += ",,,";
        }
        out += '\n';
    }
    return out;
}

std::string EDepthExportName(const ForceCurve& c) {
    const std::size_t slash = c.Origin.File.rfind('/');
    const std::string name =
        slash == std::string::npos ? c.Origin.File : c.Origin.File.substr(slash + 1);
    return c.Origin.OneOfSeveral ? name + "." + std::to_string(c.Origin.Index) + ".edepth.csv"
                                 : name + ".edepth.csv";
}

} // namespace quorvex
