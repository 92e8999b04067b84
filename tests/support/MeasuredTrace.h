// The retract of an AFM Workshop single-curve export as the numeric layer sees it, read
// straight from its four columns (extend and retract height in nm, their deflections): the
// retract height in Angstrom against its deflection, in file order, so that the displacement
// falls along the trace as measured. Rows that are not four numbers (the header) are passed over.
#pragma once

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace testsupport {

inline void ReadMeasuredRetract(const std::string& path, std::vector<double>& x,
                                std::vector<double>& y) {
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        double v[4];
        char comma;
        std::istringstream row(line);
        if (row >> v[0] >> comma >> v[1] >> comma >> v[2] >> comma >> v[3]) {
            x.push_back(10 * v[2]);
            y.push_back(v[3]);
        }
    }
}

} // namespace testsupport
