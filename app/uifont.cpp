#include "uifont.h"

#include <QFontDatabase>
#include <QStringList>

#include <algorithm>

namespace {

QStringList preferredFamilies()
{
#ifdef Q_OS_WIN
    // Every Japanese Windows has the first; the others come with later versions and other editions.
    return {QStringLiteral("MS UI Gothic"), QStringLiteral("Meiryo"), QStringLiteral("Yu Gothic")};
#else
    return {QStringLiteral("MS UI Gothic"),     QStringLiteral("IPAGothic"),    QStringLiteral("IPAPGothic"),
            QStringLiteral("Noto Sans CJK JP"), QStringLiteral("Noto Sans JP"), QStringLiteral("VL Gothic"),
            QStringLiteral("TakaoGothic")};
#endif
}

// Where a face of its own has them, the symbols that stand for control characters (U+2400 Control Pictures),
// which no Japanese face has: after the Japanese faces, so that it draws nothing else.
QString symbolsFamily()
{
#ifdef Q_OS_WIN
    return QStringLiteral("Segoe UI Symbol");
#else
    return QStringLiteral("FreeSans");
#endif
}

} // namespace

bool hasJapaneseFont()
{
    return !QFontDatabase::families(QFontDatabase::Japanese).isEmpty();
}

QFont japaneseUiFont()
{
    const QStringList japanese = QFontDatabase::families(QFontDatabase::Japanese);
    QStringList families;
    for (const QString& family : preferredFamilies()) {
        if (japanese.contains(family, Qt::CaseInsensitive))
            families << family;
    }
    // None of the usual faces, but some Japanese one: better than any face that shows boxes. Windows also
    // lists each face for vertical writing, as "@name": never the one for a horizontal window.
    if (families.isEmpty()) {
        const auto horizontal = std::find_if(japanese.cbegin(), japanese.cend(),
                                             [](const QString& family) { return !family.startsWith(u'@'); });
        if (horizontal != japanese.cend())
            families << *horizontal;
    }
    if (families.isEmpty())
        families = preferredFamilies();
    families << symbolsFamily();

    QFont font;
    font.setFamilies(families);
    font.setPointSize(9);
    font.setWeight(QFont::Normal);
    font.setItalic(false);
    font.setUnderline(false);
    font.setStrikeOut(false);
    font.setStyleHint(QFont::SansSerif);
    return font;
}
