#include "callnotice.h"

#include "showntext.h"

namespace telvora {

namespace {

// The receiver's one-letter codes in place of a number, with their meanings as Japanese caller-ID displays
// show them.
QString codeMeaning(QStringView text)
{
    if (text.size() != 1)
        return QString();
    switch (text.front().unicode()) {
    case u'P':
        return QStringLiteral("非通知");
    case u'C':
        return QStringLiteral("公衆電話");
    case u'O':
    case u'S':
        return QStringLiteral("表示圏外");
    case u'E':
        return QStringLiteral("受信エラー");
    default:
        return QString();
    }
}

} // namespace

bool CallNotice::windowActivated()
{
    const bool shown = m_state == State::Called;
    m_state = State::Watched;
    m_calls = 0;
    m_body.clear();
    return shown;
}

void CallNotice::windowDeactivated()
{
    if (m_state == State::Watched)
        m_state = State::Away;
}

CallNotice::Reaction CallNotice::numbersAdded(qsizetype count, QStringView newest)
{
    if (m_state == State::Watched || count < 1)
        return Reaction::None;
    const bool first = m_state == State::Away;
    m_state = State::Called;
    m_calls += count;
    m_body = body(newest);
    return first ? Reaction::AlertAndShow : Reaction::Show;
}

NoticeText CallNotice::text() const
{
    return {summary(m_calls), m_body};
}

QString CallNotice::summary(qsizetype calls)
{
    if (calls <= 1)
        return QStringLiteral("着信");
    return QStringLiteral("着信 %1 件").arg(calls);
}

QString CallNotice::body(QStringView number)
{
    const QString line = numberLine(number);
    // Cut by characters, so a character of two UTF-16 units is kept whole or left out whole.
    QString text;
    text.reserve(qMin(line.size(), 2 * kMaxBodyLength));
    qsizetype characters = 0;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const bool pair = line[i].isHighSurrogate() && i + 1 < line.size() && line[i + 1].isLowSurrogate();
        if (characters == kMaxBodyLength - 1) {
            // One character left: it is the last one, or the mark of the cut.
            const qsizetype rest = line.size() - i;
            if (rest > (pair ? 2 : 1))
                return text + QChar(0x2026);
        }
        text += QChar(shownCharacter(line[i].unicode(), ShownIn::Notification));
        if (pair)
            text += line[++i];
        ++characters;
    }
    const QString meaning = codeMeaning(text);
    if (!meaning.isEmpty())
        text += QStringLiteral("（") + meaning + QStringLiteral("）");
    return text;
}

QString CallNotice::markupEscaped(QStringView body)
{
    return body.toString().toHtmlEscaped();
}

} // namespace telvora
