#include "uifont.h"

#include <QFontDatabase>
#include <QStringList>

namespace {

QStringList preferredFamilies()
{
    return {QStringLiteral("MS UI Gothic"),     QStringLiteral("IPAGothic"),    QStringLiteral("IPAPGothic"),
            QStringLiteral("Noto Sans CJK JP"), QStringLiteral("Noto Sans JP"), QStringLiteral("VL Gothic"),
            QStringLiteral("TakaoGothic")};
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
    // None of the usual faces, but some Japanese one: better than any face that shows boxes.
    if (families.isEmpty() && !japanese.isEmpty())
        families << japanese.front();
    if (families.isEmpty())
        families = preferredFamilies();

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
