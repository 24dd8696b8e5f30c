/*
 * Converts serial line settings between text such as "9600,N,8,1" and LineSettings. parse checks
 * the four fields from left to right and stops at the first bad one, giving its reason through
 * fail; toString writes the same form, which parse reads back.
 */
#include "linesettings.h"

#include <QList>

namespace telvora {

namespace {

// The caller may pass a null error when only success matters.
std::optional<LineSettings> fail(QString* error, const QString& reason)
{
    if (error)
        *error = reason;
    return std::nullopt;
}

} // namespace

std::optional<LineSettings> LineSettings::parse(QStringView text, QString* error)
{
    const QList<QStringView> fields = text.split(u',');
    if (fields.size() != 4)
        return fail(error, QStringLiteral("expected speed,parity,data bits,stop bits"));

    LineSettings s;
    bool ok = false;
    const QStringView speed = fields[0].trimmed();
    s.baudRate = speed.toInt(&ok);
    // toInt accepts a leading '+', which is refused here so that a speed is written in digits
    // alone.
    if (!ok || s.baudRate < 50 || s.baudRate > 4000000 || speed.startsWith(u'+'))
        return fail(error, QStringLiteral("bad speed: %1").arg(speed));

    const QStringView parity = fields[1].trimmed();
    if (parity.size() != 1)
        return fail(error, QStringLiteral("bad parity: %1").arg(parity));
    switch (parity.front().toUpper().unicode()) {
    case u'N':
        s.parity = Parity::None;
        break;
    case u'E':
        s.parity = Parity::Even;
        break;
    case u'O':
        s.parity = Parity::Odd;
        break;
    case u'M':
        s.parity = Parity::Mark;
        break;
    case u'S':
        s.parity = Parity::Space;
        break;
    default:
        return fail(error, QStringLiteral("bad parity: %1").arg(parity));
    }

    const QStringView data = fields[2].trimmed();
    s.dataBits = data.toInt(&ok);
    // The one-character limit keeps out forms toInt would take, such as "08" or "+8".
    if (!ok || data.size() != 1 || s.dataBits < 5 || s.dataBits > 8)
        return fail(error, QStringLiteral("bad data bits: %1").arg(data));

    const QStringView stop = fields[3].trimmed();
    if (stop == u"1")
        s.stopBits = StopBits::One;
    else if (stop == u"1.5")
        s.stopBits = StopBits::OneAndHalf;
    else if (stop == u"2")
        s.stopBits = StopBits::Two;
    else
        return fail(error, QStringLiteral("bad stop bits: %1").arg(stop));
    return s;
}

QString LineSettings::toString() const
{
    // Both tables are indexed by enum value, so their order must follow the enumerators:
    // Parity::Even as 1 gives 'E'. Reordering either enum without its table would write wrong
    // settings.
    static constexpr char16_t parities[] = u"NEOMS";
    static constexpr const char16_t* stops[] = {u"1", u"1.5", u"2"};
    return QStringLiteral("%1,%2,%3,%4")
        .arg(baudRate)
        .arg(QChar(parities[static_cast<int>(parity)]))
        .arg(dataBits)
        .arg(QStringView(stops[static_cast<int>(stopBits)]));
}

} // namespace telvora
