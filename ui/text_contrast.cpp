#include "ui/text_contrast.h"

#include <cmath>

namespace {

double Linear(double channel) {
    return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
}

double Luminance(const QColor& colour) {
    const QColor rgb = colour.toRgb();
    return 0.2126 * Linear(rgb.redF()) + 0.7152 * Linear(rgb.greenF()) +
           0.0722 * Linear(rgb.blueF());
}

QColor Mixed(const QColor& from, const QColor& to, double share) {
    const QColor a = from.toRgb();
    const QColor b = to.toRgb();
    const auto mix = [share](float x, float y) { return x + (y - x) * share; };
    return QColor::fromRgbF(static_cast<float>(mix(a.redF(), b.redF())),
                            static_cast<float>(mix(a.greenF(), b.greenF())),
                            static_cast<float>(mix(a.blueF(), b.blueF())));
}

}  // namespace

double ContrastRatio(const QColor& text, const QColor& background) {
    const double a = Luminance(text) + 0.05;
    const double b = Luminance(background) + 0.05;
    return a > b ? a / b : b / a;
}

QColor ReadableColour(const QColor& wanted, const QColor& strong, const QColor& background,
                      double minimum) {
    // Twenty steps of 5 %: close enough to the least change, and a colour
    // the same from one run to the next.
    constexpr int kSteps = 20;
    for (int step = 0; step < kSteps; ++step) {
        const QColor colour = Mixed(wanted, strong, static_cast<double>(step) / kSteps);
        if (ContrastRatio(colour, background) >= minimum)
            return colour;
    }
    return strong;
}
