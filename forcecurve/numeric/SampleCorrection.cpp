#include "numeric/SampleCorrection.h"

#include <cmath>
#include <limits>
#include <numbers>

namespace quorvex::numeric {
namespace {

// Dimitriadis et al. (2002): chi = sqrt(R d) / H, the coefficients from alpha0 and beta0 of the
// Poisson ratio, bonded or free to slide on the substrate:
//   a1 = -2 alpha0 / pi, a2 = 4 alpha0^2 / pi^2, a3 = -8/pi^3 (alpha0^3 + 4 pi^2/15 beta0),
//   a4 = 16 alpha0/pi^4 (alpha0^3 + 3 pi^2/5 beta0).
double DimitriadisScale(const IndentGeometry& g) {
    return std::sqrt(g.TipRadius) / g.SampleThickness;
}
std::array<double, 4> DimitriadisCoefficients(const IndentGeometry& g) {
    const double nu = g.Poisson;
    double alpha = 0, beta = 0;
    if (g.SampleBonded) {
        alpha = -(1.2876 - 1.4678 * nu + 1.3442 * nu * nu) / (1 - nu);
        beta = (0.6387 - 1.0277 * nu + 1.5164 * nu * nu) / (1 - nu);
    } else {
        alpha = -0.347 * (3 - 2 * nu) / (1 - nu);
        beta = 0.056 * (5 - 2 * nu) / (1 - nu);
    }
    constexpr double pi = std::numbers::pi;
    return {-2 * alpha / pi, 4 * alpha * alpha / (pi * pi),
            -8 / (pi * pi * pi) * (alpha * alpha * alpha + 4 * pi * pi / 15 * beta),
            16 * alpha / (pi * pi * pi * pi) * (alpha * alpha * alpha + 3 * pi * pi / 5 * beta)};
}

constexpr std::string_view HertzSpheres[] = {"paraboloid", "sphere"};

constexpr SampleCorrection Corrections[] = {
    {.Key = "dimitriadis",
     .Name = "Dimitriadis et al. 2002",
     .Formula = "F (1 + a1 chi + a2 chi^2 + a3 chi^3 + a4 chi^4), chi = sqrt(R d)/H",
     .Models = HertzSpheres,
     .Power = 0.5,
     .Scale = DimitriadisScale,
     .Coefficients = DimitriadisCoefficients},
};

} // namespace

std::span<const SampleCorrection> SampleCorrections() {
    return Corrections;
}

const SampleCorrection* CorrectionFor(const IndentModel& model) {
    for (const SampleCorrection& c : Corrections)
        for (std::string_view key : c.Models)
            if (key == model.Key) return &c;
    return nullptr;
}

CorrectionFactor MakeCorrectionFactor(const SampleCorrection& correction,
                                      const IndentGeometry& geometry) {
    CorrectionFactor f;
    f.Power = correction.Power;
    const std::array<double, 4> a = correction.Coefficients(geometry);
    const double scale = correction.Scale(geometry);
    // The rise of the polynomial in chi, 1 + sum a_k chi^k: its first zero beyond 0, found on a
    // geometric grid and refined by bisection (a zero the grid steps over without a change of
    // sign leaves the slope at or above 0 about it).
    auto slope = [&](double chi) {
        return a[0] + chi * (2 * a[1] + chi * (3 * a[2] + chi * 4 * a[3]));
    };
    double chiLimit = std::numeric_limits<double>::infinity();
    double low = 0;
    for (double chi = 1e-3; chi < 1e6; chi *= 1.01) {
        if (slope(chi) <= 0) {
            double high = chi;
            if (!(slope(low) > 0)) high = low; // no rise at all
            for (int i = 0; i < 200 && high > low && slope(low) > 0; ++i) {
                const double mid = 0.5 * (low + high);
                if (mid <= low || mid >= high) break;
                (slope(mid) > 0 ? low : high) = mid;
            }
            chiLimit = low;
            break;
        }
        low = chi;
    }
    double power = scale;
    for (std::size_t k = 0; k < 4; ++k, power *= scale) f.B[k] = a[k] * power;
    f.Limit = std::isfinite(chiLimit) ? std::pow(chiLimit / scale, 1 / correction.Power)
                                      : std::numeric_limits<double>::infinity();
    return f;
}

} // namespace quorvex::numeric
