/*
 * Cuts text into blocks one character at a time, carrying m_state and m_blockUsed from call to
 * call, so that where the received pieces were split does not change the blocks.
 */
#include "loglines.h"

namespace telvora {

LogLines::Blocks LogLines::take(QStringView text)
{
    Blocks out;
    out.text.reserve(text.size() + text.size() / blockLength + 2);
    const auto lineEnd = [&] {
        out.text += u'\n';
        ++out.breaks;
        m_blockUsed = 0;
        m_state = State::LineStart;
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (m_state == State::HeldCr) {
            lineEnd();
            if (c == u'\n')
                continue; // "\r\n" is one line end
        }
        if (c == u'\r') {
            m_state = State::HeldCr;
            continue;
        }
        if (c == u'\n') {
            lineEnd();
            continue;
        }
        // A surrogate pair is not split, so a block can pass blockLength by one.
        if (m_blockUsed >= blockLength && !QChar::isLowSurrogate(c)) {
            // Noted before breaks goes up: a cut after one line end is number 1.
            out.continued << out.breaks;
            out.text += u'\n';
            ++out.breaks;
            m_blockUsed = 0;
        }
        out.text += QChar(shownCharacter(c, ShownIn::Area));
        ++m_blockUsed;
        m_state = State::InLine;
    }
    return out;
}

} // namespace telvora
