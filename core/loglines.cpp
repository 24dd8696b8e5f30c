#include "loglines.h"

namespace telvora {

namespace {

constexpr char16_t kPictures = 0x2400; // U+2400 SYMBOL FOR NULL; U+2400 + c for each C0 control c
constexpr char16_t kDeletePicture = 0x2421;

char16_t shown(char16_t c)
{
    if (c < 0x20 && c != u'\t')
        return char16_t(kPictures + c);
    return c == 0x7f ? kDeletePicture : c;
}

} // namespace

// The decoded text holds no Control Pictures of its own (Shift_JIS has none), so each one shown stands for
// a control character received.
char16_t LogLines::received(char16_t c)
{
    if (c >= kPictures && c < kPictures + 0x20)
        return char16_t(c - kPictures);
    return c == kDeletePicture ? char16_t(0x7f) : c;
}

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
        if (m_blockUsed >= blockLength && !QChar::isLowSurrogate(c)) {
            out.continued << out.breaks;
            out.text += u'\n';
            ++out.breaks;
            m_blockUsed = 0;
        }
        out.text += QChar(shown(c));
        ++m_blockUsed;
        m_state = State::InLine;
    }
    return out;
}

} // namespace telvora
