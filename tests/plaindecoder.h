#pragma once

// The reference the decoding is held to by the tests and the fuzzer: the Shift_JIS rules written out plainly,
// one character at a time over the whole buffer, looking ahead rather than keeping any state. The two-byte
// characters come from the decoder's table, which a test holds against the system's converter pair by pair.

#include "shiftjis.h"

#include <QByteArrayView>
#include <QString>

struct PlainCharacter {
    qsizetype length; // bytes it takes
    char16_t ch;
};

inline bool plainIsLead(uchar b)
{
    return (b >= 0x81 && b <= 0x9f) || (b >= 0xe0 && b <= 0xfc);
}

// The character that starts at bytes[i].
inline PlainCharacter plainCharacterAt(QByteArrayView bytes, qsizetype i)
{
    constexpr char16_t kBad = 0xfffd;
    const auto b = uchar(bytes[i]);
    if (b <= 0x80)
        return {1, b};
    if (b >= 0xa1 && b <= 0xdf)
        return {1, char16_t(0xff61 + (b - 0xa1))};
    if (!plainIsLead(b) || i + 1 == bytes.size())
        return {1, kBad};
    const auto t = uchar(bytes[i + 1]);
    const int row = b <= 0x9f ? b - 0x81 : 31 + (b - 0xe0);
    const int column = t <= 0x7e ? t - 0x40 : t - 0x80 + 0x3f;
    const bool trail = (t >= 0x40 && t <= 0x7e) || (t >= 0x80 && t <= 0xfc);
    const char16_t pair = trail ? telvora::ShiftJisDecoder::kPairs[row * 188 + column] : 0;
    if (pair)
        return {2, pair};
    return {t < 0x80 ? 1 : 2, kBad}; // an ASCII byte after it is a character of its own
}

inline QString plainDecode(QByteArrayView bytes)
{
    QString text;
    for (qsizetype i = 0; i < bytes.size();) {
        const PlainCharacter c = plainCharacterAt(bytes, i);
        text += QChar(c.ch);
        i += c.length;
    }
    return text;
}
