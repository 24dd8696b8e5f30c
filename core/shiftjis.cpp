/*
 * Turns Shift_JIS bytes into UTF-16 in one pass, with an unpaired lead byte in m_lead as all that
 * passes from one call to the next. decode() may be called for each read; finish() has to follow
 * the last, or a lead byte at the very end goes unseen.
 */
#include "shiftjis.h"

namespace telvora {

void ShiftJisDecoder::decode(QByteArrayView bytes, QString& out)
{
    // Each byte gives at most one character, and a waiting lead byte one more.
    const qsizetype from = out.size();
    out.resize(from + bytes.size() + 1);
    char16_t* const begin = reinterpret_cast<char16_t*>(out.data());
    char16_t* o = begin + from;
    for (const char c : bytes) {
        const uchar b = uchar(c);
        if (m_lead) {
            const int lead = m_lead;
            m_lead = 0;
            const bool trail = (b >= 0x40 && b <= 0x7e) || (b >= 0x80 && b <= 0xfc);
            // The gaps in both byte ranges are closed up: lead 0x9F is row 30 and 0xE0 row 31,
            // trail 0x7E is column 62 and 0x80 column 63.
            const char16_t pair =
                trail ? kPairs[(lead - (lead < 0xa0 ? 0x81 : 0xc1)) * kTrails + b - (b < 0x7f ? 0x40 : 0x41)]
                      : 0;
            *o++ = pair ? pair : char16_t(QChar::ReplacementCharacter);
            if (pair || b >= 0x80)
                continue; // an ASCII byte that did not pair goes on as itself
        }
        if (b <= 0x80)
            *o++ = b;
        else if (b >= 0xa1 && b <= 0xdf)
            *o++ = char16_t(0xff61 - 0xa1 + b);
        else if (b <= 0x9f || (b >= 0xe0 && b <= 0xfc))
            m_lead = b;
        else
            *o++ = QChar::ReplacementCharacter;
    }
    out.truncate(o - begin);
}

void ShiftJisDecoder::finish(QString& out)
{
    if (m_lead)
        out += QChar::ReplacementCharacter;
    m_lead = 0;
}

QString ShiftJisDecoder::decodeAll(QByteArrayView bytes)
{
    ShiftJisDecoder decoder;
    QString text;
    decoder.decode(bytes, text);
    decoder.finish(text);
    return text;
}

} // namespace telvora
