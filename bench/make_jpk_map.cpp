// Writes a JPK force map for the benchmarks: make-jpk-map NX NY POINTS NOISE OUT, NX x NY curves
// of POINTS approach and POINTS retract points, raw values with noise of spread NOISE (counts),
// every member deflated.
#include "JpkWriter.h"

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: make-jpk-map NX NY POINTS NOISE OUT\n");
        return 2;
    }
    quorvex::testjpk::CurveRecipe recipe;
    recipe.ApproachPoints = recipe.RetractPoints = std::strtoul(argv[3], nullptr, 10);
    recipe.Noise = std::strtod(argv[4], nullptr);
    const auto nx = std::strtoul(argv[1], nullptr, 10), ny = std::strtoul(argv[2], nullptr, 10);
    std::string error;
    if (!quorvex::testjpk::WriteZip(quorvex::testjpk::MakeMap(nx, ny, recipe), argv[5], true,
                                    error)) {
        std::fprintf(stderr, "make-jpk-map: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
