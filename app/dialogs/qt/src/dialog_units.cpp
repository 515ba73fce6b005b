/*
 * Holds the arithmetic of dialog units: a rounding multiply-divide, a font's measured average
 * letter width and line height, and caption text with its accelerator marks removed.
 */
#include "certdesk/dialog_units.h"

#include <QFontMetrics>
#include <cstdint>
#include <cstdlib>

#include "certdesk/codec.h"

namespace certdesk {

int MulDiv(int a, int b, int c) {
    const std::int64_t product = static_cast<std::int64_t>(a) * b;
    const std::int64_t half = std::llabs(c) / 2;
    const bool negative = (product < 0) != (c < 0);
    // The product is taken in 64 bits so a * b cannot overflow, and adding half the divisor rounds
    // halves away from zero: MulDiv(7, 6, 4) = 42 / 4 = 10.5 → 11, and MulDiv(-7, 6, 4) = -11.
    const std::int64_t magnitude = (std::llabs(product) + half) / std::llabs(c);
    return static_cast<int>(negative ? -magnitude : magnitude);
}

DialogUnits DialogUnits::Of(const QFont& font) {
    const QFontMetrics fm(font);
    static const QString letters =
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    return DialogUnits{fm.horizontalAdvance(letters) / 52, fm.height()};
}

QString ShownCaption(const QString& caption) {
    QString shown;
    shown.reserve(caption.size());
    for (qsizetype i = 0; i < caption.size(); ++i) {
        // A lone & is skipped and a doubled one keeps its second: "&&Да" shows "&Да", and
        // "П&рервать" shows "Прервать".
        if (caption[i] == u'&') {
            if (i + 1 < caption.size() && caption[i + 1] == u'&')
                ++i;
            else
                continue;
        }
        shown.append(caption[i]);
    }
    return shown;
}

}  // namespace certdesk
