// Writes the example series of force curves: fs1.txt .. fs8.txt in the text format (five header
// lines, then displacement, retreat and approach per line, CR LF line ends) and fs9.IV in the
// binary instrument format (first byte 0xBA, 6-byte reals from offset 657).
//
// Each curve is a simulated retreat trace: the tip in contact (a straight contact line falling as
// the piezo retracts), the adhesion holding it below the baseline until it snaps off within one or
// two points (the pull-off step), then the free cantilever's baseline with a small drift and
// detector noise. The approach trace has the contact line, a small snap-in dip and the baseline.
// The random numbers come from a fixed seed, so the files come out the same on every run.
#include "curve/NumberFormat.h"
#include "output/FileWrite.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr std::uint32_t Seed = 20261224;

struct CurveRecipe {
    int Points;
    double Sensitivity; // volts per Angstrom in contact (negative: the deflection falls)
    double Adhesion;    // depth of the trace below the baseline at pull-off, volts
    double Noise;       // detector noise, volts
    double Baseline;    // free level, volts
    double Drift;       // free slope, volts per Angstrom
    double Snap;        // fraction of the step still left one point after pull-off
};

const CurveRecipe Specs[9] = {
    {200, -0.0025, 1.20, 0.004, 0.020, 2e-6, 0.15},
    {256, -0.0022, 0.90, 0.005, -0.010, -1e-6, 0.10},
    {230, -0.0030, 1.60, 0.003, 0.000, 3e-6, 0.20},
    {210, -0.0019, 0.70, 0.006, 0.035, 0.0, 0.05},
    {240, -0.0027, 1.35, 0.004, -0.025, 1.5e-6, 0.25},
    {256, -0.0024, 1.05, 0.003, 0.010, -2e-6, 0.12},
    {220, -0.0021, 0.80, 0.005, 0.005, 2.5e-6, 0.18},
    {250, -0.0026, 1.45, 0.004, -0.005, 1e-6, 0.08},
    {256, -0.0023, 1.10, 0.004, 0.015, -1.5e-6, 0.14},
};

// Uniform and normal numbers built only on mt19937's specified output.
class Noise {
  public:
    explicit Noise(std::uint32_t seed) : engine_(seed) {}
    double Uniform() { return (static_cast<double>(engine_()) + 0.5) / 4294967296.0; }
    double Normal() {
        const double pi = 3.14159265358979323846;
        return std::sqrt(-2.0 * std::log(Uniform())) * std::cos(2.0 * pi * Uniform());
    }

  private:
    std::mt19937 engine_;
};

struct Curve {
    std::vector<double> Displacement, Retreat, Approach;
};

Curve Simulate(const CurveRecipe& recipe, Noise& noise) {
    Curve curve;
    const int n = recipe.Points;
    const double start = -500, span = 3000;
    const double step = span / (n - 1);
    // The contact point (where the contact line meets the baseline) a quarter of the way in, and
    // the pull-off where the adhesion lets go.
    const double contact = start + span * (0.22 + 0.06 * noise.Uniform());
    const double pullOff = contact + recipe.Adhesion / -recipe.Sensitivity;
    int snapped = -1;
    for (int i = 0; i < n; ++i) {
        const double x = std::round((start + step * i) * 100) / 100;
        const double free = recipe.Baseline + recipe.Drift * (x - contact);
        const double line = free + recipe.Sensitivity * (x - contact);
        double retreat;
        if (x <= pullOff) {
            retreat = line;
        } else {
            if (snapped < 0) snapped = i;
            // One point after the pull-off a little of the step is still left.
            retreat = i == snapped ? free - recipe.Adhesion * recipe.Snap : free;
        }
        double approach = x <= contact + 5 ? free + recipe.Sensitivity * (x - contact - 5) : free;
        if (x > contact + 5 && x < contact + 25) approach -= 0.08; // the snap-in dip
        curve.Displacement.push_back(x);
        curve.Retreat.push_back(retreat + recipe.Noise * noise.Normal());
        curve.Approach.push_back(approach + recipe.Noise * noise.Normal());
    }
    return curve;
}

std::string TextFile(const Curve& curve, int number) {
    const std::string crlf = "\r\n";
    const int n = static_cast<int>(curve.Displacement.size());
    std::string text = "Quorvex example force curve fs" + std::to_string(number) + crlf;
    text += "Simulated AFM force spectroscopy, seed " + std::to_string(Seed) + crlf;
    text += "Cantilever spring constant 0.06 N/m" + crlf;
    text += "Points: " + std::to_string(n) + ", retreat and approach" + crlf;
    text += "Displacement (A),Retreat (V),Approach (V)" + crlf;
    for (int i = 0; i < n; ++i) {
        text += quorvex::FormatFixed(curve.Displacement[i], 2) + "," +
                quorvex::FormatFixed(curve.Retreat[i], 5) + "," +
                quorvex::FormatFixed(curve.Approach[i], 5) + crlf;
    }
    return text;
}

// A 6-byte real: exponent byte biased by 129, a 39-bit fraction, the sign in the top bit.
void AppendReal48(std::string& out, double value) {
    unsigned char bytes[6] = {};
    if (value != 0) {
        int exponent = 0;
        const double fraction = std::frexp(std::fabs(value), &exponent); // [0.5, 1)
        const auto bits = static_cast<std::uint64_t>(std::ldexp(2 * fraction - 1, 39));
        bytes[0] = static_cast<unsigned char>(exponent + 128);
        for (int k = 0; k < 5; ++k) bytes[1 + k] = static_cast<unsigned char>(bits >> (8 * k));
        bytes[5] = static_cast<unsigned char>((bytes[5] & 0x7F) | (value < 0 ? 0x80 : 0));
    }
    out.append(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

std::string BinaryFile(const Curve& curve) {
    const int n = static_cast<int>(curve.Displacement.size());
    std::string bytes(657, '\0');
    bytes[0] = static_cast<char>(0xBA);
    bytes[2] = static_cast<char>(n & 0xFF);
    bytes[3] = static_cast<char>((n >> 8) & 0xFF);
    const std::string note =
        "Quorvex example force curve fs9, simulated, seed " + std::to_string(Seed);
    bytes.replace(16, note.size(), note);
    for (const auto* column : {&curve.Displacement, &curve.Retreat, &curve.Approach}) {
        for (double value : *column) AppendReal48(bytes, value);
    }
    return bytes;
}

} // namespace

int main(int argc, char** argv) {
    const std::string folder = argc > 1 ? argv[1] : ".";
    Noise noise(Seed);
    for (int number = 1; number <= 9; ++number) {
        const Curve curve = Simulate(Specs[number - 1], noise);
        const bool binary = number == 9;
        const std::string path =
            folder + "/fs" + std::to_string(number) + (binary ? ".IV" : ".txt");
        quorvex::WriteStatus status = quorvex::WriteFileAtomically(
            path, binary ? BinaryFile(curve) : TextFile(curve, number));
        if (!status.Ok) {
            std::fprintf(stderr, "generate_curves: %s\n", status.Error.c_str());
            return 1;
        }
    }
    return 0;
}
