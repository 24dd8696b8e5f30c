/*
 * Rewrites text for display: control characters become visible, line ends become ↵, long names
 * lose their middle and port locations become suggestions. The functions keep no state, but their
 * order matters in printedCallLine(): numberLine() has to replace the line ends before
 * shownCharacter() sees them, or they would come out as ␍ and ␊.
 */
#include "showntext.h"

namespace telvora {

namespace {

constexpr char16_t kPictures = 0x2400; // U+2400 SYMBOL FOR NULL; U+2400 + c for each C0 control c
constexpr char16_t kDeletePicture = 0x2421;

} // namespace

char16_t shownCharacter(char16_t received, ShownIn where)
{
    if (received == u'\t' && where == ShownIn::Area)
        return received;
    if (received < 0x20)
        return char16_t(kPictures + received);
    return received == 0x7f ? kDeletePicture : received;
}

char16_t receivedCharacter(char16_t shown)
{
    // U+2409 gives back a tab. DEL's picture, U+2421, lies beyond this range and is matched on its
    // own.
    if (shown >= kPictures && shown < kPictures + 0x20)
        return char16_t(shown - kPictures);
    return shown == kDeletePicture ? char16_t(0x7f) : shown;
}

QString numberLine(QStringView number)
{
    QString line;
    line.reserve(number.size());
    for (qsizetype i = 0; i < number.size(); ++i) {
        const QChar c = number[i];
        if (c == u'\r') {
            // The "\n" of a pair is skipped, so "1\r\n2" gives "1↵2"; "\n\r" gives two marks.
            if (i + 1 < number.size() && number[i + 1] == u'\n')
                ++i;
            line += QChar(0x21B5);
        } else if (c == u'\n') {
            line += QChar(0x21B5);
        } else {
            line += c;
        }
    }
    return line;
}

QString printedCallLine(QStringView number, QStringView text)
{
    const auto isLineEnd = [](QChar c) { return c == u'\r' || c == u'\n'; };
    while (!text.isEmpty() && isLineEnd(text.front()))
        text = text.sliced(1);
    while (!text.isEmpty() && isLineEnd(text.back()))
        text.chop(1);
    QString line = numberLine(number);
    // The separator's place is remembered because a tab received in either part has to become ␉
    // while this one stays. Each replacement is one unit for one, so the index holds.
    const qsizetype tab = line.size();
    line += u'\t' + numberLine(text);
    for (qsizetype i = 0; i < line.size(); ++i) {
        if (i != tab)
            line[i] = QChar(shownCharacter(line[i].unicode(), ShownIn::PrintedLine));
    }
    return line;
}

QString shortenedMiddle(QStringView text, qsizetype maxLength)
{
    if (text.size() <= maxLength)
        return text.toString();
    if (maxLength < 1)
        return QString();
    // One unit goes to the mark: a maxLength of 10 keeps 4 at the start and 5 at the end.
    qsizetype head = (maxLength - 1) / 2;
    qsizetype tail = maxLength - 1 - head;
    // A surrogate pair that straddles a cut is left out whole, so the result can be shorter than
    // maxLength.
    if (head > 0 && text[head - 1].isHighSurrogate())
        --head;
    if (tail > 0 && text[text.size() - tail].isLowSurrogate())
        --tail;
    return text.left(head).toString() + QChar(0x2026) + text.right(tail).toString();
}

QStringList portSuggestions(const QStringList& locations)
{
    QStringList names;
    const auto add = [&names](const QString& name) {
        // As the port box reads it: full-width digits and signs count as well.
        if (name.isEmpty())
            return;
        const QChar first = name.left(1).normalized(QString::NormalizationForm_KC).front();
        if ((first >= u'0' && first <= u'9') || first == u'+' || first == u'-' || first == u'.')
            return;
        names << name;
    };
    for (const QString& location : locations) {
        add(location);
#ifdef Q_OS_LINUX
        constexpr QLatin1String dev("/dev/");
        // A further slash rules the short form out: /dev/serial/x is suggested only in full.
        if (location.startsWith(dev) && location.indexOf(u'/', dev.size()) < 0)
            add(location.mid(dev.size()));
#endif
    }
    names.sort();
    names.removeDuplicates();
    return names;
}

} // namespace telvora
