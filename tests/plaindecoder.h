#pragma once

// The reference the collector's decoding is held to, by the tests and the fuzzer: what a fresh Shift_JIS
// decoder makes of bytes as a whole, a character cut off at the end included, with the marks of undecodable
// bytes as U+FFFD. For bytes without the control codes that the collector mends on the way in.

#include <QByteArrayView>
#include <QString>
#include <QStringDecoder>

inline QString plainDecode(QByteArrayView bytes)
{
    QStringDecoder decoder("Shift_JIS");
    QString text = decoder(bytes);
    text += decoder(QByteArrayView("\n", 1)); // gives up a lead byte left waiting at the end
    text.chop(1);
    if (decoder.hasError())
        text.replace(QChar(0x1a), QChar::ReplacementCharacter);
    return text;
}
