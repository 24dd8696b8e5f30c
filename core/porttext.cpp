#include "porttext.h"

#include <QRegularExpression>

#include <cmath>

namespace telvora {

PortChoice PortChoice::parse(QStringView text)
{
    PortChoice choice;
    const QStringView trimmed = text.trimmed();
    if (trimmed.isEmpty()) {
        choice.problem = Problem::Empty;
        return choice;
    }

    // A Japanese input method may be left on: full-width digits and signs count as a number too.
    const QString folded = trimmed.toString().normalized(QString::NormalizationForm_KC);
    static const QRegularExpression decimal(QStringLiteral("^[+-]?([0-9]+\\.?[0-9]*|\\.[0-9]+)$"));
    if (!decimal.match(folded).hasMatch()) {
        choice.name = trimmed.toString();
        return choice;
    }
    bool ok = false;
    const double value = folded.toDouble(&ok);
    // The default rounding mode rounds halves to even, as the platform's integer conversion does.
    const double rounded = ok ? std::nearbyint(value) : 0.0;
    if (!ok || rounded < 1.0 || rounded > 32767.0) {
        choice.problem = Problem::OutOfRange;
        return choice;
    }
    choice.number = static_cast<int>(rounded);
    return choice;
}

} // namespace telvora
